// Listing of a snapshot folder and its retention sweep.
//
// A snapshot is a pair in one folder: "<name>.sqlite" and
// "<name>.sqlite.meta.json". The folder is the only record; nothing here
// keeps state between calls, and an interrupted sweep leaves a folder the
// next sweep handles.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backup/error.hpp"
#include "backup/snapshot.hpp"
#include "base/result.hpp"

namespace lumora::backup {

inline constexpr std::uint32_t MAX_BACKUP_FORMAT_VERSION = 1;
inline constexpr std::size_t KEEP_PER_DEVICE = 5;
inline constexpr std::size_t KEEP_TOTAL = 20;
inline constexpr std::uint64_t KEEP_BYTES = 10'737'418'240ull;

inline constexpr const char* WORKSPACE_BACKUPS_DIR = "lumora-backups";
// In a backups folder: when its database was last replaced wholesale.
inline constexpr const char* REPLACED_MARKER = ".lumora-last-replace.json";
// Orphans younger than this may be a snapshot still being moved in.
inline constexpr std::uint64_t ORPHAN_MIN_AGE_MS = 3'600'000;
inline constexpr const char* PROFILE_BACKUPS_DIR = "save-backups";

struct BackupEntry {
  std::filesystem::path backupPath;
  std::filesystem::path manifestPath;
  BackupManifest manifest;
};
// Paths that are not valid UTF-8 cannot be written: to_json throws
// std::runtime_error then (the command answers the encoder's text).
void to_json(nlohmann::ordered_json& j, const BackupEntry& e);

struct RetentionReport {
  std::uint64_t kept = 0;
  std::uint64_t deletedBackups = 0;
  std::uint64_t deletedOrphans = 0;
  std::uint64_t skippedLocked = 0;
  bool operator==(const RetentionReport&) const = default;
};
void to_json(nlohmann::ordered_json& j, const RetentionReport& r);

// Valid pairs, newest createdAtMs first (ties keep listing order). A missing
// folder is an empty list; another listing failure is Io. Links, non-files,
// unreadable manifests and format versions above 1 are skipped.
Result<std::vector<BackupEntry>, BackupError> list_backups(const std::filesystem::path& dir);

// Orphans, then newest 5 per device, 20 in all, 10 GiB of recorded sizes,
// never a device's last snapshot. Deletes inside dir only. Orphans are
// removed only when they carry our snapshot names ("db-...") and are older
// than an hour. The newest snapshot taken before the last wholesale
// replacement of the database (record_database_replaced) is never removed:
// after a restore, discard or import the state from before stays reachable
// however many snapshots follow.
Result<RetentionReport, BackupError> enforce_retention(const std::filesystem::path& dir);
void delete_backup_pair(const BackupEntry& entry, RetentionReport& report);

// Notes in backups_dir (when it exists) that its database was replaced now.
// Best effort: a failure is logged.
void record_database_replaced(const std::filesystem::path& backups_dir);
// Leaves the thumbnail check marker in the data folder of a database that
// was just replaced wholesale, so that the next thumbnail phase checks every
// row against its file. Best effort: a failure is logged.
void mark_thumbnails_for_check(const std::filesystem::path& data_folder);
// The time recorded there, if any.
std::optional<std::int64_t> database_replaced_at(const std::filesystem::path& backups_dir);

}  // namespace lumora::backup
