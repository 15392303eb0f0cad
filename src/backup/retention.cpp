// Snapshot listing and the retention sweep.
#include "backup/retention.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "backup/helpers.hpp"
#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view RETENTION_TARGET = "lumora_lib::backup::retention";
constexpr std::string_view MANIFEST_SUFFIX = ".meta.json";
constexpr std::string_view DB_SUFFIX = ".sqlite";


std::string utf8_path(const fs::path& p) { return utf8_path_or_throw(p); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Our own snapshot names, and the partial copies a cross-volume move leaves.
bool is_our_orphan_name(std::string_view name) {
  if (name.rfind("db-", 0) != 0) return false;
  return ends_with(name, DB_SUFFIX) || ends_with(name, MANIFEST_SUFFIX) || name.find(".part-") != std::string_view::npos ||
         name.find(".tmp-") != std::string_view::npos;
}

// A regular file's modification time; nullopt for anything else.
std::optional<std::int64_t> mtime_ms(const fs::path& p) {
  struct stat st{};
  // lstat reports a link as itself, so a link has no time here, older_than answers false for it
  // and the sweep leaves it in place.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

bool older_than(const fs::path& p, std::uint64_t ms) {
  const auto m = mtime_ms(p);
  // The subtraction is signed on purpose: a file dated in the future gets a negative age and
  // counts as young, where unsigned arithmetic would wrap to a huge age and let it be deleted. A
  // file without a time is not old either.
  return m && static_cast<std::int64_t>(time::now_ms()) - *m >= static_cast<std::int64_t>(ms);
}

void sort_newest_first(std::vector<BackupEntry>& v) {
  std::stable_sort(v.begin(), v.end(), [](const BackupEntry& a, const BackupEntry& b) {
    return a.manifest.createdAtMs > b.manifest.createdAtMs;
  });
}

// Reads the folder's names; nullopt when it does not exist.
Result<std::optional<std::vector<std::string>>, BackupError> read_names(const fs::path& dir, std::string_view pass) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A missing folder is told apart from an empty one by the inner optional; callers treat both
    // as nothing to do, while other errors are passed up.
    if (ec == std::errc::no_such_file_or_directory) return std::optional<std::vector<std::string>>{};
    return Err{BackupError::io(ec)};
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log::warn(RETENTION_TARGET, "[BACKUP] {}: read_dir entry: {}", pass, ec.message());
      break;
    }
    names.push_back(it->path().filename().native());
  }
  return std::optional<std::vector<std::string>>(std::move(names));
}
}  // namespace

// Assigned last: a throw after writing into j (inside a json constructor) leaks.
void to_json(nlohmann::ordered_json& j, const BackupEntry& e) {
  std::string backup = utf8_path(e.backupPath), manifest = utf8_path(e.manifestPath);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["backupPath"] = std::move(backup);
  out["manifestPath"] = std::move(manifest);
  out["manifest"] = e.manifest;
  j = std::move(out);
}

void to_json(nlohmann::ordered_json& j, const RetentionReport& r) {
  j = nlohmann::ordered_json::object();
  j["kept"] = r.kept;
  j["deletedBackups"] = r.deletedBackups;
  j["deletedOrphans"] = r.deletedOrphans;
  j["skippedLocked"] = r.skippedLocked;
}

Result<std::vector<BackupEntry>, BackupError> list_backups(const fs::path& dir) {
  auto names = read_names(dir, "enumerate");
  if (!names) return Err{names.error()};
  std::vector<BackupEntry> out;
  if (!*names) return out;
  for (const std::string& name : **names) {
    const fs::path path = dir / name;
    struct stat lst{};
    if (::lstat(path.c_str(), &lst) != 0) continue;
    if (S_ISLNK(lst.st_mode)) {
      log::debug(RETENTION_TARGET, "[BACKUP] enumerate: skip symlink {}", path.string());
      continue;
    }
    // The extension is the part after the last dot, so "db-1.sqlite.meta.json" has ".json" and is
    // dropped here; a manifest is reached only through its database file.
    if (path.extension() != DB_SUFFIX || !is_valid_utf8(name)) continue;
    if (!S_ISREG(lst.st_mode)) continue;
    // The suffix is appended to the full name, not swapped for the extension: "db-1.sqlite" pairs
    // with "db-1.sqlite.meta.json". enforce_retention strips the same suffix to match pairs, so
    // both must change together.
    const fs::path manifest_path = dir / (name + std::string(MANIFEST_SUFFIX));
    struct stat mst{};
    // A copy without a manifest is passed over silently, since it may be a snapshot still being
    // moved in. A manifest that exists but cannot be read is logged.
    if (::stat(manifest_path.c_str(), &mst) != 0) continue;
    auto manifest = read_backup_manifest(manifest_path);
    if (!manifest) {
      log::warn(RETENTION_TARGET, "[BACKUP] enumerate: skip unreadable manifest {}: {}", manifest_path.string(),
                manifest.error().display());
      continue;
    }
    if (manifest->backupFormatVersion > MAX_BACKUP_FORMAT_VERSION) {
      log::warn(RETENTION_TARGET, "[BACKUP] enumerate: skip {} (manifest format {} > max {})", path.string(),
                manifest->backupFormatVersion, MAX_BACKUP_FORMAT_VERSION);
      continue;
    }
    out.push_back(BackupEntry{path, manifest_path, std::move(manifest).value()});
  }
  sort_newest_first(out);
  return out;
}

// Both removals are tried even when the first fails, and only a complete removal counts as
// deleted. If one half stays, list_backups no longer shows it, and a later sweep takes it as an
// orphan when its name starts with "db-" and it is old enough.
void delete_backup_pair(const BackupEntry& entry, RetentionReport& report) {
  auto db = remove_file_with_retry(entry.backupPath);
  if (!db) {
    ++report.skippedLocked;
    log::warn(RETENTION_TARGET, "[BACKUP] retention: delete .sqlite failed for {}: {}", entry.backupPath.string(),
              db.error().message());
  }
  auto meta = remove_file_with_retry(entry.manifestPath);
  if (!meta)
    log::warn(RETENTION_TARGET, "[BACKUP] retention: delete .meta.json failed for {}: {}", entry.manifestPath.string(),
              meta.error().message());
  if (db && meta) ++report.deletedBackups;
}

Result<RetentionReport, BackupError> enforce_retention(const fs::path& dir) {
  RetentionReport report;
  struct stat dst{};
  if (::stat(dir.c_str(), &dst) != 0) return report;

  // Orphans: a copy without its manifest, or a manifest without its copy,
  // or a partial copy; only ours, and only once nothing can still be
  // writing them (a snapshot being moved in has no sidecar yet).
  auto names = read_names(dir, "retention pass1");
  if (!names) return Err{names.error()};
  if (*names) {
    std::set<std::string> db_keys, manifest_keys;
    std::vector<std::string> partials;
    for (const std::string& n : **names) {
      if (!is_valid_utf8(n) || !is_our_orphan_name(n)) continue;
      // Keys are database names on both sides: "db-1.sqlite.meta.json" is stored as "db-1.sqlite",
      // so the two sets can be compared directly. What fits neither suffix is a partial copy.
      if (ends_with(n, MANIFEST_SUFFIX)) manifest_keys.insert(n.substr(0, n.size() - MANIFEST_SUFFIX.size()));
      else if (ends_with(n, DB_SUFFIX)) db_keys.insert(n);
      else partials.push_back(n);
    }
    // A partial copy older than the newest complete snapshot belongs to a
    // snapshot that was killed: the one after it finished, so nothing is
    // still writing it.
    std::optional<std::int64_t> newest_complete_ms;
    // File times are used here, not createdAtMs, because a partial copy has no manifest and can
    // only be compared by its own modification time.
    for (const auto& k : db_keys)
      if (manifest_keys.count(k))
        if (auto m = mtime_ms(dir / k); m && (!newest_complete_ms || *m > *newest_complete_ms)) newest_complete_ms = m;
    auto remove_orphan = [&](const fs::path& p, bool partial = false) {
      const auto m = mtime_ms(p);
      // Only partial copies may skip the one-hour wait. With a partial last written at 10:00 and a
      // complete pair from 10:20, a sweep at 10:21 removes the partial; without that pair it stays
      // until 11:00. A lone database or manifest waits the full hour regardless.
      const bool superseded = partial && m && newest_complete_ms && *m < *newest_complete_ms;
      if (!superseded && !older_than(p, ORPHAN_MIN_AGE_MS)) return;
      if (auto r = remove_file_with_retry(p); r) {
        ++report.deletedOrphans;
      } else {
        ++report.skippedLocked;
        log::warn(RETENTION_TARGET, "[BACKUP] retention: orphan delete failed for {}: {}", p.string(), r.error().message());
      }
    };
    for (const auto& k : db_keys)
      if (!manifest_keys.count(k)) remove_orphan(dir / k);
    for (const auto& k : manifest_keys)
      if (!db_keys.count(k)) remove_orphan(dir / (k + std::string(MANIFEST_SUFFIX)));
    for (const auto& n : partials) remove_orphan(dir / n, true);
  }

  // Listing returns only readable pairs, so young orphans left by the pass above do not count
  // towards the limits below.
  auto listed = list_backups(dir);
  if (!listed) return Err{listed.error()};

  // The state from before the last replacement stays.
  std::optional<fs::path> pinned;
  // The list is newest first, so the first entry older than the replacement is the newest of those
  // before it. With snapshots at 300, 200 and 100 and a replacement at 250, the one at 200 is
  // pinned and 100 stays subject to the limits.
  if (auto at = database_replaced_at(dir))
    for (const auto& e : *listed)
      if (e.manifest.createdAtMs < *at) {
        pinned = e.backupPath;
        break;
      }
  auto is_pinned = [&](const BackupEntry& e) { return pinned && e.backupPath == *pinned; };

  // Newest five per device.
  std::vector<BackupEntry> kept;
  std::map<std::string, std::size_t> seen;
  // The pinned entry is tested first and does not use up one of its device's five places. With
  // seven snapshots of one device and the oldest pinned, the five newest stay, the sixth is
  // deleted and the seventh stays. A deleted entry is left out of kept even if its files could not
  // be removed.
  for (const auto& e : *listed) {
    if (is_pinned(e)) kept.push_back(e);
    else if (++seen[e.manifest.deviceId] > KEEP_PER_DEVICE) delete_backup_pair(e, report);
    else kept.push_back(e);
  }
  sort_newest_first(kept);

  auto per_device = [&] {
    std::map<std::string, std::size_t> n;
    for (const auto& e : kept) ++n[e.manifest.deviceId];
    return n;
  };

  // Twenty in all, oldest first, never a device's last.
  if (kept.size() > KEEP_TOTAL) {
    auto count = per_device();
    // The walk runs from the oldest entry to the newest. Erasing at i shifts only entries already
    // visited, so the next index is still right. An entry that is pinned or its device's last is
    // passed over and a newer one goes instead, so kept may stay above the limit. The pinned entry
    // does count in the total and as one of its device's snapshots.
    for (std::size_t i = kept.size(); i-- > 0 && kept.size() > KEEP_TOTAL;) {
      auto& n = count[kept[i].manifest.deviceId];
      if (n < 2 || is_pinned(kept[i])) continue;
      --n;
      delete_backup_pair(kept[i], report);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  // The byte cap over the recorded sizes, with the same floor.
  std::uint64_t sum = 0;
  for (const auto& e : kept) {
    const std::uint64_t s = e.manifest.sourceDbByteSize;
    // The sum stops at the maximum instead of wrapping: a very large size recorded in a manifest
    // would otherwise turn into a small total and slip under the cap.
    sum = (sum > UINT64_MAX - s) ? UINT64_MAX : sum + s;
  }
  if (sum > KEEP_BYTES) {
    // Counted afresh, because the pass above may have removed entries and the floor must rest on
    // what is left now.
    auto count = per_device();
    for (std::size_t i = kept.size(); i-- > 0 && sum > KEEP_BYTES;) {
      auto& n = count[kept[i].manifest.deviceId];
      if (n < 2 || is_pinned(kept[i])) continue;
      --n;
      const std::uint64_t s = kept[i].manifest.sourceDbByteSize;
      // Once the sum has been capped it can be smaller than the sizes it stands for, so the
      // subtraction stops at zero rather than wrapping to a huge value that would keep the
      // deletions going.
      sum = s > sum ? 0 : sum - s;
      delete_backup_pair(kept[i], report);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (sum > KEEP_BYTES)
      log::warn(RETENTION_TARGET, "[BACKUP] retention: byte cap breached ({} > {}); per-device floor took precedence", sum,
                KEEP_BYTES);
  }
  report.kept = kept.size();
  return report;
}

void record_database_replaced(const fs::path& backups_dir) {
  struct stat st{};
  if (::stat(backups_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Taken from the wall clock in milliseconds, because enforce_retention compares it directly with
  // the createdAtMs of the manifests.
  j["replacedAtMs"] = static_cast<std::int64_t>(time::now_ms());
  if (auto w = atomic_write_json(backups_dir / REPLACED_MARKER, j); !w)
    log::warn(RETENTION_TARGET, "[BACKUP] retention: recording the replacement in {} failed: {}", backups_dir.string(),
              w.error().display());
}

void mark_thumbnails_for_check(const fs::path& data_folder) {
  const fs::path marker = data_folder / thumbnail::THUMBNAIL_CHECK_MARKER;
  // The file's presence is the whole message, so it is left empty. O_NOFOLLOW makes a link in its
  // place fail instead of truncating the link's target, and O_NONBLOCK makes a pipe without a
  // reader fail at once instead of hanging.
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    log::warn(RETENTION_TARGET, "[BACKUP] could not mark the thumbnails of {} for a check: {}", data_folder.string(),
              std::generic_category().message(errno));
    return;
  }
  ::close(fd);
}

// A file that is missing or does not parse gives no time, and enforce_retention then pins nothing.
std::optional<std::int64_t> database_replaced_at(const fs::path& backups_dir) {
  auto bytes = read_file(backups_dir / REPLACED_MARKER);
  if (!bytes) return std::nullopt;
  std::int64_t at = 0;
  auto c = json_strict::Cursor::over_text(skip_bom(*bytes));
  static constexpr std::array<std::string_view, 1> keys = {"replacedAtMs"};
  static constexpr std::array<bool, 1> required = {true};
  auto r = json_strict::read_record(c, {"ReplacedMarker", keys, required, {}, true, nullptr},
                                    [&](std::size_t, json_strict::Cursor& cur) { return json_strict::read_i64(cur, at); });
  if (!r || !c.finish()) return std::nullopt;
  return at;
}

}  // namespace lumora::backup
