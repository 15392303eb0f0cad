/*
 * Checks that an image's stored orientation is found in its bytes and applied to its pixels, and
 * that libheif images are copied into a tightly packed Raster. The reading tests build JPEG, PNG,
 * GIF and raw-like files in memory with a known tag, then expect a value from 1 to 8 or nothing.
 * One test carries the bytes on through generate_thumbnail, which ties reading and turning
 * together by the size that comes out. The HEIF test manages libheif's C objects by hand, so its
 * order of calls and releases matters.
 */
#include "thumbnail/orientation.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstring>

#include "support/image_builders.hpp"
#include "support/jpeg_builders.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/generator.hpp"

namespace lumora::thumbnail {
namespace {

// 3 x 2 grey image with pixel values 1..6 row by row:
//   1 2 3
//   4 5 6
Raster labelled() {
  Raster r;
  r.width = 3;
  r.height = 2;
  r.layout = PixelLayout::Gray8;
  r.data = {1, 2, 3, 4, 5, 6};
  return r;
}

// Orientations 5 to 8 swap width and height. For 6, a clockwise quarter turn, the left column read
// upwards becomes the first row: 4 1, then 5 2, then 6 3. The value 9 is outside the range and
// leaves the image as it was.
TEST(ThumbnailOrientation, TransformTable) {
  struct Case {
    Orientation o;
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
  } cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {9, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    const Raster out = apply_orientation(labelled(), c.o);
    EXPECT_EQ(out.width, c.w) << int(c.o);
    EXPECT_EQ(out.height, c.h) << int(c.o);
    EXPECT_EQ(out.data, c.px) << int(c.o);
  }
}

TEST(ThumbnailOrientation, ReadFromBytesTable) {
  const Raster img = test::solid_image(16, 16, 10, 20, 30);
  // A tag of 0 or 9 is out of range and reads as no orientation at all, while a stored 1 is
  // reported as 1. The "LONG 8" case holds the tag as a 32-bit value.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<Orientation> expected;
  } cases[] = {
      {"jpeg without exif", test::make_jpeg(img), std::nullopt},
      {"jpeg orientation 1", test::make_jpeg(img, 90, 1), 1},
      {"jpeg orientation 6", test::make_jpeg(img, 90, 6), 6},
      {"jpeg LONG 8", test::make_jpeg(img, 90, 8, true), 8},
      {"jpeg orientation 0", test::make_jpeg(img, 90, 0), std::nullopt},
      {"jpeg orientation 9", test::make_jpeg(img, 90, 9), std::nullopt},
      {"png eXIf 6", test::make_png(img, 6), 6},
      {"gif", test::make_gif(8, 8, 1), std::nullopt},
      {"tiff-based raw", test::make_dng_like(test::make_jpeg(img), 3), 3},
      {"garbage", {1, 2, 3, 4, 5}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_exif_orientation_from_bytes(c.bytes), c.expected) << c.name;
}

// Read in every layout, and the thumbnail made from each stores the upright
// size: 48 x 32 as stored, 32 x 48 turned.
TEST(ThumbnailOrientation, ExifAnywhereInTheJpegHeader) {
  const test::ByteVec plain = test::make_jpeg(test::solid_image(48, 32, 10, 20, 30));
  const test::ByteVec exif6 = test::exif_segment(test::exif_tiff_with_orientation(6));
  // The NUL is added as a separate char because a literal would end there. XMP shares the APP1
  // marker with EXIF, so a reader that stopped at the first APP1 would miss the tag.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
  // Each case holds orientation 6 and differs only in where or how it is stored, so one
  // expectation serves them all. The damaged segment comes before an intact one: the reader must
  // go on past it.
  struct Case {
    const char* name;
    test::ByteVec bytes;
  } cases[] = {
      {"after a comment", test::insert_segments(plain, 0xD8, {test::jpeg_segment(0xFE, {'h', 'i'}), exif6})},
      {"after an XMP APP1", test::insert_segments(plain, 0xD8, {test::jpeg_segment(0xE1, {xmp.begin(), xmp.end()}), exif6})},
      {"after the quantisation tables", test::insert_segments(plain, 0xC0, {exif6})},
      {"big-endian", test::insert_segments(plain, 0xD8, {test::exif_segment(test::exif_tiff_big_endian(6))})},
      {"after an EXIF segment with a damaged header", test::insert_segments(plain, 0xD8, {test::exif_segment({'M', 'M', 0}), exif6})},
      // Writers that store the SHORT tag in another integer type.
      {"SLONG", test::insert_segments(plain, 0xD8, {test::exif_segment(test::exif_tiff_orientation_typed(9, 6, false))})},
      {"SLONG big-endian", test::insert_segments(plain, 0xD8, {test::exif_segment(test::exif_tiff_orientation_typed(9, 6, true))})},
      {"SSHORT big-endian", test::insert_segments(plain, 0xD8, {test::exif_segment(test::exif_tiff_orientation_typed(8, 6, true))})},
      {"SBYTE", test::insert_segments(plain, 0xD8, {test::exif_segment(test::exif_tiff_orientation_typed(6, 6, false))})},
      {"BYTE big-endian", test::insert_segments(plain, 0xD8, {test::exif_segment(test::exif_tiff_orientation_typed(1, 6, true))})},
      {"identifier ending in FF", test::insert_segments(plain, 0xD8,
                                                        {test::exif_segment(test::exif_tiff_with_orientation(6),
                                                                            std::string_view("Exif\0\xFF", 6))})},
  };
  test::TempDir dir;
  ThumbnailWorkItem item;
  item.id = "3f2a0c11-1111-4222-8333-444455556666";
  // No file is written at this path; the generator works from the bytes it is handed.
  item.path = (dir / "a.jpg").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_exif_orientation_from_bytes(c.bytes), 6);
    const ThumbnailResult r = generate_thumbnail(dir / "lumora-thumbnails", item, "jpg", c.bytes, {});
    ASSERT_EQ(r.status, "ok") << r.error.value_or("");
    // A tag that was missed would leave 48 x 32, so the swapped size proves that the turn was
    // applied.
    EXPECT_EQ(r.width, 32u);
    EXPECT_EQ(r.height, 48u);
  }
}

TEST(ThumbnailOrientation, ReadFromFile) {
  test::TempDir dir;
  const auto bytes = test::make_jpeg(test::solid_image(8, 8, 1, 2, 3), 90, 5);
  std::FILE* f = std::fopen((dir / "a.jpg").c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Closing flushes the buffered bytes; the reader opens the file by its path and would otherwise
  // find it short or empty.
  std::fclose(f);
  EXPECT_EQ(read_exif_orientation(dir / "a.jpg"), 5);
  EXPECT_EQ(read_exif_orientation(dir / "missing.jpg"), std::nullopt);
}

// Owns one libheif image and releases it when the scope ends, also when an ASSERT returns early.
// The pointer stays null if decoding fails, hence the check. Copying it would release the image
// twice.
struct HeifImage {
  heif_image* img = nullptr;
  ~HeifImage() {
    if (img) heif_image_release(img);
  }
};

TEST(ThumbnailOrientation, HeifRasterDropsRowPadding) {
  // Encode and decode a real HEIC so handle and image come from libheif.
  const Raster src = test::gradient_image(102, 20);
  const auto heic = test::make_heic(src);
  heif_context* ctx = heif_context_alloc();
  // Without a copy the context reads straight from the vector, so heic has to stay alive and
  // unchanged until the context is freed.
  ASSERT_EQ(heif_context_read_from_memory_without_copy(ctx, heic.data(), heic.size(), nullptr).code, heif_error_Ok);
  heif_image_handle* handle = nullptr;
  ASSERT_EQ(heif_context_get_primary_image_handle(ctx, &handle).code, heif_error_Ok);
  HeifImage decoded;
  ASSERT_EQ(heif_decode_image(handle, &decoded.img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code,
            heif_error_Ok);
  int stride = 0;
  // Only the stride is wanted here; the returned plane pointer is not used.
  heif_image_get_plane_readonly(decoded.img, heif_channel_interleaved, &stride);
  auto r = heif_image_to_raster(handle, decoded.img);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->layout, PixelLayout::Rgb8);
  EXPECT_EQ(r->width, 102u);
  EXPECT_EQ(r->height, 20u);
  // 102 * 20 * 3 = 6120 bytes, with nothing between the rows. Copying whole strides would give
  // more.
  EXPECT_EQ(r->data.size(), 102u * 20u * 3u);
  // Guards the test itself: if the stride were exactly 306, the size check above would pass
  // without showing that padding is dropped.
  EXPECT_GT(stride, 102 * 3);  // libheif pads rows; they must not be copied

  // No interleaved plane: a planar image.
  HeifImage planar;
  // YCbCr 4:2:0 keeps its channels in separate planes, so asking for the interleaved one finds
  // nothing. The handle from the HEIC is reused, as only the image matters for this error.
  heif_image_create(4, 4, heif_colorspace_YCbCr, heif_chroma_420, &planar.img);
  auto bad = heif_image_to_raster(handle, planar.img);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no interleaved plane");
  // The handle is released before the context it came from. Both images follow at the end of the
  // scope, through HeifImage.
  heif_image_handle_release(handle);
  heif_context_free(ctx);
}

}  // namespace
}  // namespace lumora::thumbnail
