/*
 * Reads an image's EXIF orientation, turns pixels by such a value, and copies decoded HEIF planes
 * into packed rasters. Reading goes from file to bytes, to the TIFF block, to its first directory
 * and the orientation entry, and yields nothing at the first step that fails. The functions share
 * no state: the turn is applied only when a caller passes the value on.
 */
#include "thumbnail/orientation.hpp"
#include "base/file_read.hpp"

#include <libheif/heif.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace lumora::thumbnail {

std::optional<Orientation> read_exif_orientation(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return std::nullopt;
  return read_exif_orientation_from_bytes(*bytes);
}

Raster apply_orientation(const Raster& image, Orientation orientation) {
  // The copy loop does no bounds checks of its own, so an inconsistent raster is returned
  // unchanged.
  if (orientation < 2 || orientation > 8 || !image.consistent()) return image;
  const std::size_t w = image.width, h = image.height, bpp = image.bytes_per_pixel();
  const bool swap = orientation >= 5;
  Raster out;
  out.layout = image.layout;
  out.width = static_cast<std::uint32_t>(swap ? h : w);
  out.height = static_cast<std::uint32_t>(swap ? w : h);
  out.data.resize(image.data.size());
  const std::size_t ow = out.width, oh = out.height;
  const std::uint8_t* src = image.data.data();
  std::uint8_t* dst = out.data.data();
  for (std::size_t y = 0; y < oh; ++y) {
    for (std::size_t x = 0; x < ow; ++x) {
      // Works backwards from each output pixel to its source, so every output pixel is written
      // once. For 6 on a 3x2 image the output is 2x3: output (1, 0) reads source (0, 0), so the
      // top-left corner moves to the top right.
      std::size_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; sy = y; break;                 // mirror left-right
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;         // 180
        case 4: sx = x; sy = h - 1 - y; break;                 // mirror top-bottom
        case 5: sx = y; sy = x; break;                         // 90 cw + mirror = transpose
        case 6: sx = y; sy = h - 1 - x; break;                 // 90 cw
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;         // 270 cw + mirror
        case 8: sx = w - 1 - y; sy = x; break;                 // 270 cw
      }
      // Copies whole pixels, so 16-bit layouts need no case of their own.
      std::memcpy(dst + (y * ow + x) * bpp, src + (sy * w + sx) * bpp, bpp);
    }
  }
  return out;
}

Result<Raster> heif_image_to_raster(const heif_image_handle* handle, const heif_image* image) {
  const int w = heif_image_handle_get_width(handle);
  const int h = heif_image_handle_get_height(handle);
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  const std::size_t channels = alpha ? 4 : 3;
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  if (!plane) return err("no interleaved plane");
  Raster out;
  out.layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  // A negative size becomes 0 rather than wrapping to a huge unsigned one.
  out.width = static_cast<std::uint32_t>(w < 0 ? 0 : w);
  out.height = static_cast<std::uint32_t>(h < 0 ? 0 : h);
  // Must come before the resize below, so that an oversized image is refused before memory is
  // taken for it.
  if (!pixels_within_limit(out.width, out.height)) return err("image too large");
  const std::size_t row = out.width * channels;
  // The plane must cover what we copy: the decoded image can be smaller than
  // the handle claims when a decoder misbehaves.
  const int plane_w = heif_image_get_width(image, heif_channel_interleaved);
  const int plane_h = heif_image_get_height(image, heif_channel_interleaved);
  // When the plane does not fit, nothing is copied; the data stays empty and the consistency check
  // below reports the size mismatch.
  const bool plane_fits = plane_w >= w && plane_h >= h && stride >= 0 &&
                          static_cast<std::size_t>(stride) >= row;
  if (plane_fits && row > 0) {
    out.data.resize(row * out.height);
    // Row by row because the stride may include padding: 5 RGB pixels fill 15 bytes, though the
    // next row may start at 16.
    for (std::size_t r = 0; r < out.height; ++r)
      std::memcpy(out.data.data() + r * row, plane + r * static_cast<std::size_t>(stride), row);
  }
  if (!out.consistent()) return err(alpha ? "RGBA buffer size mismatch" : "RGB buffer size mismatch");
  return out;
}

}  // namespace lumora::thumbnail

#include "metadata/exif.hpp"

namespace lumora::thumbnail {

std::optional<Orientation> read_exif_orientation_from_bytes(std::span<const std::uint8_t> bytes) {
  const auto tiff = metadata::find_exif_tiff(bytes);
  if (!tiff) return std::nullopt;
  const auto entries = metadata::read_exif_ifd0(*tiff);
  // 0x0112 is the EXIF orientation tag.
  const metadata::ExifEntry* e = metadata::find_exif_entry(entries, 0x0112);
  if (!e) return std::nullopt;
  const auto v = metadata::exif_entry_first_unsigned(*e);
  // The range is checked before narrowing to 8 bits; otherwise 262 would pass as 6.
  if (!v || *v < 1 || *v > 8) return std::nullopt;
  return static_cast<Orientation>(*v);
}

}  // namespace lumora::thumbnail
