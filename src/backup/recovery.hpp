// What may be done with a database file before it is opened (assessment),
// and replacing a damaged or missing one by a snapshot (restore).
//
// Invariants kept here:
//   1. An access failure (permissions, I/O, busy, full disk) is never taken
//      for damage: it ends in `inaccessible` and the file is left alone.
//   2. A busy or locked database is never quarantined: its WAL may hold
//      commits that another connection is still writing.
//   3. A replaced database is moved aside under a ".corrupt-" name, never
//      deleted; the restored copy is checked before it takes the place.
//   4. Nothing here creates a database file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "backup/error.hpp"
#include "backup/helpers.hpp"
#include "backup/retention.hpp"
#include "backup/snapshot.hpp"
#include "base/result.hpp"

namespace lumora::backup {

inline constexpr const char* WORKSPACE_DB_FILE = "lumora-db.sqlite";

struct DbAssessment {
  bool dbPresent = false;
  bool integrityOk = false;
  std::optional<std::string> integrityError;
  std::uint64_t backupsFound = 0;
  std::uint64_t backupsValid = 0;
  std::uint64_t schemaMismatchSkipped = 0;
  bool operator==(const DbAssessment&) const = default;
};
void to_json(nlohmann::ordered_json& j, const DbAssessment& a);

struct RecoveryDecision {
  enum class Type : std::uint8_t { OpenAsIs, RestoreFromBackup, NoBackupAvailable, Inaccessible };
  Type type = Type::OpenAsIs;
  std::filesystem::path backup_path;  // RestoreFromBackup
  std::string reason;                 // Inaccessible

  static RecoveryDecision open_as_is() { return {}; }
  static RecoveryDecision restore_from_backup(std::filesystem::path p) { return {Type::RestoreFromBackup, std::move(p), {}}; }
  static RecoveryDecision no_backup_available() { return {Type::NoBackupAvailable, {}, {}}; }
  static RecoveryDecision inaccessible(std::string reason) { return {Type::Inaccessible, {}, std::move(reason)}; }
  bool operator==(const RecoveryDecision&) const = default;
};
// {"type": "openAsIs"|"restoreFromBackup"|"noBackupAvailable"|"inaccessible",
//  "backup_path": ... | "reason": ...}. A path that is not valid UTF-8
// throws std::runtime_error (the command answers the encoder's text).
void to_json(nlohmann::ordered_json& j, const RecoveryDecision& d);

struct RecoveryOutcome {
  RecoveryDecision action;
  DbAssessment diagnostics;
  bool operator==(const RecoveryOutcome&) const = default;
};
void to_json(nlohmann::ordered_json& j, const RecoveryOutcome& o);

// A check run on a database path: integrity_check (deep) or
// probe_database_with_retry (fast).
using DbCheck = std::function<BackupStatus(const std::filesystem::path&)>;

// Completes so_far with a decision from dir: the newest listed snapshot whose
// schemaVersion <= version is restoreFromBackup, else noBackupAvailable; the
// three counters are set. A listing failure (not a missing folder) is the error.
Result<RecoveryOutcome, BackupError> latest_valid_backup(const std::filesystem::path& dir, std::uint32_t version,
                                                         RecoveryOutcome so_far);

// Moves db's existing "-wal" then "-shm" to "<db>-wal.quarantine-<stamp>"
// (one stamp for both) and runs check again. True when the check passed; the
// quarantined files then stay. False when nothing was there to move, a move
// failed, or the check still failed: every moved sidecar is put back (a
// failed put-back is logged and left under its quarantine name), and false
// without moving anything when another process holds the "-shm" locks (a
// live WAL). Call it only for an access failure that quarantine_may_help(),
// with this process's own connections to db closed.
bool quarantine_wal_sidecars(const std::filesystem::path& db, const DbCheck& check);

// The integrity error of a database file that is empty (or, to the
// workspace open, has no database header).
inline constexpr std::string_view EMPTY_DATABASE_TEXT = "file is empty or not a database";

// The deep assessment: an empty file is damage; else the check, then (on success) a TRUNCATE checkpoint; on an
// access failure the quarantine when it may help, else inaccessible; on
// damage or absence the snapshot search. Only ENOENT/ENOTDIR make a file
// absent; any other failure to stat it is inaccessible. Takes no lock.
Result<RecoveryOutcome, BackupError> assess_database(const std::filesystem::path& db,
                                                     const std::filesystem::path& backups_dir,
                                                     std::uint32_t version, const DbCheck& check = integrity_check);

// Why a database was replaced by a snapshot: the user chose the snapshot,
// or an open found the database damaged (or gone) and restored it itself.
// The notice after it says which.
enum class RestoreCause { Chosen, Damaged };

struct RestoreReport {
  std::filesystem::path restoredFrom;
  BackupManifest manifest;
  std::optional<std::filesystem::path> corruptDbMovedTo;
  RestoreCause cause = RestoreCause::Chosen;
  bool operator==(const RestoreReport&) const = default;
};
void to_json(nlohmann::ordered_json& j, const RestoreReport& r);

// Moves db's sidecars to moved_to + "-wal"/"-shm", or deletes them when
// there is no moved_to or the move fails. Failures are logged.
void evict_wal_sidecars(const std::filesystem::path& db, const std::optional<std::filesystem::path>& moved_to);

// Renames db to "<name>.corrupt-<stamp>.sqlite" with its sidecars; nullopt
// when db did not exist. Io when the rename fails (nothing changed).
Result<std::optional<std::filesystem::path>, BackupError> move_corrupt_aside(const std::filesystem::path& db);

// Replaces db by a checked copy of snapshot. The copy goes to
// "<name>.restoring.tmp", is checked (integrity and the manifest's sha256),
// and only then takes db's place; the old db stays under its corrupt name.
// There is a file at db at every moment (link, then rename over); on a
// failure db is as before. Holds SNAPSHOT_LOCK throughout.
Result<RestoreReport, BackupError> execute_restore(const std::filesystem::path& db,
                                                   const std::filesystem::path& snapshot);

// The last restore report per workspace id, for the interface's notice;
// the profile database's own under this id.
inline constexpr std::string_view PROFILE_RESTORE_REPORT_ID = "profile";
void take_restore_report(const std::string& workspace_id, RestoreReport report);
std::optional<RestoreReport> last_restore_report(const std::string& workspace_id);
void clear_last_restore_report(const std::string& workspace_id);

}  // namespace lumora::backup
