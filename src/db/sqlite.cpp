/*
 * Wraps SQLite handles in owning types that report failures as DbError values. A Connection opens
 * and configures the handle and hands out a Statement, either owned outright or borrowed from its
 * cache; callers bind, step, then read columns of the current row. The typed getters check the
 * stored type before reading, so text does not silently turn into a number. Transaction and
 * Savepoint keep a pointer to their Connection and roll back on destruction unless committed, so
 * the Connection has to stay in place until they end.
 */
#include "db/sqlite.hpp"

#include <mutex>
#include <unordered_map>

#include <system_error>

namespace lumora::db {

namespace {

Err<DbError> condition(SqliteError::Kind kind, std::string message) {
  return Err<DbError>{DbError::sqlite(SqliteError::condition(kind, std::move(message)))};
}

Err<DbError> failure(sqlite3* db, int rc) { return Err<DbError>{DbError::from_sqlite(db, rc)}; }

}  // namespace

// Doubles each quote inside the name, so a"b becomes "a""b" and the quote cannot end the
// identifier early.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}


std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "integer";
    case ColumnType::Float: return "real";
    case ColumnType::Text: return "text";
    case ColumnType::Blob: return "blob";
    case ColumnType::Null: return "null";
  }
  return "unknown";
}

// ---- Statement ----------------------------------------------------------------

Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      stmt_(std::exchange(o.stmt_, nullptr)),
      lent_(std::exchange(o.lent_, nullptr)),
      names_(std::move(o.names_)),
      names_built_(std::exchange(o.names_built_, false)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The target lets go of its own statement first; otherwise that would leak, or its cache slot
    // would stay marked as lent.
    release();
    db_ = std::exchange(o.db_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
    lent_ = std::exchange(o.lent_, nullptr);
    names_ = std::move(o.names_);
    names_built_ = std::exchange(o.names_built_, false);
  }
  return *this;
}

Statement::~Statement() { release(); }

// lent_ points at the flag in the cache slot and is null for a statement this object owns.
// Finalizing a null statement does nothing, so a moved-from object can pass through here.
void Statement::release() noexcept {
  if (lent_) {
    // Back to the cache, ready for its next borrower.
    sqlite3_reset(stmt_);
    // A reset keeps the bound values, so without this the next borrower would start with the old
    // ones.
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
    lent_ = nullptr;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

DbStatus Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return failure(db_, rc);
  return {};
}

DbStatus Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

DbStatus Statement::bind_int64(int index, std::int64_t v) {
  return check_bind(sqlite3_bind_int64(stmt_, index, v));
}

DbStatus Statement::bind_double(int index, double v) { return check_bind(sqlite3_bind_double(stmt_, index, v)); }

DbStatus Statement::bind_text(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may end right after
  // it.
  return check_bind(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbStatus Statement::bind_blob(int index, std::span<const std::uint8_t> v) {
  // A null pointer would bind NULL; an empty blob must stay a blob.
  static const std::uint8_t empty = 0;
  return check_bind(sqlite3_bind_blob64(stmt_, index, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT));
}

DbStatus Statement::bind(int index, const Value& v) {
  return std::visit(
      [&](const auto& x) -> DbStatus {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return bind_null(index);
        else if constexpr (std::is_same_v<T, std::int64_t>) return bind_int64(index, x);
        else if constexpr (std::is_same_v<T, double>) return bind_double(index, x);
        else if constexpr (std::is_same_v<T, std::string>) return bind_text(index, x);
        else return bind_blob(index, x);
      },
      v);
}

// Values go to parameters 1, 2, 3 in order, and a wrong count is refused before anything is bound.
// The count is the highest parameter number, so SQL using only ?5 needs five values.
DbStatus Statement::bind_all(std::span<const Value> values) {
  const int want = parameter_count();
  if (static_cast<std::size_t>(want) != values.size())
    return condition(SqliteError::Kind::InvalidParameterCount,
                     fmt::format("wrong number of parameters passed to query. got {}, needed {}", values.size(), want));
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto r = bind(static_cast<int>(i + 1), values[i]);
    if (!r) return r;
  }
  return {};
}

int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

Result<bool, DbError> Statement::step() {
  // SQL holding only blanks or comments compiles to no statement and counts as finished at once.
  if (!stmt_) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return failure(db_, rc);
}

// SQLite repeats the error of the last failed step here, so a failure does not mean that the reset
// was refused.
DbStatus Statement::reset() {
  if (stmt_) {
    const int rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) return failure(db_, rc);
  }
  return {};
}

DbStatus Statement::clear_bindings() {
  if (stmt_) sqlite3_clear_bindings(stmt_);
  return {};
}

int Statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string_view Statement::column_name(int index) const {
  if (index < 0 || index >= column_count()) return {};
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string_view(name) : std::string_view();
}

// The name list is built on the first call and kept for later rows. Matching is case-sensitive,
// and with duplicate names the leftmost column wins.
Result<int, DbError> Statement::column_index(std::string_view name) {
  if (!names_built_) {
    const int n = column_count();
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) names_.emplace_back(std::string(column_name(i)), i);
    names_built_ = true;
  }
  for (const auto& [n, i] : names_)
    if (n == name) return i;
  return condition(SqliteError::Kind::InvalidColumnName, fmt::format("invalid column name: {}", name));
}

Result<ColumnType, DbError> Statement::column_type(int index) const {
  if (index < 0 || index >= column_count())
    return condition(SqliteError::Kind::InvalidColumnIndex, fmt::format("invalid column index: {}", index));
  // The cast needs the ColumnType values to equal SQLite's type codes. The type is that of the
  // value in the current row, not the declared column type.
  return static_cast<ColumnType>(sqlite3_column_type(stmt_, index));
}

// Checks a value's type before it is read, since SQLite would turn the text 'abc' into 0 without
// complaint. An integer also passes for Float, so a stored 3 reads as 3.0, but a stored 2.5 is
// refused as an integer.
Result<ColumnType, DbError> Statement::typed(int index, ColumnType want, bool allow_null) const {
  auto t = column_type(index);
  if (!t) return t;
  const ColumnType got = *t;
  if (got == want || (allow_null && got == ColumnType::Null) ||
      (want == ColumnType::Float && got == ColumnType::Integer))
    return got;
  return condition(SqliteError::Kind::InvalidColumnType,
                   fmt::format("invalid column type {} at index {}, name {}; wanted {}", column_type_name(got), index,
                               column_name(index), column_type_name(want)));
}

Result<std::int64_t, DbError> Statement::get_int64(int index) const {
  auto t = typed(index, ColumnType::Integer, false);
  if (!t) return Err<DbError>{std::move(t).error()};
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double, DbError> Statement::get_double(int index) const {
  auto t = typed(index, ColumnType::Float, false);
  if (!t) return Err<DbError>{std::move(t).error()};
  return sqlite3_column_double(stmt_, index);
}

Result<bool, DbError> Statement::get_bool(int index) const {
  auto v = get_int64(index);
  if (!v) return Err<DbError>{std::move(v).error()};
  return *v != 0;
}

// The view points into SQLite's memory and ends with the next step, reset or finalize, so copy
// what must last. Taking the length from the byte count keeps text with embedded NUL bytes whole.
Result<std::string_view, DbError> Statement::get_text(int index) const {
  auto t = typed(index, ColumnType::Text, false);
  if (!t) return Err<DbError>{std::move(t).error()};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

Result<std::span<const std::uint8_t>, DbError> Statement::get_blob(int index) const {
  auto t = typed(index, ColumnType::Blob, false);
  if (!t) return Err<DbError>{std::move(t).error()};
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  return p ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n)) : std::span<const std::uint8_t>();
}

Result<std::optional<std::int64_t>, DbError> Statement::get_optional_int64(int index) const {
  auto t = typed(index, ColumnType::Integer, true);
  if (!t) return Err<DbError>{std::move(t).error()};
  if (*t == ColumnType::Null) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{sqlite3_column_int64(stmt_, index)};
}

Result<std::optional<double>, DbError> Statement::get_optional_double(int index) const {
  auto t = typed(index, ColumnType::Float, true);
  if (!t) return Err<DbError>{std::move(t).error()};
  if (*t == ColumnType::Null) return std::optional<double>{};
  return std::optional<double>{sqlite3_column_double(stmt_, index)};
}

Result<std::optional<std::string_view>, DbError> Statement::get_optional_text(int index) const {
  auto t = typed(index, ColumnType::Text, true);
  if (!t) return Err<DbError>{std::move(t).error()};
  if (*t == ColumnType::Null) return std::optional<std::string_view>{};
  auto v = get_text(index);
  if (!v) return Err<DbError>{std::move(v).error()};
  return std::optional<std::string_view>{*v};
}

// Text and blobs are copied, so the Value stays usable after the statement moves on. The getters
// cannot fail on type here, because the switch has already matched it.
Result<Value, DbError> Statement::get_value(int index) const {
  auto t = column_type(index);
  if (!t) return Err<DbError>{std::move(t).error()};
  switch (*t) {
    case ColumnType::Integer: return Value{static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index))};
    case ColumnType::Float: return Value{sqlite3_column_double(stmt_, index)};
    case ColumnType::Text: return Value{std::string(*get_text(index))};
    case ColumnType::Blob: {
      const auto b = *get_blob(index);
      return Value{Blob(b.begin(), b.end())};
    }
    case ColumnType::Null: break;
  }
  return Value{};
}

// ---- Connection ---------------------------------------------------------------

namespace {
// Before the engine's first use: its memory statistics, which nothing reads,
// put one process-wide mutex around every allocation, and connections opened
// on many threads at once (the extension server's) queue on it.
void configure_engine_once() {
  static std::once_flag once;
  // SQLite accepts this setting only before it initializes, which is why open_raw calls here
  // before opening. The result is ignored, so a late call just leaves the statistics as they were.
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
}  // namespace

Result<Connection, DbError> Connection::open_raw(const char* name, int flags) {
  configure_engine_once();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name, &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which has to be closed. The error is built from
    // that handle, so it comes before the close.
    DbError e = DbError::from_sqlite(db, rc);
    sqlite3_close_v2(db);
    return Err<DbError>{std::move(e)};
  }
  // From here conn owns the handle, so the early return below closes it.
  Connection conn(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, VARIABLE_LIMIT);
  // The engine's own ceiling for LIKE and GLOB patterns, set so that the
  // refusal's text (db_error_message) names the cap in force.
  sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50000);
  const int ext = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (ext != SQLITE_OK) return failure(db, ext);
  return conn;
}

Result<Connection, DbError> Connection::open(const std::filesystem::path& path, int flags) {
  std::error_code ec;
  // An absolute path is taken as a file name, while a bare ":memory:" would open an in-memory
  // database instead.
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return Err<DbError>{DbError::io(ec)};
  return open_raw(abs.c_str(), flags);
}

Result<Connection, DbError> Connection::open_in_memory() {
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
  // the same time.
  return open_raw(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_MEMORY);
}

// Compiled statements keyed by exact SQL text. Borrowed statements hold the address of their
// slot's lent flag, so slots must keep their place while the map grows. Entries stay until the
// connection closes; there is no eviction.
struct Connection::Cache {
  static constexpr std::size_t MAX_STATEMENTS = 128;
  struct Slot {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  std::unordered_map<std::string, Slot> slots;  // nodes never move
  ~Cache() {
    for (auto& [sql, slot] : slots) sqlite3_finalize(slot.stmt);
  }
};

Connection::Connection() = default;
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

// The cache moves by pointer, so flags held by borrowed statements keep their addresses.
Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

// Borrowed statements must be gone by now, because the cache frees their handles and flags.
// Statements owned outright may remain: sqlite3_close_v2 defers the real close until they are
// finalized, and it accepts a null handle.
void Connection::close() noexcept {
  cache_.reset();  // finalized before the handle closes
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

DbStatus Connection::busy_timeout(int ms) {
  const int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return failure(db_, rc);
  return {};
}

// Runs the statements in the text one after another and stops at the first error. Outside a
// transaction, the statements before it stay applied.
DbStatus Connection::exec(std::string_view sql) {
  const std::string text(sql);  // sqlite3_exec wants a terminated string
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failure(db_, rc);
  return {};
}

Result<Statement, DbError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Compiles the first statement in the text and no more. The length is passed because a view need
  // not be terminated.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return failure(db_, rc);
  }
  return Statement(db_, stmt);
}

// Lends the cached statement for this exact text. If it is already lent, or the text is new and
// the cache holds 128, the caller gets an ordinary statement that is finalized after use, so
// nested use of the same SQL works.
Result<Statement, DbError> Connection::prepare_cached(std::string_view sql) {
  if (!cache_) return prepare(sql);
  auto it = cache_->slots.find(std::string(sql));
  if (it != cache_->slots.end()) {
    if (it->second.lent) return prepare(sql);
    it->second.lent = true;
    return Statement(db_, it->second.stmt, &it->second.lent);
  }
  if (cache_->slots.size() >= Cache::MAX_STATEMENTS) return prepare(sql);
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return failure(db_, rc);
  }
  if (!stmt) return Statement(db_, nullptr);  // no statement in the text: nothing to keep
  auto& slot = cache_->slots.emplace(std::string(sql), Cache::Slot{stmt, true}).first->second;
  return Statement(db_, stmt, &slot.lent);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

void Connection::release_memory() noexcept {
  if (db_) (void)sqlite3_db_release_memory(db_);
}

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::filename() const {
  const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  return name ? std::string(name) : std::string();
}

// ---- Transaction and Savepoint ----------------------------------------------

Result<Transaction, DbError> Transaction::begin(Connection& conn, Mode mode) {
  // BEGIN IMMEDIATE takes the write lock now, so a busy database shows up here; plain BEGIN puts
  // off locking until the first read or write.
  auto r = conn.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return Err<DbError>{r.error()};
  return Transaction(&conn);
}

DbStatus Transaction::commit() {
  if (!conn_) return {};
  auto r = conn_->exec("COMMIT");
  // Cleared on success only: after a failed COMMIT, such as a busy one, the caller can retry, and
  // the destructor still rolls back.
  if (r) conn_ = nullptr;
  return r;
}

DbStatus Transaction::rollback() {
  // Clearing conn_ first makes the rollback a one-time act, so the destructor does nothing
  // afterwards.
  Connection* conn = std::exchange(conn_, nullptr);
  // The engine may already have rolled back on its own (e.g. after a full disk).
  if (!conn || !conn->in_transaction()) return {};
  return conn->exec("ROLLBACK");
}

Transaction::~Transaction() { (void)rollback(); }

Result<Savepoint, DbError> Savepoint::begin(Connection& conn, std::string name) {
  std::string quoted = quote_identifier(name);
  auto r = conn.exec("SAVEPOINT " + quoted);
  if (!r) return Err<DbError>{r.error()};
  return Savepoint(&conn, std::move(quoted));
}

// Releasing an inner savepoint folds its changes into the enclosing transaction, which can still
// undo them; releasing an outermost one opened without BEGIN commits.
DbStatus Savepoint::commit() {
  if (!conn_) return {};
  auto r = conn_->exec("RELEASE " + name_);
  if (r) conn_ = nullptr;
  return r;
}

DbStatus Savepoint::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (!conn || !conn->in_transaction()) return {};
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to follow to
  // remove it.
  auto r = conn->exec("ROLLBACK TO " + name_);
  if (!r) return r;
  return conn->exec("RELEASE " + name_);
}

Savepoint::~Savepoint() { (void)rollback(); }

}  // namespace lumora::db
