// The metadata preferences of the live user row of the profile database, and
// the rescan's rule for the number of parallel readers.
//
// Every reader falls back to the defaults (switches on, disk "auto") on a
// missing row, a database error, malformed JSON or a wrongly typed value.
// The WorkspaceDb forms check out a read connection of the profile database
// for the one query; the Connection forms run on a connection the caller
// holds.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/sqlite.hpp"

namespace lumora::metadata {

struct UserMetadataPrefs {
  std::optional<std::string> userId;
  bool metadataAutoImport = true;         // apply embedded tags
  bool metadataAutoImportSidecar = true;  // apply rating, description, creator, source name

  bool operator==(const UserMetadataPrefs&) const = default;
};

UserMetadataPrefs read_metadata_prefs(db::WorkspaceDb& profile);
UserMetadataPrefs read_metadata_prefs(db::Connection& profile);

// The `preferences` text of the first live user row; nothing for no row, a
// NULL value or a query error. The only failure is no read connection.
Result<std::optional<std::string>, db::DbError> read_user_preferences_json(db::WorkspaceDb& profile);
std::optional<std::string> read_user_preferences_json(db::Connection& profile);

// "ssd", "hdd" or "auto" (anything but exactly "ssd"/"hdd").
std::string_view read_disk_optimization_pref(db::WorkspaceDb& profile);
std::string_view read_disk_optimization_pref(db::Connection& profile);

// The kind of disk the workspace root lies on, as detected by the caller
// (a failed detection is Unknown).
enum class DetectedDisk { Ssd, Hdd, Unknown };
std::string_view detected_disk_name(DetectedDisk kind);  // "Ssd", "Hdd", "Unknown"

// "ssd": cpus; "hdd": 4; "auto": 4 on an Hdd, else cpus; at least 1.
std::uint32_t rescan_read_concurrency(std::string_view pref, DetectedDisk detected, std::uint32_t cpus);

// The rule above over the stored preference, logged as
// "[RESCAN] disk optimization: pref=…, detected=…, read_concurrency=…".
std::uint32_t resolve_rescan_read_concurrency(db::WorkspaceDb& profile, DetectedDisk detected, std::uint32_t cpus);
std::uint32_t resolve_rescan_read_concurrency(db::Connection& profile, DetectedDisk detected, std::uint32_t cpus);

}  // namespace lumora::metadata
