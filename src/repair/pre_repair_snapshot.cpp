/*
 * Fills a snapshot request from the database's path and hands it to the backup code. The file name
 * alone chooses between the profile and workspace settings for the backups folder and the source
 * kind. A missing device id or a failed snapshot ends in a warning and false, so the caller can go
 * on.
 */
#include "repair/pre_repair_snapshot.hpp"

#include "backup/fingerprint.hpp"
#include "backup/identity.hpp"
#include "backup/paths.hpp"
#include "backup/retention.hpp"
#include "backup/snapshot_take.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "repair/audit_files.hpp"

namespace lumora::repair {

namespace fs = std::filesystem;

bool snapshot_before_repair(const fs::path& db_path, std::string_view target, std::string_view prefix) {
  const fs::path folder = folder_of_database(db_path);
  const bool profile = db_path.filename() == backup::PROFILE_DB_FILE_NAME;
  auto id = backup::device_id();
  if (!id) {
    log::warn(target, "{} snapshot before repair failed: {} — proceeding", prefix, id.error().display());
    return false;
  }
  backup::SnapshotRequest req;
  req.source_db_path = db_path;
  req.backups_dir = folder / (profile ? backup::PROFILE_BACKUPS_DIR : backup::WORKSPACE_BACKUPS_DIR);
  req.staging_dir = audit_backups_dir(folder);
  req.device_id = *id;
  req.hostname = backup::host_name();
  req.app_version = LUMORA_VERSION;
  req.source_db = profile ? backup::SourceDb::Profile : backup::SourceDb::Workspace;
  // The time in milliseconds is the fallback counter. A workspace whose fingerprint can be read
  // takes that counter plus one instead, so a stored 41 gives 42.
  req.monotonic_counter = time::now_ms();
  if (!profile) {
    if (auto fp = backup::read_fingerprint(folder); fp && *fp) req.monotonic_counter = (*fp)->monotonicCounter + 1;
  }
  auto r = backup::take_snapshot(req);
  if (!r) {
    log::warn(target, "{} snapshot before repair failed: {} — proceeding", prefix, r.error().display());
    return false;
  }
  log::info(target, "{} snapshot before repair: {}", prefix, r->backupPath.string());
  return true;
}

}  // namespace lumora::repair
