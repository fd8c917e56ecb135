#pragma once
// The application's command registry as the run sequence installs it: every
// subsystem's rows, one line per subsystem.
#include <memory>

#include "api/command_registry.h"

namespace belvarin::api {
struct TransportServices;
}

namespace belvarin::desktop {

api::CommandRegistry application_commands(std::shared_ptr<api::TransportServices> transport);

}  // namespace belvarin::desktop
