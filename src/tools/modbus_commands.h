#pragma once
// The Modbus tool commands: the register stores of the two slaves, the TCP
// and RTU slaves' start and stop, and one-shot TCP and RTU client requests.
// The work lives in tools/modbus/; this file maps arguments and answers.
#include "api/command_registry.h"

namespace belvarin::api {

void register_modbus_commands(CommandRegistry& registry);

}  // namespace belvarin::api
