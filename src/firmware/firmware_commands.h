#pragma once
// The firmware package commands: parsing a package from a file or from bytes
// the page already holds, and reading a package file's bytes. All three are
// synchronous and bounded (see ota_package.h).
#include "api/command_registry.h"

namespace belvarin::api {

void register_firmware_commands(CommandRegistry& registry);

}  // namespace belvarin::api
