// FileOps: the one door through which the backup layer changes files.
//
// Every rename, removal, link, create, write, flush, close, folder creation
// and free-space query of snapshots, restores, retention, exports and imports
// goes through these functions, so tests can fail any one of them (EBUSY,
// EXDEV, ENOSPC, EIO, ...) or end the process at it, and check that nothing
// is lost. The database engine's own file I/O does not pass here.
//
// The functions return 0 or an errno value and never throw; they are safe to
// call from any thread.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace lumora::backup {

enum class FileOp : std::uint8_t { Rename, Unlink, Link, Open, Write, Fsync, Close, Mkdir, Chmod, FsyncDir, FreeSpace };
std::string_view file_op_name(FileOp op);

// Runs before each operation with its kind and (first) path: a nonzero errno
// fails the operation with that value and nothing is done.
using FileOpHook = std::function<int(FileOp, const std::filesystem::path&)>;

struct FileOps {
  static int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // A missing file counts as removed.
  static int unlink(const std::filesystem::path& path);
  static int link(const std::filesystem::path& existing, const std::filesystem::path& new_name);
  // open(2) with O_CLOEXEC added; the descriptor goes to fd.
  static int open(const std::filesystem::path& path, int flags, mode_t mode, int& fd);
  // Writes all n bytes (short writes and EINTR continued).
  static int write(int fd, const void* data, std::size_t n);
  static int pwrite(int fd, const void* data, std::size_t n, off_t offset);
  static int fsync(int fd);
  static int close(int fd);
  // The folder and its missing parents.
  static int create_directories(const std::filesystem::path& dir);
  static int chmod(const std::filesystem::path& path, mode_t mode);
  static int fsync_dir(const std::filesystem::path& dir);
  // Bytes available to this user on the volume holding path (statvfs).
  static int free_space(const std::filesystem::path& path, std::uint64_t& bytes);

  // Installs hook for the whole process (empty: none); returns the previous one.
  static FileOpHook set_hook_for_tests(FileOpHook hook);
};

}  // namespace lumora::backup
