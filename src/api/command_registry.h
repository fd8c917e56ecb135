#pragma once
// The registry of the application's commands. Each subsystem registers the
// rows it owns, in its own file: name, declared arguments, kind and body (see
// app_commands.cpp for the shape); the desktop composes the registry with one
// line per subsystem.
//
// The registered rows are the one list of what the front-end may call, and
// the events a subsystem declares beside its rows are the one list of what the
// native side sends the pages: `belvarin_command_table` writes both out for the
// front-end's contract test. Registration happens once, before the dispatcher
// is built; after that the registry is only read, from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "api/args.h"
#include "api/command.h"

namespace belvarin::api {

enum class Kind { Sync, Async };

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  Kind kind = Kind::Sync;
  CommandBody body;
  // A synchronous command whose body waits on the operating system (port
  // enumeration): it runs on the async runtime so the windows never freeze,
  // so a later request may answer before it.
  bool waitsOnSystem = false;
};

class CommandRegistry {
 public:
  // Throws std::logic_error for a name that is not lower-case snake case, a
  // name registered twice or a row without a body: a fault of the program's
  // own composition, found by the first test that builds the registry.
  void add(CommandSpec spec);

  // An event the subsystem's native side emits to the pages, named by the
  // same constant its emitting code uses. Two subsystems may both declare an
  // event they both emit. Throws std::logic_error for a malformed name.
  void add_event(std::string_view name);

  // Grouped by name length, shortest first (the order the dispatcher tests
  // them); within a group in the order of registration.
  const std::vector<CommandSpec>& rows() const { return rows_; }
  const CommandSpec* find(std::string_view name) const;

  // Sorted, each once.
  const std::vector<std::string>& events() const { return events_; }

 private:
  std::vector<CommandSpec> rows_;
  std::vector<std::string> events_;
};

// Every command name of `registry`, in the order of its rows.
std::vector<std::string_view> command_names(const CommandRegistry& registry);

// The registry as the front-end's contract test reads it:
// {"commands": [{"name", "kind"}...], "events": [...]}.
Json contract_json(const CommandRegistry& registry);

}  // namespace belvarin::api
