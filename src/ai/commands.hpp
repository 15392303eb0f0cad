// The AI commands of the model components: status, download, progress,
// cancel and removal.
#pragma once
#include "dispatch/registry.hpp"

namespace lumora::ai {

void register_ai_model_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::ai
