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

}  // namespace lumora::backup::commands
