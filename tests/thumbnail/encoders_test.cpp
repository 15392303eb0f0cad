/*
 * Writes thumbnails as WebP, JPEG and animated GIF into a temporary folder and reads them back to
 * see what survived. Pixels are checked through the project's own decoders, while properties that
 * decoding would hide, such as a dropped alpha plane or the JPEG sampling factors, are read from
 * the encoded bytes. Each test owns its folder, so no files are shared between them. Failures are
 * provoked with a parent folder that does not exist, and the start of the error text tells which
 * step failed.
 */
#include "thumbnail/encoders.hpp"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <fstream>
#include <iterator>

#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/codecs.hpp"

namespace lumora::thumbnail {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector and no error, so a missing output shows up
// later as a decode or size failure.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ThumbnailEncoders, WebpKeepsAlphaAndAddsItWhenMissing) {
  test::TempDir dir;
  Raster rgba = test::solid_image(32, 32, 200, 10, 10, 255);
  for (std::size_t i = 0; i < 16 * 32; ++i) rgba.data[i * 4 + 3] = 0;  // top half transparent
  ASSERT_TRUE(encode_thumbnail_webp(dir / "a.webp", rgba, 75));
  ASSERT_TRUE(encode_thumbnail_webp(dir / "b.webp", test::solid_image(32, 32, 1, 2, 3), 75));
  auto a = decode_general(read_file(dir / "a.webp"));
  auto b = decode_general(read_file(dir / "b.webp"));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->layout, PixelLayout::Rgba8);
  EXPECT_EQ(a->data[3], 0);
  // Index 31 * 32 is the first pixel of the last row, in the half left opaque.
  EXPECT_EQ(a->data[(31 * 32) * 4 + 3], 255);
  WebPBitstreamFeatures f;
  // The flag comes from the bitstream itself, because decoded pixels cannot tell a dropped alpha
  // plane from a stored one full of 255.
  const auto bb = read_file(dir / "b.webp");
  ASSERT_EQ(WebPGetFeatures(bb.data(), bb.size(), &f), VP8_STATUS_OK);
  EXPECT_FALSE(f.has_alpha);  // all opaque: the alpha plane is dropped, reads back as 255
}

TEST(ThumbnailEncoders, SixteenBitInputIsReducedToEightBits) {
  test::TempDir dir;
  Raster wide;
  wide.width = 8;
  wide.height = 8;
  wide.layout = PixelLayout::Rgb16;
  wide.data.resize(wide.expected_size());
  for (std::size_t i = 0; i < wide.data.size(); i += 2) {
    // Both bytes are equal, so the sample reads the same in either byte order. It also reduces
    // exactly: 0x8080 is 32896, and 32896 / 257 = 128.
    const std::uint16_t v = 0x8080;
    std::memcpy(wide.data.data() + i, &v, 2);
  }
  ASSERT_TRUE(encode_thumbnail_webp(dir / "w.webp", wide, 90));
  auto back = decode_general(read_file(dir / "w.webp"));
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->data[0], 128, 3);
}

TEST(ThumbnailEncoders, FailuresNameTheirStep) {
  test::TempDir dir;
  const Raster img = test::solid_image(8, 8, 1, 2, 3);
  auto w = encode_thumbnail_webp(dir / "missing" / "a.webp", img, 75);
  ASSERT_FALSE(w);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test; the rest of the message is left open.
  EXPECT_EQ(w.error().rfind("write webp: ", 0), 0u);
  auto j = encode_hq_jpeg(dir / "missing" / "a.jpg", img);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().rfind("create: ", 0), 0u);
  // Checked after both encoders have failed: neither may create the missing parent folder.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  AnimationFrame f{test::solid_image(8, 8, 1, 2, 3, 255), 100};
  auto g = write_animated_gif(dir / "missing" / "a.gif", std::span(&f, 1));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().rfind("create: ", 0), 0u);
}

TEST(ThumbnailEncoders, HqJpegIsBaseline444AndReplacesTheFile) {
  test::TempDir dir;
  // The old content is far larger than the new image, so a write that did not truncate would leave
  // the size at 100000. The temporary stream closes at the end of this statement, before the
  // encoder opens the path.
  std::ofstream(dir / "a.jpg") << std::string(100000, 'x');
  Raster rgba = test::solid_image(64, 48, 0, 0, 255, 0);  // fully transparent blue
  ASSERT_TRUE(encode_hq_jpeg(dir / "a.jpg", rgba));
  const auto bytes = read_file(dir / "a.jpg");
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_LT(bytes.size(), 100000u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_EQ(bytes[6], 'J');  // JFIF header
  // Baseline frame with three components sampled 1x1.
  std::vector<std::uint8_t> marker = {0xFF, 0xC0};
  // Offsets from the marker: two bytes of marker, two of length, one of precision, two each of
  // height and width, then the component count at 9. Three bytes per component follow, with the
  // sampling factors in the middle one, hence 11, 14 and 17.
  auto it = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(it, bytes.end());
  const std::size_t f = std::size_t(it - bytes.begin());
  EXPECT_EQ(bytes[f + 9], 3);
  EXPECT_EQ(bytes[f + 11], 0x11);
  EXPECT_EQ(bytes[f + 14], 0x11);
  EXPECT_EQ(bytes[f + 17], 0x11);
  auto back = decode_jpeg(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layout, PixelLayout::Rgb8);
  EXPECT_GE(back->data[2], 240);  // the stored colour shows
}

TEST(ThumbnailEncoders, AnimatedGifWithManyColoursAndTransparency) {
  test::TempDir dir;
  std::vector<AnimationFrame> frames;
  for (int i = 0; i < 3; ++i) {
    // Noise over 40 * 30 = 1200 pixels can exceed the 256 entries of a GIF colour table. The delay
    // of 70 ms is exactly 7 of GIF's hundredths of a second, so it can come back unchanged.
    AnimationFrame f{thumbnail::to_rgba8(test::noise_image(40, 30, std::uint32_t(i))), 70};
    for (std::size_t p = 0; p < 40; ++p) f.image.data[p * 4 + 3] = 0;  // first row transparent
    frames.push_back(std::move(f));
  }
  ASSERT_TRUE(write_animated_gif(dir / "a.gif", frames));
  const auto bytes = read_file(dir / "a.gif");
  auto src = open_gif_frames(bytes);
  ASSERT_TRUE(src);
  int n = 0;
  // The outer result reports a decoding error and the inner value is empty after the last frame.
  // The assertion leaves the test on an error, so the loop cannot go on with a failed reader.
  for (;;) {
    auto f = src.value()->next();
    ASSERT_TRUE(f) << f.error();
    if (!f.value()) break;
    ++n;
    EXPECT_EQ(f.value()->delay_ms, 70u);
    EXPECT_EQ(f.value()->image.data[3], 0);              // transparent row stays transparent
    EXPECT_EQ(f.value()->image.data[(40 * 5) * 4 + 3], 255);
  }
  EXPECT_EQ(n, 3);
}

}  // namespace
}  // namespace lumora::thumbnail
