/*
 * Builds sibling and staging paths, and asks the file system about free space and volume
 * boundaries. require_free_space rests on free_bytes, and same_volume names its probe with
 * uuid_hex32. Nothing is cached, so an answer holds only for the moment it was taken.
 */
#include "backup/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "backup/command_support.hpp"
#include "backup/file_ops.hpp"
#include "base/uuid.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

fs::path staging_dir_of(const fs::path& app_data_dir) { return app_data_dir / STAGING_DIR; }

std::string uuid_hex32() {
  std::string u = new_uuid_v4();
  std::erase(u, '-');
  return u;
}

Result<std::uint64_t, BackupError> free_bytes(const fs::path& path) {
  fs::path p = path;
  // With only /data existing, /data/a/b is tried first, then /data/a, then /data. The root is its
  // own parent, so the last test ends the climb there.
  for (;;) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0 || !p.has_parent_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  std::uint64_t bytes = 0;
  if (int e = FileOps::free_space(p.empty() ? fs::path(".") : p, bytes)) return Err{BackupError::io(e)};
  return bytes;
}

Result<void, BackupError> require_free_space(const fs::path& dir, std::uint64_t needed) {
  auto free = free_bytes(dir);
  if (!free) return Err{free.error()};
  if (*free >= needed) return {};
  return Err{BackupError::io(db::IoError{ENOSPC, fmt::format("not enough free space in {}: {} bytes needed, {} available",
                                                             dir.string(), needed, *free)})};
}

Result<bool, BackupError> same_volume(const fs::path& dir_a, const fs::path& dir_b) {
  // rename silently replaces an existing target, so the random name keeps the probe from
  // overwriting a file in dir_b.
  const std::string name = ".lumora-volume-probe-" + uuid_hex32();
  const fs::path a = dir_a / name, b = dir_b / name;
  int fd = -1;
  if (int e = FileOps::open(a, O_WRONLY | O_CREAT | O_EXCL, 0600, fd)) return Err{BackupError::io(e)};
  (void)FileOps::close(fd);
  // After a failure the probe still lies at a, after success at b; the cleanup picks its target by
  // this result.
  const int e = FileOps::rename(a, b);
  (void)FileOps::unlink(e ? a : b);
  if (e == 0) return true;
  if (e == EXDEV) return false;
  return Err{BackupError::io(e)};
}

fs::path beside(const fs::path& file, std::string_view suffix) {
  std::string name = file.filename().empty() ? std::string("db") : file.filename().native();
  name.append(suffix);
  const fs::path dir = file.parent_path();
  return (dir.empty() ? fs::path(".") : dir) / name;
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st{};
  // Zero can also mean an empty file or a folder, so it does not prove absence.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace lumora::backup
