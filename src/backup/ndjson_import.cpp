// Importing an export archive into a new database and swapping it in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <iterator>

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

// The findings of a check pragma; nothing when it answers "ok".
Result<void, BackupError> run_check(db::Connection& conn, const fs::path& path, const char* pragma) {
  auto st = conn.prepare(pragma);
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

// The condition of a partial index, read off its CREATE INDEX text: what
// follows WHERE after the column list. Nullopt when the text does not read
// that way.
std::optional<std::string> partial_index_where(std::string_view sql) {
  std::size_t i = 0;
  int depth = 0;
  bool opened = false;
  for (; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t e = sql.find(close, i + 1);
      if (e == std::string_view::npos) return std::nullopt;
      i = e;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      return std::nullopt;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      return std::nullopt;
    } else if (c == '(') {
      ++depth;
      opened = true;
    } else if (c == ')') {
      if (--depth < 0) return std::nullopt;
      if (depth == 0 && opened) break;
    }
  }
  if (i >= sql.size()) return std::nullopt;
  std::string_view rest = sql.substr(i + 1);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  if (rest.size() < 6 || !ascii_iequal(rest.substr(0, 5), "WHERE") ||
      !(std::isspace(static_cast<unsigned char>(rest[5])) || rest[5] == '('))
    return std::nullopt;
  return std::string(rest.substr(5));
}

// Every index's entry count against the rows of its table it covers (a
// partial index: the rows its condition holds for). An answer of nullopt:
// the counts could not be read here (no dbstat table, an index text that
// does not parse), so the caller checks in full.
std::optional<Result<void, BackupError>> check_index_counts(db::Connection& conn, const fs::path& path) {
  struct Index {
    std::string name, table;
    std::optional<std::string> where;
  };
  std::vector<Index> indexes;
  {
    auto st = conn.prepare(
        "SELECT m.name, m.tbl_name, m.sql, l.partial FROM sqlite_schema m JOIN pragma_index_list(m.tbl_name) l "
        "ON l.name = m.name WHERE m.type = 'index' ORDER BY m.tbl_name, m.name");
    if (!st) return std::nullopt;
    for (;;) {
      auto row = st->step();
      if (!row) return Result<void, BackupError>(Err{BackupError::from_db(row.error())});
      if (!*row) break;
      Index ix;
      auto name = st->get_text(0);
      auto table = st->get_text(1);
      if (!name || !table) return std::nullopt;
      ix.name = std::string(*name);
      ix.table = std::string(*table);
      if (sqlite3_column_int(st->raw(), 3)) {
        auto sql = st->get_optional_text(2);
        if (!sql || !*sql) return std::nullopt;
        ix.where = partial_index_where(**sql);
        if (!ix.where) return std::nullopt;
      }
      indexes.push_back(std::move(ix));
    }
  }
  auto entries = conn.prepare("SELECT ncell FROM dbstat WHERE name = ?1 AND aggregate = 1");
  if (!entries) return std::nullopt;
  for (std::size_t b = 0; b < indexes.size();) {
    std::size_t e = b;
    std::string sql = "SELECT count(*)";
    for (; e < indexes.size() && indexes[e].table == indexes[b].table; ++e)
      if (indexes[e].where) sql += " , count(*) FILTER (WHERE " + *indexes[e].where + ")";
    sql += " FROM " + db::quote_identifier(indexes[b].table) + " NOT INDEXED";
    auto rows = conn.prepare(sql);
    if (!rows) return std::nullopt;
    auto r = rows->step();
    if (!r) return Result<void, BackupError>(Err{BackupError::from_db(r.error())});
    if (!*r) return std::nullopt;
    int col = 1;
    for (std::size_t i = b; i < e; ++i) {
      const std::int64_t covered = sqlite3_column_int64(rows->raw(), indexes[i].where ? col++ : 0);
      (void)entries->reset();
      if (!entries->bind_text(1, indexes[i].name)) return std::nullopt;
      auto n = entries->step();
      if (!n) return Result<void, BackupError>(Err{BackupError::from_db(n.error())});
      if (!*n) return std::nullopt;
      if (sqlite3_column_int64(entries->raw(), 0) != covered)
        return Result<void, BackupError>(
            Err{BackupError::integrity_check_failed(path, "wrong # of entries in index " + indexes[i].name)});
    }
    b = e;
  }
  return Result<void, BackupError>();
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

// An entity row every read would fail on or stumble over: a value of the
// wrong type for its field (an id that is null or a blob, a blob for a
// text), an unknown kind, a JSON-valued field that is not JSON, a text past
// the written record's cap. The types and lengths are read off each row's
// values here rather than by SQL typeof() and CAST tests, which cost about
// 10 µs a row; the JSON tests stay the engine's. The first row in rowid
// order with a reason is refused, for the first reason in field order, then
// the JSON fields in their order.
enum class FieldClass { ReqText, Kind, OptText, OptBool, OptInt, OptReal };
struct CheckedField {
  std::string_view name;
  FieldClass cls;
};
constexpr CheckedField CHECKED_FIELDS[] = {
#define LUMORA_X(num, field, cls) {#field, FieldClass::cls},
    LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
};
constexpr int CHECKED_FIELD_COUNT = static_cast<int>(std::size(CHECKED_FIELDS));

std::string refused_scan_sql() {
  std::string cols = "rowid";
  for (const auto& f : CHECKED_FIELDS) cols += ", " + db::quote_identifier(f.name);
  for (std::string_view field : db::ENTITY_JSON_FIELDS) {
    const std::string c = db::quote_identifier(field);
    cols += fmt::format(", {} IS NOT NULL AND NOT json_valid({})", c, c);
  }
  return "SELECT " + cols + " FROM entities";
}

// Why the current row of the scan is refused, or empty.
std::string refusal_of_row(sqlite3_stmt* st) {
  const auto text_len = [&](int col) { return static_cast<std::size_t>(sqlite3_column_bytes(st, col)); };
  for (int i = 0; i < CHECKED_FIELD_COUNT; ++i) {
    const auto& f = CHECKED_FIELDS[i];
    const int col = i + 1;
    const int t = sqlite3_column_type(st, col);
    const auto why = [&](std::string_view w) { return fmt::format("`{}` {}", f.name, w); };
    const auto past = [&] { return why(fmt::format("is past {} bytes", db::MAX_ENTITY_TEXT_BYTES)); };
    switch (f.cls) {
      case FieldClass::ReqText:
      case FieldClass::Kind: {
        if (t != SQLITE_TEXT) return why("is not text");
        if (text_len(col) > db::MAX_ENTITY_TEXT_BYTES) return past();
        if (f.cls == FieldClass::Kind) {
          const std::string_view v(reinterpret_cast<const char*>(sqlite3_column_text(st, col)), text_len(col));
          if (std::find(db::ENTITY_KIND_NAMES.begin(), db::ENTITY_KIND_NAMES.end(), v) == db::ENTITY_KIND_NAMES.end())
            return why("is no kind of entity");
        }
        break;
      }
      case FieldClass::OptText:
        if (t != SQLITE_TEXT && t != SQLITE_NULL) return why("is neither text nor absent");
        if (t == SQLITE_TEXT && text_len(col) > db::MAX_ENTITY_TEXT_BYTES) return past();
        break;
      case FieldClass::OptBool:
        if (t != SQLITE_INTEGER && t != SQLITE_NULL) return why("is not a boolean");
        break;
      case FieldClass::OptInt:
        if (t != SQLITE_INTEGER && t != SQLITE_NULL) return why("is not an integer");
        break;
      case FieldClass::OptReal:
        if (t != SQLITE_INTEGER && t != SQLITE_FLOAT && t != SQLITE_NULL) return why("is not a number");
        break;
    }
  }
  for (std::size_t j = 0; j < db::ENTITY_JSON_FIELDS.size(); ++j)
    if (sqlite3_column_int(st, CHECKED_FIELD_COUNT + 1 + static_cast<int>(j)))
      return fmt::format("`{}` is not valid JSON", db::ENTITY_JSON_FIELDS[j]);
  return {};
}

// An archive row that would break the workspace's reads refuses the import,
// naming the entity and the field; the previous database stays.
Result<void, BackupError> check_entity_rows(db::Connection& conn) {
  auto st = conn.prepare(refused_scan_sql());
  if (!st) return Err{BackupError::from_db(st.error())};
  std::string why;
  std::int64_t rowid = 0;
  for (;;) {
    auto row = st->step();
    if (!row) return Err{BackupError::from_db(row.error())};
    if (!*row) return {};
    why = refusal_of_row(st->raw());
    if (!why.empty()) {
      rowid = sqlite3_column_int64(st->raw(), 0);
      break;
    }
  }
  std::string id = "?";
  auto q = conn.prepare("SELECT substr(quote(id), 1, 80) FROM entities WHERE rowid = ?1");
  if (q && q->bind_int64(1, rowid))
    if (auto r = q->step(); r && *r)
      if (auto t = q->get_text(0)) id = std::string(*t);
  return Err{BackupError::other(
      fmt::format("the archive's entity {} cannot be imported: its field {}; the workspace was left as it was", id, why))};
}

// The unique indexes a load may set aside: those written in the schema
// (not a table's own key), with their tables' rows before the load.
struct DeferredUnique {
  std::vector<DeferredSchemaObject> indexes;
  std::map<std::string, std::int64_t> rows_before;
};

Result<std::int64_t, BackupError> table_rows(db::Connection& conn, const std::string& table) {
  auto st = conn.prepare("SELECT count(*) FROM " + db::quote_identifier(table));
  if (!st) return Err{BackupError::from_db(st.error())};
  auto row = st->step();
  if (!row) return Err{BackupError::from_db(row.error())};
  return *row ? sqlite3_column_int64(st->raw(), 0) : 0;
}

Result<DeferredUnique, BackupError> defer_unique_indexes(db::Connection& conn) {
  DeferredUnique out;
  {
    auto st = conn.prepare(
        "SELECT m.name, m.tbl_name, m.sql FROM sqlite_master m WHERE m.type = 'index' AND m.sql IS NOT NULL AND "
        "EXISTS (SELECT 1 FROM pragma_index_list(m.tbl_name) l WHERE l.name = m.name AND l.\"unique\") "
        "ORDER BY m.rowid");
    if (!st) return Err{BackupError::from_db(st.error())};
    for (;;) {
      auto row = st->step();
      if (!row) return Err{BackupError::from_db(row.error())};
      if (!*row) break;
      DeferredSchemaObject o{"index", std::string(*st->get_text(0)), std::string(*st->get_text(2))};
      const std::string table(*st->get_text(1));
      if (!out.rows_before.count(table)) {
        auto n = table_rows(conn, table);
        if (!n) return Err{n.error()};
        out.rows_before[table] = *n;
      }
      out.indexes.push_back(std::move(o));
    }
  }
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::Immediate);
  if (!tx) return Err{BackupError::from_db(tx.error())};
  for (const auto& o : out.indexes)
    if (auto d = conn.exec("DROP INDEX " + db::quote_identifier(o.name)); !d) return Err{BackupError::from_db(d.error())};
  if (auto c = tx->commit(); !c) return Err{BackupError::from_db(c.error())};
  return out;
}

// Builds the set-aside unique indexes by one sort each. False when the
// rows are not the ones a load with the indexes in place keeps: an INSERT
// OR REPLACE replaced a row on its table's key (the table holds fewer rows
// than went in), or two rows share a unique index's key. Rows that clash on
// neither would all have been kept, so then the answer is the same.
Result<bool, BackupError> build_unique_indexes(db::Connection& conn, const DeferredUnique& deferred,
                                               const std::map<std::string, std::uint64_t>& loaded) {
  for (const auto& [table, before] : deferred.rows_before) {
    auto n = table_rows(conn, table);
    if (!n) return Err{n.error()};
    const auto it = loaded.find(table);
    const std::int64_t in = it == loaded.end() ? 0 : static_cast<std::int64_t>(it->second);
    if (*n != before + in) return false;
  }
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::Immediate);
  if (!tx) return Err{BackupError::from_db(tx.error())};
  for (const auto& o : deferred.indexes)
    if (auto s = conn.exec(o.sql); !s) {
      const auto* e = s.error().as_sqlite();
      if (e && e->kind == db::SqliteError::Kind::Failure && e->code == SQLITE_CONSTRAINT) return false;
      return Err{BackupError::from_db(s.error())};
    }
  if (auto c = tx->commit(); !c) return Err{BackupError::from_db(c.error())};
  return true;
}

// The rows carry the id of the workspace they were exported from. Imported
// into a workspace registered under another id they would all sit there
// invisible, and the next open would offer them back as orphaned data to
// merge. When every row carries the one id, the rows are that workspace's
// library and are filed under the target's id, as a merge would file them
// (rootId follows where it is the workspace's own id). Rows under several
// ids stay as they came: the archive then holds orphans of its own, and
// which id is the library cannot be told.
Result<std::optional<std::string>, BackupError> refile_under_workspace(db::Connection& conn, const std::string& target) {
  std::vector<std::string> ids;
  {
    auto st = conn.prepare("SELECT DISTINCT workspaceId FROM entities WHERE workspaceId IS NOT NULL LIMIT 2");
    if (!st) return Err{BackupError::from_db(st.error())};
    for (;;) {
      auto row = st->step();
      if (!row) return Err{BackupError::from_db(row.error())};
      if (!*row) break;
      auto id = st->get_optional_text(0);
      ids.emplace_back(id && *id ? std::string(**id) : std::string());
    }
  }
  if (target.empty() || ids.size() != 1 || ids[0] == target) return std::optional<std::string>();
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::Immediate);
  if (!tx) return Err{BackupError::from_db(tx.error())};
  for (const char* sql : {"UPDATE entities SET workspaceId = ?1, rootId = CASE WHEN rootId IS ?2 THEN ?1 ELSE rootId END "
                          "WHERE workspaceId = ?2",
                          "UPDATE entity_link SET workspaceId = ?1 WHERE workspaceId = ?2"}) {
    auto st = conn.prepare(sql);
    if (!st) return Err{BackupError::from_db(st.error())};
    if (auto b = st->bind_text(1, target); !b) return Err{BackupError::from_db(b.error())};
    if (auto b = st->bind_text(2, ids[0]); !b) return Err{BackupError::from_db(b.error())};
    if (auto r = st->step(); !r) return Err{BackupError::from_db(r.error())};
  }
  if (auto c = tx->commit(); !c) return Err{BackupError::from_db(c.error())};
  log::info(IMPORT_TARGET, "[BACKUP] import: rows of workspace {} filed under {}", ids[0], target);
  return std::optional<std::string>(ids[0]);
}

bool skipped_by_import(std::string_view table) {
  return table == db::MIGRATION_HISTORY_TABLE || (!table.empty() && table[0] == '_') ||
         table.find("_fts") != std::string_view::npos;
}

}  // namespace

// The staged file before the swap. The full integrity_check seeks every
// index entry of every row, about 25 random reads a row on entities; here
// each index was just written by the engine from these rows (the unique
// ones as the rows went in, the others by one CREATE INDEX each), so what
// the full check adds is that the writing went right: quick_check reads
// every page of every b-tree (structure, order, NOT NULL and CHECK) and the
// counts show each index holding one entry for each row it covers.
Result<void, BackupError> check_staged_database(db::Connection& conn, const fs::path& path) {
  if (auto q = run_check(conn, path, "PRAGMA quick_check"); !q) return q;
  if (auto c = check_index_counts(conn, path)) return std::move(*c);
  return run_check(conn, path, "PRAGMA integrity_check");
}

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

namespace {

// One import into a fresh stage. With `defer_unique` the unique indexes
// are built after the rows as well; nullopt then means the rows clash on
// one of them, and only a load with the indexes in place keeps the rows
// an INSERT OR REPLACE keeps (the stage is removed).
Result<std::optional<ImportResult>, BackupError> import_attempt(const ImportRequest& req, bool defer_unique,
                                                                std::chrono::steady_clock::time_point started) {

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
  const auto remove_stage = [&] {
    for (const char* s : {"", "-wal", "-shm", "-journal"}) (void)remove_file_with_retry(path_with_suffix(staged, s));
  };
  auto fail = [&](BackupError e) -> Result<std::optional<ImportResult>, BackupError> {
    remove_stage();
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
  DeferredUnique unique;
  if (defer_unique) {
    auto u = defer_unique_indexes(*conn);
    if (!u) return fail(u.error());
    unique = std::move(*u);
  }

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

  // The sorts of the index builds overlap their table scans.
  (void)conn->exec(fmt::format("PRAGMA threads={}", std::clamp(allowed_processors(), 1u, 3u) - 1));
  if (!unique.indexes.empty()) {
    auto kept = build_unique_indexes(*conn, unique, result.rowCountsPerTable);
    if (!kept) return fail(kept.error());
    if (!*kept) {
      *conn = db::Connection();
      remove_stage();
      return std::optional<ImportResult>();
    }
  }
  if (auto c = check_entity_rows(*conn); !c) return fail(c.error());
  if (auto s = conn->exec("UPDATE entities SET rootId = workspaceId WHERE rootId IS NULL AND kind IN ('file', 'directory')");
      !s)
    return fail(BackupError::from_db(s.error()));
  auto refiled = refile_under_workspace(*conn, req.workspace_id);
  if (!refiled) return fail(refiled.error());
  result.refiledFrom = std::move(*refiled);
  if (auto s = restore_bulk_load_work(*conn, *deferred); !s) return fail(s.error());
  if (auto s = conn->exec("INSERT INTO entities_fts(entities_fts) VALUES('rebuild')"); !s)
    log::warn(IMPORT_TARGET, "[BACKUP] import: FTS rebuild skipped ({}); search reindexes on next open", s.error().display());
  if (auto s = conn->exec("PRAGMA foreign_keys=ON"); !s) return fail(BackupError::from_db(s.error()));
  (void)conn->exec("PRAGMA journal_mode=WAL");
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (auto c = check_staged_database(*conn, staged); !c) return fail(c.error());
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
  return std::optional<ImportResult>(std::move(result));
}

}  // namespace

// A unique index kept up row by row reads its leaves back at random once it
// outgrows the page cache (at 1,000,000 rows most of a load's time): an
// archive whose rows clash on none builds them by a sort after the rows.
Result<ImportResult, BackupError> import_workspace_ndjson(const ImportRequest& req) {
  auto lock = take_snapshot_lock(IMPORT_TARGET);
  const auto started = std::chrono::steady_clock::now();
  for (bool defer_unique : {true, false}) {
    auto r = import_attempt(req, defer_unique, started);
    if (!r) return Err{std::move(r).error()};
    if (*r) return std::move(**r);
    log::info(IMPORT_TARGET, "[BACKUP] import: rows of the archive share a unique key; loading again with the keys kept");
  }
  return Err{BackupError::other("the archive's rows could not be loaded")};
}

}  // namespace lumora::backup
