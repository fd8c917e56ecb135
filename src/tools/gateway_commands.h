#pragma once
// The gateway tool commands: the address query through the gateway's console
// with its stored credentials, and the load calculation. Not in this version:
// every command answers its argument checks and then that it is not available.
#include "api/command_registry.h"

namespace belvarin::api {

void register_gateway_commands(CommandRegistry& registry);

}  // namespace belvarin::api
