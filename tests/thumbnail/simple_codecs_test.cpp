/*
 * Builds small BMP, ICO, PNM, QOI and farbfeld files in memory and compares the decoders' output
 * with pixels worked out by hand. The byte helpers append integers in the byte order a format
 * uses, and dib_24 supplies one bitmap that serves both as a BMP and as an icon payload. Some
 * tests then shorten or alter a valid buffer, so the rejection is due to that change alone.
 */
#include "thumbnail/simple_codecs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/image_builders.hpp"

namespace lumora::thumbnail {
namespace simple_codecs_test {
using test::ByteVec;

void le16(ByteVec& b, std::uint16_t v) { b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8)); }
void le32(ByteVec& b, std::uint32_t v) { le16(b, std::uint16_t(v)), le16(b, std::uint16_t(v >> 16)); }
void be32(ByteVec& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

// 2 x 2, 24-bit, bottom-up: top row red, green; bottom row blue, white.
ByteVec dib_24(bool with_file_header, bool icon) {
  ByteVec b;
  if (with_file_header) {
    b = {'B', 'M'};
    le32(b, 14 + 40 + 16);
    le32(b, 0);
    le32(b, 14 + 40);
  }
  le32(b, 40);
  le32(b, 2);
  // An icon's DIB declares colour rows plus mask rows, so two visible rows are stored as height 4.
  le32(b, icon ? 4 : 2);
  le16(b, 1);
  le16(b, 24);
  for (int i = 0; i < 6; ++i) le32(b, 0);
  // bottom row first, rows padded to 8 bytes
  b.insert(b.end(), {255, 0, 0, 255, 255, 255, 0, 0});
  b.insert(b.end(), {0, 0, 255, 0, 255, 0, 0, 0});
  // Mask rows also run bottom-up and pad to 4 bytes: 0x40 is binary 01000000, which sets the
  // second pixel of the bottom row.
  if (icon) b.insert(b.end(), {0x40, 0, 0, 0, 0, 0, 0, 0});  // AND mask: bottom-right transparent
  return b;
}

TEST(ThumbnailSimpleCodecs, Bmp) {
  auto r = decode_bmp(dib_24(true, false));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->layout, PixelLayout::Rgb8);
  EXPECT_EQ(r->data, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
  ByteVec cut = dib_24(true, false);
  cut.resize(cut.size() - 4);
  EXPECT_FALSE(decode_bmp(cut));
}

TEST(ThumbnailSimpleCodecs, BmpRle8) {
  // 3 x 2, palette 0 black, 1 red, 2 blue. Bottom row: run of 3 x index 2;
  // top row: absolute 1, 0, 1; then end of bitmap.
  ByteVec b = {'B', 'M'};
  le32(b, 0), le32(b, 0), le32(b, 14 + 40 + 12);
  le32(b, 40), le32(b, 3), le32(b, 2), le16(b, 1), le16(b, 8), le32(b, 1);
  for (int i = 0; i < 3; ++i) le32(b, 0);
  le32(b, 3), le32(b, 0);
  b.insert(b.end(), {0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0});
  // 3, 2 is the run and 0, 0 ends the line; 0, 3 announces three literal indices 1, 0, 1, followed
  // by a pad byte for 16-bit alignment; 0, 1 ends the bitmap.
  b.insert(b.end(), {3, 2, 0, 0, 0, 3, 1, 0, 1, 0, 0, 1});
  auto r = decode_bmp(b);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->data, (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255}));
}

TEST(ThumbnailSimpleCodecs, IcoWithDibAndPng) {
  const ByteVec dib = dib_24(false, true);
  ByteVec ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 24, 0};
  le32(ico, std::uint32_t(dib.size()));
  // The 6-byte header plus one 16-byte directory entry put the payload at offset 22.
  le32(ico, 22);
  ico.insert(ico.end(), dib.begin(), dib.end());
  auto r = decode_ico(ico);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->layout, PixelLayout::Rgba8);
  EXPECT_EQ(r->data[3], 255);
  EXPECT_EQ(r->data[15], 0);  // bottom-right masked out

  const ByteVec png = test::make_png(test::solid_image(3, 3, 9, 8, 7));
  ByteVec ico2 = {0, 0, 1, 0, 1, 0, 3, 3, 0, 0, 1, 0, 32, 0};
  le32(ico2, std::uint32_t(png.size()));
  le32(ico2, 22);
  ico2.insert(ico2.end(), png.begin(), png.end());
  auto p = decode_ico(ico2);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->width, 3u);
  // Byte 18 is the low byte of the offset, so 22 becomes 255 and offset plus size exceeds the
  // buffer whatever the PNG's length.
  ico2[18] = 0xFF;  // offset far outside
  EXPECT_FALSE(decode_ico(ico2));
}

TEST(ThumbnailSimpleCodecs, PnmTable) {
  struct Case {
    const char* name;
    std::string text;
    PixelLayout layout;
    std::vector<std::uint8_t> first;
  } cases[] = {
      {"P6", std::string("P6\n# c\n2 1\n255\n") + std::string("\x0A\x14\x1E\x28\x32\x3C", 6), PixelLayout::Rgb8, {10, 20, 30}},
      {"P5", std::string("P5 2 1 255 ") + std::string("\x07\x08", 2), PixelLayout::Gray8, {7}},
      {"P2 maxval 10", "P2\n2 1\n10\n10 5\n", PixelLayout::Gray8, {255}},
      {"P1", "P1\n2 1\n1 0\n", PixelLayout::Gray8, {0}},
      {"P3 16-bit", "P3\n1 1\n65535\n65535 0 0\n", PixelLayout::Rgb16, {0xFF, 0xFF}},
      {"P7", std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") + "\x01\x02\x03\x04",
       PixelLayout::Rgba8, {1, 2, 3, 4}},
  };
  // Samples are scaled to the full range, so 10 of maxval 10 gives 255; in P1 a 1 is black and
  // gives 0.
  for (const auto& c : cases) {
    auto r = decode_pnm(ByteVec(c.text.begin(), c.text.end()));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->layout, c.layout) << c.name;
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), r->data.begin())) << c.name;
  }
  // No pixel data follows, so getting this message requires the size check to come before any
  // complaint about missing data; the header asks for 30 billion bytes.
  const std::string big = "P6\n100000 100000\n255\n";
  auto bomb = decode_pnm(ByteVec(big.begin(), big.end()));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), "image too large");
}

TEST(ThumbnailSimpleCodecs, QoiAndFarbfeld) {
  ByteVec q = {'q', 'o', 'i', 'f'};
  be32(q, 2);
  be32(q, 1);
  q.insert(q.end(), {3, 0});
  q.insert(q.end(), {0xFE, 10, 20, 30});  // RGB
  // The low six bits hold the run length minus one, so 0xC0 repeats the previous pixel once.
  q.push_back(0xC0);                     // run of 1
  q.insert(q.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  auto r = decode_qoi(q);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->data, (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30}));
  // Keeps the 14-byte header, the RGB tag and the red byte, cutting the pixel short.
  q.resize(16);
  EXPECT_FALSE(decode_qoi(q));

  ByteVec f = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  be32(f, 1);
  be32(f, 1);
  f.insert(f.end(), {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF});
  auto ff = decode_farbfeld(f);
  ASSERT_TRUE(ff) << ff.error();
  EXPECT_EQ(to_rgba8(*ff).data, (std::vector<std::uint8_t>{255, 128, 0, 255}));
}

}  // namespace simple_codecs_test
}  // namespace lumora::thumbnail
