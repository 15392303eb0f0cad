#include "pipeline/resolver.hpp"

#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "db/entity_row.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace lumora::pipeline {

namespace {

constexpr std::string_view RESOLVER_TARGET = "lumora_lib::pipeline::resolver";

constexpr std::string_view LOOKUP_SQL =
    "SELECT id, deletedAt FROM entities WHERE workspaceId = ?1 AND path = ?2 AND name = ?3 AND kind = ?4 AND "
    "(rootId = ?5 OR (?6 = 1 AND rootId IS NULL)) LIMIT 1";

// P = "/a/b/c": the folder's path is "/a/b" and its name "c"; P = "/X":
// path "/" and name "X". rtrim(P, <P without '/'>) cuts P back to its last '/'.
constexpr std::string_view FIXUP_SQL =
    "UPDATE entities SET parentId = ("
    "SELECT d.id FROM entities d WHERE d.workspaceId = entities.workspaceId "
    "AND d.path = CASE WHEN length(rtrim(entities.parentPath, replace(entities.parentPath, '/', ''))) <= 1 THEN '/' "
    "ELSE substr(rtrim(entities.parentPath, replace(entities.parentPath, '/', '')), 1, "
    "length(rtrim(entities.parentPath, replace(entities.parentPath, '/', ''))) - 1) END "
    "AND d.name = substr(entities.parentPath, "
    "length(rtrim(entities.parentPath, replace(entities.parentPath, '/', ''))) + 1) "
    "AND d.kind = 'directory' AND d.deletedAt IS NULL AND d.rootId IS entities.rootId LIMIT 1) "
    "WHERE workspaceId = ?1 AND rootId IS ?2 AND parentId IS NULL AND parentPath IS NOT NULL";

std::size_t slash_count(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '/')); }

void sort_batch(ScanBatch& batch) {
  std::stable_sort(batch.begin(), batch.end(), [](const ScannedEntry& a, const ScannedEntry& b) {
    if (a.isDir != b.isDir) return a.isDir;
    const auto sa = slash_count(a.path), sb = slash_count(b.path);
    if (sa != sb) return sa < sb;
    if (a.path != b.path) return a.path < b.path;
    return a.name < b.name;
  });
}

// One prepared look-up on one reader for a whole batch, its fixed
// parameters bound once; every reset ends the read, so each look-up sees
// the batches committed before it.
class Lookup {
 public:
  Lookup(db::WorkspaceDb& db, const std::string& ws, const std::string& root) {
    auto r = db.checkout_reader();
    if (!r) return;
    guard_.emplace(std::move(r).value());
    auto st = (**guard_).prepare(LOOKUP_SQL);
    if (!st) return;
    if (st->bind_text(1, ws) && st->bind_text(5, root) && st->bind_int64(6, legacy_root(root, ws) ? 1 : 0))
      st_.emplace(std::move(st).value());
  }
  std::optional<ExistingRow> find(const std::string& path, const std::string& name, std::string_view kind) {
    if (!st_) return std::nullopt;
    auto& st = *st_;
    std::optional<ExistingRow> out;
    if (st.bind_text(2, path) && st.bind_text(3, name) && st.bind_text(4, kind)) {
      auto row = st.step();
      if (row && *row) {
        auto id = st.get_text(0);
        auto del = st.get_optional_text(1);
        if (id && del) out = ExistingRow{std::string(*id), del->has_value() ? std::optional<std::string>(std::string(**del)) : std::nullopt};
      }
    }
    (void)st.reset();
    return out;
  }

 private:
  std::optional<db::WorkspaceDb::Guard> guard_;
  std::optional<db::Statement> st_;
};

constexpr std::string_view KNOWN_SQL =
    "SELECT path, name, kind, id, deletedAt FROM entities WHERE workspaceId = ?1 AND kind IN ('file', 'directory') "
    "AND (rootId = ?2 OR (?3 = 1 AND rootId IS NULL)) ORDER BY rowid";

std::string place_key(const std::string& path, const std::string& name) {
  std::string key;
  key.reserve(path.size() + 1 + name.size());
  key += path;
  key += '\0';  // never part of a path
  key += name;
  return key;
}

// The root's rows as they stood when the run began, read in one pass, so
// an unchanged tree needs no look-up per entry. Only a place found here is
// settled by it; any other is looked up as before, so rows committed
// meanwhile are still seen. Folders keep their first row (by rowid, as the
// look-up's LIMIT 1 over the place index does); files only their presence.
// Past KNOWN_PLACES_LIMIT rows it is dropped and every entry is looked up.
class KnownPlaces {
 public:
  static constexpr std::size_t KNOWN_PLACES_LIMIT = 2'000'000;

  void load(db::WorkspaceDb& db, const std::string& ws, const std::string& root) {
    auto r = db.checkout_reader();
    if (!r) return;
    auto st = (*r)->prepare(KNOWN_SQL);
    if (!st || !st->bind_text(1, ws) || !st->bind_text(2, root) || !st->bind_int64(3, legacy_root(root, ws) ? 1 : 0))
      return;
    std::size_t n = 0;
    while (true) {
      auto row = st->step();
      if (!row) return clear();
      if (!*row) break;
      if (++n > KNOWN_PLACES_LIMIT) return clear();
      auto path = st->get_optional_text(0);
      auto name = st->get_optional_text(1);
      auto kind = st->get_text(2);
      if (!path || !name || !kind || !*path || !*name) continue;
      std::string key = place_key(std::string(**path), std::string(**name));
      if (*kind == "file") {
        files_.insert(std::move(key));
        continue;
      }
      auto id = st->get_text(3);
      auto del = st->get_optional_text(4);
      if (!id || !del) continue;
      dirs_.emplace(std::move(key),
                    ExistingRow{std::string(*id), del->has_value() ? std::optional<std::string>(std::string(**del)) : std::nullopt});
    }
  }
  bool has_file(const std::string& key) const { return files_.count(key) != 0; }
  const ExistingRow* dir(const std::string& key) const {
    auto it = dirs_.find(key);
    return it == dirs_.end() ? nullptr : &it->second;
  }

 private:
  void clear() {
    std::unordered_set<std::string>().swap(files_);
    std::unordered_map<std::string, ExistingRow>().swap(dirs_);
  }
  std::unordered_set<std::string> files_;
  std::unordered_map<std::string, ExistingRow> dirs_;
};

}  // namespace

std::string format_scan_time(std::optional<std::int64_t> ms, const std::string& fallback) {
  if (!ms) return fallback;
  // Years 0..9999 only: the text form has four year digits.
  constexpr std::int64_t MIN_MS = -62'167'219'200'000, MAX_MS = 253'402'300'799'999;
  if (*ms < MIN_MS || *ms > MAX_MS) return fallback;
  std::int64_t secs = *ms / 1000, rem = *ms % 1000;
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return fallback;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, rem);
}

std::string folder_key(const ScannedEntry& e) {
  if (e.path == "/") return "/" + e.name;
  return e.path + "/" + e.name;
}

db::Entity build_scanned_row(const ScannedEntry& e, const std::string& workspace_id, const std::string& root_id,
                             const std::string& user_id, std::optional<std::string> parent_id, const std::string& now) {
  db::Entity row;
  row.id = new_uuid_v4();
  row.kind = e.isDir ? db::EntityKind::Directory : db::EntityKind::File;
  row.workspaceId = workspace_id;
  row.userId = user_id;
  row.parentId = std::move(parent_id);
  row.path = e.path;
  row.name = e.name;
  row.extension = e.extension;
  if (!e.isDir) row.fileType = e.kind;
  row.isDir = e.isDir;
  row.isSymlink = e.isSymlink;
  row.isHidden = e.isHidden;
  row.readonly = e.readonly;
  row.sizeInBytes = static_cast<std::int64_t>(std::min<std::uint64_t>(e.sizeInBytes, INT64_MAX));
  row.createdAt = format_scan_time(e.createdMs, now);
  row.updatedAt = format_scan_time(e.modifiedMs, now);
  row.rootId = root_id;  // parentPath and nameLower are derived when the row is written
  return row;
}

std::optional<ExistingRow> lookup_existing_row(db::WorkspaceDb& db, const std::string& workspace_id,
                                               const std::string& path, const std::string& name,
                                               std::string_view kind, const std::string& root_id) {
  return Lookup(db, workspace_id, root_id).find(path, name, kind);
}

Result<std::size_t, std::string> insert_entity_batch(db::WorkspaceDb& db, const std::vector<db::Entity>& rows) {
  if (rows.empty()) return std::size_t{0};
  auto fail = [](const db::DbError& e) { return Result<std::size_t, std::string>(err("batch insert: " + e.display())); };
  auto w = db.lock_writer();
  if (!w) return fail(w.error());
  auto tx = db::Transaction::begin(**w);
  if (!tx) return fail(tx.error());
  auto st = (*w)->prepare(db::insert_or_ignore_entity_sql());
  if (!st) return fail(db::DbError::other("prepare insert: " + st.error().display()));
  for (const auto& row : rows) {
    auto step = [&]() -> db::DbStatus {
      if (auto b = db::bind_entity_values(*st, row); !b) return b;
      auto r = st->step();
      if (!r) return Err<db::DbError>{std::move(r).error()};
      return st->reset();
    }();
    if (!step) return fail(db::DbError::other(fmt::format("insert {}: {}", row.id, step.error().display())));
  }
  if (auto c = tx->commit(); !c) return fail(c.error());
  return rows.size();
}

db::DbStatus fixup_parent_ids(db::WorkspaceDb& db, const std::string& workspace_id, const std::string& root_id) {
  auto w = db.lock_writer();
  if (!w) return Err<db::DbError>{std::move(w).error()};
  auto st = (*w)->prepare(FIXUP_SQL);
  if (!st) return Err<db::DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, workspace_id); !r) return r;
  if (auto r = st->bind_text(2, root_id); !r) return r;
  auto r = st->step();
  if (!r) return Err<db::DbError>{std::move(r).error()};
  return {};
}

namespace {

// Each commit writes to the log a page of every random-keyed index (the id,
// the to-do and the name indexes) for most of its rows, again at every
// commit once the table is large: past the first batches, a batch grows to
// a quarter of the rows written so far, up to four times the first (about
// 19 commits instead of 51 for 100,000 files: that first index took 8.7 s
// instead of 10.2 s on 2026-12-30; at that run's rate a batch of 8,000
// holds the writer about 0.7 s).
std::size_t batch_limit(std::size_t inserted) {
  return std::clamp(inserted / 4, RESOLVER_BATCH_SIZE, 4 * RESOLVER_BATCH_SIZE);
}

}  // namespace

Result<ResolverStats, std::string> run_resolver(db::WorkspaceDb& db, const std::string& workspace_id,
                                                const std::string& root_id, const std::string& user_id,
                                                ChannelReceiver<ScanBatch>& rx, Mutex<PipelineProgress>& progress,
                                                const CancelToken& cancel, const ResolverOptions& options) {
  const std::string now = time::now_iso();
  std::vector<db::Entity> pending;
  pending.reserve(RESOLVER_BATCH_SIZE);
  std::unordered_map<std::string, std::string> dir_map;
  ResolverStats stats;

  auto publish = [&](bool phase) {
    auto p = progress.lock();
    if (p.poisoned()) return;
    if (phase) set_progress_phase(*p, PipelinePhase::Scanning);
    p->inserted = stats.inserted;
  };
  auto flush = [&]() -> Result<void, std::string> {
    auto n = insert_entity_batch(db, pending);
    if (!n) return Err<std::string>{std::move(n).error()};
    stats.inserted += *n;
    pending.clear();
    publish(true);
    return {};
  };

  KnownPlaces known;
  known.load(db, workspace_id, root_id);
  while (auto batch = rx.recv()) {
    if (is_cancelled(cancel)) {
      log::info(RESOLVER_TARGET, "[PIPELINE] Resolver cancelled");
      // The scanner stops at its next check; until then its batches are
      // dropped here, so it never waits on a full channel or fails its send.
      while (rx.recv()) {
      }
      break;
    }
    if (batch->size() >= 2) sort_batch(*batch);
    std::optional<Lookup> lookup;  // opened at the first place the snapshot does not settle
    for (auto& e : *batch) {
      const std::string_view kind = e.isDir ? "directory" : "file";
      std::optional<ExistingRow> found;
      const std::string key = place_key(e.path, e.name);
      if (e.isDir) {
        if (const ExistingRow* d = known.dir(key)) found = *d;
      } else if (known.has_file(key)) {
        found = ExistingRow{};
      }
      if (!found) {
        if (!lookup) lookup.emplace(db, workspace_id, root_id);
        found = lookup->find(e.path, e.name, kind);
      }
      if (found) {
        ++stats.skipped_existing;
        if (!stats.fallback && e.isDir && !found->deletedAt) dir_map[folder_key(e)] = found->id;
        continue;
      }
      std::optional<std::string> parent;
      if (e.path != "/" && !stats.fallback && !dir_map.empty()) {
        auto it = dir_map.find(e.path);
        if (it != dir_map.end()) parent = it->second;
      }
      db::Entity row = build_scanned_row(e, workspace_id, root_id, user_id, std::move(parent), now);
      if (e.isDir && !stats.fallback) {
        dir_map[folder_key(e)] = row.id;
        if (dir_map.size() >= options.dir_map_limit) {
          log::warn(RESOLVER_TARGET, "[PIPELINE] Dir map exceeded {} entries — switching to parent_path fallback resolution",
                    options.dir_map_limit);
          stats.fallback = true;
          std::unordered_map<std::string, std::string>().swap(dir_map);
        }
      }
      if (e.isDir) ++stats.dirs;
      else ++stats.files;
      pending.push_back(std::move(row));
      if (pending.size() >= batch_limit(stats.inserted)) {
        if (auto r = flush(); !r) return Err<std::string>{std::move(r).error()};
      }
    }
  }
  if (!pending.empty()) {
    if (auto r = flush(); !r) return Err<std::string>{std::move(r).error()};
  }
  if (stats.fallback) {
    log::info(RESOLVER_TARGET, "[PIPELINE] Running fallback parent-path fixup...");
    if (auto r = fixup_parent_ids(db, workspace_id, root_id); !r)
      return err("fallback parent fixup: " + r.error().display());
    log::info(RESOLVER_TARGET, "[PIPELINE] Fallback parent-path fixup done");
  }
  publish(false);
  log::info(RESOLVER_TARGET, "[PIPELINE] Resolver complete: inserted={}, skipped_existing={}, dirs={}, files={}, fallback={}",
            stats.inserted, stats.skipped_existing, stats.dirs, stats.files,
            stats.fallback);
  return stats;
}

}  // namespace lumora::pipeline
