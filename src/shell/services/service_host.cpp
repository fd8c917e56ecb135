/*
 * Keeps the commands that pages can call and routes each call to its handler. Installers register
 * handlers through add() or add_sync(); call() asks the access policy first, then looks the key up
 * and runs the handler with the caller, arguments and granted scope. Handlers share the host's
 * environment and resource table. The table has a mutex, but the command map has none, so
 * registration must be over before calls arrive from other threads.
 */
#include "shell/services/service_host.h"

#include <exception>

#include "api/dispatcher.h"

namespace belvarin::shell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_++;
  resources_[rid] = std::move(resource);
  return rid;
}

// Hands out shared ownership, so a resource in use survives a close() of its id; an unknown id
// gives null.
std::shared_ptr<ResourceTable::Resource> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  const auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return resources_.erase(rid) != 0;
}

ServiceHost::ServiceHost(const AccessPolicy& policy, ShellEnvironment env)
    : policy_(policy), env_(std::move(env)), paths_(env_.folders) {
  // Unset, these two hooks run the task in place, before the caller continues; the other hooks get
  // no default.
  if (!env_.spawn) env_.spawn = [](std::function<void()> task) { task(); };
  if (!env_.onLoop) env_.onLoop = [](std::function<void()> task) { task(); };
}

ServiceHost::~ServiceHost() = default;

void ServiceHost::add(const std::string& service, const std::string& name, ServiceCommand command) {
  // The key for "process" and "restart" is "plugin:process|restart"; registering it again replaces
  // the earlier handler.
  commands_["plugin:" + service + "|" + name] = std::move(command);
}

void ServiceHost::add_sync(const std::string& service, const std::string& name,
                           std::function<CommandResult(const ServiceCall&)> body) {
  add(service, name, [body = std::move(body)](const ServiceCall& call, Reply reply) { reply(body(call)); });
}

void ServiceHost::call(const Caller& caller, const std::string& key, Json args, Reply reply) {
  auto scope = authorize(policy_, key, caller);
  if (!scope) {
    reply(CommandResult::failure(not_allowed_text(key)));
    return;
  }
  const auto it = commands_.find(key);
  if (it == commands_.end()) {
    reply(CommandResult::failure(api::not_found_text(key)));
    return;
  }
  // Anything but an object becomes {}, so handlers can use args.value() without a type check. The
  // call ends with this function, so deferred work must copy what it needs.
  ServiceCall call{caller, key, args.is_object() ? std::move(args) : Json::object(), std::move(*scope)};
  try {
    // The handler gets a copy of `reply`, which leaves this one usable in the catch. Exceptions
    // thrown later, in deferred work, do not arrive here.
    it->second(call, reply);
  } catch (const std::exception& e) {
    // A malformed argument (a number where text belongs) surfaces here.
    reply(CommandResult::failure(std::string("invalid args for command ") + key + ": " + e.what()));
  }
}

std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string unsupported_text(const std::string& key) { return key + " is not supported on this platform"; }

void install_services(ServiceHost& host) {
  install_app_service(host);
  install_clipboard_service(host);
  install_dialog_service(host);
  install_event_service(host);
  install_fs_service(host);
  install_log_service(host);
  install_opener_service(host);
  install_os_service(host);
  install_path_service(host);
  install_process_service(host);
  install_resources_service(host);
  install_updater_service(host);
  install_webview_service(host);
  install_window_service(host);
  install_automation_service(host);
  install_unsupported_services(host);
}

}  // namespace belvarin::shell
