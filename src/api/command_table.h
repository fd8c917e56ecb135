#pragma once
// The table of the application's commands and the one dispatcher that routes
// every front-end request for them.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/args.h"
#include "api/command.h"

namespace belvarin::api {

enum class Kind { Sync, Async };

// Supplied handles, as a bit set. AppKeyApp is the application handle under
// the key "app" (the browser-service commands) instead of "appHandle".
enum HandleBits : unsigned { NoHandles = 0, AppHandleBit = 1, AppKeyAppBit = 2, StartupBit = 4, StateBit = 8 };

struct CommandSpec {
  const char* name;
  std::vector<ArgSpec> args;
  unsigned handles;
  Kind kind;
  int owner;  // the subsystem that owns the body
  // A synchronous command of the table whose body waits on the operating
  // system (port enumeration): it runs on the async runtime so the windows
  // never freeze, so a later request may answer before it.
  bool waitsOnSystem = false;
};

// In the order the dispatcher tests the names.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Bodies by command name, filled by each subsystem at start.
using CommandBodies = std::map<std::string, CommandBody, std::less<>>;

struct Request {
  std::string name;
  Json args = Json::object();
  bool bytesPayload = false;  // a raw byte payload instead of a JSON object
};

// Answers exactly once; may be called from any thread (the shell marshals the
// answer to its event loop).
using Responder = std::function<void(CommandResult)>;
// Runs a task on the async runtime.
using Spawner = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  Dispatcher(CommandHandles handles, CommandBodies bodies, Spawner spawn);

  // False (and nothing else) for a name not in the table; the shell then
  // rejects with "Command {} not found". True once a synchronous command has
  // answered or an asynchronous one has been spawned.
  bool dispatch(Request request, Responder respond) const;

  // Reads the arguments in table order and runs the body; the same path for
  // both kinds, on whatever thread calls it.
  CommandResult run(const CommandSpec& spec, const Request& request) const;

 private:
  CommandHandles handles_;
  CommandBodies bodies_;
  Spawner spawn_;
};

std::string not_found_text(const std::string& name);

}  // namespace belvarin::api
