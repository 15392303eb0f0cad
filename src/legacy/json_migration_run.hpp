// One conversion of a legacy JSON store into a new SQLite database, and
// the workspace and profile entries in front of it.
//
// The new database is built under "<target>.tmp", checkpointed, closed and
// renamed over the target only when complete. Until that rename the target
// is never touched, also with `force`: a failed or cancelled run leaves the
// library as it was. The source is never changed; a dated copy of it goes
// to the backup folder before the rename.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/connection.hpp"
#include "legacy/json_migration_state.hpp"
#include "base/result.hpp"

namespace lumora::legacy {

using namespace db;

// Whether a database file is open in this process; such a target is not
// replaced.
using DatabaseInUse = std::function<bool(const std::filesystem::path&)>;

struct JsonMigrationRequest {
  std::filesystem::path source_path;
  std::filesystem::path temp_path;
  std::filesystem::path target_path;
  std::filesystem::path backup_dir;
  std::string label;  // "lumora-db" or "save", the backup name's start
  JsonMigrationState state;
  bool force = false;
  DatabaseInUse in_use;  // may be empty: nothing is open
};

// Keys in this order in the JSON form; absent texts are null.
struct MigrationResult {
  std::uint32_t entitiesMigrated = 0;
  std::uint32_t entitiesSkipped = 0;
  std::vector<std::string> errors;
  std::uint64_t sourceSizeBytes = 0;
  std::uint64_t sqliteSizeBytes = 0;
  std::uint64_t durationMs = 0;
  bool requiresReindex = false;
  std::optional<std::string> skippedReason;
  std::optional<std::string> backupPath;
};
void to_json(nlohmann::ordered_json& j, const MigrationResult& r);

// Blocking. Outcomes: skipped ("sqlite already exists", target present and
// no force), empty (no usable source: missing, empty or blank in its first
// 256 bytes; an empty database is created, requiresReindex true) and
// migrated. Only "no such file" counts as absent: any other stat failure of
// the target or the source is an Io error.
Result<MigrationResult, MigrationError> migrate_json_store(const JsonMigrationRequest& req);

// "PRAGMA wal_checkpoint(TRUNCATE);" on one read connection.
DbStatus checkpoint_migrated_db(WorkspaceDb& db);

// The entries: paths from the folder, the run inside a crash catch. A crash
// removes the temporary database and its companions, sets phase "error"
// and becomes Io "migration panicked: <text>".
Result<MigrationResult, MigrationError> migrate_workspace_json(const std::string& data_folder, bool force,
                                                               const JsonMigrationState& state,
                                                               DatabaseInUse in_use = {});
Result<MigrationResult, MigrationError> migrate_profile_json(const std::string& app_data_dir, bool force,
                                                             const JsonMigrationState& state,
                                                             DatabaseInUse in_use = {});

}  // namespace lumora::legacy
