// Small JPEG previews of files the interface cannot show itself: camera RAW
// (its embedded preview) and HEIC/HEIF (an embedded thumbnail when it is big
// enough, else the primary image). Nothing is written anywhere.
//
// Log target: lumora_lib::thumbnail_command (the embedded-thumbnail line).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "thumbnail/raster.hpp"

namespace lumora::thumbnail {

inline constexpr std::uint32_t RAW_PREVIEW_MAX_SIDE = 800;
inline constexpr int RAW_PREVIEW_QUALITY = 80;
inline constexpr std::uint32_t HEIC_PREVIEW_MAX_SIDE = 600;
inline constexpr int HEIC_PREVIEW_QUALITY = 75;
// An embedded HEIF thumbnail smaller than this on either side is not used.
inline constexpr int HEIC_MIN_EMBEDDED_SIDE = 200;

// Scales the image down (never up) so its longer side is `max_side`, each
// side round(side * max_side / longer side); Lanczos3, else a quiet triangle
// fit. Then 8-bit RGB (alpha dropped) as JPEG. Error "encode preview: ...".
Result<std::vector<std::uint8_t>> encode_jpeg_scaled(const Raster& image, std::uint32_t max_side, int quality);

// The RAW file's embedded preview, turned upright by its EXIF orientation,
// at most 800 pixels, quality 80. Errors: "invalid path" for a path with a
// control byte, those of decode_raw_preview, "encode preview: ...".
Result<std::vector<std::uint8_t>> convert_raw_to_jpeg(const std::string& path);

// The HEIF file's first embedded thumbnail when it is at least 200 x 200,
// else the decoded primary image; at most 600 pixels, quality 75. The
// decoder applies the file's own rotation. Errors: "invalid path",
// "heif open: ...", "heif handle: ...", "heif decode: ...", the texts of
// heif_image_to_raster, "encode preview: ...".
Result<std::vector<std::uint8_t>> convert_heic_to_jpeg(const std::string& path);

}  // namespace lumora::thumbnail
