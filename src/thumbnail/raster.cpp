/*
 * Answers questions about pixel layouts and converts rasters to 8-bit RGB or RGBA. Both
 * conversions run through convert(), where Reader hides the sample width, so the loop only has to
 * tell channel counts apart.
 */
#include "thumbnail/raster.hpp"

#include <cstring>

namespace lumora::thumbnail {

unsigned channels_of(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::Gray16: return 1;
    case PixelLayout::GrayAlpha8:
    case PixelLayout::GrayAlpha16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16: return 4;
  }
  return 4;
}

bool is_16_bit(PixelLayout layout) {
  return layout == PixelLayout::Gray16 || layout == PixelLayout::GrayAlpha16 ||
         layout == PixelLayout::Rgb16 || layout == PixelLayout::Rgba16;
}

bool has_alpha(PixelLayout layout) {
  return layout == PixelLayout::GrayAlpha8 || layout == PixelLayout::Rgba8 ||
         layout == PixelLayout::GrayAlpha16 || layout == PixelLayout::Rgba16;
}

bool pixels_within_limit(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return true;
  // Bounding each side first guards the product against wrapping round to a small number.
  if (width > MAX_DECODE_BYTES || height > MAX_DECODE_BYTES) return false;
  // Counts four bytes per pixel, whatever the layout.
  return width * height <= MAX_DECODE_BYTES / 4;
}

namespace {

// Channel k of pixel i as 8 bits.
struct Reader {
  // Only a reference: the raster must outlive the reader.
  const Raster& r;
  unsigned ch;
  bool wide;
  std::uint8_t at(std::size_t i, unsigned k) const {
    if (!wide) return r.data[i * ch + k];
    std::uint16_t v;
    // Copied out because the byte buffer promises no 16-bit alignment; samples are in native byte
    // order.
    std::memcpy(&v, r.data.data() + (i * ch + k) * 2, 2);
    // Rounds to nearest, since 65535 is 255 * 257: 128 gives 0, 129 gives 1, 32768 gives 128.
    return static_cast<std::uint8_t>((v + 128u) / 257u);
  }
};

Raster convert(const Raster& image, bool alpha) {
  Raster out;
  out.width = image.width;
  out.height = image.height;
  out.layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const unsigned oc = alpha ? 4 : 3;
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  if (image.layout == out.layout) {
    out.data = image.data;
    return out;
  }
  out.data.resize(n * oc);
  Reader rd{image, channels_of(image.layout), is_16_bit(image.layout)};
  // Too little data gives a zero-filled raster of full size: black, and fully transparent in RGBA.
  if (image.data.size() < image.expected_size()) return out;
  std::uint8_t* o = out.data.data();
  for (std::size_t i = 0; i < n; ++i, o += oc) {
    // Layouts without alpha come out opaque.
    std::uint8_t r, g, b, a = 255;
    switch (rd.ch) {
      case 1: r = g = b = rd.at(i, 0); break;
      case 2: r = g = b = rd.at(i, 0); a = rd.at(i, 1); break;
      case 3: r = rd.at(i, 0); g = rd.at(i, 1); b = rd.at(i, 2); break;
      default: r = rd.at(i, 0); g = rd.at(i, 1); b = rd.at(i, 2); a = rd.at(i, 3); break;
    }
    o[0] = r;
    o[1] = g;
    o[2] = b;
    if (alpha) o[3] = a;
  }
  return out;
}

}  // namespace

Raster to_rgba8(const Raster& image) { return convert(image, true); }
// Alpha is dropped, not blended: a transparent red pixel becomes plain red.
Raster to_rgb8(const Raster& image) { return convert(image, false); }

}  // namespace lumora::thumbnail
