#pragma once
// The one dispatcher that routes every front-end request for an application
// command: it finds the row in the registry, reads the declared arguments in
// row order with the exact error texts, and runs the body at once
// (synchronous) or as a task of its own on the async runtime (asynchronous).
// It keeps no state of its own beyond the registry, takes no lock and writes
// no log line.
#include <functional>
#include <map>
#include <string>

#include "api/command_registry.h"

namespace belvarin::api {

struct Request {
  std::string name;
  Json args = Json::object();
  bool bytesPayload = false;  // a raw byte payload instead of a JSON object
  // For each argument named twice, or holding an object that names a key
  // twice, in the text as sent: the first name repeated. Parsing into `args`
  // keeps only the last of them, so no reader would ever see the repeat.
  std::map<std::string, std::string> repeatedKeys;
};

// Answers exactly once; may be called from any thread (the shell marshals the
// answer to its event loop).
using Responder = std::function<void(CommandResult)>;
// Runs a task on the async runtime.
using Spawner = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  Dispatcher(CommandHandles handles, CommandRegistry registry, Spawner spawn);

  // False (and nothing else) for a name not in the registry; the shell then
  // rejects with "Command {} not found". True once a synchronous command has
  // answered or an asynchronous one has been spawned.
  bool dispatch(Request request, Responder respond) const;

  // Reads the arguments in row order and runs the body; the same path for
  // both kinds, on whatever thread calls it.
  CommandResult run(const CommandSpec& spec, const Request& request) const;

  const CommandRegistry& registry() const { return registry_; }

 private:
  CommandHandles handles_;
  CommandRegistry registry_;
  Spawner spawn_;
};

std::string not_found_text(const std::string& name);
// "invalid args `key` for command `command`: reason", the refusal of one argument.
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& reason);

}  // namespace belvarin::api
