#pragma once
// The browser-access service commands: start, stop, status and the page's
// answer to a waiting browser request. Until the service itself exists it is
// always stopped: the status and the completion of a (never) waiting request
// have their defined answers, start and stop are not available.
#include "api/command_registry.h"

namespace belvarin::api {

void register_browser_service_commands(CommandRegistry& registry);

}  // namespace belvarin::api
