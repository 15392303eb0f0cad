// Writers of the thumbnail files. Each writes the whole file to a temporary
// sibling and renames it over the target, so a reader never sees a torn
// file and a failure leaves the old file in place.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "thumbnail/codecs.hpp"
#include "thumbnail/raster.hpp"

namespace lumora::thumbnail {

// Writes `bytes` to `path` through a unique temporary sibling and a rename.
// The error is the system's message.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// errno of this thread's last write_file_atomic that failed, 0 after one
// that worked: callers tell a full or read-only volume from a bad image
// without every writer's error growing a code.
int last_write_errno();

// ENOSPC, EDQUOT, EROFS, EIO: the volume written to is at fault, not the
// image, so the work is to be tried again later rather than given up.
bool is_volume_errno(int code);

// "not enough space in <folder> (<cause>)" for a full volume or quota,
// "cannot write to <folder> (<cause>)" for a read-only or failing one.
std::string volume_error_text(const std::filesystem::path& folder, int code);

// Test seam: nonzero makes every write_file_atomic fail with that errno
// before it writes. 0 (off) unless a test sets it.
void set_write_fault(int code);

// libwebp's quality and method (0 fastest to 6 slowest; its default is 4).
struct WebpSettings {
  float quality = 75.0f;
  int method = 4;
};
// The grid thumbnails': method 2 at quality 76 keeps method 4's quality at
// 75 (PSNR 31.61 against 31.60 dB over the benchmark's photographs, 6 % more
// bytes) in under half the time, which was a quarter of a thumbnail's.
inline constexpr WebpSettings GRID_THUMBNAIL_WEBP{76.0f, 2};

// Lossy WebP with alpha (alpha compression on). Errors "encode webp: ...",
// "write webp: ...". Sides above 16,383 are refused by libwebp.
Status encode_thumbnail_webp(const std::filesystem::path& path, const Raster& image, WebpSettings settings);
Status encode_thumbnail_webp(const std::filesystem::path& path, const Raster& image, float quality);

// The WebP bytes themselves (for callers that keep them in memory).
Result<std::vector<std::uint8_t>> encode_webp_bytes(const Raster& image, WebpSettings settings);
Result<std::vector<std::uint8_t>> encode_webp_bytes(const Raster& image, float quality);

// Baseline JFIF JPEG, 4:4:4, quality 92; alpha dropped as it is. Errors
// "create: ...", "encode hq jpeg: ...".
Status encode_hq_jpeg(const std::filesystem::path& path, const Raster& image);

// JPEG bytes at any quality, 4:4:4 (crop and previews).
Result<std::vector<std::uint8_t>> encode_jpeg_bytes(const Raster& image, int quality);

// Animated GIF looping forever; each frame its own palette (exact when it
// has at most 256 colours, else NeuQuant at sampling factor 10). Errors
// "create: ...", "set repeat: ...", "encode gif: ...".
Status write_animated_gif(const std::filesystem::path& path, std::span<const AnimationFrame> frames);

}  // namespace lumora::thumbnail
