/*
 * Checks the EXIF reader against blocks and containers built in memory, from locating the TIFF
 * block to turning entries into an orientation number or into artist and description text.
 * Orientation cases go through find_exif_tiff, read_exif_ifd0, find_exif_entry and
 * exif_entry_first_unsigned in that order, while the text cases use read_exif_fields on a whole
 * JPEG. Malformed input must cost at most the affected entries and must not cause a read outside
 * the buffer.
 */
#include "metadata/exif.hpp"

#include <gtest/gtest.h>

#include "metadata/builders.hpp"

namespace lumora::metadata {
namespace {

using namespace fixtures;

// Runs the whole lookup and folds its failures into nullopt: no block, no 0x0112 entry, or a value
// that is not a usable unsigned number. The entries stay in a named local so that the pointer
// found in them remains valid.
std::optional<std::uint32_t> orientation_of(const ByteVec& file) {
  auto tiff = find_exif_tiff(file);
  if (!tiff) return std::nullopt;
  auto entries = read_exif_ifd0(*tiff);
  const ExifEntry* e = find_exif_entry(entries, 0x0112);
  if (!e) return std::nullopt;
  return exif_entry_first_unsigned(*e);
}

TEST(MetadataExif, FindsTheBlockInEveryContainer) {
  const ByteVec tiff = TiffBuilder().short_value(0x0112, 6).build();
  const ByteVec tiff_be = TiffBuilder(false).short_value(0x0112, 6).build();
  struct Case {
    const char* name;
    ByteVec file;
  };
  ByteVec webp_prefixed = bytes_of(std::string_view("Exif\0\0", 6));
  append(webp_prefixed, tiff);
  // The two bytes after the byte-order mark normally hold 42. Replacing them with "RO" checks that
  // the reader also takes a block with this other mark.
  ByteVec raw_like = tiff;  // a RAW maker's own version mark after "II"
  raw_like[2] = 'R';
  raw_like[3] = 'O';
  const std::vector<Case> cases = {
      {"tiff little-endian", tiff},
      {"tiff big-endian", tiff_be},
      {"tiff-based raw", raw_like},
      {"jpeg", jpeg_file({jpeg_segment(0xE0, bytes_of("JFIF")), exif_app1(tiff)})},
      {"png", png_file({png_chunk("eXIf", tiff)})},
      {"webp", webp_file(tiff)},
      {"webp with identifier", webp_file(webp_prefixed)},
      {"heif", heif_file(tiff_be)},
  };
  for (const auto& c : cases) {
    // All cases expect the same 6, so a reader that mixes up byte orders or starts at the wrong
    // offset shows up under the case's name.
    EXPECT_EQ(orientation_of(c.file), 6u) << c.name;
  }
}

TEST(MetadataExif, NothingForFilesWithoutABlock) {
  const std::vector<ByteVec> files = {
      {},
      bytes_of("GIF89a\1\0\1\0\0\0\0"),
      bytes_of("BM\0\0\0\0\0\0\0\0"),
      jpeg_file({jpeg_segment(0xE0, bytes_of("JFIF"))}),
      png_file({}),
      bytes_of("II\x2b\0\x08\0\0\0\0\0\0\0\0\0\0\0"),  // BigTIFF
  };
  for (const auto& f : files) EXPECT_FALSE(orientation_of(f).has_value());
}

TEST(MetadataExif, FirstComponentByType) {
  struct Case {
    std::uint16_t type;
    std::uint32_t count;
    ByteVec value;
    std::optional<std::uint32_t> want;
  };
  // Signed types count only when the number is not negative: FA FF FF FF is -6 as an SLONG and
  // gives nothing, not 4294967290. With several components the first one wins, even when three
  // shorts take 6 bytes and move out of line.
  const std::vector<Case> cases = {
      {1, 1, {7}, 7},
      {3, 1, {8, 0}, 8},
      {3, 2, {3, 0, 9, 0}, 3},
      {3, 3, {5, 0, 9, 0, 9, 0}, 5},  // stored at an offset
      {4, 1, {8, 0, 0, 0}, 8},
      {6, 1, {6}, 6},                                  // SBYTE
      {8, 1, {6, 0}, 6},                               // SSHORT
      {9, 1, {6, 0, 0, 0}, 6},                         // SLONG
      {9, 1, {0xFA, 0xFF, 0xFF, 0xFF}, std::nullopt},  // SLONG -6
      {8, 1, {0xFA, 0xFF}, std::nullopt},              // SSHORT -6
      {6, 1, {0xFA}, std::nullopt},                    // SBYTE -6
      {3, 0, {}, std::nullopt},
      {5, 1, {1, 0, 0, 0, 1, 0, 0, 0}, std::nullopt},  // RATIONAL
      {7, 1, {6}, std::nullopt},                       // UNDEFINED
  };
  for (const auto& c : cases) {
    const ByteVec tiff = TiffBuilder().add(0x0112, c.type, c.count, c.value).build();
    auto entries = read_exif_ifd0(tiff);
    // The IFD reader keeps the entry even when its type is unsuitable or its count is zero;
    // refusing it is left to exif_entry_first_unsigned.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(exif_entry_first_unsigned(entries[0]), c.want) << "type " << c.type;
  }
}

TEST(MetadataExif, MalformedBlocksGiveNothingAndNeverReadOutside) {
  // The 18-byte artist text is stored out of line at offset 38 and the orientation is inline, so
  // the block is 56 bytes and the cuts pass through header, entries and tail.
  ByteVec tiff = TiffBuilder().ascii(0x013B, "A long artist name").short_value(0x0112, 3).build();
  // Every truncation is safe (ASan checks the reads).
  for (std::size_t n = 0; n < tiff.size(); ++n) {
    // Copying gives each prefix its own buffer, so a read past the cut leaves the allocation and
    // does not land in the rest of the block.
    ByteVec cut(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(n));
    (void)read_exif_ifd0(cut);
    (void)read_exif_fields(png_file({png_chunk("eXIf", cut)}));
  }
  // An IFD offset far past the end, and a value offset past the end.
  ByteVec bad_ifd = tiff;
  bad_ifd[4] = 0xFF; bad_ifd[5] = 0xFF; bad_ifd[6] = 0xFF; bad_ifd[7] = 0xFF;
  EXPECT_TRUE(read_exif_ifd0(bad_ifd).empty());
  ByteVec bad_value = tiff;
  // First entry (ASCII, out of line): its offset field is at 8 + 2 + 8.
  bad_value[18] = 0xF0; bad_value[19] = 0xFF; bad_value[20] = 0xFF; bad_value[21] = 0xFF;
  // Only the entry with the bad offset is dropped. The reader goes on to the next one, so
  // orientation becomes the sole result.
  auto entries = read_exif_ifd0(bad_value);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].tag, 0x0112);
  // A huge entry count with few bytes.
  ByteVec many = tiff;
  // The count becomes 65535, which would need 786420 bytes of entries. The reader returns nothing
  // at all, not the two entries that are present.
  many[8] = 0xFF; many[9] = 0xFF;
  EXPECT_TRUE(read_exif_ifd0(many).empty());
  // Truncated containers.
  const ByteVec jpeg = jpeg_file({exif_app1(tiff)});
  const ByteVec heif = heif_file(tiff);
  const ByteVec webp = webp_file(tiff);
  for (const ByteVec* f : {&jpeg, &heif, &webp}) {
    for (std::size_t n = 0; n < f->size(); ++n) {
      (void)find_exif_tiff(Bytes(f->data(), n));
    }
  }
}

TEST(MetadataExif, ArtistAndDescriptionText) {
  struct Case {
    const char* name;
    ByteVec tiff;
    ExifFields want;
  };
  // Expected values are artist first, then description. NULs are removed before the text is
  // joined, so "Jane" and "Doe" become "JaneDoe", and outer whitespace goes, line breaks included.
  // Text that ends up empty counts as absent, a bad UTF-8 byte becomes U+FFFD, and type 7 is not
  // read as text.
  const std::vector<Case> cases = {
      {"trimmed", TiffBuilder().ascii(0x013B, std::string_view("  Jane \0", 8)).build(), {"Jane", {}}},
      {"several components", TiffBuilder().ascii(0x013B, std::string_view("Jane\0Doe\0", 9)).build(), {"JaneDoe", {}}},
      {"only spaces and NULs",
       TiffBuilder().ascii(0x010E, std::string_view("   \0\0 ", 6)).build(), {}},
      {"description", TiffBuilder().ascii(0x010E, "A lake\n").build(), {{}, "A lake"}},
      {"invalid UTF-8", TiffBuilder().ascii(0x013B, "J\xFFne").build(), {"J\xEF\xBF\xBDne", {}}},
      {"not ASCII type", TiffBuilder().add(0x013B, 7, 4, bytes_of("Jane")).build(), {}},
      {"big-endian both", TiffBuilder(false).ascii(0x010E, "Sea").ascii(0x013B, "Ann").build(), {"Ann", "Sea"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_exif_fields(jpeg_file({exif_app1(c.tiff)})), c.want) << c.name;
  }
}

}  // namespace
}  // namespace lumora::metadata
