/*
 * Checks how an embedded JPEG is taken out of a camera raw file: a walk through the TIFF
 * directories offers candidates, and a scan for JPEG markers steps in where the walk yields none.
 * In both, the length in bytes picks the winner, and streams of 10,000 bytes or less do not count.
 * Most inputs are built in memory from streams whose byte length and claimed dimensions are set
 * separately, so a rule can be met exactly at its edge. The tests that go through real files write
 * them to a temporary folder first.
 */
#include "thumbnail/raw_preview.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/image_builders.hpp"
#include "files/file_info.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/orientation.hpp"

namespace lumora::thumbnail {
namespace {

using test::ByteVec;
using test::make_scannable_jpeg;
using test::TiffWriter;

// Noise compresses badly, which keeps even a small picture above the 10,000-byte threshold. The
// third argument follows from the size (400 x 300 gives 400 * 31 + 300 = 12,700), so a repeated
// call asks for the same picture.
ByteVec real_jpeg(std::uint32_t w, std::uint32_t h) { return test::make_jpeg(test::noise_image(w, h, w * 31 + h), 90); }

TEST(ThumbnailRawPreview, EntryValueTable) {
  // Little-endian entries at 8, 20, 32, ... with out-of-line data at 200.
  ByteVec d(260, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) { d[at] = std::uint8_t(v), d[at + 1] = std::uint8_t(v >> 8); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, std::uint16_t(v)), put16(at + 2, std::uint16_t(v >> 16)); };
  // Lays out one 12-byte directory entry: tag at +0, type at +2, count at +4, value at +8. The tag
  // is a constant 1 because the readers are handed a position and never look a tag up. The last
  // field holds the data itself while it fits in four bytes, otherwise an offset from the start of
  // the buffer.
  auto entry = [&](std::size_t at, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put16(at, 1), put16(at + 2, type), put32(at + 4, count), put32(at + 8, value);
  };
  entry(8, 1, 1, 0x77);        // BYTE
  // Stored as 05 00 09 00, so the first SHORT is 5 and the second 9.
  entry(20, 3, 2, 0x00090005); // SHORT x2 inline: first 5
  entry(32, 3, 3, 200);        // SHORT x3 at 200
  put16(200, 41), put16(202, 42), put16(204, 43);
  entry(44, 4, 1, 123456);     // LONG inline
  entry(56, 4, 2, 208);        // LONG x2 at 208
  put32(208, 999), put32(212, 1000);
  entry(68, 7, 5, 0xABCD);     // other type: the field itself
  entry(80, 4, 25, 216);       // 25 LONGs at 216: only 11 fit, 20 read at most
  for (int i = 0; i < 11; ++i) put32(216 + i * 4, std::uint32_t(i));
  entry(92, 4, 2, 5000);       // offset outside

  const auto le = ByteOrder::Little;
  EXPECT_EQ(read_tiff_entry_value(d, 8, le), 0x77u);
  EXPECT_EQ(read_tiff_entry_value(d, 20, le), 5u);
  EXPECT_EQ(read_tiff_entry_value(d, 32, le), 41u);
  EXPECT_EQ(read_tiff_entry_value(d, 44, le), 123456u);
  EXPECT_EQ(read_tiff_entry_value(d, 56, le), 999u);
  EXPECT_EQ(read_tiff_entry_value(d, 68, le), 0xABCDu);
  // The entry itself is readable, but its offset 5000 lies beyond the 260 bytes. The single-value
  // reader reports that as nullopt, the list reader below as an empty list.
  EXPECT_EQ(read_tiff_entry_value(d, 92, le), std::nullopt);
  // An entry at 255 would need bytes up to 266, and the buffer ends at 259.
  EXPECT_EQ(read_tiff_entry_value(d, 255, le), std::nullopt);

  EXPECT_EQ(read_tiff_entry_values(d, 20, le), (std::vector<std::uint32_t>{5, 9}));
  EXPECT_EQ(read_tiff_entry_values(d, 32, le), (std::vector<std::uint32_t>{41, 42, 43}));
  EXPECT_EQ(read_tiff_entry_values(d, 56, le), (std::vector<std::uint32_t>{999, 1000}));
  EXPECT_EQ(read_tiff_entry_values(d, 80, le).size(), 11u);  // the rest lie outside
  EXPECT_TRUE(read_tiff_entry_values(d, 92, le).empty());

  // Both reads start inside the buffer and miss exactly one byte: 259 + 2 and 257 + 4 are each
  // 261, one more than the size of 260.
  EXPECT_EQ(read_tiff_u16(d, 259, le), std::nullopt);
  EXPECT_EQ(read_tiff_u32(d, 257, le), std::nullopt);
  const ByteVec be = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(read_tiff_u32(be, 0, ByteOrder::Big), 0x12345678u);
  EXPECT_EQ(read_tiff_u16(be, 2, ByteOrder::Little), 0x7856u);
}

TEST(ThumbnailRawPreview, SubIfdEntryCountCapsAtTwenty) {
  // 8 + 12 + 100 = 120 bytes, so all 25 LONGs from offset 20 really fit. The 20 values returned
  // therefore come from the cap, not from the end of the data as in the table above.
  ByteVec d(8 + 12 + 25 * 4, 0);
  d[8 + 2] = 4;   // LONG
  d[8 + 4] = 25;  // count
  d[8 + 8] = 20;  // offset 20
  EXPECT_EQ(read_tiff_entry_values(d, 8, ByteOrder::Little).size(), 20u);
}

TEST(ThumbnailRawPreview, DngSubIfdPreviewWins) {
  const ByteVec preview = real_jpeg(400, 300);
  // Precondition: a preview at or under the threshold would be refused for its length, and the
  // test would say nothing about the SubIFD.
  ASSERT_GT(preview.size(), 10'000u);
  auto got = extract_raw_preview(test::make_dng_like(preview));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value(), preview);
}

TEST(ThumbnailRawPreview, NefSmallInterchangeJpegIsNeverACandidate) {
  const ByteVec small = make_scannable_jpeg(160, 120, 9'000);
  const ByteVec large = make_scannable_jpeg(2000, 1500, 1'000'000);
  auto got = extract_raw_preview(test::make_nef_like(small, large));
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value(), large);
  // With only the small one, the TIFF walk finds nothing and the marker scan
  // ignores streams of 10,000 bytes or less.
  auto none = extract_raw_preview(test::make_nef_like(small, ByteVec{0, 0}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), NO_RAW_PREVIEW);
}

TEST(ThumbnailRawPreview, EqualLengthsKeepTheFirstFound) {
  // IFD0's interchange JPEG is found before the SubIFD pushed from it.
  ByteVec a = make_scannable_jpeg(200, 200, 20'000), b = make_scannable_jpeg(300, 300, 20'000);
  // The tie is the point of the test, so it is asserted; the differing dimensions keep the two
  // streams distinguishable.
  ASSERT_EQ(a.size(), b.size());
  TiffWriter t;
  const auto a_at = t.add_blob(a), b_at = t.add_blob(b);
  // The sub-directory has to be written before IFD0, whose entry 330 needs its offset.
  const auto sub = t.add_ifd({{259, 3, 1, 7}, {273, 4, 1, b_at}, {279, 4, 1, std::uint32_t(b.size())}});
  t.set_ifd0(t.add_ifd({{330, 4, 1, sub}, {513, 4, 1, a_at}, {514, 4, 1, std::uint32_t(a.size())}}));
  auto got = extract_raw_preview(t.bytes());
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value(), a);
}

TEST(ThumbnailRawPreview, TenThousandBytesIsTheThreshold) {
  for (const auto& [size, found] : {std::pair{std::size_t(10'000), false}, std::pair{std::size_t(10'001), true}}) {
    const ByteVec j = make_scannable_jpeg(500, 500, size);
    ASSERT_EQ(j.size(), size);
    TiffWriter t;
    const auto at = t.add_blob(j);
    t.set_ifd0(t.add_ifd({{513, 4, 1, at}, {514, 4, 1, std::uint32_t(j.size())}}));
    // The stream also lies in the file as plain bytes, so the refusal at 10,000 holds only if the
    // directory walk and the marker scan both draw the line at the same place.
    EXPECT_EQ(bool(extract_raw_preview(t.bytes())), found) << size;
  }
}

TEST(ThumbnailRawPreview, SelfLoopAndOddVersionMarks) {
  const ByteVec j = make_scannable_jpeg(500, 500, 30'000);
  for (std::uint16_t version : {std::uint16_t(42), std::uint16_t(0x4F52), std::uint16_t(0x0055)}) {
    TiffWriter t(false, version);
    const auto at = t.add_blob(j);
    // IFD0's next-directory offset points at itself.
    const std::uint32_t ifd_at = std::uint32_t(t.bytes().size() + (t.bytes().size() % 2));
    // The predicted offset is right only if it is computed after the blob and before this call:
    // add_ifd is expected to start at the next even position, so a size of 30,009 would give
    // 30,010. A walk that did not remember visited directories would never leave this one.
    t.set_ifd0(t.add_ifd({{513, 4, 1, at}, {514, 4, 1, std::uint32_t(j.size())}}, ifd_at));
    auto got = extract_raw_preview(t.bytes());
    ASSERT_TRUE(got) << version;
    EXPECT_EQ(got.value(), j);
  }
}

TEST(ThumbnailRawPreview, StripsPastTheDataOrAboveItsLengthAreDropped) {
  const ByteVec j = make_scannable_jpeg(500, 500, 30'000);
  // Twenty overlapping strips over the same 30,000 bytes: 600,000 bytes
  // concatenated from a file a tenth of that.
  TiffWriter t;
  const auto at = t.add_blob(j);
  ByteVec offsets, counts;
  for (int i = 0; i < 20; ++i)
    for (int k = 0; k < 4; ++k) {
      // Little-endian LONGs, lowest byte first: a count of 30,000 (0x7530) becomes 30 75 00 00.
      // Each array is 80 bytes, too long for the entry's value field, so it is stored as a blob
      // and referred to by offset.
      offsets.push_back(std::uint8_t(at >> (8 * k)));
      counts.push_back(std::uint8_t(std::uint32_t(j.size()) >> (8 * k)));
    }
  const auto off_at = t.add_blob(offsets), cnt_at = t.add_blob(counts);
  t.set_ifd0(t.add_ifd({{259, 3, 1, 7}, {273, 4, 20, off_at}, {279, 4, 20, cnt_at}}));
  auto got = extract_raw_preview(t.bytes());
  // The strip candidate is refused; the marker scan finds the stream itself.
  ASSERT_TRUE(got);
  // 30,000 and not 600,000: had the strips been joined, the longer candidate would have won.
  EXPECT_EQ(got->size(), j.size());
}

TEST(ThumbnailRawPreview, MarkerScanTakesTheLongestValidStream) {
  const ByteVec thumb = make_scannable_jpeg(160, 120, 8'000);
  const ByteVec mid = make_scannable_jpeg(1024, 768, 200'000);
  const ByteVec big = make_scannable_jpeg(4000, 3000, 400'000);
  // The longest stream sits in the middle, so taking simply the first or the last one would fail.
  auto got = extract_raw_preview(test::make_cr3_like({thumb, big, mid}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value(), big);
}

TEST(ThumbnailRawPreview, MarkerScanRefusals) {
  struct Case {
    const char* name;
    ByteVec stream;
  } cases[] = {
      {"frame header 3,000 bytes after SOI", make_scannable_jpeg(500, 500, 50'000, 3'000)},
      {"90 x 90", make_scannable_jpeg(90, 90, 50'000)},
      {"12,000 wide", make_scannable_jpeg(12'000, 500, 50'000)},
  };
  // The streams are all 50,000 bytes long, well over the threshold, so a refusal can only come
  // from the header's position or the claimed dimensions.
  for (const auto& c : cases) {
    auto got = extract_raw_preview(test::make_cr3_like({c.stream}));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), NO_RAW_PREVIEW);
  }
  // No end marker at all (a cut file): nothing.
  ByteVec cut = make_scannable_jpeg(500, 500, 50'000);
  // The last two bytes of a JPEG stream are its end marker.
  cut.resize(cut.size() - 2);
  EXPECT_FALSE(extract_raw_preview(test::make_cr3_like({cut})));
  // A plain JPEG file is found by the scan.
  const ByteVec plain = real_jpeg(300, 300);
  auto found = extract_raw_preview(plain);
  ASSERT_TRUE(found);
  EXPECT_EQ(found.value(), plain);
}

TEST(ThumbnailRawPreview, RepeatedMarkersWithoutEndFinishLinearly) {
  // SOI + valid SOF + SOS, repeated, never an EOI: the quadratic form would
  // rescan the rest of the file from every start marker.
  ByteVec unit = make_scannable_jpeg(500, 500, 40);
  unit.resize(unit.size() - 2);
  ByteVec d;
  while (d.size() < 4 * 1024 * 1024) d.insert(d.end(), unit.begin(), unit.end());
  // With 40 bytes asked for and 2 cut off, 4 MiB holds about 110,000 start markers. No time is
  // measured; a quadratic scan would show as a test that practically does not finish.
  auto got = extract_raw_preview(d);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), NO_RAW_PREVIEW);
}

TEST(ThumbnailRawPreview, DecodeReadsOnlyTheCap) {
  test::TempDir dir;
  const ByteVec preview = real_jpeg(320, 240);
  ByteVec file = test::make_dng_like(preview);
  {
    // The inner block closes the stream, so the bytes are on disk before the file is resized; the
    // extension reads as zeros.
    std::ofstream out(dir / "a.nef", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  // 40 MiB file whose tail holds nothing: only the cap is read.
  std::filesystem::resize_file(dir / "a.nef", 40u * 1024 * 1024);
  auto img = decode_raw_preview(dir / "a.nef");
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 320u);
  EXPECT_EQ(img->height, 240u);

  auto missing = decode_raw_preview(dir / "none.nef");
  ASSERT_FALSE(missing);
  // rfind with position 0 tests for a prefix, leaving the system's own wording after it free.
  EXPECT_EQ(missing.error().rfind("open: ", 0), 0u);
}

}  // namespace
}  // namespace lumora::thumbnail

namespace lumora::thumbnail {
namespace {

TEST(ThumbnailRawPreview, FileSizeComesFromThePreviewTurnedByOrientation) {
  test::TempDir dir;
  const ByteVec preview = test::make_jpeg(test::noise_image(400, 300, 7), 90);
  // The stream is closed when the lambda returns, so the file is complete before it is opened for
  // reading.
  auto write = [&](const char* name, const ByteVec& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  write("upright.dng", test::make_dng_like(preview));
  write("turned.dng", test::make_dng_like(preview, 8));
  write("empty.cr2", ByteVec(20'000, 0));
  // The reader is shared state outside this test: the files code learns the orientation only
  // through this hook, which turns the result into the plain number it expects.
  files::set_orientation_reader([](const std::filesystem::path& p) -> std::optional<std::uint16_t> {
    auto o = read_exif_orientation(p);
    if (!o) return std::nullopt;
    return static_cast<std::uint16_t>(*o);
  });
  const files::ImageSize upright = files::open_image_for_decode(dir / "upright.dng");
  const files::ImageSize turned = files::open_image_for_decode(dir / "turned.dng");
  const files::ImageSize none = files::open_image_for_decode(dir / "empty.cr2");
  // Reset before the checks, so that later tests do not inherit the hook.
  files::set_orientation_reader({});
  EXPECT_EQ(upright.width, 400u);
  EXPECT_EQ(upright.height, 300u);
  // Orientation 8 is a quarter turn, so the 400 x 300 preview is reported as 300 x 400.
  EXPECT_EQ(turned.width, 300u);
  EXPECT_EQ(turned.height, 400u);
  EXPECT_FALSE(none.width);
  EXPECT_FALSE(none.height);
}

}  // namespace
}  // namespace lumora::thumbnail
