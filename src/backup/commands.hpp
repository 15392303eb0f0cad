// The backup commands the dispatcher answers.
#pragma once

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::backup {

void register_backup_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::backup
