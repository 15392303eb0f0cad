/*
 * Connects the thumbnail code to the app: one function sets up shared state at start-up, the other
 * adds the command names and their argument keys to the registry. The migrate and progress
 * commands both take an injected ThumbMigrationState, so that state has to be managed before
 * either is called.
 */
#include "thumbnail/commands.hpp"

#include <string>
#include <vector>

#include "thumbnail/convert.hpp"
#include "thumbnail/hard_delete.hpp"
#include "thumbnail/migration.hpp"
#include "thumbnail/missing.hpp"

namespace lumora::thumbnail {

void manage_thumbnail_states(platform::App& app, std::shared_ptr<db::ProfileDbState> profile) {
  app.states().manage(std::make_shared<ThumbMigrationState>());
  // The lambda keeps a shared_ptr, so the profile lives as long as the provider does. The scope is
  // opened on each call, not here, so it follows whichever workspace is open at that moment.
  set_delete_scope_provider([profile = std::move(profile)] { return open_workspace_delete_scope(*profile); });
}

void register_thumbnail_commands(dispatch::CommandRegistry& reg) {
  using namespace dispatch;
  // The arg and inject entries stand in the order of the lambda's parameters, here and below; the
  // quoted names are the keys of the call's arguments, so renaming one changes the interface.
  reg.add(
      Mode::Sync, "needs_thumbnail_migration",
      [](std::string root) { return needs_thumbnail_migration(std::filesystem::path(root)); },
      arg<std::string>("workspaceRoot"));
  reg.add(
      Mode::Async, "migrate_thumbnails",
      [](ThumbMigrationState& state, std::string root) { return migrate_thumbnails(state, std::filesystem::path(root)); },
      inject<ThumbMigrationState>("state"), arg<std::string>("workspaceRoot"));
  reg.add(
      Mode::Sync, "get_migration_progress", [](ThumbMigrationState& state) { return get_migration_progress(state); },
      inject<ThumbMigrationState>("state"));
  reg.add(
      Mode::Async, "hard_delete_files_from_disk",
      [](db::WorkspaceDbState& state, std::vector<HardDeleteItem> items, std::string thumb_base) {
        return hard_delete_files_from_disk(state, items, thumb_base);
      },
      inject<db::WorkspaceDbState>("state"), arg<std::vector<HardDeleteItem>>("items"), arg<std::string>("thumbBase"));
  reg.add(
      Mode::Sync, "find_missing_thumbnails",
      [](std::string root, std::vector<std::string> ids) { return find_missing_thumbnails(root, ids); },
      arg<std::string>("workspaceRoot"), arg<std::vector<std::string>>("ids"));
  reg.add(
      Mode::Sync, "find_missing_hq_proxies",
      [](std::string root, std::vector<std::string> ids) { return find_missing_hq_proxies(root, ids); },
      arg<std::string>("workspaceRoot"), arg<std::vector<std::string>>("ids"));
  reg.add(Mode::Sync, "convert_raw_to_jpeg", convert_raw_to_jpeg, arg<std::string>("path"));
  reg.add(Mode::Sync, "convert_heic_to_jpeg", convert_heic_to_jpeg, arg<std::string>("path"));
}

}  // namespace lumora::thumbnail
