/*
 * Checks the walk over JPEG segments up to the start of scan. The table pins which markers are
 * yielded when the stream holds stray bytes, fill, standalone markers or broken lengths; a broken
 * length ends the walk but keeps the segments found before it. The last test covers reading a file
 * piece by piece, where the walker must tell "the prefix was too short" from "the header is
 * complete".
 */
#include "metadata/jpeg_segments.hpp"

#include <gtest/gtest.h>

#include "metadata/builders.hpp"

namespace lumora::metadata {
namespace {

using namespace fixtures;

std::vector<std::uint8_t> markers(const ByteVec& file) {
  std::vector<std::uint8_t> out;
  for (const auto& s : jpeg_segments(file)) out.push_back(s.marker);
  return out;
}

TEST(MetadataJpegSegments, WalkTable) {
  const ByteVec app0 = jpeg_segment(0xE0, bytes_of("JFIF"));
  const ByteVec app1 = jpeg_segment(0xE1, bytes_of("one"));
  const ByteVec app2 = jpeg_segment(0xE2, bytes_of("two"));
  // Returns a new vector each time, because the cases append to it.
  auto soi = [] { return ByteVec{0xFF, 0xD8}; };
  struct Case {
    const char* name;
    ByteVec file;
    std::vector<std::uint8_t> want;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", jpeg_file({app0, app1}), {0xE0, 0xE1}});
  cases.push_back({"not a jpeg", bytes_of("GIF89a......"), {}});
  {
    ByteVec f = soi();
    append(f, app0);
    append(f, ByteVec{0x00, 0x13, 0xFF, 0xFF, 0xFF});  // stray bytes, then fill before the marker
    append(f, app1);
    append(f, ByteVec{0xFF, 0xD0, 0xFF, 0x01});  // RST0 and TEM are standalone
    append(f, app2);
    cases.push_back({"stray, fill, RST and TEM", f, {0xE0, 0xE1, 0xE2}});
  }
  {
    ByteVec f = soi();
    append(f, app0);
    ByteVec cut = app1;
    // Offset 3 is the low byte of the length, so the declared length becomes 64 while just five
    // bytes follow the marker.
    cut[3] = 0x40;  // declared length past the end
    append(f, cut);
    cases.push_back({"length past end", f, {0xE0}});
  }
  {
    ByteVec f = soi();
    append(f, app0);
    // The length counts its own two bytes, so 1 is impossible. The walk cannot tell where the next
    // segment begins and stops, which is why the valid 0xE2 segment behind it is not expected.
    append(f, ByteVec{0xFF, 0xE1, 0x00, 0x01});  // length below 2
    append(f, app2);
    cases.push_back({"length below 2", f, {0xE0}});
  }
  {
    ByteVec f = jpeg_file({app0});
    append(f, app1);  // after SOS and EOI
    cases.push_back({"after start of scan", f, {0xE0}});
  }
  {
    ByteVec f = soi();
    append(f, app0);
    append(f, ByteVec{0xFF, 0xFF});  // fill run to the end
    cases.push_back({"fill to end", f, {0xE0}});
  }
  for (const auto& c : cases) EXPECT_EQ(markers(c.file), c.want) << c.name;
}

TEST(MetadataJpegSegments, PayloadIsTheBytesAfterTheLength) {
  const ByteVec f = jpeg_file({jpeg_segment(0xE1, bytes_of("abc"))});
  auto segs = jpeg_segments(f);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(std::string(segs[0].payload.begin(), segs[0].payload.end()), "abc");
}

TEST(MetadataJpegSegments, ReportsWhenAPrefixRanOut) {
  const ByteVec f = jpeg_file({jpeg_segment(0xE1, ByteVec(300, 7)), jpeg_segment(0xE2, bytes_of("x"))});
  // Every prefix shorter than the start of scan asks for more; the whole file does not.
  const std::size_t sos = f.size() - 12;
  // Starting at 0 makes even an empty buffer count as cut off, and the 300-byte payload gives many
  // cuts in the middle of a segment.
  for (std::size_t n = 0; n < sos; ++n) {
    JpegSegmentWalker w(Bytes(f.data(), n));
    // The walker has to be exhausted first; ran_out() and bytes_wanted() are read once next() has
    // nothing more to give.
    while (w.next()) {
    }
    EXPECT_TRUE(w.ran_out()) << n;
    // The wanted size must exceed the current one, otherwise a caller that reads up to that size
    // and tries again would make no progress.
    EXPECT_GT(w.bytes_wanted(), n) << n;
  }
  JpegSegmentWalker w(f);
  while (w.next()) {
  }
  EXPECT_FALSE(w.ran_out());
}

}  // namespace
}  // namespace lumora::metadata
