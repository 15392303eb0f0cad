// Snapshot manifests and the database checks that recovery, restore and
// verification stand on.
//
// Every check opens its own short-lived connection by absolute path (never
// a URI) and blocks the calling thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "backup/error.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"

namespace lumora::backup {

using BackupStatus = Result<void, BackupError>;

// Which database a snapshot copies.
enum class SourceDb : std::uint8_t { Workspace, Profile };  // "workspace", "profile"

// The ".meta.json" sidecar of one snapshot; keys written in this order.
struct BackupManifest {
  std::uint32_t schemaVersion = 0;
  SourceDb sourceDb = SourceDb::Workspace;
  std::uint64_t sourceDbByteSize = 0;
  std::map<std::string, std::uint64_t> rowCounts;  // written in key order
  std::string sha256;
  std::string deviceId;
  std::string hostname;
  std::int64_t createdAtMs = 0;
  std::uint64_t monotonicCounter = 0;
  std::string appVersion;
  std::uint32_t backupFormatVersion = 1;
  bool operator==(const BackupManifest&) const = default;
};
void to_json(nlohmann::ordered_json& j, const BackupManifest& m);

// Strict reading form: all eleven keys required, duplicates refused, other
// keys ignored, sourceDb one of the two texts, nothing but blanks after the
// value. The error is the reader's message.
Result<BackupManifest, std::string> parse_backup_manifest(std::string_view text);
// Reads the file (a leading byte-order mark skipped). Any failure is
// ManifestUnreadable {path, reason}.
Result<BackupManifest, BackupError> read_backup_manifest(const std::filesystem::path& manifest_path);
// The pretty form through atomic_write_json.
BackupStatus write_backup_manifest(const std::filesystem::path& manifest_path, const BackupManifest& m);

// "PRAGMA integrity_check" on a read-only connection: passes when the only
// row is "ok" (ASCII case ignored), else IntegrityCheckFailed {path, rows
// joined with "; "}; open/prepare/step failures are Sqlite. A busy or locked
// first run is retried once after 150 ms.
BackupStatus integrity_check(const std::filesystem::path& db_path);
// Read-only open, "PRAGMA schema_version", "SELECT count(*) FROM sqlite_master".
BackupStatus probe_database(const std::filesystem::path& db_path);
// probe_database, retried once after 150 ms when busy or locked.
BackupStatus probe_database_with_retry(const std::filesystem::path& db_path);
// Read-write open without create, "PRAGMA wal_checkpoint(TRUNCATE)"; only an
// open failure is reported (Sqlite).
BackupStatus checkpoint_truncate(const std::filesystem::path& db_path);
// Checkpoint (result ignored), then integrity_check; the file's size after
// (0 when unreadable).
Result<std::uint64_t, BackupError> checkpoint_then_integrity_check(const std::filesystem::path& db_path);

// SHA-256 of the file's bytes as 64 lower-case hex digits; Io on failure.
Result<std::string, BackupError> sha256_file_hex(const std::filesystem::path& path);

// Highest embedded migration version, computed once per process.
std::uint32_t current_schema_version();

// A JSON object of table names to row counts (duplicate names refused), as
// the snapshot sidecar and the export manifest store it.
json_strict::Status read_row_counts(json_strict::Cursor& c, std::map<std::string, std::uint64_t>& out);

}  // namespace lumora::backup
