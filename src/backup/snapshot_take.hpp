// Taking a snapshot, and SNAPSHOT_LOCK, the lock every whole-database copy
// or replacement holds.
//
// SNAPSHOT_LOCK serialises, within this process: snapshots, NDJSON exports
// and imports, restores (explicit and automatic), discards and data-folder
// relocation, so a copy never reads a half-replaced file. It guards no
// data and is not re-entrant: none of those operations calls another.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "backup/error.hpp"
#include "backup/snapshot.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"

namespace lumora::backup {

using SnapshotLock = Mutex<std::monostate>;
SnapshotLock& snapshot_lock();
// Waits for SNAPSHOT_LOCK. A mark left by a holder that failed is logged
// under target as "{prefix} SNAPSHOT_LOCK was poisoned; clearing +
// continuing" and cleared.
SnapshotLock::Guard take_snapshot_lock(std::string_view target, std::string_view prefix = "[BACKUP]");

struct SnapshotRequest {
  std::filesystem::path source_db_path;
  std::filesystem::path backups_dir;
  std::filesystem::path staging_dir;
  std::string device_id;
  std::string hostname;
  std::string app_version;
  std::uint64_t monotonic_counter = 0;
  SourceDb source_db = SourceDb::Workspace;
};

struct SnapshotResult {
  std::filesystem::path backupPath;
  std::filesystem::path manifestPath;
  std::uint64_t byteSize = 0;
  std::uint64_t durationMs = 0;
  std::string sha256;
};
void to_json(nlohmann::ordered_json& j, const SnapshotResult& r);

struct DbIntrospection {
  std::uint32_t schema_version = 0;
  std::map<std::string, std::uint64_t> row_counts;
};
// Highest migration version (0 when unreadable) and the row count of every
// user table except the migration history and full-text shadow tables.
Result<DbIntrospection, BackupError> introspect_database(const std::filesystem::path& db_path);

// "db-<%Y%m%dT%H%M%S%3fZ>-<8 of device id>-<12 of hash>.sqlite".
std::string snapshot_file_name(std::int64_t created_at_ms, std::string_view device_id, std::string_view hash_prefix);

// Copies the live database online (one backup step over the whole file: a
// WAL reader never blocks the writer, and a single step is never restarted
// by foreign commits), checks, hashes and describes the copy in staging,
// then moves copy and sidecar into backups_dir. Needs free space for the
// copy in staging (and in backups_dir when that is another volume). On any
// failure the staging files are removed; the live file is only read.
Result<SnapshotResult, BackupError> take_snapshot(const SnapshotRequest& req);

}  // namespace lumora::backup
