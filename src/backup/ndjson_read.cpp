// Reading an export archive and loading its rows.
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "base/file_read.hpp"
#include "backup/ndjson.hpp"
#include "base/base64.hpp"
#include "base/json_escape.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NDJSON_READ_TARGET = "lumora_lib::backup::ndjson";
// How much the reading thread takes from the zip layer per call. Limits are checked after each
// chunk has arrived, so a count can pass its cap by at most one chunk before the entry is refused;
// the same holds for INFLATE_CHUNK on the gzip side.
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t INFLATE_CHUNK = 32 * 1024;
// The row's own braces count as level one, so 64 nested levels pass and the 65th is refused.
constexpr int MAX_ROW_DEPTH = 64;
// Row failures logged one by one per table; the rest are counted.
constexpr std::uint64_t ROW_FAILURE_LOG_LINES = 20;

// The message returned by zip_error_strerror belongs to the error object, so it is copied into a
// string before zip_error_fini releases it.
std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

// libzip refuses a central directory that names one entry twice.
BackupError open_error(int code) {
  // Gives the same kind of error as the duplicate check in finish_open, so a caller sees a
  // malformed export whichever of the two finds the repeat.
  if (code == ZIP_ER_EXISTS) return BackupError::malformed_export("duplicate archive entry name");
  return BackupError::zip(zip_error_text(code));
}

// Unicode White_Space at the ends of a valid UTF-8 line.
std::size_t white_space_len_at(std::string_view s, std::size_t i) {
  // Returns the byte length of the white space character starting at i, or 0 when there is none.
  // The index must be inside s, since s[i] is read without a check.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  const std::size_t n = utf8_sequence_length(s, i);
  if (n < 2) return 0;
  char32_t cp = 0;
  // Rebuilds the code point by hand: a no-break space is C2 A0, so (0x02 << 6) | 0x20 gives 0xA0
  // and the answer is 2 bytes. Four-byte sequences answer 0 because no White_Space character lies
  // that high.
  if (n == 2) cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
  else if (n == 3) cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  else return 0;
  const bool ws = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                  cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return ws ? n : 0;
}

// Returns a view into s, not a copy; read_entry_lines relies on this when it subtracts pointers to
// find the trimmed text's offset. An all-blank line gives an empty view.
std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const std::size_t n = white_space_len_at(s, b);
    if (!n) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Going backwards, the last character's first byte has to be found first: continuation bytes
    // (10xxxxxx) are stepped over until a lead byte or b is reached.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const std::size_t n = white_space_len_at(s, start);
    // The white space must end exactly at e. A length of 0 (an ordinary character) or one that
    // doesn't reach e ends the trimming.
    if (n != e - start) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Nesting depth of a JSON text, strings skipped; stops past limit.
int json_depth(std::string_view s, int limit) {
  // Counts brackets without checking that they match, as the parser that runs afterwards reports
  // bad syntax. For {"a":"[[","b":[1]} the answer is 2, because the brackets inside the string are
  // skipped.
  int depth = 0, max = 0;
  bool in_str = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_str) {
      // The character after a backslash is jumped over, so an escaped quote doesn't end the
      // string.
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') in_str = true;
    else if (c == '[' || c == '{') {
      max = std::max(max, ++depth);
      // Returning at the first level past the limit is enough for the caller, which just compares
      // the result with the limit.
      if (max > limit) return max;
    } else if (c == ']' || c == '}') --depth;
  }
  return max;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cursor over one row's text; every reader answers false on anything it
// does not take, leaving the row to the tree reader.
struct FlatCursor {
  std::string_view s;
  std::size_t i = 0;

  bool at_end() const { return i >= s.size(); }
  // The end of the text reads as a zero character, which no reader here accepts, so callers can
  // peek without a bounds check.
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  void skip_space() {
    while (i < s.size() && json_space(s[i])) ++i;
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  bool literal(std::string_view word) {
    // Checks the letters alone, not what follows them. For "truex" it succeeds, and parse_row then
    // refuses the row because x is neither a comma nor a closing brace.
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }

  // After the opening quote: the text up to the closing one, without
  // escapes (control characters are refused as the tree reader refuses
  // them). Sets escaped and stops at the first backslash.
  bool plain_run(std::string_view& out, bool& escaped) {
    const std::size_t start = i;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        out = s.substr(start, i - start);
        ++i;
        escaped = false;
        return true;
      }
      if (c == '\\') {
        // The cursor stays on the backslash, so that escaped_rest can start there and decode it.
        // The text before it is handed out for the caller to copy first.
        out = s.substr(start, i - start);
        escaped = true;
        return true;
      }
      if (c < 0x20) return false;
      ++i;
    }
    return false;
  }

  // The rest of a string with escapes, decoded onto out.
  bool escaped_rest(std::string& out) {
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      ++i;
      // The cursor now stands after the backslash; the decoder reads the escape from there, moves
      // the cursor on and appends the result to out.
      if (decode_json_escape(s, i, out) != JsonEscapeError::None) return false;
    }
    return false;
  }

  // A JSON number: integers as the tree reader keeps them (64-bit signed),
  // others as doubles; an integer outside int64 or a double outside the
  // finite range is refused (the tree reader has its own rules there).
  bool number(RowCell& cell) {
    const std::size_t start = i;
    eat('-');
    // A leading zero ends the integer part, as JSON demands. For 012 the reader stops after the 0,
    // and the caller then refuses the row on finding a 1 where a comma or brace belongs.
    if (peek() == '0') {
      ++i;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i;
    } else {
      return false;
    }
    bool real = false;
    if (peek() == '.') {
      // A fraction or an exponent makes the number a double even when its value is whole: 1.0 and
      // 1e3 become Real, while 10 becomes Integer.
      real = true;
      ++i;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i;
    }
    if (peek() == 'e' || peek() == 'E') {
      real = true;
      ++i;
      if (peek() == '+' || peek() == '-') ++i;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i;
    }
    const char* b = s.data() + start;
    const char* e = s.data() + i;
    if (!real) {
      const auto r = std::from_chars(b, e, cell.integer);
      // 9223372036854775808 is one past the int64 maximum and fails here; the row then goes to the
      // tree reader, where ndjson_value_to_sql turns the value into a double.
      if (r.ec != std::errc() || r.ptr != e) return false;
      cell.kind = RowCell::Kind::Integer;
      return true;
    }
    const auto r = std::from_chars(b, e, cell.real);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(cell.real)) return false;
    cell.kind = RowCell::Kind::Real;
    return true;
  }
};

// Rows of one table written in transactions of up to 10,000 rows (fewer
// when their text passes the batch byte cap). Each row is inserted with the
// columns it carries (the keys the table has), so a row with a field an
// earlier row lacked keeps it, and a row without one gets the column's
// default. Rows of one key set share one statement; a run of rows with the
// same keys in the same order (an export's every row) checks them once.
class BatchInserter {
 public:
  // The connection and the column set are held by reference and must outlive the inserter; the
  // table name is copied.
  BatchInserter(db::Connection& conn, std::string_view table, const std::set<std::string>& columns,
                std::uint64_t max_batch_bytes)
      : conn_(conn), table_(table), columns_(columns), max_bytes_(max_batch_bytes) {}

  Result<void, BackupError> add(const nlohmann::json& row, std::size_t line_bytes) {
    raw_.clear();
    // These are views of keys owned by the row, valid just for this call. That is why prepare_row
    // copies them into last_raw_ for comparison with the next row.
    for (auto it = row.begin(); it != row.end(); ++it) raw_.push_back(it.key());
    if (auto s = prepare_row(); !s) return s;
    // A row without any known column still goes through counted, so it fills the batch like the
    // others although nothing is inserted.
    if (!skipping_) insert(row);
    return counted(line_bytes);
  }

  // The overload for rows parsed by FlatRowReader. The cells and the bytes they point to must stay
  // in place until it returns. Both overloads share prepare_row, so the two kinds of row can be
  // mixed in one load and one transaction.
  Result<void, BackupError> add(std::span<const RowCell> row, std::size_t line_bytes) {
    raw_.clear();
    for (const auto& c : row) raw_.push_back(c.key);
    if (auto s = prepare_row(); !s) return s;
    if (!skipping_) insert(row);
    return counted(line_bytes);
  }

  // Commits the open batch. The counters are cleared first, so the next row starts a new batch
  // whatever the outcome; the next transaction is opened by prepare_row when that row arrives.
  Result<void, BackupError> end() {
    rows_in_batch_ = 0;
    bytes_in_batch_ = 0;
    if (!in_tx_) return {};
    if (auto c = conn_.exec("COMMIT"); !c) {
      (void)conn_.exec("ROLLBACK");
      // Cleared after the rollback so that the destructor doesn't issue a second one.
      in_tx_ = false;
      return Err{BackupError::from_db(c.error())};
    }
    in_tx_ = false;
    // Rows join the total once their commit has succeeded; until then they are just pending and
    // could still be rolled back.
    inserted_ += pending_;
    pending_ = 0;
    return {};
  }

  // Commits the last, partly filled batch and returns the number of committed rows. Without this
  // call the destructor rolls that batch back. Rows whose insert failed are not in the number;
  // those past the log limit are summed up in one line here.
  Result<std::uint64_t, BackupError> finish() {
    if (rows_in_batch_ > 0)
      if (auto e = end(); !e) return Err{e.error()};
    if (failures_ > ROW_FAILURE_LOG_LINES)
      log::warn(NDJSON_READ_TARGET, "[BACKUP] import: {} more row inserts failed in {}", failures_ - ROW_FAILURE_LOG_LINES, table_);
    return inserted_;
  }

  ~BatchInserter() {
    // The statements are finalized before the rollback, so none is left on the connection when the
    // open transaction ends. Batches committed earlier stay in the table, so a load that stops
    // midway leaves its full batches behind.
    stmt_ = nullptr;
    statements_.clear();
    if (in_tx_) (void)conn_.exec("ROLLBACK");
  }

 private:
  Result<void, BackupError> counted(std::size_t line_bytes) {
    ++rows_in_batch_;
    bytes_in_batch_ += line_bytes;
    // The row that reaches a cap still belongs to the batch. With a cap of 100 bytes and lines of
    // 60, the second row brings the sum to 120 and both are committed together.
    if (rows_in_batch_ >= IMPORT_BATCH_ROWS || bytes_in_batch_ >= max_bytes_) return end();
    return {};
  }

  // The statement for the row whose keys are in raw_, in the batch's
  // transaction.
  Result<void, BackupError> prepare_row() {
    // The transaction opens with the first row of a batch, so a table without rows causes no BEGIN
    // or COMMIT.
    if (!in_tx_) {
      if (auto b = conn_.exec("BEGIN DEFERRED"); !b) return Err{BackupError::from_db(b.error())};
      in_tx_ = true;
    }
    if (have_last_ && raw_.size() == last_raw_.size() && std::equal(raw_.begin(), raw_.end(), last_raw_.begin()))
      return {};
    // From here the key list is new: it is remembered for the next comparison, and param_of_,
    // which described the old list, is emptied so that map_params builds it again.
    last_raw_.assign(raw_.begin(), raw_.end());
    have_last_ = true;
    param_of_.clear();
    // The row's columns: its keys that the table has, once each, in byte order.
    std::vector<std::string_view> known(raw_.begin(), raw_.end());
    std::sort(known.begin(), known.end());
    // A key given twice must name its column just once in the INSERT. Both cells of a flat row
    // then bind to the same parameter, and the later one wins.
    known.erase(std::unique(known.begin(), known.end()), known.end());
    std::vector<std::string> keys;
    for (std::string_view k : known)
      if (columns_.count(std::string(k))) keys.emplace_back(k);
    // Kept as a member, since later rows of the same run return early above and depend on this
    // answer.
    skipping_ = keys.empty();
    if (skipping_) {
      if (!warned_no_columns_)
        log::warn(NDJSON_READ_TARGET, "[BACKUP] import: row in {} has no columns matching destination — skipping it", table_);
      warned_no_columns_ = true;
      return {};
    }
    // The same columns in another key order, or with different unknown keys, need no lookup: the
    // current statement still fits, and just the cell mapping is redone.
    if (stmt_ && keys == keys_) return {};
    auto found = statements_.find(keys);
    if (found == statements_.end()) {
      std::string cols, params;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) cols += ", ", params += ", ";
        // Parameters are numbered by position in keys, so for the columns id and name the text is
        // (id, name) VALUES (?1, ?2), with the names quoted. Both insert overloads and map_params
        // depend on this numbering.
        cols += db::quote_identifier(keys[i]);
        params += fmt::format("?{}", i + 1);
      }
      auto st = conn_.prepare(fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES ({})", db::quote_identifier(table_), cols, params));
      if (!st) return Err{BackupError::from_db(st.error())};
      // The map owns the statement through a pointer, so stmt_ stays valid while further
      // statements are added. Each distinct set of columns is prepared once and kept until the
      // inserter is destroyed.
      found = statements_.emplace(keys, std::make_unique<db::Statement>(std::move(*st))).first;
    }
    keys_ = std::move(keys);
    stmt_ = found->second.get();
    return {};
  }

  // Where each key of the run's rows binds: its parameter, or 0 for a key
  // the table lacks.
  void map_params() {
    // Entries follow the order of the row's cells. If the row's keys are name, x, id and the table
    // has id and name, keys_ is [id, name] and the result is [2, 0, 1]. The binary search works
    // because keys_ is sorted.
    param_of_.resize(last_raw_.size());
    for (std::size_t j = 0; j < last_raw_.size(); ++j) {
      const auto it = std::lower_bound(keys_.begin(), keys_.end(), last_raw_[j]);
      param_of_[j] = it != keys_.end() && *it == last_raw_[j] ? static_cast<int>(it - keys_.begin()) + 1 : 0;
    }
  }

  void insert(const nlohmann::json& row) {
    // Stands in for a key the row doesn't have, so that the parameter is bound to NULL.
    static const nlohmann::json null_value;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      auto it = row.find(keys_[i]);
      // A failed bind costs just this row: it is logged and counted by fail, and the load goes on
      // with the next one.
      if (auto b = stmt_->bind(static_cast<int>(i + 1), ndjson_value_to_sql(it == row.end() ? null_value : *it)); !b) {
        fail(b.error());
        return;
      }
    }
    auto r = stmt_->step();
    (void)stmt_->reset();
    if (!r) {
      fail(r.error());
      return;
    }
    ++pending_;
  }

  // The cells' bytes outlive the step: each statement is stepped and reset
  // right after its binds, and every parameter is bound again before its
  // next step.
  void insert(std::span<const RowCell> row) {
    // An emptied mapping has size 0, which differs from the size of a row that has cells, so it is
    // built on the first flat row of a run and reused for the rest. Tree rows don't need it, as
    // they look values up by name.
    if (param_of_.size() != row.size()) map_params();
    sqlite3_stmt* st = stmt_->raw();
    // Indexed by parameter number, which starts at 1 in SQLite, hence the extra slot at 0.
    bound_.assign(keys_.size() + 1, false);
    for (std::size_t j = 0; j < row.size(); ++j) {
      const int param = param_of_[j];
      if (!param) continue;
      const RowCell& c = row[j];
      int rc = SQLITE_OK;
      switch (c.kind) {
        case RowCell::Kind::Null: rc = sqlite3_bind_null(st, param); break;
        case RowCell::Kind::Integer: rc = sqlite3_bind_int64(st, param, c.integer); break;
        case RowCell::Kind::Real: rc = sqlite3_bind_double(st, param, c.real); break;
        case RowCell::Kind::Text:
          rc = sqlite3_bind_text64(st, param, c.bytes.data(), c.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
          break;
        case RowCell::Kind::Blob: {
          // A null pointer would bind NULL; an empty blob must stay a blob.
          static const char empty = 0;
          rc = sqlite3_bind_blob64(st, param, c.bytes.empty() ? &empty : c.bytes.data(), c.bytes.size(), SQLITE_STATIC);
          break;
        }
      }
      if (rc != SQLITE_OK) {
        fail(db::DbError::from_sqlite(sqlite3_db_handle(st), rc));
        return;
      }
      bound_[static_cast<std::size_t>(param)] = true;
    }
    // SQLite keeps bindings across a reset, so a parameter left unfilled would carry an earlier
    // row's value, or a pointer to text that is gone. Binding NULL rules that out.
    for (std::size_t i = 1; i <= keys_.size(); ++i)
      if (!bound_[i])
        if (const int rc = sqlite3_bind_null(st, static_cast<int>(i)); rc != SQLITE_OK) {
          fail(db::DbError::from_sqlite(sqlite3_db_handle(st), rc));
          return;
        }
    // The statement is reset straight after the step, whatever its outcome, because SQLite refuses
    // new binds on a statement that has been stepped and not reset.
    auto r = stmt_->step();
    (void)stmt_->reset();
    if (!r) {
      fail(r.error());
      return;
    }
    ++pending_;
  }

  // Leaves the statement ready for the next row and lets the load continue. The counter also runs
  // past the logging limit, so finish can report how many lines were left out.
  void fail(const db::DbError& e) {
    (void)stmt_->reset();
    if (++failures_ <= ROW_FAILURE_LOG_LINES)
      log::warn(NDJSON_READ_TARGET, "[BACKUP] import: row insert failed in {}: {}", table_, e.display());
  }

  db::Connection& conn_;
  std::string table_;
  const std::set<std::string>& columns_;
  std::uint64_t max_bytes_;
  std::vector<std::string> keys_;  // in byte order
  std::vector<bool> bound_;
  std::map<std::vector<std::string>, std::unique_ptr<db::Statement>> statements_;
  db::Statement* stmt_ = nullptr;  // of keys_, in statements_
  std::vector<std::string_view> raw_;
  std::vector<std::string> last_raw_;
  std::vector<int> param_of_;  // per key of last_raw_, once mapped
  bool have_last_ = false;
  bool warned_no_columns_ = false;
  bool in_tx_ = false;
  bool skipping_ = false;
  std::size_t rows_in_batch_ = 0;
  std::uint64_t bytes_in_batch_ = 0;
  std::uint64_t pending_ = 0, inserted_ = 0, failures_ = 0;
};

// Reads one entry's decompressed bytes (zip layer) with a cap.
class EntryReader {
 public:
  // Takes over the open entry and closes it on destruction. The archive it came from must still be
  // open at that time.
  EntryReader(zip_file_t* f) : f_(f) {}
  ~EntryReader() {
    if (f_) zip_fclose(f_);
  }
  // Bytes read, 0 at the end, or an error.
  Result<std::size_t, BackupError> read(void* buf, std::size_t n) {
    const zip_int64_t got = zip_fread(f_, buf, n);
    if (got < 0) return Err{BackupError::zip(zip_file_strerror(f_))};
    return static_cast<std::size_t>(got);
  }

 private:
  zip_file_t* f_;
};

}  // namespace

// ---- the archive ---------------------------------------------------------------

ExportArchive::ExportArchive(ExportArchive&& o) noexcept
    : inflated_total(o.inflated_total), zip_(std::exchange(o.zip_, nullptr)), bytes_(std::move(o.bytes_)),
      names_(std::move(o.names_)), limits_(o.limits_) {}

ExportArchive& ExportArchive::operator=(ExportArchive&& o) noexcept {
  if (this != &o) {
    // The old archive is closed before bytes_ is replaced, because an archive opened from memory
    // reads from that buffer.
    if (zip_) zip_discard(zip_);
    zip_ = std::exchange(o.zip_, nullptr);
    bytes_ = std::move(o.bytes_);
    names_ = std::move(o.names_);
    limits_ = o.limits_;
    inflated_total = o.inflated_total;
  }
  return *this;
}

ExportArchive::~ExportArchive() {
  // Runs before the members are destroyed, so the buffer behind an in-memory archive still exists
  // while libzip lets go of it. Discarding closes the archive without writing anything.
  if (zip_) zip_discard(zip_);
}

Result<ExportArchive, BackupError> ExportArchive::finish_open(zip_t* z, const ArchiveLimits& limits) {
  ExportArchive a;
  // Ownership passes to the object at once, so each early return below closes the archive through
  // the destructor.
  a.zip_ = z;
  a.limits_ = limits;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0) return Err{BackupError::zip("entry count unreadable")};
  if (static_cast<std::uint64_t>(n) > limits.max_entries)
    return Err{BackupError::malformed_export(
        fmt::format("archive holds {} entries, more than {} — refusing to read", n, limits.max_entries))};
  std::set<std::string> seen;
  for (zip_int64_t i = 0; i < n; ++i) {
    // The raw flag asks for the name's stored bytes without conversion. Lookups by name use the
    // same flag, so names are compared byte for byte throughout.
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) return Err{BackupError::zip(zip_strerror(z))};
    std::string s(name);
    if (!seen.insert(s).second)
      return Err{BackupError::malformed_export("duplicate archive entry name: " + decode_utf8_lossy(s))};
    // Names keep the order of the archive's entries, and list_archive_tables passes that order on.
    a.names_.push_back(std::move(s));
  }
  return a;
}

Result<ExportArchive, BackupError> ExportArchive::open_file(const fs::path& path, const ArchiveLimits& limits) {
  // Opened by us first: a FIFO or device given as the archive must not block.
  auto file = open_regular_file(path);
  if (!file) return Err{BackupError::io(file.error())};
  int code = 0;
  const int fd = file->release();
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!z) {
    ::close(fd);  // the archive owns the descriptor only once it opened
    return Err{open_error(code)};
  }
  return finish_open(z, limits);
}

Result<ExportArchive, BackupError> ExportArchive::open_bytes(std::string bytes, const ArchiveLimits& limits) {
  // Held on the heap because libzip keeps the data's address. Moving the pointer into the archive
  // leaves the characters where they are, whereas moving a short string itself could change their
  // address.
  auto owned = std::make_unique<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer; it stays owned by this side.
  zip_source_t* src = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
  if (!src) {
    std::string t = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Err{BackupError::zip(t)};
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!z) {
    // The error is translated before zip_error_fini clears it. The source is freed here because
    // the archive takes it over just when opening succeeds.
    BackupError e = open_error(zip_error_code_zip(&error));
    zip_error_fini(&error);
    zip_source_free(src);
    return Err{std::move(e)};
  }
  zip_error_fini(&error);
  auto a = finish_open(z, limits);
  // If finish_open failed, it has already closed the archive, and the buffer is released
  // afterwards when this function returns.
  if (a) a->bytes_ = std::move(owned);
  return a;
}

Result<ExportManifest, BackupError> read_export_manifest(ExportArchive& archive) {
  // Finds the manifest by its exact name, reads it whole under a size cap, checks its encoding and
  // then parses it. A failure at any of these steps is reported as a malformed export.
  const zip_int64_t idx = zip_name_locate(archive.raw(), std::string(MANIFEST_ENTRY).c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0) return Err{BackupError::malformed_export("manifest.json: " + zip_error_text(ZIP_ER_NOENT))};
  zip_file_t* f = zip_fopen_index(archive.raw(), static_cast<zip_uint64_t>(idx), 0);
  if (!f) return Err{BackupError::malformed_export(std::string("manifest.json: ") + zip_strerror(archive.raw()))};
  EntryReader in(f);
  std::string text;
  char buf[READ_CHUNK];
  for (;;) {
    auto got = in.read(buf, sizeof buf);
    if (!got) return Err{BackupError::malformed_export("manifest.json: " + got.error().text())};
    if (*got == 0) break;
    text.append(buf, *got);
    // Checked after every chunk rather than at the end, so an entry that inflates without limit is
    // given up at most one chunk past the cap.
    if (text.size() > MANIFEST_MAX_BYTES)
      return Err{BackupError::malformed_export(
          fmt::format("manifest.json exceeds {} bytes — refusing to parse", MANIFEST_MAX_BYTES))};
  }
  if (!is_valid_utf8(text)) return Err{BackupError::malformed_export("manifest.json utf8: invalid utf-8 sequence")};
  auto m = parse_export_manifest(text);
  if (!m) return Err{BackupError::malformed_export("manifest.json parse: " + m.error())};
  return std::move(*m);
}

Result<ExportManifest, BackupError> read_export_manifest(const fs::path& archive_path) {
  // Opens the archive just for the manifest and closes it again on return. The manifest is
  // returned by value and doesn't depend on the open archive.
  auto a = ExportArchive::open_file(archive_path);
  if (!a) return Err{a.error()};
  return read_export_manifest(*a);
}

bool check_archive_entry_name(std::string_view name) {
  // Accepts 1 to 64 ASCII letters, digits and underscores. A dot, slash, space or quote makes the
  // name fail, as does an empty name, and each refusal is logged.
  bool ok = !name.empty() && name.size() <= 64;
  for (char c : name)
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok) log::warn(NDJSON_READ_TARGET, "[BACKUP] import: rejecting suspicious archive entry name: {}", decode_utf8_lossy(name));
  return ok;
}

std::vector<std::string> list_archive_tables(const ExportArchive& archive) {
  std::vector<std::string> out;
  for (const std::string& n : archive.names()) {
    // Entries without the suffix, such as the manifest, are passed over without a log line.
    if (n.size() < NDJSON_SUFFIX.size() || n.compare(n.size() - NDJSON_SUFFIX.size(), NDJSON_SUFFIX.size(), NDJSON_SUFFIX) != 0)
      continue;
    std::string table = n.substr(0, n.size() - NDJSON_SUFFIX.size());
    // An entry named by the suffix alone leaves an empty table name, which is refused here.
    if (check_archive_entry_name(table)) out.push_back(std::move(table));
  }
  return out;
}

Result<std::vector<std::string>, BackupError> table_columns(db::Connection& conn, std::string_view table) {
  auto st = conn.prepare("PRAGMA table_info(" + db::quote_identifier(table) + ")");
  if (!st) return Err{BackupError::from_db(st.error())};
  std::vector<std::string> cols;
  for (;;) {
    auto row = st->step();
    if (!row) return Err{BackupError::from_db(row.error())};
    if (!*row) break;
    auto name = st->get_text(1);
    if (!name) return Err{BackupError::from_db(name.error())};
    cols.emplace_back(*name);
  }
  return cols;
}

namespace {

// A stretch of an entry's lines, read, checked and (those of an export's
// shape) parsed on the reading thread, for the thread that writes the rows.
struct LineBlock {
  // Positions are stored as offsets and not as pointers, because both the text and the cells can
  // move in memory while the block is being filled.
  struct Line {
    std::size_t raw_bytes = 0;       // as read, its newline included
    std::size_t begin = 0, end = 0;  // the trimmed text in `text`
    std::size_t first_cell = 0, cell_count = 0;
    std::uint64_t inflated_total = 0;  // the archive's, once this line was read
    bool flat = false;
  };
  std::string text;
  std::vector<Line> lines;
  std::vector<RowCell> cells;
  FlatRowReader reader;
  // What stopped the reading after the lines above, if anything.
  std::optional<BackupError> error;
  std::exception_ptr exception;
  bool last = false;

  // Empties the block for reuse; take_free calls it before handing the block out. Cells point into
  // the text and into the reader's buffers, so no cell may still be in use by then.
  void clear() {
    text.clear();
    lines.clear();
    cells.clear();
    reader.reset();
    error.reset();
    exception = nullptr;
    last = false;
  }
  // Parses the lines once their text no longer moves.
  void seal() {
    // Cells of all lines go into one vector, and each line keeps its range. With lines of 3 and 2
    // cells the ranges are 0 to 2 and 3 to 4. A line of another shape adds no cells and stays
    // marked as not flat, so the writing thread parses it from the text.
    for (Line& l : lines) {
      l.first_cell = cells.size();
      l.flat = reader.read_appending(std::string_view(text).substr(l.begin, l.end - l.begin), cells);
      l.cell_count = cells.size() - l.first_cell;
    }
  }
};

// Blocks handed from the reading thread to the writing one, in order, with
// a few in flight; either side may stop the other.
class BlockQueue {
 public:
  // The number of blocks bounds the memory in flight: when none is free, the reading thread waits
  // in take_free until the writing thread gives one back.
  static constexpr std::size_t BLOCKS = 3;
  BlockQueue() {
    for (std::size_t i = 0; i < BLOCKS; ++i) free_.push_back(std::make_unique<LineBlock>());
  }
  // A cleared block to fill; null once stopped.
  std::unique_ptr<LineBlock> take_free() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return stop_ || !free_.empty(); });
    if (stop_) return nullptr;
    auto b = std::move(free_.back());
    free_.pop_back();
    b->clear();
    return b;
  }
  void push_full(std::unique_ptr<LineBlock> b) {
    std::lock_guard lk(m_);
    full_.push_back(std::move(b));
    // Both threads wait on the same condition variable for different things, so everyone is woken
    // and checks its own condition again.
    cv_.notify_all();
  }
  std::unique_ptr<LineBlock> take_full() {
    std::unique_lock lk(m_);
    // Doesn't look at stop_, so the reading thread must deliver a block marked last unless it was
    // stopped. The writing thread stops the queue itself and takes nothing more after that.
    cv_.wait(lk, [&] { return !full_.empty(); });
    auto b = std::move(full_.front());
    // Taken from the front, so rows are written in the order of the entry's lines. Free blocks
    // have no order and are reused from the back.
    full_.pop_front();
    return b;
  }
  void give_back(std::unique_ptr<LineBlock> b) {
    std::lock_guard lk(m_);
    free_.push_back(std::move(b));
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard lk(m_);
    // Wakes a reading thread that waits for a free block; it then gets null and returns. A thread
    // busy inflating notices through stopped() on its next round.
    stop_ = true;
    cv_.notify_all();
  }
  bool stopped() {
    std::lock_guard lk(m_);
    return stop_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<LineBlock>> free_;
  std::deque<std::unique_ptr<LineBlock>> full_;
  bool stop_ = false;
};

// A block is handed over once its text reaches 1 MiB at the end of a line, so it can be larger
// than this by up to one line.
constexpr std::size_t BLOCK_TEXT_BYTES = 1 << 20;

// The reading side of one entry: the zip entry inflated, cut into lines,
// each checked (length cap, UTF-8) and trimmed, pushed in blocks. Ends with
// a block marked last, carrying what stopped it if anything did.
void read_entry_lines(ExportArchive& archive, EntryReader& in, const std::string& entry, BlockQueue& queue) {
  const ArchiveLimits& lim = archive.limits();
  std::unique_ptr<LineBlock> block = queue.take_free();
  if (!block) return;
  // Hands over the final block with the lines gathered so far. The writing thread loads those
  // lines first and looks at the error afterwards, so rows before the fault are still processed.
  const auto finish = [&](std::optional<BackupError> e) {
    block->error = std::move(e);
    block->last = true;
    block->seal();
    queue.push_full(std::move(block));
  };
  try {
    z_stream z{};
    // Window bits of 15 plus 16 make zlib expect a gzip header and trailer; any other format is
    // reported as a data error.
    if (inflateInit2(&z, 16 + 15) != Z_OK) return finish(BackupError::other("inflateInit2 failed"));
    struct ZEnd {
      z_stream* z;
      ~ZEnd() { inflateEnd(z); }
    } zend{&z};
    std::uint64_t entry_inflated = 0, entry_read = 0;
    std::vector<unsigned char> inbuf(READ_CHUNK), outbuf(INFLATE_CHUNK);
    bool gz_done = false, zip_done = false;
    std::size_t line_start = 0;  // of the line being read, in block->text

    // The line [line_start, end of text) is whole: checked, trimmed and kept.
    const auto take_line = [&]() -> std::optional<BackupError> {
      const std::string_view raw = std::string_view(block->text).substr(line_start);
      // The check comes before trimming, which decodes characters on the assumption that the UTF-8
      // is valid.
      if (!is_valid_utf8(raw))
        return BackupError::malformed_export(fmt::format("NDJSON line in {} not UTF-8: invalid utf-8 sequence", entry));
      const std::string_view text = trim_unicode(raw);
      // Blank lines are dropped here, while their bytes stay in the block's text until it is
      // cleared. Since white space such as a carriage return is trimmed too, files with CRLF line
      // ends load the same way.
      if (!text.empty()) {
        LineBlock::Line l;
        l.raw_bytes = raw.size();
        l.begin = line_start + static_cast<std::size_t>(text.data() - raw.data());
        l.end = l.begin + text.size();
        // Output is counted by the chunk, so this figure covers the whole chunk in which the line
        // ended, not just the bytes up to its newline.
        l.inflated_total = archive.inflated_total;
        block->lines.push_back(l);
      }
      line_start = block->text.size();
      return std::nullopt;
    };
    // A full block goes once its last line is whole.
    const auto hand_over = [&]() -> bool {
      // Called straight after take_line, when no part of a further line has been copied, so the
      // next block can begin with an empty text. Sealing comes before the push, as the block
      // belongs to the writing thread afterwards.
      block->seal();
      queue.push_full(std::move(block));
      block = queue.take_free();
      line_start = 0;
      return block != nullptr;
    };

    while (!gz_done) {
      if (queue.stopped()) return;
      // More input is fetched when zlib has used up the last chunk. After the zip layer has ended,
      // inflate is still called without input, as it may hold output that didn't fit before.
      if (z.avail_in == 0 && !zip_done) {
        auto got = in.read(inbuf.data(), inbuf.size());
        if (!got) return finish(BackupError::malformed_export(fmt::format("entry {}: {}", entry, got.error().text())));
        if (*got == 0) zip_done = true;
        // The zip layer's own inflation is capped too (a deflated entry).
        entry_read += *got;
        if (entry_read > lim.max_entry_inflated)
          return finish(BackupError::malformed_export(
              fmt::format("entry {} inflates past {} bytes — refusing to import", entry, lim.max_entry_inflated)));
        z.next_in = inbuf.data();
        z.avail_in = static_cast<uInt>(*got);
      }
      z.next_out = outbuf.data();
      z.avail_out = static_cast<uInt>(outbuf.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) gz_done = true;
      else if (rc == Z_BUF_ERROR && zip_done && z.avail_in == 0) {
        // No input and no output at all means the entry is empty, which counts as a table without
        // rows. If some input was read, the missing end of the gzip stream means truncation.
        // Z_BUF_ERROR in other cases just means that more input is needed.
        if (entry_inflated == 0 && z.total_in == 0) break;  // an empty entry: no rows
        return finish(BackupError::malformed_export(fmt::format("entry {}: gzip data truncated", entry)));
      } else if (rc != Z_OK && rc != Z_BUF_ERROR)
        return finish(
            BackupError::malformed_export(fmt::format("entry {}: gzip: {}", entry, z.msg ? z.msg : "data error")));
      const std::size_t have = outbuf.size() - z.avail_out;
      entry_inflated += have;
      // Just the reading thread changes this count while the load runs; the writing thread works
      // with the copies kept in the lines and writes to it after the join.
      archive.inflated_total += have;
      if (entry_inflated > lim.max_entry_inflated)
        return finish(BackupError::malformed_export(
            fmt::format("entry {} inflates past {} bytes — refusing to import", entry, lim.max_entry_inflated)));
      if (archive.inflated_total > lim.max_total_inflated)
        return finish(BackupError::malformed_export(
            fmt::format("archive inflates past {} bytes — refusing to import", lim.max_total_inflated)));
      const char* p = reinterpret_cast<const char*>(outbuf.data());
      std::size_t left = have;
      while (left > 0) {
        // Runs of empty lines cost nothing (a newline bomb is mostly that).
        if (block->text.size() == line_start)
          while (left > 0 && *p == '\n') ++p, --left;
        if (left == 0) break;
        const void* nl = std::memchr(p, '\n', left);
        // The newline is part of what is taken. For a chunk "ab\ncd" the first round takes 3 bytes
        // and completes a line; the second takes "cd", which waits for the next chunk.
        const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1 : left;
        // Checked before the append, so the text of one line, newline included, doesn't grow past
        // the cap in memory.
        if (block->text.size() - line_start + take > NDJSON_LINE_MAX_BYTES)
          return finish(BackupError::malformed_export(
              fmt::format("NDJSON line in {} exceeds {} bytes — refusing to parse", entry, NDJSON_LINE_MAX_BYTES)));
        block->text.append(p, take);
        p += take;
        left -= take;
        if (nl) {
          if (auto e = take_line()) return finish(std::move(e));
          if (block->text.size() >= BLOCK_TEXT_BYTES) {
            // The unfinished line moves to the next block.
            if (!hand_over()) return;
          }
        }
      }
    }
    // The last line may come without a newline.
    if (block->text.size() > line_start)
      if (auto e = take_line()) return finish(std::move(e));
    finish(std::nullopt);
  } catch (...) {
    // An exception must not leave the thread, as that would end the process, so it travels in the
    // last block and is thrown again by the writing thread. Lines not yet sealed are still marked
    // as not flat and take the slower path there.
    if (!block) block = std::make_unique<LineBlock>();
    block->exception = std::current_exception();
    block->last = true;
    queue.push_full(std::move(block));
  }
}

}  // namespace

Result<std::uint64_t, BackupError> read_ndjson_table(ExportArchive& archive, std::string_view entry_name,
                                                     db::Connection& conn, std::string_view table) {
  auto cols = table_columns(conn, table);
  if (!cols) return Err{cols.error()};
  // A table unknown to the database, or one without columns, loads zero rows, and the entry isn't
  // even looked up.
  if (cols->empty()) return std::uint64_t{0};
  const std::set<std::string> column_set(cols->begin(), cols->end());
  const ArchiveLimits& lim = archive.limits();

  const std::string entry(entry_name);
  const zip_int64_t idx = zip_name_locate(archive.raw(), entry.c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0) return Err{BackupError::malformed_export(fmt::format("entry {}: {}", entry, zip_error_text(ZIP_ER_NOENT)))};
  zip_file_t* f = zip_fopen_index(archive.raw(), static_cast<zip_uint64_t>(idx), 0);
  if (!f) return Err{BackupError::malformed_export(fmt::format("entry {}: {}", entry, zip_strerror(archive.raw())))};
  // Declared before the thread and its join guard, so it is destroyed after them: the entry isn't
  // closed while the thread still reads from it.
  EntryReader in(f);

  // Inflating and parsing on one thread, writing on this one: each takes
  // about half of a load.
  BatchInserter batch(conn, table, column_set, lim.max_batch_bytes);
  BlockQueue queue;
  std::thread reader([&] { read_entry_lines(archive, in, entry, queue); });
  struct Join {
    BlockQueue& q;
    std::thread& t;
    void operator()() {
      // Called explicitly after the load and again by the destructor. The second call finds
      // nothing to join; the destructor matters when an exception leaves the function, because
      // destroying a joinable thread ends the process.
      if (!t.joinable()) return;
      q.stop();
      t.join();
    }
    ~Join() { (*this)(); }
  } join{queue, reader};

  // A row that stops the load leaves the archive's count where reading
  // stopped, as if nothing had been read past it.
  std::uint64_t read_to = 0;
  std::optional<std::uint64_t> stopped_at;
  auto load = [&]() -> Result<void, BackupError> {
    const auto refused = [&](BackupError e) -> Result<void, BackupError> {
      stopped_at = read_to;
      return Err{std::move(e)};
    };
    for (;;) {
      std::unique_ptr<LineBlock> block = queue.take_full();
      for (const LineBlock::Line& l : block->lines) {
        read_to = l.inflated_total;
        if (l.flat) {
          // The row is bound, stepped and reset inside this call, so the block's bytes are no
          // longer needed when it returns and the block can be given back below.
          if (auto a = batch.add(std::span<const RowCell>(block->cells).subspan(l.first_cell, l.cell_count), l.raw_bytes);
              !a)
            return refused(a.error());
          continue;
        }
        const std::string_view text = std::string_view(block->text).substr(l.begin, l.end - l.begin);
        // Depth is measured on the plain text before a tree is built. Flat rows skip this check,
        // as their shape allows two levels at most.
        if (json_depth(text, MAX_ROW_DEPTH) > MAX_ROW_DEPTH)
          return refused(BackupError::malformed_export(
              fmt::format("NDJSON row in {}: nesting deeper than {} levels", entry, MAX_ROW_DEPTH)));
        nlohmann::json row;
        try {
          row = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception& e) {
          return refused(BackupError::malformed_export(fmt::format("NDJSON row in {}: {}", entry, e.what())));
        }
        if (!row.is_object())
          return refused(BackupError::malformed_export(fmt::format("NDJSON row in {} not object", entry)));
        if (auto a = batch.add(row, l.raw_bytes); !a) return refused(a.error());
      }
      // Looked at after the block's lines are written. The exception comes first, since a block
      // that carries one is also marked last and would otherwise pass as a normal end.
      if (block->exception) std::rethrow_exception(block->exception);
      if (block->error) return Err{std::move(*block->error)};
      if (block->last) return {};
      queue.give_back(std::move(block));
    }
  };
  auto loaded = load();
  // The thread has to be finished before the archive's count is touched or the last batch is
  // committed.
  join();
  if (!loaded) {
    if (stopped_at) archive.inflated_total = *stopped_at;
    return Err{loaded.error()};
  }
  // Reached after a complete read. On the error path above this is not called, so the unfinished
  // batch is rolled back when the inserter is destroyed.
  return batch.finish();
}

db::Value ndjson_value_to_sql(const nlohmann::json& v) {
  using J = nlohmann::json;
  // Used for rows the flat reader refuses. Values that both paths accept must come out the same,
  // so a change here needs the matching change in parse_row and the flat insert.
  switch (v.type()) {
    case J::value_t::null: return std::monostate{};
    case J::value_t::boolean: return std::int64_t{v.get<bool>() ? 1 : 0};
    case J::value_t::number_integer: return v.get<std::int64_t>();
    case J::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      // SQLite integers are signed 64-bit. Up to 9223372036854775807 the value is kept exactly;
      // anything larger becomes a double and may lose its last digits.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case J::value_t::number_float: return v.get<double>();
    case J::value_t::string: return v.get<std::string>();
    case J::value_t::object: {
      for (const char* marker : {"__lumora_blob_b64", "__lumora_text_b64"}) {
        auto it = v.find(marker);
        if (it == v.end() || !it->is_string()) continue;
        auto bytes = base64_decode_string(it->get_ref<const std::string&>());
        // A marker whose text isn't valid base64 is ignored, and the whole object is then stored
        // as JSON text by the dump below.
        if (!bytes) continue;
        // Index 9 is the first letter after "__lumora_", b for the blob marker and t for the text
        // marker.
        if (marker[9] == 'b') return db::Blob(bytes->begin(), bytes->end());
        return std::move(*bytes);  // a text marker stays TEXT
      }
      return v.dump(-1, ' ', false, J::error_handler_t::replace);
    }
    // Arrays end up here and are stored as compact JSON text. With the replace handler, invalid
    // UTF-8 inside a string is substituted and doesn't make dump throw.
    default: return v.dump(-1, ' ', false, J::error_handler_t::replace);
  }
}

std::string& FlatRowReader::buffer() {
  // Each buffer is a separate heap object, so cells that point into earlier buffers stay valid
  // while the list grows. Buffers are kept for reuse along with their capacity.
  if (used_ == buffers_.size()) buffers_.push_back(std::make_unique<std::string>());
  std::string& b = *buffers_[used_++];
  b.clear();
  return b;
}

bool FlatRowReader::read(std::string_view text, std::vector<RowCell>& cells) {
  cells.clear();
  // Makes all buffers available again, so cells from earlier calls on this reader may lose their
  // bytes. LineBlock uses read_appending instead, because it keeps the cells of many lines at
  // once.
  used_ = 0;
  return read_appending(text, cells);
}

bool FlatRowReader::read_appending(std::string_view text, std::vector<RowCell>& cells) {
  const std::size_t before = cells.size();
  if (parse_row(text, cells)) return true;
  // Removes the cells added before the row turned out to be of another shape; cells of earlier
  // rows are untouched.
  cells.resize(before);
  return false;
}

bool FlatRowReader::parse_row(std::string_view text, std::vector<RowCell>& cells) {
  // Walks the row once from left to right and gives up at the first thing it doesn't take. A
  // refusal isn't an error: the tree reader then decides whether the row is bad or just of another
  // shape, such as one with an array.
  FlatCursor c{text};
  c.skip_space();
  if (!c.eat('{')) return false;
  c.skip_space();
  if (c.peek() == '}') return false;  // no columns: the tree reader's message
  for (;;) {
    RowCell cell;
    bool escaped = false;
    // Keys stay views into the text, so one with an escape, which would need decoding, is refused.
    if (!c.eat('"') || !c.plain_run(cell.key, escaped) || escaped) return false;
    c.skip_space();
    if (!c.eat(':')) return false;
    c.skip_space();
    switch (c.peek()) {
      case '"': {
        ++c.i;
        std::string_view run;
        if (!c.plain_run(run, escaped)) return false;
        if (escaped) {
          std::string& b = buffer();
          // For "a\nb" the run holds a; it is copied to the buffer and escaped_rest appends the
          // line break and b. The view is taken after that, since appending can move the buffer's
          // bytes.
          b.assign(run);
          if (!c.escaped_rest(b)) return false;
          run = b;
        }
        cell.kind = RowCell::Kind::Text;
        cell.bytes = run;
        break;
      }
      case '{': {
        // Only {"__lumora_blob_b64":"..."} or {"__lumora_text_b64":"..."}.
        ++c.i;
        c.skip_space();
        std::string_view marker, b64;
        if (!c.eat('"') || !c.plain_run(marker, escaped) || escaped) return false;
        const bool blob = marker == "__lumora_blob_b64";
        if (!blob && marker != "__lumora_text_b64") return false;
        c.skip_space();
        if (!c.eat(':')) return false;
        c.skip_space();
        if (!c.eat('"') || !c.plain_run(b64, escaped) || escaped) return false;
        c.skip_space();
        if (!c.eat('}')) return false;
        std::string& b = buffer();
        // Four base64 characters decode to at most 3 bytes. For "aGk=" the buffer gets 3 bytes, 2
        // are written, and the resize below trims it to "hi".
        b.resize(b64.size() / 4 * 3);
        auto n = base64_decode_into(b64, std::span(reinterpret_cast<std::uint8_t*>(b.data()), b.size()));
        if (!n) return false;
        b.resize(*n);
        cell.kind = blob ? RowCell::Kind::Blob : RowCell::Kind::Text;
        cell.bytes = b;
        break;
      }
      case 't':
        if (!c.literal("true")) return false;
        cell.kind = RowCell::Kind::Integer;
        // Booleans become 1 and 0, as in ndjson_value_to_sql.
        cell.integer = 1;
        break;
      case 'f':
        if (!c.literal("false")) return false;
        cell.kind = RowCell::Kind::Integer;
        cell.integer = 0;
        break;
      case 'n':
        if (!c.literal("null")) return false;
        cell.kind = RowCell::Kind::Null;
        break;
      default:
        if (!c.number(cell)) return false;
    }
    cells.push_back(cell);
    c.skip_space();
    if (c.eat(',')) {
      // The loop then demands a quote, so a trailing comma as in {"a":1,} is refused.
      c.skip_space();
      continue;
    }
    if (!c.eat('}')) return false;
    break;
  }
  c.skip_space();
  // Anything other than white space after the closing brace refuses the row.
  return c.at_end();
}

// Copies text and blob bytes, so the value stays usable after the row's text and the reader's
// buffers are gone, unlike the cell itself.
db::Value row_cell_value(const RowCell& cell) {
  switch (cell.kind) {
    case RowCell::Kind::Null: return std::monostate{};
    case RowCell::Kind::Integer: return cell.integer;
    case RowCell::Kind::Real: return cell.real;
    case RowCell::Kind::Text: return std::string(cell.bytes);
    case RowCell::Kind::Blob: return db::Blob(cell.bytes.begin(), cell.bytes.end());
  }
  return std::monostate{};
}

}  // namespace lumora::backup
