/*
 * Fills the command registry it is given by calling the registration functions of the program's
 * areas one after another; it keeps no state and returns nothing. run() calls it before it builds
 * the Dispatcher over the same registry, and long before setup_app puts the database, pipeline and
 * AI states into the app. Each function gets only the registry, so registration cannot depend on
 * those states being there.
 */
#include "app/commands.hpp"

#include "ai/commands.hpp"
#include "ai_tagging/commands.hpp"
#include "backup/commands/register.hpp"
#include "thumbnail/crop.hpp"
#include "db/commands/bulk_metadata.hpp"
#include "db/commands/column_batches.hpp"
#include "db/commands/delete.hpp"
#include "db/commands/entity_create.hpp"
#include "db/commands/get.hpp"
#include "db/commands/roots.hpp"
#include "db/commands/update.hpp"
#include "db/commands/workspace.hpp"
#include "legacy/json_migration_commands.hpp"
#include "legacy/json_migration_state.hpp"
#include "links/links.hpp"
#include "files/commands.hpp"
#include "intake/clipboard_command.hpp"
#include "intake/screenshot_command.hpp"
#include "metadata/commands.hpp"
#include "pipeline/commands.hpp"
#include "pipeline/regenerate.hpp"
#include "pipeline/rescan_command.hpp"
#include "pipeline/root_changes.hpp"
#include "allusion_import/commands.hpp"
#include "eagle_import/commands.hpp"
#include "pur_import/commands.hpp"
#include "repair/commands/commands.hpp"
#include "search/search.hpp"
#include "app/shell.hpp"
#include "thumbnail/commands.hpp"

namespace lumora::app {

// The registry is passed by reference and filled in place, so the caller has to keep it alive for
// the Dispatcher made from it.
void register_all_commands(dispatch::CommandRegistry& reg) {
  register_shell_commands(reg);
  // Some areas register in several steps, such as legacy here and backup, thumbnail, pipeline and
  // intake below, so removing one call takes away only a part of such an area's commands.
  legacy::register_json_migration_state_commands(reg);
  legacy::register_json_migration_commands(reg);
  db::commands::register_workspace_commands(reg);
  db::commands::register_workspace_open_commands(reg);
  db::commands::register_root_commands(reg);
  pipeline::register_root_change_commands(reg);
  db::commands::register_read_commands(reg);
  db::commands::register_update_commands(reg);
  db::commands::register_bulk_metadata_commands(reg);
  db::commands::register_column_batch_commands(reg);
  db::commands::register_delete_commands(reg);
  db::commands::register_create_commands(reg);
  backup::commands::register_backup_commands(reg);
  backup::commands::register_relocate_commands(reg);
  files::register_file_processor_commands(reg);
  thumbnail::register_crop_commands(reg);
  metadata::register_metadata_commands(reg);
  pipeline::register_pipeline_commands(reg);
  search::register_search_commands(reg);
  pipeline::register_regenerate_commands(reg);
  pipeline::register_rescan_commands(reg);
  pur_import::register_pur_import_commands(reg);
  eagle_import::register_eagle_import_commands(reg);
  allusion_import::register_allusion_import_commands(reg);
  thumbnail::register_thumbnail_commands(reg);
  links::register_link_commands(reg);
  repair::commands::register_repair_commands(reg);
  ai::register_ai_model_commands(reg);
  ai_tagging::register_ai_tagging_commands(reg);
  intake::register_clipboard_commands(reg);
  intake::register_screenshot_commands(reg);
}

}  // namespace lumora::app
