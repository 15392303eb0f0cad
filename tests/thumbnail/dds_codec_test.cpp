// DDS files built here: block-compressed and uncompressed surfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "thumbnail/codecs.hpp"
#include "thumbnail/fixture_files.hpp"
#include "thumbnail/simple_codecs.hpp"

namespace lumora::thumbnail {
namespace {

using ByteVec = std::vector<std::uint8_t>;

void put32(ByteVec& b, std::uint32_t v) { fixtures::put_le32(b, v); }

struct PixelFormat {
  std::uint32_t flags = 0, fourcc = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
};

// Packs the first letter into the lowest byte, so put32 writes the four letters in reading order.
// The string needs at least four characters, since they are read without a length check. The cast
// to an unsigned byte comes first so that a negative char cannot spread its sign into the higher
// bytes.
std::uint32_t cc(const char* s) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Lays out magic, header, optional extension and surface data in that order. The fields after the
// magic add up to the declared 124 bytes: 16 for size, flags, height and width, 12, 44 reserved,
// 32 for the pixel format and 20 for the last five words. Height goes before width, the reverse of
// the parameter order.
ByteVec dds(std::uint32_t w, std::uint32_t h, const PixelFormat& pf, const ByteVec& data,
            std::optional<std::uint32_t> dxgi = std::nullopt) {
  ByteVec b = {'D', 'D', 'S', ' '};
  put32(b, 124);
  put32(b, 0x1007);  // caps, height, width, pixel format
  put32(b, h);
  put32(b, w);
  for (int i = 0; i < 3; ++i) put32(b, 0);   // pitch, depth, mip count
  for (int i = 0; i < 11; ++i) put32(b, 0);  // reserved
  put32(b, 32);
  for (std::uint32_t v : {pf.flags, pf.fourcc, pf.bits, pf.r, pf.g, pf.b, pf.a}) put32(b, v);
  for (int i = 0; i < 5; ++i) put32(b, 0);  // caps 1-4, reserved
  // The extension of five 32-bit words depends on the argument alone, not on the code in pf, so a
  // test can build a file in which the two disagree.
  if (dxgi) {
    put32(b, *dxgi);
    for (int i = 0; i < 4; ++i) put32(b, i == 0 ? 3 : 0);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// BC1 block: red (0xF800) and blue (0x001F) endpoints, one index for all.
ByteVec bc1_block(std::uint16_t c0, std::uint16_t c1, std::uint8_t index) {
  // A BC1 row holds four two-bit indices in one byte, so the index is copied to all four places: 2
  // becomes binary 10101010, or 0xAA. The index must lie in 0 to 3.
  const std::uint8_t row = std::uint8_t(index | index << 2 | index << 4 | index << 6);
  return {std::uint8_t(c0), std::uint8_t(c0 >> 8), std::uint8_t(c1), std::uint8_t(c1 >> 8), row, row, row, row};
}

// Assumes four bytes per pixel and coordinates inside the image, with no check of either. The
// values come back as int so that a failed comparison prints numbers instead of characters.
std::vector<int> pixel(const Raster& r, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = r.data.data() + (std::size_t(y) * r.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(DdsCodec, Bc1BlocksIncludingPartialEdgeBlocks) {
  ByteVec data;
  // A 6x6 surface takes 2x2 blocks, stored left to right and then down, and the right and bottom
  // blocks are only half used. Pixel (0,5) lies in the third block with index 2, two thirds red
  // and one third blue: 255 * 2 / 3 = 170 and 255 / 3 = 85.
  for (std::uint8_t i : {0, 1, 2, 3}) {
    auto blk = bc1_block(0xF800, 0x001F, i);
    data.insert(data.end(), blk.begin(), blk.end());
  }
  auto r = decode_general(dds(6, 6, {0x4, cc("DXT1")}, data));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->width, 6u);
  EXPECT_EQ(pixel(*r, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*r, 5, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*r, 0, 5), (std::vector<int>{170, 0, 85, 255}));
  EXPECT_EQ(pixel(*r, 5, 5), (std::vector<int>{85, 0, 170, 255}));
  // c0 <= c1: three colours and transparent black.
  auto three = decode_dds(dds(4, 4, {0x4, cc("DXT1")}, bc1_block(0x001F, 0xF800, 3)));
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(pixel(*three, 2, 2), (std::vector<int>{0, 0, 0, 0}));
}

TEST(DdsCodec, Bc2AndBc3Alpha) {
  // The low four bits belong to the earlier pixel: 0xA gives 10 * 17 = 170 for pixel 0, and 0x5
  // gives 5 * 17 = 85 for pixel 1.
  ByteVec bc2(8, 0x5A);  // alternating alpha 10 and 5 (x17)
  auto colour = bc1_block(0x001F, 0xF800, 0);  // four-colour mode even with c0 <= c1
  bc2.insert(bc2.end(), colour.begin(), colour.end());
  auto r2 = decode_dds(dds(4, 4, {0x4, cc("DXT3")}, bc2));
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(pixel(*r2, 0, 0), (std::vector<int>{0, 0, 255, 170}));
  EXPECT_EQ(pixel(*r2, 1, 0), (std::vector<int>{0, 0, 255, 85}));

  ByteVec bc3 = {200, 100, 0, 0, 0, 0, 0, 0};  // every index 0: alpha 200
  // Alpha indices are three bits wide, lowest bits first, after the two end values. Setting bit 0
  // of the first index byte therefore changes pixel 0 and leaves pixel 1 at index 0.
  bc3[2] = 0x01;                               // pixel 0 takes index 1: alpha 100
  bc3.insert(bc3.end(), colour.begin(), colour.end());
  auto r3 = decode_general(dds(4, 4, {0x4, 0, 0, 0, 0, 0, 0}, bc3, 77));
  ASSERT_FALSE(r3);  // the DX10 form needs the DX10 code
  auto dx10 = decode_general(dds(4, 4, {0x4, cc("DX10")}, bc3, 77));
  ASSERT_TRUE(dx10) << dx10.error().message;
  EXPECT_EQ(pixel(*dx10, 0, 0)[3], 100);
  EXPECT_EQ(pixel(*dx10, 1, 0)[3], 200);
  auto plain = decode_dds(dds(4, 4, {0x4, cc("DXT5")}, bc3));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->data, dx10->data);
}

TEST(DdsCodec, UncompressedMaskedSurfaces) {
  const ByteVec bgra = {10, 20, 30, 40, 50, 60, 70, 80};
  // The masks apply to a little-endian 32-bit value: bytes 10, 20, 30, 40 read as 0x281E140A, and
  // the red mask 0xFF0000 picks 0x1E, which is 30.
  auto r = decode_dds(dds(2, 1, {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, bgra));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(pixel(*r, 0, 0), (std::vector<int>{30, 20, 10, 40}));
  EXPECT_EQ(pixel(*r, 1, 0), (std::vector<int>{70, 60, 50, 80}));
  auto rgba = decode_dds(dds(2, 1, {0x4, cc("DX10")}, bgra, 28));
  ASSERT_TRUE(rgba) << rgba.error();
  EXPECT_EQ(pixel(*rgba, 0, 0), (std::vector<int>{10, 20, 30, 40}));
  // One 8-bit mask and no alpha mask: the value is copied to red, green and blue, and alpha is
  // filled with 255.
  auto lum = decode_dds(dds(2, 1, {0x20000, 0, 8, 0xFF}, {7, 9}));
  ASSERT_TRUE(lum) << lum.error();
  EXPECT_EQ(pixel(*lum, 1, 0), (std::vector<int>{9, 9, 9, 255}));
  // A mask covering all 32 bits is the widest possible one, where shifting a 32-bit value by the
  // mask width would be undefined in C++. Success is all that is asserted here.
  auto all_bits = decode_dds(dds(1, 1, {0x40, 0, 32, 0xFFFFFFFFu, 0, 0}, {1, 2, 3, 4}));
  ASSERT_TRUE(all_bits) << all_bits.error();
}

TEST(DdsCodec, RefusesBombsAndShortData) {
  // The sizes sit just below what is needed: 8x8 in BC1 takes four 8-byte blocks, 32 bytes, and
  // gets 24; 2x2 at 32 bits takes 16 and gets 15. The 70000x70000 case has no data at all, yet
  // must report its size and not the missing data.
  struct Case {
    ByteVec bytes;
    std::string error;
  } cases[] = {
      {dds(70000, 70000, {0x4, cc("DXT1")}, {}), "image too large"},
      {dds(8, 8, {0x4, cc("DXT1")}, ByteVec(8 * 3)), "truncated DDS data"},
      {dds(2, 2, {0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000}, ByteVec(15)), "truncated DDS data"},
      {dds(2, 2, {0x4, cc("ATI9")}, ByteVec(64)), "unsupported DDS format"},
      {dds(2, 2, {0x40, 0, 12, 0xF, 0xF0, 0xF00}, ByteVec(64)), "unsupported DDS bit depth"},
      {dds(0, 2, {0x4, cc("DXT1")}, ByteVec(64)), "invalid DDS size"},
  };
  for (const auto& c : cases) {
    auto r = decode_dds(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(decode_dds(ByteVec{'D', 'D', 'S', ' ', 1}).error(), "invalid DDS header");
}

}  // namespace
}  // namespace lumora::thumbnail
