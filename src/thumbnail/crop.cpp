/*
 * Cuts a rectangle out of an image file, and keeps, restores and purges backups of the files so
 * edited. A crop runs from file bytes through decoding, turning upright and cutting to an encoder,
 * while a restore copies a backup; both write a ".tmp" file beside the destination and rename it
 * into place. Restore and purge accept only paths that pass is_backup_path, which compares them
 * with the root that purge_crop_backups registers. The commands at the end run this work through
 * run_blocking.
 */
#include "thumbnail/crop.hpp"
#include "base/file_read.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "dispatch/registry.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "platform/runtime.hpp"
#include "thumbnail/codecs.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/orientation.hpp"
#include "base/time.hpp"

namespace lumora::thumbnail {
namespace fs = std::filesystem;
using thumbnail::PixelLayout;
using thumbnail::Raster;

namespace {

constexpr std::string_view CROP_LOG_TARGET = "lumora_lib::crop_command";

// Rounds, then clamps to the uint32 range: 2.5 gives 3, while negative numbers and NaN give 0. The
// range tests precede the cast because an out-of-range conversion is undefined.
std::uint32_t saturate_u32(double v) {
  v = std::round(v);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

Result<std::vector<std::uint8_t>> read_all(const fs::path& p) {
  auto bytes = read_regular_file(p);
  if (!bytes) return err(bytes.error().message());
  return std::move(bytes).value();
}

// Copies the rectangle row by row into a tightly packed raster of the same layout. The caller must
// keep it inside the image, as nothing is checked here. With 4 bytes per pixel, width 100, x 10
// and y 5, the first row is read from byte (5 * 100 + 10) * 4 = 2040.
Raster cut(const Raster& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  Raster out;
  out.width = w;
  out.height = h;
  out.layout = img.layout;
  const std::size_t bpp = img.bytes_per_pixel();
  out.data.resize(out.expected_size());
  for (std::uint32_t r = 0; r < h; ++r)
    std::memcpy(out.data.data() + std::size_t(r) * w * bpp,
                img.data.data() + (std::size_t(y + r) * img.width + x) * bpp, std::size_t(w) * bpp);
  return out;
}

// The system's message, or the folder and the cause when the volume is at fault.
std::string write_cause(const fs::path& written, int code) {
  if (thumbnail::is_volume_errno(code)) return thumbnail::volume_error_text(written.parent_path(), code);
  return std::strerror(code);
}

// PNG in the image's own layout (8 or 16 bits, grey or colour, alpha kept).
struct PngOut {
  // Opened and closed by write_png; write_png_rows only writes through it.
  FILE* f = nullptr;
  std::string message;
};

// libpng requires that an error handler does not return. This one stores the text, then jumps to
// the setjmp in write_png_rows, which cleans up.
void png_err(png_structp png, png_const_charp msg) {
  static_cast<PngOut*>(png_get_error_ptr(png))->message = msg ? msg : "png error";
  png_longjmp(png, 1);
}
// Replaces libpng's default handler, which would print warnings to stderr.
void png_warn(png_structp, png_const_charp) {}

// Errors leave libpng by longjmp, which runs no destructors, so this function should hold no local
// C++ object that owns anything. That is why the row table and the file belong to write_png.
bool write_png_rows(PngOut& out, const Raster& img, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, png_err, png_warn);
  if (!png) {
    out.message = "cannot start the PNG encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 when first called and non-zero when png_err jumps back, so this block serves
  // a failed info allocation and every later libpng error. The fallback text is used only if
  // png_err stored none.
  if (!info || setjmp(png_jmpbuf(png))) {
    if (out.message.empty()) out.message = "cannot start the PNG encoder";
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out.f);
  // Stays RGBA for four channels, the case the switch leaves to its default.
  int type = PNG_COLOR_TYPE_RGBA;
  switch (thumbnail::channels_of(img.layout)) {
    case 1: type = PNG_COLOR_TYPE_GRAY; break;
    case 2: type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case 3: type = PNG_COLOR_TYPE_RGB; break;
    default: break;
  }
  png_set_IHDR(png, info, img.width, img.height, thumbnail::is_16_bit(img.layout) ? 16 : 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first. The swap is set after the header is written and
  // before the rows, so it applies to the pixels.
  if (thumbnail::is_16_bit(img.layout)) png_set_swap(png);  // samples are native little-endian
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

Status write_png(const fs::path& path, const Raster& img) {
  PngOut out;
  out.f = std::fopen(path.c_str(), "wb");
  if (!out.f) return err(std::string("encode png: ") + std::strerror(errno));
  const std::size_t row = img.width * img.bytes_per_pixel();
  std::vector<png_bytep> rows(img.height);
  // Rows are packed without padding, so row y starts at y * row. libpng's signature wants
  // non-const pointers, but writing does not change the pixels.
  for (std::uint32_t y = 0; y < img.height; ++y) rows[y] = const_cast<png_bytep>(img.data.data() + y * row);
  const bool ok = write_png_rows(out, img, rows.data());
  // Closed whether or not encoding worked. fclose flushes the buffered tail, so a full disk may
  // show up only here, and its result counts as a write error.
  const bool closed = std::fclose(out.f) == 0;
  if (!ok) return err("encode png: " + out.message);
  if (!closed) return err("encode png: " + write_cause(path, errno));
  return {};
}

// Encodes in memory, then writes the bytes to the descriptor. A failure can leave an empty or
// partial file behind; crop_image_file removes it.
Status write_jpeg(const fs::path& path, const Raster& img) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err("create tmp: " + write_cause(path, errno));
  // JPEG stores width and height in 16 bits each, hence the limit.
  if (img.width > 65535 || img.height > 65535) {
    ::close(fd);
    return err("encode jpeg: image too large for JPEG (65,535 pixels a side)");
  }
  auto bytes = thumbnail::encode_jpeg_bytes(img, 92);
  if (!bytes) {
    ::close(fd);
    return err("encode jpeg: " + bytes.error());
  }
  std::size_t done = 0;
  // write may take fewer bytes than offered, so each round continues at `done`. A call interrupted
  // by a signal is simply repeated.
  while (done < bytes->size()) {
    const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return err("encode jpeg: " + write_cause(path, e));
    }
    done += std::size_t(n);
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) return err("encode jpeg: " + write_cause(path, errno));
  return {};
}

// The folder that restore and purge accept backups from, once known.
std::mutex g_root_mu;
// Guarded by g_root_mu. Empty until purge_crop_backups sets it, and is_backup_path compares the
// root only once it is set. It is stored normalised because the path it is compared with is
// normalised too.
fs::path g_backup_root;

// A backup path is <root>/lumora-crop-backups/<safe id>/<name>, a regular
// file, no "..", no control bytes, and under the registered root when one is
// known. Anything else could make restore read, or purge delete, any file.
bool is_backup_path(const fs::path& p) {
  const std::string text = p.string();
  if (text.empty() || has_control_bytes(text) || !p.is_absolute()) return false;
  const fs::path norm = p.lexically_normal();
  // The path must already be in normal form: one ending in a/../b/1.png normalises to b/1.png,
  // differs from the input and is refused.
  if (norm != p) return false;
  const fs::path id_dir = norm.parent_path();
  const fs::path folder = id_dir.parent_path();
  if (folder.filename() != CROP_BACKUP_FOLDER || !is_safe_id(id_dir.filename().string())) return false;
  {
    std::lock_guard lock(g_root_mu);
    if (!g_backup_root.empty() && folder != g_backup_root / CROP_BACKUP_FOLDER) return false;
  }
  // No symbolic link anywhere from the backup folder down.
  struct stat st;
  // lstat describes a link itself, not its target, so a linked folder fails the S_ISDIR test.
  for (const fs::path& q : {folder, id_dir})
    if (::lstat(q.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::lstat(norm.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives the text after the last dot, or "bin" when there is none to use: "photo.JPG" gives "JPG",
// "a.tar.gz" gives "gz", while ".hidden" and "name." give "bin".
std::string backup_extension(const fs::path& source) {
  const std::string name = source.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return "bin";
  const std::string ext = name.substr(dot + 1);
  for (std::size_t i = 0; i < ext.size();) {
    const unsigned char c = static_cast<unsigned char>(ext[i]);
    // The lead byte gives the length of a UTF-8 sequence and 0 marks an invalid one. For the bytes
    // C3 A9, C3 >> 5 is 6, so the length is 2, and A9 >> 6 is 2, the mark of a continuation byte.
    // A sequence that is cut off or malformed gives "bin".
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > ext.size()) return "bin";
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(ext[i + k]) >> 6) != 2) return "bin";
    i += n;
  }
  // A slash cannot occur in a file name; control bytes would end up in ours.
  if (has_control_bytes(ext)) return "bin";
  return ext;
}

// A copy cut short (a full disk) is removed: a partial backup restored later
// would truncate the user's image.
Status copy_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (!ec) return {};
  // A second error code, so that the clean-up does not overwrite the cause of the failed copy.
  std::error_code rm;
  // symlink_status does not follow links, so only a regular file at `to` is removed, never a link
  // or a device.
  if (fs::is_regular_file(fs::symlink_status(to, rm))) fs::remove(to, rm);
  // Only these two categories carry errno values that write_cause can interpret; others keep their
  // own message.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return err(write_cause(to, ec.value()));
  return err(ec.message());
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CropResult& r) {
  j = nlohmann::ordered_json{{"width", r.width}, {"height", r.height}, {"sizeInBytes", r.size_in_bytes}};
}

// The region is given as fractions of the upright image, 0 to 1 on each axis. The result carries
// the size of the cut piece in pixels, which can be smaller than asked for at the right and bottom
// edges.
Result<CropResult> crop_image_file(const fs::path& source, const fs::path& output, CropRegion region,
                                   std::string_view hint) {
  if (hint != "png" && hint != "jpeg" && hint != "webp") return err("unsupported crop format: " + std::string(hint));
  if (has_control_bytes(source.string()) || has_control_bytes(output.string()))
    return err("decode: path holds control characters");
  auto bytes = read_all(source);
  if (!bytes) return err("decode: " + bytes.error());
  auto decoded = thumbnail::decode_general(bytes.value());
  if (!decoded) return err("decode: " + decoded.error().message);
  Raster image = std::move(decoded).value();
  // Must come before the region becomes pixels, since orientations 5 to 8 swap width and height.
  // Value 1 needs no turn, and values outside 1 to 8 are ignored.
  if (const auto o = thumbnail::read_exif_orientation_from_bytes(bytes.value()); o && *o >= 2 && *o <= 8)
    image = thumbnail::apply_orientation(image, *o);
  // The file bytes are dropped once the orientation has been read from them, to lower peak memory.
  bytes.value().clear();
  bytes.value().shrink_to_fit();
  const std::uint32_t W = image.width, H = image.height;
  // x and y are capped first so that W - x and H - y cannot wrap below zero. With W 1000, region.x
  // 0.9 and region.w 0.25, x is 900 and w is min(100, 250) = 100.
  const std::uint32_t x = std::min(W, saturate_u32(region.x * W));
  const std::uint32_t y = std::min(H, saturate_u32(region.y * H));
  const std::uint32_t w = std::min(W - x, saturate_u32(region.w * W));
  const std::uint32_t h = std::min(H - y, saturate_u32(region.h * H));
  // Reached when the region starts at the far edge, or when a side rounds to 0 pixels.
  if (w == 0 || h == 0) return err("crop region is empty");
  const Raster piece = cut(image, x, y, w, h);
  // The piece is a copy, so the full image can be freed before encoding.
  image = Raster{};
  // In the same folder as the output, so the rename stays on one file system and replaces the old
  // file in one step. Until then the output is untouched, which also lets source and output be the
  // same path.
  const fs::path tmp = fs::path(output.string() + ".tmp");
  Status written;
  if (hint == "png") written = write_png(tmp, piece);
  else if (hint == "jpeg") written = write_jpeg(tmp, piece);
  else written = thumbnail::encode_thumbnail_webp(tmp, piece, 90.0f);
  if (!written) {
    ::unlink(tmp.c_str());  // no half-written file beside the user's images
    return err(written.error());
  }
  if (::rename(tmp.c_str(), output.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return err(std::string("rename: ") + std::strerror(e));
  }
  // If stat fails the size stays 0 and the crop still counts as done, because the output is
  // already in place.
  CropResult r{w, h, 0};
  struct stat st;
  if (::stat(output.c_str(), &st) == 0) r.size_in_bytes = std::uint64_t(st.st_size);
  return r;
}

// Copies the source to <app data>/<backup folder>/<entity id>/<now_ms>.<extension>, the layout
// that is_backup_path expects, and returns that path. The id is checked before it becomes a folder
// name.
Result<fs::path> crop_backup_create_in(const fs::path& app_data_dir, std::string_view entity_id,
                                       const fs::path& source, std::uint64_t now_ms) {
  if (!is_safe_id(entity_id)) return err("invalid entity id for a crop backup: " + std::string(entity_id));
  if (has_control_bytes(source.string())) return err("copy to backup: path holds control characters");
  const fs::path dir = app_data_dir / CROP_BACKUP_FOLDER / std::string(entity_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("create backup dir: " + ec.message());
  const fs::path backup = dir / (std::to_string(now_ms) + "." + backup_extension(source));
  if (auto c = copy_over(source, backup); !c) return err("copy to backup: " + c.error());
  return backup;
}

// Copies through a temporary file, so a copy that fails halfway leaves the target as it was. The
// backup itself stays and can be restored again.
Status crop_backup_restore(const fs::path& backup, const fs::path& target) {
  if (!is_backup_path(backup)) return err("copy backup to tmp: not a crop backup: " + backup.string());
  if (has_control_bytes(target.string())) return err("copy backup to tmp: path holds control characters");
  const fs::path tmp = fs::path(target.string() + ".tmp");
  if (auto c = copy_over(backup, tmp); !c) return err("copy backup to tmp: " + c.error());
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return err(std::string("rename tmp to target: ") + std::strerror(e));
  }
  return {};
}

// A path that is not a backup is ignored without an error, and so is a failed removal. The
// entity's folder stays.
void crop_backup_purge(const fs::path& backup) {
  if (!is_backup_path(backup)) return;
  std::error_code ec;
  fs::remove(backup, ec);
}

void purge_crop_backups(const fs::path& app_data_dir) {
  {
    // The root is registered before the folder is looked for, so it takes effect even when there
    // is nothing to purge.
    std::lock_guard lock(g_root_mu);
    g_backup_root = app_data_dir.lexically_normal();
  }
  const fs::path folder = app_data_dir / CROP_BACKUP_FOLDER;
  struct stat st;
  // Nothing there means nothing to purge, and no log line. If the folder is itself a link,
  // remove_all removes the link and not what it points to.
  if (::lstat(folder.c_str(), &st) != 0) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) log::warn(CROP_LOG_TARGET, "[CROP] Failed to purge crop-backup directory at {}: {}", folder.string(), ec.message());
  else log::info(CROP_LOG_TARGET, "[CROP] Purged crop-backup directory at {}", folder.string());
}

void register_crop_commands(dispatch::CommandRegistry& reg) {
  using namespace dispatch;
  reg.add(
      Mode::Async, "crop_image",
      [](std::string source, std::string output, double x, double y, double w, double h,
         std::string hint) -> Result<CropResult> {
        // Repeated from crop_image_file so that a bad hint is refused before any blocking task
        // starts.
        if (hint != "png" && hint != "jpeg" && hint != "webp") return err("unsupported crop format: " + hint);
        // The task captures by reference, so run_blocking has to finish it before this lambda's
        // parameters go out of scope.
        auto r = platform::run_blocking(
            [&] { return crop_image_file(source, output, CropRegion{x, y, w, h}, hint); });
        if (!r) return err("crop task join error: " + r.error());
        return std::move(r).value();
      },
      arg<std::string>("sourceAbsolutePath"), arg<std::string>("outputAbsolutePath"), arg<double>("xPct"),
      arg<double>("yPct"), arg<double>("wPct"), arg<double>("hPct"), arg<std::string>("formatHint"));
  reg.add(
      Mode::Async, "crop_backup_create",
      [](platform::App& app, std::string entity_id, std::string source) -> Result<std::string> {
        auto dir = app.app_data_dir();
        if (!dir) return err("resolve app_data_dir: " + dir.error());
        auto r = platform::run_blocking(
            [&] { return crop_backup_create_in(dir.value(), entity_id, source, time::now_ms()); });
        // Two results are nested: the outer one fails when the task itself fails, the inner one
        // when the backup does. The inner text is passed on unchanged.
        if (!r) return err("copy to backup: " + r.error());
        if (!r.value()) return err(r.value().error());
        return r.value().value().string();
      },
      dispatch::app(), arg<std::string>("entityId"), arg<std::string>("sourceAbsolutePath"));
  reg.add(
      Mode::Async, "crop_backup_restore",
      [](std::string backup, std::string target) -> Status {
        auto r = platform::run_blocking([&] { return crop_backup_restore(backup, target); });
        if (!r) return err("copy backup to tmp: " + r.error());
        return r.value();
      },
      arg<std::string>("backupAbsolutePath"), arg<std::string>("targetAbsolutePath"));
  reg.add(
      Mode::Async, "crop_backup_purge",
      [](std::string backup) { (void)platform::run_blocking([&] { crop_backup_purge(backup); }); },
      arg<std::string>("backupAbsolutePath"));
}

}  // namespace lumora::thumbnail
