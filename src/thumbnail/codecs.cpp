// Codec glue: libturbojpeg, libpng, libtiff, libwebp. The small formats
// (BMP, ICO, PNM, QOI, farbfeld) are in simple_codecs.cpp, GIF frames in
// gif_frames.cpp.
#include "thumbnail/codecs.hpp"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
// libjpeg after turbojpeg: jpeglib.h needs stdio's FILE declared first.
#include <cstdio>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "thumbnail/simple_codecs.hpp"

namespace lumora::thumbnail {
namespace {

// Owns one TurboJPEG decompressor and releases it on every return path. The handle is null when
// the library cannot start, so each decoder tests it before its first call.
struct TjHandle {
  tjhandle h = tjInitDecompress();
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

// Copies the text out of the library's buffer, so the message can still be returned after the
// handle is destroyed.
std::string tj_message(tjhandle h) { return tjGetErrorStr2(h); }

// ---- libjpeg: the layouts the TurboJPEG calls refuse ---------------------------
//
// tjDecompressHeader3 fails on any chroma layout outside its six (4:1:0,
// chroma planes of different sizes, ...), though libjpeg itself decodes
// them. This path takes those, at a DCT scale of 1/denom.

constexpr int MAX_PROGRESSIVE_SCANS = 500;  // as TJFLAG_LIMITSCANS

// The error manager has to stay the first member: libjpeg only knows a pointer to it, and the
// callbacks cast that pointer back to the whole struct to reach the jump buffer and the message.
struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that error_exit does not return. The message is formatted into the struct
// first, because the jump abandons the library's frames and the caller then reads it from there.
[[noreturn]] void jpeg_fail(j_common_ptr c) {
  auto* f = reinterpret_cast<JpegFailure*>(c->err);
  (*c->err->format_message)(c, f->message);
  std::longjmp(f->jump, 1);
}
// Replaces the default handler, which would print warnings and traces to stderr. Damage that
// libjpeg can work around therefore passes silently.
void jpeg_quiet(j_common_ptr, int) {}

// libjpeg calls this again and again while it works. A progressive file can hold a huge number of
// tiny scans, each costing a pass over the full image, so scan 501 ends the decode through the
// same jump as a library error.
void jpeg_scan_limit(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->is_decompressor && d->input_scan_number > MAX_PROGRESSIVE_SCANS) {
    auto* f = reinterpret_cast<JpegFailure*>(c->err);
    std::snprintf(f->message, sizeof f->message, "progressive JPEG image has more than %d scans",
                  MAX_PROGRESSIVE_SCANS);
    std::longjmp(f->jump, 1);
  }
}

// The pixels may be reduced, so the stored size travels beside them.
struct LibjpegImage {
  Raster image;
  Size header_size;
};

// `pick_denom` gets the stored size and answers the scale denominator (1, 2,
// 4 or 8). Everything the error jump can skip lives in `state` (no
// destructors between setjmp and longjmp).
struct LibjpegState {
  jpeg_decompress_struct cinfo{};
  JpegFailure failure;
  jpeg_progress_mgr progress{};
  std::vector<std::uint8_t> buf;
  bool created = false;
  ~LibjpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Decodes a whole JPEG through plain libjpeg and returns Gray8 or Rgb8 pixels with the stored
// size. A null `pick_denom` means full size. Errors come back through the jump buffer as the text
// that jpeg_fail or jpeg_scan_limit left behind.
Result<LibjpegImage> decode_with_libjpeg(Bytes bytes, unsigned (*pick_denom)(std::uint32_t, std::uint32_t)) {
  LibjpegState s;
  s.cinfo.err = jpeg_std_error(&s.failure.mgr);
  s.failure.mgr.error_exit = jpeg_fail;
  s.failure.mgr.emit_message = jpeg_quiet;
  // Has to be set before the first libjpeg call, since creating the decompressor can already fail
  // and jump here.
  if (setjmp(s.failure.jump)) return err(std::string(s.failure.message));
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  s.progress.progress_monitor = jpeg_scan_limit;
  // Assigned after creation because jpeg_create_decompress clears the struct apart from a few
  // fields such as the error manager; set earlier, the scan limit would be lost.
  s.cinfo.progress = &s.progress;
  // The source only borrows the bytes, so they must stay alive until decoding ends.
  jpeg_mem_src(&s.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&s.cinfo, TRUE);
  const std::uint32_t w = s.cinfo.image_width, h = s.cinfo.image_height;
  if (w == 0 || h == 0) return err("no image information");
  // The stored size, before any scale: a progressive file keeps every
  // coefficient of the full image while it decodes.
  if (!pixels_within_limit(w, h)) return err("image too large");
  const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  const bool gray = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  // libjpeg converts YCCK to CMYK but not to RGB, so both four-channel kinds are taken as CMYK and
  // turned into RGB below.
  s.cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  s.cinfo.scale_num = 1;
  // The scale must be set between reading the header and starting the decompressor, which works
  // out the output size from it.
  s.cinfo.scale_denom = pick_denom ? pick_denom(w, h) : 1;
  jpeg_start_decompress(&s.cinfo);
  const std::uint32_t ow = s.cinfo.output_width, oh = s.cinfo.output_height;
  const std::size_t channels = std::size_t(s.cinfo.output_components);
  if (!pixels_within_limit(ow, oh)) return err("image too large");
  const std::size_t row = std::size_t(ow) * channels;
  s.buf.resize(row * oh);
  while (s.cinfo.output_scanline < oh) {
    // The library advances output_scanline by the rows it delivered, so the row pointer follows
    // from it and needs no counter of its own.
    JSAMPROW rows[1] = {s.buf.data() + std::size_t(s.cinfo.output_scanline) * row};
    if (jpeg_read_scanlines(&s.cinfo, rows, 1) == 0) break;  // truncated data: the rest stays grey
  }
  // Abort rather than finish: jpeg_finish_decompress raises an error when fewer rows were read
  // than the image has, which the early break above makes possible.
  jpeg_abort_decompress(&s.cinfo);
  LibjpegImage out;
  out.header_size = {w, h};
  out.image.width = ow;
  out.image.height = oh;
  if (gray) {
    out.image.layout = PixelLayout::Gray8;
    out.image.data = std::move(s.buf);
  } else if (!cmyk) {
    out.image.layout = PixelLayout::Rgb8;
    out.image.data = std::move(s.buf);
  } else {
    out.image.layout = PixelLayout::Rgb8;
    out.image.data.resize(std::size_t(ow) * oh * 3);
    for (std::size_t i = 0, n = std::size_t(ow) * oh; i < n; ++i) {
      // The samples are inverted, so 255 means no ink and multiplying by K darkens. With C = 200
      // and K = 128 the result is (25600 + 127) / 255 = 100; K = 255 leaves the colour as it is
      // and K = 0 gives black.
      const unsigned k = s.buf[i * 4 + 3];
      for (int c = 0; c < 3; ++c)
        out.image.data[i * 3 + c] = static_cast<std::uint8_t>((s.buf[i * 4 + c] * k + 127) / 255);
    }
  }
  return out;
}

// The same choice as the scaled TurboJPEG path: the smallest of 1/8, 1/4,
// 1/2, 1/1 whose rounded-up size reaches the target on either side.
unsigned thumbnail_denom(std::uint32_t w, std::uint32_t h) {
  // For a stored 1600 by 1200 and a target of 400 by 300, 1/8 gives 200 by 150 and falls short on
  // both sides, while 1/4 gives 400 by 300 and is taken. One side reaching its target is enough.
  const Size target = thumbnail_target_size(w, h);
  for (unsigned d : {8u, 4u, 2u}) {
    const std::uint32_t sw = (w + d - 1) / d, sh = (h + d - 1) / d;
    if (sw >= target.width || sh >= target.height) return d;
  }
  return 1;
}

}  // namespace

// Decodes a JPEG at the smallest scale that still reaches the thumbnail target, so most of the
// inverse DCT work on a large photo is avoided. Error texts start with the stage that failed:
// "header:", "scale:" or "decode:". The unsupported pixel format message has no such prefix.
Result<ScaledJpeg> decode_jpeg_scaled(Bytes bytes) {
  TjHandle tj;
  if (!tj.h) return err("header: cannot start the JPEG decoder");
  int w = 0, h = 0, subsamp = 0, cs = 0;
  if (tjDecompressHeader3(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp, &cs) != 0) {
    // When the fallback fails too, TurboJPEG's own refusal is what gets reported. The size limit
    // is the exception, because there the header was readable and the image was turned down.
    const std::string refused = tj_message(tj.h);
    auto any = decode_with_libjpeg(bytes, thumbnail_denom);
    if (!any) return err(any.error() == "image too large" ? "decode: image too large" : "header: " + refused);
    return ScaledJpeg{std::move(any->image), any->header_size};
  }
  if (w <= 0 || h <= 0) return err("header: no image information");
  // Checked on the stored size, not the scaled one: a progressive file keeps
  // every coefficient of the full image while it decodes, at any scale.
  if (!pixels_within_limit(std::uint32_t(w), std::uint32_t(h))) return err("decode: image too large");
  const Size target = thumbnail_target_size(std::uint32_t(w), std::uint32_t(h));
  static const tjscalingfactor FACTORS[] = {{1, 8}, {1, 4}, {1, 2}, {1, 1}};
  int n = 0;
  tjscalingfactor* available = tjGetScalingFactors(&n);
  if (!available) return err("scale: " + tj_message(tj.h));
  std::optional<tjscalingfactor> chosen;
  for (const auto& f : FACTORS) {
    bool offered = false;
    // The library lists the factors it supports, so a wanted factor is used only if it is in that
    // list.
    for (int i = 0; i < n; ++i) offered |= available[i].num == f.num && available[i].denom == f.denom;
    if (!offered) continue;
    const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
    // Factors run from smallest to largest, so the first match is the cheapest. Full size is
    // accepted even when it misses the target, which covers images smaller than the thumbnail.
    if (std::uint32_t(sw) >= target.width || std::uint32_t(sh) >= target.height || f.num == f.denom) {
      chosen = f;
      break;
    }
  }
  if (!chosen) return err("scale: no scaling factor reaches the target");
  const tjscalingfactor sf = *chosen;
  const int sw = TJSCALED(w, sf), sh = TJSCALED(h, sf);
  if (!pixels_within_limit(std::uint32_t(sw), std::uint32_t(sh))) return err("decode: image too large");
  int pf;
  PixelLayout layout;
  if (cs == TJCS_GRAY) {
    pf = TJPF_GRAY;
    layout = PixelLayout::Gray8;
  } else if (cs == TJCS_CMYK || cs == TJCS_YCCK) {
    // The scaled path produces gray or RGB only; decode_jpeg is the one that converts four-channel
    // files decoded by TurboJPEG.
    return err("unsupported JPEG pixel format");
  } else {
    pf = TJPF_RGB;
    layout = PixelLayout::Rgb8;
  }
  ScaledJpeg out;
  out.header_size = {std::uint32_t(w), std::uint32_t(h)};
  out.image.width = std::uint32_t(sw);
  out.image.height = std::uint32_t(sh);
  out.image.layout = layout;
  // Sized before the call because TurboJPEG writes straight into this memory. The pitch argument
  // of 0 means tightly packed rows, which matches the raster.
  out.image.data.resize(out.image.expected_size());
  if (tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), out.image.data.data(), sw, 0, sh, pf,
                    TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.h) == TJERR_FATAL)
    return err("decode: " + tj_message(tj.h));
  return out;
}

// Decodes at a reduced scale whose long and short sides both reach the given lengths, whichever
// way the image is turned. An empty result covers failures, CMYK and YCCK files, layouts TurboJPEG
// refuses, and images for which only full size would do, so the caller needs another way to get
// the pixels.
std::optional<Raster> decode_jpeg_reaching(Bytes bytes, std::uint32_t long_side, std::uint32_t short_side) {
  TjHandle tj;
  if (!tj.h) return std::nullopt;
  int w = 0, h = 0, subsamp = 0, cs = 0;
  if (tjDecompressHeader3(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp, &cs) != 0)
    return std::nullopt;
  if (w <= 0 || h <= 0 || cs == TJCS_CMYK || cs == TJCS_YCCK) return std::nullopt;
  if (!pixels_within_limit(std::uint32_t(w), std::uint32_t(h))) return std::nullopt;
  const std::uint32_t stored_long = std::uint32_t(std::max(w, h)), stored_short = std::uint32_t(std::min(w, h));
  // Clamped to the stored size, since no scale can exceed it. A 600 by 400 image asked for 1000 on
  // the long side needs 600, which no reduction gives, so the result is empty.
  const std::uint32_t need_long = std::min(long_side, stored_long), need_short = std::min(short_side, stored_short);
  int n = 0;
  tjscalingfactor* available = tjGetScalingFactors(&n);
  if (!available) return std::nullopt;
  tjscalingfactor sf{1, 1};
  for (const int denom : {8, 4, 2}) {
    const tjscalingfactor f{1, denom};
    bool offered = false;
    for (int i = 0; i < n; ++i) offered |= available[i].num == 1 && available[i].denom == denom;
    const std::uint32_t sw = std::uint32_t(TJSCALED(w, f)), sh = std::uint32_t(TJSCALED(h, f));
    // Both sides must reach, unlike in decode_jpeg_scaled. For a stored 4000 by 3000 and a need of
    // 1000 by 700, 1/8 gives 500 by 375 and fails, then 1/4 gives 1000 by 750 and is chosen.
    if (offered && std::max(sw, sh) >= need_long && std::min(sw, sh) >= need_short) {
      sf = f;
      break;
    }
  }
  // The factor still has its starting value, so no offered reduction was large enough.
  if (sf.denom == 1) return std::nullopt;
  const int sw = TJSCALED(w, sf), sh = TJSCALED(h, sf);
  const int pf = cs == TJCS_GRAY ? TJPF_GRAY : TJPF_RGB;
  Raster out;
  out.width = std::uint32_t(sw);
  out.height = std::uint32_t(sh);
  out.layout = pf == TJPF_GRAY ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  out.data.resize(out.expected_size());
  // A non-zero return also covers warnings such as a truncated file. Only a fatal error discards
  // the image; otherwise the pixels decoded so far are kept.
  if (tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), out.data.data(), sw, 0, sh, pf,
                    TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.h) == TJERR_FATAL)
    return std::nullopt;
  return out;
}

// Decodes at full size into Gray8 or Rgb8. Layouts TurboJPEG refuses go to libjpeg with no scale,
// and CMYK and YCCK are converted to RGB here.
Result<Raster> decode_jpeg(Bytes bytes) {
  TjHandle tj;
  if (!tj.h) return err("cannot start the JPEG decoder");
  int w = 0, h = 0, subsamp = 0, cs = 0;
  if (tjDecompressHeader3(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp, &cs) != 0) {
    const std::string refused = tj_message(tj.h);
    auto any = decode_with_libjpeg(bytes, nullptr);
    if (!any) return err(any.error() == "image too large" ? any.error() : refused);
    return std::move(any->image);
  }
  if (w <= 0 || h <= 0) return err("no image information");
  if (!pixels_within_limit(std::uint32_t(w), std::uint32_t(h))) return err("image too large");
  Raster out;
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  const bool cmyk = cs == TJCS_CMYK || cs == TJCS_YCCK;
  const int pf = cs == TJCS_GRAY ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  // One, three or four bytes per pixel for gray, RGB and CMYK. The first two are moved into the
  // raster as they are; CMYK needs this separate buffer because its pixels shrink to three bytes.
  std::vector<std::uint8_t> buf(std::size_t(w) * h * tjPixelSize[pf]);
  if (tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), buf.data(), w, 0, h, pf,
                    TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.h) == TJERR_FATAL)
    return err(tj_message(tj.h));
  if (pf == TJPF_GRAY) {
    out.layout = PixelLayout::Gray8;
    out.data = std::move(buf);
  } else if (pf == TJPF_RGB) {
    out.layout = PixelLayout::Rgb8;
    out.data = std::move(buf);
  } else {
    // Adobe-style CMYK (what libjpeg hands out for CMYK and YCCK files is
    // stored inverted: 255 means no ink).
    out.layout = PixelLayout::Rgb8;
    out.data.resize(std::size_t(w) * h * 3);
    for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) {
      // Same arithmetic as in decode_with_libjpeg, so a file looks the same whichever decoder took
      // it.
      const unsigned k = buf[i * 4 + 3];
      for (int c = 0; c < 3; ++c) out.data[i * 3 + c] = static_cast<std::uint8_t>((buf[i * 4 + c] * k + 127) / 255);
    }
  }
  return out;
}

// ---- PNG ---------------------------------------------------------------------

namespace {

// Serves both as libpng's input and as the place its error text goes, so one pointer is registered
// for both callbacks. `pos` never passes the end of `bytes`.
struct PngReader {
  Bytes bytes;
  std::size_t pos = 0;
  std::string message;
};

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // Compared with what is left rather than by adding to `pos`, which could overflow. libpng has no
  // short reads, so too little data must be an error.
  if (n > r->bytes.size() - r->pos) png_error(png, "unexpected end of file");
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
}

// libpng requires that this does not return. The text is stored first, because the jump leads to
// the cleanup branch of png_decode_into, which only returns false.
void png_error_fn(png_structp png, png_const_charp msg) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  r->message = msg ? msg : "png error";
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

// Runs the libpng calls that may longjmp; no C++ objects with destructors
// live in this frame across setjmp.
bool png_decode_into(PngReader& reader, Raster& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_error_fn, png_warning_fn);
  if (!png) {
    reader.message = "cannot start the PNG decoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    reader.message = "cannot start the PNG decoder";
    return false;
  }
  png_bytep* rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_free(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, png_read_fn);
  // Raises libpng's own width and height limits to the format's maximum, so that
  // pixels_within_limit decides instead. A very long but thin image then still decodes.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // Bounds the memory a single chunk may claim, which the pixel limit does not cover.
  png_set_chunk_malloc_max(png, 64 * 1024 * 1024);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  // Raised through libpng so that this check shares the cleanup branch above with the library's
  // own errors.
  if (!pixels_within_limit(w, h)) png_error(png, "image too large");
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  // Together with the palette expansion this leaves only 8 or 16 bits per sample, the two depths
  // the layouts know. A 4-bit gray file with a tRNS chunk ends up as two channels of 8 bits,
  // GrayAlpha8.
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // native little-endian samples
  png_set_interlace_handling(png);
  // Applies the transformations requested so far to `info`. Channels, depth and row size read
  // before this call would describe the stored file instead of the output.
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int out_depth = png_get_bit_depth(png, info);
  const bool wide = out_depth == 16;
  switch (channels) {
    case 1: out.layout = wide ? PixelLayout::Gray16 : PixelLayout::Gray8; break;
    case 2: out.layout = wide ? PixelLayout::GrayAlpha16 : PixelLayout::GrayAlpha8; break;
    case 3: out.layout = wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8; break;
    default: out.layout = wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8; break;
  }
  out.width = w;
  out.height = h;
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  // The rows are written directly into the raster, which has no padding. If libpng's row were
  // longer than the raster's, the last one would run past the buffer.
  if (rowbytes != out.width * out.bytes_per_pixel()) png_error(png, "unexpected row size");
  out.data.resize(out.expected_size());
  rows = static_cast<png_bytep*>(png_malloc(png, sizeof(png_bytep) * (h ? h : 1)));
  // One pointer per row into the raster; png_read_image needs them all at once because interlaced
  // files visit the rows in several passes.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.data.data() + y * rowbytes;
  png_read_image(png, rows);
  png_free(png, rows);
  rows = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

Result<Raster> decode_png(Bytes bytes) {
  PngReader reader{bytes, 0, {}};
  Raster out;
  // out.data may be resized inside; png_error after that only leaves it
  // holding partial rows, which we discard.
  if (!png_decode_into(reader, out)) return err(reader.message.empty() ? "png decode failed" : reader.message);
  return out;
}

// ---- TIFF --------------------------------------------------------------------

namespace {

// The file libtiff sees through the callbacks below: borrowed bytes and a position. It has to
// outlive the TIFF handle.
struct TiffMem {
  Bytes bytes;
  toff_t pos = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  // A seek may leave the position past the end, so this test comes before the subtraction, which
  // would otherwise wrap.
  if (m->pos >= m->bytes.size()) return 0;
  const tsize_t avail = static_cast<tsize_t>(m->bytes.size() - m->pos);
  const tsize_t k = n < avail ? n : avail;
  std::memcpy(buf, m->bytes.data() + m->pos, static_cast<std::size_t>(k));
  m->pos += static_cast<toff_t>(k);
  return k;
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  // Offsets are unsigned, so a backward seek relies on wrap-around: in a file of 1000 bytes, an
  // offset of -8 from the end lands on 992.
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size();
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMem*>(h)->bytes.size(); }
// Zero means that mapping is not available, so libtiff fetches everything through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// Per thread, so decodes running side by side do not mix their messages. decode_tiff clears it
// first, or a failure without a message would report an earlier file's error.
thread_local std::string tiff_last_error;

int tiff_error_handler(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_last_error = buf;
  // Non-zero marks the error as handled, which keeps libtiff from passing it on to the global
  // handler as well.
  return 1;
}
int tiff_warning_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

// Decodes the first image in the file to Rgba8 through libtiff's RGBA interface, which takes care
// of the many sample formats and compressions.
Result<Raster> decode_tiff(Bytes bytes) {
  TiffMem mem{bytes};
  tiff_last_error.clear();
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error_handler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning_handler, nullptr);
  // Caps a single allocation inside libtiff, since tags in the file can ask for far more memory
  // than the image size suggests.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(MAX_DECODE_BYTES));
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                tiff_map, tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return err(tiff_last_error.empty() ? "not a TIFF file" : tiff_last_error);
  std::uint32_t w = 0, h = 0;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (w == 0 || h == 0 || !pixels_within_limit(w, h)) {
    TIFFClose(tif);
    return err(w == 0 || h == 0 ? "no image information" : "image too large");
  }
  char emsg[1024] = "";
  // Asks whether the RGBA interface can handle this file before the raster is allocated, and gives
  // the reason if not.
  if (!TIFFRGBAImageOK(tif, emsg)) {
    TIFFClose(tif);
    return err(emsg);
  }
  Raster out;
  out.width = w;
  out.height = h;
  out.layout = PixelLayout::Rgba8;
  out.data.resize(out.expected_size());
  // Ask for the file's own orientation, so the rows come as stored and the
  // EXIF orientation step turns them exactly once.
  const int ok = TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<std::uint32_t*>(out.data.data()), orientation, 0);
  TIFFClose(tif);
  if (!ok) return err(tiff_last_error.empty() ? "TIFF decode failed" : tiff_last_error);
  // TIFFRGBA packs ABGR in a native 32-bit word: on little-endian that is
  // R, G, B, A in memory already.
  return out;
}

// ---- WebP (still) ------------------------------------------------------------

Result<Raster> decode_webp_still(Bytes bytes) {
  // The header alone gives size, alpha and animation, so the limit is checked before any pixel
  // memory is reserved.
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return err("invalid WebP header");
  if (!pixels_within_limit(std::uint32_t(f.width), std::uint32_t(f.height))) return err("image too large");
  if (f.has_animation) {
    // First frame of an animation.
    auto frames = open_webp_frames(bytes);
    if (!frames) return err(frames.error());
    auto first = frames.value()->next();
    if (!first) return err(first.error());
    if (!first.value()) return err("no frames");
    return std::move(first.value()->image);
  }
  Raster out;
  out.width = std::uint32_t(f.width);
  out.height = std::uint32_t(f.height);
  out.layout = f.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  out.data.resize(out.expected_size());
  const int stride = int(out.width * out.bytes_per_pixel());
  const std::uint8_t* r =
      f.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride)
                  : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride);
  if (!r) return err("WebP decode failed");
  return out;
}

namespace {

// Steps through an animation, returning full canvases already composed by the library rather than
// the partial frames stored in the file. An empty value marks the end and an error a frame that
// failed.
class WebpFrames final : public FrameSource {
 public:
  WebpFrames(std::vector<std::uint8_t> copy, WebPAnimDecoder* dec, Size canvas)
      : copy_(std::move(copy)), dec_(dec), canvas_(canvas) {}
  // Runs before the members are destroyed, so the decoder goes while the bytes it reads still
  // exist.
  ~WebpFrames() override { WebPAnimDecoderDelete(dec_); }
  Size canvas() const override { return canvas_; }
  Result<std::optional<AnimationFrame>> next() override {
    if (!WebPAnimDecoderHasMoreFrames(dec_)) return std::optional<AnimationFrame>{};
    std::uint8_t* buf = nullptr;
    int ts = 0;
    if (!WebPAnimDecoderGetNext(dec_, &buf, &ts)) return err("frame decode failed");
    AnimationFrame f;
    f.image.width = canvas_.width;
    f.image.height = canvas_.height;
    f.image.layout = PixelLayout::Rgba8;
    // The buffer belongs to the decoder and is reused for the next frame, so the pixels are
    // copied.
    f.image.data.assign(buf, buf + f.image.expected_size());
    // The library reports when a frame ends, counted from the start. Timestamps 100 and 250 give
    // delays of 100 and 150 ms; one that does not advance gives 0.
    f.delay_ms = ts > last_ts_ ? std::uint32_t(ts - last_ts_) : 0;
    last_ts_ = ts;
    return std::optional<AnimationFrame>(std::move(f));
  }

 private:
  std::vector<std::uint8_t> copy_;  // the decoder borrows these bytes
  WebPAnimDecoder* dec_;
  Size canvas_;
  int last_ts_ = 0;
};

}  // namespace

Result<std::unique_ptr<FrameSource>> open_webp_frames(Bytes bytes) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return err("webp decode: invalid header");
  if (!f.has_animation) return err(NOT_ANIMATED);
  // The frames may be read long after this call, so the source keeps its own copy instead of the
  // caller's bytes.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  WebPData data{copy.data(), copy.size()};
  WebPAnimDecoderOptions opt;
  if (!WebPAnimDecoderOptionsInit(&opt)) return err("webp decode: library version mismatch");
  opt.color_mode = MODE_RGBA;
  opt.use_threads = 0;
  // Check the canvas before the decoder allocates it.
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return err("webp decode: cannot parse the container");
  const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPDemuxDelete(demux);
  if (!pixels_within_limit(cw, ch)) return err("webp decode: image too large");
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opt);
  if (!dec) return err("webp decode: cannot open the animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec, &info)) {
    WebPAnimDecoderDelete(dec);
    return err("webp decode: cannot read the animation");
  }
  // Moving the vector hands over the same heap block, so the pointer the decoder took from `data`
  // stays valid. A copy here would leave it pointing at freed memory.
  return std::unique_ptr<FrameSource>(new WebpFrames(std::move(copy), dec, {info.canvas_width, info.canvas_height}));
}

// ---- sniffing ----------------------------------------------------------------

Result<Raster, DecodeError> decode_general(Bytes b) {
  // The size is compared first, so a file shorter than the signature simply does not match.
  auto starts = [&](std::initializer_list<std::uint8_t> m, std::size_t at = 0) {
    if (b.size() < at + m.size()) return false;
    return std::equal(m.begin(), m.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // Gives a plain decoder error the Failed kind: the format was recognised but the file could not
  // be decoded. Unrecognised is kept for bytes that match no signature.
  auto wrap = [](Result<Raster> r) -> Result<Raster, DecodeError> {
    if (r) return std::move(r).value();
    return Err<DecodeError>{{GeneralFailure::Failed, r.error()}};
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return wrap(decode_png(b));
  if (starts({0xFF, 0xD8, 0xFF})) return wrap(decode_jpeg(b));
  // Four bytes cover both GIF87a and GIF89a; only the first frame is decoded.
  if (starts({'G', 'I', 'F', '8'})) {
    auto frames = open_gif_frames(b);
    if (!frames) return Err<DecodeError>{{GeneralFailure::Failed, frames.error()}};
    auto first = frames.value()->next();
    if (!first) return Err<DecodeError>{{GeneralFailure::Failed, first.error()}};
    if (!first.value()) return Err<DecodeError>{{GeneralFailure::Failed, "no frames"}};
    return std::move(first.value()->image);
  }
  // Other RIFF files such as WAV share the first four bytes, so the form type at offset 8 is
  // needed; bytes 4 to 7 hold the length and are not looked at.
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return wrap(decode_webp_still(b));
  // The two byte orders of classic TIFF. The number after the order mark is 42, so BigTIFF, which
  // has 43, is not matched.
  if (starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A})) return wrap(decode_tiff(b));
  if (starts({'B', 'M'})) return wrap(decode_bmp(b));
  if (starts({0x00, 0x00, 0x01, 0x00})) return wrap(decode_ico(b));
  if (starts({'q', 'o', 'i', 'f'})) return wrap(decode_qoi(b));
  if (starts({'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'})) return wrap(decode_farbfeld(b));
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return wrap(decode_pnm(b));
  if (starts({'D', 'D', 'S', ' '})) return wrap(decode_dds(b));
  if (starts({'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'}) || starts({'#', '?', 'R', 'G', 'B', 'E'}))
    return wrap(decode_hdr(b));
  if (starts({0x76, 0x2F, 0x31, 0x01})) return wrap(decode_exr(b));
  return Err<DecodeError>{{GeneralFailure::Unrecognised, "unrecognised image format"}};
}

}  // namespace lumora::thumbnail
