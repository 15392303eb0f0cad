// DbError: the one failure value of the database layer.
//
// It owns its payload (no handle, statement or guard inside), so it can move
// between threads freely. display() is the plain text for logs and composed
// error strings; debug() carries codes and messages for the error log;
// db_error_message() is what a command hands the interface.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

struct sqlite3;

namespace lumora::db {

// An operating-system file error.
struct IoError {
  int code = 0;  // errno value
  std::string message;
};

// A failing engine call, or one of the wrapper's own row/parameter checks.
struct SqliteError {
  enum class Kind : std::uint8_t {
    Failure,                // an engine result code; code/extended_code set
    QueryReturnedNoRows,
    InvalidColumnType,
    InvalidColumnIndex,
    InvalidColumnName,
    InvalidParameterCount,
    ConversionFailure,      // a stored value the reader cannot take (bad UTF-8, unknown kind)
  };
  Kind kind = Kind::Failure;
  int code = 0;           // primary result code (Failure only)
  int extended_code = 0;  // extended result code (Failure only)
  std::string message;    // engine text, or the condition's own text

  static SqliteError failure(int code, int extended_code, std::string message);
  static SqliteError condition(Kind kind, std::string message);
};

class DbError {
 public:
  // Order matters: it is the variant order callers may switch on.
  enum class Kind : std::uint8_t {
    Io,
    Sqlite,
    Migration,
    LockPoisoned,
    WorkspaceMismatch,
    InvalidLinkEndpointKind,
    InvalidLinkMemberFolder,
    Other,
  };

  DbError() = default;  // an empty Io error; only so Result<void, DbError> works

  static DbError io(std::error_code ec);
  static DbError io(IoError e);
  static DbError sqlite(SqliteError e);
  // The connection's current error for result code rc (db may be null).
  static DbError from_sqlite(sqlite3* db, int rc);
  static DbError migration(std::string message);
  static DbError lock_poisoned();
  static DbError workspace_mismatch(std::string message);
  static DbError invalid_link_endpoint_kind(std::string message);
  static DbError invalid_link_member_folder(std::string message);
  static DbError other(std::string message);

  Kind kind() const { return kind_; }
  // Payload access; null/empty when the variant is another one.
  const IoError* as_io() const { return kind_ == Kind::Io ? &io_ : nullptr; }
  const SqliteError* as_sqlite() const { return kind_ == Kind::Sqlite ? &sqlite_ : nullptr; }
  // The text payload of Migration and the four text variants ("" otherwise).
  const std::string& text() const { return text_; }

  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_ = Kind::Io;
  IoError io_;
  SqliteError sqlite_;
  std::string text_;
};

std::string_view db_error_kind_name(DbError::Kind kind);

// The interface text: engine, file and migration detail stays in the log and
// the caller's generic sentence is returned instead.
std::string db_error_message(const DbError& error, std::string_view generic);

// A double-quoted form with quotes, backslashes and control bytes escaped.
std::string debug_quote(std::string_view text);

}  // namespace lumora::db

template <>
struct fmt::formatter<lumora::db::DbError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const lumora::db::DbError& e, Ctx& ctx) const {
    const std::string text = e.display();
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
