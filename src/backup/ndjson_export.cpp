// Writing an export archive.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "backup/file_ops.hpp"
#include "backup/helpers.hpp"
#include "backup/ndjson.hpp"
#include "backup/paths.hpp"
#include "backup/snapshot.hpp"
#include "backup/snapshot_take.hpp"
#include "backup/zip_writer.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "base/log.hpp"
#include "base/time.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {

// Copies the exported tables of a SQLite database into a zip, then publishes the zip and its
// sidecar as a pair. Control runs from export_workspace_ndjson to export_table for each table and
// on to run_pages, which encodes each row into a TableSink; the sink feeds gzip, and gzip feeds
// the zip entry. The pages depend on the single connection and its open transaction, so nothing
// may commit between tables. Publishing is ordered: staged files, journal, sidecar, archive,
// journal removal. finish_interrupted_exports reads the same journal later and relies on the exact
// texts written here.
constexpr std::string_view EXPORT_TARGET = "lumora_lib::backup::ndjson";
constexpr std::size_t LINE_BUFFER = 64 * 1024;

BackupError sql_error(const db::DbError& e) { return BackupError::from_db(e); }

// A path's bytes as hexadecimal digits: a destination need not be UTF-8.
std::string hex_of(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The byte must be unsigned here, as a negative char would index before DIGITS. The path "/a"
  // (bytes 0x2f 0x61) becomes "2f61".
  for (unsigned char c : bytes) {
    out.push_back(DIGITS[c >> 4]);
    out.push_back(DIGITS[c & 15]);
  }
  return out;
}
// Inverse of hex_of and as narrow as its output: an odd length, an upper-case digit or any other
// character gives nullopt. Empty input gives an empty string, not nullopt, so the caller tests for
// that separately.
std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// nullopt means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Streams rows of one table into its gzip member through a 64 KiB buffer.
class TableSink {
 public:
  // The clamp keeps the count passed to the gzip member between 1 and 4: one processor gives 2 - 1
  // = 1, four give 3, sixteen give 5 - 1 = 4. The reserve is twice the flush threshold, so a row
  // that crosses the threshold seldom makes the buffer grow.
  explicit TableSink(ZipWriter& zip) : gz_(zip, std::clamp(allowed_processors(), 2u, 5u) - 1) { line_.reserve(LINE_BUFFER * 2); }
  std::string& buffer() { return line_; }
  // Called after a whole row, so the buffer passes 65,536 bytes by at most the last row, however
  // long that row is.
  WriteStatus maybe_flush() { return line_.size() >= LINE_BUFFER ? flush() : WriteStatus{}; }
  WriteStatus flush() {
    if (line_.empty()) return {};
    auto s = gz_.write(line_.data(), line_.size());
    // Cleared before the status is looked at: text from a failed write is dropped and not sent
    // again by a later flush. The string keeps its capacity for the next rows.
    line_.clear();
    // The system error code is kept where the failure has one; other failures are reported as EIO.
    if (!s) return Err{BackupError::io(db::IoError{s.error().as_io() ? s.error().as_io()->code : EIO,
                                                   "buf flush: " + s.error().display()})};
    return {};
  }
  // The buffered tail has to go out before the gzip member ends, or the last rows of the table
  // would be lost. The caller ends the zip entry only after this succeeds.
  WriteStatus finish() {
    if (auto f = flush(); !f) return f;
    return gz_.finish();
  }

 private:
  GzipMember gz_;
  std::string line_;
};

// Runs the pages of one pass: `first` once, then `next` bound to the last
// key until a page comes back short. key_col is the index of the key in the
// result (the row object holds the columns before extra_from).
Result<std::uint64_t, BackupError> run_pages(db::Connection& conn, const std::string& first, const std::string& next,
                                             int key_col, int object_columns, TableSink& sink,
                                             const std::atomic<bool>& cancel) {
  std::uint64_t rows = 0;
  // Key of the last row written. It keeps its SQL type when bound to the next page, so a blob key
  // is compared as a blob and a rowid as an integer.
  db::Value cursor;
  bool first_page = true;
  std::vector<int> order;
  for (;;) {
    // Cancellation is seen between pages, so up to 10,000 more rows may be written after the flag
    // is set.
    if (cancel.load()) return Err{BackupError::cancelled()};
    auto st = conn.prepare_cached(first_page ? first : next);
    if (!st) return Err{sql_error(st.error())};
    if (!first_page)
      if (auto b = st->bind(1, cursor); !b) return Err{sql_error(b.error())};
    // Column indexes sorted by the bytes of their names, worked out once from the first page; the
    // later statement selects the same columns. Columns named id, body, At give the order 2, 1, 0,
    // as upper case sorts before lower case.
    if (order.empty()) {
      order.resize(static_cast<std::size_t>(object_columns));
      for (int i = 0; i < object_columns; ++i) order[static_cast<std::size_t>(i)] = i;
      std::sort(order.begin(), order.end(), [&](int a, int b) {
        return std::string_view(sqlite3_column_name(st->raw(), a)) < std::string_view(sqlite3_column_name(st->raw(), b));
      });
    }
    std::size_t in_page = 0;
    for (;;) {
      auto row = st->step();
      if (!row) return Err{sql_error(row.error())};
      if (!*row) break;
      append_row_object(st->raw(), object_columns, order, sink.buffer());
      sink.buffer() += '\n';
      if (auto f = sink.maybe_flush(); !f) return Err{f.error()};
      // The key is read while the row is still current, since the next step replaces it. It comes
      // from the key column even when that column is not part of the row object.
      auto key = st->get_value(key_col);
      if (!key) return Err{sql_error(key.error())};
      cursor = std::move(*key);
      ++in_page;
    }
    rows += in_page;
    first_page = false;
    // A short page ends the pass. 25,000 rows take pages of 10,000, 10,000 and 5,000; exactly
    // 20,000 rows take a third, empty page to find the end.
    if (in_page < EXPORT_PAGE_ROWS) return rows;
  }
}

// Every row of one table: by id (with a rowid pass for ids the keyed pages
// cannot reach) or by rowid.
Result<std::uint64_t, BackupError> export_table(db::Connection& conn, const std::string& table, TableSink& sink,
                                                const std::atomic<bool>& cancel) {
  auto info = conn.prepare("PRAGMA table_info(" + db::quote_identifier(table) + ")");
  if (!info) return Err{sql_error(info.error())};
  int columns = 0;
  bool has_id = false;
  for (;;) {
    auto row = info->step();
    if (!row) return Err{sql_error(row.error())};
    if (!*row) break;
    ++columns;
    // Column 1 of table_info is the column's name. The comparison is case-sensitive, so a column
    // named "ID" sends the table down the rowid path.
    auto name = info->get_text(1);
    if (name && *name == "id") has_id = true;
  }
  const std::string q = db::quote_identifier(table);
  const std::string limit = fmt::format(" LIMIT {}", EXPORT_PAGE_ROWS);
  // The rowid is selected after the table's own columns, so its index equals the column count. It
  // drives the paging but stays out of the row object, which stops before that index.
  if (!has_id) {
    return run_pages(conn, "SELECT *, rowid FROM " + q + " ORDER BY rowid" + limit,
                     "SELECT *, rowid FROM " + q + " WHERE rowid > ?1 ORDER BY rowid" + limit, columns, columns, sink,
                     cancel);
  }
  // The keyed pass reads ids greater than the empty text: every non-empty
  // text and every blob.
  int id_col = -1;
  {
    // LIMIT 0 reads no row; the statement is prepared just to learn where id stands in the result
    // of SELECT *.
    auto probe = conn.prepare("SELECT * FROM " + q + " LIMIT 0");
    if (!probe) return Err{sql_error(probe.error())};
    for (int i = 0; i < probe->column_count(); ++i)
      if (probe->column_name(i) == "id") id_col = i;
  }
  // Here the key is one of the row's own columns, so nothing extra is selected. SQLite sorts NULL
  // first, then numbers, text and blobs, which is why a table with numeric ids yields nothing in
  // this pass and is written wholly by the next one.
  auto keyed = run_pages(conn, "SELECT * FROM " + q + " WHERE id > '' ORDER BY id" + limit,
                         "SELECT * FROM " + q + " WHERE id > ?1 ORDER BY id" + limit, id_col, columns, sink, cancel);
  if (!keyed) return keyed;
  // NULL, numeric and empty ids, by rowid. A table without rowid has none
  // of these (its key is NOT NULL) and is skipped.
  const std::string rest = " (id IS NULL OR NOT (id > ''))";
  auto probe = conn.prepare("SELECT rowid FROM " + q + " LIMIT 0");
  // A failed prepare is taken as the sign of a table without rowid, so it ends the table with the
  // keyed count and is not an error.
  if (!probe) return keyed;
  auto others = run_pages(conn, "SELECT *, rowid FROM " + q + " WHERE" + rest + " ORDER BY rowid" + limit,
                          "SELECT *, rowid FROM " + q + " WHERE" + rest + " AND rowid > ?1 ORDER BY rowid" + limit,
                          columns, columns, sink, cancel);
  if (!others) return others;
  return *keyed + *others;
}

}  // namespace

// Falls back to 1 when the affinity cannot be read. A process pinned to 2 of 16 processors gets 2.
unsigned allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// The path is converted first and the object is assembled apart from j, so an exception on the way
// leaves j as it was. Insertion order is the key order the reader sees.
void to_json(nlohmann::ordered_json& j, const ExportResult& r) {
  std::string dest = utf8_path_or_throw(r.destinationPath);
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& [k, v] : r.rowCountsPerTable) counts[k] = v;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["destinationPath"] = std::move(dest);
  out["byteSize"] = r.byteSize;
  out["rowCountTotal"] = r.rowCountTotal;
  out["rowCountsPerTable"] = std::move(counts);
  out["durationMs"] = r.durationMs;
  out["sha256"] = r.sha256;
  j = std::move(out);
}

std::pair<std::optional<std::string>, std::optional<std::string>> read_export_roots(db::WorkspaceDb& profile,
                                                                                  const std::string& workspace_id) {
  auto reader = profile.checkout_reader();
  if (!reader) return {};
  auto st = (*reader)->prepare("SELECT roots, rootPath FROM entities WHERE id = ?1 AND kind = 'workspace'");
  if (!st || !st->bind_text(1, workspace_id)) return {};
  auto row = st->step();
  if (!row || !*row) return {};
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  // A NULL column leaves its half of the pair absent while the other half is still returned.
  if (auto r = st->get_optional_text(0); r && *r) out.first = std::string(**r);
  if (auto p = st->get_optional_text(1); p && *p) out.second = std::string(**p);
  return out;
}

Result<ExportResult, BackupError> export_workspace_ndjson(const ExportRequest& req) {
  auto lock = take_snapshot_lock(EXPORT_TARGET);
  const auto started = std::chrono::steady_clock::now();

  struct stat st{};
  // Checked before any folder is created, so a missing source leaves nothing behind. Whatever stat
  // reports, the error carries ENOENT.
  if (::stat(req.source_db.c_str(), &st) != 0)
    return Err{BackupError::io(db::IoError{ENOENT, "source db missing: " + req.source_db.string()})};
  if (int e = FileOps::create_directories(req.staging_dir)) return Err{BackupError::io(e)};
  if (req.destination.has_parent_path())
    if (int e = FileOps::create_directories(req.destination.parent_path())) return Err{BackupError::io(e)};

  // One id names the staged archive, its sidecar and the journal, so fail removes the files of
  // this export and no others.
  const std::string id = uuid_hex32();
  const fs::path staged = req.staging_dir / (id + "-export.zip");
  const fs::path staged_meta = req.staging_dir / (id + "-export.zip.meta.json");
  int fd = -1;
  // Common exit for failures after this point: closes the descriptor if it is still open and
  // removes both staged files, whether or not they exist yet. It leaves the journal alone; the
  // steps that write one decide about it themselves.
  auto fail = [&](BackupError e) -> Result<ExportResult, BackupError> {
    if (fd >= 0) (void)FileOps::close(fd);
    fd = -1;
    (void)remove_file_with_retry(staged);
    (void)remove_file_with_retry(staged_meta);
    return Err{std::move(e)};
  };

  if (::stat(req.source_db.c_str(), &st) != 0) return fail(BackupError::io(errno));
  ExportManifest m;
  m.sourceDbByteSize = static_cast<std::uint64_t>(st.st_size);

  auto conn = db::Connection::open(req.source_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(sql_error(conn.error()));
  (void)conn->busy_timeout(5000);
  // One read transaction for every page: the archive is one state of the
  // database, whatever the application commits meanwhile.
  if (auto b = conn->exec("BEGIN"); !b) return fail(sql_error(b.error()));
  {
    // A plain BEGIN in SQLite fixes the read state at the first read, not at BEGIN itself, so this
    // query or the table list below is what pins it.
    auto v = conn->prepare("SELECT COALESCE(MAX(version), 0) FROM " + db::quote_identifier(db::MIGRATION_HISTORY_TABLE));
    // A database whose history table cannot be queried keeps version 0 and is still exported.
    // Larger values are capped at the 32-bit maximum so that they do not wrap.
    if (v) {
      auto n = query_single_i64(*v);
      if (n && *n > 0) m.schemaVersion = *n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(*n);
    }
  }
  std::vector<std::string> tables;
  {
    // In LIKE the underscore stands for any one character, so these patterns are broader than they
    // look. is_exported_table then drops further names by suffix and by exact match.
    auto q = conn->prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '%_fts%' "
        "AND name NOT LIKE 'fts_%' ORDER BY name");
    if (!q) return fail(sql_error(q.error()));
    for (;;) {
      auto row = q->step();
      if (!row) return fail(sql_error(row.error()));
      if (!*row) break;
      auto name = q->get_text(0);
      if (!name) return fail(sql_error(name.error()));
      if (is_exported_table(*name)) tables.emplace_back(*name);
    }
  }

  if (int e = FileOps::open(staged, O_WRONLY | O_CREAT | O_TRUNC, 0644, fd)) return fail(BackupError::io(e));
  const auto [tables_time, tables_date] = dos_time_date(static_cast<std::int64_t>(time::now_ms()));
  const auto [meta_time, meta_date] = dos_time_date(static_cast<std::int64_t>(time::now_ms()));
  {
    ZipWriter zip(fd);
    for (const std::string& table : tables) {
      if (req.cancel->load()) return fail(BackupError::cancelled());
      if (auto b = zip.begin_entry(table + std::string(NDJSON_SUFFIX), ZipWriter::Method::Stored, tables_time,
                                   tables_date);
          !b)
        return fail(b.error());
      // Each table gets its own sink and so its own gzip member, finished before the zip entry
      // that holds it is ended.
      TableSink sink(zip);
      auto n = export_table(*conn, table, sink, *req.cancel);
      if (!n) return fail(n.error());
      if (auto f = sink.finish(); !f) return fail(f.error());
      if (auto e = zip.end_entry(); !e) return fail(e.error());
      m.rowCounts[table] = *n;
    }
    (void)conn->exec("COMMIT");
    m.createdAtMs = static_cast<std::int64_t>(time::now_ms());
    m.deviceId = req.device_id;
    m.hostname = req.hostname;
    m.appVersion = req.app_version;
    m.workspaceRoots = req.workspace_roots;
    m.originRootPath = req.origin_root_path;
    // sha256 is still empty here: the archive cannot contain its own hash. The sidecar made below
    // carries it.
    const std::string text = export_manifest_text(m);
    if (auto b = zip.begin_entry(MANIFEST_ENTRY, ZipWriter::Method::Deflate, meta_time, meta_date); !b)
      return fail(b.error());
    if (auto w = zip.write(text.data(), text.size()); !w) return fail(w.error());
    if (auto e = zip.end_entry(); !e) return fail(e.error());
    if (auto f = zip.finish(); !f) return fail(f.error());
  }
  if (int e = FileOps::fsync(fd)) return fail(BackupError::io(e));
  // fd is cleared before the close, so that a failing close does not make fail close the same
  // descriptor number again.
  const int closing = fd;
  fd = -1;
  if (int e = FileOps::close(closing)) return fail(BackupError::io(e));
  *conn = db::Connection();

  auto sha = sha256_file_hex(staged);
  if (!sha) return fail(sha.error());
  if (::stat(staged.c_str(), &st) != 0) return fail(BackupError::io(errno));
  const auto byte_size = static_cast<std::uint64_t>(st.st_size);

  // The sidecar differs from the inner manifest in two fields, its hash and its own creation time.
  // m stays unchanged because the journal needs the text that went into the archive.
  ExportManifest side = m;
  side.createdAtMs = static_cast<std::int64_t>(time::now_ms());
  side.sha256 = *sha;
  nlohmann::ordered_json sj = nlohmann::ordered_json::parse(export_manifest_text(side));
  if (auto w = atomic_write_json(staged_meta, sj); !w) return fail(w.error());

  // The sidecar lands first and the archive last, so an archive at the
  // destination always has its sidecar beside it. While they move, a
  // journal in the staging folder names them: the next start removes a
  // sidecar whose archive never came (finish_interrupted_exports).
  const fs::path final_meta = path_with_suffix(req.destination, ".meta.json");
  const fs::path journal = req.staging_dir / (id + std::string(EXPORT_JOURNAL_SUFFIX));
  {
    nlohmann::ordered_json j;
    // Hexadecimal because JSON strings must be UTF-8 and the JSON library throws when it dumps
    // other bytes.
    j["destination"] = hex_of(req.destination.native());
    j["archiveManifest"] = export_manifest_text(m);
    // Size and inner manifest identify this archive at start-up without hashing the whole file
    // again.
    j["archiveByteSize"] = byte_size;
    j["sidecar"] = sj.dump(2);
    if (auto w = atomic_write_json(journal, j); !w) return fail(w.error());
  }
  auto drop_journal = [&] { (void)remove_file_with_retry(journal); };
  // If this move fails the archive has not moved either, so there is nothing for a later start to
  // finish and the journal can go.
  if (auto mv = move_into_place(staged_meta, final_meta); !mv) {
    log::warn(EXPORT_TARGET, "[BACKUP] export sidecar rename failed: {} -> {} ({})", staged_meta.string(), final_meta.string(),
              mv.error().message());
    drop_journal();
    return fail(BackupError::io(mv.error()));
  }
  if (auto mv = move_into_place(staged, req.destination); !mv) {
    // The sidecar goes too; when it cannot, the journal stays for the next start.
    if (remove_file_with_retry(final_meta)) drop_journal();
    return fail(BackupError::io(mv.error()));
  }
  drop_journal();

  ExportResult r;
  r.destinationPath = req.destination;
  r.byteSize = byte_size;
  for (const auto& [k, v] : m.rowCounts) r.rowCountTotal += v;
  r.rowCountsPerTable = m.rowCounts;
  r.durationMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  r.sha256 = *sha;
  return r;
}

void finish_interrupted_exports(const fs::path& staging_dir) {
  std::error_code ec;
  fs::directory_iterator it(staging_dir, ec);
  if (ec) return;
  // Paths are gathered before any is handled, so files are not removed while the folder is being
  // walked.
  std::vector<fs::path> journals;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() > EXPORT_JOURNAL_SUFFIX.size() && name.ends_with(EXPORT_JOURNAL_SUFFIX)) journals.push_back(it->path());
  }
  for (const fs::path& journal : journals) {
    const auto text = file_bytes(journal);
    // A journal that cannot be read, parsed or decoded is passed over, and the files at its
    // destination are left alone.
    if (!text) continue;
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) continue;
    auto text_at = [&](const char* key) -> std::string {
      auto v = j.find(key);
      return v != j.end() && v->is_string() ? v->get<std::string>() : std::string();
    };
    const auto destination_bytes = bytes_of_hex(text_at("destination"));
    const std::string sidecar = text_at("sidecar");
    if (!destination_bytes || destination_bytes->empty() || sidecar.empty()) continue;
    const fs::path destination(*destination_bytes);
    const fs::path final_meta = path_with_suffix(destination, ".meta.json");
    // The archive counts as arrived when the destination holds it: its size
    // and its manifest are the journal's.
    bool arrived = false;
    struct stat st{};
    // The cheap size comparison comes first; the archive is opened only when its size matches.
    const auto size = j.find("archiveByteSize");
    if (::stat(destination.c_str(), &st) == 0 && size != j.end() && size->is_number_unsigned() &&
        static_cast<std::uint64_t>(st.st_size) == size->get<std::uint64_t>()) {
      auto manifest = read_export_manifest(destination);
      // Parsing the manifest and writing it again must give the same bytes as the journal's text,
      // so a change to export_manifest_text affects this comparison too.
      arrived = manifest && export_manifest_text(*manifest) == text_at("archiveManifest");
    }
    // Only a sidecar with exactly the journal's bytes is removed. A missing file compares unequal,
    // and so does a sidecar left there by another export, so both are skipped.
    if (arrived || file_bytes(final_meta) != sidecar) continue;
    if (auto rm = remove_file_with_retry(final_meta); !rm)
      log::warn(EXPORT_TARGET, "[BACKUP] interrupted export: removing the sidecar {} failed ({})", final_meta.string(),
                rm.error().message());
    else
      log::info(EXPORT_TARGET, "[BACKUP] interrupted export: removed the sidecar {} whose archive never arrived",
                final_meta.string());
  }
}

}  // namespace lumora::backup
