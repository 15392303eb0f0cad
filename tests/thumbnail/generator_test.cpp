/*
 * Runs generate_thumbnail on image bytes built in memory, then checks the returned record, the
 * files on disk and the captured log lines. The fixture gives each test a new thumbnail folder and
 * one fixed id, so repeated runs inside a test write to the same shard. Small readers reopen the
 * written WebP, JPEG and GIF files, so sizes are measured from the output and not taken from the
 * result. Some tests call the decoders or the SVG renderer directly, to pin error texts and pixel
 * values the result does not carry. The recurring 462 x 346 is a 4:3 picture of 159852 pixels,
 * close to an area of 160000.
 */
#include "thumbnail/generator.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <fstream>
#include <iterator>

#include "base/log.hpp"
#include "support/image_builders.hpp"
#include "support/jpeg_builders.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/codecs.hpp"
#include "thumbnail/layout.hpp"
#include "thumbnail/simple_codecs.hpp"

namespace lumora::thumbnail {
namespace generator_test {
namespace fs = std::filesystem;
using test::ByteVec;

// A file that cannot be opened gives an empty vector and no exception, so a missing output
// surfaces as a wrong size in the caller's expectation.
ByteVec read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only the header is parsed, no pixels are decoded. Bytes that are not WebP give a default Size,
// so a match with the expected size also proves that the file exists and has the right format.
Size webp_size(const fs::path& p) {
  const ByteVec b = read_file(p);
  int w = 0, h = 0;
  if (!WebPGetInfo(b.data(), b.size(), &w, &h)) return {};
  return {std::uint32_t(w), std::uint32_t(h)};
}

// Reports the stored dimensions and ignores any EXIF orientation. An expectation of swapped sides
// therefore proves that the pixels themselves were turned before the file was written.
Size jpeg_size(const fs::path& p) {
  const ByteVec b = read_file(p);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, s = 0, c = 0;
  tjDecompressHeader3(tj, b.data(), static_cast<unsigned long>(b.size()), &w, &h, &s, &c);
  tjDestroy(tj);
  return {std::uint32_t(w), std::uint32_t(h)};
}

// Keeps its defaults when the file cannot be opened or fully read, so an unreadable GIF shows zero
// images.
struct GifInfo {
  Size screen;
  int images = 0;
  bool loops_forever = false;
};

GifInfo gif_info(const fs::path& p) {
  GifInfo info;
  int e = 0;
  GifFileType* gif = DGifOpenFileName(p.c_str(), &e);
  if (!gif) return info;
  // DGifSlurp reads the whole file, so a count is reported only for a GIF whose every frame
  // decodes.
  if (DGifSlurp(gif) == GIF_OK) {
    info.screen = {std::uint32_t(gif->SWidth), std::uint32_t(gif->SHeight)};
    info.images = gif->ImageCount;
    for (int i = 0; i < gif->ExtensionBlockCount; ++i) {
      const ExtensionBlock& b = gif->ExtensionBlocks[i];
      // A loop extension is an 11-byte application id followed by a 3-byte sub-block: a marker
      // byte, then the repeat count with its low byte first. A count of 0 means endless, hence the
      // test of bytes 1 and 2. The check on i + 1 keeps the lookahead inside the array.
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 &&
          i + 1 < gif->ExtensionBlockCount && gif->ExtensionBlocks[i + 1].ByteCount == 3)
        info.loops_forever = gif->ExtensionBlocks[i + 1].Bytes[1] == 0 && gif->ExtensionBlocks[i + 1].Bytes[2] == 0;
    }
    // giflib attaches extension blocks that come before an image to that image, so a loop
    // extension at the start of the file is found on frame 0 and not in the file-level list
    // searched above.
    if (gif->ImageCount > 0)
      for (int i = 0; i < gif->SavedImages[0].ExtensionBlockCount; ++i) {
        const ExtensionBlock& b = gif->SavedImages[0].ExtensionBlocks[i];
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0)
          info.loops_forever = true;
      }
  }
  DGifCloseFile(gif, &e);
  return info;
}

// Log lines are split by level into warnings_ and infos_. Both lists grow over all runs of one
// test unless the test clears them, which matters wherever a test counts entries.
class ThumbnailGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "lumora-thumbnails";
    fs::create_directories(folder_);
    log::set_test_sink([this](log::Level level, std::string_view, std::string_view m) {
      if (level <= log::Level::Warn) warnings_.emplace_back(m);
      else infos_.emplace_back(m);
    });
  }
  // The sink captures this and is installed globally, so it has to be removed before the fixture
  // is destroyed; a later log call would otherwise write into dead vectors.
  void TearDown() override { log::set_test_sink({}); }

  // The path in the work item is made up and no file is created there: the content comes from the
  // bytes argument. The extension is passed apart from the bytes, which lets a test pair a name
  // with content of another format.
  ThumbnailResult run(std::string_view ext, const ByteVec& bytes, bool metadata = false,
                      const MetadataExtractor& extractor = {}) {
    ThumbnailWorkItem item;
    item.id = id_;
    item.path = "/src/file." + std::string(ext);
    item.extract_metadata = metadata;
    return generate_thumbnail(folder_, item, ext, bytes, extractor);
  }
  // Builds the path with thumbnail_path, the layout function itself, so these tests follow a
  // change of the shard scheme without edits.
  fs::path shard_file(const std::string& suffix) const { return thumbnail_path(folder_, id_) / (id_ + suffix); }

  test::TempDir dir_;
  fs::path folder_;
  std::string id_ = "3f2a0c11-1111-4222-8333-444455556666";
  std::vector<std::string> warnings_, infos_;
};

TEST_F(ThumbnailGenerator, LargeJpegTakesTheScaledPath) {
  const auto r = run("jpg", test::make_jpeg(test::gradient_image(4000, 3000), 90));
  ASSERT_EQ(r.status, "ok") << r.error.value_or("");
  EXPECT_EQ(r.thumbnail_ext, "webp");
  // Width and height report the source picture, not the thumbnail or any reduced size it was
  // decoded at.
  EXPECT_EQ(r.width, 4000u);
  EXPECT_EQ(r.height, 3000u);
  EXPECT_TRUE(r.thumbnail_hashed);
  ASSERT_TRUE(r.phash);
  EXPECT_EQ(r.phash->size(), 8u);
  EXPECT_EQ(r.visual_features->size(), 684u);
  EXPECT_EQ(webp_size(shard_file(".webp")), (Size{462, 346}));
  EXPECT_FALSE(r.extracted_metadata);
  // Written through a temporary sibling: none left behind.
  for (const auto& e : fs::directory_iterator(thumbnail_path(folder_, id_)))
    EXPECT_EQ(e.path().extension(), ".webp") << e.path();
}

// A real small JPEG whose frame header claims 64250 x 64250: decoded at any
// scale, a progressive file of that size needs gigabytes of coefficients.
TEST_F(ThumbnailGenerator, HugeDeclaredJpegIsRefusedFromItsHeader) {
  ByteVec bytes = test::make_jpeg(test::gradient_image(64, 64), 90);
  bool patched = false;
  // The scan starts after the two-byte start marker and looks for a baseline (C0) or progressive
  // (C2) frame header. From the FF byte the layout is marker 2, length 2, precision 1, height 2,
  // width 2, so height sits at i + 5 and width at i + 7, high byte first. 64250 is 0xFAFA, which
  // makes all four bytes 250.
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = 64250 >> 8, bytes[i + 6] = 64250 & 0xFF;  // height
      bytes[i + 7] = 64250 >> 8, bytes[i + 8] = 64250 & 0xFF;  // width
      patched = true;
      break;
    }
  }
  // Without a patched header the picture would still be an ordinary 64 x 64 JPEG and the refusals
  // below would test nothing.
  ASSERT_TRUE(patched);
  const auto scaled = decode_jpeg_scaled(bytes);
  ASSERT_FALSE(scaled);
  EXPECT_EQ(scaled.error(), "decode: image too large");
  // The generator turns the decoder's error into the status "unsupported"; the text checked above
  // is visible only by calling the decoder.
  EXPECT_EQ(run("jpg", bytes).status, "unsupported");
}

// Orientation 6 is a quarter turn, so both the reported source size and the thumbnail swap sides:
// 4000 x 3000 becomes 3000 x 4000, and 462 x 346 becomes 346 x 462.
TEST_F(ThumbnailGenerator, OrientationSixTurnsTheThumbnail) {
  const auto r = run("jpeg", test::make_jpeg(test::gradient_image(4000, 3000), 90, 6));
  ASSERT_EQ(r.status, "ok");
  EXPECT_EQ(r.width, 3000u);
  EXPECT_EQ(r.height, 4000u);
  EXPECT_EQ(webp_size(shard_file(".webp")), (Size{346, 462}));
}

// Expected sizes follow from the proportions and two limits. 300 x 200 is 60000 pixels, under the
// usual area, and stays as it is. The 10:1 panorama would be about 1265 x 126 at an area of
// 160000, but is held to 1000 on its long side. Sources of 800 x 600 come down to 462 x 346, or
// the reverse when the orientation turns them.
TEST_F(ThumbnailGenerator, StaticSizesTable) {
  struct Case {
    const char* name;
    const char* ext;
    ByteVec bytes;
    // The source size is the one after orientation: the 800 x 600 PNG with orientation 8 is
    // expected as 600 x 800.
    Size thumb, source;
  } cases[] = {
      {"small png is not enlarged", "png", test::make_png(test::gradient_image(300, 200)), {300, 200}, {300, 200}},
      {"panorama", "jpg", test::make_jpeg(test::gradient_image(10000, 1000)), {1000, 100}, {10000, 1000}},
      {"cmyk jpeg through the general decoder", "jpg", test::make_cmyk_jpeg(800, 600), {462, 346}, {800, 600}},
      {"png named jpg", "jpg", test::make_png(test::gradient_image(800, 600)), {462, 346}, {800, 600}},
      {"jfif", "jfif", test::make_jpeg(test::gradient_image(800, 600)), {462, 346}, {800, 600}},
      {"apng default image", "apng", test::make_png(test::gradient_image(640, 480, true)), {462, 346}, {640, 480}},
      {"png with orientation 8", "png", test::make_png(test::gradient_image(800, 600), 8), {346, 462}, {600, 800}},
      {"still webp", "webp", test::make_webp_still(test::gradient_image(800, 600)), {462, 346}, {800, 600}},
      {"single-frame gif", "gif", test::make_gif(800, 600, 1), {462, 346}, {800, 600}},
      // Chroma layouts the TurboJPEG calls refuse.
      {"4:1:0 jpeg", "jpg", test::make_sampled_jpeg(test::gradient_image(800, 600), {4, 2}, {1, 1}, {1, 1}),
       {462, 346}, {800, 600}},
      {"jpeg with unequal chroma planes", "jpg",
       test::make_sampled_jpeg(test::gradient_image(800, 600), {2, 2}, {1, 1}, {1, 2}), {462, 346}, {800, 600}},
      // EXIF orientation 6 where a first reading missed it.
      {"orientation 6 after a damaged EXIF segment", "jpg",
       test::insert_segments(test::make_jpeg(test::gradient_image(800, 600)), 0xD8,
                             {test::exif_segment({'M', 'M', 0}), test::exif_segment(test::exif_tiff_with_orientation(6))}),
       {346, 462}, {600, 800}},
      {"orientation 6 under an EXIF id ending in FF", "jpg",
       test::insert_segments(test::make_jpeg(test::gradient_image(800, 600)), 0xD8,
                             {test::exif_segment(test::exif_tiff_with_orientation(6), std::string_view("Exif\0\xFF", 6))}),
       {346, 462}, {600, 800}},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that a warning is reported under the name of the case that caused
    // it.
    warnings_.clear();
    const auto r = run(c.ext, c.bytes);
    // Has to stop the test on failure: width and height are dereferenced below, and the .webp of
    // an earlier case is still in the shard and could be measured instead.
    ASSERT_EQ(r.status, "ok") << c.name << ": " << r.error.value_or("");
    EXPECT_EQ(r.thumbnail_ext, "webp") << c.name;
    EXPECT_EQ(webp_size(shard_file(".webp")), c.thumb) << c.name;
    EXPECT_EQ((Size{*r.width, *r.height}), c.source) << c.name;
    EXPECT_TRUE(warnings_.empty()) << c.name << ": " << (warnings_.empty() ? "" : warnings_[0]);
    // Guards the single-frame GIF above all: one frame must take the static route and leave no
    // animated output.
    EXPECT_FALSE(fs::exists(shard_file(".gif"))) << c.name;
  }
}

TEST_F(ThumbnailGenerator, UnsupportedContentTable) {
  ByteVec random(4096);
  // A fixed arithmetic pattern, the same on each run. Cut to 8 bits it starts 13, 252, 235, which
  // matches no image signature the decoders could latch on to.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = std::uint8_t(i * 7919 + 13);
  ByteVec cursor = {0, 0, 2, 0, 1, 0};  // a cursor, not an icon
  cursor.resize(200, 0);
  struct Case {
    const char* ext;
    ByteVec bytes;
  } cases[] = {{"png", random}, {"bmp", random}, {"cur", cursor}, {"tiff", random}, {"jpg", random}};
  for (const auto& c : cases) {
    const auto r = run(c.ext, c.bytes);
    EXPECT_EQ(r.status, "unsupported") << c.ext;
    // Unreadable content is an outcome without an error text, unlike the HEIC, RAW and SVG
    // failures further down, which have status "error" and a message.
    EXPECT_FALSE(r.error) << c.ext;
    // The flag is set even though no hash exists, so it cannot be read as "phash is present".
    EXPECT_TRUE(r.thumbnail_hashed);
    EXPECT_FALSE(r.phash);
  }
}

TEST_F(ThumbnailGenerator, PixelBombsAreRefusedBeforeDecoding) {
  // Headers that claim far more than 512 MiB of pixels.
  const auto png = test::make_png_header_only(30000, 30000);
  // 30000 x 30000 is 900 million pixels, over 512 MiB even at one byte each. Only the header
  // exists, so the refusal has to come from the declared size.
  EXPECT_EQ(run("png", png).status, "unsupported");
  auto png_err = decode_png(png);
  ASSERT_FALSE(png_err);
  EXPECT_EQ(png_err.error(), "image too large");
  const auto jpeg = test::make_scannable_jpeg(65000, 65000, 2000);
  auto jpeg_err = decode_jpeg(jpeg);
  ASSERT_FALSE(jpeg_err);
  EXPECT_EQ(jpeg_err.error(), "image too large");
  ByteVec gif = test::make_gif(16, 16, 1);
  // The logical screen size follows the six-byte signature: width in bytes 6 and 7, height in
  // bytes 8 and 9. The single 16 x 16 frame is left as it was, so the claim of the screen alone
  // must be enough for a refusal.
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // logical screen 65535 x 65535
  auto gif_err = open_gif_frames(gif);
  ASSERT_FALSE(gif_err);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(gif_err.error().rfind("gif decode: ", 0), 0u);
}

TEST_F(ThumbnailGenerator, HundredFrameGifKeepsSixtyFramesAndAPoster) {
  // Returns a tag on every call and metadata is requested, so the missing extracted_metadata below
  // shows that an animated GIF yields none even when the extractor has something to give.
  const auto always = [](std::string_view, std::span<const std::uint8_t>) -> Result<nlohmann::ordered_json> {
    return nlohmann::ordered_json{{"flatTags", {"x"}}};
  };
  const auto r = run("gif", test::make_gif(800, 600, 100), true, always);
  ASSERT_EQ(r.status, "ok") << r.error.value_or("");
  EXPECT_EQ(r.thumbnail_ext, "gif");
  EXPECT_EQ(r.width, 800u);
  EXPECT_EQ(r.height, 600u);
  EXPECT_FALSE(r.extracted_metadata);
  const GifInfo info = gif_info(shard_file(".gif"));
  EXPECT_EQ(info.screen, (Size{462, 346}));
  // 100 input frames come out as 60. Reading the count back from the written file also proves that
  // each of those frames decodes.
  EXPECT_EQ(info.images, 60);
  EXPECT_TRUE(info.loops_forever);
  EXPECT_EQ(webp_size(shard_file("_poster.webp")), (Size{462, 346}));
  // The still picture of an animation is stored under the _poster suffix, so a plain .webp must
  // not appear beside the .gif.
  EXPECT_FALSE(fs::exists(shard_file(".webp")));
  // Exactly one info line for the run, so a message added on this route has to be reflected here.
  ASSERT_EQ(infos_.size(), 1u);
  EXPECT_EQ(infos_[0], "[THUMB] Saved animated GIF thumbnail for " + id_);
}

TEST_F(ThumbnailGenerator, DamagedGifFrames) {
  // The last argument is the zero-based index of the damaged frame. With index 2, frames 0 and 1
  // precede the damage and are kept, and two are enough for an animation.
  const auto third = run("gif", test::make_gif(200, 150, 5, 2));
  ASSERT_EQ(third.status, "ok");
  EXPECT_EQ(third.thumbnail_ext, "gif");
  EXPECT_EQ(gif_info(shard_file(".gif")).images, 2);

  const auto first = run("gif", test::make_gif(200, 150, 5, 0));
  // With frame 0 damaged there is nothing to animate, so the generator warns and tries a static
  // thumbnail. The count of one also covers the run before: cutting an animation short logs no
  // warning.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].rfind("[THUMB] Animation decode failed for " + id_ + ", falling back to static: frame decode: ", 0),
            0u)
      << warnings_[0];
  EXPECT_EQ(first.status, "unsupported");  // the general decoder cannot read it either
}

// The output format depends on the content being animated, not on the input type: three WebP
// frames become a GIF with three images.
TEST_F(ThumbnailGenerator, AnimatedWebpBecomesAGif) {
  const auto r = run("webp", test::make_webp_animation(120, 90, 3));
  ASSERT_EQ(r.status, "ok") << r.error.value_or("");
  EXPECT_EQ(r.thumbnail_ext, "gif");
  EXPECT_EQ(gif_info(shard_file(".gif")).images, 3);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(ThumbnailGenerator, HeicWritesProxyAndThumbnail) {
  const auto r = run("heic", test::make_heic(test::gradient_image(1200, 800)));
  ASSERT_EQ(r.status, "ok") << r.error.value_or("");
  EXPECT_EQ(r.width, 1200u);
  EXPECT_EQ(r.height, 800u);
  // The _hq.jpg keeps the full 1200 x 800, while the thumbnail is scaled to 490 x 327, which is
  // 160230 pixels at 3:2.
  EXPECT_EQ(jpeg_size(shard_file("_hq.jpg")), (Size{1200, 800}));
  EXPECT_EQ(webp_size(shard_file(".webp")), (Size{490, 327}));

  const auto damaged = run("heic", ByteVec(100, 7));
  EXPECT_EQ(damaged.status, "error");
  EXPECT_EQ(damaged.error->rfind("HEIC decode failed: heif open: ", 0), 0u) << *damaged.error;
  // A JPEG under a HEIC extension is not passed on to another decoder, in contrast to the PNG
  // named jpg in the sizes table, which succeeds.
  const auto jpeg_as_heic = run("heic", test::make_jpeg(test::gradient_image(64, 64)));
  EXPECT_EQ(jpeg_as_heic.status, "error");
  EXPECT_EQ(jpeg_as_heic.error->rfind("HEIC decode failed: ", 0), 0u);
  // HEIF is reached only through its extensions.
  EXPECT_EQ(run("jpg", test::make_heic(test::gradient_image(64, 64))).status, "unsupported");
}

TEST_F(ThumbnailGenerator, RawPreviewWithOrientationEight) {
  const ByteVec preview = test::make_jpeg(test::gradient_image(1600, 1067), 90);
  // The orientation is given to the RAW container and not to the preview. The 1600 x 1067 preview
  // must come out as 1067 x 1600 in the result and in the stored pixels of the proxy.
  const auto r = run("dng", test::make_dng_like(preview, 8));
  ASSERT_EQ(r.status, "ok") << r.error.value_or("");
  EXPECT_EQ(r.width, 1067u);
  EXPECT_EQ(r.height, 1600u);
  EXPECT_EQ(jpeg_size(shard_file("_hq.jpg")), (Size{1067, 1600}));

  // 50000 equal bytes contain no JPEG start marker, so the search for a preview runs through the
  // data and reports that it found none.
  const auto none = run("nef", ByteVec(50'000, 0x11));
  EXPECT_EQ(none.status, "error");
  EXPECT_EQ(none.error, "RAW decode failed: no embedded JPEG preview found in RAW file");
}

TEST_F(ThumbnailGenerator, SvgTable) {
  const std::string wide =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4800" height="1200"><rect width="4800" height="1200" fill="#3080c0"/></svg>)";
  const auto r = run("svg", ByteVec(wide.begin(), wide.end()));
  ASSERT_EQ(r.status, "ok") << r.error.value_or("");
  // For SVG the reported size is that of the rendering: 4800 x 1200 is halved so that the long
  // side is 2400. The thumbnail then keeps the 4:1 shape at 800 x 200, exactly 160000 pixels.
  EXPECT_EQ(r.width, 2400u);
  EXPECT_EQ(r.height, 600u);
  EXPECT_EQ(webp_size(shard_file(".webp")), (Size{800, 200}));

  struct Bad {
    const char* name;
    std::string svg;
  } bad[] = {
      {"zero size", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>)"},
      {"zero viewBox", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 0"/>)"},
      {"not svg", "hello"},
  };
  for (const auto& b : bad) {
    // Each bad drawing must end as an error with the SVG prefix, including sizes of zero, for
    // which there is no scale to compute.
    const auto e = run("svg", ByteVec(b.svg.begin(), b.svg.end()));
    EXPECT_EQ(e.status, "error") << b.name;
    EXPECT_EQ(e.error.value_or("").rfind("SVG decode failed: ", 0), 0u) << b.name << ": " << e.error.value_or("");
  }
}

TEST_F(ThumbnailGenerator, SvgEdgesAreUnpremultiplied) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="#ff0000" fill-opacity="0.5"/></svg>)";
  auto img = render_svg(ByteVec(svg.begin(), svg.end()));
  ASSERT_TRUE(img) << img.error();
  // Row 20, column 20 of a 40-pixel-wide RGBA image, well inside the rectangle. Half-opaque red
  // has a red value near 128 when colour is premultiplied by alpha and near 255 when it is not, so
  // the bound of 250 tells the two apart.
  const std::uint8_t* p = img->data.data() + (20 * 40 + 20) * 4;
  EXPECT_GE(p[0], 250);
  EXPECT_LE(p[1], 2);
  EXPECT_NEAR(p[3], 128, 2);
}

TEST_F(ThumbnailGenerator, SvgRendersNothingExternal) {
  // A red PNG beside the drawing, referenced by absolute file URL and by a
  // relative name: neither may be loaded (there is no base location).
  const fs::path png = dir_ / "red.png";
  const ByteVec red = test::make_png(test::solid_image(40, 40, 255, 0, 0));
  // The temporary stream is destroyed at the end of the statement, so the PNG is flushed and
  // closed before the first rendering could look for it.
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(red.data()), std::streamsize(red.size()));
  for (const std::string& href : {"file://" + png.string(), std::string("red.png")}) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                            R"(width="40" height="40"><image x="0" y="0" width="40" height="40" xlink:href=")" +
                            href + R"("/></svg>)";
    auto img = render_svg(ByteVec(svg.begin(), svg.end()));
    // An image that may not be loaded is no failure: the drawing still renders, just without it.
    ASSERT_TRUE(img) << img.error();
    // Steps through the alpha bytes. The picture would cover the whole canvas in opaque red, so
    // one nonzero alpha is enough to show that it was loaded.
    for (std::size_t i = 3; i < img->data.size(); i += 4) ASSERT_EQ(img->data[i], 0) << href;
  }
}

TEST_F(ThumbnailGenerator, UnwritableShardFolder) {
  // A regular file in place of the folder makes creating the shard fail whatever the user's rights
  // are; permission bits would not stop a test run as root.
  fs::remove_all(folder_);
  std::ofstream(folder_) << "a file where the folder should be";
  const auto r = run("png", test::make_png(test::gradient_image(64, 64)));
  EXPECT_EQ(r.status, "error");
  EXPECT_EQ(r.error->rfind("create dir: ", 0), 0u) << *r.error;
}

TEST_F(ThumbnailGenerator, ExistingThumbnailIsReplacedByRename) {
  ASSERT_EQ(run("png", test::make_png(test::gradient_image(64, 64))).status, "ok");
  struct stat before, after;
  ASSERT_EQ(::stat(shard_file(".webp").c_str(), &before), 0);
  ASSERT_EQ(run("png", test::make_png(test::solid_image(32, 32, 1, 2, 3))).status, "ok");
  ASSERT_EQ(::stat(shard_file(".webp").c_str(), &after), 0);
  // Rewriting the file in place would keep the inode number. A different one shows that a new file
  // took over the name, so a reader with the old file open keeps a complete picture.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(webp_size(shard_file(".webp")), (Size{32, 32}));
}

TEST_F(ThumbnailGenerator, MetadataOnlyWhenAskedAndNotEmpty) {
  int calls = 0;
  // Counts its calls, so the test can tell "not called" from "called and result dropped". One
  // filled list is enough for the metadata to be kept; the empty list and the null rating beside
  // it do not matter.
  const MetadataExtractor tags = [&](std::string_view ext, std::span<const std::uint8_t>) -> Result<nlohmann::ordered_json> {
    ++calls;
    EXPECT_EQ(ext, "png");
    return nlohmann::ordered_json{{"flatTags", {"sky"}}, {"hierarchicalTags", nlohmann::ordered_json::array()},
                                  {"rating", nullptr}};
  };
  const auto png = test::make_png(test::gradient_image(64, 64));
  EXPECT_FALSE(run("png", png, false, tags).extracted_metadata);
  EXPECT_EQ(calls, 0);
  const auto r = run("png", png, true, tags);
  ASSERT_TRUE(r.extracted_metadata);
  EXPECT_EQ((*r.extracted_metadata)["flatTags"][0], "sky");
  // The extractor succeeds here but has no tags, and the result is treated as no metadata at all.
  const MetadataExtractor empty = [](std::string_view, std::span<const std::uint8_t>) -> Result<nlohmann::ordered_json> {
    return nlohmann::ordered_json{{"flatTags", nlohmann::ordered_json::array()}};
  };
  EXPECT_FALSE(run("png", png, true, empty).extracted_metadata);
  const MetadataExtractor failing = [](std::string_view, std::span<const std::uint8_t>) -> Result<nlohmann::ordered_json> {
    return err("bad xmp");
  };
  EXPECT_FALSE(run("png", png, true, failing).extracted_metadata);
  // A failing extractor costs the metadata and leaves a warning naming the id. The last entry is
  // compared because earlier runs in this test share the list.
  ASSERT_FALSE(warnings_.empty());
  EXPECT_EQ(warnings_.back(), "[THUMB] Metadata extraction failed for " + id_ + ": bad xmp");
}

}  // namespace generator_test
}  // namespace lumora::thumbnail

namespace lumora::thumbnail {
namespace generator_test {

// The layouts TurboJPEG refuses go through libjpeg: whole, scaled, and
// refused from the header when the stored size is too large.
TEST(JpegChromaLayouts, DecodedWholeScaledOrRefusedFromTheHeader) {
  // Sampling factors as horizontal and vertical, for Y, Cb and Cr. The first set is 4:1:0; in the
  // second, Cr has twice the vertical resolution of Cb.
  const test::Sampling layouts[][3] = {{{4, 2}, {1, 1}, {1, 1}}, {{2, 2}, {1, 1}, {1, 2}}};
  for (const auto& l : layouts) {
    const ByteVec small = test::make_sampled_jpeg(test::solid_image(64, 48, 200, 100, 50), l[0], l[1], l[2]);
    auto whole = decode_jpeg(small);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ((Size{whole->width, whole->height}), (Size{64, 48}));
    // Centre pixel of the 64 x 48 picture at 3 bytes per pixel: (24 * 64 + 32) * 3 = 4704. A solid
    // colour keeps chroma interpolation out of the comparison, and the tolerance of 6 allows for
    // lossy coding.
    const std::uint8_t* px = whole->data.data() + (24 * 64 + 32) * 3;
    EXPECT_NEAR(px[0], 200, 6);
    EXPECT_NEAR(px[1], 100, 6);
    EXPECT_NEAR(px[2], 50, 6);

    auto scaled = decode_jpeg_scaled(test::make_sampled_jpeg(test::gradient_image(1600, 1200), l[0], l[1], l[2]));
    ASSERT_TRUE(scaled) << scaled.error();
    EXPECT_EQ(scaled->header_size, (Size{1600, 1200}));
    // Half scale: 1600 x 1200 is decoded as 800 x 600 while header_size keeps the original. A
    // quarter would give 400 x 300, smaller than the 462 x 346 thumbnail made from this shape.
    EXPECT_EQ((Size{scaled->image.width, scaled->image.height}), (Size{800, 600}));

    ByteVec huge = small;
    for (std::size_t i = 2; i + 9 < huge.size(); ++i) {
      if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
        huge[i + 5] = 0xFA, huge[i + 6] = 0xFA;  // height 64250
        huge[i + 7] = 0xFA, huge[i + 8] = 0xFA;  // width 64250
        break;
      }
    }
    // Both entry points refuse the size, but only the scaled one puts "decode: " before the
    // message.
    EXPECT_EQ(decode_jpeg_scaled(huge).error(), "decode: image too large");
    EXPECT_EQ(decode_jpeg(huge).error(), "image too large");
  }
}

// The same layouts through the generator, small (kept at their size) and
// large (decoded at a scale): each gets its thumbnail.
TEST_F(ThumbnailGenerator, ChromaLayoutsOfTheFastPathGetAThumbnail) {
  const test::Sampling layouts[][3] = {{{4, 2}, {1, 1}, {1, 1}}, {{2, 2}, {1, 1}, {1, 2}}};
  struct Case {
    Size source, thumb;
  } cases[] = {{{64, 48}, {64, 48}}, {{1600, 1200}, {462, 346}}};
  for (const auto& l : layouts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "Y " << l[0].h << "x" << l[0].v << ", Cr " << l[2].h << "x" << l[2].v << ", "
                                      << c.source.width << " wide");
      // Each case writes the same file name, so the folder is emptied first; otherwise the size
      // check could read the thumbnail of the case before.
      fs::remove_all(folder_);
      const auto r = run("jpg", test::make_sampled_jpeg(test::gradient_image(c.source.width, c.source.height), l[0],
                                                        l[1], l[2]));
      ASSERT_EQ(r.status, "ok") << r.error.value_or("");
      EXPECT_EQ(r.width, c.source.width);
      EXPECT_EQ(r.height, c.source.height);
      EXPECT_EQ(webp_size(shard_file(".webp")), c.thumb);
    }
  }
}

}  // namespace generator_test
}  // namespace lumora::thumbnail
