#pragma once
// The commands this layer owns itself: the window start, platform and folder
// commands and the three commands of the safe serial gate.
#include "api/command_registry.h"

namespace belvarin::api {

void register_app_commands(CommandRegistry& registry);

}  // namespace belvarin::api
