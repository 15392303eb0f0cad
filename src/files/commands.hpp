// Registration of the file commands that need no database.
#pragma once
#include "dispatch/registry.hpp"

namespace lumora::files {

void register_file_processor_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::files
