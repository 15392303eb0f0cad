/*
 * Checks the thumbnail size calculation and the resize paths behind it. The target size keeps the
 * picture's shape at an area near 400 x 400, the Lanczos path hits a requested size exactly and
 * returns RGBA, and the triangle path fits into a box in the source's own layout. The final step
 * combines size and resize and leaves small pictures alone.
 */
#include "thumbnail/resize.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support/image_builders.hpp"

namespace lumora::thumbnail {
namespace {

// The sides come from an area of 160,000: 4000 x 3000 gives sqrt(160,000 * 4 / 3) = 461.9 and
// 346.4, rounded to 462 x 346. The long side stops at 1000 and the short one at no less than 1, as
// 50000 x 10 shows. A zero side falls back to 400 x 400.
TEST(ThumbnailResize, TargetSizeTable) {
  struct Case {
    std::uint32_t w, h;
    Size expected;
  } cases[] = {{4000, 3000, {462, 346}}, {3000, 4000, {346, 462}}, {1920, 1080, {533, 300}}, {6000, 4000, {490, 327}},
               {10000, 1000, {1000, 100}}, {2000, 100, {1000, 50}}, {50000, 10, {1000, 1}},  {1000, 1000, {400, 400}},
               {100, 100, {400, 400}},     {0, 500, {400, 400}},    {500, 0, {400, 400}}};
  for (const auto& c : cases) EXPECT_EQ(thumbnail_target_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(ThumbnailResize, LanczosGivesExactSizeAndKeepsFlatColour) {
  const Raster src = test::solid_image(500, 375, 12, 200, 99);
  auto out = resize_exact_lanczos(src, 462, 346);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->width, 462u);
  EXPECT_EQ(out->height, 346u);
  EXPECT_EQ(out->layout, PixelLayout::Rgba8);
  // ASSERT ends the loop at the first wrong byte instead of reporting up to 159,852 pixels.
  for (std::size_t i = 0; i < out->data.size(); i += 4) {
    ASSERT_EQ(out->data[i], 12);
    ASSERT_EQ(out->data[i + 1], 200);
    ASSERT_EQ(out->data[i + 2], 99);
    ASSERT_EQ(out->data[i + 3], 255);
  }
}

TEST(ThumbnailResize, TransparentPixelsDoNotDarkenEdges) {
  // Left half opaque white, right half fully transparent black: without
  // premultiplication the edge turns grey.
  Raster src = test::solid_image(64, 8, 255, 255, 255, 255);
  // The offset counts four bytes per pixel, so the source must be RGBA; alpha is cleared together
  // with the colour.
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 32; x < 64; ++x) std::memset(src.data.data() + (y * 64 + x) * 4, 0, 4);
  auto out = resize_exact_lanczos(src, 16, 2);
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < out->data.size(); i += 4)
    if (out->data[i + 3] > 8) {
      // Nearly transparent pixels are skipped because dividing by a tiny alpha magnifies rounding:
      // at alpha 8, one step is worth about 32 levels.
      EXPECT_GE(out->data[i], 250) << "pixel " << i / 4;
    }
}

TEST(ThumbnailResize, LanczosRefusesEmptyImages) {
  Raster empty;
  auto out = resize_exact_lanczos(empty, 10, 10);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("Resize error: ", 0), 0u);
}

TEST(ThumbnailResize, TriangleFallbackFitsBoxInOwnLayout) {
  Raster wide;
  wide.width = 400;
  wide.height = 100;
  wide.layout = PixelLayout::Rgb16;
  // expected_size() depends on width, height and layout, so these are set first.
  wide.data.assign(wide.expected_size(), 0);
  const Raster out = resize_fit_triangle(wide, 100, 100);
  EXPECT_EQ(out.width, 100u);
  // The tighter side decides: min(100 / 400, 100 / 100) = 0.25, so 100 rows become 25.
  EXPECT_EQ(out.height, 25u);
  EXPECT_EQ(out.layout, PixelLayout::Rgb16);
  EXPECT_TRUE(out.consistent());
  const Raster same = resize_fit_triangle(wide, 400, 100);
  EXPECT_EQ(same.data, wide.data);
  EXPECT_EQ(same.width, 400u);
}

TEST(ThumbnailResize, ResizeStepNeverEnlarges) {
  const Raster small = test::gradient_image(300, 200);
  // The target here is 490 x 327, larger than the source on both sides, so the picture keeps its
  // size and its RGB layout.
  const Raster out = resize_for_thumbnail(small, thumbnail_target_size(300, 200), "id");
  EXPECT_EQ(out.width, 300u);
  EXPECT_EQ(out.height, 200u);
  EXPECT_EQ(out.layout, PixelLayout::Rgb8);
}

}  // namespace
}  // namespace lumora::thumbnail
