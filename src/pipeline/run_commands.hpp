// The long run commands on the open workspace: a full index, the thumbnail
// phase alone, adding a root folder (then a full index) and reconcile with
// disk. Each waits its turn for the run lock of ProgressState, starts a
// fresh run (new cancel token, progress reset), takes the open profile and
// workspace databases and works on one blocking worker; it answers once,
// at the end, while the interface polls the progress record.
//
// Log target: lumora_lib::pipeline::commands.
#pragma once
#include "dispatch/registry.hpp"

namespace lumora::pipeline {

// db_index_workspace_streaming, db_process_thumbnails_streaming,
// db_add_workspace_root, db_reconcile_workspace.
void register_run_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::pipeline
