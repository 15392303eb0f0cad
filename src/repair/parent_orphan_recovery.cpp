/*
 * Re-attaches live file and folder rows whose parentId matches no row, and keeps a record of the
 * outcome. heal_parent_orphans collects the rows first, then finds a directory for each by its
 * parentPath and rewrites parentId inside one transaction; the audit log and the summary are
 * written after the commit. run_post_v14 puts a sentinel table in front of that, and drops it once
 * the heal has succeeded. Reports can also be held in a process-wide map keyed by database path,
 * with the summary on disk as the fallback when the map has none.
 */
#include "repair/parent_orphan_recovery.hpp"

#include <map>
#include <vector>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/time.hpp"
#include "db/connection.hpp"
#include "repair/audit_files.hpp"
#include "repair/repair_steps.hpp"

namespace lumora::repair {

namespace fs = std::filesystem;
using db::Connection;
using db::DbError;

namespace {

constexpr std::string_view PARENT_ORPHAN_TARGET = "lumora_lib::db::parent_orphan_recovery";
constexpr std::string_view PARENT_ORPHAN_TAG = "[DB][V14-POST]";

// An absent parent_path makes the row unhealable at once; an absent workspace_id still goes
// through the look-up but can match nothing there.
struct OrphanRow {
  std::string id, kind;
  std::optional<std::string> workspace_id, parent_id, parent_path;
};

// A function-local static, so the map is built on first use and one instance serves every database
// the process opens. Hold the returned lock for as long as an iterator into the map is in use.
Mutex<std::map<fs::path, ParentOrphanReport>>& report_map() {
  static Mutex<std::map<fs::path, ParentOrphanReport>> m;
  return m;
}

nlohmann::json optional_json(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

// The folder part and the last component of a parent path, for the place
// index: "/a/b" -> ("/a", "b"), "/a" -> ("/", "a").
std::pair<std::string, std::string> split_parent(const std::string& p) {
  const auto slash = p.rfind('/');
  // "a" gives ("", "a"). Such a path finds no directory, because both joined forms in the look-up
  // contain a slash.
  if (slash == std::string::npos) return {std::string(), p};
  std::string dir = p.substr(0, slash);
  return {dir.empty() ? std::string("/") : dir, p.substr(slash + 1)};
}

}  // namespace

// last_parent_orphan_report reads the three counts back from the summary under these same keys, so
// a renamed key must change in both places.
nlohmann::ordered_json to_json(const ParentOrphanReport& r) {
  nlohmann::ordered_json j;
  j["orphanCount"] = r.orphanCount;
  j["healedCount"] = r.healedCount;
  j["unhealableCount"] = r.unhealableCount;
  j["auditLogPath"] = path_or_null(r.auditLogPath);
  return j;
}

Result<ParentOrphanReport, DbError> heal_parent_orphans(Connection& c, const fs::path& data_folder) {
  std::vector<OrphanRow> orphans;
  {
    // The inner SELECT does not test deletedAt: a row whose parent is merely marked as deleted
    // still has a parent and is left alone.
    auto st = c.prepare_cached(
        "SELECT id, kind, workspaceId, parentId, parentPath\n"
        "FROM entities AS f\n"
        "WHERE f.deletedAt IS NULL\n"
        "AND f.parentId IS NOT NULL\n"
        "AND f.kind IN ('file', 'directory')\n"
        "AND NOT EXISTS (\n"
        "SELECT 1 FROM entities p\n"
        "WHERE p.id = f.parentId\n"
        ")");
    if (!st) return Err<DbError>{std::move(st).error()};
    for (;;) {
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) break;
      OrphanRow o;
      auto id = st->get_text(0);
      if (!id) return Err<DbError>{std::move(id).error()};
      auto kind = st->get_text(1);
      if (!kind) return Err<DbError>{std::move(kind).error()};
      o.id = *id;
      o.kind = *kind;
      // Columns 2 to 4 of the SELECT, in the same order as these pointers. NULL leaves the field
      // empty instead of turning it into "".
      std::optional<std::string>* cols[] = {&o.workspace_id, &o.parent_id, &o.parent_path};
      for (int i = 0; i < 3; ++i) {
        auto v = st->get_optional_text(i + 2);
        if (!v) return Err<DbError>{std::move(v).error()};
        if (*v) *cols[i] = std::string(**v);
      }
      orphans.push_back(std::move(o));
    }
  }
  ParentOrphanReport report;
  // With nothing to heal there is no transaction, log or summary, so the summary of an earlier run
  // stays the latest one.
  if (orphans.empty()) return report;

  repair_step("v14:begin");
  auto tx = db::Transaction::begin(c);
  if (!tx) return Err<DbError>{std::move(tx).error()};
  // The equality on (workspaceId, path, name) reaches the place index; the
  // joined form keeps the match exact.
  auto lookup = c.prepare_cached(
      "SELECT id FROM entities\n"
      "WHERE workspaceId = ?1\n"
      "AND kind = 'directory'\n"
      "AND deletedAt IS NULL\n"
      "AND ((path = ?3 AND name = ?4) OR (path = '' AND name = ?4))\n"
      "AND (\n"
      "(path = '/' AND ('/' || name) = ?2)\n"
      "OR (path || '/' || name) = ?2\n"
      ")\n"
      "ORDER BY createdAt ASC, id ASC\n"
      "LIMIT 1");
  // When several directories match, the oldest is taken and the lower id settles a tie, so
  // repeated runs choose the same parent.
  if (!lookup) return Err<DbError>{std::move(lookup).error()};
  auto update = c.prepare_cached("UPDATE entities SET parentId = ?1, updatedAt = ?2 WHERE id = ?3");
  if (!update) return Err<DbError>{std::move(update).error()};
  const std::string now = time::now_iso();

  std::vector<nlohmann::json> healed, unhealable;
  // One clock reading serves the log and each line's stamp, so all entries of a run carry the same
  // time.
  const std::uint64_t clock = time::now_ms();
  const std::string ts = audit_line_stamp(clock);
  auto unheal = [&](const OrphanRow& o, const char* reason) {
    unhealable.push_back({{"event", "unhealable"}, {"id", o.id}, {"kind", o.kind}, {"oldParentId", optional_json(o.parent_id)},
                          {"parentPath", optional_json(o.parent_path)}, {"reason", reason}, {"ts", ts}});
  };
  // Each orphan ends in exactly one of the two lists. The look-up reads path and name but not
  // parentId, so updates made earlier in the loop cannot change a later match.
  for (const auto& o : orphans) {
    if (!o.parent_path || o.parent_path->empty()) {
      unheal(o, "parentPath missing");
      continue;
    }
    std::optional<std::string> match;
    {
      auto [dir, name] = split_parent(*o.parent_path);
      // For "/a/b" the binds are ?2 = "/a/b", ?3 = "/a", ?4 = "b". A missing workspace id is bound
      // as NULL, and SQL equality with NULL is never true. A failed bind or step leaves match
      // empty, and the row is reported as unhealable while the loop goes on.
      bool ok = static_cast<bool>(o.workspace_id ? lookup->bind_text(1, *o.workspace_id) : lookup->bind_null(1)) &&
                static_cast<bool>(lookup->bind_text(2, *o.parent_path)) &&
                static_cast<bool>(lookup->bind_text(3, dir)) && static_cast<bool>(lookup->bind_text(4, name));
      if (ok) {
        auto row = lookup->step();
        if (row && *row) {
          auto id = lookup->get_text(0);
          // Copied into a string of its own because SQLite's column text does not outlive the
          // reset that follows.
          if (id) match = std::string(*id);
        }
      }
      (void)lookup->reset();
    }
    if (!match) {
      unheal(o, "no live directory at parent path");
      continue;
    }
    if (auto b = update->bind_text(1, *match); !b) return Err<DbError>{b.error()};
    if (auto b = update->bind_text(2, now); !b) return Err<DbError>{b.error()};
    if (auto b = update->bind_text(3, o.id); !b) return Err<DbError>{b.error()};
    if (auto s = update->step(); !s) return Err<DbError>{std::move(s).error()};
    if (auto r = update->reset(); !r) return Err<DbError>{r.error()};
    healed.push_back({{"event", "healed"}, {"id", o.id}, {"kind", o.kind}, {"newParentId", *match},
                      {"oldParentId", optional_json(o.parent_id)}, {"parentPath", *o.parent_path}, {"ts", ts}});
  }
  repair_step("v14:healed");
  if (auto r = tx->commit(); !r) return Err<DbError>{r.error()};
  repair_step("v14:committed");

  // The counts are taken before the lists are moved into lines, which would leave healed without
  // its entries.
  report.orphanCount = orphans.size();
  report.healedCount = healed.size();
  report.unhealableCount = unhealable.size();
  const fs::path audit_dir = audit_backups_dir(data_folder);
  std::vector<nlohmann::json> lines = std::move(healed);
  lines.insert(lines.end(), std::make_move_iterator(unhealable.begin()), std::make_move_iterator(unhealable.end()));
  // The heal is already committed here, so a log that cannot be written only leaves auditLogPath
  // empty. The summary comes second because it includes that path.
  if (auto p = write_audit_log({PARENT_ORPHAN_TARGET, PARENT_ORPHAN_TAG, "parent-orphan-audit-"}, audit_dir, clock, lines))
    report.auditLogPath = db::path_to_string_lossy(*p);
  if (auto w = write_summary(audit_dir, "parent-orphan-summary-", to_json(report)); !w)
    log::warn(PARENT_ORPHAN_TARGET, "{} persist summary failed: {} — proceeding", PARENT_ORPHAN_TAG, w.error());
  return report;
}

db::DbStatus drop_parent_orphan_sentinel(Connection& c) { return c.exec("DROP TABLE IF EXISTS _parent_orphan_pending"); }

Result<std::optional<ParentOrphanReport>, DbError> run_post_v14(Connection& c, const fs::path& data_folder) {
  {
    // The enclosing block finishes this statement before the sentinel is dropped; SQLite refuses
    // to drop a table while a read is still active on the connection.
    auto st = c.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto b = st->bind_text(1, "_parent_orphan_pending"); !b) return Err<DbError>{b.error()};
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (!*row) return std::optional<ParentOrphanReport>{};
  }
  log::info(PARENT_ORPHAN_TARGET, "{} starting parent-orphan repair", PARENT_ORPHAN_TAG);
  auto report = heal_parent_orphans(c, data_folder);
  if (!report) return Err<DbError>{std::move(report).error()};
  // Reached only after a successful heal, so an error leaves the sentinel in place and the next
  // call tries again. Unhealable rows do not keep it: they are reported and the step counts as
  // done.
  if (auto r = drop_parent_orphan_sentinel(c); !r) return Err<DbError>{r.error()};
  log::info(PARENT_ORPHAN_TARGET, "{} complete: orphan={} healed={} unhealable={} audit={}", PARENT_ORPHAN_TAG, report->orphanCount,
            report->healedCount, report->unhealableCount, report->auditLogPath.value_or("<none>"));
  return std::optional<ParentOrphanReport>(std::move(*report));
}

// heal_parent_orphans does not call this, so storing the report is up to its caller. An empty
// report returns early and does not replace an earlier one for the same path.
void remember_parent_orphan_report(const fs::path& db_path, const ParentOrphanReport& report) {
  if (report.orphanCount == 0) return;
  auto g = report_map().lock();
  // The path is normalised here and in the look-up below, so "x/./db" and "x/db" share one entry.
  if (g.poisoned()) return;
  (*g)[db_path.lexically_normal()] = report;
}

std::optional<ParentOrphanReport> last_parent_orphan_report(const fs::path& db_path) {
  {
    auto g = report_map().lock();
    if (!g.poisoned())
      if (auto it = g->find(db_path.lexically_normal()); it != g->end()) return it->second;
  }
  // The lock has been released by now, so the disk is read without holding up other users of the
  // map.
  auto j = read_latest_summary(db_path, "parent-orphan-summary-");
  if (!j) return std::nullopt;
  auto a = summary_count(*j, "orphanCount");
  auto b = summary_count(*j, "healedCount");
  auto u = summary_count(*j, "unhealableCount");
  auto p = summary_path(*j);
  // A summary lacking one of its fields counts as no report, rather than one filled up with zeros.
  if (!a || !b || !u || !p) return std::nullopt;
  return ParentOrphanReport{*a, *b, *u, *p};
}

// The prefix must stay equal to the one heal_parent_orphans passes to write_audit_log.
std::optional<fs::path> find_latest_parent_orphan_audit_log(const fs::path& folder) {
  return newest_file(audit_backups_dir(folder), "parent-orphan-audit-", ".log");
}

}  // namespace lumora::repair
