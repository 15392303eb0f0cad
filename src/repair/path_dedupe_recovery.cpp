/*
 * Merges duplicate entity rows that were staged as (survivor, loser) pairs in
 * _dedupe_audit_pending, and can count such duplicates without changing them. post_v11_dedupe
 * filters the pairs against the rows that exist and groups them by survivor. One transaction then
 * merges tags and custom metadata, points id columns at the survivors, logs the losers, deletes
 * them and drops the staging table. The temp table _v11_pairs carries the accepted pairs through
 * the later steps, which depend on that order because they read the loser rows before the delete.
 * The outcome goes into a summary that last_dedupe_report can read back.
 */
#include "repair/path_dedupe_recovery.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "db/commands/tag_merge.hpp"
#include "db/connection.hpp"
#include "repair/audit_files.hpp"
#include "repair/pre_repair_snapshot.hpp"
#include "repair/repair_steps.hpp"

namespace lumora::repair {

namespace fs = std::filesystem;
using db::Connection;
using db::DbError;
using db::DedupePostReport;

namespace {

constexpr std::string_view PATH_DEDUPE_TARGET = "lumora_lib::db::migrations_post";
constexpr std::string_view PATH_DEDUPE_TAG = "[DB][V11-POST]";

// Two entity ids: the row that stays, and the row that is merged into it and then deleted.
struct Pair {
  std::string survivor;
  std::string loser;
};

// Moves the error out of a failed result of whatever value type, so one helper fits all the early
// returns. The result must hold an error and is spent afterwards.
template <class T>
Err<DbError> fail(Result<T, DbError>& r) {
  return Err<DbError>{std::move(r).error()};
}

// Runs a query with one placeholder for the id and reads its first column. No row, NULL and a
// value that is not text all give an empty optional; a failed prepare, bind or step is an error.
Result<std::optional<std::string>, DbError> text_of(Connection& c, const char* sql, const std::string& id) {
  auto st = c.prepare_cached(sql);
  if (!st) return fail(st);
  if (auto b = st->bind_text(1, id); !b) return Err<DbError>{b.error()};
  auto row = st->step();
  if (!row) return fail(row);
  if (!*row) return std::optional<std::string>{};
  auto t = st->column_type(0);
  if (!t || *t != db::ColumnType::Text) return std::optional<std::string>{};
  auto v = st->get_text(0);
  if (!v) return fail(v);
  return std::optional<std::string>(std::string(*v));
}

// A loser's tags; unreadable text warns and gives nothing.
Result<std::vector<std::string>, DbError> loser_tags(Connection& c, const std::string& id) {
  auto text = text_of(c, "SELECT contentTags FROM entities WHERE id = ?1", id);
  if (!text) return fail(text);
  std::vector<std::string> out;
  if (!*text) return out;
  try {
    auto j = nlohmann::json::parse(**text);
    // Thrown only to reach the catch below, so a wrong shape is handled in the same way as broken
    // JSON.
    if (!j.is_array()) throw std::runtime_error("invalid type: expected a sequence");
    for (const auto& e : j) {
      if (!e.is_string()) throw std::runtime_error("invalid type: expected a string");
      out.push_back(e.get<std::string>());
    }
  } catch (const std::exception& e) {
    log::warn(PATH_DEDUPE_TARGET, "{} contentTags parse failed for {}: {} — dropping this row's tags from the merge", PATH_DEDUPE_TAG, id,
              e.what());
    // Drops what was collected before the bad element: ["a", 5] has already added "a" when the 5
    // is met, and the row is to give all of its tags or none.
    out.clear();
  }
  return out;
}

// Gives a JSON object in every case but a database error, so callers can use contains and items
// without checking the type. Missing text gives {} quietly, unreadable text gives {} with a
// warning.
Result<nlohmann::json, DbError> read_custom_meta(Connection& c, const std::string& id) {
  auto text = text_of(c, "SELECT customMetadata FROM entities WHERE id = ?1", id);
  if (!text) return fail(text);
  if (!*text) return nlohmann::json::object();
  // With exceptions off, broken text comes back as a discarded value, which has to be tested
  // before it is used.
  auto j = nlohmann::json::parse(**text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) {
    log::warn(PATH_DEDUPE_TARGET, "[MIGRATION] read_custom_meta: dropping unparseable customMetadata for id {}: {}", id,
              j.is_discarded() ? "not valid JSON" : "invalid type: expected a map");
    return nlohmann::json::object();
  }
  return j;
}

using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Only the migration's SQL half sets updatedAt: the merged survivors and
// re-pointed rows keep theirs.
db::DbStatus merge_groups(Connection& c, const Groups& groups) {
  for (const auto& [survivor, losers] : groups) {
    // Tags: the survivor's list as stored, then each loser's new tags in order.
    std::vector<std::string> extra;
    // Removes repeats among the losers only: lists ["a","b"] and ["b","c"] give extra = a, b, c.
    // The survivor's own tags are not in this set.
    std::set<std::string> seen;
    for (const auto& l : losers) {
      auto tags = loser_tags(c, l);
      if (!tags) return Err<DbError>{std::move(tags).error()};
      for (auto& t : *tags)
        if (seen.insert(t).second) extra.push_back(std::move(t));
    }
    if (!extra.empty()) {
      auto r = db::commands::merge_content_tags(c, survivor, extra, std::nullopt);
      if (!r) return Err<DbError>{std::move(r).error()};
    }
    // Custom metadata: keys the survivor lacks, first loser to carry one wins.
    auto merged = read_custom_meta(c, survivor);
    if (!merged) return Err<DbError>{std::move(merged).error()};
    // Set only when a key is really added, so a survivor that gains nothing keeps its stored text
    // byte for byte. For example, survivor {"x":1} with losers {"x":2,"y":3} and {"y":4} becomes
    // {"x":1,"y":3}. A key the survivor holds with a null value counts as present and is not
    // filled.
    bool added = false;
    for (const auto& l : losers) {
      auto m = read_custom_meta(c, l);
      if (!m) return Err<DbError>{std::move(m).error()};
      for (auto& [k, v] : m->items())
        if (!merged->contains(k)) {
          (*merged)[k] = v;
          added = true;
        }
    }
    if (added) {
      std::string text;
      // Callers expect failures as a DbError, so an exception from writing the JSON is turned into
      // one here.
      try {
        text = json_write::dump(*merged);
      } catch (const std::exception& e) {
        return Err<DbError>{DbError::other(std::string("serialise custom metadata: ") + e.what())};
      }
      auto st = c.prepare_cached("UPDATE entities SET customMetadata = ?1 WHERE id = ?2");
      if (!st) return fail(st);
      if (auto b = st->bind_text(1, text); !b) return b;
      if (auto b = st->bind_text(2, survivor); !b) return b;
      if (auto s = st->step(); !s) return fail(s);
    }
  }
  return {};
}

// Points each id column that names a loser at its survivor. It must run after _v11_pairs is filled
// and before the losers are deleted, or rows would be left naming ids that are gone. One pass per
// column is enough because no accepted survivor is itself a loser, so there are no chains to
// follow.
db::DbStatus rewrite_id_references(Connection& c) {
  auto has = db::table_has_column(c);
  if (!has) return Err<DbError>{std::move(has).error()};
  std::vector<std::string_view> columns = {"coverImageId", "backgroundImageId"};
  // An UPDATE naming a column the table lacks would fail and end the whole merge, so derivedFromId
  // is included only on a positive answer.
  if (*has) columns.push_back("derivedFromId");
  columns.push_back("parentId");
  for (auto col : columns) {
    // A column name cannot be a bound parameter, so it is formatted into the text; the names come
    // from the fixed list above.
    const std::string sql = fmt::format(
        "UPDATE entities SET {0} = p.survivor_id FROM temp._v11_pairs p WHERE entities.{0} = p.loser_id", col);
    if (auto r = c.exec(sql); !r) return r;
  }
  return {};
}

// One line per pair, in pair order; path, name and kind of the loser as
// text, "" for anything else.
Result<std::vector<nlohmann::json>, DbError> audit_lines(Connection& c, const std::string& ts) {
  // Path, name and kind are read from the loser's own row, so this has to run before the delete.
  // The LEFT JOIN keeps a line for a pair even if that row is not found.
  auto st = c.prepare(
      "SELECT p.loser_id, p.survivor_id, "
      "CASE WHEN typeof(e.path) = 'text' THEN e.path ELSE '' END, "
      "CASE WHEN typeof(e.name) = 'text' THEN e.name ELSE '' END, "
      "CASE WHEN typeof(e.kind) = 'text' THEN e.kind ELSE '' END "
      "FROM temp._v11_pairs p LEFT JOIN entities e ON e.id = p.loser_id ORDER BY p.ord");
  if (!st) return fail(st);
  std::vector<nlohmann::json> lines;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row);
    if (!*row) break;
    auto col = [&](int i) {
      auto v = st->get_optional_text(i);
      return v && *v ? std::string(**v) : std::string();
    };
    nlohmann::json line = nlohmann::json::object();
    line["loserId"] = col(0);
    line["survivorId"] = col(1);
    line["path"] = col(2);
    line["name"] = col(3);
    line["kind"] = col(4);
    line["ts"] = ts;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The duplicate groups first (a plain GROUP BY), then the ranking over
// their rows only, through the place index. Rows with a NULL workspace id,
// path or name are left out: the path dedupe compares with SQL equality
// and never merges them.
constexpr const char* DRY_RUN_SQL = R"(
WITH dups AS (
  SELECT workspaceId, kind, path, name
  FROM entities
  WHERE deletedAt IS NULL AND kind IN ('file', 'directory')
    AND workspaceId IS NOT NULL AND path IS NOT NULL AND name IS NOT NULL
  GROUP BY workspaceId, kind, path, name
  HAVING COUNT(*) > 1
  ORDER BY path, name
  LIMIT 1000
),
ranked AS (
  SELECT e.id, e.workspaceId, e.kind, e.path, e.name,
    ROW_NUMBER() OVER (PARTITION BY e.workspaceId, e.kind, e.path, e.name ORDER BY (
      (e.rating IS NOT NULL) + (e.favourite IS NOT NULL) + (e.isNSFW IS NOT NULL) + (e.colorLabel IS NOT NULL) +
      (e.sourceName IS NOT NULL) + (e.sourceUrl IS NOT NULL) + (e.creator IS NOT NULL) +
      (e.description IS NOT NULL) + (e.notes IS NOT NULL) + (e.coverImageId IS NOT NULL) +
      (e.backgroundImageId IS NOT NULL) + (e.metadataPreset IS NOT NULL) + (e.customization IS NOT NULL) +
      (e.imageAdjustments IS NOT NULL) + (e.directoryPreferences IS NOT NULL) + (e.phash IS NOT NULL) +
      (e.contentTags IS NOT NULL AND e.contentTags != '[]') +
      (e.customMetadata IS NOT NULL AND e.customMetadata != '{}')
    ) DESC, e.createdAt ASC, e.id ASC) AS rn
  FROM dups d JOIN entities e
    ON e.workspaceId = d.workspaceId AND e.path = d.path AND e.name = d.name AND e.kind = d.kind
  WHERE e.deletedAt IS NULL
)
SELECT workspaceId, kind, path, name, MIN(CASE WHEN rn = 1 THEN id END) AS survivor_id, COUNT(*) AS group_size,
  GROUP_CONCAT(CASE WHEN rn BETWEEN 2 AND 51 THEN id END, ',') AS loser_ids
FROM ranked
GROUP BY workspaceId, kind, path, name
ORDER BY path, name
)";

}  // namespace

// Reads only. The query ranks each group by how many user fields are filled, then by earliest
// createdAt, then by lowest id, and rank 1 is the survivor: a newer row with a rating and notes
// (2) beats an older one with notes alone (1). Empty "[]" tags and "{}" metadata score nothing. At
// most 1000 groups are looked at, so groupCount stops there.
Result<nlohmann::ordered_json, DbError> dedupe_audit_dry_run(Connection& c) {
  auto st = c.prepare_cached(DRY_RUN_SQL);
  if (!st) return Err<DbError>{std::move(st).error()};
  std::uint64_t groups = 0, removed = 0;
  // An ordered map, so the kinds come out in the same order on each run.
  std::map<std::string, std::uint64_t> per_kind;
  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  for (;;) {
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (!*row) break;
    std::string cols[5];
    for (int i = 0; i < 5; ++i) {
      auto t = st->get_text(i);
      if (!t) return Err<DbError>{std::move(t).error()};
      cols[i] = *t;
    }
    auto size = st->get_int64(5);
    if (!size) return Err<DbError>{std::move(size).error()};
    auto losers = st->get_optional_text(6);
    if (!losers) return Err<DbError>{std::move(losers).error()};
    ++groups;
    // group_size counts all rows of the group while loser_ids holds only ranks 2 to 51. A group of
    // 60 adds 59 here but lists 50 ids.
    removed += static_cast<std::uint64_t>(*size - 1);
    ++per_kind[cols[1]];
    // Samples are the first 10 groups by path and name; the totals above still cover every group
    // returned.
    if (samples.size() < 10) {
      nlohmann::ordered_json ids = nlohmann::ordered_json::array();
      if (*losers) {
        std::string_view rest = **losers;
        // Splits the list the query joined with commas: "a,b" gives a, then b. The last piece has
        // no comma after it, which ends the loop.
        while (!rest.empty()) {
          const auto comma = rest.find(',');
          auto piece = rest.substr(0, comma);
          if (!piece.empty()) ids.push_back(std::string(piece));
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      }
      samples.push_back({{"workspaceId", cols[0]}, {"kind", cols[1]}, {"path", cols[2]}, {"name", cols[3]},
                         {"survivorId", cols[4]}, {"loserIds", std::move(ids)}});
    }
  }
  nlohmann::ordered_json out;
  out["groupCount"] = groups;
  out["removedRowCount"] = removed;
  out["perKind"] = nlohmann::ordered_json::object();
  for (const auto& [k, n] : per_kind) out["perKind"][k] = n;
  out["sampleGroups"] = std::move(samples);
  return out;
}

namespace {
}  // namespace

// Needs the staging table to exist, since preparing the first SELECT fails without it, and no open
// transaction, since it begins its own. Both successful exits return a report, with zero counts
// when nothing was merged.
Result<std::optional<DedupePostReport>, DbError> post_v11_dedupe(Connection& c, const fs::path& data_dir) {
  std::vector<Pair> all;
  {
    // The block closes this read before the table is dropped further down, which SQLite would
    // otherwise refuse.
    auto st = c.prepare("SELECT survivor_id, loser_id FROM _dedupe_audit_pending");
    if (!st) return fail(st);
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row);
      if (!*row) break;
      auto s = st->get_text(0);
      if (!s) return fail(s);
      auto l = st->get_text(1);
      if (!l) return fail(l);
      all.push_back({std::string(*s), std::string(*l)});
    }
  }
  // Nothing was staged, so the table goes without a snapshot, a transaction or a summary.
  if (all.empty()) {
    if (auto r = c.exec("DROP TABLE IF EXISTS _dedupe_audit_pending"); !r) return Err<DbError>{r.error()};
    return std::optional<DedupePostReport>(DedupePostReport{});
  }

  // Which staged ids still exist: one look-up over the whole list.
  std::set<std::string> present;
  {
    // All ids travel as one JSON array in a single parameter, so a long list cannot run into
    // SQLite's limit on bound parameters.
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& p : all) {
      ids.push_back(p.survivor);
      ids.push_back(p.loser);
    }
    auto st = c.prepare("SELECT e.id FROM entities e WHERE e.id IN (SELECT value FROM json_each(?1))");
    if (!st) return fail(st);
    if (auto b = st->bind_text(1, json_write::dump(ids)); !b) return Err<DbError>{b.error()};
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row);
      if (!*row) break;
      auto id = st->get_text(0);
      if (!id) return fail(id);
      present.emplace(*id);
    }
  }
  // Every id staged to disappear is gathered first, because a pair can be judged only once it is
  // known whether its survivor is a loser elsewhere in the list.
  std::set<std::string> losers;
  for (const auto& p : all)
    if (p.survivor != p.loser && present.contains(p.survivor) && present.contains(p.loser)) losers.insert(p.loser);
  std::vector<Pair> pairs;
  std::set<std::string> taken;
  for (const auto& p : all) {
    // With all rows present, (A,B), (B,C), (A,B) keeps only the first: B is a loser itself, so C
    // may not be merged into it, and the repeat finds B already taken. (A,B) with (B,A) keeps
    // neither, so both rows stay. The insert comes last so that a pair rejected by an earlier test
    // does not claim its loser.
    const bool ok = p.survivor != p.loser && present.contains(p.survivor) && present.contains(p.loser) &&
                    !losers.contains(p.survivor) && taken.insert(p.loser).second;
    if (ok) pairs.push_back(p);
  }
  // Skipped pairs are not held back for a later run, as the staging table is dropped whole at the
  // end.
  const std::size_t skipped = all.size() - pairs.size();
  if (skipped > 0)
    log::warn(PATH_DEDUPE_TARGET, "{} skipped {} staged pairs naming rows that no longer exist or are merged elsewhere", PATH_DEDUPE_TAG,
              skipped);

  Groups groups;
  {
    // Maps a survivor to its position in groups. Groups follow the first appearance of each
    // survivor and losers keep their staged order, which decides whose metadata key wins in
    // merge_groups. A position stays valid when the vector grows, where a pointer would not.
    std::map<std::string, std::size_t> index;
    for (const auto& p : pairs) {
      auto [it, fresh] = index.emplace(p.survivor, groups.size());
      if (fresh) groups.push_back({p.survivor, {}});
      groups[it->second].second.push_back(p.loser);
    }
  }
  if (!pairs.empty()) {
    log::info(PATH_DEDUPE_TARGET, "{} {} loser rows to merge across {} survivors", PATH_DEDUPE_TAG, pairs.size(), groups.size());
    // Has to come before the first write, while the loser rows are still there in full.
    snapshot_before_repair(c.filename(), PATH_DEDUPE_TARGET, PATH_DEDUPE_TAG);
  }

  repair_step("v11:begin");
  // Opened even when every pair was skipped; the steps then change no entity and only the staging
  // table goes.
  auto tx = db::Transaction::begin(c);
  if (!tx) return fail(tx);
  // Temp tables live as long as the connection, so one left from an earlier run is removed first.
  // The primary key holds because the filter above accepts each loser once.
  if (auto r = c.exec("DROP TABLE IF EXISTS temp._v11_pairs;"
                      "CREATE TEMP TABLE _v11_pairs (loser_id TEXT PRIMARY KEY, survivor_id TEXT NOT NULL, "
                      "ord INTEGER NOT NULL)");
      !r)
    return Err<DbError>{r.error()};
  {
    // Rows take the form [["loser","survivor"], ...]. json_each gives the array index as key,
    // which becomes ord and later puts the audit lines in pair order.
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& p : pairs) rows.push_back({p.loser, p.survivor});
    auto st = c.prepare(
        "INSERT INTO temp._v11_pairs (loser_id, survivor_id, ord) "
        "SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), CAST(key AS INTEGER) FROM json_each(?1)");
    if (!st) return fail(st);
    if (auto b = st->bind_text(1, json_write::dump(rows)); !b) return Err<DbError>{b.error()};
    if (auto s = st->step(); !s) return fail(s);
  }
  // Reads tags and metadata from the loser rows, so it too must come before the delete.
  if (auto r = merge_groups(c, groups); !r) return Err<DbError>{r.error()};
  repair_step("v11:merged");
  if (auto r = rewrite_id_references(c); !r) return Err<DbError>{r.error()};
  repair_step("v11:references");

  std::optional<fs::path> audit;
  if (!pairs.empty()) {
    const std::uint64_t clock = time::now_ms();
    auto lines = audit_lines(c, audit_line_stamp(clock));
    // The log is a record, not a condition: if its lines cannot be read, the merge goes on and the
    // report has no log path.
    if (!lines) {
      log::warn(PATH_DEDUPE_TARGET, "{} audit log append failed: {} — proceeding without it", PATH_DEDUPE_TAG, lines.error().display());
    } else {
      audit = write_audit_log({PATH_DEDUPE_TARGET, PATH_DEDUPE_TAG, "dedupe-audit-"}, audit_backups_dir(data_dir), clock, *lines);
    }
  }
  repair_step("v11:audit");
  if (auto r = c.exec("DELETE FROM entities WHERE id IN (SELECT loser_id FROM temp._v11_pairs)"); !r)
    return Err<DbError>{r.error()};
  repair_step("v11:deleted");
  // In the same transaction as the delete, so either both take effect or the staged pairs are
  // still there for another run.
  if (auto r = c.exec("DROP TABLE IF EXISTS _dedupe_audit_pending; DROP TABLE IF EXISTS temp._v11_pairs"); !r)
    return Err<DbError>{r.error()};
  if (auto r = tx->commit(); !r) return Err<DbError>{r.error()};
  repair_step("v11:committed");

  DedupePostReport report;
  // Counts of what was merged, not of what was staged: skipped pairs are left out of both.
  report.groupCount = static_cast<std::int64_t>(groups.size());
  report.removedRowCount = static_cast<std::int64_t>(pairs.size());
  if (audit) report.auditLogPath = db::path_to_string_lossy(*audit);
  if (!pairs.empty())
    log::info(PATH_DEDUPE_TARGET, "{} complete: removed {} losers across {} groups, audit_log={}", PATH_DEDUPE_TAG, report.removedRowCount,
              report.groupCount, report.auditLogPath.value_or("<none>"));
  // A run that merged nothing writes no summary, so it does not hide the one from an earlier run
  // that did.
  if (report.groupCount > 0 || report.removedRowCount > 0) {
    nlohmann::ordered_json j;
    j["groupCount"] = report.groupCount;
    j["removedRowCount"] = report.removedRowCount;
    j["auditLogPath"] = path_or_null(report.auditLogPath);
    if (auto w = write_summary(audit_backups_dir(data_dir), "dedupe-summary-", j); !w)
      log::warn(PATH_DEDUPE_TARGET, "{} persist summary failed: {} — proceeding", PATH_DEDUPE_TAG, w.error());
  }
  return std::optional<DedupePostReport>(report);
}

// The report held in memory comes first and the disk is read only without one. The keys are those
// post_v11_dedupe writes, and a summary lacking a field gives no report at all.
std::optional<DedupePostReport> last_dedupe_report(const fs::path& db_path) {
  if (auto r = db::last_dedupe_report_in_memory(db_path)) return r;
  auto j = read_latest_summary(db_path, "dedupe-summary-");
  if (!j) return std::nullopt;
  auto a = summary_count(*j, "groupCount");
  auto b = summary_count(*j, "removedRowCount");
  auto p = summary_path(*j);
  if (!a || !b || !p) return std::nullopt;
  return DedupePostReport{static_cast<std::int64_t>(*a), static_cast<std::int64_t>(*b), *p};
}

// Finds logs by the prefix post_v11_dedupe gives to write_audit_log; the two must stay equal.
std::optional<fs::path> find_latest_dedupe_audit_log(const fs::path& folder) {
  return newest_file(audit_backups_dir(folder), "dedupe-audit-", ".log");
}

}  // namespace lumora::repair
