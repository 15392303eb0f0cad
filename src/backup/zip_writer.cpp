#include "backup/zip_writer.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "backup/file_ops.hpp"

namespace lumora::backup {

namespace {

constexpr std::size_t BUF = 64 * 1024;

void le16(std::vector<unsigned char>& b, std::uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void le32(std::vector<unsigned char>& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

BackupError too_big() {
  return BackupError::io(db::IoError{EFBIG, "zip entry exceeds 4294967295 bytes (archives carry no zip64)"});
}

}  // namespace

std::pair<std::uint16_t, std::uint16_t> dos_time_date(std::int64_t unix_ms) {
  const std::time_t secs = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  if (unix_ms < 0 || !::gmtime_r(&secs, &tm) || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107)
    return {0, static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1)};
  const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

ZipWriter::ZipWriter(int fd) : fd_(fd) { buf_.reserve(BUF); }

ZipWriter::~ZipWriter() {
  if (z_live_) deflateEnd(&z_);
}

WriteStatus ZipWriter::flush() {
  if (buf_.empty()) return {};
  if (int e = FileOps::write(fd_, buf_.data(), buf_.size())) return Err{BackupError::io(e)};
  buf_.clear();
  return {};
}

WriteStatus ZipWriter::emit(const void* data, std::size_t n) {
  if (open_) {
    entries_.back().compressed += n;
    if (entries_.back().compressed > MAX_ENTRY_BYTES) return Err{too_big()};
  }
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const std::size_t take = std::min(n, BUF - buf_.size());
    buf_.insert(buf_.end(), p, p + take);
    p += take;
    n -= take;
    offset_ += take;
    if (buf_.size() == BUF)
      if (auto f = flush(); !f) return f;
  }
  return {};
}

WriteStatus ZipWriter::begin_entry(std::string_view name, Method method, std::uint16_t dos_time,
                                   std::uint16_t dos_date) {
  if (open_) return Err{BackupError::zip("entry already open")};
  if (offset_ > MAX_ENTRY_BYTES) return Err{too_big()};
  if (name.size() > 0xFFFF) return Err{BackupError::zip("entry name too long")};
  entries_.push_back(Entry{std::string(name), method, dos_time, dos_date, 0, 0, 0, offset_});
  std::vector<unsigned char> h;
  le32(h, 0x04034b50);
  le16(h, 20);
  le16(h, 0x0800);  // names are UTF-8
  le16(h, static_cast<std::uint16_t>(method));
  le16(h, dos_time);
  le16(h, dos_date);
  le32(h, 0), le32(h, 0), le32(h, 0);  // crc and sizes, patched at end_entry
  le16(h, static_cast<std::uint32_t>(name.size()));
  le16(h, 0);
  h.insert(h.end(), name.begin(), name.end());
  if (auto s = emit(h.data(), h.size()); !s) return s;
  open_ = true;
  if (method == Method::Deflate) {
    z_ = z_stream{};
    if (deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Err{BackupError::zip("deflateInit2")};
    z_live_ = true;
  }
  return {};
}

WriteStatus ZipWriter::write(const void* data, std::size_t n) {
  if (!open_) return Err{BackupError::zip("no entry open")};
  Entry& e = entries_.back();
  e.crc = static_cast<std::uint32_t>(crc32_z(e.crc, static_cast<const Bytef*>(data), n));
  e.uncompressed += n;
  if (e.method == Method::Stored) return emit(data, n);
  unsigned char out[16384];
  z_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  z_.avail_in = static_cast<uInt>(n);
  while (z_.avail_in > 0) {
    z_.next_out = out;
    z_.avail_out = sizeof out;
    if (deflate(&z_, Z_NO_FLUSH) == Z_STREAM_ERROR) return Err{BackupError::zip("deflate")};
    if (auto s = emit(out, sizeof out - z_.avail_out); !s) return s;
  }
  return {};
}

WriteStatus ZipWriter::patch_local_header(const Entry& e) {
  // The buffer may still hold the header: patch it there, else on disk.
  unsigned char fields[12];
  std::vector<unsigned char> v;
  le32(v, e.crc);
  le32(v, static_cast<std::uint32_t>(e.compressed));
  le32(v, static_cast<std::uint32_t>(e.uncompressed));
  std::memcpy(fields, v.data(), 12);
  const std::uint64_t at = e.offset + 14;
  const std::uint64_t buffered_from = offset_ - buf_.size();
  if (at >= buffered_from) {
    std::memcpy(buf_.data() + (at - buffered_from), fields, 12);
    return {};
  }
  if (auto f = flush(); !f) return f;
  if (int err = FileOps::pwrite(fd_, fields, 12, static_cast<off_t>(at))) return Err{BackupError::io(err)};
  return {};
}

WriteStatus ZipWriter::end_entry() {
  if (!open_) return Err{BackupError::zip("no entry open")};
  Entry& e = entries_.back();
  if (e.method == Method::Deflate) {
    unsigned char out[16384];
    int rc = Z_OK;
    do {
      z_.next_in = nullptr;
      z_.avail_in = 0;
      z_.next_out = out;
      z_.avail_out = sizeof out;
      rc = deflate(&z_, Z_FINISH);
      if (rc == Z_STREAM_ERROR) return Err{BackupError::zip("deflate finish")};
      if (auto s = emit(out, sizeof out - z_.avail_out); !s) return s;
    } while (rc != Z_STREAM_END);
    deflateEnd(&z_);
    z_live_ = false;
  }
  if (e.uncompressed > MAX_ENTRY_BYTES) return Err{too_big()};
  open_ = false;
  return patch_local_header(entries_.back());
}

WriteStatus ZipWriter::finish() {
  if (open_) return Err{BackupError::zip("entry still open")};
  const std::uint64_t cd_start = offset_;
  if (cd_start > MAX_ENTRY_BYTES) return Err{too_big()};
  for (const Entry& e : entries_) {
    std::vector<unsigned char> h;
    le32(h, 0x02014b50);
    le16(h, (3 << 8) | 20);  // made by Unix, version 2.0
    le16(h, 20);
    le16(h, 0x0800);
    le16(h, static_cast<std::uint16_t>(e.method));
    le16(h, e.time);
    le16(h, e.date);
    le32(h, e.crc);
    le32(h, static_cast<std::uint32_t>(e.compressed));
    le32(h, static_cast<std::uint32_t>(e.uncompressed));
    le16(h, static_cast<std::uint32_t>(e.name.size()));
    le16(h, 0), le16(h, 0), le16(h, 0), le16(h, 0);
    le32(h, 0100644u << 16);  // regular file, rw-r--r--
    le32(h, static_cast<std::uint32_t>(e.offset));
    h.insert(h.end(), e.name.begin(), e.name.end());
    if (auto s = emit(h.data(), h.size()); !s) return s;
  }
  const std::uint64_t cd_size = offset_ - cd_start;
  std::vector<unsigned char> end;
  const bool many = entries_.size() > 0xFFFF;
  if (many) {
    // More entries than the end record counts: the zip64 end record carries
    // the count (exports never get here; it serves archives built for tests).
    const std::uint64_t at = offset_;
    auto le64 = [&](std::uint64_t v) { le32(end, static_cast<std::uint32_t>(v)), le32(end, static_cast<std::uint32_t>(v >> 32)); };
    le32(end, 0x06064b50);
    le64(44);
    le16(end, 45), le16(end, 45);
    le32(end, 0), le32(end, 0);
    le64(entries_.size()), le64(entries_.size()), le64(cd_size), le64(cd_start);
    le32(end, 0x07064b50);
    le32(end, 0);
    le64(at);
    le32(end, 1);
  }
  le32(end, 0x06054b50);
  le16(end, 0), le16(end, 0);
  le16(end, many ? 0xFFFF : static_cast<std::uint32_t>(entries_.size()));
  le16(end, many ? 0xFFFF : static_cast<std::uint32_t>(entries_.size()));
  le32(end, static_cast<std::uint32_t>(cd_size));
  le32(end, static_cast<std::uint32_t>(cd_start));
  le16(end, 0);
  if (auto s = emit(end.data(), end.size()); !s) return s;
  return flush();
}

GzipMember::GzipMember(ZipWriter& out) : out_(out), chunk_(64 * 1024) {}

GzipMember::~GzipMember() {
  if (live_) deflateEnd(&z_);
}

WriteStatus GzipMember::pump(int flush) {
  int rc = Z_OK;
  do {
    z_.next_out = chunk_.data();
    z_.avail_out = static_cast<uInt>(chunk_.size());
    rc = deflate(&z_, flush);
    if (rc == Z_STREAM_ERROR) return Err{BackupError::zip("deflate")};
    const std::size_t have = chunk_.size() - z_.avail_out;
    if (have)
      if (auto s = out_.write(chunk_.data(), have); !s) return s;
  } while (flush == Z_FINISH ? rc != Z_STREAM_END : z_.avail_out == 0);
  return {};
}

WriteStatus GzipMember::write(const void* data, std::size_t n) {
  if (!live_) {
    static const unsigned char header[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF};
    if (auto s = out_.write(header, sizeof header); !s) return s;
    z_ = z_stream{};
    if (deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Err{BackupError::zip("deflateInit2")};
    live_ = true;
  }
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, static_cast<const Bytef*>(data), n));
  size_ += n;
  z_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  z_.avail_in = static_cast<uInt>(n);
  while (z_.avail_in > 0)
    if (auto s = pump(Z_NO_FLUSH); !s) return s;
  return {};
}

WriteStatus GzipMember::finish() {
  if (!live_)
    if (auto s = write("", 0); !s) return s;
  if (auto s = pump(Z_FINISH); !s) return Err{BackupError::io(db::IoError{s.error().as_io() ? s.error().as_io()->code : EIO, "gz finish: " + s.error().display()})};
  deflateEnd(&z_);
  live_ = false;
  unsigned char trailer[8];
  for (int i = 0; i < 4; ++i) trailer[i] = static_cast<unsigned char>(crc_ >> (8 * i));
  const auto isize = static_cast<std::uint32_t>(size_);
  for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<unsigned char>(isize >> (8 * i));
  if (auto s = out_.write(trailer, sizeof trailer); !s)
    return Err{BackupError::io(db::IoError{s.error().as_io() ? s.error().as_io()->code : EIO, "gz finish: " + s.error().display()})};
  return {};
}

}  // namespace lumora::backup
