/*
 * Checks how IPTC keywords are pulled out of the Photoshop resource blocks in APP13 segments. Each
 * test nests the layers by hand: data sets go into a 0x0404 block, blocks into an APP13 segment,
 * and segments into a JPEG that is walked before parsing. Damaged or foreign layers should cost as
 * little as possible, so the tables state exactly which keywords survive. The character-set test
 * also watches the log.
 */
#include "metadata/iptc.hpp"

#include <gtest/gtest.h>

#include "metadata/builders.hpp"

namespace lumora::metadata {
namespace {

using namespace fixtures;

std::vector<std::string> keywords_of(const std::vector<ByteVec>& segments) {
  // JpegSegment holds its payload as a pointer and a length, so the buffer needs a name to stay
  // alive while the keywords are parsed.
  const ByteVec file = jpeg_file(segments);
  return parse_iptc_keywords(jpeg_segments(file));
}

ByteVec iim_of(const std::vector<ByteVec>& sets) {
  ByteVec o;
  for (const auto& s : sets) append(o, s);
  return o;
}

TEST(MetadataIptc, KeywordsTable) {
  // Data set 2:25 is a keyword. The value " cat " is trimmed, the empty one is dropped and 2:120
  // is passed over, which leaves "cat" and "dog".
  const ByteVec kw = iim_of({iim(2, 25, " cat "), iim(2, 25, ""), iim(2, 120, "caption"), iim(2, 25, "dog")});
  ByteVec no_nul = bytes_of("Photoshop 3.0");
  append(no_nul, resource_block(0x0404, "", kw));
  ByteVec with_fill = ByteVec{0, 0, 0};  // fill bytes before the first data set
  append(with_fill, kw);
  ByteVec truncated = kw;
  // The last data set still declares three bytes but has just "d" left. It is dropped whole, so no
  // shortened keyword appears.
  truncated.resize(truncated.size() - 2);  // the last data set does not fit
  struct Case {
    const char* name;
    std::vector<ByteVec> segments;
    std::vector<std::string> want;
  };
  // Names and data in resource blocks are padded to even sizes, and a wrong step past one block
  // would miss the next. The name "a" with its length byte takes two bytes and needs no padding,
  // while "xy" takes three and needs one. A byte that is not valid UTF-8, such as 0xE9, becomes
  // U+FFFD, written here as EF BF BD.
  const std::vector<Case> cases = {
      {"plain", {app13({resource_block(0x0404, "", kw)})}, {"cat", "dog"}},
      {"one-byte name, no padding", {app13({resource_block(0x0404, "a", kw)})}, {"cat", "dog"}},
      {"after odd-sized blocks",
       {app13({resource_block(0x03ED, "", ByteVec(3, 1)), resource_block(0x0425, "xy", ByteVec(5, 2)),
               resource_block(0x0404, "", kw)})},
       {"cat", "dog"}},
      {"fill bytes", {app13({resource_block(0x0404, "", with_fill)})}, {"cat", "dog"}},
      {"truncated stream keeps what came before", {app13({resource_block(0x0404, "", truncated)})}, {"cat"}},
      {"identifier without NUL", {jpeg_segment(0xED, no_nul)}, {}},
      {"not APP13", {jpeg_segment(0xEC, app13({resource_block(0x0404, "", kw)}))}, {}},
      {"two segments in order",
       {app13({resource_block(0x0404, "", iim(2, 25, "first"))}),
        app13({resource_block(0x0404, "", iim(2, 25, "second"))})},
       {"first", "second"}},
      {"only the first 0x0404 block",
       {app13({resource_block(0x0404, "", iim(2, 25, "a")), resource_block(0x0404, "", iim(2, 25, "b"))})},
       {"a"}},
      {"latin-1 byte", {app13({resource_block(0x0404, "", iim(2, 25, "caf\xE9"))})}, {"caf\xEF\xBF\xBD"}},
      {"extended length ends the scan",
       {app13({resource_block(0x0404, "", iim_of({iim(2, 25, "a"), ByteVec{0x1C, 2, 25, 0x80, 0x04, 0, 0, 0, 1},
                                                  iim(2, 25, "b")}))})},
       {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keywords_of(c.segments), c.want) << c.name;
}

TEST(MetadataIptc, BlockSizesPastTheEndSkipTheSegment) {
  ByteVec block = resource_block(0x0404, "", iim(2, 25, "cat"));
  // With an empty name the four-byte size starts at offset 8, after the signature, the id and the
  // padded name. Setting offset 9 turns the size 8 into 0x007F0008, about eight million bytes.
  block[9] = 0x7F;  // data size far past the end
  EXPECT_TRUE(keywords_of({app13({block})}).empty());
  // Every truncation of a good segment is safe.
  const ByteVec good = app13({resource_block(0x0404, "", iim_of({iim(1, 90, "\x1b%G"), iim(2, 25, "cat")}))});
  const ByteVec file = jpeg_file({good});
  for (std::size_t n = 0; n < good.size(); ++n) {
    // The first four bytes are the marker and the length, which a segment payload does not
    // include. For n up to 4 the view is therefore empty instead of having a negative size.
    JpegSegment seg{0xED, Bytes(good.data() + 4, n > 4 ? n - 4 : 0)};
    (void)parse_iptc_keywords({seg});
  }
}

TEST(MetadataIptc, CodedCharacterSetWarning) {
  struct Case {
    std::string value;
    std::optional<std::string> warning;
  };
  // ESC % G is the ISO 2022 sequence for UTF-8, so it is accepted silently, as is an empty value.
  // Another sequence logs its bytes in decimal, yet the keyword is still decoded and returned.
  const std::vector<Case> cases = {
      {"\x1b%G", std::nullopt},
      {"", std::nullopt},
      {"\x1b%5", "[iptc] unrecognized CodedCharacterSet bytes: [27, 37, 53] — decoding as UTF-8 lossy"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    auto k = keywords_of({app13({resource_block(0x0404, "", iim_of({iim(1, 90, c.value), iim(2, 25, "cat")}))})});
    EXPECT_EQ(k, (std::vector<std::string>{"cat"}));
    if (c.warning) {
      ASSERT_EQ(logs.records.size(), 1u);
      EXPECT_EQ(logs.records[0].message, *c.warning);
      EXPECT_EQ(logs.records[0].target, "lumora_lib::metadata::iptc");
      EXPECT_EQ(logs.records[0].level, log::Level::Warn);
    } else {
      EXPECT_TRUE(logs.records.empty());
    }
  }
}

}  // namespace
}  // namespace lumora::metadata
