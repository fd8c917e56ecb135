#pragma once
// The registry of the application's commands. Each subsystem registers the
// rows it owns, in its own file: name, declared arguments, kind and body (see
// app_commands.cpp for the shape); the desktop composes the registry with one
// line per subsystem.
//
// Every row's name must be in `command_names()`, the one list of what the
// front-end may call; the registry keeps its rows in that order. Registration
// happens once, before the dispatcher is built; after that the registry is
// only read, from any thread.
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
  // Throws std::logic_error for a name outside `command_names()`, a name
  // registered twice or a row without a body: a fault of the program's own
  // composition, found by the first test that builds the registry.
  void add(CommandSpec spec);

  // In the order of `command_names()`.
  const std::vector<CommandSpec>& rows() const { return rows_; }
  const CommandSpec* find(std::string_view name) const;

 private:
  std::vector<CommandSpec> rows_;
};

// Every command name the front-end may call, in the order the dispatcher
// tests them (grouped by name length; the order within a group carries no
// meaning, it is only kept stable).
const std::vector<std::string_view>& command_names();

}  // namespace belvarin::api
