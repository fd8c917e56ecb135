#include "protocol/types/type_declaration_registry.h"

namespace belvarin::types {

void TypeDeclarationRegistry::push(TypeDeclarationEntry* entry) noexcept {
  TypeDeclarationEntry* expected = head_.load(std::memory_order_relaxed);
  do {
    entry->next = expected;
  } while (!head_.compare_exchange_weak(expected, entry, std::memory_order_release, std::memory_order_relaxed));
}

std::size_t TypeDeclarationRegistry::size() const noexcept {
  std::size_t n = 0;
  for (const TypeDeclarationEntry* e = head(); e != nullptr; e = e->next) ++n;
  return n;
}

TypeDeclarationRegistry& type_declaration_registry() noexcept {
  // Constant-initialised, so registrations from other translation units can
  // never run before it exists.
  static constinit TypeDeclarationRegistry registry;
  return registry;
}

}  // namespace belvarin::types
