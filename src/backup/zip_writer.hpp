// A small zip writer (PKWARE layout, no zip64) and the gzip member writer of
// the export archive, over zlib. Output goes through FileOps in 64 KiB
// writes; local headers are patched in place once an entry's sizes are known.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "backup/error.hpp"
#include "base/result.hpp"

namespace lumora::backup {

using WriteStatus = Result<void, BackupError>;

// DOS time and date of a Unix time in ms; 1980-01-01 00:00 outside 1980..2107.
std::pair<std::uint16_t, std::uint16_t> dos_time_date(std::int64_t unix_ms);

class ZipWriter {
 public:
  enum class Method : std::uint16_t { Stored = 0, Deflate = 8 };
  static constexpr std::uint64_t MAX_ENTRY_BYTES = 0xFFFFFFFFull;

  // fd stays the caller's; finish() flushes but does not close or sync it.
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  WriteStatus begin_entry(std::string_view name, Method method, std::uint16_t dos_time, std::uint16_t dos_date);
  // The entry's uncompressed bytes (deflated here for Deflate entries).
  WriteStatus write(const void* data, std::size_t n);
  WriteStatus end_entry();
  // Central directory and end record; then the buffer is flushed.
  WriteStatus finish();

 private:
  struct Entry {
    std::string name;
    Method method;
    std::uint16_t time, date;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
  };
  WriteStatus emit(const void* data, std::size_t n);  // buffered, counted against the entry cap
  WriteStatus flush();
  WriteStatus patch_local_header(const Entry& e);

  int fd_;
  std::vector<unsigned char> buf_;
  std::uint64_t offset_ = 0;  // bytes emitted so far (flushed or buffered)
  std::vector<Entry> entries_;
  bool open_ = false;
  z_stream z_{};
  bool z_live_ = false;
};

// One gzip member (header 1F 8B 08 00 00000000 00 FF, raw deflate at level
// 6, CRC-32 and size trailer) written into the current entry of a zip.
// With workers, the text is deflated in parts of 256 KiB on that many
// threads, each part primed with the 32 KiB before it and ended on a byte
// boundary (a sync flush), the parts written in order: one deflate stream
// that inflates to the same text, at about the same size.
class GzipMember {
 public:
  explicit GzipMember(ZipWriter& out, unsigned workers = 0);
  ~GzipMember();
  GzipMember(const GzipMember&) = delete;
  GzipMember& operator=(const GzipMember&) = delete;
  WriteStatus write(const void* data, std::size_t n);
  WriteStatus finish();

 private:
  struct Part;
  class Pool;
  WriteStatus pump(int flush);
  WriteStatus start();
  WriteStatus submit(bool last);
  WriteStatus write_front();
  ZipWriter& out_;
  z_stream z_{};
  bool live_ = false;
  bool started_ = false;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  std::vector<unsigned char> chunk_;
  unsigned workers_ = 0;
  std::unique_ptr<Pool> pool_;
  std::string pending_;  // text of the part being gathered
  std::string window_;   // the last 32 KiB before it
};

// Threads for deflating an export: the processors this process may run on,
// less the one that reads the rows, at most four.
unsigned deflate_workers();

}  // namespace lumora::backup
