// BackupError texts and the access-failure classification.
#include "backup/error.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/log.hpp"

namespace lumora::backup {

namespace {
constexpr std::string_view ERROR_COMMANDS_TARGET = "lumora_lib::backup::commands";

// Yields -1 for anything but an engine failure. SQLite result codes are not negative, so -1
// matches no case in the classifiers below.
int primary_code(const BackupError& e) {
  const db::SqliteError* s = e.as_sqlite();
  if (!s || s->kind != db::SqliteError::Kind::Failure) return -1;
  // An extended code carries its primary code in the low byte: SQLITE_IOERR_READ is 266, and 266 &
  // 0xff gives 10, SQLITE_IOERR. The plain code stands in when the extended one is zero.
  return (s->extended_code ? s->extended_code : s->code) & 0xff;
}
}  // namespace

BackupError BackupError::io(std::error_code ec) { return io(db::IoError{ec.value(), ec.message()}); }
BackupError BackupError::io(int errno_value) { return io(std::error_code(errno_value, std::generic_category())); }
// The other io factories and io_text() end here. Kind and payload have to be set together, because
// as_io() and display() pick the member to read from kind_ alone.
BackupError BackupError::io(db::IoError e) {
  BackupError b;
  b.kind_ = Kind::Io;
  b.io_ = std::move(e);
  return b;
}
BackupError BackupError::io_text(std::string message) { return io(db::IoError{0, std::move(message)}); }
BackupError BackupError::sqlite(db::SqliteError e) {
  BackupError b;
  b.kind_ = Kind::Sqlite;
  b.sqlite_ = std::move(e);
  return b;
}
// Copies the payload of the two kinds that match, so their codes stay open to the classifiers.
// Other kinds keep only their text and from then on do not count as an access failure.
BackupError BackupError::from_db(const db::DbError& e) {
  if (const auto* io = e.as_io()) return BackupError::io(*io);
  if (const auto* s = e.as_sqlite()) return BackupError::sqlite(*s);
  return other(e.display());
}

// One body for the factories that differ only in kind and carry a single text. A new kind of that
// shape needs a line below and cases in display() and backup_error_kind_name(); debug() takes it
// through its default branch.
#define LUMORA_TEXT_CTOR(fn, K)                                                  \
  BackupError BackupError::fn(std::string text) {                                \
    BackupError b;                                                               \
    b.kind_ = Kind::K;                                                           \
    b.text_ = std::move(text);                                                   \
    return b;                                                                    \
  }
LUMORA_TEXT_CTOR(json, Json)
LUMORA_TEXT_CTOR(device_id, DeviceId)
LUMORA_TEXT_CTOR(malformed_export, MalformedExport)
LUMORA_TEXT_CTOR(zip, Zip)
LUMORA_TEXT_CTOR(other, Other)
#undef LUMORA_TEXT_CTOR

BackupError BackupError::integrity_check_failed(std::filesystem::path path, std::string reason) {
  BackupError b;
  b.kind_ = Kind::IntegrityCheckFailed;
  b.path_ = std::move(path);
  b.text_ = std::move(reason);
  return b;
}
BackupError BackupError::manifest_unreadable(std::filesystem::path path, std::string reason) {
  BackupError b;
  b.kind_ = Kind::ManifestUnreadable;
  b.path_ = std::move(path);
  b.text_ = std::move(reason);
  return b;
}
BackupError BackupError::no_backup_available() {
  // A default-constructed value is an Io error, so without the next assignment this would be
  // classed as an access failure.
  BackupError b;
  b.kind_ = Kind::NoBackupAvailable;
  return b;
}
BackupError BackupError::backup_path_invalid(std::filesystem::path path) {
  BackupError b;
  b.kind_ = Kind::BackupPathInvalid;
  b.path_ = std::move(path);
  return b;
}
BackupError BackupError::schema_too_new(std::uint32_t export_version, std::uint32_t current) {
  BackupError b;
  b.kind_ = Kind::SchemaTooNew;
  b.a_ = export_version;
  b.b_ = current;
  return b;
}
BackupError BackupError::cancelled() {
  BackupError b;
  b.kind_ = Kind::Cancelled;
  return b;
}
BackupError BackupError::unsupported_export_format(std::uint32_t format_version) {
  BackupError b;
  b.kind_ = Kind::UnsupportedExportFormat;
  b.a_ = format_version;
  return b;
}

std::string BackupError::display() const {
  switch (kind_) {
    case Kind::Io: return "io error: " + io_.message;
    case Kind::Sqlite: return "sqlite error: " + sqlite_.message;
    case Kind::Json: return "json error: " + text_;
    case Kind::DeviceId: return "machine id unavailable: " + text_;
    case Kind::IntegrityCheckFailed:
      return fmt::format("backup integrity check failed for {}: {}", path_.string(), text_);
    case Kind::ManifestUnreadable: return fmt::format("manifest unreadable at {}: {}", path_.string(), text_);
    case Kind::NoBackupAvailable: return "no valid backup available";
    case Kind::BackupPathInvalid: return "backup path is outside the backup dir: " + path_.string();
    case Kind::SchemaTooNew:
      return fmt::format("export schema_version {} > current {}; upgrade lumora to import", a_, b_);
    case Kind::Cancelled: return "operation cancelled";
    case Kind::UnsupportedExportFormat:
      return fmt::format("export format_version {} is not supported by this build", a_);
    case Kind::MalformedExport: return "export archive malformed: " + text_;
    case Kind::Zip: return "zip error: " + text_;
    case Kind::Other: return text_;
  }
  // Reached only when kind_ holds a value outside the enumeration. Leaving out a default lets
  // compiler warnings point at a kind without a case.
  return text_;
}

std::string BackupError::debug() const {
  const std::string_view name = backup_error_kind_name(kind_);
  switch (kind_) {
    case Kind::Io:
      // Doubled braces print as single ones in fmt: code 13 starts the text with Io(Os { code: 13,
      // message:
      return fmt::format("Io(Os {{ code: {}, message: {} }})", io_.code, db::debug_quote(io_.message));
    case Kind::Sqlite: return db::DbError::sqlite(sqlite_).debug();
    case Kind::IntegrityCheckFailed:
    case Kind::ManifestUnreadable:
      return fmt::format("{} {{ path: {}, reason: {} }}", name, db::debug_quote(path_.string()),
                         db::debug_quote(text_));
    case Kind::BackupPathInvalid: return fmt::format("{}({})", name, db::debug_quote(path_.string()));
    case Kind::SchemaTooNew: return fmt::format("{} {{ export: {}, current: {} }}", name, a_, b_);
    case Kind::UnsupportedExportFormat: return fmt::format("{}({})", name, a_);
    case Kind::NoBackupAvailable:
    case Kind::Cancelled: return std::string(name);
    // Json, DeviceId, MalformedExport, Zip and Other, for which text_ is the whole payload.
    default: return fmt::format("{}({})", name, db::debug_quote(text_));
  }
}

std::string_view backup_error_kind_name(BackupError::Kind kind) {
  using K = BackupError::Kind;
  switch (kind) {
    case K::Io: return "Io";
    case K::Sqlite: return "Sqlite";
    case K::Json: return "Json";
    case K::DeviceId: return "DeviceId";
    case K::IntegrityCheckFailed: return "IntegrityCheckFailed";
    case K::ManifestUnreadable: return "ManifestUnreadable";
    case K::NoBackupAvailable: return "NoBackupAvailable";
    case K::BackupPathInvalid: return "BackupPathInvalid";
    case K::SchemaTooNew: return "SchemaTooNew";
    case K::Cancelled: return "Cancelled";
    case K::UnsupportedExportFormat: return "UnsupportedExportFormat";
    case K::MalformedExport: return "MalformedExport";
    case K::Zip: return "Zip";
    case K::Other: return "Other";
  }
  return "Unknown";
}

bool is_access_failure(const BackupError& e) {
  // Io counts whatever its code, including the code 0 of io_text() and of a default-constructed
  // error.
  if (e.kind() == BackupError::Kind::Io) return true;
  switch (primary_code(e)) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_NOMEM:
    case SQLITE_INTERRUPT: return true;
    // Taken for -1 and for codes such as SQLITE_CORRUPT or SQLITE_NOTADB, which speak about the
    // content of the file rather than access to it.
    default: return false;
  }
}

bool is_busy_or_locked(const BackupError& e) {
  const int c = primary_code(e);
  return c == SQLITE_BUSY || c == SQLITE_LOCKED;
}

bool quarantine_may_help(const BackupError& e) {
  if (!is_access_failure(e) || is_busy_or_locked(e)) return false;
  // An Io error gets this far with c == -1, which differs from the three codes below, so the
  // answer is true. Among engine failures PERM, READONLY, IOERR and CANTOPEN remain:
  // SQLITE_CANTOPEN (14) gives true, SQLITE_FULL (13) gives false.
  const int c = primary_code(e);
  return c != SQLITE_FULL && c != SQLITE_NOMEM && c != SQLITE_INTERRUPT;
}

std::string backup_error_to_string(const BackupError& e) {
  // Each call writes one log entry, so converting the same error twice logs it twice.
  log::error(ERROR_COMMANDS_TARGET, "[BACKUP] {}", e.debug());
  return e.display();
}

}  // namespace lumora::backup
