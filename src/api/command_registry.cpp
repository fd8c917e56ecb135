/*
 * Builds the command list and the event list that the dispatcher and the contract test read. add
 * and add_event refuse bad entries by throwing before they change anything, and keep both lists
 * ordered as they grow, so readers never sort.
 */
#include "api/command_registry.h"

#include <algorithm>
#include <stdexcept>

namespace belvarin::api {
namespace {

bool isWellFormed(std::string_view name, std::string_view extra) {
  // all_of is true for an empty range, so an empty name needs its own refusal.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || extra.find(c) != std::string_view::npos;
  });
}

}  // namespace

void CommandRegistry::add(CommandSpec spec) {
  if (!isWellFormed(spec.name, "")) throw std::logic_error("command name \"" + spec.name + "\" is not snake case");
  if (find(spec.name) != nullptr) throw std::logic_error("command " + spec.name + " is registered twice");
  if (!spec.body) throw std::logic_error("command " + spec.name + " has no body");
  // Inserting before the first longer name puts a new row after those of equal length: with
  // lengths 14 and 17, another 14 lands between them. Insertion can move rows, so pointers from
  // find do not survive a later add.
  const auto at = std::find_if(rows_.begin(), rows_.end(),
                               [&](const CommandSpec& row) { return row.name.size() > spec.name.size(); });
  rows_.insert(at, std::move(spec));
}

void CommandRegistry::add_event(std::string_view name) {
  // Some of the pages' events are spelt with hyphens.
  if (!isWellFormed(name, "-")) throw std::logic_error("event name \"" + std::string(name) + "\" is malformed");
  const auto at = std::lower_bound(events_.begin(), events_.end(), name);
  // Declaring an event again leaves the list unchanged.
  if (at == events_.end() || *at != name) events_.insert(at, std::string(name));
}

const CommandSpec* CommandRegistry::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The views point into the registry's own strings, so it must outlive them unchanged.
std::vector<std::string_view> command_names(const CommandRegistry& registry) {
  std::vector<std::string_view> names;
  names.reserve(registry.rows().size());
  for (const auto& row : registry.rows()) names.push_back(row.name);
  return names;
}

Json contract_json(const CommandRegistry& registry) {
  Json commands = Json::array();
  for (const auto& row : registry.rows()) {
    commands.push_back({{"name", row.name}, {"kind", row.kind == Kind::Sync ? "sync" : "async"}});
  }
  return {{"commands", std::move(commands)}, {"events", registry.events()}};
}

}  // namespace belvarin::api
