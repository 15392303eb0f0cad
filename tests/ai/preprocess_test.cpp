// Image preparation: input paths, decoding to RGB over white with the
// orientation applied, and the resampler against values of an independent
// implementation (Pillow 9.4's BICUBIC and BILINEAR, which round their
// intermediate and run the passes the other way round: within one level).
#include <gtest/gtest.h>

#include "ai/preprocess.hpp"
#include "ai_test_support.hpp"
#include "support/image_builders.hpp"

#include <cmath>

namespace lumora::ai {
namespace {

using test::write_file;

// r = 5x^2 + 8y, g = 200 - 20x + 3y^2, b = 50 + 6xy on a 7 x 5 picture.
RgbImage smooth_picture() {
  RgbImage img{7, 5, {}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      img.pixels.push_back(static_cast<std::uint8_t>(x * x * 5 + y * 8));
      img.pixels.push_back(static_cast<std::uint8_t>(200 - x * 20 + y * y * 3));
      img.pixels.push_back(static_cast<std::uint8_t>(50 + x * y * 6));
    }
  return img;
}

void expect_within_one(const std::vector<std::uint8_t>& got, const std::vector<int>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(int(got[i]), expected[i], 1) << "at " << i;
}

TEST(AiResample, MatchesTheReferenceFilters) {
  const auto img = smooth_picture();
  expect_within_one(stretched_picture(img, 3, 3), {6, 187, 51, 50, 141, 56, 143, 95, 61, 19, 199, 59, 63, 153, 86, 156, 107, 113, 32, 226, 66, 76, 180, 116, 169, 134, 166});
  expect_within_one(stretched_picture(img, 3, 3, true), {9, 184, 52, 53, 141, 58, 138, 98, 63, 22, 196, 60, 66, 153, 86, 151, 110, 112, 35, 222, 68, 79, 179, 114, 164, 136, 160});
  expect_within_one(stretched_picture(img, 10, 8), {0, 201, 50, 1, 191, 50, 7, 175, 49, 18, 161, 49, 34, 147, 49, 55, 133, 49, 81, 119, 48, 112, 105, 48, 153, 89, 48, 182, 79, 47, 3, 202, 50, 5, 192, 51, 11, 176, 53, 22, 162, 54, 38, 148, 56, 59, 134, 57, 85, 120, 58, 116, 106, 60, 157, 90, 61, 186, 80, 62, 9, 204, 50, 11, 194, 53, 17, 178, 58, 28, 164, 63, 44, 150, 67, 65, 136, 71, 91, 122, 76, 122, 108, 81, 163, 92, 85, 192, 82, 88, 14, 210, 49, 16, 200, 55, 22, 184, 63, 33, 170, 70, 49, 156, 77, 70, 142, 84, 96, 128, 91, 127, 114, 98, 168, 98, 106, 197, 88, 111, 19, 217, 49, 21, 207, 57, 27, 191, 67, 38, 177, 77, 54, 163, 87, 75, 149, 96, 101, 135, 107, 132, 121, 116, 173, 105, 127, 202, 95, 134, 24, 227, 49, 26, 217, 58, 32, 201, 73, 43, 187, 84, 59, 173, 97, 80, 159, 109, 106, 145, 122, 137, 131, 134, 178, 115, 148, 207, 105, 157, 29, 241, 49, 31, 231, 60, 37, 215, 78, 48, 201, 93, 64, 187, 108, 85, 173, 123, 111, 159, 139, 142, 145, 154, 183, 129, 172, 212, 119, 183, 33, 251, 49, 35, 241, 61, 41, 225, 81, 52, 211, 98, 68, 197, 115, 89, 183, 131, 115, 169, 149, 146, 155, 166, 187, 139, 185, 216, 129, 198});
  // The padded square: 7 x 5 centred on 7 x 7 white (one row above, one below).
  expect_within_one(square_picture(img, 3), {100, 212, 129, 127, 184, 130, 185, 155, 132, 5, 197, 47, 51, 148, 76, 150, 100, 105, 118, 239, 139, 146, 211, 171, 203, 182, 204});
}

TEST(AiResample, SameSizeIsTheIdentityAndUniformStaysUniform) {
  const auto img = smooth_picture();
  EXPECT_EQ(stretched_picture(img, 7, 5), img.pixels);
  EXPECT_EQ(stretched_picture(img, 7, 5, true), img.pixels);
  RgbImage grey{40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 77)};
  for (auto v : stretched_picture(grey, 9, 13)) ASSERT_EQ(v, 77);
  for (auto v : stretched_picture(grey, 90, 3, true)) ASSERT_EQ(v, 77);
}

TEST(AiResample, APaddedExtremeStripNeverBuildsItsCanvas) {
  // 200,000 x 1: its white square would be 120 GB; the resampler reads it
  // virtually, one row at a time.
  RgbImage strip{200000, 1, std::vector<std::uint8_t>(200000 * 3, 0)};
  const auto px = square_picture(strip, 8);
  ASSERT_EQ(px.size(), 8u * 8 * 3);
  // One dark row in 200,000 of white: white to within a level.
  for (auto v : px) ASSERT_GE(v, 254);
  RgbImage thick{2000, 1000, std::vector<std::uint8_t>(2000 * 1000 * 3, 0)};
  const auto band = square_picture(thick, 8);
  EXPECT_EQ(band[0], 255);                 // top row: white
  EXPECT_LT(band[(4 * 8 + 4) * 3], 32);    // the middle rows hold the dark band
}

TEST(AiPreprocess, SquareTensorCentresThePictureOnWhite) {
  RgbImage img{100, 50, std::vector<std::uint8_t>(100 * 50 * 3, 0)};
  const std::uint32_t s = 100;  // same size: the paste shows exactly
  auto t = prepare_square_input(img, s, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
  ASSERT_EQ(t.size(), 3u * s * s);
  EXPECT_FLOAT_EQ(t[24 * s + 10], 1.0f);  // row 24: white
  EXPECT_FLOAT_EQ(t[25 * s + 10], 0.0f);  // pasted at (0, 25)
  EXPECT_FLOAT_EQ(t[74 * s + 10], 0.0f);
  EXPECT_FLOAT_EQ(t[75 * s + 10], 1.0f);
  RgbImage odd{100, 51, std::vector<std::uint8_t>(100 * 51 * 3, 0)};
  auto u = prepare_square_input(odd, s, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
  EXPECT_FLOAT_EQ(u[23 * s + 10], 1.0f);
  EXPECT_FLOAT_EQ(u[24 * s + 10], 0.0f);  // (100 - 51) / 2 = 24
  EXPECT_FLOAT_EQ(u[74 * s + 10], 0.0f);
  EXPECT_FLOAT_EQ(u[75 * s + 10], 1.0f);  // the extra white row at the bottom

  // Normalisation, plane by plane: red first.
  RgbImage one{1, 1, {255, 0, 51}};
  const Triple mean{0.485f, 0.456f, 0.406f}, sd{0.229f, 0.224f, 0.225f};
  auto n = prepare_square_input(one, 2, mean, sd);
  EXPECT_FLOAT_EQ(n[0], (1.0f - 0.485f) / 0.229f);
  EXPECT_FLOAT_EQ(n[4], (0.0f - 0.456f) / 0.224f);
  EXPECT_FLOAT_EQ(n[8], (51.0f / 255.0f - 0.406f) / 0.225f);
  auto st = prepare_stretched_input(one, 2, 1.0f / 255.0f, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
  EXPECT_FLOAT_EQ(st[0], 1.0f);
  EXPECT_FLOAT_EQ(st[4], -1.0f);
  // 400 x 100 stretched to 256 x 256: nothing padded.
  RgbImage wide{400, 100, std::vector<std::uint8_t>(400 * 100 * 3, 10)};
  for (float v : prepare_stretched_input(wide, 256, 1.0f, {0, 0, 0}, {1, 1, 1})) ASSERT_FLOAT_EQ(v, 10.0f);
}

TEST(AiPreprocess, InputPathPrefersPosterThenThumbnailThenOriginal) {
  test::TempDir dir;
  const auto thumbs = dir / "lumora-thumbnails";
  EXPECT_EQ(ai_thumbnail_path(thumbs, "abc", "webp", false), thumbs / "xx/xx/abc.webp");
  EXPECT_EQ(ai_thumbnail_path(thumbs, "0a1bcd", "webp", true), thumbs / "0a/1b/0a1bcd_poster.webp");
  EXPECT_TRUE(ai_thumbnail_path(thumbs, "../x", "webp", false).empty());
  const auto original = dir / "original.png";
  EXPECT_FALSE(ai_input_path(dir.path(), "0a1bcd", std::string("gif"), original));
  write_file(original, "o");
  EXPECT_EQ(ai_input_path(dir.path(), "0a1bcd", std::string("gif"), original), original);
  write_file(thumbs / "0a/1b/0a1bcd.gif", "g");
  // "GIF" looks for the poster, then for a thumbnail named .GIF: here the original.
  EXPECT_EQ(ai_input_path(dir.path(), "0a1bcd", std::string("GIF"), original), original);
  EXPECT_EQ(ai_input_path(dir.path(), "0a1bcd", std::string("gif"), original), thumbs / "0a/1b/0a1bcd.gif");
  write_file(thumbs / "0a/1b/0a1bcd_poster.webp", "p");
  EXPECT_EQ(ai_input_path(dir.path(), "0a1bcd", std::string("GIF"), original), thumbs / "0a/1b/0a1bcd_poster.webp");
  write_file(thumbs / "xx/xx/abc.webp", "w");
  EXPECT_EQ(ai_input_path(dir.path(), "abc", std::nullopt, std::nullopt), thumbs / "xx/xx/abc.webp");
  std::filesystem::create_directories(dir / "folder.png");
  EXPECT_FALSE(ai_input_path(dir.path(), "zzzz", std::nullopt, dir / "folder.png"));
}

TEST(AiPreprocess, DecodeFlattensAlphaOnWhiteAndAppliesOrientation) {
  test::TempDir dir;
  auto rgba = test::solid_image(2, 1, 255, 0, 0, 128);
  rgba.data[4 + 3] = 0;  // second pixel fully transparent
  write_file(dir / "a.jpg", [&] {
    auto b = test::make_png(rgba);  // a PNG under a .jpg name
    return std::string(b.begin(), b.end());
  }());
  auto img = decode_rgb(dir / "a.jpg");
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{255, 127, 127, 255, 255, 255}));

  // 3 x 2 with orientation 6 (rotate 90 degrees clockwise): 2 x 3.
  auto grad = test::gradient_image(3, 2);
  auto png = test::make_png(grad, 6);
  write_file(dir / "o.png", std::string(png.begin(), png.end()));
  auto rotated = decode_rgb(dir / "o.png");
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_EQ(rotated->width, 2u);
  EXPECT_EQ(rotated->height, 3u);
  // The top-left pixel after the turn is the source's bottom-left.
  const auto* src = grad.data.data();
  const std::size_t bpp = grad.bytes_per_pixel();
  EXPECT_EQ(rotated->pixels[0], src[(1 * 3 + 0) * bpp]);
  EXPECT_EQ(rotated->pixels[1], src[(1 * 3 + 0) * bpp + 1]);

  write_file(dir / "t.png", "just some text\n");
  auto bad = decode_rgb(dir / "t.png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("decode " + (dir / "t.png").string() + ": ", 0), 0u) << bad.error();
  auto missing = decode_rgb(dir / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("open " + (dir / "missing.png").string() + ": ", 0), 0u);
}

// A photograph-like 1600 x 1200 JPEG: smooth light, a few hard edges.
test::ByteVec photo_like_jpeg(std::optional<std::uint32_t> orientation = std::nullopt) {
  thumbnail::Raster r;
  r.width = 1600, r.height = 1200, r.layout = thumbnail::PixelLayout::Rgb8;
  r.data.resize(r.expected_size());
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x) {
      auto* p = &r.data[(static_cast<std::size_t>(y) * r.width + x) * 3];
      const bool disc = (x - 500.0) * (x - 500.0) + (y - 600.0) * (y - 600.0) < 300.0 * 300.0;
      const bool bar = x > 1100 && x < 1180;
      p[0] = disc ? 230 : static_cast<std::uint8_t>(40 + x / 10);
      p[1] = bar ? 20 : static_cast<std::uint8_t>(60 + y / 8);
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 90.0) * std::cos(y / 70.0));
    }
  return test::make_jpeg(r, 90, orientation);
}

struct PictureDifference {
  int max = 0;
  double mean = 0;
};
PictureDifference difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  PictureDifference d;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    d.max = std::max(d.max, e);
    d.mean += e;
  }
  d.mean /= static_cast<double>(a.size());
  return d;
}

TEST(AiPreprocess, AJpegDecodesShrunkOnlyAsFarAsTheTensorAllows) {
  test::TempDir dir;
  const auto jpeg = photo_like_jpeg();
  write_file(dir / "p.jpg", std::string(jpeg.begin(), jpeg.end()));
  auto full = decode_rgb(dir / "p.jpg");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->width, 1600u);

  struct Case {
    DecodeNeed need;
    std::uint32_t width, height;
  };
  // 1/8 is 200 x 150, 1/4 is 400 x 300, 1/2 is 800 x 600; the need is twice the side.
  for (const auto& c : {Case{square_need(100), 200, 150}, Case{square_need(192), 400, 300},
                        Case{square_need(201), 800, 600}, Case{stretched_need(192), 800, 600},
                        Case{stretched_need(448), 1600, 1200}, Case{square_need(5000), 1600, 1200}}) {
    auto got = decode_rgb(dir / "p.jpg", c.need);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->width, c.width) << c.need.long_side << " " << c.need.short_side;
    EXPECT_EQ(got->height, c.height) << c.need.long_side << " " << c.need.short_side;
  }

  // The tensors' pictures from the shrunk decode against the full one: the
  // DCT's own reduction stands in for part of the widened filter.
  for (const std::uint32_t side : {192u, 384u, 448u}) {
    auto shrunk = decode_rgb(dir / "p.jpg", square_need(side));
    ASSERT_TRUE(shrunk) << shrunk.error();
    const auto d = difference(square_picture(*full, side), square_picture(*shrunk, side));
    EXPECT_LE(d.max, 8) << side;
    EXPECT_LT(d.mean, 0.25) << side;
    auto stretched = decode_rgb(dir / "p.jpg", stretched_need(side));
    ASSERT_TRUE(stretched) << stretched.error();
    const auto s = difference(stretched_picture(*full, side, side), stretched_picture(*stretched, side, side));
    EXPECT_LE(s.max, 8) << side;
    EXPECT_LT(s.mean, 0.25) << side;
  }

  // CMYK takes the full decoder.
  const auto cmyk = test::make_cmyk_jpeg(64, 48);
  auto c = decode_rgb_bytes(cmyk, "c.jpg", square_need(8));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->width, 64u);

  // The orientation still applies to the shrunk picture.
  const auto turned = photo_like_jpeg(6);
  write_file(dir / "t.jpg", std::string(turned.begin(), turned.end()));
  auto t = decode_rgb(dir / "t.jpg", square_need(100));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->width, 150u);
  EXPECT_EQ(t->height, 200u);
}

TEST(AiPreprocess, ThePixelCapHoldsForModelInputs) {
  // A PNG header announcing 20000 x 20000 (1.6 GB of RGBA) is refused
  // before any pixel memory is taken.
  test::TempDir dir;
  auto huge = test::make_png_header_only(20000, 20000);
  write_file(dir / "huge.png", std::string(huge.begin(), huge.end()));
  auto r = decode_rgb(dir / "huge.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("decode ", 0), 0u);
}

}  // namespace
}  // namespace lumora::ai
