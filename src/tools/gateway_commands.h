#pragma once
// The gateway tool commands: the address query through the gateway's console
// with its cancel, and the stored console login (load, save, clear). The load
// calculation is not in this version: it answers its argument checks and then
// that it is not available.
#include "api/command_registry.h"

namespace belvarin::api {

void register_gateway_commands(CommandRegistry& registry);

}  // namespace belvarin::api
