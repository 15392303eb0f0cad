// Opening and reading files named from outside without ever blocking.
//
// A path handed in by the interface or found on disk may name a folder, a
// FIFO, a device or a file on a stalled mount. Opening such a thing, or
// handing its path to a library that reads it as a stream, can wait for ever
// and freeze every synchronous command. Every decoder and reader opens its
// source through these helpers: O_NONBLOCK (a FIFO opens at once), then
// fstat, and anything but a regular file is refused before a byte is read.
#pragma once
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace lumora {

// Largest source file read whole into memory. Bigger files are refused with
// `file_too_large_error()`; readers that take a prefix (RAW previews, JPEG
// headers) pass their own smaller cap with `allow_prefix`.
inline constexpr std::uint64_t MAX_SOURCE_FILE_BYTES = 1ull << 30;

// "not a regular file": a FIFO, socket or device given as a file (a folder
// gives EISDIR).
std::error_code not_regular_file_error();
// "file too large": over the cap of a whole read.
std::error_code file_too_large_error();

class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  // Size reported by fstat at open.
  std::uint64_t size() const { return size_; }
  // Gives the descriptor to a library that closes it itself.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens `path` read-only; refuses anything but a regular file.
Result<FileHandle, std::error_code> open_regular_file(const std::filesystem::path& path);

// Test seam: when set, called with each path that opened as a regular file,
// before a byte of it is read, so a test can hold a reader as on a slow
// file. Null (off) unless a test sets it.
using OpenedFileHook = void (*)(const std::filesystem::path&);
void set_opened_file_hook(OpenedFileHook hook);

struct ReadOptions {
  std::uint64_t cap = MAX_SOURCE_FILE_BYTES;
  // True: a longer file yields its first `cap` bytes. False: it is refused.
  bool allow_prefix = false;
};

// Reads a regular file whole (or its first `cap` bytes). `buffer` is reused
// when its capacity suffices.
Result<std::vector<std::uint8_t>, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                     ReadOptions options = {},
                                                                     std::vector<std::uint8_t> buffer = {});

// Same, from a handle already open (reads from the current offset).
Result<std::vector<std::uint8_t>, std::error_code> read_open_file(const FileHandle& file, ReadOptions options = {},
                                                                  std::vector<std::uint8_t> buffer = {});

}  // namespace lumora
