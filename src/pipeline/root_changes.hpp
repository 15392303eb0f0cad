// Root folder changes that take the pipeline's admission permit first, so
// they never overlap an indexing run: repointing a root, removing one.
#pragma once
#include "dispatch/registry.hpp"

namespace lumora::pipeline {

// db_repoint_workspace_root, db_delete_workspace_root and
// db_delete_workspace_root_offline.
void register_root_change_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::pipeline
