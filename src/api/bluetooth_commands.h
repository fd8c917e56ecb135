#pragma once
// The Bluetooth LE commands: scanning, connection, sending and receiving.
// The link itself is not in this version: every command answers its argument
// checks and then that it is not available.
#include "api/command_registry.h"

namespace belvarin::api {

void register_bluetooth_commands(CommandRegistry& registry);

}  // namespace belvarin::api
