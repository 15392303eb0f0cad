// Every area's commands, registered into one table.
#pragma once
#include "dispatch/registry.hpp"

namespace lumora::app {

void register_all_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::app
