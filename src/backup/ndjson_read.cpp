// Reading an export archive and loading its rows.
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>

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
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t INFLATE_CHUNK = 32 * 1024;
constexpr int MAX_ROW_DEPTH = 64;
// Row failures logged one by one per table; the rest are counted.
constexpr std::uint64_t ROW_FAILURE_LOG_LINES = 20;

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

// libzip refuses a central directory that names one entry twice.
BackupError open_error(int code) {
  if (code == ZIP_ER_EXISTS) return BackupError::malformed_export("duplicate archive entry name");
  return BackupError::zip(zip_error_text(code));
}

// Unicode White_Space at the ends of a valid UTF-8 line.
std::size_t white_space_len_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  const std::size_t n = utf8_sequence_length(s, i);
  if (n < 2) return 0;
  char32_t cp = 0;
  if (n == 2) cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
  else if (n == 3) cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  else return 0;
  const bool ws = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                  cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return ws ? n : 0;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const std::size_t n = white_space_len_at(s, b);
    if (!n) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const std::size_t n = white_space_len_at(s, start);
    if (n != e - start) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Nesting depth of a JSON text, strings skipped; stops past limit.
int json_depth(std::string_view s, int limit) {
  int depth = 0, max = 0;
  bool in_str = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') in_str = true;
    else if (c == '[' || c == '{') {
      max = std::max(max, ++depth);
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
    if (peek() == '0') {
      ++i;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i;
    } else {
      return false;
    }
    bool real = false;
    if (peek() == '.') {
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
  BatchInserter(db::Connection& conn, std::string_view table, const std::set<std::string>& columns,
                std::uint64_t max_batch_bytes)
      : conn_(conn), table_(table), columns_(columns), max_bytes_(max_batch_bytes) {}

  Result<void, BackupError> add(const nlohmann::json& row, std::size_t line_bytes) {
    raw_.clear();
    for (auto it = row.begin(); it != row.end(); ++it) raw_.push_back(it.key());
    if (auto s = prepare_row(); !s) return s;
    if (!skipping_) insert(row);
    return counted(line_bytes);
  }

  Result<void, BackupError> add(const std::vector<RowCell>& row, std::size_t line_bytes) {
    raw_.clear();
    for (const auto& c : row) raw_.push_back(c.key);
    if (auto s = prepare_row(); !s) return s;
    if (!skipping_) insert(row);
    return counted(line_bytes);
  }

  Result<void, BackupError> end() {
    rows_in_batch_ = 0;
    bytes_in_batch_ = 0;
    if (!in_tx_) return {};
    if (auto c = conn_.exec("COMMIT"); !c) {
      (void)conn_.exec("ROLLBACK");
      in_tx_ = false;
      return Err{BackupError::from_db(c.error())};
    }
    in_tx_ = false;
    inserted_ += pending_;
    pending_ = 0;
    return {};
  }

  Result<std::uint64_t, BackupError> finish() {
    if (rows_in_batch_ > 0)
      if (auto e = end(); !e) return Err{e.error()};
    if (failures_ > ROW_FAILURE_LOG_LINES)
      log::warn(NDJSON_READ_TARGET, "[BACKUP] import: {} more row inserts failed in {}", failures_ - ROW_FAILURE_LOG_LINES, table_);
    return inserted_;
  }

  ~BatchInserter() {
    stmt_ = nullptr;
    statements_.clear();
    if (in_tx_) (void)conn_.exec("ROLLBACK");
  }

 private:
  Result<void, BackupError> counted(std::size_t line_bytes) {
    ++rows_in_batch_;
    bytes_in_batch_ += line_bytes;
    if (rows_in_batch_ >= IMPORT_BATCH_ROWS || bytes_in_batch_ >= max_bytes_) return end();
    return {};
  }

  // The statement for the row whose keys are in raw_, in the batch's
  // transaction.
  Result<void, BackupError> prepare_row() {
    if (!in_tx_) {
      if (auto b = conn_.exec("BEGIN DEFERRED"); !b) return Err{BackupError::from_db(b.error())};
      in_tx_ = true;
    }
    if (have_last_ && raw_.size() == last_raw_.size() && std::equal(raw_.begin(), raw_.end(), last_raw_.begin()))
      return {};
    last_raw_.assign(raw_.begin(), raw_.end());
    have_last_ = true;
    // The row's columns: its keys that the table has, once each, in byte order.
    std::vector<std::string_view> known(raw_.begin(), raw_.end());
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    std::vector<std::string> keys;
    for (std::string_view k : known)
      if (columns_.count(std::string(k))) keys.emplace_back(k);
    skipping_ = keys.empty();
    if (skipping_) {
      if (!warned_no_columns_)
        log::warn(NDJSON_READ_TARGET, "[BACKUP] import: row in {} has no columns matching destination — skipping it", table_);
      warned_no_columns_ = true;
      return {};
    }
    if (stmt_ && keys == keys_) return {};
    auto found = statements_.find(keys);
    if (found == statements_.end()) {
      std::string cols, params;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) cols += ", ", params += ", ";
        cols += db::quote_identifier(keys[i]);
        params += fmt::format("?{}", i + 1);
      }
      auto st = conn_.prepare(fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES ({})", db::quote_identifier(table_), cols, params));
      if (!st) return Err{BackupError::from_db(st.error())};
      found = statements_.emplace(keys, std::make_unique<db::Statement>(std::move(*st))).first;
    }
    keys_ = std::move(keys);
    stmt_ = found->second.get();
    return {};
  }

  void insert(const nlohmann::json& row) {
    static const nlohmann::json null_value;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      auto it = row.find(keys_[i]);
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

  void insert(const std::vector<RowCell>& row) {
    bound_.assign(keys_.size(), false);
    for (const auto& c : row) {
      const auto it = std::lower_bound(keys_.begin(), keys_.end(), c.key,
                                       [](const std::string& k, std::string_view v) { return std::string_view(k) < v; });
      if (it == keys_.end() || *it != c.key) continue;
      const auto i = static_cast<std::size_t>(it - keys_.begin());
      const int param = static_cast<int>(i + 1);
      db::DbStatus b;
      switch (c.kind) {
        case RowCell::Kind::Null: b = stmt_->bind_null(param); break;
        case RowCell::Kind::Integer: b = stmt_->bind_int64(param, c.integer); break;
        case RowCell::Kind::Real: b = stmt_->bind_double(param, c.real); break;
        case RowCell::Kind::Text: b = stmt_->bind_text(param, c.bytes); break;
        case RowCell::Kind::Blob:
          b = stmt_->bind_blob(param, std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
          break;
      }
      if (!b) {
        fail(b.error());
        return;
      }
      bound_[i] = true;
    }
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (!bound_[i])
        if (auto b = stmt_->bind_null(static_cast<int>(i + 1)); !b) {
          fail(b.error());
          return;
        }
    auto r = stmt_->step();
    (void)stmt_->reset();
    if (!r) {
      fail(r.error());
      return;
    }
    ++pending_;
  }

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
  if (zip_) zip_discard(zip_);
}

Result<ExportArchive, BackupError> ExportArchive::finish_open(zip_t* z, const ArchiveLimits& limits) {
  ExportArchive a;
  a.zip_ = z;
  a.limits_ = limits;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0) return Err{BackupError::zip("entry count unreadable")};
  if (static_cast<std::uint64_t>(n) > limits.max_entries)
    return Err{BackupError::malformed_export(
        fmt::format("archive holds {} entries, more than {} — refusing to read", n, limits.max_entries))};
  std::set<std::string> seen;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) return Err{BackupError::zip(zip_strerror(z))};
    std::string s(name);
    if (!seen.insert(s).second)
      return Err{BackupError::malformed_export("duplicate archive entry name: " + decode_utf8_lossy(s))};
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
  auto owned = std::make_unique<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
  if (!src) {
    std::string t = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Err{BackupError::zip(t)};
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!z) {
    BackupError e = open_error(zip_error_code_zip(&error));
    zip_error_fini(&error);
    zip_source_free(src);
    return Err{std::move(e)};
  }
  zip_error_fini(&error);
  auto a = finish_open(z, limits);
  if (a) a->bytes_ = std::move(owned);
  return a;
}

Result<ExportManifest, BackupError> read_export_manifest(ExportArchive& archive) {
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
  auto a = ExportArchive::open_file(archive_path);
  if (!a) return Err{a.error()};
  return read_export_manifest(*a);
}

bool check_archive_entry_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 64;
  for (char c : name)
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok) log::warn(NDJSON_READ_TARGET, "[BACKUP] import: rejecting suspicious archive entry name: {}", decode_utf8_lossy(name));
  return ok;
}

std::vector<std::string> list_archive_tables(const ExportArchive& archive) {
  std::vector<std::string> out;
  for (const std::string& n : archive.names()) {
    if (n.size() < NDJSON_SUFFIX.size() || n.compare(n.size() - NDJSON_SUFFIX.size(), NDJSON_SUFFIX.size(), NDJSON_SUFFIX) != 0)
      continue;
    std::string table = n.substr(0, n.size() - NDJSON_SUFFIX.size());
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

Result<std::uint64_t, BackupError> read_ndjson_table(ExportArchive& archive, std::string_view entry_name,
                                                     db::Connection& conn, std::string_view table) {
  auto cols = table_columns(conn, table);
  if (!cols) return Err{cols.error()};
  if (cols->empty()) return std::uint64_t{0};
  const std::set<std::string> column_set(cols->begin(), cols->end());
  const ArchiveLimits& lim = archive.limits();

  const std::string entry(entry_name);
  const zip_int64_t idx = zip_name_locate(archive.raw(), entry.c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0) return Err{BackupError::malformed_export(fmt::format("entry {}: {}", entry, zip_error_text(ZIP_ER_NOENT)))};
  zip_file_t* f = zip_fopen_index(archive.raw(), static_cast<zip_uint64_t>(idx), 0);
  if (!f) return Err{BackupError::malformed_export(fmt::format("entry {}: {}", entry, zip_strerror(archive.raw())))};
  EntryReader in(f);

  z_stream z{};
  if (inflateInit2(&z, 16 + 15) != Z_OK) return Err{BackupError::other("inflateInit2 failed")};
  struct ZEnd {
    z_stream* z;
    ~ZEnd() { inflateEnd(z); }
  } zend{&z};

  BatchInserter batch(conn, table, column_set, lim.max_batch_bytes);
  FlatRowReader flat;
  std::vector<RowCell> cells;
  std::string line;
  std::uint64_t entry_inflated = 0, entry_read = 0;
  std::vector<unsigned char> inbuf(READ_CHUNK), outbuf(INFLATE_CHUNK);
  bool gz_done = false, zip_done = false;

  auto take_line = [&]() -> Result<void, BackupError> {
    if (!is_valid_utf8(line))
      return Err{BackupError::malformed_export(fmt::format("NDJSON line in {} not UTF-8: invalid utf-8 sequence", entry))};
    const std::string_view text = trim_unicode(line);
    if (text.empty()) return {};
    if (flat.read(text, cells)) return batch.add(cells, line.size());
    if (json_depth(text, MAX_ROW_DEPTH) > MAX_ROW_DEPTH)
      return Err{BackupError::malformed_export(
          fmt::format("NDJSON row in {}: nesting deeper than {} levels", entry, MAX_ROW_DEPTH))};
    nlohmann::json row;
    try {
      row = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return Err{BackupError::malformed_export(fmt::format("NDJSON row in {}: {}", entry, e.what()))};
    }
    if (!row.is_object()) return Err{BackupError::malformed_export(fmt::format("NDJSON row in {} not object", entry))};
    return batch.add(row, line.size());
  };

  while (!gz_done) {
    if (z.avail_in == 0 && !zip_done) {
      auto got = in.read(inbuf.data(), inbuf.size());
      if (!got) return Err{BackupError::malformed_export(fmt::format("entry {}: {}", entry, got.error().text()))};
      if (*got == 0) zip_done = true;
      // The zip layer's own inflation is capped too (a deflated entry).
      entry_read += *got;
      if (entry_read > lim.max_entry_inflated)
        return Err{BackupError::malformed_export(
            fmt::format("entry {} inflates past {} bytes — refusing to import", entry, lim.max_entry_inflated))};
      z.next_in = inbuf.data();
      z.avail_in = static_cast<uInt>(*got);
    }
    z.next_out = outbuf.data();
    z.avail_out = static_cast<uInt>(outbuf.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) gz_done = true;
    else if (rc == Z_BUF_ERROR && zip_done && z.avail_in == 0) {
      if (entry_inflated == 0 && z.total_in == 0) break;  // an empty entry: no rows
      return Err{BackupError::malformed_export(fmt::format("entry {}: gzip data truncated", entry))};
    } else if (rc != Z_OK && rc != Z_BUF_ERROR)
      return Err{BackupError::malformed_export(fmt::format("entry {}: gzip: {}", entry, z.msg ? z.msg : "data error"))};
    const std::size_t have = outbuf.size() - z.avail_out;
    entry_inflated += have;
    archive.inflated_total += have;
    if (entry_inflated > lim.max_entry_inflated)
      return Err{BackupError::malformed_export(
          fmt::format("entry {} inflates past {} bytes — refusing to import", entry, lim.max_entry_inflated))};
    if (archive.inflated_total > lim.max_total_inflated)
      return Err{BackupError::malformed_export(
          fmt::format("archive inflates past {} bytes — refusing to import", lim.max_total_inflated))};
    const char* p = reinterpret_cast<const char*>(outbuf.data());
    std::size_t left = have;
    while (left > 0) {
      // Runs of empty lines cost nothing (a newline bomb is mostly that).
      if (line.empty())
        while (left > 0 && *p == '\n') ++p, --left;
      if (left == 0) break;
      const void* nl = std::memchr(p, '\n', left);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1 : left;
      if (line.size() + take > NDJSON_LINE_MAX_BYTES)
        return Err{BackupError::malformed_export(
            fmt::format("NDJSON line in {} exceeds {} bytes — refusing to parse", entry, NDJSON_LINE_MAX_BYTES))};
      line.append(p, take);
      p += take;
      left -= take;
      if (nl) {
        if (auto t = take_line(); !t) return Err{t.error()};
        line.clear();
      }
    }
  }
  if (!line.empty())
    if (auto t = take_line(); !t) return Err{t.error()};
  return batch.finish();
}

db::Value ndjson_value_to_sql(const nlohmann::json& v) {
  using J = nlohmann::json;
  switch (v.type()) {
    case J::value_t::null: return std::monostate{};
    case J::value_t::boolean: return std::int64_t{v.get<bool>() ? 1 : 0};
    case J::value_t::number_integer: return v.get<std::int64_t>();
    case J::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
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
        if (!bytes) continue;
        if (marker[9] == 'b') return db::Blob(bytes->begin(), bytes->end());
        return std::move(*bytes);  // a text marker stays TEXT
      }
      return v.dump(-1, ' ', false, J::error_handler_t::replace);
    }
    default: return v.dump(-1, ' ', false, J::error_handler_t::replace);
  }
}

std::string& FlatRowReader::buffer() {
  if (used_ == buffers_.size()) buffers_.push_back(std::make_unique<std::string>());
  std::string& b = *buffers_[used_++];
  b.clear();
  return b;
}

bool FlatRowReader::read(std::string_view text, std::vector<RowCell>& cells) {
  cells.clear();
  used_ = 0;
  FlatCursor c{text};
  c.skip_space();
  if (!c.eat('{')) return false;
  c.skip_space();
  if (c.peek() == '}') return false;  // no columns: the tree reader's message
  for (;;) {
    RowCell cell;
    bool escaped = false;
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
      c.skip_space();
      continue;
    }
    if (!c.eat('}')) return false;
    break;
  }
  c.skip_space();
  return c.at_end();
}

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
