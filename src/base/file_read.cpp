#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace lumora {
namespace {

class FileReadCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "lumora.file_read"; }
  std::string message(int c) const override { return c == 1 ? "not a regular file" : "file too large"; }
};

const FileReadCategory& category() {
  static const FileReadCategory c;
  return c;
}

std::atomic<OpenedFileHook> opened_file_hook{nullptr};

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::error_code not_regular_file_error() { return std::error_code(1, category()); }
std::error_code file_too_large_error() { return std::error_code(2, category()); }

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    o.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileHandle, std::error_code> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
  // waiting for one. It has no effect on reads of a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Err{last_error()};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const auto e = last_error();
    ::close(fd);
    return Err{e};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A folder keeps the system's own wording; FIFOs, sockets and devices
    // have none that fits.
    if (S_ISDIR(st.st_mode)) return Err{std::error_code(EISDIR, std::generic_category())};
    return Err{not_regular_file_error()};
  }
  FileHandle file(fd, std::uint64_t(st.st_size));
  if (const auto hook = opened_file_hook.load(std::memory_order_acquire)) hook(path);
  return file;
}

void set_opened_file_hook(OpenedFileHook hook) { opened_file_hook.store(hook, std::memory_order_release); }

Result<std::vector<std::uint8_t>, std::error_code> read_open_file(const FileHandle& file, ReadOptions options,
                                                                  std::vector<std::uint8_t> buffer) {
  const std::uint64_t length = file.size();
  if (length > options.cap && !options.allow_prefix) return Err{file_too_large_error()};
  const std::uint64_t limit = options.cap;
  // One byte past the reported length, so the read that finds the end fits
  // and a file that did not grow needs no second allocation.
  std::uint64_t want = std::min<std::uint64_t>(length, limit);
  if (want < limit) ++want;
  if (buffer.capacity() < want) buffer.clear();
  buffer.resize(want);
  std::uint64_t done = 0;
  for (;;) {
    if (done == buffer.size()) {
      if (done >= limit) {
        if (!options.allow_prefix) {
          // Grew past the cap since fstat: see whether anything follows.
          std::uint8_t probe;
          ssize_t k;
          do k = ::read(file.fd(), &probe, 1);
          while (k < 0 && errno == EINTR);
          if (k > 0) return Err{file_too_large_error()};
          if (k < 0) return Err{last_error()};
        }
        break;
      }
      buffer.resize(std::min<std::uint64_t>(limit, buffer.size() + 65536));
    }
    const ssize_t k = ::read(file.fd(), buffer.data() + done, buffer.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return Err{last_error()};
    if (k == 0) break;
    done += std::uint64_t(k);
  }
  buffer.resize(done);
  return buffer;
}

Result<std::vector<std::uint8_t>, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                     ReadOptions options,
                                                                     std::vector<std::uint8_t> buffer) {
  auto file = open_regular_file(path);
  if (!file) return Err{file.error()};
  return read_open_file(*file, options, std::move(buffer));
}

}  // namespace lumora
