// Pieces the backup commands lean on: the start-up sweep of the staging
// folder, closing the open workspace database before its file is replaced,
// and keeping a restore to snapshots inside the workspace's backups folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "db/states.hpp"
#include "base/result.hpp"

namespace lumora::backup {

inline constexpr const char* STAGING_DIR = "lumora-backup-staging";

// Deletes every file (not folders or links) directly in the staging folder.
void staging_gc(const std::filesystem::path& app_data_dir);

// Takes the handle out of the state and waits up to 2 s for other holders.
// Fails only on a poisoned lock ("workspace db lock poisoned").
Status release_workspace_db(db::WorkspaceDbState& state, std::string_view label);

// The snapshot must resolve (links followed) to a place inside the backups
// folder; the texts name the paths as the caller gave them.
Status canonical_backup_path(const std::filesystem::path& backup_path, const std::filesystem::path& backups_dir);

}  // namespace lumora::backup
