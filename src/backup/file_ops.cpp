/*
 * Wraps file system calls so that each operation first asks an optional process-wide hook and then
 * reports 0 or an errno value. A nonzero answer from the hook replaces the system call, except in
 * close, which releases the descriptor anyway. A mutex guards the hook shared between threads, and
 * an atomic flag lets operations skip the lock while none is installed.
 */
#include "backup/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {

std::mutex g_hook_mu;
FileOpHook g_hook;
std::atomic<bool> g_has_hook{false};

int hooked(FileOp op, const fs::path& p) {
  if (!g_has_hook.load(std::memory_order_acquire)) return 0;
  // The hook is copied under the lock and called after its release, so a hook that itself uses
  // FileOps or installs another hook does not deadlock.
  FileOpHook h;
  {
    std::lock_guard lock(g_hook_mu);
    h = g_hook;
  }
  // h can be empty when the hook was removed between the flag check and the lock.
  return h ? h(op, p) : 0;
}

// The EIO fallback keeps a failed call from being reported as 0 when errno was not set.
int errno_or(int rc) { return rc == 0 ? 0 : (errno ? errno : EIO); }

const fs::path& fd_path() {
  static const fs::path p("<fd>");
  return p;
}

}  // namespace

std::string_view file_op_name(FileOp op) {
  switch (op) {
    case FileOp::Rename: return "rename";
    case FileOp::Unlink: return "unlink";
    case FileOp::Link: return "link";
    case FileOp::Open: return "open";
    case FileOp::Write: return "write";
    case FileOp::Fsync: return "fsync";
    case FileOp::Close: return "close";
    case FileOp::Mkdir: return "mkdir";
    case FileOp::Chmod: return "chmod";
    case FileOp::FsyncDir: return "fsync_dir";
    case FileOp::FreeSpace: return "free_space";
  }
  return "?";
}

int FileOps::rename(const fs::path& from, const fs::path& to) {
  if (int e = hooked(FileOp::Rename, from)) return e;
  return errno_or(::rename(from.c_str(), to.c_str()));
}

int FileOps::unlink(const fs::path& path) {
  if (int e = hooked(FileOp::Unlink, path)) return e;
  // ENOTDIR means a parent in the path is not a folder, so no such file can exist either.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return 0;
  return errno;
}

int FileOps::link(const fs::path& existing, const fs::path& new_name) {
  if (int e = hooked(FileOp::Link, existing)) return e;
  return errno_or(::link(existing.c_str(), new_name.c_str()));
}

int FileOps::open(const fs::path& path, int flags, mode_t mode, int& fd) {
  fd = -1;
  if (int e = hooked(FileOp::Open, path)) return e;
  for (;;) {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int FileOps::write(int fd, const void* data, std::size_t n) {
  if (int e = hooked(FileOp::Write, fd_path())) return e;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // With n = 10 and a first write of 4, the next round starts at byte 4 with 6 left. A later
    // error leaves the bytes already written in the file.
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int FileOps::pwrite(int fd, const void* data, std::size_t n, off_t offset) {
  if (int e = hooked(FileOp::Write, fd_path())) return e;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    offset += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int FileOps::fsync(int fd) {
  if (int e = hooked(FileOp::Fsync, fd_path())) return e;
  return errno_or(::fsync(fd));
}

int FileOps::close(int fd) {
  // The descriptor is released whatever the hook says: a failed close must
  // not leak it.
  const int e = hooked(FileOp::Close, fd_path());
  const int rc = errno_or(::close(fd));
  return e ? e : rc;
}

int FileOps::create_directories(const fs::path& dir) {
  if (int e = hooked(FileOp::Mkdir, dir)) return e;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return ec ? (ec.value() ? ec.value() : EIO) : 0;
}

int FileOps::chmod(const fs::path& path, mode_t mode) {
  if (int e = hooked(FileOp::Chmod, path)) return e;
  return errno_or(::chmod(path.c_str(), mode));
}

int FileOps::fsync_dir(const fs::path& dir) {
  if (int e = hooked(FileOp::FsyncDir, dir)) return e;
  // A bare file name has an empty parent path, which stands for the current folder.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is read into rc before the close below, which could overwrite it.
  const int rc = errno_or(::fsync(fd));
  ::close(fd);
  return rc;
}

int FileOps::free_space(const fs::path& path, std::uint64_t& bytes) {
  bytes = 0;
  if (int e = hooked(FileOp::FreeSpace, path)) return e;
  struct statvfs st{};
  if (::statvfs(path.c_str(), &st) != 0) return errno;
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000. Both factors are
  // widened first so the product is computed in 64 bits.
  bytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  return 0;
}

FileOpHook FileOps::set_hook_for_tests(FileOpHook hook) {
  std::lock_guard lock(g_hook_mu);
  FileOpHook prev = std::move(g_hook);
  g_hook = std::move(hook);
  // Stored while the lock is held, so concurrent installs cannot leave the flag disagreeing with
  // g_hook.
  g_has_hook.store(static_cast<bool>(g_hook), std::memory_order_release);
  return prev;
}

}  // namespace lumora::backup
