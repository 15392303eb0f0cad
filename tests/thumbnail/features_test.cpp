/*
 * Pins down the image descriptors byte by byte: a 512-byte visual record, its base64 text with a
 * JSON colour palette, and a short perceptual hash. The record tests address fixed offsets: hue
 * counts from 0, saturation from 64, value from 96, five palette entries of six bytes from 128, an
 * 8x8 colour layout from 160 and edge counts from 352 to the end. Colour conversion is compared
 * with a plain floating-point version, since the palette and the counts are expressed in its
 * scale. Further cases cover empty, tiny, narrow, transparent and inconsistent images.
 */
#include "thumbnail/features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "support/image_builders.hpp"

namespace lumora::thumbnail {
namespace {

using test::checker_image;
using test::solid_image;

// Collects six bits per character and emits a byte once eight are there: after two characters 12
// bits are held, the top 8 go out and 4 remain. Old bits are not cleared from acc; they shift out
// of the top, and the cast to a byte drops the rest. Input must use this alphabet, with padding at
// the end.
std::vector<std::uint8_t> b64_decode(const std::string& s) {
  static const std::string A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    acc = acc << 6 | std::uint32_t(A.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(acc >> bits));
    }
  }
  return out;
}

// Low byte first; at + 1 must still lie inside the record.
std::uint16_t le16(const std::array<std::uint8_t, 512>& r, std::size_t at) { return std::uint16_t(r[at] | r[at + 1] << 8); }

struct HsvCase {
  std::uint8_t r, g, b;
  Hsv expected;
};

TEST(ThumbnailFeatures, RgbToHsvTable) {
  // Hue is scaled from 360 degrees to 255: green at 120 degrees gives 85, and magenta at 300
  // degrees gives 212.5, rounded up to 213. Greys have no hue or saturation, so both are 0.
  const HsvCase cases[] = {{255, 0, 0, {0, 255, 255}},   {0, 255, 0, {85, 255, 255}}, {0, 0, 255, {170, 255, 255}},
                           {128, 128, 128, {0, 0, 128}}, {0, 0, 0, {0, 0, 0}},        {255, 0, 255, {213, 255, 255}}};
  for (const auto& c : cases) EXPECT_EQ(rgb_to_hsv(c.r, c.g, c.b), c.expected) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

// The conversion with every step written out, as the tables must give it.
Hsv hsv_reference(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  // Writing the test as !(v > 0) sends NaN to 0 as well as negative values, which keeps the
  // conversion to a byte defined.
  auto clamp_u8 = [](double v) { return static_cast<std::uint8_t>(!(v > 0) ? 0 : v > 255 ? 255 : v); };
  const double r = R / 255.0, g = G / 255.0, b = B / 255.0;
  const double mx = std::max(std::max(r, g), b), mn = std::min(std::min(r, g), b), d = mx - mn;
  const double s = mx != 0 ? std::round(d / mx * 255.0) : 0.0;
  double hue = 0;
  if (d != 0) {
    // On a tie for the largest channel red wins, then green. With red largest and blue above green
    // the result is negative: magenta gives -60, which the wrap below turns into 300.
    if (mx == r) hue = ((g - b) / d) * 60.0;
    else if (mx == g) hue = ((b - r) / d + 2.0) * 60.0;
    else hue = ((r - g) / d + 4.0) * 60.0;
  }
  if (hue < 0) hue += 360.0;
  return Hsv{clamp_u8(std::round(hue / 360.0 * 255.0)), clamp_u8(s), clamp_u8(std::round(mx * 255.0))};
}

TEST(ThumbnailFeatures, RgbToHsvMatchesTheFormula) {
  // Every largest and smallest pair with the middle channel at both ends and
  // between, in every channel order.
  for (int hi = 0; hi < 256; ++hi)
    for (int lo = 0; lo <= hi; ++lo)
      for (const int mid : {lo, (lo + hi) / 2, hi, lo + (hi - lo) / 3}) {
        // The values are ordered high, middle, low, and the six index triples deal them out to r,
        // g and b. That makes 32896 pairs * 4 middles * 6 orders = 789504 comparisons.
        const std::uint8_t v[3] = {std::uint8_t(hi), std::uint8_t(mid), std::uint8_t(lo)};
        for (const auto& o : {std::array{0, 1, 2}, std::array{0, 2, 1}, std::array{1, 0, 2}, std::array{1, 2, 0},
                              std::array{2, 0, 1}, std::array{2, 1, 0}}) {
          const std::uint8_t r = v[o[0]], g = v[o[1]], b = v[o[2]];
          ASSERT_EQ(rgb_to_hsv(r, g, b), hsv_reference(r, g, b)) << int(r) << "," << int(g) << "," << int(b);
        }
      }
}

TEST(ThumbnailFeatures, UniformRedRecord) {
  const Raster red = solid_image(100, 100, 255, 0, 0);
  const auto rec = visual_feature_record(red);
  EXPECT_EQ(le16(rec, 0), 10000);
  for (int b = 1; b < 32; ++b) EXPECT_EQ(le16(rec, b * 2), 0);
  // Full saturation and full value land in the last of 16 bins.
  EXPECT_EQ(le16(rec, 64 + 15 * 2), 10000);
  EXPECT_EQ(le16(rec, 96 + 15 * 2), 10000);
  for (int b = 0; b < 15; ++b) EXPECT_EQ(le16(rec, 64 + b * 2) + le16(rec, 96 + b * 2), 0);
  // A palette entry is hue, saturation, value, a share scaled to 255 and a 16-bit number. That
  // number has its high byte first, 0x2710 = 10000, unlike the counts read by le16.
  const std::uint8_t first[6] = {0, 255, 255, 255, 0x27, 0x10};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rec[128 + i], first[i]) << i;
  // A single colour fills one cluster; the other four entries repeat the colour with zero weight.
  for (int e = 1; e < 5; ++e) {
    const std::uint8_t copy[6] = {0, 255, 255, 0, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rec[128 + e * 6 + i], copy[i]) << e << ":" << i;
  }
  EXPECT_EQ(rec[158], 0);
  EXPECT_EQ(rec[159], 0);
  for (int c = 0; c < 64; ++c) {
    // The three bytes are luma, blue difference and red difference of pure red: 0.299 * 255 = 76,
    // 128 - 0.1687 * 255 = 85, and a red difference of 255.5 held at 255.
    EXPECT_EQ(rec[160 + c * 3], 76);
    EXPECT_EQ(rec[161 + c * 3], 85);
    EXPECT_EQ(rec[162 + c * 3], 255);
  }
  for (int i = 352; i < 512; ++i) EXPECT_EQ(rec[i], 0);
  const auto f = compute_visual_features(red);
  EXPECT_EQ(f.color_palette, "[\"#FF0000\"]");
  // 512 bytes are 170 groups of three plus two left over, so 171 groups of four characters, 684 in
  // all, with one padding sign.
  EXPECT_EQ(f.visual_features.size(), 684u);
  EXPECT_EQ(f.visual_features.back(), '=');
  const auto decoded = b64_decode(f.visual_features);
  ASSERT_EQ(decoded.size(), 512u);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), rec.begin()));
}

TEST(ThumbnailFeatures, TwoColourPaletteSplitsByInitialCentres) {
  // Top half red, bottom half blue: initial centres fall on rows 0, 20, 40
  // (red) and 60, 80 (blue); empty clusters copy the last largest one. The
  // circular mean of hue 170 comes back as -85 + 256 = 171 steps.
  Raster img = solid_image(100, 100, 255, 0, 0);
  // Pixel 5000 is the first of row 50. Green is already 0, so changing red and blue is enough.
  for (std::size_t i = 50 * 100; i < 100 * 100; ++i) img.data[i * 3] = 0, img.data[i * 3 + 2] = 255;
  const auto rec = visual_feature_record(img);
  EXPECT_EQ(le16(rec, 0), 5000);
  // Bins are eight hue steps wide: 170 / 8 falls in bin 21.
  EXPECT_EQ(le16(rec, 21 * 2), 5000);
  const std::uint8_t expected[30] = {0,   255, 255, 128, 0x13, 0x88, 171, 255, 255, 128, 0x13, 0x88, 171, 255, 255,
                                     0, 0,   0,   171, 255,  255,  0,   0,   0,   171, 255,  255,  0,   0,   0};
  for (int i = 0; i < 30; ++i) EXPECT_EQ(rec[128 + i], expected[i]) << i;
  // The zero-weight copies stay out of the palette, so two colours are listed and not five. Blue
  // is not quite #0000FF because hue 171 stands for about 241.4 degrees, and the 1.4 degrees past
  // pure blue add 1.4 / 60 * 255 = 6 of red.
  EXPECT_EQ(compute_visual_features(img).color_palette, "[\"#FF0000\",\"#0600FF\"]");
  // Colour layout: top rows red, bottom rows blue.
  EXPECT_EQ(rec[160], 76);
  // A layout row is 8 cells * 3 bytes = 24, so 7 * 24 starts the last row. Pure blue has luma
  // 0.114 * 255 = 29.
  EXPECT_EQ(rec[160 + 7 * 24], 29);
  EXPECT_EQ(rec[161 + 7 * 24], 255);
  EXPECT_EQ(rec[162 + 7 * 24], 107);
}

TEST(ThumbnailFeatures, CheckerboardCountsNonDirectionalEdges) {
  const auto rec = visual_feature_record(checker_image(100, 100));
  // Each of the 16 blocks has five 16-bit counters, 160 bytes, which end exactly at 512. The
  // expected 625 is 10000 / 16, all of it in the fifth kind.
  for (int block = 0; block < 16; ++block)
    for (int kind = 0; kind < 5; ++kind)
      EXPECT_EQ(le16(rec, 352 + (block * 5 + kind) * 2), kind == 4 ? 625 : 0) << block << ":" << kind;
}

TEST(ThumbnailFeatures, NarrowImageHasNoEdgesAndOneLayoutColumn) {
  // Seven pixels cannot fill eight layout columns: the first seven columns stay zero and the last
  // one holds data in each row.
  Raster img = test::gradient_image(7, 100);
  const auto rec = visual_feature_record(img);
  for (int i = 352; i < 512; ++i) EXPECT_EQ(rec[i], 0);
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 7; ++col)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(rec[160 + (row * 8 + col) * 3 + k], 0);
    EXPECT_NE(rec[160 + (row * 8 + 7) * 3], 0);
  }
}

TEST(ThumbnailFeatures, EmptyAndSinglePixelImages) {
  // Width, height and data keep their defaults. The record is still full length, all zeros,
  // whereas the hash has no value at all.
  Raster empty;
  empty.layout = PixelLayout::Rgb8;
  const auto f = compute_visual_features(empty);
  EXPECT_EQ(f.color_palette, "[]");
  const auto rec = b64_decode(f.visual_features);
  ASSERT_EQ(rec.size(), 512u);
  for (auto b : rec) EXPECT_EQ(b, 0);
  EXPECT_FALSE(compute_phash(empty));

  const auto one = visual_feature_record(solid_image(1, 1, 10, 200, 30));
  const Hsv hsv = rgb_to_hsv(10, 200, 30);
  // One pixel gives the same colour in all five entries; the first carries the full share of 255.
  for (int e = 0; e < 5; ++e) {
    EXPECT_EQ(one[128 + e * 6], hsv.h);
    EXPECT_EQ(one[129 + e * 6], hsv.s);
    EXPECT_EQ(one[130 + e * 6], hsv.v);
  }
  EXPECT_EQ(one[131], 255);
}

struct PhashCase {
  const char* name;
  Raster image;
  const char* expected;
};

TEST(ThumbnailFeatures, PhashGoldenValues) {
  Raster horizontal = solid_image(64, 48, 0, 0, 0);
  Raster vertical = horizontal;
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      // The ramps must fit in a byte, since memset keeps just the low eight bits: 63 * 4 = 252 and
      // 47 * 5 = 235. Writing three equal bytes keeps the pixels grey.
      std::memset(horizontal.data.data() + (y * 64 + x) * 3, int(x * 4), 3);
      std::memset(vertical.data.data() + (y * 64 + x) * 3, int(y * 5), 3);
    }
  // Seven characters and one padding sign hold five bytes, 40 bits. Flat images give all zeros.
  // The rightward ramp decodes to FF FF 0F 00 00 and the downward one to 00 00 F0 FF FF, so each
  // ramp sets the 20 bits that the other leaves clear.
  const PhashCase cases[] = {
      {"uniform grey", solid_image(50, 30, 128, 128, 128), "AAAAAAA="},
      {"uniform red with alpha", solid_image(10, 10, 255, 0, 0, 255), "AAAAAAA="},
      {"brighter to the right", horizontal, "//8PAAA="},
      {"brighter downwards", vertical, "AADw//8="},
  };
  for (const auto& c : cases) {
    const auto h = compute_phash(c.image);
    ASSERT_TRUE(h) << c.name;
    EXPECT_EQ(*h, c.expected) << c.name;
  }
}

// An icon: a red disc on clear corners, the clear pixels storing `clear`.
Raster icon(std::uint8_t clear) {
  Raster img = solid_image(64, 64, clear, clear, clear, 0);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      const int dx = int(x) - 32, dy = int(y) - 32;
      // Squared distances avoid a root. Radius 24 around (32,32) keeps the disc between 8 and 56,
      // so the image border stays clear all round.
      if (dx * dx + dy * dy > 24 * 24) continue;
      std::uint8_t* p = img.data.data() + (y * 64 + x) * 4;
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
    }
  return img;
}

TEST(ThumbnailFeatures, TransparentPixelsNeitherColourNorMatchPictures) {
  // The palette is the disc's alone: clear pixels, black or white, do not count.
  for (std::uint8_t clear : {0, 255}) {
    const auto f = compute_visual_features(icon(clear));
    EXPECT_EQ(f.color_palette, "[\"#FF0000\"]") << int(clear);
  }
  // Hash and record do not depend on what the clear pixels store.
  EXPECT_EQ(compute_phash(icon(0)), compute_phash(icon(255)));
  EXPECT_EQ(visual_feature_record(icon(0)), visual_feature_record(icon(255)));
  // A fully clear picture has no colours at all.
  EXPECT_EQ(compute_visual_features(solid_image(8, 8, 0, 0, 0, 0)).color_palette, "[]");
  // Nor is a clear square like a black one: the hash sees the square on mid grey.
  Raster dark = solid_image(64, 64, 0, 0, 0, 255), clear_dark = solid_image(64, 64, 0, 0, 0, 0);
  // Writing 255 to all four bytes makes the 32x32 square white and opaque in both images, so they
  // differ only in the alpha of the black surround.
  for (std::uint32_t y = 16; y < 48; ++y)
    for (std::uint32_t x = 16; x < 48; ++x) {
      std::memset(dark.data.data() + (y * 64 + x) * 4, 255, 4);
      std::memset(clear_dark.data.data() + (y * 64 + x) * 4, 255, 4);
    }
  EXPECT_EQ(compute_visual_features(clear_dark).color_palette, "[\"#FFFFFF\"]");
  EXPECT_NE(visual_feature_record(dark), visual_feature_record(clear_dark));
}

TEST(ThumbnailFeatures, PhashRefusesInconsistentBuffer) {
  Raster bad = solid_image(10, 10, 1, 2, 3);
  // The size still says 10x10 RGB, which needs 300 bytes, while the buffer now holds 10.
  bad.data.resize(10);
  EXPECT_FALSE(compute_phash(bad));
}

}  // namespace
}  // namespace lumora::thumbnail
