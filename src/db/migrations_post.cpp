/*
 * Finishes the work that V11 and V16 leave in staging tables, and keeps the last report per
 * database in process-wide maps. Each step first looks for its table, then hands over to the
 * installed hook; without a hook it drops the table if that is empty. The hooks are read when a
 * step runs, so they have to be installed before the first database opens to take part in it. The
 * maps are guarded by their own mutexes and searched by path, not by string.
 */
#include "db/migrations_post.hpp"

#include <atomic>

#include "base/log.hpp"

namespace lumora::db {

namespace {

constexpr std::string_view MIGRATIONS_POST_TARGET = "lumora_lib::db::migrations_post";

// A failing check counts as absent.
bool table_exists(Connection& c, std::string_view name) {
  auto st = c.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
  if (!st || !st->bind_text(1, name)) return false;
  auto row = st->step();
  return row && *row;
}

// The table name is pasted into the SQL because a parameter can only stand for a value; the
// callers here pass fixed names.
Result<std::int64_t, DbError> row_count(Connection& c, std::string_view table) {
  auto st = c.prepare("SELECT COUNT(*) FROM " + std::string(table));
  if (!st) return Err<DbError>{std::move(st).error()};
  auto row = st->step();
  if (!row) return Err<DbError>{std::move(row).error()};
  return st->get_int64(0);
}

// Empty: dropped and answered with a zero count. Not empty: left for the
// repair that owns it, so no staged work is lost.
Result<bool, DbError> finish_if_empty(Connection& c, std::string_view table, std::string_view tag) {
  auto n = row_count(c, table);
  if (!n) return Err<DbError>{std::move(n).error()};
  if (*n > 0) {
    log::warn(MIGRATIONS_POST_TARGET, "{} {} staged rows in {} left for the repair step", tag, *n, table);
    return false;
  }
  if (auto r = c.exec("DROP TABLE IF EXISTS " + std::string(table)); !r) return Err<DbError>{std::move(r).error()};
  return true;
}

std::atomic<PostV11Repair> v11_hook{nullptr};
std::atomic<PostV16Repair> v16_hook{nullptr};

// A linear scan, since the map orders its keys as strings and a keyed lookup would miss another
// spelling of the same path.
template <class Map>
auto find_path(Map& m, const std::filesystem::path& p) {
  for (auto it = m.begin(); it != m.end(); ++it)
    if (std::filesystem::path(it->first) == p) return it;
  return m.end();
}

}  // namespace

void set_post_migration_repairs(PostMigrationRepairs repairs) {
  v11_hook.store(repairs.post_v11);
  v16_hook.store(repairs.post_v16);
}

// Without a hook, an empty optional means there was no staging table or its rows were kept, while
// a zero-filled report means the empty table was dropped. A hook's answer is passed on unchanged.
Result<std::optional<DedupePostReport>, DbError> run_post_v11(Connection& writer, const std::filesystem::path& data_dir) {
  if (!table_exists(writer, "_dedupe_audit_pending")) return std::optional<DedupePostReport>{};
  if (auto hook = v11_hook.load()) return hook(writer, data_dir);
  auto done = finish_if_empty(writer, "_dedupe_audit_pending", "[DB][V11-POST]");
  if (!done) return Err<DbError>{std::move(done).error()};
  if (!*done) return std::optional<DedupePostReport>{};
  return std::optional<DedupePostReport>(DedupePostReport{});
}

Result<std::optional<GroupDedupeReport>, DbError> run_post_v16(Connection& writer, const std::filesystem::path& data_dir) {
  if (!table_exists(writer, "_group_dedupe_audit_pending")) return std::optional<GroupDedupeReport>{};
  if (auto hook = v16_hook.load()) return hook(writer, data_dir);
  auto done = finish_if_empty(writer, "_group_dedupe_audit_pending", "[DB][V16-POST]");
  if (!done) return Err<DbError>{std::move(done).error()};
  if (!*done) return std::optional<GroupDedupeReport>{};
    return std::optional<GroupDedupeReport>(GroupDedupeReport{});
}

Mutex<std::map<std::string, DedupePostReport>>& last_dedupe_reports() {
  static Mutex<std::map<std::string, DedupePostReport>> reports;
  return reports;
}

namespace {
Mutex<std::map<std::string, GroupDedupeReport>>& group_reports() {
  static Mutex<std::map<std::string, GroupDedupeReport>> reports;
  return reports;
}
}  // namespace

void record_last_group_dedupe_report(const std::string& db_path, GroupDedupeReport report) {
  auto g = group_reports().lock();
  // A poisoned map drops the report silently; the lookups then answer as if none were stored.
  if (g.poisoned()) return;
  // An entry under another spelling goes first: with "a//b" stored, recording "a/b" would
  // otherwise leave two entries for one path, and a lookup would return the older.
  if (auto it = find_path(*g, std::filesystem::path(db_path)); it != g->end()) g->erase(it);
  (*g)[db_path] = std::move(report);
}

std::optional<GroupDedupeReport> last_group_dedupe_report(const std::string& db_path) {
  auto g = group_reports().lock();
  if (g.poisoned()) return std::nullopt;
  auto it = find_path(*g, std::filesystem::path(db_path));
  if (it == g->end()) return std::nullopt;
  return it->second;
}

std::optional<DedupePostReport> last_dedupe_report_in_memory(const std::filesystem::path& db_path) {
  auto g = last_dedupe_reports().lock();
  if (g.poisoned()) return std::nullopt;
  auto it = find_path(*g, db_path);
  if (it == g->end()) return std::nullopt;
  return it->second;
}

}  // namespace lumora::db
