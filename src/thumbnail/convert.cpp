/*
 * Turns a RAW or HEIC file into the bytes of a small JPEG held in memory. Both conversions check
 * the path, get a Raster and end in encode_jpeg_scaled, which shrinks and encodes it. The HEIC
 * path first tries the thumbnail stored in the file and decodes the primary image only when that
 * yields nothing; its libheif objects sit in one HeifHandles that frees them on every return.
 */
#include "thumbnail/convert.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "thumbnail/heif_source.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/orientation.hpp"
#include "thumbnail/raw_preview.hpp"
#include "thumbnail/resize.hpp"

namespace lumora::thumbnail {

namespace {

constexpr std::string_view CONVERT_LOG_TARGET = "lumora_lib::thumbnail_command";

// Rounds to the nearest pixel and keeps the result within 1 to the uint32 maximum. A 10000 x 3
// image with factor 0.08 gives 800 and 0.24, which rounds to 0 and is raised to 1. The negated
// test below also catches NaN.
std::uint32_t scaled_side(std::uint32_t side, double factor) {
  const double v = std::round(double(side) * factor);
  // A sliver image must not scale to nothing.
  if (!(v >= 1)) return 1;
  // Converting a double beyond the uint32 range is undefined behaviour, so the clamp comes before
  // the cast.
  if (v >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return std::uint32_t(v);
}

// Frees what libheif handed out, whichever way the conversion ends.
struct HeifHandles {
  // Null when the allocation fails; convert_heic_to_jpeg checks it before use.
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* primary = nullptr;
  heif_image_handle* thumb = nullptr;
  heif_image* image = nullptr;
  HeifHandles() = default;
  // Not copyable, because two copies would release the same libheif objects twice.
  HeifHandles(const HeifHandles&) = delete;
  HeifHandles& operator=(const HeifHandles&) = delete;
  ~HeifHandles() {
    // Released in the reverse order of acquisition: image, handles, then the context they came
    // from.
    if (image) heif_image_release(image);
    if (thumb) heif_image_handle_release(thumb);
    if (primary) heif_image_handle_release(primary);
    if (ctx) heif_context_free(ctx);
  }
};

// The sign test must come first: libheif reports sides as int, and a negative one cast to unsigned
// would become huge.
bool decodable_size(const heif_image_handle* h) {
  const int w = heif_image_handle_get_width(h), ht = heif_image_handle_get_height(h);
  return w > 0 && ht > 0 && pixels_within_limit(std::uint32_t(w), std::uint32_t(ht));
}

heif_error decode_rgb(const heif_image_handle* h, heif_image** out) {
  // Asks for RGBA only when the image has alpha; the alpha is dropped later, when
  // encode_jpeg_scaled converts to RGB.
  const bool alpha = heif_image_handle_has_alpha_channel(h) != 0;
  return heif_decode_image(h, out, heif_colorspace_RGB,
                           alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
}

// The first listed thumbnail when it is big enough and decodes; any failure
// is dropped and the caller falls back to the primary image.
std::optional<Raster> embedded_thumbnail(HeifHandles& h) {
  heif_item_id first = 0;
  if (heif_image_handle_get_list_of_thumbnail_IDs(h.primary, &first, 1) < 1) return std::nullopt;
  // The handle goes into h.thumb, so the destructor frees it on each early return below.
  if (heif_image_handle_get_thumbnail(h.primary, first, &h.thumb).code != heif_error_Ok) return std::nullopt;
  const int w = heif_image_handle_get_width(h.thumb), ht = heif_image_handle_get_height(h.thumb);
  // Both sides must reach the minimum: 320 x 180 is refused because 180 is below 200. The size
  // check runs before decoding allocates pixels.
  if (w < HEIC_MIN_EMBEDDED_SIDE || ht < HEIC_MIN_EMBEDDED_SIDE || !decodable_size(h.thumb)) return std::nullopt;
  // Kept local and released here, which leaves h.image free for the primary image.
  heif_image* img = nullptr;
  if (decode_rgb(h.thumb, &img).code != heif_error_Ok) return std::nullopt;
  auto r = heif_image_to_raster(h.thumb, img);
  heif_image_release(img);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg_scaled(const Raster& image, std::uint32_t max_side, int quality) {
  const std::uint32_t m = std::max(image.width, image.height);
  std::optional<Raster> resized;
  if (m > max_side) {
    // One factor for both sides keeps the proportions: 4000 x 3000 with max_side 800 gives 0.2, so
    // 800 x 600.
    const double f = double(max_side) / double(m);
    const std::uint32_t w = scaled_side(image.width, f), h = scaled_side(image.height, f);
    auto r = resize_exact_lanczos(image, w, h);
    resized = r ? std::move(r).value() : resize_fit_triangle(image, w, h);
  }
  // `resized` is empty when the image already fits, and the caller's raster is then encoded at its
  // own size.
  auto bytes = encode_jpeg_bytes(to_rgb8(resized ? *resized : image), quality);
  if (!bytes) return err("encode preview: " + bytes.error());
  return std::move(bytes).value();
}

Result<std::vector<std::uint8_t>> convert_raw_to_jpeg(const std::string& path) {
  if (has_control_bytes(path)) return err("invalid path");
  auto preview = decode_raw_preview(path);
  if (!preview) return err(preview.error());
  Raster image = std::move(preview).value();
  // Orientation 1 is already upright, and a file without a readable orientation is left as it is.
  if (auto o = read_exif_orientation(path); o && *o != 1) image = apply_orientation(image, *o);
  return encode_jpeg_scaled(image, RAW_PREVIEW_MAX_SIDE, RAW_PREVIEW_QUALITY);
}

Result<std::vector<std::uint8_t>> convert_heic_to_jpeg(const std::string& path) {
  if (path.empty() || has_control_bytes(path)) return err("invalid path");
  HeifHandles h;
  if (!h.ctx) return err("heif open: out of memory");
  // Both settings go on the context before the file is read into it, so they are in force for the
  // parsing too.
  heif_context_set_max_decoding_threads(h.ctx, 1);
  heif_context_set_maximum_image_size_limit(h.ctx, 65535);
  auto source = read_heif_context_from_path(h.ctx, path);
  if (!source) return err("heif open: " + source.error());
  heif_error e = heif_context_get_primary_image_handle(h.ctx, &h.primary);
  if (e.code != heif_error_Ok) return err(std::string("heif handle: ") + e.message);

  if (auto thumb = embedded_thumbnail(h)) {
    log::info(CONVERT_LOG_TARGET, "[THUMB] Preview: used embedded thumbnail ({}x{}) for {}", thumb->width, thumb->height,
              path);
    return encode_jpeg_scaled(*thumb, HEIC_PREVIEW_MAX_SIDE, HEIC_PREVIEW_QUALITY);
  }
  // Checked only now, since a primary image too large to decode can still give a preview through
  // its thumbnail.
  if (!decodable_size(h.primary)) return err("heif decode: image too large or empty");
  e = decode_rgb(h.primary, &h.image);
  if (e.code != heif_error_Ok) return err(std::string("heif decode: ") + e.message);
  auto raster = heif_image_to_raster(h.primary, h.image);
  if (!raster) return err(raster.error());
  return encode_jpeg_scaled(*raster, HEIC_PREVIEW_MAX_SIDE, HEIC_PREVIEW_QUALITY);
}

}  // namespace lumora::thumbnail
