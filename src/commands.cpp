/*
 * Fills the one registry by handing it to the shell, migration-state and read registrars in turn.
 */
#include "commands.hpp"

#include "db/commands/get.hpp"
#include "db/json_migration_state.hpp"
#include "shell.hpp"

namespace lumora {

void register_all_commands(dispatch::CommandRegistry& reg) {
  register_shell_commands(reg);
  db::register_json_migration_state_commands(reg);
  db::commands::register_read_commands(reg);
}

}  // namespace lumora
