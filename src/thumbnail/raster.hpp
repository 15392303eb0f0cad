// The decoded image every thumbnail step passes around: packed rows, no
// padding, 8- or 16-bit channels. Conversions to the two layouts the
// resizer, encoders and hashes work in live here, so each decoder only has to
// produce what its codec gives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::thumbnail {

enum class PixelLayout : std::uint8_t { Gray8, GrayAlpha8, Rgb8, Rgba8, Gray16, GrayAlpha16, Rgb16, Rgba16 };

unsigned channels_of(PixelLayout layout);
bool is_16_bit(PixelLayout layout);
bool has_alpha(PixelLayout layout);

// Decoders refuse anything above this many bytes of 8-bit RGBA before they
// allocate (512 MiB).
inline constexpr std::uint64_t MAX_DECODE_BYTES = 512ull * 1024 * 1024;

// True when width x height x 4 fits under MAX_DECODE_BYTES.
bool pixels_within_limit(std::uint64_t width, std::uint64_t height);

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  // 16-bit samples are stored in native byte order.
  std::vector<std::uint8_t> data;

  std::size_t bytes_per_pixel() const { return channels_of(layout) * (is_16_bit(layout) ? 2u : 1u); }
  std::size_t expected_size() const {
    return static_cast<std::size_t>(width) * height * bytes_per_pixel();
  }
  bool consistent() const { return data.size() == expected_size(); }
};

// 8-bit RGBA copy (alpha 255 when the source has none; 16-bit samples become
// round(v / 257)).
Raster to_rgba8(const Raster& image);
// 8-bit RGB copy; alpha is dropped as it is, without compositing.
Raster to_rgb8(const Raster& image);

}  // namespace lumora::thumbnail
