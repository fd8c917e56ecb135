#pragma once
// The Modbus tool commands: the TCP server and client, and the RTU server and
// client on a serial port. Not in this version: every command answers its
// argument checks and then that it is not available.
#include "api/command_registry.h"

namespace belvarin::api {

void register_modbus_commands(CommandRegistry& registry);

}  // namespace belvarin::api
