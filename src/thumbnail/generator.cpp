/*
 * Turns the bytes of one file into a thumbnail by picking a decoder from the extension. HEIF, RAW
 * and SVG sources end in an error result of their own when decoding fails, while gif, webp and jpg
 * sources that fail their first attempt drop through to decode_general. The static branches meet
 * in write_webp_result, mostly by way of write_static, which creates the shard folder, encodes,
 * clears stale thumbnails and then hashes. Errors of the volume itself, as told by
 * is_volume_errno, travel apart from ordinary ones so that the result can carry their code.
 */
#include "thumbnail/generator.hpp"

#include <cairo.h>
#include <libheif/heif.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>

#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/features.hpp"
#include "thumbnail/orientation.hpp"
#include "thumbnail/raw_preview.hpp"
#include "thumbnail/resize.hpp"

namespace lumora::thumbnail {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view LOG_TARGET = "lumora_lib::thumbnail_command";

// Converting a double outside the target range is undefined in C++, so the value is bounded first.
// The negated test also catches NaN: -3 and NaN give 0, 2.9 gives 2, and 5e9 gives 4294967295.
std::uint32_t u32_of(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// The orientation comes from the bytes passed in, not from the raster. For a RAW source these are
// the bytes of the whole file, so the preview is turned by the file's own tag. No tag, or the
// value 1, leaves the image as it is.
Raster upright(Raster image, std::span<const std::uint8_t> bytes) {
  const auto o = read_exif_orientation_from_bytes(bytes);
  if (!o || *o == 1) return image;
  return apply_orientation(image, *o);
}

void fill_hashes(ThumbnailResult& r, const Raster& thumb) {
  r.phash = compute_phash(thumb);
  auto f = compute_visual_features(thumb);
  r.visual_features = std::move(f.visual_features);
  r.color_palette = std::move(f.color_palette);
}

// An error returned here is not final: generate_thumbnail answers it by decoding the file as a
// still picture. Inner error texts are passed on unchanged because the caller compares them with
// NOT_ANIMATED.
Result<ThumbnailResult> animated_attempt(const fs::path& folder, const ThumbnailWorkItem& item, std::string_view ext,
                                         std::span<const std::uint8_t> bytes) {
  auto source = ext == "gif" ? open_gif_frames(bytes) : open_webp_frames(bytes);
  if (!source) return err(source.error());
  // Only a reference into source, which therefore has to outlive the collection of the frames.
  FrameSource& frames = *source.value();
  const Size canvas = frames.canvas();
  auto collected = collect_animation_frames(frames, canvas.width, canvas.height);
  if (!collected) return err(collected.error());
  AnimationFrames& anim = collected.value();
  if (!anim.first) return err("no frames decoded");
  ThumbnailResult r;
  r.id = item.id;
  r.status = "ok";
  // The hashes describe the first frame alone, in its scaled form.
  fill_hashes(r, *anim.first);
  r.width = canvas.width;
  r.height = canvas.height;
  const fs::path shard = thumbnail_path(folder, item.id);
  std::error_code ec;
  fs::create_directories(shard, ec);
  if (ec) return err("create dir: " + ec.message());
  // A file with a single frame is stored as a plain WebP, with neither a GIF nor a poster.
  if (anim.frames.size() < 2) {
    auto w = encode_thumbnail_webp(shard / (item.id + ".webp"), *anim.first, GRID_THUMBNAIL_WEBP);
    if (!w) return err(w.error());
    remove_stale_thumbnails(folder, item.id, "webp");
    r.thumbnail_ext = "webp";
    return r;
  }
  auto g = write_animated_gif(shard / (item.id + ".gif"), anim.frames);
  if (!g) return err(g.error());
  // The GIF is already on disk here, so a failed poster is logged and the result stays "ok".
  if (auto p = encode_thumbnail_webp(shard / (item.id + "_poster.webp"), *anim.first, GRID_THUMBNAIL_WEBP); !p)
    log::warn(LOG_TARGET, "[THUMB] poster webp for {} failed: {}", item.id, p.error());
  log::info(LOG_TARGET, "[THUMB] Saved animated GIF thumbnail for {}", item.id);
  // Runs after the new files are written, so a failed encode leaves the earlier thumbnail in
  // place.
  remove_stale_thumbnails(folder, item.id, "gif");
  r.thumbnail_ext = "gif";
  return r;
}

// Keeps the code in volume_errno besides the text, so a caller can tell a volume failure from a
// bad picture without parsing the message.
ThumbnailResult volume_error_result(const fs::path& folder, const ThumbnailWorkItem& item, int code) {
  ThumbnailResult r = thumbnail_error_result(item.id, volume_error_text(folder, code));
  r.volume_errno = code;
  return r;
}

// A volume error (see is_volume_errno) is returned; other failures are
// logged, the proxy being optional.
int write_proxy(const fs::path& folder, const ThumbnailWorkItem& item, const Raster& full, bool raw) {
  const fs::path shard = thumbnail_path(folder, item.id);
  std::error_code ec;
  fs::create_directories(shard, ec);
  // Another kind of failure does not stop here: the encode below is still tried, and its own error
  // gets logged.
  if (ec && is_volume_errno(ec.value())) return ec.value();
  if (auto s = encode_hq_jpeg(shard / (item.id + "_hq.jpg"), full); !s) {
    if (is_volume_errno(last_write_errno())) return last_write_errno();
    if (raw) log::warn(LOG_TARGET, "[THUMB] Failed to save HQ proxy for RAW {}: {}", item.id, s.error());
    else log::warn(LOG_TARGET, "[THUMB] Failed to save HQ proxy for {}: {}", item.id, s.error());
  }
  return 0;
}

// Writes an already resized thumbnail as WebP and builds the result; the
// reported size is the source's (after orientation).
ThumbnailResult write_webp_result(const fs::path& folder, const ThumbnailWorkItem& item, std::string_view ext,
                                  std::span<const std::uint8_t> bytes, const Raster& thumb, std::uint32_t width,
                                  std::uint32_t height, const MetadataExtractor& extractor) {
  const fs::path shard = thumbnail_path(folder, item.id);
  std::error_code ec;
  fs::create_directories(shard, ec);
  // Tested before the general case, which would turn the failure into plain text and lose the
  // code.
  if (ec && is_volume_errno(ec.value())) return volume_error_result(folder, item, ec.value());
  if (ec) return thumbnail_error_result(item.id, "create dir: " + ec.message());
  if (auto w = encode_thumbnail_webp(shard / (item.id + ".webp"), thumb, GRID_THUMBNAIL_WEBP); !w) {
    if (is_volume_errno(last_write_errno())) return volume_error_result(folder, item, last_write_errno());
    return thumbnail_error_result(item.id, "Failed to save WebP: " + w.error());
  }
  remove_stale_thumbnails(folder, item.id, "webp");
  ThumbnailResult r;
  r.id = item.id;
  r.status = "ok";
  fill_hashes(r, thumb);
  r.thumbnail_ext = "webp";
  r.width = width;
  r.height = height;
  // Read from the source bytes, not from the thumbnail, and only when the item asks for it.
  if (item.extract_metadata) r.extracted_metadata = extract_thumbnail_metadata(ext, bytes, item.id, extractor);
  return r;
}

// The size of the given raster sets both the target and the reported size, so the source must be
// upright and at full scale. A reduced decode has to call write_webp_result with the true size
// instead.
ThumbnailResult write_static(const fs::path& folder, const ThumbnailWorkItem& item, std::string_view ext,
                             std::span<const std::uint8_t> bytes, const Raster& source,
                             const MetadataExtractor& extractor) {
  const Raster thumb =
      resize_for_thumbnail(source, thumbnail_target_size(source.width, source.height), item.id);
  return write_webp_result(folder, item, ext, bytes, thumb, source.width, source.height, extractor);
}

}  // namespace

// Frames are scaled as they arrive, so no more than one unscaled frame is held here at a time. The
// loop stops at MAX_ANIMATION_FRAMES, at the end of the source, or at an error after at least one
// good frame.
Result<AnimationFrames> collect_animation_frames(FrameSource& source, std::uint32_t cw, std::uint32_t ch) {
  const Size target = thumbnail_target_size(cw, ch);
  AnimationFrames out;
  while (out.frames.size() < MAX_ANIMATION_FRAMES) {
    auto next = source.next();
    if (!next) {
      if (out.frames.empty() && !out.first) return err("frame decode: " + next.error());
      break;
    }
    if (!next.value()) break;
    AnimationFrame frame = std::move(*next.value());
    Raster scaled;
    // The target is worked out from the canvas, so every frame gets the same size. When the target
    // is not smaller on either side, the pixels are moved along without resampling.
    if (target.width < cw || target.height < ch) {
      auto r = resize_exact_lanczos(frame.image, target.width, target.height);
      // If the exact Lanczos resize fails, the triangle filter takes its place, so the frame is
      // not lost.
      scaled = r ? std::move(r).value() : resize_fit_triangle(frame.image, target.width, target.height);
    } else {
      scaled = std::move(frame.image);
    }
    // Copied rather than moved, since the next line still reads scaled. This copy keeps the layout
    // the frame had before the RGBA conversion.
    if (!out.first) out.first = scaled;
    out.frames.push_back({to_rgba8(scaled), frame.delay_ms});
  }
  return out;
}

Result<Raster> decode_heif(std::span<const std::uint8_t> bytes) {
  heif_context* ctx = heif_context_alloc();
  if (!ctx) return err("heif open: out of memory");
  // Covers every return below. Members still null were never obtained and are skipped; the image
  // and the handle go before the context they came from.
  struct Guard {
    heif_context* ctx;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    ~Guard() {
      if (image) heif_image_release(image);
      if (handle) heif_image_handle_release(handle);
      heif_context_free(ctx);
    }
  } g{ctx};
  heif_context_set_max_decoding_threads(ctx, 1);
  // Set before the read, so the limit already holds while the file is parsed.
  heif_context_set_maximum_image_size_limit(ctx, 65535);
  // The context refers to the caller's buffer instead of copying it, so the bytes must stay valid
  // until the guard frees the context.
  heif_error e = heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) return err(std::string("heif open: ") + e.message);
  e = heif_context_get_primary_image_handle(ctx, &g.handle);
  if (e.code != heif_error_Ok) return err(std::string("heif handle: ") + e.message);
  const int w = heif_image_handle_get_width(g.handle), h = heif_image_handle_get_height(g.handle);
  // Checked before decoding, so an oversized picture is turned down before its pixels are
  // allocated. The sign tests come first because the casts would turn a negative side into a huge
  // one.
  if (w <= 0 || h <= 0 || !pixels_within_limit(std::uint32_t(w), std::uint32_t(h)))
    return err("heif decode: image too large or empty");
  // Selects four interleaved bytes per pixel with alpha, or three without.
  const bool alpha = heif_image_handle_has_alpha_channel(g.handle) != 0;
  e = heif_decode_image(g.handle, &g.image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  if (e.code != heif_error_Ok) return err(std::string("heif decode: ") + e.message);
  return heif_image_to_raster(g.handle, g.image);
}

Result<Raster> render_svg(std::span<const std::uint8_t> bytes) {
  GError* error = nullptr;
  // No base file: references to other files cannot be resolved.
  RsvgHandle* handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
  if (!handle) {
    std::string msg = error ? error->message : "invalid SVG";
    if (error) g_error_free(error);
    return err("parse svg: " + msg);
  }
  struct Guard {
    RsvgHandle* h;
    ~Guard() { g_object_unref(h); }
  } guard{handle};
  gdouble dw = 0, dh = 0;
  // Without a size in pixels the viewBox stands in: a viewBox of 300 by 150 gives a 300x150
  // document. With neither, both sides become 0 and the check below rejects the document.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &dw, &dh)) {
    gboolean has_w, has_h, has_vb;
    RsvgLength lw, lh;
    RsvgRectangle vb;
    rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (has_vb) dw = vb.width, dh = vb.height;
    else dw = dh = 0;
  }
  const float w = float(dw), h = float(dh);
  // A zero, negative, infinite or NaN side cannot be scaled.
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return err("invalid document size");
  const float m = std::max(w, h);
  // Only ever shrinks. A 4800x1200 document gets scale 0.5 and becomes 2400x600; a 10000x1
  // document gets 0.24, its height rounds to 0 and is raised to 1.
  const float scale = m > 2400.0f ? 2400.0f / m : 1.0f;
  const std::uint32_t pw = std::max<std::uint32_t>(1, u32_of(std::round(double(w) * scale)));
  const std::uint32_t ph = std::max<std::uint32_t>(1, u32_of(std::round(double(h) * scale)));
  if (pw > 32767 || ph > 32767) return err("failed to create pixmap");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(pw), int(ph));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return err("failed to create pixmap");
  }
  cairo_t* cr = cairo_create(surface);
  // Each axis is scaled by its final pixel count, not by the common factor, so the drawing fills
  // the surface after rounding. For 10000x1 that is 0.24 across and 1 down.
  cairo_scale(cr, double(pw) / w, double(ph) / h);
  RsvgRectangle viewport{0, 0, double(w), double(h)};
  const gboolean ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  if (!ok) {
    // The message is copied before g_error_free releases it.
    std::string msg = error ? error->message : "render failed";
    if (error) g_error_free(error);
    cairo_surface_destroy(surface);
    return err(msg);
  }
  // Cairo requires a flush before the pixels are read directly, or pending drawing could be
  // missing.
  cairo_surface_flush(surface);
  const unsigned char* px = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Raster out;
  out.width = pw;
  out.height = ph;
  out.layout = PixelLayout::Rgba8;
  out.data.resize(out.expected_size());
  for (std::uint32_t y = 0; y < ph; ++y) {
    // Rows are found through cairo's stride, which may be wider than the pixels, while the output
    // rows are packed.
    const std::uint32_t* row = reinterpret_cast<const std::uint32_t*>(px + std::size_t(y) * std::size_t(stride));
    std::uint8_t* o = out.data.data() + std::size_t(y) * pw * 4;
    for (std::uint32_t x = 0; x < pw; ++x, o += 4) {
      // ARGB32 is a 32-bit word in native byte order with alpha on top, so shifts pick the
      // channels correctly on either endianness.
      const std::uint32_t v = row[x];
      std::uint8_t a = std::uint8_t(v >> 24), r = std::uint8_t(v >> 16), g = std::uint8_t(v >> 8), b = std::uint8_t(v);
      // Cairo stores colours multiplied by alpha, and Rgba8 output wants them plain. With alpha
      // 51, af is 0.2 and a stored 10 becomes 50. Alpha 0 is left out to avoid dividing by zero,
      // and at 255 nothing would change.
      if (a > 0 && a < 255) {
        const double af = a / 255.0;
        auto un = [&](std::uint8_t c) { return std::uint8_t(std::clamp(std::round(c / af), 0.0, 255.0)); };
        r = un(r), g = un(g), b = un(b);
      }
      o[0] = r, o[1] = g, o[2] = b, o[3] = a;
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

// Extensions are compared as given, so lower_ext must already be in lower case. Bytes must hold
// the complete file, because orientation and metadata are read from them again after decoding.
ThumbnailResult generate_thumbnail(const fs::path& folder, const ThumbnailWorkItem& item,
                                   std::optional<std::string_view> lower_ext, std::span<const std::uint8_t> bytes,
                                   const MetadataExtractor& extractor) {
  // Ids name files: an unsafe one gets no file I/O at all.
  if (!is_safe_id(item.id)) return thumbnail_unsupported_result(item.id);
  const std::string_view ext = lower_ext.value_or("");
  if (ext == "gif" || ext == "webp") {
    auto anim = animated_attempt(folder, item, ext, bytes);
    if (anim) return std::move(anim).value();
    // A WebP that is not animated is an ordinary case and falls through silently; other failures
    // are logged first.
    if (!(ext == "webp" && anim.error() == NOT_ANIMATED))
      log::warn(LOG_TARGET, "[THUMB] Animation decode failed for {}, falling back to static: {}", item.id,
                anim.error());
  } else if (ext == "heic" || ext == "heif") {
    // No call to upright here, since decode_heif already applies the file's transforms and a
    // second turn would be wrong.
    auto image = decode_heif(bytes);
    if (!image) return thumbnail_error_result(item.id, "HEIC decode failed: " + image.error());
    // A volume error ends the work before the thumbnail is tried.
    if (const int e = write_proxy(folder, item, image.value(), false)) return volume_error_result(folder, item, e);
    return write_static(folder, item, ext, bytes, image.value(), extractor);
  } else if (is_raw_extension(ext)) {
    auto preview = extract_raw_preview(bytes);
    if (!preview) return thumbnail_error_result(item.id, "RAW decode failed: " + preview.error());
    auto image = decode_jpeg(preview.value());
    if (!image) return thumbnail_error_result(item.id, "RAW decode failed: decode embedded JPEG: " + image.error());
    const Raster up = upright(std::move(image).value(), bytes);
    if (const int e = write_proxy(folder, item, up, true)) return volume_error_result(folder, item, e);
    return write_static(folder, item, ext, bytes, up, extractor);
  } else if (ext == "svg") {
    auto image = render_svg(bytes);
    if (!image) return thumbnail_error_result(item.id, "SVG decode failed: " + image.error());
    return write_static(folder, item, ext, bytes, image.value(), extractor);
  } else if (ext == "jpg" || ext == "jpeg") {
    if (auto scaled = decode_jpeg_scaled(bytes)) {
      // The source size is the stored one, whatever scale was decoded.
      const Size stored = scaled->header_size;
      Raster image = upright(std::move(scaled->image), bytes);
      const auto o = read_exif_orientation_from_bytes(bytes);
      // Orientations 5 to 8 include a quarter turn, so width and height trade places. A stored
      // 4000x3000 with orientation 6 is reported as 3000x4000, and the target follows that size
      // even when the decoded image is smaller.
      const bool swap = o && *o >= 5 && *o <= 8;
      const Size source = swap ? Size{stored.height, stored.width} : stored;
      const Size target = thumbnail_target_size(source.width, source.height);
      Raster thumb = resize_for_thumbnail(image, target, item.id);
      return write_webp_result(folder, item, ext, bytes, thumb, source.width, source.height, extractor);
    }
  }
  // Reached by the remaining extensions, and by gif, webp and jpg files whose first attempt
  // failed.
  auto image = decode_general(bytes);
  if (!image) {
    // The image data may be damaged where the metadata segments in front
    // of it are whole: those are kept, the picture still counts as failed.
    ThumbnailResult r = thumbnail_unsupported_result(item.id);
    if (item.extract_metadata) r.extracted_metadata = extract_thumbnail_metadata(ext, bytes, item.id, extractor);
    return r;
  }
  return write_static(folder, item, ext, bytes, upright(std::move(image).value(), bytes), extractor);
}

}  // namespace lumora::thumbnail
