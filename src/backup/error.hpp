// BackupError: the one failure value of the backup layer.
//
// display() is the whole message a backup command hands the interface;
// debug() names the kind and its fields and is for logs only. The value owns
// its payload and moves between threads freely.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "db/error.hpp"

namespace lumora::backup {

class BackupError {
 public:
  // Order matters: callers may switch on it.
  enum class Kind : std::uint8_t {
    Io,
    Sqlite,
    Json,
    DeviceId,
    IntegrityCheckFailed,
    ManifestUnreadable,
    NoBackupAvailable,
    BackupPathInvalid,
    SchemaTooNew,
    Cancelled,
    UnsupportedExportFormat,
    MalformedExport,
    Zip,
    Other,
  };

  BackupError() = default;  // an empty Io error; only so Result<void, BackupError> works

  static BackupError io(std::error_code ec);
  static BackupError io(int errno_value);
  static BackupError io(db::IoError e);
  // Io with a message of our own ("source db missing: ..."); code 0.
  static BackupError io_text(std::string message);
  static BackupError sqlite(db::SqliteError e);
  // A DbError from the database layer: Io stays Io, Sqlite stays Sqlite,
  // anything else becomes Other with its display text.
  static BackupError from_db(const db::DbError& e);
  static BackupError json(std::string message);
  static BackupError device_id(std::string text);
  static BackupError integrity_check_failed(std::filesystem::path path, std::string reason);
  static BackupError manifest_unreadable(std::filesystem::path path, std::string reason);
  static BackupError no_backup_available();
  static BackupError backup_path_invalid(std::filesystem::path path);
  static BackupError schema_too_new(std::uint32_t export_version, std::uint32_t current);
  static BackupError cancelled();
  static BackupError unsupported_export_format(std::uint32_t format_version);
  static BackupError malformed_export(std::string text);
  static BackupError zip(std::string message);
  static BackupError other(std::string text);

  Kind kind() const { return kind_; }
  // Payloads; null when the kind is another one.
  const db::IoError* as_io() const { return kind_ == Kind::Io ? &io_ : nullptr; }
  const db::SqliteError* as_sqlite() const { return kind_ == Kind::Sqlite ? &sqlite_ : nullptr; }
  // IntegrityCheckFailed / ManifestUnreadable / BackupPathInvalid path.
  const std::filesystem::path& path() const { return path_; }
  // IntegrityCheckFailed / ManifestUnreadable reason, and the text of
  // Json, DeviceId, MalformedExport, Zip and Other.
  const std::string& text() const { return text_; }
  std::uint32_t export_version() const { return a_; }  // SchemaTooNew export; UnsupportedExportFormat version
  std::uint32_t current_version() const { return b_; }  // SchemaTooNew current

  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_ = Kind::Io;
  db::IoError io_;
  db::SqliteError sqlite_;
  std::filesystem::path path_;
  std::string text_;
  std::uint32_t a_ = 0;
  std::uint32_t b_ = 0;
};

std::string_view backup_error_kind_name(BackupError::Kind kind);

// Io, or an engine failure whose primary code is SQLITE_PERM, BUSY, LOCKED,
// READONLY, IOERR or CANTOPEN: the file is there but cannot be reached, which
// is never damage. SQLITE_FULL, NOMEM and INTERRUPT count here too: a full
// disk or a starved process says nothing about the file.
bool is_access_failure(const BackupError& e);
// An engine failure whose primary code is SQLITE_BUSY or SQLITE_LOCKED:
// another connection holds the database (its WAL may carry commits).
bool is_busy_or_locked(const BackupError& e);
// An access failure for which moving the "-wal"/"-shm" sidecars aside may
// help: not busy or locked (a live WAL holds commits that a move would lose)
// and not full, out of memory or interrupted (nothing wrong with the files).
bool quarantine_may_help(const BackupError& e);

// The command boundary: logs "[BACKUP] {debug}" at error level under
// lumora_lib::backup::commands and returns the display text.
std::string backup_error_to_string(const BackupError& e);

}  // namespace lumora::backup
