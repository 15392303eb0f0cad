// Bounded reads from outside bytes for our own decoders: every access is
// checked against the length first and reads 0 past the end.
#pragma once
#include <cstdint>
#include <span>

#include "thumbnail/raster.hpp"

namespace lumora::thumbnail {

struct ByteReader {
  std::span<const std::uint8_t> b;
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
  std::uint16_t le16(std::uint64_t at) const { return has(at, 2) ? std::uint16_t(b[at] | b[at + 1] << 8) : 0; }
  std::uint32_t le32(std::uint64_t at) const {
    return has(at, 4) ? std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                            std::uint32_t(b[at + 3]) << 24
                      : 0;
  }
  std::uint64_t le64(std::uint64_t at) const {
    return has(at, 8) ? std::uint64_t(le32(at)) | std::uint64_t(le32(at + 4)) << 32 : 0;
  }
  std::uint32_t be32(std::uint64_t at) const {
    return has(at, 4) ? std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
                            std::uint32_t(b[at + 3])
                      : 0;
  }
};

// A zero-filled raster of the size; callers check pixels_within_limit first.
inline Raster make_raster(std::uint32_t w, std::uint32_t h, PixelLayout layout) {
  Raster r;
  r.width = w;
  r.height = h;
  r.layout = layout;
  r.data.assign(r.expected_size(), 0);
  return r;
}

// Scale a masked field to 8 bits.
inline std::uint8_t masked_to_8bit(std::uint32_t v, std::uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  std::uint32_t m = mask >> shift;
  int bits = 0;
  while (bits < 32 && ((m >> bits) & 1)) ++bits;
  const std::uint32_t x = (v & mask) >> shift;
  const std::uint32_t maxv = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  return static_cast<std::uint8_t>((std::uint64_t(x) * 255 + maxv / 2) / maxv);
}

}  // namespace lumora::thumbnail
