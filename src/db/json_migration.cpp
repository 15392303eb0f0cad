/*
 * Makes the UTC stamp for backup names and deletes aged backups from one folder, without
 * descending into subfolders. Pruning is best effort: an entry that cannot be examined or removed
 * is passed over.
 */
#include "db/json_migration.hpp"

#include <chrono>
#include <ctime>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace lumora::db::json_migration {

namespace {
constexpr std::string_view TARGET = "lumora_lib::db::json_migration";
// 30 * 24 * 3600 seconds. A file exactly this old is kept.
constexpr auto MAX_AGE = std::chrono::seconds(2'592'000);
}  // namespace

std::string json_backup_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%SZ", &tm);
  return buf;
}

void prune_old_json_backups(const std::filesystem::path& folder) {
  prune_old_json_backups(folder, std::filesystem::file_time_type::clock::now());
}

void prune_old_json_backups(const std::filesystem::path& folder, std::filesystem::file_time_type now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    // The length test comes first because size() - 9 would wrap on a shorter name and compare
    // would throw.
    if (name.size() < 9 || name.compare(name.size() - 9, 9, ".json.bak") != 0) continue;
    std::error_code e2;
    // A link is judged by its target's age, but the removal below deletes the link itself.
    const auto mtime = fs::last_write_time(it->path(), e2);  // follows links
    if (e2 || mtime > now) continue;
    if (now - mtime <= MAX_AGE) continue;
    if (fs::remove(it->path(), e2) && !e2) {
      log::info(TARGET, "[MIGRATION] Removed old backup {}", it->path().string());
    } else {
      log::warn(TARGET, "[MIGRATION] Failed to remove old backup {}: {}", it->path().string(), e2.message());
    }
  }
}

}  // namespace lumora::db::json_migration
