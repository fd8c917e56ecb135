#pragma once
// Bodies of the commands this layer owns itself: the window start, platform
// and folder commands and the three commands of the safe serial gate.
#include "api/command_table.h"

namespace belvarin::api {

void register_app_commands(CommandBodies& bodies);

}  // namespace belvarin::api
