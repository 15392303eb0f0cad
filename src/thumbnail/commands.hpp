// The thumbnail-folder commands: the flat-layout migration
// (needs_thumbnail_migration, migrate_thumbnails, get_migration_progress),
// hard_delete_files_from_disk, the missing-thumbnail and missing-proxy
// scans, the RAW and HEIC previews and db_regenerate_thumbnail.
#pragma once
#include <memory>

#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "platform/app.hpp"

namespace lumora::thumbnail {

// Start-up: manages the ThumbMigrationState and bounds hard deletes by the
// open workspace's folders, read from `profile`.
void manage_thumbnail_states(platform::App& app, std::shared_ptr<db::ProfileDbState> profile);

void register_thumbnail_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::thumbnail
