// EXIF orientation: reading it and turning pixels upright; and the HEIF
// decoder's output made into an ordinary raster.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "thumbnail/raster.hpp"

struct heif_image_handle;
struct heif_image;

namespace lumora::thumbnail {

// 1..8 as EXIF defines them.
using Orientation = std::uint8_t;

// Orientation of IFD0 of the EXIF block of an image held in memory (TIFF and
// TIFF-based RAW, JPEG, HEIF, PNG, WebP). Nothing for every failure, for a
// missing tag, and for 0 or values above 8. Never logs.
std::optional<Orientation> read_exif_orientation_from_bytes(std::span<const std::uint8_t> bytes);

// The same for a file on disk; an unreadable file gives nothing.
std::optional<Orientation> read_exif_orientation(const std::filesystem::path& path);

// The upright image: 1 (or any value outside 2..8) returns a copy; 5..8 swap
// width and height.
Raster apply_orientation(const Raster& image, Orientation orientation);

// Copies the interleaved plane of `image` (decoded from `handle` as 8-bit RGB,
// or RGBA when the handle has alpha) into a packed raster, dropping row
// padding. Errors: "no interleaved plane", "RGBA buffer size mismatch",
// "RGB buffer size mismatch".
Result<Raster> heif_image_to_raster(const heif_image_handle* handle, const heif_image* image);

}  // namespace lumora::thumbnail
