/*
 * Builds HEIC and raw-like files in a scratch folder, converts them to JPEG and reads the size
 * back from the result's header. The sizes are chosen so that they show which picture was used,
 * how it was turned and how far it was scaled, without comparing pixels. Where the size is not
 * proof enough, captured log lines settle whether an embedded thumbnail was taken. Failures are
 * recognised by the start of their message, since the rest comes from the library or the system.
 * The last test sends the same conversions through the command layer.
 */
#include "thumbnail/convert.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <turbojpeg.h>


#include "metadata/builders.hpp"
#include "support/command_fixture.hpp"
#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/fixture_files.hpp"
#include "thumbnail/raw_preview.hpp"

namespace lumora::thumbnail {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;

// The defaulted comparison lets a whole size be checked in one EXPECT_EQ.
struct JpegSize {
  int width = 0, height = 0;
  bool operator==(const JpegSize&) const = default;
};

// Reads the header only and decodes no pixels. Bytes that are not a JPEG give 0 x 0, which matches
// none of the expected sizes, so the caller's comparison fails.
JpegSize jpeg_size(const ByteVec& bytes) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  const int rc = tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &cs);
  tjDestroy(tj);
  return rc == 0 ? JpegSize{w, h} : JpegSize{};
}

// True when some captured record contains `text` anywhere in its message.
bool logged(const metadata::fixtures::LogCapture& logs, std::string_view text) {
  for (const auto& r : logs.records)
    if (r.message.find(text) != std::string::npos) return true;
  return false;
}

TEST(ThumbnailConvert, EncoderIsAvailableForHeicFixtures) {
  // The HEIC cases below build their files with this encoder.
  ASSERT_TRUE(heif_have_encoder_for_format(heif_compression_HEVC));
}

// `box` is the longest side of the embedded thumbnail, and 0 means the file has none. 640 x 398 in
// a box of 320 gives 320 x 199, one row short of 200, so the primary image is scaled to 600 wide
// instead: 398 * 600 / 640 = 373.1, hence 373.
TEST(ThumbnailConvert, HeicUsesEmbeddedThumbnailOnlyWhenBothSidesReach200) {
  struct Case {
    int w, h, box;
    bool embedded;
    JpegSize out;
  } cases[] = {
      {640, 480, 320, true, {320, 240}},    // the thumbnail itself, not scaled
      {640, 398, 320, false, {600, 373}},   // 320 x 199: primary decoded instead
      {1200, 900, 0, false, {600, 450}},    // no thumbnail: primary scaled to 600
      {500, 300, 0, false, {500, 300}},     // small primary kept as it is
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " box " + std::to_string(c.box));
    const fs::path file = dir / ("in_" + std::to_string(c.w) + "_" + std::to_string(c.box) + ".heic");
    fixtures::write_bytes(file, test::make_heic(test::gradient_image(std::uint32_t(c.w), std::uint32_t(c.h)), c.box));
    // A new capture for each case, so that a line logged for one file cannot satisfy the check for
    // the next.
    metadata::fixtures::LogCapture logs;
    auto jpeg = convert_heic_to_jpeg(file.string());
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(jpeg_size(*jpeg), c.out);
    EXPECT_EQ(logged(logs, "[THUMB] Preview: used embedded thumbnail (320x240) for " + file.string()), c.embedded);
    // The line above looks for one exact size and path. This one also catches a thumbnail of
    // another size being used where none should be.
    EXPECT_EQ(logged(logs, "used embedded thumbnail"), c.embedded);
  }
}

// Junk content and a missing file are both reported under the same `heif open: ` prefix, and for
// the junk file a reason has to follow it.
TEST(ThumbnailConvert, HeicFailures) {
  test::TempDir dir;
  const fs::path not_heif = dir / "fake.heic";
  fixtures::write_bytes(not_heif, std::string_view("this is not an ISO media file at all"));
  auto r = convert_heic_to_jpeg(not_heif.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("heif open: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("heif open: ").size());

  auto missing = convert_heic_to_jpeg((dir / "nothing.heic").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("heif open: ", 0), 0u);

  // A NUL would cut the path short at the system call.
  const std::string with_nul = (dir / "a").string() + std::string("\0/x.heic", 8);
  EXPECT_EQ(convert_heic_to_jpeg(with_nul).error(), "invalid path");
  EXPECT_EQ(convert_raw_to_jpeg(with_nul).error(), "invalid path");
}

// 1200 x 800 is scaled to 800 wide: 800 * 800 / 1200 = 533.3, hence 533. Orientation 6 is a
// quarter turn and swaps the sides, 3 is a half turn and keeps them, and a file with no
// orientation comes out like 1.
TEST(ThumbnailConvert, RawPreviewTurnedUprightAndCappedAt800) {
  test::TempDir dir;
  const ByteVec preview = test::make_jpeg(test::noise_image(1200, 800, 7), 90);
  struct Case {
    std::optional<std::uint32_t> orientation;
    JpegSize out;
  } cases[] = {{6, {533, 800}}, {1, {800, 533}}, {std::nullopt, {800, 533}}, {3, {800, 533}}};
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = dir / ("shot" + std::to_string(n++) + ".dng");
    fixtures::write_bytes(file, test::make_dng_like(preview, c.orientation));
    auto r = convert_raw_to_jpeg(file.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(jpeg_size(*r), c.out);
  }
  const fs::path no_preview = dir / "empty.nef";
  fixtures::write_bytes(no_preview, std::string_view("II*\0not much here"));
  EXPECT_EQ(convert_raw_to_jpeg(no_preview.string()).error(), NO_RAW_PREVIEW);
}

// The longer side is brought down to `max` and the other follows in proportion. For 5000 x 2 that
// would be 2 * 800 / 5000 = 0.32 rows, which rounds to none, so at least one is kept. The sources
// carry alpha, which JPEG cannot store.
TEST(ThumbnailConvert, EncodeScaledRoundsAndDropsAlpha) {
  struct Case {
    std::uint32_t w, h, max;
    JpegSize out;
  } cases[] = {
      {1000, 1000, 600, {600, 600}}, {601, 300, 600, {600, 300}},  // 299.5 rounds up
      {300, 601, 600, {300, 600}},   {600, 10, 600, {600, 10}},    // at the cap: unchanged
      {5000, 2, 800, {800, 1}},                                      // a sliver keeps one row
  };
  for (const auto& c : cases) {
    auto r = encode_jpeg_scaled(test::gradient_image(c.w, c.h, true), c.max, 75);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(jpeg_size(*r), c.out) << c.w << "x" << c.h;
  }
  // A raster with no pixels gives an error instead of an empty JPEG.
  EXPECT_EQ(encode_jpeg_scaled(Raster{}, 600, 75).error().rfind("encode preview: ", 0), 0u);
}

TEST(ThumbnailConvert, CommandsAnswerByteArrays) {
  test::TempDir dir;
  test::CommandFixture fx;
  const fs::path file = dir / "p.dng";
  fixtures::write_bytes(file, test::make_dng_like(test::make_jpeg(test::noise_image(300, 200, 3), 90)));
  auto ok = fx.call("convert_raw_to_jpeg", {{"path", file.string()}});
  ASSERT_TRUE(ok.ok) << ok.error();
  ASSERT_TRUE(ok.value.is_array());
  ByteVec bytes;
  // The command's answer is a JSON array with one number per byte, so it is put back together
  // before its header can be read.
  for (const auto& b : ok.value) bytes.push_back(b.get<std::uint8_t>());
  EXPECT_EQ(jpeg_size(bytes), (JpegSize{300, 200}));
  // The raw file is handed to the HEIC command on purpose, to see the converter's own error text
  // reach the caller.
  auto bad = fx.call("convert_heic_to_jpeg", {{"path", file.string()}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error().rfind("heif open: ", 0), 0u);
}

}  // namespace
}  // namespace lumora::thumbnail
