/*
 * Supports the backup commands with a sweep of leftover staging files, a hand-over of the open
 * workspace database, a containment check on snapshot paths and a rewording of pool errors. The
 * functions share no state of their own; the database release works on the state its caller passes
 * in.
 */
#include "backup/command_support.hpp"

#include <chrono>
#include <thread>

#include "backup/helpers.hpp"
#include "backup/ndjson.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

void staging_gc(const fs::path& app_data_dir) {
  constexpr std::string_view TARGET = "lumora_lib::backup";
  const fs::path dir = app_data_dir / STAGING_DIR;
  // Must run before the sweep, which would otherwise delete the files an interrupted export still
  // needs to finish.
  finish_interrupted_exports(dir);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A staging folder that does not exist is normal and goes unlogged.
    if (ec != std::errc::no_such_file_or_directory)
      log::warn(TARGET, "[BACKUP] staging GC: read_dir {} failed: {}", dir.string(), ec.message());
    return;
  }
  std::size_t purged = 0, skipped = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log::warn(TARGET, "[BACKUP] staging GC: dir entry: {}", ec.message());
      ++skipped;
      break;
    }
    std::error_code sec;
    // Does not follow links, so a link to a file is seen as a link and left in place.
    const auto status = it->symlink_status(sec);
    if (sec) {
      log::warn(TARGET, "[BACKUP] staging GC: dir entry: {}", sec.message());
      ++skipped;
      continue;
    }
    if (fs::is_directory(status) || fs::is_symlink(status)) {
      ++skipped;
      continue;
    }
    if (auto r = remove_file_with_retry(it->path()); !r) {
      log::warn(TARGET, "[BACKUP] staging GC: remove {} failed: {}", it->path().string(), r.error().message());
      ++skipped;
    } else {
      ++purged;
    }
  }
  if (purged + skipped != 0)
    log::info(TARGET, "[BACKUP] staging GC: purged {} / skipped {} from {}", purged, skipped, dir.string());
}

Status release_workspace_db(db::WorkspaceDbState& state, std::string_view label) {
  db::WorkspaceDbHandle handle;
  {
    auto g = state.cell->lock();
    if (g.poisoned()) return err("workspace db lock poisoned");
    // Leaves null in the cell, so later callers find no open database while holders of earlier
    // copies finish.
    handle = std::exchange(*g, nullptr);
  }
  if (!handle) return {};
  const auto start = std::chrono::steady_clock::now();
  // A count of 1 means only the local handle is left. The lock is already released here, so other
  // threads can go on while this one polls every 25 ms.
  while (handle.use_count() > 1) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(2)) {
      log::warn("lumora_lib::backup::commands",
                "[BACKUP] {}: pool strong_count={} after {}ms drain wait — in-flight clone_handle() may delay the "
                "file operation",
                label, handle.use_count(), 2000);
      // Running out of time is not an error: the caller gets success, and the database stays open
      // until the last holder lets go.
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return {};
}

Status canonical_backup_path(const fs::path& backup_path, const fs::path& backups_dir) {
  std::error_code ec;
  // Both paths must exist, or canonical fails. Comparing resolved paths keeps ".." parts and links
  // from disguising where the snapshot really lies.
  const fs::path dir = fs::canonical(backups_dir, ec);
  if (ec) return err("could not canonicalize backup dir " + backups_dir.string() + ": " + ec.message());
  const fs::path file = fs::canonical(backup_path, ec);
  if (ec) return err("could not canonicalize backup path " + backup_path.string() + ": " + ec.message());
  if (file != dir && !is_strictly_inside(dir, file))
    return err("backup path is outside the backup dir: " + backup_path.string());
  return {};
}

std::string join_text(const std::string& pool_error) {
  constexpr std::string_view prefix = "task ";
  // "task join: stopped" becomes "join: stopped"; a text without the prefix, such as "stopped",
  // also becomes "join: stopped".
  if (pool_error.rfind(prefix, 0) == 0) return pool_error.substr(prefix.size());
  return "join: " + pool_error;
}

}  // namespace lumora::backup
