// The snapshot itself.
#include "backup/snapshot_take.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/file_ops.hpp"
#include "backup/helpers.hpp"
#include "backup/paths.hpp"
#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {
// The log target for warnings raised in this file; other holders of the lock pass their own target
// to take_snapshot_lock.
constexpr std::string_view SNAPSHOT_TARGET = "lumora_lib::backup::snapshot";
// A source held by a rollback-journal writer answers busy; this long at most.

bool snapshot_ends_with(std::string_view s, std::string_view suf) {
  // The length test comes first because the subtraction is unsigned: for a name shorter than the
  // suffix it would wrap, and substr would throw out_of_range.
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// One backup step over the whole file (a snapshot is one self-contained file).
Result<void, BackupError> online_copy(const fs::path& source, const fs::path& dest) {
  return backup_api_copy(source, dest, -1);
}

}  // namespace

SnapshotLock& snapshot_lock() {
  static SnapshotLock lock;
  return lock;
}

// Blocks until the current holder lets go, so a thread that already holds the guard must not call
// it. The mark can be cleared and work go on because the mutex wraps no data that a failed holder
// could have left half changed.
SnapshotLock::Guard take_snapshot_lock(std::string_view target, std::string_view prefix) {
  auto g = snapshot_lock().lock();
  if (g.poisoned()) {
    log::warn(target, "{} SNAPSHOT_LOCK was poisoned; clearing + continuing", prefix);
    snapshot_lock().clear_poison();
  }
  return g;
}

// Both paths are converted before anything is built, and the object is assembled in a local and
// moved into j last. If a conversion throws, j still has its old value.
void to_json(nlohmann::ordered_json& j, const SnapshotResult& r) {
  std::string backup = utf8_path_or_throw(r.backupPath), manifest = utf8_path_or_throw(r.manifestPath);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["backupPath"] = std::move(backup);
  out["manifestPath"] = std::move(manifest);
  out["byteSize"] = r.byteSize;
  out["durationMs"] = r.durationMs;
  out["sha256"] = r.sha256;
  j = std::move(out);
}

// Opens its own read-only connection and works in two passes: first the table names, then one
// count per table. Failing to open the file or to list the tables is an error; failing to read the
// version or to count a single table is not.
Result<DbIntrospection, BackupError> introspect_database(const fs::path& db_path) {
  auto conn = db::Connection::open(db_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return Err{BackupError::from_db(conn.error())};
  (void)conn->busy_timeout(5000);
  DbIntrospection out;
  const std::string history(db::MIGRATION_HISTORY_TABLE);
  if (auto st = conn->prepare("SELECT COALESCE(MAX(version), 0) FROM " + db::quote_identifier(history))) {
    // A history table that is absent, empty or unreadable leaves the version at 0. Values too
    // large for 32 bits are clamped to UINT32_MAX instead of wrapping to a small, plausible
    // version.
    if (auto v = query_single_i64(*st); v && *v > 0)
      out.schema_version = *v > static_cast<std::int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(*v);
  }
  auto st = conn->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  if (!st) return Err{BackupError::from_db(st.error())};
  // The names are copied into strings because the text of a row is not kept by SQLite past the
  // next step.
  std::vector<std::string> names;
  for (;;) {
    auto row = st->step();
    if (!row) return Err{BackupError::from_db(row.error())};
    if (!*row) break;
    auto name = st->get_text(0);
    if (!name) return Err{BackupError::from_db(name.error())};
    names.emplace_back(*name);
  }
  for (const std::string& name : names) {
    // The history table is left out, and so is each name containing "_fts", such as "notes_fts" or
    // "notes_fts_data".
    if (name == history || name.find("_fts") != std::string::npos) continue;
    // The suffix test catches full-text shadow tables whose base name lacks "_fts":
    // "search_docsize" ends in "_docsize" and is skipped.
    bool shadow = false;
    for (std::string_view suf : {"_data", "_idx", "_content", "_docsize", "_config", "_segments"})
      shadow = shadow || snapshot_ends_with(name, suf);
    if (shadow) continue;
    auto count = conn->prepare("SELECT COUNT(*) FROM " + db::quote_identifier(name));
    Result<std::int64_t, BackupError> n = count ? query_single_i64(*count)
                                                : Result<std::int64_t, BackupError>(Err{BackupError::from_db(count.error())});
    // A table that can't be counted is missing from row_counts, not stored as 0, so a reader can
    // tell it from an empty table.
    if (!n) {
      log::warn(SNAPSHOT_TARGET, "[BACKUP] introspect: COUNT failed for {}: {}", name, n.error().display());
      continue;
    }
    out.row_counts[name] = *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
  }
  return out;
}

// The fixed-width stamp comes first, so sorting names as text sorts one device's snapshots by
// time. Shorter ids or hashes are used whole, since substr from position 0 cuts to what is there:
// device id "a1b2c3d4-e5f6" gives "a1b2c3d4", and "a1b2" stays "a1b2".
std::string snapshot_file_name(std::int64_t created_at_ms, std::string_view device_id, std::string_view hash_prefix) {
  // Beyond year 9999 the stamp would not be 17 characters; the clock stands in.
  constexpr std::int64_t MAX_MS = 253'402'300'799'999;
  const std::uint64_t ms = (created_at_ms < 0 || created_at_ms > MAX_MS) ? time::now_ms()
                                                                         : static_cast<std::uint64_t>(created_at_ms);
  return fmt::format("db-{}-{}-{}.sqlite", file_stamp_z(ms), device_id.substr(0, 8), hash_prefix.substr(0, 12));
}

// The work runs in a fixed order: check the room, copy, verify, hash, measure, count, write the
// sidecar, publish. Everything up to the two moves happens under staging names, so backups_dir
// doesn't show a copy that is still being written or has not passed its check.
Result<SnapshotResult, BackupError> take_snapshot(const SnapshotRequest& req) {
  auto lock = take_snapshot_lock(SNAPSHOT_TARGET);
  // Started after the lock is held, so durationMs leaves out the time spent waiting for another
  // operation.
  const auto started = std::chrono::steady_clock::now();

  struct stat st{};
  if (::stat(req.source_db_path.c_str(), &st) != 0)
    return Err{BackupError::io(db::IoError{ENOENT, "source db missing: " + req.source_db_path.string()})};
  // Both folders must exist before the free-space and same-volume checks below, which look at
  // these paths.
  if (int e = FileOps::create_directories(req.staging_dir)) return Err{BackupError::io(e)};
  if (int e = FileOps::create_directories(req.backups_dir)) return Err{BackupError::io(e)};

  // The copy needs the main file's size and at most the WAL's on top.
  const std::uint64_t need =
      file_size_or_zero(req.source_db_path) + file_size_or_zero(path_with_suffix(req.source_db_path, "-wal"));
  // For a 40 MiB database with a 4 MiB WAL, need is 44 MiB. The backups folder is asked for the
  // same amount only when it lies on another volume, where the move can't be a plain rename.
  if (auto f = require_free_space(req.staging_dir, need); !f) return Err{f.error()};
  auto same = same_volume(req.staging_dir, req.backups_dir);
  if (!same) return Err{same.error()};
  if (!*same)
    if (auto f = require_free_space(req.backups_dir, need); !f) return Err{f.error()};

  // A fresh id per attempt keeps the staging names apart from anything an earlier attempt left
  // behind.
  const std::string id = new_uuid_v4();
  const fs::path staged = req.staging_dir / (id + ".sqlite");
  const fs::path staged_meta = req.staging_dir / (id + ".meta.json");
  // The common way out once staging names exist. The side files are included because SQLite may
  // create them beside the copy when it is written or opened. Removal results are dropped so that
  // the caller gets the error that stopped the snapshot.
  auto fail = [&](BackupError e) -> Result<SnapshotResult, BackupError> {
    (void)remove_file_with_retry(staged);
    for (const char* x : {"-journal", "-wal", "-shm"}) (void)remove_file_with_retry(path_with_suffix(staged, x));
    (void)remove_file_with_retry(staged_meta);
    return Err{std::move(e)};
  };

  if (auto c = online_copy(req.source_db_path, staged); !c) return fail(c.error());
  // Size, hash, version and row counts below are all taken from the staged copy, not the live
  // database, which may have taken new commits since. That keeps the manifest true to the file it
  // travels with.
  if (auto c = integrity_check(staged); !c) return fail(c.error());
  auto sha = sha256_file_hex(staged);
  if (!sha) return fail(sha.error());
  struct stat cst{};
  if (::stat(staged.c_str(), &cst) != 0) return fail(BackupError::io(errno));
  auto intro = introspect_database(staged);
  if (!intro) return fail(intro.error());

  BackupManifest m;
  m.schemaVersion = intro->schema_version;
  m.sourceDb = req.source_db;
  m.sourceDbByteSize = static_cast<std::uint64_t>(cst.st_size);
  m.rowCounts = std::move(intro->row_counts);
  m.sha256 = *sha;
  m.deviceId = req.device_id;
  m.hostname = req.hostname;
  // The same value goes into the manifest and the file name, so the two agree on the time. It is
  // read after the copy and its checks, not at the start of the call.
  m.createdAtMs = static_cast<std::int64_t>(time::now_ms());
  m.monotonicCounter = req.monotonic_counter;
  m.appVersion = req.app_version;
  m.backupFormatVersion = 1;

  const fs::path final_db = req.backups_dir / snapshot_file_name(m.createdAtMs, req.device_id, *sha);
  const fs::path final_meta = path_with_suffix(final_db, ".meta.json");
  if (auto w = write_backup_manifest(staged_meta, m); !w) return fail(w.error());
  // The database moves before its sidecar, so a manifest in backups_dir doesn't point at a copy
  // that has yet to arrive.
  if (auto mv = move_into_place(staged, final_db); !mv) return fail(BackupError::io(mv.error()));
  if (auto mv = move_into_place(staged_meta, final_meta); !mv) {
    log::warn(SNAPSHOT_TARGET, "[BACKUP] manifest rename failed (will be GC'd): {} -> {} ({})", staged_meta.string(),
              final_meta.string(), mv.error().message());
    return fail(BackupError::io(mv.error()));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  return SnapshotResult{final_db, final_meta, m.sourceDbByteSize,
                        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
                        *sha};
}

}  // namespace lumora::backup
