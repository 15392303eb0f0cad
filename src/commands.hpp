// Every area's commands, registered into one table.
#pragma once
#include "dispatch/registry.hpp"

namespace lumora {

void register_all_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora
