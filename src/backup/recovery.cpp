// Assessment of a database file before it is opened, and restore.
#include "backup/recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/file_ops.hpp"
#include "backup/snapshot_take.hpp"
#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view TARGET = "lumora_lib::backup::recovery";
constexpr std::string_view RECOVERY_COMMANDS_TARGET = "lumora_lib::backup::commands";
constexpr const char* SIDECARS[] = {"-wal", "-shm"};

bool exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// The folder and file name of D as restore names them.
fs::path recovery_beside(const fs::path& db, std::string_view suffix) {
  std::string name = db.filename().empty() ? std::string("db") : db.filename().native();
  name.append(suffix);
  const fs::path dir = db.parent_path();
  return (dir.empty() ? fs::path(".") : dir) / name;
}

// True when another process holds a lock in the "-shm" file's lock bytes
// (SQLite keeps a shared lock on its "dead man switch" byte for as long as
// a connection is open): that WAL is live, and moving it would lose its
// commits. Locks of this process do not show; the caller closes its own
// connections first.
bool wal_in_use_elsewhere(const fs::path& db) {
  const fs::path shm = path_with_suffix(db, "-shm");
  const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 120;  // the eight WAL lock bytes and the switch byte after them
  fl.l_len = 9;
  const bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

void undo_quarantine(const std::vector<std::pair<fs::path, fs::path>>& moved) {
  for (const auto& [sidecar, quarantined] : moved)
    if (!rename_with_retry(quarantined, sidecar))
      log::warn(TARGET, "[RECOVERY] could not restore quarantined sidecar to {} (left at {} for manual recovery)",
                sidecar.string(), quarantined.string());
}

RecoveryOutcome inaccessible(std::string reason) {
  RecoveryOutcome o;
  o.diagnostics.dbPresent = true;
  o.diagnostics.integrityError = reason;
  o.action = RecoveryDecision::inaccessible(std::move(reason));
  return o;
}

Mutex<std::map<std::string, RestoreReport>>& restore_reports() {
  static Mutex<std::map<std::string, RestoreReport>> m;
  return m;
}

// The report store's lock; a poisoned one is cleared with a warning.
Mutex<std::map<std::string, RestoreReport>>::Guard lock_reports(std::string_view poisoned_text) {
  auto& m = restore_reports();
  auto g = m.lock();
  if (g.poisoned()) {
    log::warn(RECOVERY_COMMANDS_TARGET, "{}", poisoned_text);
    m.clear_poison();
  }
  return g;
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const DbAssessment& a) {
  j = nlohmann::ordered_json::object();
  j["dbPresent"] = a.dbPresent;
  j["integrityOk"] = a.integrityOk;
  j["integrityError"] = a.integrityError ? nlohmann::ordered_json(*a.integrityError) : nlohmann::ordered_json();
  j["backupsFound"] = a.backupsFound;
  j["backupsValid"] = a.backupsValid;
  j["schemaMismatchSkipped"] = a.schemaMismatchSkipped;
}

// Built in a local and assigned last: these run inside a json constructor,
// where a throw after writing into j would leak what was written.
void to_json(nlohmann::ordered_json& j, const RecoveryDecision& d) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  switch (d.type) {
    case RecoveryDecision::Type::OpenAsIs: out["type"] = "openAsIs"; break;
    case RecoveryDecision::Type::RestoreFromBackup: {
      std::string path = utf8_path_or_throw(d.backup_path);
      out["type"] = "restoreFromBackup";
      out["backup_path"] = std::move(path);
      break;
    }
    case RecoveryDecision::Type::NoBackupAvailable: out["type"] = "noBackupAvailable"; break;
    case RecoveryDecision::Type::Inaccessible:
      out["type"] = "inaccessible";
      out["reason"] = d.reason;
      break;
  }
  j = std::move(out);
}

void to_json(nlohmann::ordered_json& j, const RecoveryOutcome& o) {
  nlohmann::ordered_json action = o.action;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["action"] = std::move(action);
  out["diagnostics"] = o.diagnostics;
  j = std::move(out);
}

void to_json(nlohmann::ordered_json& j, const RestoreReport& r) {
  std::string from = utf8_path_or_throw(r.restoredFrom);
  nlohmann::ordered_json moved =
      r.corruptDbMovedTo ? nlohmann::ordered_json(utf8_path_or_throw(*r.corruptDbMovedTo)) : nlohmann::ordered_json();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["restoredFrom"] = std::move(from);
  out["manifest"] = r.manifest;
  out["corruptDbMovedTo"] = std::move(moved);
  out["cause"] = r.cause == RestoreCause::Damaged ? "damaged" : "chosen";
  j = std::move(out);
}

Result<RecoveryOutcome, BackupError> latest_valid_backup(const fs::path& dir, std::uint32_t version,
                                                         RecoveryOutcome so_far) {
  auto listed = list_backups(dir);
  if (!listed) return Err{listed.error()};
  auto& d = so_far.diagnostics;
  d.backupsFound = listed->size();
  d.backupsValid = 0;
  d.schemaMismatchSkipped = 0;
  std::optional<fs::path> chosen;
  for (const auto& e : *listed) {
    if (e.manifest.schemaVersion > version) {
      ++d.schemaMismatchSkipped;
      continue;
    }
    ++d.backupsValid;
    if (!chosen) chosen = e.backupPath;
  }
  so_far.action =
      chosen ? RecoveryDecision::restore_from_backup(*chosen) : RecoveryDecision::no_backup_available();
  return so_far;
}

bool quarantine_wal_sidecars(const fs::path& db, const DbCheck& check) {
  const std::string stamp = file_stamp(time::now_ms());
  std::vector<std::pair<fs::path, fs::path>> moved;
  std::vector<fs::path> candidates;
  for (const char* s : SIDECARS) {
    fs::path p = path_with_suffix(db, s);
    if (exists_no_follow(p)) candidates.push_back(std::move(p));
  }
  if (candidates.empty()) return false;
  if (wal_in_use_elsewhere(db)) {
    log::warn(TARGET, "[RECOVERY] {}: WAL sidecars are held by another process; not quarantining", db.string());
    return false;
  }
  for (const auto& sidecar : candidates) {
    fs::path q = path_with_suffix(sidecar, ".quarantine-" + stamp);
    if (!rename_with_retry(sidecar, q)) {
      undo_quarantine(moved);
      return false;
    }
    moved.emplace_back(sidecar, std::move(q));
  }
  if (check(db)) {
    log::warn(TARGET,
              "[RECOVERY] {} opened after quarantining a stale/foreign WAL sidecar — recovered the live DB to its "
              "last checkpoint (quarantined copies kept for triage)",
              db.string());
    return true;
  }
  undo_quarantine(moved);
  return false;
}

Result<RecoveryOutcome, BackupError> assess_database(const fs::path& db, const fs::path& backups_dir,
                                                     std::uint32_t version, const DbCheck& check) {
  RecoveryOutcome o;
  struct stat st{};
  if (::stat(db.c_str(), &st) != 0) {
    const int e = errno;
    // Only a missing file is absent; an unreadable folder or a failing disk
    // says nothing about the database and must not lead to a restore.
    if (e != ENOENT && e != ENOTDIR) {
      RecoveryOutcome out = inaccessible(BackupError::io(e).display());
      out.diagnostics.dbPresent = false;
      return out;
    }
    return latest_valid_backup(backups_dir, version, std::move(o));
  }
  o.diagnostics.dbPresent = true;
  // The engine reads an empty file as a sound empty database; the workspace
  // open calls it damage, and both answers come from here.
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    o.diagnostics.integrityError = std::string(EMPTY_DATABASE_TEXT);
    return latest_valid_backup(backups_dir, version, std::move(o));
  }
  // The check runs before the checkpoint: checkpointing a foreign or stale
  // WAL would write it into the main file for good.
  auto first = check(db);
  if (first) {
    (void)checkpoint_truncate(db);
    o.diagnostics.integrityOk = true;
    return o;
  }
  const BackupError& e = first.error();
  if (e.kind() == BackupError::Kind::IntegrityCheckFailed) {
    o.diagnostics.integrityError = e.text();
  } else if (is_access_failure(e)) {
    if (quarantine_may_help(e) && quarantine_wal_sidecars(db, check)) {
      o.diagnostics.integrityOk = true;
      return o;
    }
    return inaccessible(e.display());
  } else {
    o.diagnostics.integrityError = e.display();
  }
  return latest_valid_backup(backups_dir, version, std::move(o));
}

void evict_wal_sidecars(const fs::path& db, const std::optional<fs::path>& moved_to) {
  for (const char* s : SIDECARS) {
    const fs::path x = path_with_suffix(db, s);
    if (!exists_no_follow(x)) continue;
    if (moved_to && rename_with_retry(x, path_with_suffix(*moved_to, s))) continue;
    if (auto rm = remove_file_with_retry(x); !rm)
      log::warn(TARGET, "[RECOVERY] could not evict {}: {} — restored DB may surface integrity errors", x.string(),
                rm.error().message());
  }
}

Result<std::optional<fs::path>, BackupError> move_corrupt_aside(const fs::path& db) {
  const fs::path corrupt = recovery_beside(db, ".corrupt-" + file_stamp(time::now_ms()) + ".sqlite");
  if (!exists_no_follow(db)) {
    evict_wal_sidecars(db, std::nullopt);
    return std::optional<fs::path>{};
  }
  if (auto r = rename_with_retry(db, corrupt); !r) return Err{BackupError::io(r.error())};
  evict_wal_sidecars(db, corrupt);
  fsync_dir_best_effort(corrupt.parent_path());
  return std::optional<fs::path>(corrupt);
}

Result<RestoreReport, BackupError> execute_restore(const fs::path& db, const fs::path& snapshot) {
  // No snapshot, export or import may copy db while it is being replaced.
  auto lock = take_snapshot_lock(TARGET);
  fs::path manifest_path = snapshot;
  manifest_path.replace_extension("sqlite.meta.json");
  auto manifest = read_backup_manifest(manifest_path);
  if (!manifest) return Err{manifest.error()};

  const fs::path tmp = recovery_beside(db, ".restoring.tmp");
  (void)remove_file_with_retry(tmp);
  if (auto c = copy_file_synced(snapshot, tmp); !c) return Err{BackupError::io(c.error())};
  if (auto ok = integrity_check(tmp); !ok) {
    (void)remove_file_with_retry(tmp);
    return Err{ok.error()};
  }
  // A copy that is a sound database but not the snapshot the manifest
  // describes (a swapped or half-replaced file) is refused as well.
  auto digest = sha256_file_hex(tmp);
  if (!digest) {
    (void)remove_file_with_retry(tmp);
    return Err{digest.error()};
  }
  if (*digest != manifest->sha256) {
    (void)remove_file_with_retry(tmp);
    return Err{BackupError::integrity_check_failed(
        snapshot, "sha256 " + *digest + " does not match the manifest's " + manifest->sha256)};
  }

  // Keep a database at db at every moment: the old file gets its corrupt
  // name as a second link, its sidecars follow, and the checked copy then
  // replaces db in one rename.
  std::optional<fs::path> corrupt;
  if (exists_no_follow(db)) {
    const fs::path aside = recovery_beside(db, ".corrupt-" + file_stamp(time::now_ms()) + ".sqlite");
    if (FileOps::link(db, aside) != 0) {
      // No hard links here (some removable-drive file systems): a flushed copy.
      const fs::path partial = path_with_suffix(aside, ".part-" + new_uuid_v4());
      auto c = copy_file_flushed(db, partial);
      if (c) c = rename_with_retry(partial, aside);
      if (!c) {
        (void)remove_file_with_retry(partial);
        return Err{BackupError::io(c.error())};
      }
    }
    corrupt = aside;
  }
  evict_wal_sidecars(db, corrupt);
  if (auto r = rename_with_retry(tmp, db); !r) {
    (void)remove_file_with_retry(tmp);
    if (corrupt) {
      // db is still the old file: give it its sidecars back and drop the extra name.
      for (const char* s : SIDECARS) {
        const fs::path moved = path_with_suffix(*corrupt, s);
        if (exists_no_follow(moved)) (void)rename_with_retry(moved, path_with_suffix(db, s));
      }
      (void)remove_file_with_retry(*corrupt);
    }
    return Err{BackupError::io(r.error())};
  }
  fsync_dir_best_effort(db.parent_path().empty() ? fs::path(".") : db.parent_path());
  record_database_replaced(db.parent_path() / WORKSPACE_BACKUPS_DIR);
  mark_thumbnails_for_check(db.parent_path());
  return RestoreReport{snapshot, std::move(manifest).value(), corrupt};
}

void take_restore_report(const std::string& workspace_id, RestoreReport report) {
  auto g = lock_reports("[BACKUP] restore-report lock poisoned on record; clearing");
  (*g)[workspace_id] = std::move(report);
}

std::optional<RestoreReport> last_restore_report(const std::string& workspace_id) {
  auto g = lock_reports("[BACKUP] restore-report lock poisoned; clearing");
  auto it = g->find(workspace_id);
  if (it == g->end()) return std::nullopt;
  return it->second;
}

void clear_last_restore_report(const std::string& workspace_id) {
  auto g = lock_reports("[BACKUP] restore-report lock poisoned; clearing");
  g->erase(workspace_id);
}

}  // namespace lumora::backup
