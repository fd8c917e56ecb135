/*
 * Runs registered commands on behalf of the front-end, taking each request from lookup through
 * argument checks to the body in its row. The dispatcher owns its registry and never alters it, so
 * row pointers stay valid while it lives. A refused argument, a body's failure and an exception
 * thrown by a body all reach the responder as a failed CommandResult; an unknown name alone leaves
 * the responder uncalled.
 */
#include "api/dispatcher.h"

#include <exception>

namespace belvarin::api {
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

Dispatcher::Dispatcher(CommandHandles handles, CommandRegistry registry, Spawner spawn)
    : handles_(handles), registry_(std::move(registry)), spawn_(std::move(spawn)) {}

// Arguments are judged one at a time in row order: bytes payload, repeated key, absence, then
// type. A repeat is therefore reported even when the value that was kept would pass.
CommandResult Dispatcher::run(const CommandSpec& spec, const Request& request) const {
  const std::string name = spec.name;
  Json args = Json::object();
  for (const auto& a : spec.args) {
    if (request.bytesPayload) {
      return CommandResult::failure(invalid_args_text(a.key, name,
                                                      "command " + name + " expected a value for key " + a.key +
                                                          " but the IPC call used a bytes payload"));
    }
    // The parse kept only the last of a repeated name; the caller meant something else.
    if (auto it = request.repeatedKeys.find(a.key); it != request.repeatedKeys.end())
      return CommandResult::failure(invalid_args_text(a.key, name, "duplicate field `" + it->second + "`"));
    const Json* value = nullptr;
    if (request.args.is_object()) {
      auto it = request.args.find(a.key);
      if (it != request.args.end()) value = &*it;
    }
    // An explicit null counts as absent for an optional argument only; a required one passes it to
    // check_arg.
    if (value == nullptr || (a.optional && value->is_null())) {
      if (!a.optional) {
        return CommandResult::failure(
            invalid_args_text(a.key, name, "command " + name + " missing required key " + a.key));
      }
      args[a.key] = nullptr;
      continue;
    }
    if (auto reason = check_arg(a, *value)) return CommandResult::failure(invalid_args_text(a.key, name, *reason));
    args[a.key] = *value;
  }

  try {
    return spec.body(CommandCall(name, std::move(args), handles_));
  } catch (const std::exception& e) {
    return CommandResult::failure(std::string("internal error in ") + name + ": " + e.what());
  } catch (...) {
    return CommandResult::failure("internal error in " + name);
  }
}

bool Dispatcher::dispatch(Request request, Responder respond) const {
  const CommandSpec* spec = registry_.find(request.name);
  if (spec == nullptr) return false;
  if (spec->kind == Kind::Sync && !spec->waitsOnSystem) {
    respond(run(*spec, request));
    return true;
  }
  // The task borrows `this` and a row inside registry_, so the dispatcher must outlive it.
  spawn_([this, spec, request = std::move(request), respond = std::move(respond)]() {
    respond(run(*spec, request));
  });
  return true;
}

}  // namespace belvarin::api
