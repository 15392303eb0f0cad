// Importing an export archive into a new database and swapping it in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "backup/file_ops.hpp"
#include "backup/helpers.hpp"
#include "backup/ndjson.hpp"
#include "backup/paths.hpp"
#include "backup/retention.hpp"
#include "backup/snapshot.hpp"
#include "backup/snapshot_take.hpp"
#include "db/connection.hpp"
#include "db/entity_fields.hpp"
#include "db/entity_json.hpp"
#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "base/log.hpp"
#include "base/time.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view IMPORT_TARGET = "lumora_lib::backup::ndjson";
constexpr std::string_view STAGE_PREFIX = ".lumora-import-";
constexpr const char* IMPORT_SIDECARS[] = {"-wal", "-shm"};
// Room kept free on the volume beyond what the rows inflate to.
constexpr std::uint64_t FREE_SPACE_RESERVE = 16ull << 20;

bool import_exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// The staged file is thrown away unless the whole load, the check and the
// flush before the swap succeed, so the load needs no durability of its
// own: a write-ahead log would write every page twice and flush at each of
// its checkpoints (about one per 4 MB, each one wait on a busy disk). The
// journal stays in memory, so a failed batch still rolls back; the file
// returns to WAL before the check.
Result<db::Connection, BackupError> open_import_connection(const fs::path& path) {
  auto conn = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return Err{BackupError::from_db(conn.error())};
  (void)conn->exec("PRAGMA journal_mode=MEMORY");
  if (auto s = conn->exec("PRAGMA synchronous=OFF"); !s) return Err{BackupError::from_db(s.error())};
  // The workspace connections' page cache: the unique indexes stay in place
  // during the load and are read back page by page with a smaller one.
  if (auto s = conn->exec("PRAGMA cache_size=-16000"); !s) return Err{BackupError::from_db(s.error())};
  if (auto s = conn->exec("PRAGMA foreign_keys=OFF"); !s) return Err{BackupError::from_db(s.error())};
  return std::move(*conn);
}

Result<void, BackupError> check_rows(db::Connection& conn, const fs::path& path) {
  auto st = conn.prepare("PRAGMA integrity_check");
  if (!st) return Err{BackupError::from_db(st.error())};
  std::vector<std::string> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return Err{BackupError::from_db(row.error())};
    if (!*row) break;
    auto t = st->get_optional_text(0);
    rows.emplace_back(t && *t ? std::string(**t) : std::string());
  }
  if (rows.size() == 1 && ascii_iequal(rows[0], "ok")) return {};
  std::string reason;
  for (std::size_t i = 0; i < rows.size(); ++i) reason += (i ? "; " : "") + rows[i];
  return Err{BackupError::integrity_check_failed(path, reason)};
}

Result<void, BackupError> fsync_file(const fs::path& p) {
  int fd = -1;
  if (int e = FileOps::open(p, O_RDONLY, 0, fd)) return Err{BackupError::io(e)};
  const int e = FileOps::fsync(fd);
  (void)FileOps::close(fd);
  if (e) return Err{BackupError::io(e)};
  return {};
}

// Puts staged at dest. The previous file first gets its set-aside name as a
// second link (so dest names a database at every moment) and its sidecars
// follow it; the rename of staged over dest is the switch. A failure before
// the switch leaves dest as it was.
Result<void, BackupError> swap_in(const fs::path& staged, const fs::path& dest) {
  std::optional<fs::path> aside;
  if (import_exists_no_follow(dest)) {
    // Commits still in the live WAL go into the main file first, so the
    // file set aside, and dest until the switch, are whole on their own.
    (void)checkpoint_truncate(dest);
    const fs::path name = beside(dest, ".corrupt-pre-import-" + file_stamp(time::now_ms()) + ".sqlite");
    if (int e = FileOps::link(dest, name); e) {
      // No hard links on this volume: a flushed copy under a temporary name.
      const fs::path part = path_with_suffix(name, ".part-" + uuid_hex32());
      auto c = copy_file_flushed(dest, part);
      if (c) c = rename_with_retry(part, name);
      if (!c) {
        (void)remove_file_with_retry(part);
        return Err{BackupError::io(c.error())};
      }
    }
    aside = name;
    for (const char* s : IMPORT_SIDECARS) {
      const fs::path x = path_with_suffix(dest, s);
      if (import_exists_no_follow(x)) (void)rename_with_retry(x, path_with_suffix(name, s));
    }
  } else {
    for (const char* s : IMPORT_SIDECARS) (void)remove_file_with_retry(path_with_suffix(dest, s));
  }
  if (auto r = rename_with_retry(staged, dest); !r) {
    if (aside) {
      for (const char* s : IMPORT_SIDECARS) {
        const fs::path moved = path_with_suffix(*aside, s);
        if (import_exists_no_follow(moved)) (void)rename_with_retry(moved, path_with_suffix(dest, s));
      }
      (void)remove_file_with_retry(*aside);
    }
    return Err{BackupError::io(r.error())};
  }
  fsync_dir_best_effort(dest.parent_path().empty() ? fs::path(".") : dest.parent_path());
  return {};
}

// The one statement that finds an entity row every read would fail on or
// stumble over: a value of the wrong type for its field (an id that is
// null or a blob, a blob for a text), an unknown kind, a JSON-valued field
// that is not JSON, a text past the written record's cap. Its first row
// names the entity and why.
std::string refused_entity_sql() {
  std::string kinds;
  for (std::string_view k : db::ENTITY_KIND_NAMES) kinds += (kinds.empty() ? "'" : ", '") + std::string(k) + "'";
  std::string cases;
  const auto when = [&](const std::string& test, std::string_view field, std::string_view why) {
    cases += fmt::format(" WHEN {} THEN '`{}` {}'", test, field, why);
  };
  const auto text = [&](std::string_view field, bool required) {
    const std::string c = db::quote_identifier(field);
    when(fmt::format("typeof({}) NOT IN ('text'{})", c, required ? "" : ", 'null'"), field,
         required ? "is not text" : "is neither text nor absent");
    when(fmt::format("length(CAST({} AS BLOB)) > {}", c, db::MAX_ENTITY_TEXT_BYTES), field,
         fmt::format("is past {} bytes", db::MAX_ENTITY_TEXT_BYTES));
  };
  const auto typed = [&](std::string_view field, std::string_view types, std::string_view what) {
    when(fmt::format("typeof({}) NOT IN ({}, 'null')", db::quote_identifier(field), types), field, what);
  };
#define LUMORA_REQ_TEXT(f) text(#f, true);
#define LUMORA_KIND(f) \
  text(#f, true);      \
  when(fmt::format("{} NOT IN ({})", db::quote_identifier(#f), kinds), #f, "is no kind of entity");
#define LUMORA_OPT_TEXT(f) text(#f, false);
#define LUMORA_OPT_BOOL(f) typed(#f, "'integer'", "is not a boolean");
#define LUMORA_OPT_INT(f) typed(#f, "'integer'", "is not an integer");
#define LUMORA_OPT_REAL(f) typed(#f, "'integer', 'real'", "is not a number");
#define LUMORA_X(num, field, cls) LUMORA_FIELD_CHECK_##cls(field)
#define LUMORA_FIELD_CHECK_ReqText LUMORA_REQ_TEXT
#define LUMORA_FIELD_CHECK_Kind LUMORA_KIND
#define LUMORA_FIELD_CHECK_OptText LUMORA_OPT_TEXT
#define LUMORA_FIELD_CHECK_OptBool LUMORA_OPT_BOOL
#define LUMORA_FIELD_CHECK_OptInt LUMORA_OPT_INT
#define LUMORA_FIELD_CHECK_OptReal LUMORA_OPT_REAL
  LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
#undef LUMORA_FIELD_CHECK_ReqText
#undef LUMORA_FIELD_CHECK_Kind
#undef LUMORA_FIELD_CHECK_OptText
#undef LUMORA_FIELD_CHECK_OptBool
#undef LUMORA_FIELD_CHECK_OptInt
#undef LUMORA_FIELD_CHECK_OptReal
#undef LUMORA_REQ_TEXT
#undef LUMORA_KIND
#undef LUMORA_OPT_TEXT
#undef LUMORA_OPT_BOOL
#undef LUMORA_OPT_INT
#undef LUMORA_OPT_REAL
  for (std::string_view field : db::ENTITY_JSON_FIELDS) {
    const std::string c = db::quote_identifier(field);
    when(fmt::format("{} IS NOT NULL AND NOT json_valid({})", c, c), field, "is not valid JSON");
  }
  return "SELECT substr(quote(id), 1, 80), why FROM (SELECT id, CASE" + cases +
         " END AS why FROM entities) WHERE why IS NOT NULL LIMIT 1";
}

// An archive row that would break the workspace's reads refuses the import,
// naming the entity and the field; the previous database stays.
Result<void, BackupError> check_entity_rows(db::Connection& conn) {
  auto st = conn.prepare(refused_entity_sql());
  if (!st) return Err{BackupError::from_db(st.error())};
  auto row = st->step();
  if (!row) return Err{BackupError::from_db(row.error())};
  if (!*row) return {};
  const auto id = st->get_text(0);
  const auto why = st->get_text(1);
  return Err{BackupError::other(fmt::format("the archive's entity {} cannot be imported: its field {}; the workspace was left as it was",
                                            id ? std::string(*id) : std::string("?"), why ? std::string(*why) : std::string("?")))};
}

bool skipped_by_import(std::string_view table) {
  return table == db::MIGRATION_HISTORY_TABLE || (!table.empty() && table[0] == '_') ||
         table.find("_fts") != std::string_view::npos;
}

}  // namespace

Result<std::vector<DeferredSchemaObject>, BackupError> defer_bulk_load_work(db::Connection& conn) {
  std::vector<DeferredSchemaObject> out;
  {
    auto st = conn.prepare(
        "SELECT m.type, m.name, m.sql FROM sqlite_master m WHERE m.sql IS NOT NULL AND ("
        "(m.type = 'index' AND NOT EXISTS (SELECT 1 FROM pragma_index_list(m.tbl_name) l "
        "WHERE l.name = m.name AND l.\"unique\")) OR "
        "(m.type = 'trigger' AND m.tbl_name = 'entities' AND instr(m.sql, 'entities_fts') > 0)) ORDER BY m.rowid");
    if (!st) return Err{BackupError::from_db(st.error())};
    for (;;) {
      auto row = st->step();
      if (!row) return Err{BackupError::from_db(row.error())};
      if (!*row) break;
      DeferredSchemaObject o;
      o.type = std::string(*st->get_text(0));
      o.name = std::string(*st->get_text(1));
      o.sql = std::string(*st->get_text(2));
      out.push_back(std::move(o));
    }
  }
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::Immediate);
  if (!tx) return Err{BackupError::from_db(tx.error())};
  for (const auto& o : out) {
    const std::string drop = (o.type == "index" ? "DROP INDEX " : "DROP TRIGGER ") + db::quote_identifier(o.name);
    if (auto d = conn.exec(drop); !d) return Err{BackupError::from_db(d.error())};
  }
  if (auto c = tx->commit(); !c) return Err{BackupError::from_db(c.error())};
  return out;
}

Result<void, BackupError> restore_bulk_load_work(db::Connection& conn, const std::vector<DeferredSchemaObject>& objects) {
  if (objects.empty()) return {};
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::Immediate);
  if (!tx) return Err{BackupError::from_db(tx.error())};
  for (const char* type : {"index", "trigger"})
    for (const auto& o : objects) {
      if (o.type != type) continue;
      if (auto s = conn.exec(o.sql); !s) return Err{BackupError::from_db(s.error())};
    }
  if (auto c = tx->commit(); !c) return Err{BackupError::from_db(c.error())};
  return {};
}

void to_json(nlohmann::ordered_json& j, const ImportResult& r) {
  std::string dest = utf8_path_or_throw(r.destinationDb);
  nlohmann::ordered_json counts = nlohmann::ordered_json::object(), skipped = nlohmann::ordered_json::object();
  for (const auto& [k, v] : r.rowCountsPerTable) counts[k] = v;
  for (const auto& [k, v] : r.skippedRowsPerTable) skipped[k] = v;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["destinationDb"] = std::move(dest);
  out["rowCountTotal"] = r.rowCountTotal;
  out["rowCountsPerTable"] = std::move(counts);
  out["schemaVersionAtExport"] = r.schemaVersionAtExport;
  out["durationMs"] = r.durationMs;
  out["workspaceRoots"] = r.workspaceRoots ? nlohmann::ordered_json(*r.workspaceRoots) : nlohmann::ordered_json();
  out["skippedRowsPerTable"] = std::move(skipped);
  out["addedRoots"] = r.addedRoots;
  j = std::move(out);
}

void sweep_stale_import_stages(const fs::path& folder, std::uint64_t max_age_ms) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (name.rfind(STAGE_PREFIX, 0) != 0) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const auto mtime = it->last_write_time(e2);
    if (e2) continue;
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - mtime).count();
    if (age >= 0 && static_cast<std::uint64_t>(age) >= max_age_ms) (void)remove_file_with_retry(it->path());
  }
}

namespace {
Result<bool, BackupError> table_in_schema(db::Connection& conn, const std::string& table) {
  auto st = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st) return Err{BackupError::from_db(st.error())};
  if (auto b = st->bind_text(1, table); !b) return Err{BackupError::from_db(b.error())};
  auto row = st->step();
  if (!row) return Err{BackupError::from_db(row.error())};
  return *row;
}
}  // namespace

void sweep_import_stages_if_idle(const fs::path& folder) {
  auto idle = snapshot_lock().try_lock();
  if (!idle) return;  // an import may be writing its stage right now
  sweep_stale_import_stages(folder, 0);
}

Result<ImportResult, BackupError> import_workspace_ndjson(const ImportRequest& req) {
  auto lock = take_snapshot_lock(IMPORT_TARGET);
  const auto started = std::chrono::steady_clock::now();

  struct stat st{};
  if (::stat(req.archive.c_str(), &st) != 0)
    return Err{BackupError::io(db::IoError{ENOENT, "export missing: " + req.archive.string()})};
  const fs::path folder = req.destination_db.parent_path().empty() ? fs::path(".") : req.destination_db.parent_path();
  if (int e = FileOps::create_directories(folder)) return Err{BackupError::io(e)};

  auto archive = ExportArchive::open_file(req.archive, req.limits);
  if (!archive) return Err{archive.error()};
  auto manifest = read_export_manifest(*archive);
  if (!manifest) return Err{manifest.error()};
  if (manifest->formatVersion > EXPORT_FORMAT_VERSION)
    return Err{BackupError::unsupported_export_format(manifest->formatVersion)};
  if (manifest->schemaVersion > req.current_schema_version)
    return Err{BackupError::schema_too_new(manifest->schemaVersion, req.current_schema_version)};

  // The rows land in the destination's folder: check its volume first,
  // and never let them inflate past what it can hold.
  if (auto f = require_free_space(folder, static_cast<std::uint64_t>(st.st_size) + FREE_SPACE_RESERVE); !f)
    return Err{f.error()};
  auto free = free_bytes(folder);
  if (!free) return Err{free.error()};
  ArchiveLimits limits = req.limits;
  const std::uint64_t room = *free > FREE_SPACE_RESERVE ? *free - FREE_SPACE_RESERVE : 0;
  const bool space_bound = room < limits.max_total_inflated;
  if (space_bound) limits.max_total_inflated = room;
  archive = ExportArchive::open_file(req.archive, limits);
  if (!archive) return Err{archive.error()};

  sweep_stale_import_stages(folder, 3'600'000);
  const fs::path staged = folder / (std::string(STAGE_PREFIX) + uuid_hex32() + ".sqlite");
  auto fail = [&](BackupError e) -> Result<ImportResult, BackupError> {
    for (const char* s : {"", "-wal", "-shm", "-journal"}) (void)remove_file_with_retry(path_with_suffix(staged, s));
    return Err{std::move(e)};
  };

  {
    auto built = db::WorkspaceDb::open(staged);
    if (!built) return fail(BackupError::other("build import schema via migrations: " + built.error().display()));
  }
  auto conn = open_import_connection(staged);
  if (!conn) return fail(conn.error());

  auto deferred = defer_bulk_load_work(*conn);
  if (!deferred) return fail(deferred.error());

  ImportResult result;
  for (const std::string& table : list_archive_tables(*archive)) {
    if (skipped_by_import(table)) continue;
    auto n = read_ndjson_table(*archive, table + std::string(NDJSON_SUFFIX), *conn, table);
    if (!n) {
      if (space_bound && n.error().kind() == BackupError::Kind::MalformedExport &&
          archive->inflated_total > limits.max_total_inflated)
        return fail(BackupError::io(db::IoError{
            ENOSPC, fmt::format("not enough free space in {} for this import: its rows pass the {} bytes available",
                                folder.string(), room)}));
      return fail(n.error());
    }
    result.rowCountsPerTable[table] = *n;
    result.rowCountTotal += *n;
  }
  for (const auto& [table, expected] : manifest->rowCounts) {
    if (skipped_by_import(table)) continue;
    const auto it = result.rowCountsPerTable.find(table);
    const std::uint64_t got = it == result.rowCountsPerTable.end() ? 0 : it->second;
    if (got >= expected) continue;
    // A table of the schema that lost rows on the way (an entry of blank
    // lines, rows that fail) would leave a workspace that looks emptied:
    // the previous database stays. A table the schema lacks is reported.
    auto known = table_in_schema(*conn, table);
    if (!known) return fail(known.error());
    if (*known)
      return fail(BackupError::other(fmt::format(
          "the archive's manifest counts {} rows of {}, but {} were loaded; the workspace was left as it was",
          expected, table, got)));
    result.skippedRowsPerTable[table] = expected - got;
    log::warn(IMPORT_TARGET, "[BACKUP] import: {} of {} rows of {} were not loaded", expected - got, expected, table);
  }

  if (auto c = check_entity_rows(*conn); !c) return fail(c.error());
  if (auto s = conn->exec("UPDATE entities SET rootId = workspaceId WHERE rootId IS NULL AND kind IN ('file', 'directory')");
      !s)
    return fail(BackupError::from_db(s.error()));
  if (auto s = restore_bulk_load_work(*conn, *deferred); !s) return fail(s.error());
  if (auto s = conn->exec("INSERT INTO entities_fts(entities_fts) VALUES('rebuild')"); !s)
    log::warn(IMPORT_TARGET, "[BACKUP] import: FTS rebuild skipped ({}); search reindexes on next open", s.error().display());
  if (auto s = conn->exec("PRAGMA foreign_keys=ON"); !s) return fail(BackupError::from_db(s.error()));
  (void)conn->exec("PRAGMA journal_mode=WAL");
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (auto c = check_rows(*conn, staged); !c) return fail(c.error());
  *conn = db::Connection();
  for (const char* s : {"-wal", "-shm"}) (void)remove_file_with_retry(path_with_suffix(staged, s));
  if (auto s = fsync_file(staged); !s) return fail(s.error());

  if (auto s = swap_in(staged, req.destination_db); !s) return fail(s.error());
  record_database_replaced(folder / WORKSPACE_BACKUPS_DIR);
  mark_thumbnails_for_check(folder);

  result.destinationDb = req.destination_db;
  result.schemaVersionAtExport = manifest->schemaVersion;
  result.workspaceRoots = manifest->workspaceRoots;
  result.durationMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return result;
}

}  // namespace lumora::backup
