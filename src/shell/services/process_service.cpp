// Process control: only restart is offered to pages.
#include "shell/services/service_host.h"

namespace belvarin::shell {

void install_process_service(ServiceHost& host) {
  host.add("process", "restart", [&host](const ServiceCall&, Reply reply) {
    if (!host.env().restart) return reply(CommandResult::failure("restart is not available"));
    reply(CommandResult::success());
    host.env().onLoop([&host]() { host.env().restart(); });
  });
}

}  // namespace belvarin::shell
