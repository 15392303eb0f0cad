// DirectDraw Surface textures decoded by our own code: the top mip level of
// BC1, BC2 and BC3 (DXT1/3/5) blocks and of uncompressed RGB, luminance and
// alpha surfaces, in the plain and the DX10 header forms.
#include <algorithm>
#include <array>
#include <cstring>

#include "thumbnail/byte_reader.hpp"
#include "thumbnail/simple_codecs.hpp"

namespace lumora::thumbnail {
namespace {

// Flag bits of the pixel-format flags at offset 80. decode_dds tests DDPF_FOURCC first, so when it
// is set the other four are not looked at.
constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr std::uint32_t DDPF_ALPHA = 0x2;
constexpr std::uint32_t DDPF_FOURCC = 0x4;
constexpr std::uint32_t DDPF_RGB = 0x40;
constexpr std::uint32_t DDPF_LUMINANCE = 0x20000;

// Packs the characters lowest byte first, so the result compares directly with what le32 reads
// from the file: "DXT1" gives 0x31545844.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

enum class Block { None, Bc1, Bc2, Bc3 };

// Says where each channel sits in a little-endian pixel value of `bits` bits. A zero alpha mask
// means opaque, a luminance surface keeps its grey under `r`, and the flags choose how
// decode_masked fills the colour bytes. decode_dds fills this by position, so the field order
// matters.
struct Masks {
  std::uint32_t bits = 0, r = 0, g = 0, b = 0, a = 0;
  bool luminance = false, alpha_only = false;
};

// Widens each channel to 0..255 with rounding, so that 0 stays 0 and the maximum becomes 255. A
// red of 16 gives (16 * 255 + 15) / 31 = 132.
void rgb565(std::uint16_t c, std::uint8_t* out) {
  const unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  out[0] = std::uint8_t((r * 255 + 15) / 31);
  out[1] = std::uint8_t((g * 255 + 31) / 63);
  out[2] = std::uint8_t((b * 255 + 15) / 31);
  out[3] = 255;
}

// The 16 RGBA pixels of one colour block; `four` forces the four-colour mode
// (BC2 and BC3 colour blocks).
void colour_block(const std::uint8_t* p, bool four, std::array<std::uint8_t, 64>& px) {
  const std::uint16_t c0 = std::uint16_t(p[0] | p[1] << 8), c1 = std::uint16_t(p[2] | p[3] << 8);
  std::uint8_t pal[4][4];
  rgb565(c0, pal[0]);
  rgb565(c1, pal[1]);
  // The order of the two raw 16-bit endpoints is itself the mode switch, so they must be compared
  // before they are expanded. BC2 and BC3 carry alpha elsewhere and ignore that order.
  if (four || c0 > c1) {
    for (int c = 0; c < 3; ++c) {
      // Thirds between the endpoints, rounded: 255 and 0 give 170 for entry 2 and 85 for entry 3.
      pal[2][c] = std::uint8_t((2 * pal[0][c] + pal[1][c] + 1) / 3);
      pal[3][c] = std::uint8_t((pal[0][c] + 2 * pal[1][c] + 1) / 3);
    }
    pal[2][3] = pal[3][3] = 255;
  } else {
    // Three-colour mode: entry 2 is the midpoint and entry 3 is transparent black, which is how
    // BC1 stores its one-bit alpha.
    for (int c = 0; c < 3; ++c) pal[2][c] = std::uint8_t((pal[0][c] + pal[1][c]) / 2);
    pal[2][3] = 255;
    pal[3][0] = pal[3][1] = pal[3][2] = pal[3][3] = 0;
  }
  const std::uint32_t idx = std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 | std::uint32_t(p[6]) << 16 |
                            std::uint32_t(p[7]) << 24;
  // Two bits for each pixel, lowest bits first, row by row from the top left. The copy takes all
  // four bytes, alpha included, so the alpha functions must run after this one.
  for (int i = 0; i < 16; ++i) std::memcpy(&px[std::size_t(i) * 4], pal[(idx >> (2 * i)) & 3], 4);
}

// BC2 alpha: four bits a pixel, low nibble first. Multiplying by 17 spreads 0..15 exactly over
// 0..255. Only the alpha bytes change.
void explicit_alpha(const std::uint8_t* p, std::array<std::uint8_t, 64>& px) {
  for (int i = 0; i < 16; ++i) {
    const unsigned a = (p[i / 2] >> ((i % 2) * 4)) & 15;
    px[std::size_t(i) * 4 + 3] = std::uint8_t(a * 17);
  }
}

// BC3 alpha: two endpoints and sixteen 3-bit indices into an eight-entry palette. If the first
// endpoint is larger, six steps lie between them: 200 and 100 give 186 for entry 2. Otherwise four
// steps lie between them and entries 6 and 7 are fixed at 0 and 255: 100 and 200 give 120 for
// entry 2.
void interpolated_alpha(const std::uint8_t* p, std::array<std::uint8_t, 64>& px) {
  const unsigned a0 = p[0], a1 = p[1];
  std::uint8_t pal[8] = {std::uint8_t(a0), std::uint8_t(a1)};
  if (a0 > a1) {
    for (unsigned i = 1; i < 7; ++i) pal[i + 1] = std::uint8_t(((7 - i) * a0 + i * a1 + 3) / 7);
  } else {
    for (unsigned i = 1; i < 5; ++i) pal[i + 1] = std::uint8_t(((5 - i) * a0 + i * a1 + 2) / 5);
    pal[6] = 0;
    pal[7] = 255;
  }
  // The 3-bit indices cross byte borders (pixel 2 uses bits 6 to 8), so the six bytes are joined
  // into one number first.
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t(p[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) px[std::size_t(i) * 4 + 3] = pal[(bits >> (3 * i)) & 7];
}

Result<Raster> decode_blocks(const ByteReader& in, std::uint64_t data, std::uint32_t w, std::uint32_t h, Block kind) {
  // Sides round up to whole blocks, since a partial block is stored in full: 5 x 5 pixels take 2 x
  // 2 blocks, 32 bytes in BC1.
  const std::uint64_t bw = (std::uint64_t(w) + 3) / 4, bh = (std::uint64_t(h) + 3) / 4;
  const std::uint64_t block_bytes = kind == Block::Bc1 ? 8 : 16;
  // This one check covers every block read below, which goes through a raw pointer, and it comes
  // before the raster is allocated.
  if (!in.has(data, bw * bh * block_bytes)) return err("truncated DDS data");
  Raster out = make_raster(w, h, PixelLayout::Rgba8);
  std::array<std::uint8_t, 64> px{};
  for (std::uint64_t by = 0; by < bh; ++by) {
    for (std::uint64_t bx = 0; bx < bw; ++bx) {
      const std::uint8_t* p = in.b.data() + data + (by * bw + bx) * block_bytes;
      if (kind == Block::Bc1) {
        colour_block(p, false, px);
      } else {
        // The 16-byte kinds hold alpha in the first eight bytes and colour in the last eight.
        // Colour goes first because it sets alpha to 255.
        colour_block(p + 8, true, px);
        if (kind == Block::Bc2) explicit_alpha(p, px);
        else interpolated_alpha(p, px);
      }
      // Blocks at the right and bottom edges may reach past the image; the bounds drop those
      // pixels.
      for (std::uint64_t y = 0; y < 4 && by * 4 + y < h; ++y)
        for (std::uint64_t x = 0; x < 4 && bx * 4 + x < w; ++x)
          std::memcpy(out.data.data() + ((by * 4 + y) * w + bx * 4 + x) * 4, &px[(y * 4 + x) * 4], 4);
    }
  }
  return out;
}

Result<Raster> decode_masked(const ByteReader& in, std::uint64_t data, std::uint32_t w, std::uint32_t h,
                             const Masks& m) {
  // Only whole-byte pixels of up to four bytes pass, so the value always fits the 32-bit `v`
  // below.
  if (m.bits != 8 && m.bits != 16 && m.bits != 24 && m.bits != 32) return err("unsupported DDS bit depth");
  const std::uint64_t bpp = m.bits / 8;
  if (!in.has(data, std::uint64_t(w) * h * bpp)) return err("truncated DDS data");
  Raster out = make_raster(w, h, PixelLayout::Rgba8);
  for (std::uint64_t i = 0; i < std::uint64_t(w) * h; ++i) {
    std::uint32_t v = 0;
    // Little-endian assembly: the bytes 34 12 (hex) become 0x1234, the form the masks are written
    // for.
    for (std::uint64_t k = 0; k < bpp; ++k) v |= std::uint32_t(in.b[data + i * bpp + k]) << (8 * k);
    std::uint8_t* o = out.data.data() + i * 4;
    if (m.alpha_only) {
      o[0] = o[1] = o[2] = 0;
    } else if (m.luminance) {
      o[0] = o[1] = o[2] = masked_to_8bit(v, m.r);
    } else {
      o[0] = masked_to_8bit(v, m.r);
      o[1] = masked_to_8bit(v, m.g);
      o[2] = masked_to_8bit(v, m.b);
    }
    o[3] = m.a ? masked_to_8bit(v, m.a) : 255;
  }
  return out;
}

}  // namespace

Result<Raster> decode_dds(Bytes bytes) {
  const ByteReader in{bytes};
  // The magic and the 124-byte header make 128 bytes. Once they are known to be present, the fixed
  // offsets up to 104 can be read without further checks.
  if (!in.has(0, 128) || std::memcmp(bytes.data(), "DDS ", 4) != 0 || in.le32(4) != 124)
    return err("invalid DDS header");
  const std::uint32_t h = in.le32(12), w = in.le32(16);
  if (w == 0 || h == 0) return err("invalid DDS size");
  // Must precede the decoders, which size their buffers from these sides.
  if (!pixels_within_limit(w, h)) return err("image too large");
  const std::uint32_t pf_flags = in.le32(80), code = in.le32(84);
  std::uint64_t data = 128;
  if (pf_flags & DDPF_FOURCC) {
    if (code == fourcc("DXT1")) return decode_blocks(in, data, w, h, Block::Bc1);
    if (code == fourcc("DXT2") || code == fourcc("DXT3")) return decode_blocks(in, data, w, h, Block::Bc2);
    if (code == fourcc("DXT4") || code == fourcc("DXT5")) return decode_blocks(in, data, w, h, Block::Bc3);
    if (code != fourcc("DX10")) return err("unsupported DDS format");
    if (!in.has(128, 20)) return err("invalid DDS header");
    // The extra 20-byte header moves the pixel data from 128 to 148.
    data = 148;
    switch (in.le32(128)) {
      case 71: case 72: return decode_blocks(in, data, w, h, Block::Bc1);
      case 74: case 75: return decode_blocks(in, data, w, h, Block::Bc2);
      case 77: case 78: return decode_blocks(in, data, w, h, Block::Bc3);
      // The masks state the byte order: here red is the lowest byte, in the next two cases blue
      // is. The last of them has no alpha mask, so it decodes as opaque.
      case 28: case 29: return decode_masked(in, data, w, h, {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, false, false});
      case 87: case 91: return decode_masked(in, data, w, h, {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, false, false});
      case 88: case 93: return decode_masked(in, data, w, h, {32, 0xFF0000, 0xFF00, 0xFF, 0, false, false});
      default: return err("unsupported DDS format");
    }
  }
  Masks m;
  m.bits = in.le32(88);
  m.r = in.le32(92);
  m.g = in.le32(96);
  m.b = in.le32(100);
  // The alpha mask counts only when a flag declares alpha; otherwise it is taken as zero and
  // decode_masked writes 255.
  m.a = (pf_flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? in.le32(104) : 0;
  m.luminance = pf_flags & DDPF_LUMINANCE;
  m.alpha_only = (pf_flags & DDPF_ALPHA) && !(pf_flags & (DDPF_RGB | DDPF_LUMINANCE));
  if (!(pf_flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA))) return err("unsupported DDS format");
  return decode_masked(in, data, w, h, m);
}

}  // namespace lumora::thumbnail
