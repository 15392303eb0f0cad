/*
 * Writes a zip archive straight to a file descriptor, and can produce a gzip stream inside one of
 * its entries. Archive bytes pass through one buffer while a running offset tracks their place in
 * the file; each local header goes out with zero sizes and is patched when its entry ends. Calls
 * must run begin_entry, write, end_entry for one entry at a time, then finish, which appends the
 * directory built from the remembered entries. The gzip side compresses either on the calling
 * thread or in parts on a pool of workers, and puts the parts back in order before they reach the
 * archive writer.
 */
#include "backup/zip_writer.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstring>
#include <ctime>
#include <thread>

#include "backup/file_ops.hpp"

namespace lumora::backup {

namespace {

constexpr std::size_t BUF = 64 * 1024;

// Stores the low byte first whatever the machine's byte order, as zip requires; bits above the low
// 16 are dropped.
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

// Packs UTC time into the two 16-bit zip fields. Seconds are halved to fit five bits, so odd ones
// round down: 13:45:31 becomes 13<<11 | 45<<5 | 15 = 28079. The year has seven bits counted from
// 1980, hence the range to 2107; anything outside it gets midnight on the first day of 1980.
std::pair<std::uint16_t, std::uint16_t> dos_time_date(std::int64_t unix_ms) {
  const std::time_t secs = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  if (unix_ms < 0 || !::gmtime_r(&secs, &tm) || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107)
    return {0, static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1)};
  const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

// Offsets count from 0 here, so the descriptor must stand at the start of a seekable file for the
// later header patches to land in the right place.
ZipWriter::ZipWriter(int fd) : fd_(fd) { buf_.reserve(BUF); }

// Frees a compressor left by an entry that was never ended. Buffered bytes are not written and the
// descriptor is not closed; a complete archive needs finish.
ZipWriter::~ZipWriter() {
  if (z_live_) deflateEnd(&z_);
}

WriteStatus ZipWriter::flush() {
  if (buf_.empty()) return {};
  if (int e = FileOps::write(fd_, buf_.data(), buf_.size())) return Err{BackupError::io(e)};
  buf_.clear();
  return {};
}

// Every archive byte goes through here, which keeps offset_ equal to bytes on disk plus bytes in
// the buffer. While an entry is open the bytes also count as its compressed size, so headers and
// the directory must be emitted with open_ false.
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

// Remembers the entry with its header's offset, writes the header, then sets up the compressor if
// needed. The offset must fit 32 bits because the directory stores it in that width.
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
  // Set after the header has gone out; any earlier and emit would count the header bytes as
  // compressed data.
  open_ = true;
  if (method == Method::Deflate) {
    z_ = z_stream{};
    // Negative window bits select raw deflate with no zlib wrapper, the form zip entries hold.
    if (deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Err{BackupError::zip("deflateInit2")};
    z_live_ = true;
  }
  return {};
}

// Updates checksum and plain size first, then passes the bytes on as they are or through deflate.
// The compressor may hold output back, so an entry's compressed size isn't final until end_entry.
WriteStatus ZipWriter::write(const void* data, std::size_t n) {
  if (!open_) return Err{BackupError::zip("no entry open")};
  Entry& e = entries_.back();
  e.crc = static_cast<std::uint32_t>(crc32_z(e.crc, static_cast<const Bytef*>(data), n));
  e.uncompressed += n;
  if (e.method == Method::Stored) return emit(data, n);
  unsigned char out[16384];
  z_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  z_.avail_in = static_cast<uInt>(n);
  // Runs until all input is taken, because data points at the caller's memory and may be gone
  // after the return. Emitting zero bytes is fine when deflate has produced nothing yet.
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
  // Checksum and sizes start 14 bytes into the header: a 4-byte signature and five 2-byte fields
  // come before them.
  const std::uint64_t at = e.offset + 14;
  const std::uint64_t buffered_from = offset_ - buf_.size();
  if (at >= buffered_from) {
    std::memcpy(buf_.data() + (at - buffered_from), fields, 12);
    return {};
  }
  // Reached when the fields are on disk or split. With the fields at 65534 and the buffer starting
  // at 65536, two bytes are on disk and ten in memory; flushing first puts all twelve in the file,
  // so one positioned write covers them.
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
    // One call may not drain the compressor, so it is asked again with an empty output block until
    // it reports the end of the stream.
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
  // The plain size is checked here rather than in write; compressed size was checked as it grew.
  // Both go into 32-bit fields.
  if (e.uncompressed > MAX_ENTRY_BYTES) return Err{too_big()};
  open_ = false;
  return patch_local_header(entries_.back());
}

// Repeats each entry's data as a directory record, adds the end record and flushes. All entries
// must be closed, since their checksums and sizes are copied from memory.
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
    // The size of the rest of this record, not counting the signature and this field: 2+2+4+4
    // bytes and four 8-byte values make 44.
    le64(44);
    le16(end, 45), le16(end, 45);
    le32(end, 0), le32(end, 0);
    le64(entries_.size()), le64(entries_.size()), le64(cd_size), le64(cd_start);
    le32(end, 0x07064b50);
    le32(end, 0);
    // The locator points back at the zip64 end record. That position was taken before anything in
    // end was emitted, when offset_ was still the end of the directory.
    le64(at);
    le32(end, 1);
  }
  le32(end, 0x06054b50);
  le16(end, 0), le16(end, 0);
  // A count of 0xFFFF tells readers to take the real number from the zip64 record.
  le16(end, many ? 0xFFFF : static_cast<std::uint32_t>(entries_.size()));
  le16(end, many ? 0xFFFF : static_cast<std::uint32_t>(entries_.size()));
  le32(end, static_cast<std::uint32_t>(cd_size));
  le32(end, static_cast<std::uint32_t>(cd_start));
  le16(end, 0);
  if (auto s = emit(end.data(), end.size()); !s) return s;
  return flush();
}

namespace {

constexpr std::size_t PART_BYTES = 256 * 1024;
constexpr std::size_t WINDOW_BYTES = 32 * 1024;

}  // namespace

// Leaves one CPU for the calling thread and caps the pool: 1 or 2 CPUs give 1 worker, 4 give 3, 8
// give 4. It counts the CPUs this process may run on, and a failed query counts as one. The result
// is at least 1, so it selects the pooled form of GzipMember.
unsigned deflate_workers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cpus = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
  return std::clamp(cpus, 2u, 5u) - 1;
}

// One stretch of text with all that's needed to compress it alone. Once added to the pool, a
// single worker fills it in without the lock; the caller looks at the results after done is set.
struct GzipMember::Part {
  std::string in, dict;
  std::vector<unsigned char> out;
  std::uint32_t crc = 0;
  bool last = false, done = false, failed = false;
  std::exception_ptr exception;

  void deflate_part() {
    try {
      crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
      z_stream z{};
      if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        failed = true;
        return;
      }
      // Priming with the text just before this part lets matches reach back across the boundary,
      // as they would in a single stream.
      if (!dict.empty() &&
          deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size())) != Z_OK)
        failed = true;
      out.resize(deflateBound(&z, in.size()) + 16);
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      // A sync flush ends the part on a byte boundary without closing the stream, so outputs can
      // be joined end to end. The last part alone uses Z_FINISH, which marks the final block.
      const int rc = failed ? Z_STREAM_ERROR : deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
      if (rc == Z_STREAM_ERROR || z.avail_in != 0 || (last && rc != Z_STREAM_END)) failed = true;
      out.resize(out.size() - z.avail_out);
      deflateEnd(&z);
    } catch (...) {
      // An exception leaving a thread would end the process, so it is kept and rethrown by
      // write_front on the calling thread.
      exception = std::current_exception();
    }
  }
};

// Parts in the order they were given; any worker deflates the oldest part
// not yet taken.
class GzipMember::Pool {
 public:
  explicit Pool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
  }
  // Parts no worker has taken are dropped, while a worker in the middle of one finishes it before
  // it sees stop_. Joining here keeps the parts alive until then.
  ~Pool() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void add(std::unique_ptr<Part> p) {
    {
      std::lock_guard lk(m_);
      parts_.push_back(std::move(p));
    }
    cv_.notify_all();
  }
  std::size_t in_flight() {
    std::lock_guard lk(m_);
    return parts_.size();
  }
  // The oldest part, once deflated; null when none is left.
  std::unique_ptr<Part> take_front() {
    std::unique_lock lk(m_);
    if (parts_.empty()) return nullptr;
    // Waits for the front part even if later ones are done, which is what keeps the output in
    // order. Meant for a single consumer: the predicate reads the front again on each wake-up.
    done_cv_.wait(lk, [&] { return parts_.front()->done; });
    auto p = std::move(parts_.front());
    parts_.pop_front();
    --next_;  // the front part was taken, so the first one not taken moves down with it
    return p;
  }

 private:
  void run() {
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || next_ < parts_.size(); });
      if (stop_) return;
      // The raw pointer stays good without the lock because take_front removes a part only once
      // done is set, and adding to the queue moves the owning pointers at most, not the parts.
      Part* p = parts_[next_++].get();
      lk.unlock();
      p->deflate_part();
      lk.lock();
      p->done = true;
      done_cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_, done_cv_;
  std::deque<std::unique_ptr<Part>> parts_;
  std::size_t next_ = 0;  // parts_[next_] is the first part no worker has taken
  bool stop_ = false;
  // Declared last so that the mutex, conditions and queue exist before the first worker starts
  // using them.
  std::vector<std::thread> threads_;
};

// With workers 0 everything is compressed on the calling thread. The writer must outlive this
// object and have an entry open while data is written.
GzipMember::GzipMember(ZipWriter& out, unsigned workers) : out_(out), chunk_(64 * 1024), workers_(workers) {}

GzipMember::~GzipMember() {
  pool_.reset();
  if (live_) deflateEnd(&z_);
}

// Writes the header and prepares one of the two modes. It runs on the first write, so an unused
// member leaves nothing in the archive.
WriteStatus GzipMember::start() {
  static const unsigned char header[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF};
  if (auto s = out_.write(header, sizeof header); !s) return s;
  started_ = true;
  if (workers_ > 0) {
    pool_ = std::make_unique<Pool>(workers_);
    pending_.reserve(PART_BYTES);
    return {};
  }
  z_ = z_stream{};
  if (deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Err{BackupError::zip("deflateInit2")};
  live_ = true;
  return {};
}

WriteStatus GzipMember::write_front() {
  auto p = pool_->take_front();
  if (p->exception) std::rethrow_exception(p->exception);
  if (p->failed) return Err{BackupError::zip("deflate")};
  // Workers compute checksums from zero for their own part; combining needs the running value, the
  // part's value and its plain length, and works only in text order.
  crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, p->crc, static_cast<z_off_t>(p->in.size())));
  return out_.write(p->out.data(), p->out.size());
}

// Hands the collected text to the pool. The dictionary is copied from window_ before window_ moves
// on, so each part gets the text before it and not its own.
WriteStatus GzipMember::submit(bool last) {
  auto p = std::make_unique<Part>();
  p->in.swap(pending_);
  p->dict = window_;
  p->last = last;
  // The next part's dictionary: the last 32 KiB of the text so far.
  if (p->in.size() >= WINDOW_BYTES) {
    window_.assign(p->in, p->in.size() - WINDOW_BYTES, WINDOW_BYTES);
  } else {
    // A short part doesn't fill the window alone, so older text is kept in front: 20 KiB held plus
    // a 16 KiB part makes 36, and the oldest 4 KiB are dropped.
    window_ += p->in;
    if (window_.size() > WINDOW_BYTES) window_.erase(0, window_.size() - WINDOW_BYTES);
  }
  pending_.clear();
  pending_.reserve(PART_BYTES);
  pool_->add(std::move(p));
  // Bounds memory: with 4 workers up to 8 parts stay queued, and a ninth makes the caller wait for
  // the oldest and write it.
  while (pool_->in_flight() > 2 * workers_)
    if (auto s = write_front(); !s) return s;
  return {};
}



// Without finishing, a block that wasn't filled shows that deflate has no more output ready. When
// finishing, the end of the stream is the sole reliable sign, so the loop waits for that.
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
  if (!started_)
    if (auto s = start(); !s) return s;
  size_ += n;
  if (pool_) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      // Parts are cut at exactly 256 KiB however the caller slices its writes, so part boundaries
      // depend on the text alone.
      const std::size_t take = std::min(n, PART_BYTES - pending_.size());
      pending_.append(p, take);
      p += take;
      n -= take;
      if (pending_.size() == PART_BYTES)
        if (auto s = submit(false); !s) return s;
    }
    return {};
  }
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, static_cast<const Bytef*>(data), n));
  z_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  z_.avail_in = static_cast<uInt>(n);
  while (z_.avail_in > 0)
    if (auto s = pump(Z_NO_FLUSH); !s) return s;
  return {};
}

// Call once, after the last write. It closes the deflate stream, then adds the checksum and size,
// so every part must be written and combined into crc_ before the trailer is built.
WriteStatus GzipMember::finish() {
  // An empty write forces the header out, so a member without data still becomes a valid gzip
  // stream.
  if (!started_)
    if (auto s = write("", 0); !s) return s;
  // Adds context to the message but keeps the system error code when there is one, so a full disk
  // can still be told apart; other errors become EIO.
  const auto finish_error = [](const BackupError& e) {
    return Err{BackupError::io(db::IoError{e.as_io() ? e.as_io()->code : EIO, "gz finish: " + e.display()})};
  };
  if (pool_) {
    // Submitted even when no text is left over, because the last part is what closes the deflate
    // stream.
    if (auto s = submit(true); !s) return finish_error(s.error());
    while (pool_->in_flight() > 0)
      if (auto s = write_front(); !s) return finish_error(s.error());
    pool_.reset();
  } else {
    if (auto s = pump(Z_FINISH); !s) return finish_error(s.error());
    deflateEnd(&z_);
    live_ = false;
  }
  unsigned char trailer[8];
  for (int i = 0; i < 4; ++i) trailer[i] = static_cast<unsigned char>(crc_ >> (8 * i));
  // Gzip stores the plain size modulo 2^32: 5 GiB, or 5368709120 bytes, is written as 1073741824.
  const auto isize = static_cast<std::uint32_t>(size_);
  for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<unsigned char>(isize >> (8 * i));
  if (auto s = out_.write(trailer, sizeof trailer); !s)
    return Err{BackupError::io(db::IoError{s.error().as_io() ? s.error().as_io()->code : EIO, "gz finish: " + s.error().display()})};
  return {};
}

}  // namespace lumora::backup
