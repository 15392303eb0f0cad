/*
 * Compares a fresh scan of one content root with the stored entities rows, using a temporary table
 * of every path and name met. run_reconcile drives it: a scanner thread sends batches through a
 * bounded channel, and the calling thread commits each one through reconcile_batch. Once the
 * scanner has been joined, parent links are filled in and the rows absent from the table become
 * missing candidates. The table lives on the writer connection, so it must be created before the
 * first batch and dropped only after the candidates are read. ReconcileCounters carries totals and
 * new ids from batch to batch.
 */
#include "pipeline/reconcile.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/commands/workspace.hpp"
#include "db/entity_row.hpp"
#include "base/log.hpp"
#include "metadata/update_error.hpp"
#include "pipeline/resolver.hpp"
#include "base/time.hpp"

namespace lumora::pipeline {

namespace {

constexpr std::string_view RECONCILE_TARGET = "lumora_lib::pipeline::reconcile";
// Each id takes one bound parameter, so this caps the parameters of a single statement: 1200 ids
// are loaded as 500, 500 and 200.
constexpr std::size_t NEW_INFO_CHUNK = 500;

using db::DbError;
using db::DbStatus;

DbError prep_error(std::string_view what, const DbError& e) {
  return DbError::other(fmt::format("prepare {}: {}", what, e.display()));
}

// Runs a statement that returns no rows and resets it, so the same prepared statement can be bound
// again for the next entry. After a failed step there is no reset; the callers give up on the
// whole batch then.
DbStatus step_done(db::Statement& st) {
  auto r = st.step();
  if (!r) return Err<DbError>{std::move(r).error()};
  return st.reset();
}

// Answers 0 when there is no row. The statement is left standing on its row, so it stays active
// until the caller resets or destroys it.
Result<std::int64_t, DbError> count_one(db::Statement& st) {
  auto r = st.step();
  if (!r) return Err<DbError>{std::move(r).error()};
  if (!*r) return std::int64_t{0};
  return st.get_int64(0);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MissingCandidate& c) {
  j = nlohmann::ordered_json{{"id", c.id}, {"path", c.path}, {"name", c.name}, {"kind", c.kind}, {"rootId", c.rootId}};
}
void to_json(nlohmann::ordered_json& j, const NewEntityInfo& n) {
  j = nlohmann::ordered_json::object();
  j["id"] = n.id;
  // The key is written even without a parent, with an explicit null, so a reader of the JSON can
  // rely on it being there.
  j["parentId"] = n.parentId ? nlohmann::ordered_json(*n.parentId) : nlohmann::ordered_json(nullptr);
}
void to_json(nlohmann::ordered_json& j, const ReconcileResult& r) {
  j = nlohmann::ordered_json::object();
  j["newFiles"] = r.newFiles;
  j["updatedFiles"] = r.updatedFiles;
  j["missingCandidates"] = r.missingCandidates;
  j["newEntities"] = r.newEntities;
  // JSON has no number for NaN or infinity, hence the null.
  j["elapsedSecs"] = std::isfinite(r.elapsedSecs) ? nlohmann::ordered_json(r.elapsedSecs) : nlohmann::ordered_json(nullptr);
}

// SQLite shows a temporary table only to the connection that created it, so everything touching
// reconcile_seen has to go through the writer. The drop comes first because a pass that ended in
// an error can leave its table behind, and old entries would hide files that are now missing. The
// primary key lets the later NOT EXISTS test use an index.
DbStatus create_reconcile_seen(db::WorkspaceDb& db) {
  auto w = db.lock_writer();
  if (!w) return Err<DbError>{std::move(w).error()};
  if (auto r = (*w)->exec("DROP TABLE IF EXISTS reconcile_seen"); !r) return r;
  return (*w)->exec("CREATE TEMP TABLE reconcile_seen (path TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (path, name))");
}

// Best effort: a failure is ignored, since create_reconcile_seen drops any leftover table before
// the next pass.
void drop_reconcile_seen(db::WorkspaceDb& db) {
  auto w = db.lock_writer();
  if (w) (void)(*w)->exec("DROP TABLE IF EXISTS reconcile_seen");
}

// The statements are prepared once and reused for each entry of the batch. Totals are gathered in
// locals and reach `counters` only after the commit, so an error return leaves the caller's
// figures as they were.
DbStatus reconcile_batch(db::WorkspaceDb& db, const ScanBatch& batch, const std::string& workspace_id,
                         const std::string& root_id, const std::string& user_id, const std::string& now,
                         ReconcileCounters& counters) {
  auto w = db.lock_writer();
  if (!w) return Err<DbError>{std::move(w).error()};
  db::Connection& c = **w;
  auto tx = db::Transaction::begin(c);
  if (!tx) return Err<DbError>{std::move(tx).error()};
  auto seen = c.prepare("INSERT OR IGNORE INTO reconcile_seen (path, name) VALUES (?1, ?2)");
  if (!seen) return Err<DbError>{prep_error("reconcile_seen insert", seen.error())};
  // There is no filter on deletedAt, so a row in the trash is matched too and its place is not
  // inserted a second time. Rows with a NULL rootId match only when ?5 is 1, that is for a legacy
  // root. Results are read by position: 1 is the size, 3 is deletedAt.
  auto lookup = c.prepare(
      "SELECT id, sizeInBytes, phash, deletedAt FROM entities WHERE workspaceId = ?1 AND path = ?2 AND name = ?3 "
      "AND kind IN ('file', 'directory') AND (rootId = ?4 OR (?5 = 1 AND rootId IS NULL)) LIMIT 1");
  if (!lookup) return Err<DbError>{prep_error("lookup", lookup.error())};
  auto insert = c.prepare(db::insert_or_ignore_entity_sql());
  if (!insert) return Err<DbError>{prep_error("insert", insert.error())};
  auto update = c.prepare(
      "UPDATE entities SET sizeInBytes = ?1, updatedAt = ?2, phash = NULL, visualFeatures = NULL, colorPalette = NULL "
      "WHERE id = ?3 AND kind = 'file'");
  if (!update) return Err<DbError>{prep_error("update", update.error())};
  const bool legacy = legacy_root(root_id, workspace_id);

  std::uint64_t added = 0, updated = 0;
  std::vector<std::string> ids;
  for (const auto& e : batch) {
    // Marked before any of the `continue` paths below, so folders, unchanged files and trashed
    // places count as seen as well. An entry skipped here would later be listed as missing.
    DbStatus s = seen->bind_text(1, e.path);
    if (s) s = seen->bind_text(2, e.name);
    if (s) s = step_done(*seen);
    if (!s) return Err<DbError>{DbError::other("reconcile_seen insert: " + s.error().display())};

    struct Found {
      std::string id;
      std::optional<std::int64_t> size;
      bool deleted;
    };
    std::optional<Found> found;
    if (lookup->bind_text(1, workspace_id) && lookup->bind_text(2, e.path) && lookup->bind_text(3, e.name) &&
        lookup->bind_text(4, root_id) && lookup->bind_int64(5, legacy ? 1 : 0)) {
      auto row = lookup->step();
      if (row && *row) {
        auto id = lookup->get_text(0);
        auto size = lookup->get_optional_int64(1);
        auto del = lookup->get_optional_text(3);
        if (id && size && del) found = Found{std::string(*id), *size, del->has_value()};
      }
    }
    (void)lookup->reset();

    if (!found) {
      // The parent is left empty here; run_reconcile calls fixup_parent_ids for the root after the
      // last batch.
      db::Entity row = build_scanned_row(e, workspace_id, root_id, user_id, std::nullopt, now);
      DbStatus r = db::bind_entity_values(*insert, row);
      if (r) r = step_done(*insert);
      if (!r) return Err<DbError>{DbError::other("insert new: " + r.error().display())};
      ++added;
      ids.push_back(std::move(row.id));
      continue;
    }
    // A trashed row is neither restored nor updated although its file is on disk, and folders have
    // no size to compare.
    if (found->deleted || e.isDir) continue;
    // The scanner's size is unsigned while SQLite stores signed 64-bit integers; without the cap,
    // a value of 2^63 would turn negative.
    const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(e.sizeInBytes, INT64_MAX));
    // Size is the only sign of change: stored 2048 and scanned 2048 leaves the row alone, even if
    // the bytes differ, while 4096 updates it. A stored NULL size counts as changed.
    if (found->size && *found->size == size) continue;
    DbStatus r = update->bind_int64(1, size);
    if (r) r = update->bind_text(2, now);
    if (r) r = update->bind_text(3, found->id);
    if (r) r = step_done(*update);
    if (!r) return Err<DbError>{metadata::map_update_changed_error(r.error())};
    ++updated;
  }
  if (auto r = tx->commit(); !r) return r;
  counters.added += added;
  counters.updated += updated;
  for (auto& id : ids) counters.new_ids.push_back(std::move(id));
  return {};
}

// Needs the seen table complete: run it after the last batch and before the drop, and never on a
// cancelled scan, where unvisited files would look missing. It takes the writer although it only
// reads, because the temporary table is not visible to reader connections.
Result<std::vector<MissingCandidate>, DbError> compute_missing_candidates(db::WorkspaceDb& db,
                                                                          const std::string& workspace_id,
                                                                          const std::string& root_id) {
  auto w = db.lock_writer();
  if (!w) return Err<DbError>{std::move(w).error()};
  auto st = (*w)->prepare(
      "SELECT e.id, e.path, e.name, e.kind FROM entities e WHERE e.workspaceId = ?1 AND e.rootId = ?2 "
      "AND e.deletedAt IS NULL AND e.kind IN ('file', 'directory') AND NOT EXISTS ("
      "SELECT 1 FROM reconcile_seen s WHERE s.path = e.path AND s.name = e.name)");
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, workspace_id); !r) return Err<DbError>{std::move(r).error()};
  if (auto r = st->bind_text(2, root_id); !r) return Err<DbError>{std::move(r).error()};
  std::vector<MissingCandidate> out;
  while (true) {
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (!*row) break;
    MissingCandidate c;
    auto id = st->get_text(0);
    // Path and name may be NULL in the database and become empty strings. Such a row equals no
    // entry in the seen table, so it is always listed.
    auto path = st->get_optional_text(1);
    auto name = st->get_optional_text(2);
    auto kind = st->get_text(3);
    if (!id) return Err<DbError>{std::move(id).error()};
    if (!path) return Err<DbError>{std::move(path).error()};
    if (!name) return Err<DbError>{std::move(name).error()};
    if (!kind) return Err<DbError>{std::move(kind).error()};
    c.id = std::string(*id);
    c.path = path->has_value() ? std::string(**path) : std::string();
    c.name = name->has_value() ? std::string(**name) : std::string();
    c.kind = std::string(*kind);
    c.rootId = root_id;
    out.push_back(std::move(c));
  }
  return out;
}

// Looks at the disk only for files whose name has no known media kind. Folders and media files
// pass straight through as missing, because the scan would have reported them. Any failure of
// stat, not just a missing file, keeps the candidate.
std::vector<MissingCandidate> filter_missing_on_disk(std::vector<MissingCandidate> candidates,
                                                     const std::string& root_folder) {
  std::vector<MissingCandidate> out;
  out.reserve(candidates.size());
  for (auto& c : candidates) {
    if (c.kind == "file" && !classify_media_kind(c.name)) {
      // Leading slashes are removed so the parts join with a single one: root "/media/a", path
      // "/trip" and name "x.txt" give "/media/a/trip/x.txt", while path "/" gives
      // "/media/a/x.txt".
      std::string_view rel = c.path;
      while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
      std::string full = root_folder;
      if (!rel.empty()) {
        if (full.empty() || full.back() != '/') full.push_back('/');
        full.append(rel);
      }
      if (full.empty() || full.back() != '/') full.push_back('/');
      full.append(c.name);
      struct stat st {};
      if (::stat(full.c_str(), &st) == 0) continue;  // still there; the scan just never reports such names
    }
    out.push_back(std::move(c));
  }
  return out;
}

// An id without a row is simply absent from the answer, and the order within a chunk is the
// database's, not that of `ids`. An empty list runs no query.
Result<std::vector<NewEntityInfo>, std::string> load_new_entity_infos(db::WorkspaceDb& db,
                                                                     const std::vector<std::string>& ids) {
  std::vector<NewEntityInfo> out;
  auto fail = [](const DbError& e) { return Result<std::vector<NewEntityInfo>, std::string>(err("load new entity infos: " + e.display())); };
  for (std::size_t start = 0; start < ids.size(); start += NEW_INFO_CHUNK) {
    const std::size_t n = std::min(NEW_INFO_CHUNK, ids.size() - start);
    std::string sql = "SELECT id, parentId FROM entities WHERE id IN (";
    // Placeholders are numbered from 1 within each chunk, so three ids give "?1, ?2, ?3"; the
    // binding loop below uses the same i + 1 with ids[start + i].
    for (std::size_t i = 0; i < n; ++i) sql += fmt::format("{}?{}", i ? ", " : "", i + 1);
    sql += ")";
    auto r = db.checkout_reader();
    if (!r) return fail(r.error());
    auto st = (*r)->prepare(sql);
    if (!st) return fail(st.error());
    for (std::size_t i = 0; i < n; ++i)
      if (auto b = st->bind_text(static_cast<int>(i + 1), ids[start + i]); !b) return fail(b.error());
    while (true) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = st->get_text(0);
      auto parent = st->get_optional_text(1);
      if (!id) return fail(id.error());
      if (!parent) return fail(parent.error());
      out.push_back({std::string(*id), parent->has_value() ? std::optional<std::string>(std::string(**parent)) : std::nullopt});
    }
  }
  return out;
}

Result<std::uint64_t, DbError> apply_reconcile_deletions(db::WorkspaceDb& db, const std::vector<std::string>& ids,
                                                         const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return Err<DbError>{std::move(w).error()};
  auto tx = db::Transaction::begin(**w);
  if (!tx) return Err<DbError>{std::move(tx).error()};
  // Rows already in the trash are not excluded: they get the new time and are counted again. An
  // unknown id changes nothing and adds 0, so one live id and one unknown id answer 1.
  auto st = (*w)->prepare("UPDATE entities SET deletedAt = ?1, updatedAt = ?1 WHERE id = ?2");
  if (!st) return Err<DbError>{std::move(st).error()};
  std::uint64_t total = 0;
  for (const auto& id : ids) {
    DbStatus r = st->bind_text(1, now);
    if (r) r = st->bind_text(2, id);
    if (r) r = step_done(*st);
    if (!r) return Err<DbError>{std::move(r).error()};
    total += static_cast<std::uint64_t>((*w)->changes());
  }
  if (auto c = tx->commit(); !c) return Err<DbError>{std::move(c).error()};
  return total;
}

Result<ReconcileResult, std::string> run_reconcile(db::WorkspaceDb& db, const std::string& workspace_id,
                                                   const std::string& root_id, const std::string& user_id,
                                                   const std::string& root_folder, Mutex<PipelineProgress>& progress,
                                                   const CancelToken& cancel) {
  const auto started = std::chrono::steady_clock::now();
  if (auto r = create_reconcile_seen(db); !r) return err("reconcile_seen create: " + r.error().display());

  auto [tx, rx] = make_channel<ScanBatch>(SCAN_CHANNEL_CAPACITY);
  // Starts out as the failure and is overwritten only when scan_root returns, so an exception in
  // the thread leaves this text standing. The calling thread reads it only after the join.
  Result<ScanCounts, std::string> scan = err(std::string("scanner thread panicked"));
  // The sender is moved into the thread, so this side keeps none and the receive loop can end when
  // the scanner is done. An exception leaving a thread function would end the process, hence the
  // catch. The captured references stay valid because the thread is joined before the function
  // returns.
  std::thread scanner([&scan, &root_folder, &progress, &cancel, tx = std::move(tx)]() mutable {
    try {
      scan = scan_root(root_folder, std::move(tx), progress, cancel);
    } catch (const std::exception& e) {
      log::error(RECONCILE_TARGET, "[PANIC] reconcile scanner: {}", e.what());
    }
  });
  // One timestamp for the whole pass, so all rows added or updated by it carry the same time.
  const std::string now = time::now_iso();
  ReconcileCounters counters;
  std::optional<std::string> failure;
  while (auto batch = rx.recv()) {
    if (is_cancelled(cancel)) {
      log::info(RECONCILE_TARGET, "[PIPELINE] Reconcile cancelled");
      // Dropped until the scanner stops at its next check, so it neither
      // waits on a full channel nor fails its send.
      while (rx.recv()) {
      }
      break;
    }
    counters.scanned += batch->size();
    if (auto r = reconcile_batch(db, *batch, workspace_id, root_id, user_id, now, counters); !r) {
      failure = "reconcile batch txn: " + r.error().display();
      break;
    }
    // Progress is only for display: with a poisoned lock the update is skipped and the pass goes
    // on.
    auto p = progress.lock();
    if (!p.poisoned()) {
      set_progress_phase(*p, PipelinePhase::Reconciling);
      p->scanned = counters.scanned;
      p->inserted = counters.added + counters.updated;
    }
  }
  rx.close();  // a scanner still sending fails at once and ends
  // Must come before the reads of `scan` and before any return, since destroying a std::thread
  // that is still joinable terminates the process.
  scanner.join();
  // Checked before the scanner's result, because closing the channel early can make the scanner
  // fail too, and that error would hide the real cause.
  if (failure) return err(std::move(*failure));
  if (!scan) {
    // Cancellation excuses an error that scan_root returned, but not an exception in the thread.
    if (is_cancelled(cancel) && scan.error() != "scanner thread panicked") {
      // A scanner cut off by the cancellation above is not a failure.
    } else {
      return Err<std::string>{scan.error()};
    }
  }

  // After a cancellation an empty seen table proves nothing, so the check for an offline root is
  // left out.
  if (!is_cancelled(cancel)) {
    std::int64_t seen_count = 0;
    {
      auto w = db.lock_writer();
      if (!w) return err("count reconcile_seen: " + w.error().display());
      auto st = (*w)->prepare("SELECT COUNT(*) FROM reconcile_seen");
      if (!st) return err("count reconcile_seen: " + st.error().display());
      auto n = count_one(*st);
      if (!n) return err("count reconcile_seen: " + n.error().display());
      seen_count = *n;
    }
    // An unmounted drive can look like an empty folder. Nothing seen with 1200 live rows is
    // refused below; nothing seen with no live rows is an empty root and carries on to an empty
    // result.
    if (seen_count == 0) {
      auto r = db.checkout_reader();
      if (!r) return err("count tracked rows: " + r.error().display());
      auto st = (*r)->prepare(
          "SELECT COUNT(*) FROM entities WHERE workspaceId = ?1 AND rootId = ?2 AND deletedAt IS NULL "
          "AND kind IN ('file', 'directory')");
      if (!st) return err("count tracked rows: " + st.error().display());
      (void)st->bind_text(1, workspace_id);
      (void)st->bind_text(2, root_id);
      auto tracked = count_one(*st);
      if (!tracked) return err("count tracked rows: " + tracked.error().display());
      // Releases the count query, which count_one left on its row, before the seen table is
      // dropped.
      st = db::Statement();
      if (*tracked >= 1) {
        drop_reconcile_seen(db);
        log::error(RECONCILE_TARGET,
                   "[PIPELINE] reconcile scanned 0 entries at {} but the DB has {} tracked rows — suppressing reconcile "
                   "(empty/offline mount, not a real wipe) to avoid mass-deleting the library",
                   root_folder, *tracked);
        return err(fmt::format("{}: your content folder is empty or not available at {}",
                               db::commands::CONTENT_ROOT_OFFLINE, root_folder));
      }
    }
  }

  // Also runs after a cancellation, since rows from the batches already committed stay and need
  // their parents.
  if (counters.added >= 1) {
    if (auto r = fixup_parent_ids(db, workspace_id, root_id); !r)
      return err("reconcile parentId fixup: " + r.error().display());
  }

  ReconcileResult out;
  out.newFiles = counters.added;
  out.updatedFiles = counters.updated;
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  // A cancelled pass is a success with partial figures. The candidates stay empty because the seen
  // table covers only part of the root.
  if (is_cancelled(cancel)) {
    drop_reconcile_seen(db);
    auto infos = load_new_entity_infos(db, counters.new_ids);
    if (infos) out.newEntities = std::move(*infos);
    out.elapsedSecs = elapsed();
    return out;
  }
  auto missing = compute_missing_candidates(db, workspace_id, root_id);
  if (!missing) return err("compute missing candidates: " + missing.error().display());
  // The candidates are already in memory here, so the disk checks no longer need the seen table.
  out.missingCandidates = filter_missing_on_disk(std::move(*missing), root_folder);
  drop_reconcile_seen(db);
  out.elapsedSecs = elapsed();
  log::info(RECONCILE_TARGET, "[PIPELINE] Reconcile complete: new={}, updated={}, missing={}, {:.1f}s", out.newFiles,
            out.updatedFiles, out.missingCandidates.size(), out.elapsedSecs);
  // The new rows are already committed, so a failed lookup does not fail the pass: newEntities
  // stays empty while newFiles keeps its count.
  auto infos = load_new_entity_infos(db, counters.new_ids);
  if (infos) out.newEntities = std::move(*infos);
  return out;
}

}  // namespace lumora::pipeline
