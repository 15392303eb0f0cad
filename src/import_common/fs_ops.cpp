/*
 * Runs file system calls that may hang on a dead drive so that the caller gets an answer within a
 * limit. The call goes to a detached helper of one shared pool, which owns everything it touches
 * and answers through a promise; a caller that gives up leaves the helper behind. Copies add a
 * shared stop flag and byte counter, so they end on lack of progress and not on total time, and
 * they reach their destination by renaming a temporary file. Source openers can check location and
 * picture header before a byte is copied. The directory, text and existence calls go through a
 * replaceable set of functions, with counters for busy helpers and timeouts in a row.
 */
#include "import_common/fs_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include "base/file_read.hpp"
#include "base/path_safety.hpp"
#include "files/download.hpp"
#include "metadata/jpeg_segments.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace lumora::import_common {

// Only an Io error carries its message; the other two kinds have fixed texts.
std::string GuardedFsError::text() const {
  switch (kind) {
    case Kind::TimedOut: return "timed out (drive not responding)";
    case Kind::Cancelled: return "cancelled";
    case Kind::Io: break;
  }
  return "io: " + message;
}

namespace {

// Also the step of control: the copy looks at its stop flag and reports progress once per read of
// at most this size.
constexpr std::size_t COPY_CHUNK = 1u << 20;
constexpr std::string_view WORKER_DIED = "worker thread panicked";

using CopyResult = Result<void, GuardedFsError>;

GuardedFsError io_error(std::string_view step, const std::error_code& ec) {
  return GuardedFsError::io(std::string(step) + ec.message());
}

// Helpers are kept and reused: a thread started per call cost more than the
// calls themselves (several per item of a library). A helper whose caller
// gave up stays busy until its call returns, which a dead drive may never
// let happen, and only then takes new work; idle helpers end after a while.
class HelperPool {
 public:
  // Runs `job` (which must not throw) on an idle helper or a new one; false
  // when no thread could be started.
  bool run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      // Each queued job has an idle helper set aside for it. With one idle helper and one job
      // already queued, 1 > 1 is false and a new thread starts, so no job waits behind a call that
      // may never return.
      if (idle_ > jobs_.size()) {
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        return true;
      }
    }
    try {
      // Detached, because joining a helper stuck in a system call would hang the joiner too.
      std::thread([this, job = std::move(job)]() mutable { work(std::move(job)); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

 private:
  static constexpr auto IDLE_END = std::chrono::seconds(5);

  void work(std::function<void()> job) {
    for (;;) {
      job();
      job = nullptr;  // a promise it dropped breaks now, not at the next job
      std::unique_lock lock(mutex_);
      ++idle_;
      // The condition is checked once more under the lock when the time runs out, so a job queued
      // at the last moment is still taken and not stranded.
      const bool got = wake_.wait_for(lock, IDLE_END, [&] { return !jobs_.empty(); });
      // Leaving the idle count and taking the job happen under one lock, which keeps the queue no
      // longer than the number of idle helpers.
      --idle_;
      if (!got) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
};

// Never destroyed: helpers left on a dead drive may outlive every caller.
HelperPool& helper_pool() {
  static HelperPool& pool = *new HelperPool;
  return pool;
}

// Runs a move-only callable on the pool.
template <class F>
bool run_on_pool(F call) {
  // std::function needs a copyable target, and a lambda holding a promise is not; the shared
  // pointer makes it copyable. The callable, and with it the promise, dies when the helper drops
  // the job.
  auto shared = std::make_shared<F>(std::move(call));
  return helper_pool().run([shared] { (*shared)(); });
}

}  // namespace

// Answers false for any failed stat, not just for a missing path; errors are kept for a timeout or
// a helper that gave no answer. Links are followed, so a dangling link does not exist here.
Result<bool, GuardedFsError> path_exists_guarded(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  std::promise<bool> promise;
  // The future of a promise, unlike one from std::async, does not block when destroyed, so
  // returning on a timeout does not wait for the helper.
  std::future<bool> answer = promise.get_future();
  // The path is copied into the job: after a timeout the helper still uses it when this function's
  // locals are gone.
  const bool started = run_on_pool([p = long_path(path), promise = std::move(promise)]() mutable {
    try {
      struct stat st {};
      promise.set_value(::stat(p.c_str(), &st) == 0);
    } catch (...) {
      std::promise<bool> dropped = std::move(promise);  // the broken promise tells the caller
    }
  });
  if (!started) return Err{GuardedFsError::io(std::string(WORKER_DIED))};
  if (answer.wait_for(limit) != std::future_status::ready) return Err{GuardedFsError{GuardedFsError::Kind::TimedOut, {}}};
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return Err{GuardedFsError::io(std::string(WORKER_DIED))};
  }
}

// Folders that already exist are no error. Runs on the calling thread, without a time limit.
Result<void, GuardedFsError> create_dir_all_long(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(long_path(path), ec);
  if (ec) return Err{GuardedFsError::io(ec.message())};
  return {};
}

Result<ChunkReader, std::error_code> open_regular_source(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return Err{file.error()};
  // ChunkReader must be copyable, so its copies share one handle. The file closes when the last
  // copy goes, and all copies advance the same position.
  auto handle = std::make_shared<FileHandle>(std::move(file).value());
  return ChunkReader([handle](std::uint8_t* buf, std::size_t size) -> Result<std::size_t, std::error_code> {
    for (;;) {
      const ssize_t n = ::read(handle->fd(), buf, size);
      // Zero means end of file. A read may return fewer bytes than asked for, so callers must not
      // take a short one for the end.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return Err{std::error_code(errno, std::generic_category())};
    }
  });
}

namespace {

// These messages are more than display text: is_source_refusal_text searches for them, so changing
// one changes what is recognised in messages stored earlier.
class SourceRefusalCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "import source"; }
  std::string message(int v) const override {
    switch (static_cast<SourceRefusal>(v)) {
      case SourceRefusal::NotAPicture: return "not a picture (its bytes show no format an import takes)";
      case SourceRefusal::OutsideLibrary: return "outside the library (after resolving links)";
    }
    return "refused";
  }
};

bool starts(std::string_view b, std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; }

}  // namespace

const std::error_category& source_refusal_category() {
  // Error categories compare by address, so there must be exactly one instance.
  static const SourceRefusalCategory category;
  return category;
}
std::error_code make_error_code(SourceRefusal r) { return {static_cast<int>(r), source_refusal_category()}; }

// Works on text because the code is lost on the way: io_error turns it into a string such as "io:
// open src: outside the library (after resolving links)". Hence the search anywhere in the
// message.
bool is_source_refusal_text(std::string_view message) {
  for (SourceRefusal r : {SourceRefusal::NotAPicture, SourceRefusal::OutsideLibrary})
    if (message.find(make_error_code(r).message()) != std::string_view::npos) return true;
  return false;
}

// Judges by leading bytes only; checked_picture_opener then asks picture_header_reads. The
// signatures holding NUL bytes need the sv suffix: as plain literals they would end at the first
// NUL, and an empty prefix matches every file.
bool sniffs_as_importable_picture(std::string_view b) {
  if (auto f = files::sniff_image_format(b)) return *f != "avif";
  using namespace std::string_view_literals;
  // Icons and cursors; camera files the downloader has no use for (those
  // on TIFF already sniff as "tiff").
  if (starts(b, "\0\0\1\0"sv) || starts(b, "\0\0\2\0"sv)) return true;
  // The first four bytes are the box length, which varies, so the comparison starts at byte 4.
  if (b.size() >= 12 && b.substr(4, 8) == "ftypcrx "sv) return true;
  if (starts(b, "FUJIFILMCCD-RAW"sv) || starts(b, "IIRO"sv) || starts(b, "IIRS"sv) || starts(b, "MMOR"sv) ||
      starts(b, "IIU\0"sv))
    return true;
  return starts(b, "#define"sv);
}

namespace {

// The readers below do not check bounds; callers must have made sure of the size. The cast to
// unsigned char stops bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t be32_at(std::string_view b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}
std::uint32_t le16_at(std::string_view b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8;
}
// Low half first: the bytes 28 00 00 00 in hex give 40.
std::uint32_t le32_at(std::string_view b, std::size_t at) { return le16_at(b, at) | le16_at(b, at + 2) << 16; }

std::uint32_t crc32_of(std::string_view b) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : b) {
    c ^= static_cast<unsigned char>(ch);
    // The subtraction turns the low bit into a mask of all ones or all zeros, which applies the
    // polynomial without a branch. Going bit by bit without a table is fine for the 17 bytes it is
    // used on.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// The IHDR chunk a PNG decoder reads first: its length, CRC, a size of at
// least one pixel and a depth its colour type allows.
bool png_header_reads(std::string_view b) {
  // 33 bytes are the 8 of the signature, 4 of length, 4 of type, 13 of data and 4 of CRC. Checking
  // the size first covers all the fixed offsets below.
  if (b.size() < 33 || be32_at(b, 8) != 13 || b.substr(12, 4) != "IHDR") return false;
  // The CRC covers type and data but not the length: 4 + 13 = 17 bytes from offset 12, with the
  // stored value right after them at 29.
  if (crc32_of(b.substr(12, 17)) != be32_at(b, 29)) return false;
  const std::uint32_t w = be32_at(b, 16), h = be32_at(b, 20);
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
  const int depth = static_cast<unsigned char>(b[24]), type = static_cast<unsigned char>(b[25]);
  switch (type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    // Palette images stop at 8 bits, as a palette has at most 256 entries.
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

bool jpeg_header_reads(std::string_view b) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return false;
  int w = 0, h = 0, ss = 0, cs = 0;
  // Parses the header only, without decoding pixels. A head cut off before the frame header fails
  // just as a damaged one does, which is why picture_header_reads asks for more bytes before it
  // refuses.
  const int rc = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(b.data()),
                                     static_cast<unsigned long>(b.size()), &w, &h, &ss, &cs);
  tjDestroy(tj);
  return rc == 0 && w > 0 && h > 0;
}

bool bmp_header_reads(std::string_view b) {
  if (b.size() < 26) return false;
  // The size of the info header tells the layout. The 12-byte one has 16-bit width and height and
  // its plane count at 22; the longer ones accepted here have 32-bit sizes and the count at 26.
  const std::uint32_t header = le32_at(b, 14);
  if (header == 12) return le16_at(b, 18) > 0 && le16_at(b, 20) > 0 && b.size() >= 26 && le16_at(b, 22) == 1;
  if (header != 40 && header != 52 && header != 56 && header != 64 && header != 108 && header != 124) return false;
  if (b.size() < 28) return false;
  const auto w = static_cast<std::int32_t>(le32_at(b, 18));
  const auto h = static_cast<std::int32_t>(le32_at(b, 22));
  // A negative height is valid and means rows stored from top to bottom. INT32_MIN is refused
  // because it has no positive counterpart.
  return w > 0 && h != 0 && h != INT32_MIN && le16_at(b, 26) == 1;
}

// The JPEG head wanted before its header can be read: every segment up to
// the start of scan.
constexpr std::size_t JPEG_HEAD_LIMIT = std::size_t(8) << 20;

}  // namespace

// Three answers: true to accept, false to refuse, nullopt when a longer head is needed. Only a
// JPEG gives nullopt, and only while the file has not ended and the head is below JPEG_HEAD_LIMIT,
// so a caller that keeps growing the head comes to an end.
std::optional<bool> picture_header_reads(std::string_view head, bool whole) {
  const auto format = files::sniff_image_format(head);
  if (!format) return true;  // the formats the downloader does not know: sniffed only
  if (*format == "png") return png_header_reads(head);
  if (*format == "gif")
    return head.size() >= 10 && (head.substr(0, 6) == "GIF87a" || head.substr(0, 6) == "GIF89a") &&
           le16_at(head, 6) > 0 && le16_at(head, 8) > 0;
  if (*format == "webp") {
    int w = 0, h = 0;
    return WebPGetInfo(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), &w, &h) != 0 && w > 0 && h > 0;
  }
  if (*format == "bmp") return bmp_header_reads(head);
  if (*format == "jpg") {
    if (jpeg_header_reads(head)) return true;
    // With the whole file in hand more bytes cannot help, so the failure is final.
    if (whole) return false;
    if (head.size() < JPEG_HEAD_LIMIT) return std::nullopt;
    // Segments that still go on this far are no header a decoder would
    // refuse yet: sniffed only.
    metadata::JpegSegmentWalker walk(metadata::Bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
    while (walk.next()) {
    }
    // A definite answer either way, so the growth stops at the limit.
    return walk.ran_out();
  }
  // TIFF, HEIF and SVG keep their headers where only a whole read finds them.
  return true;
}

// Paths that cannot be resolved are left out. If none can, the list is empty but not null, and
// checked_picture_opener then refuses every source; only a null list switches the location check
// off.
std::shared_ptr<const std::vector<std::filesystem::path>> canonical_roots(
    const std::vector<std::filesystem::path>& paths) {
  auto out = std::make_shared<std::vector<std::filesystem::path>>();
  for (const auto& p : paths) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    if (!ec) out->push_back(std::move(c));
  }
  return out;
}

// The checks run when the returned opener is called, which for a copy is on the helper thread, so
// a hanging drive is covered by the copy's stall limit.
SourceOpener checked_picture_opener(SourceOpener inner, std::shared_ptr<const std::vector<std::filesystem::path>> roots) {
  return [inner = std::move(inner), roots = std::move(roots)](
             const std::filesystem::path& src) -> Result<ChunkReader, std::error_code> {
    if (roots) {
      std::error_code ec;
      // Links and ".." are resolved before comparing, so a link inside a root that leads elsewhere
      // is judged by its target. A source that cannot be resolved fails with the system's own
      // error.
      const auto target = std::filesystem::canonical(src, ec);
      if (ec) return Err{ec};
      if (std::none_of(roots->begin(), roots->end(),
                       [&](const std::filesystem::path& r) { return is_strictly_inside(r, target); }))
        return Err{make_error_code(SourceRefusal::OutsideLibrary)};
    }
    // An empty inner falls back to the plain opener.
    auto opened = inner ? inner(src) : open_regular_source(src);
    if (!opened) return opened;
    ChunkReader read = std::move(opened).value();
    // Enough for every signature the sniffing reads; then more while a
    // JPEG's header segments go on.
    auto head = std::make_shared<std::string>();
    std::size_t got = 0;
    bool whole = false;
    // Grows the head to `want` bytes, keeping those already read. It loops because reads may come
    // up short, and sets `whole` only when a read returns zero: a file of exactly 512 bytes is not
    // yet known to be whole after the first call.
    const auto read_to = [&](std::size_t want) -> Result<void, std::error_code> {
      head->resize(want);
      while (got < want) {
        auto n = read(reinterpret_cast<std::uint8_t*>(head->data()) + got, want - got);
        if (!n) return Err{n.error()};
        if (*n == 0) {
          whole = true;
          break;
        }
        got += *n;
      }
      // Cuts off the unfilled tail, so that a short file is not judged by padding zeros.
      head->resize(got);
      return {};
    };
    if (auto r = read_to(512); !r) return Err{r.error()};
    if (!sniffs_as_importable_picture(*head)) return Err{make_error_code(SourceRefusal::NotAPicture)};
    // A picture's magic bytes alone say nothing: its header must read.
    for (;;) {
      // Leaves the loop on true, refuses on false and reads on when there is no answer yet.
      const auto reads = picture_header_reads(*head, whole);
      if (reads && *reads) break;
      if (reads) return Err{make_error_code(SourceRefusal::NotAPicture)};
      // Four times as much each round: 512, 2048, 8192 and so on, reaching 8 MiB after seven
      // rounds. The stream is read on from where it stands, not from the start.
      if (auto r = read_to(std::min(head->size() * 4, JPEG_HEAD_LIMIT)); !r) return Err{r.error()};
    }
    // Kept behind a pointer so that copies of the reader share one position, as they share the
    // stream beneath it.
    auto offset = std::make_shared<std::size_t>(0);
    return ChunkReader([read = std::move(read), head, offset](std::uint8_t* buf,
                                                              std::size_t size) -> Result<std::size_t, std::error_code> {
      // The stream has already moved past the head, so those bytes are handed out first; without
      // this the copy would lack its beginning. With a 512-byte head and a 1 MiB buffer the first
      // call returns 512 and the next one reads from the source.
      if (*offset < head->size()) {
        const std::size_t n = std::min(size, head->size() - *offset);
        std::memcpy(buf, head->data() + *offset, n);
        *offset += n;
        return n;
      }
      return read(buf, size);
    });
  };
}

namespace {

// The link between a waiting caller and its helper: the caller sets `stop`, the helper adds to
// `copied`. Held by shared pointer, since either side may finish first.
struct CopyShared {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> copied{0};
};

bool should_stop(const CopyShared& shared, const pipeline::CancelToken& cancel) {
  return shared.stop.load() || pipeline::is_cancelled(cancel);
}

// A write may take only part of the data, so it goes on from there; an interrupted one is
// repeated.
Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err("write: " + std::error_code(errno, std::generic_category()).message());
    if (n == 0) return err("write: failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

CopyResult copy_via_temp(const std::filesystem::path& src, const std::filesystem::path& tmp, CopyShared& shared,
                         const pipeline::CancelToken& cancel, const SourceOpener& open_source) {
  // The source is opened first, so a missing or refused one leaves no temporary file.
  auto reader = open_source(src);
  if (!reader) return Err{io_error("open src: ", reader.error())};
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return Err{io_error("create tmp: ", std::error_code(errno, std::generic_category()))};
  // One buffer per helper thread, left unzeroed: clearing a fresh chunk for
  // every small file cost more than copying it, and untouched pages stay
  // out of memory.
  thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[COPY_CHUNK]);
  // Failures in the loop leave it by break and not by return, so that the descriptor is closed
  // below.
  CopyResult result;
  for (;;) {
    // Looked at between chunks only; a read that hangs is not interrupted, and the caller stops
    // waiting instead.
    if (should_stop(shared, cancel)) {
      result = Err{GuardedFsError{GuardedFsError::Kind::Cancelled, {}}};
      break;
    }
    auto n = (*reader)(buffer.get(), COPY_CHUNK);
    if (!n) {
      result = Err{io_error("read: ", n.error())};
      break;
    }
    if (*n == 0) break;
    if (auto w = write_all(out, buffer.get(), *n); !w) {
      result = Err{GuardedFsError::io(w.error())};
      break;
    }
    // Counted after the chunk is written, so a stuck write looks like a stall just as a stuck read
    // does.
    shared.copied.fetch_add(*n);
  }
  ::close(out);
  return result;
}

// Either the complete file stands at dst or the temporary one is removed; dst itself is never
// written piece by piece.
CopyResult copy_worker(const std::filesystem::path& src, const std::filesystem::path& tmp,
                       const std::filesystem::path& dst, CopyShared& shared, const pipeline::CancelToken& cancel,
                       const SourceOpener& open_source) {
  std::error_code ignored;
  CopyResult copied = copy_via_temp(src, tmp, shared, cancel, open_source);
  if (!copied) {
    std::filesystem::remove(tmp, ignored);
    return copied;
  }
  // Catches a stop that came during the last chunk, before the rename makes the file visible at
  // dst.
  if (should_stop(shared, cancel)) {
    std::filesystem::remove(tmp, ignored);
    return Err{GuardedFsError{GuardedFsError::Kind::Cancelled, {}}};
  }
  std::error_code ec;
  // The temporary file lies in the same folder, so the rename stays within one file system. On
  // POSIX it replaces an existing dst in one step.
  std::filesystem::rename(tmp, dst, ec);
  if (ec) {
    std::filesystem::remove(tmp, ignored);
    return Err{io_error("rename: ", ec)};
  }
  return {};
}

}  // namespace

// The stall limit counts from the last progress seen, not from the start, so a large file may take
// far longer in total. Opening and checking the source count too, as nothing is copied until they
// are done.
Result<void, GuardedFsError> copy_file_guarded(const std::filesystem::path& src, const std::filesystem::path& dst,
                                               pipeline::CancelToken cancel, std::chrono::milliseconds stall,
                                               CopyTiming timing, SourceOpener open_source) {
  const std::filesystem::path source = long_path(src);
  const std::filesystem::path target = long_path(dst);
  std::string dst_name = target.filename().string();
  if (dst_name.empty()) dst_name = "file";
  // Gives names like "a.jpg.<uuid>.eagletmp". The uuid keeps copies to the same target apart, and
  // sweep_eagle_temp_files finds leftovers by the extension.
  const std::filesystem::path tmp = target.parent_path() / (dst_name + "." + new_uuid_v4() + ".eagletmp");

  auto shared = std::make_shared<CopyShared>();
  std::promise<CopyResult> promise;
  std::future<CopyResult> answer = promise.get_future();
  // Captures copies, never references: the helper may still be running after this function has
  // returned.
  const bool started = run_on_pool([=, promise = std::move(promise), open_source = std::move(open_source)]() mutable {
    try {
      promise.set_value(copy_worker(source, tmp, target, *shared, cancel, open_source));
    } catch (...) {
      std::error_code ignored;
      // An exception must not leave the temporary file behind. Dropping the promise then wakes the
      // caller with a future_error, which `take` turns into an Io error.
      std::filesystem::remove(tmp, ignored);
      std::promise<CopyResult> dropped = std::move(promise);
    }
  });
  if (!started) return Err{GuardedFsError::io("copy worker disconnected")};

  auto take = [&](std::future<CopyResult>& f) -> CopyResult {
    try {
      return f.get();
    } catch (const std::future_error&) {
      return Err{GuardedFsError::io("copy worker disconnected")};
    }
  };

  auto last_progress = std::chrono::steady_clock::now();
  std::uint64_t last_seen = 0;
  for (;;) {
    // Waits at most one poll interval, so a cancel or a stall is noticed that much late at worst,
    // while a finished copy is returned at once.
    if (answer.wait_for(timing.poll) == std::future_status::ready) return take(answer);
    if (pipeline::is_cancelled(cancel)) {
      shared->stop.store(true);
      // The grace time lets the helper remove its temporary file before the caller goes on. The
      // answer may still be a success if the rename had already happened.
      if (answer.wait_for(timing.cancel_grace) == std::future_status::ready) return take(answer);
      return Err{GuardedFsError{GuardedFsError::Kind::Cancelled, {}}};
    }
    const std::uint64_t now_copied = shared->copied.load();
    const auto now = std::chrono::steady_clock::now();
    if (now_copied > last_seen) {
      last_seen = now_copied;
      last_progress = now;
    } else if (now - last_progress >= stall) {
      // The caller leaves now. The helper sees the flag once its call returns and removes the
      // temporary file itself.
      shared->stop.store(true);
      return Err{GuardedFsError{GuardedFsError::Kind::TimedOut, {}}};
    }
  }
}


// ---- guarded calls of the library readers --------------------------------

namespace {

std::error_code guarded_errno_code(int e) { return std::error_code(e, std::generic_category()); }

// Returns the entries without "." and "..", or an error if any step fails; a partial list is not
// handed out.
Result<DirListing, std::error_code> guarded_list_dir_plain(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Err{guarded_errno_code(errno)};
  DirListing out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      // Saved before closedir, which may change errno.
      const int failed = errno;
      ::closedir(d);
      if (failed != 0) return Err{guarded_errno_code(failed)};
      return out;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report the type, so it is looked up. lstat keeps a link to a folder
    // from counting as a folder, in line with DT_DIR.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat((dir / std::string(name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({decode_utf8_lossy(name), is_dir});
  }
}

Result<std::string, std::error_code> guarded_read_file_plain(const std::filesystem::path& file) {
  auto bytes = read_regular_file(file);
  if (!bytes) return Err{bytes.error()};
  return std::string(bytes->begin(), bytes->end());
}

bool guarded_exists_plain(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::mutex& guarded_ops_mutex() {
  static std::mutex m;
  return m;
}
// Read or replaced only with guarded_ops_mutex held.
GuardedFsOps& guarded_ops_slot() {
  static GuardedFsOps ops = default_guarded_fs_ops();
  return ops;
}

// Helpers whose call has not returned, including those whose caller has already given up.
std::atomic<std::size_t>& guarded_outstanding() {
  static std::atomic<std::size_t> n{0};
  return n;
}
// Timeouts in a row. Any answer in time clears it, even one that reports an error, since the drive
// did respond.
std::atomic<std::size_t>& guarded_streak() {
  static std::atomic<std::size_t> n{0};
  return n;
}

GuardedFsError guarded_timed_out() { return GuardedFsError{GuardedFsError::Kind::TimedOut, {}}; }

// Runs `call` on a pooled helper and waits up to `limit` for it.
template <class T, class F>
Result<T, GuardedFsError> guarded_run_on_helper(F call, std::chrono::milliseconds limit) {
  // With too many helpers stuck, the call is not tried at all and counts as a further timeout.
  // This bounds the threads a dead drive can tie up.
  if (guarded_outstanding().load() >= MAX_OUTSTANDING_HELPERS) {
    guarded_streak().fetch_add(1);
    return Err{guarded_timed_out()};
  }
  // The helper alone holds the promise: one that dies without answering
  // breaks it, which the caller reads as a panicked worker.
  std::promise<Result<T, std::error_code>> promise;
  auto answer = promise.get_future();
  guarded_outstanding().fetch_add(1);
  const bool started = run_on_pool([promise = std::move(promise), call = std::move(call)]() mutable {
    try {
      promise.set_value(call());
    } catch (...) {
      std::promise<Result<T, std::error_code>> dropped = std::move(promise);
    }
    // Runs after the answer is given, so a caller may have its result while the count still
    // includes this helper for a moment.
    guarded_outstanding().fetch_sub(1);
  });
  if (!started) {
    // The job will never run, so its count is taken back here.
    guarded_outstanding().fetch_sub(1);
    return Err{GuardedFsError::io(std::string(WORKER_DIED))};
  }
  if (answer.wait_for(limit) != std::future_status::ready) {
    guarded_streak().fetch_add(1);
    return Err{guarded_timed_out()};
  }
  guarded_streak().store(0);
  try {
    auto r = answer.get();
    // The system's error code is reduced to its text; callers see an Io error.
    if (!r) return Err{GuardedFsError::io(r.error().message())};
    return std::move(r).value();
  } catch (const std::future_error&) {
    return Err{GuardedFsError::io(std::string(WORKER_DIED))};
  }
}

}  // namespace

GuardedFsOps default_guarded_fs_ops() {
  GuardedFsOps ops;
  ops.list_dir = guarded_list_dir_plain;
  ops.read_file = guarded_read_file_plain;
  ops.exists = guarded_exists_plain;
  ops.open_source = open_regular_source;
  return ops;
}

// Returns a copy, so a call under way keeps its functions even if another thread swaps the set.
GuardedFsOps current_guarded_fs_ops() {
  std::lock_guard lock(guarded_ops_mutex());
  return guarded_ops_slot();
}

// Replaces the set for the whole process, not just for this thread. Nested objects must end in
// reverse order, or an older set is put back over a newer one.
ScopedGuardedFsOps::ScopedGuardedFsOps(GuardedFsOps ops) {
  std::lock_guard lock(guarded_ops_mutex());
  previous_ = std::exchange(guarded_ops_slot(), std::move(ops));
}
ScopedGuardedFsOps::~ScopedGuardedFsOps() {
  std::lock_guard lock(guarded_ops_mutex());
  guarded_ops_slot() = std::move(previous_);
}

std::size_t outstanding_guarded_helpers() { return guarded_outstanding().load(); }
std::size_t guarded_timeout_streak() { return guarded_streak().load(); }
void reset_guarded_timeout_streak() { guarded_streak().store(0); }

Result<DirListing, GuardedFsError> read_dir_guarded(const std::filesystem::path& dir) {
  GuardedFsOps ops = current_guarded_fs_ops();
  // The function and the path are copied into the job, because `ops` may be gone before a late
  // helper has finished.
  return guarded_run_on_helper<DirListing>([list = ops.list_dir, p = long_path(dir)] { return list(p); }, ops.call_limit);
}

Result<std::string, GuardedFsError> read_to_string_guarded(const std::filesystem::path& file) {
  GuardedFsOps ops = current_guarded_fs_ops();
  auto text = guarded_run_on_helper<std::string>([read = ops.read_file, p = long_path(file)] { return read(p); },
                                         ops.call_limit);
  // Checked on the calling thread after the read; invalid text becomes an Io error and is not
  // repaired.
  if (text && !is_valid_utf8(*text)) return Err{GuardedFsError::io("stream did not contain valid UTF-8")};
  return text;
}

Result<bool, GuardedFsError> exists_guarded(const std::filesystem::path& path) {
  GuardedFsOps ops = current_guarded_fs_ops();
  return guarded_run_on_helper<bool>(
      [exists = ops.exists, p = long_path(path)]() -> Result<bool, std::error_code> { return exists(p); },
      ops.call_limit);
}

// Works directly on the calling thread, without a time limit. Must not run on a folder that copies
// are still being written to, as it would remove their temporary files.
void sweep_eagle_temp_files(const std::filesystem::path& dir) {
  // An explicit stack: import trees may be deeper than the call stack allows.
  std::vector<std::filesystem::path> pending{long_path(dir)};
  while (!pending.empty()) {
    const std::filesystem::path folder = std::move(pending.back());
    pending.pop_back();
    auto listing = guarded_list_dir_plain(folder);
    // An unreadable folder is skipped together with what lies below it; the rest is still swept.
    if (!listing) continue;
    for (const auto& entry : *listing) {
      const std::filesystem::path child = folder / entry.name;
      if (entry.isDir) {
        struct stat st {};
        // Looked up again just before descending, so that links are not followed out of the tree.
        if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) pending.push_back(child);
        // A folder is walked and never removed, even if its own name ends in .eagletmp.
        continue;
      }
      if (child.extension() == ".eagletmp") {
        std::error_code ignored;
        std::filesystem::remove(child, ignored);
      }
    }
  }
}

}  // namespace lumora::import_common
