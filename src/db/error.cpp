/*
 * Builds the database layer's error values and renders them as plain text, debug text or an
 * interface message. The factories start from a default DbError, set the kind and fill at most the
 * one payload that kind uses, so the renderers switch on kind_ to know what to read. In the debug
 * form, sqlite_debug supplies the engine part and free text goes through debug_quote.
 * db_error_message swaps engine, file and migration detail for the caller's sentence, except for a
 * stopped request and an overlong match pattern.
 */
#include "db/error.hpp"

#include <sqlite3.h>

#include "base/request_stop.hpp"

namespace lumora::db {

namespace {

// The pattern ceiling every connection gets (Connection::open_raw).
constexpr int LIKE_PATTERN_LIMIT_BYTES = 50000;

// Names of the primary result codes in the debug form.
std::string_view code_name(int primary) {
  // The cases are primary codes, so the caller masks off the extended bits first. SQLITE_ERROR has
  // no case and prints as "Unknown"; the extended code and message beside it carry the detail.
  switch (primary) {
    case SQLITE_INTERNAL: return "InternalMalfunction";
    case SQLITE_PERM: return "PermissionDenied";
    case SQLITE_ABORT: return "OperationAborted";
    case SQLITE_BUSY: return "DatabaseBusy";
    case SQLITE_LOCKED: return "DatabaseLocked";
    case SQLITE_NOMEM: return "OutOfMemory";
    case SQLITE_READONLY: return "ReadOnly";
    case SQLITE_INTERRUPT: return "OperationInterrupted";
    case SQLITE_IOERR: return "SystemIoFailure";
    case SQLITE_CORRUPT: return "DatabaseCorrupt";
    case SQLITE_NOTFOUND: return "NotFound";
    case SQLITE_FULL: return "DiskFull";
    case SQLITE_CANTOPEN: return "CannotOpen";
    case SQLITE_PROTOCOL: return "FileLockingProtocolFailed";
    case SQLITE_SCHEMA: return "SchemaChanged";
    case SQLITE_TOOBIG: return "TooBig";
    case SQLITE_CONSTRAINT: return "ConstraintViolation";
    case SQLITE_MISMATCH: return "TypeMismatch";
    case SQLITE_MISUSE: return "ApiMisuse";
    case SQLITE_NOLFS: return "NoLargeFileSupport";
    case SQLITE_AUTH: return "AuthorizationForStatementDenied";
    case SQLITE_RANGE: return "ParameterOutOfRange";
    case SQLITE_NOTADB: return "NotADatabase";
    default: return "Unknown";
  }
}

std::string_view condition_name(SqliteError::Kind kind) {
  // With no default case, a compiler that checks enum switches can point out a newly added kind;
  // the return after the switch covers values outside the enum.
  switch (kind) {
    case SqliteError::Kind::Failure: return "SqliteFailure";
    case SqliteError::Kind::QueryReturnedNoRows: return "QueryReturnedNoRows";
    case SqliteError::Kind::InvalidColumnType: return "InvalidColumnType";
    case SqliteError::Kind::InvalidColumnIndex: return "InvalidColumnIndex";
    case SqliteError::Kind::InvalidColumnName: return "InvalidColumnName";
    case SqliteError::Kind::InvalidParameterCount: return "InvalidParameterCount";
    case SqliteError::Kind::ConversionFailure: return "FromSqlConversionFailure";
  }
  return "Unknown";
}

std::string sqlite_debug(const SqliteError& e) {
  if (e.kind == SqliteError::Kind::Failure) {
    // Doubled braces print as single ones. Code 19 with extended code 2067 and message "x" gives
    // SqliteFailure(Error { code: ConstraintViolation, extended_code: 2067 }, Some("x")); an empty
    // message gives None in place of Some.
    std::string out = fmt::format("SqliteFailure(Error {{ code: {}, extended_code: {} }}, ",
                                  code_name(e.code & 0xff), e.extended_code);
    out += e.message.empty() ? std::string("None") : "Some(" + debug_quote(e.message) + ")";
    out += ')';
    return out;
  }
  if (e.kind == SqliteError::Kind::QueryReturnedNoRows) return std::string(condition_name(e.kind));
  return fmt::format("{}({})", condition_name(e.kind), debug_quote(e.message));
}

}  // namespace

// The code is stored as given, without masking. Pass a primary code, because db_error_message
// compares it directly with SQLITE_INTERRUPT and SQLITE_ERROR.
SqliteError SqliteError::failure(int code, int extended_code, std::string message) {
  return SqliteError{Kind::Failure, code, extended_code, std::move(message)};
}

// Both codes stay 0, which is SQLITE_OK, so a condition never matches the engine-code checks in
// db_error_message.
SqliteError SqliteError::condition(Kind kind, std::string message) {
  return SqliteError{kind, 0, 0, std::move(message)};
}

// The message is rendered here and the error category is dropped; just the number and the text are
// kept.
DbError DbError::io(std::error_code ec) { return io(IoError{ec.value(), ec.message()}); }

DbError DbError::io(IoError e) {
  DbError out;
  out.kind_ = Kind::Io;
  out.io_ = std::move(e);
  return out;
}

DbError DbError::sqlite(SqliteError e) {
  DbError out;
  out.kind_ = Kind::Sqlite;
  out.sqlite_ = std::move(e);
  return out;
}

DbError DbError::from_sqlite(sqlite3* db, int rc) {
  // The extended code is kept only if its low byte agrees with rc. For rc 19 a handle reporting
  // 2067 (8 * 256 + 19) is believed; for rc 5 the same 2067 is rejected and 5 is stored as the
  // extended code.
  int extended = db ? sqlite3_extended_errcode(db) : rc;
  // The handle may hold a later or unrelated error; trust rc's primary code.
  if ((extended & 0xff) != (rc & 0xff)) extended = rc;
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return sqlite(SqliteError::failure(rc & 0xff, extended, msg ? msg : ""));
}

// Defines a factory for a kind whose whole payload is text_. A further text kind also needs its
// declaration, its enum entry and its cases in display() and db_error_kind_name.
#define LUMORA_TEXT_VARIANT(fn, K)          \
  DbError DbError::fn(std::string message) { \
    DbError out;                             \
    out.kind_ = Kind::K;                     \
    out.text_ = std::move(message);          \
    return out;                              \
  }
LUMORA_TEXT_VARIANT(migration, Migration)
LUMORA_TEXT_VARIANT(workspace_mismatch, WorkspaceMismatch)
LUMORA_TEXT_VARIANT(invalid_link_endpoint_kind, InvalidLinkEndpointKind)
LUMORA_TEXT_VARIANT(invalid_link_member_folder, InvalidLinkMemberFolder)
LUMORA_TEXT_VARIANT(other, Other)
#undef LUMORA_TEXT_VARIANT

DbError DbError::lock_poisoned() {
  DbError out;
  out.kind_ = Kind::LockPoisoned;
  return out;
}

std::string DbError::display() const {
  // Other carries no prefix, so its text must read as a full message by itself. Engine and system
  // codes are left out here and appear in debug().
  switch (kind_) {
    case Kind::Io: return "io error: " + io_.message;
    case Kind::Sqlite: return "sqlite error: " + sqlite_.message;
    case Kind::Migration: return "migration error: " + text_;
    case Kind::LockPoisoned: return "mutex poisoned";
    case Kind::WorkspaceMismatch: return "workspace mismatch: " + text_;
    case Kind::InvalidLinkEndpointKind: return "invalid link endpoint kind: " + text_;
    case Kind::InvalidLinkMemberFolder: return "invalid link member folder: " + text_;
    case Kind::Other: return text_;
  }
  return text_;
}

std::string DbError::debug() const {
  const std::string_view name = db_error_kind_name(kind_);
  // An Io error with code 2 and message "gone" gives Io(Os { code: 2, message: "gone" }). The
  // default branch serves the kinds that hold text_, so a new kind with another payload needs its
  // own case.
  switch (kind_) {
    case Kind::Io:
      return fmt::format("{}(Os {{ code: {}, message: {} }})", name, io_.code, debug_quote(io_.message));
    case Kind::Sqlite: return fmt::format("{}({})", name, sqlite_debug(sqlite_));
    case Kind::LockPoisoned: return std::string(name);
    default: return fmt::format("{}({})", name, debug_quote(text_));
  }
}

std::string_view db_error_kind_name(DbError::Kind kind) {
  switch (kind) {
    case DbError::Kind::Io: return "Io";
    case DbError::Kind::Sqlite: return "Sqlite";
    case DbError::Kind::Migration: return "Migration";
    case DbError::Kind::LockPoisoned: return "LockPoisoned";
    case DbError::Kind::WorkspaceMismatch: return "WorkspaceMismatch";
    case DbError::Kind::InvalidLinkEndpointKind: return "InvalidLinkEndpointKind";
    case DbError::Kind::InvalidLinkMemberFolder: return "InvalidLinkMemberFolder";
    case DbError::Kind::Other: return "Other";
  }
  return "Unknown";
}

std::string db_error_message(const DbError& error, std::string_view generic) {
  switch (error.kind()) {
    case DbError::Kind::Sqlite:
      // An interrupt with no recorded stop reason falls through to the generic sentence, since the
      // pattern check below needs a different code.
      if (const auto* e = error.as_sqlite(); e && e->code == SQLITE_INTERRUPT) {
        if (const std::string* why = request_stop::stopped_reason()) return "the request was stopped: " + *why;
      }
      // A text matched by pattern (a name, a path, a tag) past the engine's
      // pattern ceiling: say which cap it passed.
      if (const auto* e = error.as_sqlite(); e && e->code == SQLITE_ERROR && e->message == "LIKE or GLOB pattern too complex")
        return fmt::format("a text to match is too long: its pattern passes {} bytes", LIKE_PATTERN_LIMIT_BYTES);
      // SQLITE_ERROR covers many faults, so the pattern case above is recognised by the engine's
      // exact wording; any other wording ends here. The byte limit it prints is just text, and
      // changing the constant does not change what a connection accepts.
      return std::string(generic);
    case DbError::Kind::Io:
    case DbError::Kind::Migration: return std::string(generic);
    case DbError::Kind::LockPoisoned: return "db lock poisoned";
    case DbError::Kind::Other: return error.text();
    // Reached by the workspace and link kinds, whose prefixed text is shown to the user as it
    // stands.
    default: return error.display();
  }
}

std::string debug_quote(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow further.
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the c < 0x20 test
    // below, so UTF-8 text would be escaped byte by byte.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;  // bytes >= 0x80 pass through: UTF-8 stays readable
    }
  }
  out += '"';
  return out;
}

}  // namespace lumora::db
