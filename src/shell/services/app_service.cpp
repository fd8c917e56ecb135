// Application information: the identity of the running program.
#include "shell/services/service_host.h"

namespace belvarin::shell {

void install_app_service(ServiceHost& host) {
  const auto& env = host.env();
  host.add_sync("app", "name", [name = env.productName](const ServiceCall&) { return CommandResult::success(name); });
  host.add_sync("app", "version",
                [version = env.version](const ServiceCall&) { return CommandResult::success(version); });
  host.add_sync("app", "identifier",
                [id = env.identifier](const ServiceCall&) { return CommandResult::success(id); });
  host.add_sync("app", "shell_version", [](const ServiceCall&) { return CommandResult::success(QT_VERSION_STR); });
  // The program is not started from an installer's bundle it could name.
  host.add_sync("app", "bundle_type", [](const ServiceCall&) { return CommandResult::success(nullptr); });
  host.add_sync("app", "supports_multiple_windows", [](const ServiceCall&) { return CommandResult::success(true); });
  // Back-button listeners exist on mobile systems only; a desktop has nothing to register.
  host.add_sync("app", "register_listener", [](const ServiceCall&) { return CommandResult::success(nullptr); });
  host.add_sync("app", "remove_listener", [](const ServiceCall&) { return CommandResult::success(nullptr); });
}

}  // namespace belvarin::shell
