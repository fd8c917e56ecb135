// The process-wide registry of model type declarations.
//
// Every model type is declared once on the native side together with a generator
// that renders the type's front-end declaration (a TypeScript class, enum or
// interface). Each declaration registers itself during static initialisation by
// pushing its entry onto a lock-free singly linked list; registrations may run in
// any order and on any thread. Entries are never removed and live as long as the
// process. Nothing in the application walks the list at run time: it is the
// authoritative catalogue of names, member order and defaults, which the build
// renders and compares with the front-end's own classes.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace belvarin::types {

struct TypeDeclarationEntry {
  const char* name;
  std::string (*render)();
  TypeDeclarationEntry* next = nullptr;
};

class TypeDeclarationRegistry {
 public:
  constexpr TypeDeclarationRegistry() = default;
  TypeDeclarationRegistry(const TypeDeclarationRegistry&) = delete;
  TypeDeclarationRegistry& operator=(const TypeDeclarationRegistry&) = delete;

  /// Pushes the entry at the head with a compare-and-swap, retried until it wins.
  void push(TypeDeclarationEntry* entry) noexcept;

  /// The most recently registered entry; follow `next` for the rest.
  const TypeDeclarationEntry* head() const noexcept { return head_.load(std::memory_order_acquire); }

  std::size_t size() const noexcept;

 private:
  std::atomic<TypeDeclarationEntry*> head_{nullptr};
};

/// The one registry of the process.
TypeDeclarationRegistry& type_declaration_registry() noexcept;

/// The number of registered declarations. Defined beside the declarations
/// themselves, so a program that calls it (the application does, once at start,
/// for its log) links every declaration's static registration, even from an archive.
std::size_t registered_type_declarations() noexcept;

}  // namespace belvarin::types
