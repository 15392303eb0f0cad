// Thumbnail size rule and the resizers: separable Lanczos3 on premultiplied
// 8-bit RGBA to an exact size, and a triangle filter that fits a box, used
// only when the first one fails.
#pragma once
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "thumbnail/raster.hpp"

namespace lumora::thumbnail {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// About 160,000 pixels at the source's aspect ratio, short side at least 200,
// long side at most 1,000 (the cap wins); 0 x anything gives 400 x 400.
Size thumbnail_target_size(std::uint32_t width, std::uint32_t height);

// Exactly width x height, 8-bit RGBA. Errors "Resize error: ..." for empty
// or oversized images.
Result<Raster> resize_exact_lanczos(const Raster& image, std::uint32_t width, std::uint32_t height);

// Fits the image into the box keeping its aspect ratio, triangle filter, in
// the image's own layout. Never fails; the box equal to the image copies it.
Raster resize_fit_triangle(const Raster& image, std::uint32_t box_width, std::uint32_t box_height);

// The generator's resize step: unchanged when the target is not smaller than
// the image; Lanczos3 to the target, or the logged triangle fallback.
Raster resize_for_thumbnail(const Raster& image, Size target, std::string_view id_for_log);

}  // namespace lumora::thumbnail
