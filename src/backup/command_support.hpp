// Pieces the backup commands lean on: the start-up sweep of the staging
// folder, closing the open workspace database before its file is replaced,
// keeping a restore to snapshots inside the workspace's backups folder, and
// running a command's work on the blocking pool.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backup/error.hpp"
#include "base/json_write.hpp"
#include "base/result.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "platform/runtime.hpp"

namespace lumora::backup {

inline constexpr const char* STAGING_DIR = "lumora-backup-staging";

// Deletes every file (not folders or links) directly in the staging folder,
// once the exports that ended between their final renames are settled.
void staging_gc(const std::filesystem::path& app_data_dir);

// Takes the handle out of the state and waits up to 2 s for other holders.
// Fails only on a poisoned lock ("workspace db lock poisoned").
Status release_workspace_db(db::WorkspaceDbState& state, std::string_view label);

// The snapshot must resolve (links followed) to a place inside the backups
// folder; the texts name the paths as the caller gave them.
Status canonical_backup_path(const std::filesystem::path& backup_path, const std::filesystem::path& backups_dir);

// The pool reports a failed task as "task join: ..."; commands answer "join: ...".
std::string join_text(const std::string& pool_error);

// Encodes here, so an unencodable value (a path that is not UTF-8) answers
// the encoder's text instead of failing the task.
template <class T>
Result<dispatch::RawJson> encode(const T& value) {
  try {
    nlohmann::ordered_json j = value;
    return dispatch::RawJson{json_write::dump(j)};
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// Runs work (returning Result<T, BackupError>) on the blocking pool.
template <class F>
Result<dispatch::RawJson> run_backup(F work) {
  auto joined = platform::run_blocking(std::move(work));
  if (!joined) return err(join_text(joined.error()));
  auto& r = *joined;
  if (!r) return err(backup_error_to_string(r.error()));
  return encode(*r);
}

}  // namespace lumora::backup
