#pragma once
// The firmware package commands: reading an OTA package from a file or from
// bytes the page already holds. Not in this version: every command answers its
// argument checks and then that it is not available.
#include "api/command_registry.h"

namespace belvarin::api {

void register_firmware_commands(CommandRegistry& registry);

}  // namespace belvarin::api
