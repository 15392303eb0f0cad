// The repair commands of the interface: dedupe audit, group dedupe,
// orphan workspaces, parent orphans and tag-family recovery.
#pragma once

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::repair::commands {

void register_repair_commands(dispatch::CommandRegistry& reg);

void register_dedupe_audit_commands(dispatch::CommandRegistry& reg);
void register_group_dedupe_commands(dispatch::CommandRegistry& reg);
void register_orphan_recovery_commands(dispatch::CommandRegistry& reg);
void register_parent_orphan_commands(dispatch::CommandRegistry& reg);
void register_recovery_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::repair::commands
