// The backup commands the dispatcher answers.
#pragma once

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::backup::commands {

// All of them, the snapshot and archive commands included.
void register_backup_commands(dispatch::CommandRegistry& reg);
// The snapshot and NDJSON archive commands alone.
void register_backup_archive_commands(dispatch::CommandRegistry& reg);
// Moving a workspace's data folder: the move, its cancel, the marker test
// and the cleanup of a left-behind target.
void register_relocate_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::backup::commands
