/*
 * Turns rasters into WebP, JPEG or animated GIF bytes and puts them on disk. Each encoder builds
 * its complete output in memory first, and only then does write_file_atomic touch the folder, so
 * an encoding error creates no file. A failed write leaves its errno in a per-thread variable next
 * to the returned message. The file encoders clear that variable on entry, so a caller must read
 * it on the same thread, before the next write or encode. The GIF path also reduces each frame to
 * a palette of its own before handing it to giflib.
 */
#include "thumbnail/encoders.hpp"

#include <fcntl.h>
#include <gif_lib.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <unordered_map>

#include "thumbnail/neuquant.hpp"

namespace lumora::thumbnail {

namespace {
thread_local int last_errno = 0;
// Shared by all threads, unlike last_errno. Relaxed order is enough because no other data is
// published through it.
std::atomic<int> write_fault{0};

// Takes the code as an argument because cleanup calls such as close and unlink may overwrite errno
// before the failure is reported.
Status write_failed(int code) {
  last_errno = code;
  return err(std::strerror(code));
}

// Makes one attempt: create the temporary file, write it, close it, rename it. After a failure
// past the open, the temporary file is unlinked and the target is left as it was.
Status write_file_once(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Hidden, unique sibling: same folder, so the rename cannot cross devices.
  std::string name = ".";
  name.append(path.filename().string());
  // The process id separates processes and the counter separates calls within one. The random part
  // makes a clash with a leftover file of an earlier process with the same id unlikely.
  name.append(".").append(std::to_string(::getpid()));
  name.append("-").append(std::to_string(counter.fetch_add(1)));
  name.append("-").append(std::to_string(rng() & 0xFFFFFF)).append(".tmp");
  const std::filesystem::path tmp = path.parent_path() / name;
  // O_EXCL turns a remaining name clash into an error instead of writing into another writer's
  // file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return write_failed(errno);
  std::size_t done = 0;
  // write may accept only part of the data: if 6 of 10 bytes go out, the next round starts at byte
  // 6. Empty input skips the loop and yields an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return write_failed(e);
    }
    done += std::size_t(n);
  }
  // close can still report a delayed write error, so it is checked before the rename; otherwise an
  // incomplete file could replace a good one.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return write_failed(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return write_failed(e);
  }
  return {};
}
}  // namespace

int last_write_errno() { return last_errno; }

bool is_volume_errno(int code) { return code == ENOSPC || code == EDQUOT || code == EROFS || code == EIO; }

std::string volume_error_text(const std::filesystem::path& folder, int code) {
  const std::string cause = std::strerror(code);
  if (code == ENOSPC || code == EDQUOT) return "not enough space in " + folder.string() + " (" + cause + ")";
  return "cannot write to " + folder.string() + " (" + cause + ")";
}

void set_write_fault(int code) { write_fault.store(code, std::memory_order_relaxed); }

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Goes through write_failed like a real error, so last_write_errno reports the injected code
  // too.
  if (const int fault = write_fault.load(std::memory_order_relaxed)) return write_failed(fault);
  auto written = write_file_once(path, bytes);
  // Failures have already stored their code in write_file_once, so only success has to reset it.
  if (written) last_errno = 0;
  return written;
}

namespace {

// libwebp calls this repeatedly with pieces of the output. custom_ptr must point to a live vector
// for the whole encode, and a return of 0 would abort it.
int memory_writer(const std::uint8_t* data, std::size_t size, const WebPPicture* pic) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(pic->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_webp_bytes(const Raster& image, float quality) {
  return encode_webp_bytes(image, WebpSettings{quality, 4});
}

Result<std::vector<std::uint8_t>> encode_webp_bytes(const Raster& image, WebpSettings settings) {
  Raster converted;
  // Converts only when the layout differs; the reference below then picks the input or the
  // converted copy, so an RGBA image is not duplicated.
  if (image.layout != PixelLayout::Rgba8) converted = to_rgba8(image);
  const Raster& rgba = image.layout == PixelLayout::Rgba8 ? image : converted;
  if (!rgba.consistent()) return err("encode webp: pixel buffer does not match the image size");
  WebPConfig config;
  if (!WebPConfigInit(&config)) return err("encode webp: library version mismatch");
  config.lossless = 0;
  config.quality = settings.quality;
  config.method = settings.method;
  config.alpha_compression = 1;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return err("encode webp: library version mismatch");
  pic.width = int(rgba.width);
  pic.height = int(rgba.height);
  // 16,383 is the WebP format's limit for a side. Checking here gives a clear message and keeps
  // the stride, width * 4, well within an int.
  if (rgba.width > 16383 || rgba.height > 16383 || rgba.width == 0 || rgba.height == 0)
    return err("encode webp: picture size not supported by WebP");
  // The import allocates the picture's own planes, so from here on every way out has to free it.
  if (!WebPPictureImportRGBA(&pic, rgba.data.data(), int(rgba.width * 4))) {
    WebPPictureFree(&pic);
    return err("encode webp: out of memory");
  }
  std::vector<std::uint8_t> out;
  pic.writer = memory_writer;
  pic.custom_ptr = &out;
  const int ok = WebPEncode(&config, &pic);
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) return err("encode webp: error " + std::to_string(code));
  return out;
}

Status encode_thumbnail_webp(const std::filesystem::path& path, const Raster& image, float quality) {
  return encode_thumbnail_webp(path, image, WebpSettings{quality, 4});
}

Status encode_thumbnail_webp(const std::filesystem::path& path, const Raster& image, WebpSettings settings) {
  // Clears the code of an earlier write. If encoding fails below, the caller then reads 0 and does
  // not blame the volume for a bad image.
  last_errno = 0;
  auto bytes = encode_webp_bytes(image, settings);
  if (!bytes) return err(bytes.error());
  auto written = write_file_atomic(path, bytes.value());
  if (!written) return err("write webp: " + written.error());
  return {};
}

Result<std::vector<std::uint8_t>> encode_jpeg_bytes(const Raster& image, int quality) {
  const Raster rgb = to_rgb8(image);
  if (!rgb.consistent() || rgb.width == 0 || rgb.height == 0) return err("empty or inconsistent image");
  tjhandle tj = tjInitCompress();
  if (!tj) return err("cannot start the JPEG encoder");
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With a null buffer the library allocates one, which tjFree must release. The 0 after the width
  // means that rows are tightly packed.
  const int rc = tjCompress2(tj, rgb.data.data(), int(rgb.width), 0, int(rgb.height), TJPF_RGB, &buf, &size,
                             TJSAMP_444, quality, 0);
  if (rc != 0) {
    // The message belongs to the handle, so it is copied before tjDestroy.
    std::string msg = tjGetErrorStr2(tj);
    tjFree(buf);
    tjDestroy(tj);
    return err(msg);
  }
  std::vector<std::uint8_t> out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

Status encode_hq_jpeg(const std::filesystem::path& path, const Raster& image) {
  last_errno = 0;
  std::error_code ec;
  // Fails before the costly encode when the folder is missing. last_errno stays 0 on this path,
  // although the text is that of ENOENT.
  if (!std::filesystem::is_directory(path.parent_path(), ec))
    return err("create: " + std::string(std::strerror(ENOENT)));
  auto bytes = encode_jpeg_bytes(image, 92);
  if (!bytes) return err("encode hq jpeg: " + bytes.error());
  auto written = write_file_atomic(path, bytes.value());
  if (!written) return err("create: " + written.error());
  return {};
}

// ---- GIF -----------------------------------------------------------------------

namespace {

// giflib takes a return smaller than n as a failed write, so the full count is returned.
int gif_writer(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

std::string gif_message(int code) {
  const char* s = GifErrorString(code);
  return s ? s : "unknown GIF error";
}

// A frame as palette and indices, one index per pixel in row order. `transparent` is -1 when no
// pixel has alpha 0; otherwise it is the last palette entry.
struct Indexed {
  std::vector<GifColorType> colors;
  std::vector<GifPixelType> pixels;
  int transparent = -1;
};

// One frame to palette indices. Every pixel with alpha 0 maps to the one
// transparent index, whatever colour it stores.
Indexed index_frame(const Raster& frame) {
  Indexed out;
  const std::size_t n = std::size_t(frame.width) * frame.height;
  out.pixels.resize(n);
  const std::uint8_t* p = frame.data.data();
  bool any_transparent = false;
  std::array<std::uint8_t, 3> transparent_rgb{};
  std::unordered_map<std::uint32_t, int> exact;
  bool too_many = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* q = p + i * 4;
    // Only alpha 0 counts as transparent; any other alpha is drawn as fully opaque, because GIF
    // has no partial alpha.
    if (q[3] == 0) {
      any_transparent = true;
      transparent_rgb = {q[0], q[1], q[2]};
      continue;
    }
    // The scan goes on after the colour count is exceeded, because a later transparent pixel still
    // changes the budget.
    if (too_many) continue;
    const std::uint32_t key = std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | q[2];
    // The map's size before insertion is the new colour's index, so indices follow first
    // appearance: 0, 1, 2 and so on. Stopping past 256 keeps the map small for photographs.
    if (exact.emplace(key, int(exact.size())).second && exact.size() > 256) too_many = true;
  }
  // One of the 256 entries is kept for transparency. A frame with exactly 256 colours is therefore
  // exact when opaque but quantized when it has a transparent pixel.
  const std::size_t budget = any_transparent ? 255 : 256;
  if (!too_many && exact.size() <= budget) {
    out.colors.resize(exact.size());
    for (const auto& [key, idx] : exact)
      out.colors[idx] = {GifByteType(key >> 16), GifByteType((key >> 8) & 0xFF), GifByteType(key & 0xFF)};
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* q = p + i * 4;
      if (q[3] == 0) continue;
      out.pixels[i] = GifPixelType(exact[std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | q[2]]);
    }
  } else {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(n * 3);
    // Only visible pixels train the quantizer, so colours hidden under alpha 0 take no share of
    // the palette.
    for (std::size_t i = 0; i < n; ++i)
      if (p[i * 4 + 3] != 0) rgb.insert(rgb.end(), p + i * 4, p + i * 4 + 3);
    NeuQuant nq(rgb, int(budget), 10);
    for (const auto& c : nq.palette()) out.colors.push_back({c[0], c[1], c[2]});
    // Direct-mapped cache of colour -> index: a photo frame repeats colours
    // often, and a miss only costs one more search.
    struct Slot {
      // Real keys use 24 bits, so this value never matches one and an unused slot always counts as
      // a miss.
      std::uint32_t key = 0xFFFFFFFFu;
      int index = 0;
    };
    std::vector<Slot> cache(1u << 16);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* q = p + i * 4;
      if (q[3] == 0) continue;
      const std::uint32_t key = std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | q[2];
      // The product wraps at 32 bits and its top 16 select one of the 65,536 slots. Colours that
      // collide overwrite each other, and the full key comparison keeps a wrong index from being
      // used.
      Slot& slot = cache[(key * 2654435761u) >> 16];
      if (slot.key != key) slot = {key, nq.index_of(q[0], q[1], q[2])};
      out.pixels[i] = GifPixelType(slot.index);
    }
  }
  if (any_transparent) {
    // Appended after the visible colours, so their indices stay valid.
    out.transparent = int(out.colors.size());
    out.colors.push_back({transparent_rgb[0], transparent_rgb[1], transparent_rgb[2]});
    for (std::size_t i = 0; i < n; ++i)
      if (p[i * 4 + 3] == 0) out.pixels[i] = GifPixelType(out.transparent);
  }
  if (out.colors.empty()) out.colors.push_back({0, 0, 0});
  return out;
}

}  // namespace

Status write_animated_gif(const std::filesystem::path& path, std::span<const AnimationFrame> frames) {
  last_errno = 0;
  std::error_code ec;
  if (!std::filesystem::is_directory(path.parent_path(), ec)) return err("create: " + std::string(std::strerror(ENOENT)));
  if (frames.empty()) return err("encode gif: no frames");
  const std::uint32_t w = frames[0].image.width, h = frames[0].image.height;
  // GIF stores sides in 16 bits.
  if (w == 0 || h == 0 || w > 65535 || h > 65535) return err("encode gif: frame size not supported by GIF");
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_writer, &error);
  if (!gif) return err("create: " + gif_message(error));
  // Copies the message first, because closing frees `gif` along with its error code.
  auto fail = [&](const std::string& prefix) -> Status {
    const std::string msg = gif_message(gif->Error);
    int e = 0;
    EGifCloseFile(gif, &e);
    return err(prefix + msg);
  };
  // The loop, delay and transparency extensions belong to GIF89a, so that version is requested
  // before the header is written.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, int(w), int(h), 8, 0, nullptr) == GIF_ERROR) return fail("encode gif: ");
  // Loop forever: NETSCAPE2.0 with count 0.
  static const GifByteType NETSCAPE[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  // Sub-block id 1, then the loop count as a 16-bit little-endian number.
  static const GifByteType LOOP[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof NETSCAPE, NETSCAPE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof LOOP, LOOP) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
    return fail("set repeat: ");
  for (const AnimationFrame& f : frames) {
    // The layout matters as well as the size: index_frame reads four bytes per pixel without
    // checks of its own.
    if (f.image.width != w || f.image.height != h || f.image.layout != PixelLayout::Rgba8 || !f.image.consistent()) {
      int e = 0;
      EGifCloseFile(gif, &e);
      return err("encode gif: frames differ in size or layout");
    }
    Indexed ix = index_frame(f.image);
    GraphicsControlBlock gcb{};
    // A frame with transparent pixels must not show the previous one
    // through them: restore to background before the next frame.
    gcb.DisposalMode = ix.transparent >= 0 ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    // GIF counts hundredths of a second, so milliseconds are rounded: 14 becomes 1 and 15 becomes
    // 2. The cap is the 16-bit field's maximum.
    gcb.DelayTime = int(std::min<std::uint32_t>(65535, (f.delay_ms + 5) / 10));
    gcb.TransparentColor = ix.transparent >= 0 ? ix.transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const std::size_t len = EGifGCBToExtension(&gcb, ext);
    // The control block applies to the image that follows it, so it has to be written before the
    // image descriptor.
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_ERROR) return fail("encode gif: ");
    // giflib accepts only power-of-two palettes, so the size doubles until it fits and black fills
    // the rest: 5 colours become 8 entries. No pixel refers to the padding.
    int size = 2;
    while (size < int(ix.colors.size())) size <<= 1;
    ix.colors.resize(std::size_t(size), GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(size, ix.colors.data());
    if (!map) {
      int e = 0;
      EGifCloseFile(gif, &e);
      return err("encode gif: out of memory");
    }
    const int rc = EGifPutImageDesc(gif, 0, 0, int(w), int(h), false, map);
    // giflib made its own copy of the map, so ours is released at once, before the result is
    // checked.
    GifFreeMapObject(map);
    if (rc == GIF_ERROR) return fail("encode gif: ");
    for (std::uint32_t y = 0; y < h; ++y)
      if (EGifPutLine(gif, ix.pixels.data() + std::size_t(y) * w, int(w)) == GIF_ERROR) return fail("encode gif: ");
  }
  // Closing writes the GIF trailer through gif_writer, so `out` is complete only after this call
  // and must not be saved earlier.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) return err("encode gif: " + gif_message(error));
  auto written = write_file_atomic(path, out);
  if (!written) return err("create: " + written.error());
  return {};
}

}  // namespace lumora::thumbnail
