// The pipeline's commands that stand on their own: the progress poll and
// cancel, the stored pipeline state of a workspace, and moving the
// reconcile candidates the user confirmed to the trash; the long run
// commands (run_commands.hpp) are registered with them.
//
// Log target: lumora_lib::pipeline::commands.
#pragma once
#include "dispatch/registry.hpp"

namespace lumora::pipeline {

void register_pipeline_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::pipeline
