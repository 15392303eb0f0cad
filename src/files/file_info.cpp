/*
 * Builds a record for one path, or for each entry of a folder tree, from what the file system
 * reports, the extension and, for images, the pixel size. A scan hands folders to worker threads,
 * and each entry goes through the same path as a single lookup: stat, split the name, classify by
 * extension, then measure if it is an image. Measuring picks a reader by extension first and by
 * leading bytes after that, then turns the sides if the orientation reader asks for it. That
 * reader is the one piece of state shared between calls; set it before scanning, as without it
 * sizes stay unturned. Failures are quiet here: an unreadable image gets an empty size, and an
 * entry that cannot be statted is left out.
 */
#include "files/file_info.hpp"
#include "base/file_read.hpp"
#include "thumbnail/heif_source.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <libheif/heif.h>
#include <librsvg/rsvg.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/path_safety.hpp"
#include "thumbnail/raw_preview.hpp"
#include "base/utf8.hpp"
#include "files/scan_filters.hpp"

namespace lumora::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "lumora_lib::file_processor_command";

std::string errno_text(int e) { return std::string(std::strerror(e)); }

}  // namespace

// ---- File information ------------------------------------------------------------

namespace {

// Guards the slot below. Shared, because many scan workers read the slot at once while writing it
// is rare.
std::shared_mutex orientation_mu;
// Allocated once and not freed, so a thread still running at exit does not meet a destroyed
// reader. Callers hold orientation_mu.
OrientationReader& orientation_slot() {
  static auto* r = new OrientationReader();
  return *r;
}

// Copies the reader under the lock and calls it after letting go, so slow file reads do not hold
// up set_orientation_reader. A call already under way may thus finish with the replaced reader.
std::optional<std::uint16_t> read_orientation(const fs::path& p) {
  OrientationReader reader;
  {
    std::shared_lock lock(orientation_mu);
    reader = orientation_slot();
  }
  if (!reader) return std::nullopt;
  return reader(p);
}

// Milliseconds since 1970, fraction cut off: 1 s and 234,567,890 ns give 1234. Times before 1970
// give none.
std::optional<std::int64_t> millis(const statx_timestamp& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + static_cast<std::int64_t>(t.tv_nsec / 1'000'000);
}

// Name and extension as the platform's path rules give them: a trailing
// separator does not hide the last component; ".." has no name.
struct NameParts {
  std::string parent;
  std::string name;
  std::optional<std::string> extension;  // raw bytes
};

// "/a/b.tar.gz/" gives parent "/a", name "b.tar.gz" and extension "gz". ".profile" has no
// extension, as its only dot comes first; "a." has an empty one, which is not the same as none.
// For "/" and ".." all parts stay empty.
NameParts split_name(const fs::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  fs::path p(s);
  NameParts out;
  std::string name = p.filename().native();
  if (name == ".." || name == "." || s == "/") name.clear();
  if (!name.empty()) out.parent = p.parent_path().native();
  out.name = name;
  auto dot = name.rfind('.');
  if (!name.empty() && dot != std::string::npos && dot != 0) out.extension = name.substr(dot + 1);
  return out;
}

// Being listed makes a file an "image" but does not promise a size: xbm and cur have no entry in
// format_from_extension, so they are measured only if their bytes match another format.
constexpr const char* IMAGE_EXTS[] = {"jpg", "jpeg", "png", "gif", "bmp", "webp", "svg", "ico", "tiff", "tif",
                                      "jfif", "pjpeg", "pjp", "apng", "heic", "heif", "dng", "cr2", "cr3", "nef",
                                      "arw", "orf", "rw2", "raf", "sr2", "pef", "xbm", "cur"};
// Also in IMAGE_EXTS. These are measured through their preview, not by sniffing, since several of
// them start with a plain TIFF header.
constexpr const char* RAW_EXTS[] = {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "sr2", "pef"};
constexpr const char* VIDEO_EXTS[] = {"ts", "mp4", "mkv", "mov", "avi", "flv", "wmv", "m4v", "3gp", "webm", "m2ts"};
constexpr const char* AUDIO_EXTS[] = {"mp3", "wav", "ogg", "m4a", "aac", "wma", "flac", "alac", "aiff"};

// Exact comparison against lower-case lists, so callers lower the case first.
template <std::size_t N>
bool in_list(const std::string& s, const char* const (&list)[N]) {
  for (const char* e : list)
    if (s == e) return true;
  return false;
}

// ---- Image sizes from headers ----

std::optional<std::string> read_prefix(const fs::path& p, std::size_t max_bytes) {
  auto bytes = read_regular_file(p, {.cap = max_bytes, .allow_prefix = true});
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Each byte is widened before the shift; a first byte of 0x80 or more would otherwise overflow
// int. 00 00 02 80 gives 640.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The one gate for sizes: both sides or neither. The arguments are 64 bits wide so that a negative
// int cast by a caller becomes a huge number and is refused here instead of wrapping into a
// plausible one.
ImageSize both(std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return {};
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// Written as !(v > 0) so that NaN also gives 0. The upper bound is tested before the cast because
// converting an out-of-range double is undefined. 0.4 gives 0, which svg_size takes as no size.
std::uint32_t clamp_round(double v) {
  if (!(v > 0)) return 0;
  double r = std::round(v);
  if (r > 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(r);
}

ImageSize svg_size(const fs::path& p) {
  auto data = read_prefix(p, 64u * 1024 * 1024);
  if (!data) return {};
  GError* error = nullptr;
  // No base file: nothing outside the document is read.
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data->data()), data->size(), &error);
  if (!h) {
    if (error) g_error_free(error);
    return {};
  }
  double w = 0, hh = 0;
  // Fails when width and height do not come to pixels by themselves, such as percentages. The
  // viewBox then stands in for the page.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh)) {
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (has_vb) {
      // librsvg gives a percentage as a fraction, so a viewBox 200 wide with width="50%" gives 200
      // * 0.5 = 100. A missing length, or one in another unit, leaves the viewBox side as it is.
      w = vb.width * (has_w && lw.unit == RSVG_UNIT_PERCENT ? lw.length : 1.0);
      hh = vb.height * (has_h && lh.unit == RSVG_UNIT_PERCENT ? lh.length : 1.0);
    } else {
      w = hh = 0;
    }
  }
  g_object_unref(h);
  std::uint32_t iw = clamp_round(w), ih = clamp_round(hh);
  if (iw == 0 || ih == 0) return {};
  return {iw, ih};
}

ImageSize heif_size(const fs::path& p) {
  if (!is_valid_utf8(p.native())) return {};
  heif_context* ctx = heif_context_alloc();
  if (!ctx) return {};
  ImageSize out;
  // source lives until the function returns, so whatever it holds is let go only after the context
  // has been freed.
  auto source = thumbnail::read_heif_context_from_path(ctx, p);
  if (source) {
    heif_image_handle* handle = nullptr;
    heif_error e = heif_context_get_primary_image_handle(ctx, &handle);
    if (e.code == heif_error_Ok && handle) {
      int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
      if (w > 0 && h > 0) out = both(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
      heif_image_handle_release(handle);
    }
  }
  heif_context_free(ctx);
  return out;
}

// Returning 1 tells libtiff the message is dealt with, so its global handlers do not print it.
int quiet_tiff_ext(TIFF*, void*, const char*, const char*, va_list) { return 1; }

ImageSize tiff_size(const fs::path& p) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return {};
  TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet_tiff_ext, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet_tiff_ext, nullptr);
  auto file = open_regular_file(p);
  if (!file) {
    TIFFOpenOptionsFree(opts);
    return {};
  }
  // The library owns and closes the descriptor from here.
  TIFF* t = TIFFFdOpenExt(file->release(), p.c_str(), "rh", opts);
  TIFFOpenOptionsFree(opts);
  if (!t) return {};
  std::uint32_t w = 0, h = 0;
  ImageSize out;
  if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) == 1) out = both(w, h);
  TIFFClose(t);
  return out;
}

enum class Format { None, Jpeg, Png, Gif, Webp, Bmp, Ico, Tiff };

// Each test checks the length first, so short or empty input falls through to None.
Format sniff(std::string_view b) {
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 3 && u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return Format::Jpeg;
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return Format::Gif;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
  if (b.size() >= 2 && b.substr(0, 2) == "BM") return Format::Bmp;
  // The third byte is 1 for icons; cursors have 2 there and do not match.
  if (b.size() >= 4 && u(0) == 0 && u(1) == 0 && u(2) == 1 && u(3) == 0) return Format::Ico;
  // The lengths are given because both signatures contain a zero byte, where a plain literal
  // comparison would stop.
  if (b.size() >= 4 && (b.substr(0, 4) == std::string_view("II*\0", 4) || b.substr(0, 4) == std::string_view("MM\0*", 4)))
    return Format::Tiff;
  return Format::None;
}

Format format_from_extension(const std::string& ext) {
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif" || ext == "pjpeg" || ext == "pjp") return Format::Jpeg;
  if (ext == "png" || ext == "apng") return Format::Png;
  if (ext == "gif") return Format::Gif;
  if (ext == "webp") return Format::Webp;
  if (ext == "bmp") return Format::Bmp;
  if (ext == "ico") return Format::Ico;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  return Format::None;
}

// First read for every raster image, which keeps a scan of large photos cheap.
constexpr std::size_t HEADER_PREFIX = 256 * 1024;
constexpr std::size_t JPEG_READ_LIMIT = 256u * 1024 * 1024;

// Reads the head of the file, settles the format, then takes the sides from fixed offsets or from
// the format's library. Anything too short for its fields gives an empty size.
ImageSize raster_size(const fs::path& p, const std::string& ext) {
  auto head = read_prefix(p, HEADER_PREFIX);
  if (!head) return {};
  Format f = sniff(*head);
  // The bytes win over the name: a PNG called photo.jpg is measured as a PNG. The extension counts
  // only when no signature fits.
  if (f == Format::None) f = format_from_extension(ext);
  // Points into head's buffer. The Jpeg case moves that buffer away, so b must not be used there.
  const auto* b = reinterpret_cast<const unsigned char*>(head->data());
  const std::size_t n = head->size();
  switch (f) {
    case Format::Jpeg: {
      // The frame header may follow large metadata segments: give the
      // library the whole file when the first part is not enough.
      std::string whole = std::move(*head);
      tjhandle tj = tjInitDecompress();
      if (!tj) return {};
      int w = 0, h = 0, ss = 0, cs = 0;
      int rc = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(whole.data()),
                                   static_cast<unsigned long>(whole.size()), &w, &h, &ss, &cs);
      // A shorter first read was already the whole file, so reading again could not help. With 300
      // KiB of metadata in front, the frame header lies past the first 256 KiB and needs the
      // second read.
      if (rc != 0 && whole.size() >= HEADER_PREFIX) {
        if (auto all = read_prefix(p, JPEG_READ_LIMIT)) {
          whole = std::move(*all);
          rc = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(whole.data()),
                                   static_cast<unsigned long>(whole.size()), &w, &h, &ss, &cs);
        }
      }
      tjDestroy(tj);
      if (rc != 0) return {};
      return both(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    }
    // An 8-byte signature and a 4-byte chunk length put "IHDR" at 12, the width at 16 and the
    // height at 20, hence at least 24 bytes.
    case Format::Png:
      if (n < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) return {};
      return both(be32(b + 16), be32(b + 20));
    // The size of the whole canvas, not of a single frame.
    case Format::Gif:
      if (n < 10) return {};
      return both(le16(b + 6), le16(b + 8));
    case Format::Webp: {
      int w = 0, h = 0;
      if (!WebPGetInfo(b, n, &w, &h)) return {};
      return both(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    }
    case Format::Bmp: {
      if (n < 26) return {};
      // The info header's own length tells its layout: 12 means 16-bit sides, 40 or more means
      // signed 32-bit sides.
      std::uint32_t header = le32(b + 14);
      if (header == 12) return both(le16(b + 18), le16(b + 20));
      if (header < 40) return {};
      auto w = static_cast<std::int32_t>(le32(b + 18));
      auto h = static_cast<std::int32_t>(le32(b + 22));
      // A negative height is valid and means the rows are stored top down, so -480 is reported as
      // 480.
      if (w <= 0 || h == 0 || h == INT32_MIN) return {};
      return both(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h < 0 ? -static_cast<std::int64_t>(h) : h));
    }
    case Format::Ico: {
      // The largest entry of the directory, as an icon viewer would show.
      if (n < 6) return {};
      std::uint16_t count = le16(b + 4);
      if (count == 0) return {};
      std::uint64_t bw = 0, bh = 0;
      for (std::size_t i = 0; i < count; ++i) {
        // A 6-byte header, then 16 bytes an entry: the third entry starts at 6 + 2 * 16 = 38.
        std::size_t off = 6 + i * 16;
        // A directory that runs past the bytes read gives no size at all, even if earlier entries
        // were complete.
        if (off + 16 > n) return {};
        // A side is one byte, so 256 is stored as 0.
        std::uint64_t w = b[off] ? b[off] : 256, h = b[off + 1] ? b[off + 1] : 256;
        if (w * h > bw * bh) bw = w, bh = h;
      }
      return both(bw, bh);
    }
    case Format::Tiff:
      return tiff_size(p);
    case Format::None:
      return {};
  }
  return {};
}

// Orientations 5 to 8 include a quarter turn: 4000 by 3000 with orientation 6 becomes 3000 by
// 4000. An empty size returns before the file is opened again.
void apply_orientation(ImageSize& s, const fs::path& p) {
  if (!s.width) return;
  auto o = read_orientation(p);
  if (o && *o >= 5 && *o <= 8) std::swap(s.width, s.height);
}

}  // namespace

// Safe to call from any thread through the exclusive lock; an empty reader turns orientation off.
void set_orientation_reader(OrientationReader reader) {
  std::unique_lock lock(orientation_mu);
  orientation_slot() = std::move(reader);
}

// Goes by extension alone, in any letter case, and does not look at the contents or know about
// folders, which read_file_info handles itself. An extension that is not UTF-8 counts as "file".
std::string classify_file_type(const std::optional<std::string>& extension) {
  if (!extension || !is_valid_utf8(*extension)) return "file";
  const std::string e = ascii_lower(*extension);
  if (in_list(e, IMAGE_EXTS)) return "image";
  if (in_list(e, VIDEO_EXTS)) return "video";
  if (in_list(e, AUDIO_EXTS)) return "audio";
  if (e == "pdf") return "pdf";
  if (e == "md" || e == "txt" || e == "json") return "text";
  if (e == "lumora-canvas") return "canvas";
  return "file";
}

// Gives the size in pixels as displayed, or an empty one; no image is handed back.
ImageSize open_image_for_decode(const fs::path& path) {
  auto parts = split_name(path);
  // An extension that is not UTF-8 becomes "", which leads to raster_size and its look at the
  // bytes.
  const std::string ext = parts.extension && is_valid_utf8(*parts.extension) ? ascii_lower(*parts.extension) : "";
  if (ext == "svg") return svg_size(path);
  // Returned without apply_orientation: libheif's sizes already include the file's rotation, and a
  // second turn would swap the sides back.
  if (ext == "heic" || ext == "heif") return heif_size(path);
  ImageSize s;
  if (in_list(ext, RAW_EXTS)) {
    // The result is the size of the embedded preview, which can be smaller than the full raw
    // picture.
    auto preview = thumbnail::decode_raw_preview(path);
    if (!preview) return {};
    s = both(preview.value().width, preview.value().height);
  } else {
    s = raster_size(path, ext);
  }
  apply_orientation(s, path);
  return s;
}

// None only when statx fails. An image that cannot be measured still gets its record.
std::optional<FileInfo> read_file_info(const fs::path& path, bool skip_dimensions) {
  struct statx sx {};
  // Follows links, so size, times and permissions are the target's, and a broken link gives no
  // record.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  FileInfo f;
  auto parts = split_name(path);
  // path holds the parent folder, not the full path: "/a/b.png" gives "/a" and "b.png". The text
  // is made valid UTF-8 for JSON, so for names with other bytes it may not lead back to the file.
  f.path = decode_utf8_lossy(parts.parent);
  f.name = decode_utf8_lossy(parts.name);
  if (parts.extension) f.extension = decode_utf8_lossy(*parts.extension);
  f.is_dir = S_ISDIR(sx.stx_mode);
  struct stat lst {};
  // lstat looks at the link itself, which the statx above has already followed.
  f.is_symlink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  f.is_hidden = !parts.name.empty() && parts.name[0] == '.';
  // True when nobody has a write bit, as with 0444. It does not tell whether this user may write.
  f.readonly = (sx.stx_mode & 0222) == 0;
  f.size = f.is_dir ? 0 : sx.stx_size;
  // Not every file system keeps a creation time; the mask says whether the field was filled in.
  if (sx.stx_mask & STATX_BTIME) f.created_at = millis(sx.stx_btime);
  f.updated_at = millis(sx.stx_mtime);
  f.file_type = f.is_dir ? "directory" : classify_file_type(parts.extension);
  if (f.file_type == "image" && !skip_dimensions) {
    ImageSize s = open_image_for_decode(path);
    f.width = s.width;
    f.height = s.height;
  }
  return f;
}

void to_json(nlohmann::ordered_json& j, const FileInfo& f) {
  // Absent values become null, so every key is present in each record.
  auto opt = [](const auto& o) { return o ? nlohmann::ordered_json(*o) : nlohmann::ordered_json(nullptr); };
  j = nlohmann::ordered_json{{"path", f.path},
                             {"name", f.name},
                             {"extension", opt(f.extension)},
                             {"is_dir", f.is_dir},
                             {"is_symlink", f.is_symlink},
                             {"is_hidden", f.is_hidden},
                             {"readonly", f.readonly},
                             {"size", f.size},
                             {"created_at", opt(f.created_at)},
                             {"updated_at", opt(f.updated_at)},
                             {"file_type", f.file_type},
                             {"width", opt(f.width)},
                             {"height", opt(f.height)}};
}

Result<FileInfo> get_file_metadata(const std::string& path) {
  if (has_control_bytes(path)) return err("Failed to extract metadata");
  auto info = read_file_info(path, false);
  if (!info) return err("Failed to extract metadata");
  return std::move(*info);
}

namespace {

// For the log line only: None, or Some(["image", "video"]).
std::string types_debug(const std::optional<std::vector<std::string>>& types) {
  if (!types) return "None";
  std::string s = "Some([";
  for (std::size_t i = 0; i < types->size(); ++i) {
    if (i) s += ", ";
    s += "\"" + (*types)[i] + "\"";
  }
  return s + "])";
}

// A parallel walk: workers take folders from one queue, list them, queue the
// sub-folders they find and build the entries' records as they go.
class ParallelScan {
 public:
  // types is kept by reference, so the caller's list must outlive run().
  ParallelScan(std::string root, const std::optional<std::vector<std::string>>& types, bool skip)
      : root_(std::move(root)), types_(types), skip_(skip) {}

  // For one use, as the result is moved out. The first folder goes in before any thread starts and
  // out_ is read after all have joined, so neither needs the lock. The order of the records
  // depends on thread timing.
  std::vector<FileInfo> run() {
    dirs_.push_back(root_);
    // hardware_concurrency may answer 0, which still gives one worker.
    unsigned n = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { work(); });
    for (auto& t : threads) t.join();
    return std::move(out_);
  }

 private:
  void work() {
    std::vector<FileInfo> local;
    while (true) {
      std::string dir;
      {
        std::unique_lock lock(mu_);
        // An empty queue alone is not the end: a worker still listing may add folders. Only an
        // empty queue with nobody busy means the walk is done.
        cv_.wait(lock, [&] { return !dirs_.empty() || busy_ == 0; });
        if (dirs_.empty()) break;
        dir = std::move(dirs_.front());
        dirs_.pop_front();
        // Counted under the same lock as the pop; otherwise another worker could see an empty
        // queue with nobody busy and leave too early.
        ++busy_;
      }
      std::vector<std::string> subdirs;
      list(dir, local, subdirs);
      {
        std::lock_guard lock(mu_);
        // Sub-folders go in before busy_ drops, in one locked step, so the walk cannot look
        // finished in between.
        for (auto& s : subdirs) dirs_.push_back(std::move(s));
        --busy_;
      }
      // Wakes all, since several folders may have arrived, or this was the last one and every
      // waiting worker has to leave.
      cv_.notify_all();
    }
    // Records are merged once per worker, so building them needs no lock.
    std::lock_guard lock(mu_);
    for (auto& f : local) out_.push_back(std::move(f));
  }

  // A folder that cannot be opened adds nothing and does not stop the scan; its own record comes
  // from its parent's listing.
  void list(const std::string& dir, std::vector<FileInfo>& local, std::vector<std::string>& subdirs) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* d = ::fdopendir(dfd);
    // On success the DIR owns dfd and closedir closes it, so only this failure closes it by hand.
    if (!d) {
      ::close(dfd);
      return;
    }
    while (dirent* de = ::readdir(d)) {
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      // lumora's own data folders are neither listed nor entered.
      if (is_own_data_folder_name(decode_utf8_lossy(name))) continue;
      // A whole-file write in progress: the file it becomes is listed once
      // it is renamed into place.
      if (is_temporary_write_name(name)) continue;
      std::string full = (fs::path(dir) / std::string(name)).native();
      // A link to a folder is not entered, so links that form a loop cannot trap the walk. It
      // still gets a record, as a directory.
      bool descend = de->d_type == DT_DIR;
      // Some file systems do not report the type. The check must not follow links either, to keep
      // the same rule.
      if (de->d_type == DT_UNKNOWN) {
        struct stat st {};
        descend = ::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      // Queued before the type filter, so asking for "image" alone still searches every
      // sub-folder.
      if (descend) subdirs.push_back(full);
      if (decode_utf8_lossy(full) == root_) continue;
      auto info = read_file_info(full, skip_);
      // The entry may have gone since it was read from the folder, or be a broken link.
      if (!info) continue;
      // Folders have the type "directory" and are left out unless the list names it.
      if (types_ && std::find(types_->begin(), types_->end(), info->file_type) == types_->end()) continue;
      local.push_back(std::move(*info));
    }
    ::closedir(d);
  }

  std::string root_;
  const std::optional<std::vector<std::string>>& types_;
  bool skip_;
  // Guards dirs_, busy_ and out_ while workers run.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> dirs_;
  // Folders taken from the queue whose sub-folders are not queued yet.
  std::size_t busy_ = 0;
  std::vector<FileInfo> out_;
};

}  // namespace

std::vector<FileInfo> scan_directory(const std::string& path, const std::optional<std::vector<std::string>>& allowed_types,
                                     bool skip_dimensions) {
  log::info(TARGET, "[FS][SCAN] path={} types={} skip_dimensions={}", path, types_debug(allowed_types), skip_dimensions);
  if (path.empty() || has_control_bytes(path)) return {};
  if (is_own_data_folder_name(decode_utf8_lossy(split_name(path).name))) return {};
  // No list means every type; an empty list allows none, so the walk is spared.
  if (allowed_types && allowed_types->empty()) return {};
  return ParallelScan(path, allowed_types, skip_dimensions).run();
}

// Errors read like "read /a/b: No such file or directory", with the path as given.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path) {
  auto fail = [&](const std::string& why) { return err("read " + path + ": " + why); };
  if (has_control_bytes(path)) return fail(errno_text(EINVAL));
  auto bytes = read_regular_file(path);
  if (!bytes) {
    const auto& e = bytes.error();
    // System error codes are worded by strerror, like the EINVAL above; codes of other categories
    // bring their own message.
    return fail(e.category() == std::generic_category() ? errno_text(e.value()) : e.message());
  }
  return std::move(bytes).value();
}

}  // namespace lumora::files
