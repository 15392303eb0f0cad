// A thin RAII layer over the SQLite C API: connection, statement,
// transaction and savepoint. No ORM; every failure is a DbError.
//
// Objects are move-only and not thread-safe (connections open NOMUTEX): one
// thread uses a connection and its statements at a time. Statements must not
// outlive their connection.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/error.hpp"
#include "base/result.hpp"

namespace lumora::db {

// Quotes an identifier for SQL text ("a""b").
std::string quote_identifier(std::string_view name);

using Blob = std::vector<std::uint8_t>;
// A column or parameter value; monostate is NULL.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// Storage classes, with the engine's numbering.
enum class ColumnType { Integer = SQLITE_INTEGER, Float = SQLITE_FLOAT, Text = SQLITE_TEXT, Blob = SQLITE_BLOB, Null = SQLITE_NULL };
std::string_view column_type_name(ColumnType type);  // "integer", "real", "text", "blob", "null"

using DbStatus = Result<void, DbError>;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Text and blobs are copied.
  DbStatus bind_null(int index);
  DbStatus bind_int64(int index, std::int64_t v);
  DbStatus bind_double(int index, double v);
  DbStatus bind_text(int index, std::string_view v);
  DbStatus bind_blob(int index, std::span<const std::uint8_t> v);
  DbStatus bind_bool(int index, bool v) { return bind_int64(index, v ? 1 : 0); }
  DbStatus bind(int index, const Value& v);
  // Binds values to parameters 1..n; n must equal parameter_count().
  DbStatus bind_all(std::span<const Value> values);
  int parameter_count() const;

  // True when a row is ready, false when the statement is done.
  Result<bool, DbError> step();
  // Ready to run again; bindings are kept.
  DbStatus reset();
  DbStatus clear_bindings();

  int column_count() const;
  std::string_view column_name(int index) const;
  // Exact-name look-up; the name map is built on first use.
  Result<int, DbError> column_index(std::string_view name);

  // Getters check the index and the storage class: a mismatch is an error,
  // never a silent conversion. get_double also takes integers. Views stay
  // valid until the next step, reset or destruction.
  Result<ColumnType, DbError> column_type(int index) const;
  Result<std::int64_t, DbError> get_int64(int index) const;
  Result<double, DbError> get_double(int index) const;
  Result<bool, DbError> get_bool(int index) const;
  Result<std::string_view, DbError> get_text(int index) const;
  Result<std::span<const std::uint8_t>, DbError> get_blob(int index) const;
  // As above, with NULL as nullopt.
  Result<std::optional<std::int64_t>, DbError> get_optional_int64(int index) const;
  Result<std::optional<double>, DbError> get_optional_double(int index) const;
  Result<std::optional<std::string_view>, DbError> get_optional_text(int index) const;
  Result<Value, DbError> get_value(int index) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* lent = nullptr) : db_(db), stmt_(stmt), lent_(lent) {}
  void release() noexcept;
  DbStatus check_bind(int rc) const;
  Result<ColumnType, DbError> typed(int index, ColumnType want, bool allow_null) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;  // null for SQL with no statement in it
  bool* lent_ = nullptr;          // set for a statement lent by the connection's cache
  std::vector<std::pair<std::string, int>> names_;
  bool names_built_ = false;
};

class Connection {
 public:
  static constexpr int DEFAULT_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  static constexpr int VARIABLE_LIMIT = 32766;

  // The path is made absolute first, so a leading "file:" names a file and is
  // never read as a URI. Every connection gets the variable limit, extended
  // result codes, and extension loading off.
  static Result<Connection, DbError> open(const std::filesystem::path& path, int flags = DEFAULT_FLAGS);
  static Result<Connection, DbError> open_in_memory();

  Connection();
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  DbStatus busy_timeout(int ms);
  // Runs every statement in sql; rows are discarded.
  DbStatus exec(std::string_view sql);
  // Compiles the first statement of sql.
  Result<Statement, DbError> prepare(std::string_view sql);
  // The same, compiled once per connection and lent out again afterwards
  // (reset, bindings cleared, when the Statement is dropped). A text already
  // lent out, or one past the cache's size, gets a fresh statement.
  Result<Statement, DbError> prepare_cached(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  // Hands back the page cache's unused pages (after a large write, whose
  // pages would otherwise stay until the connection closes).
  void release_memory() noexcept;
  // The main database file's absolute name; "" for in-memory.
  std::string filename() const;
  sqlite3* raw() const { return db_; }

 private:
  static Result<Connection, DbError> open_raw(const char* name, int flags);
  explicit Connection(sqlite3* db);
  void close() noexcept;
  struct Cache;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;  // statements stay at their place across moves
};

// BEGIN [IMMEDIATE] ... COMMIT; rolled back on destruction unless committed.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  static Result<Transaction, DbError> begin(Connection& conn, Mode mode = Mode::Deferred);

  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // A failed commit leaves the transaction to the destructor's rollback.
  DbStatus commit();
  DbStatus rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;  // null once finished
};

// SAVEPOINT name ... RELEASE; rolled back to and released on destruction
// unless committed.
class Savepoint {
 public:
  static Result<Savepoint, DbError> begin(Connection& conn, std::string name);

  Savepoint(Savepoint&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), name_(std::move(o.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  DbStatus commit();
  DbStatus rollback();

 private:
  Savepoint(Connection* conn, std::string quoted) : conn_(conn), name_(std::move(quoted)) {}
  Connection* conn_;
  std::string name_;  // already quoted as an identifier
};

}  // namespace lumora::db
