/*
 * Checks how the XMP packet is found in a PNG and turned into tags. The packet must sit in an
 * uncompressed iTXt chunk with the right keyword, before IEND, and the first such chunk is used. A
 * wrong signature is an error, while missing or damaged chunks after a good signature give an
 * empty record.
 */
#include "metadata/png.hpp"

#include <gtest/gtest.h>

#include "metadata/builders.hpp"

namespace lumora::metadata {
namespace {

using namespace fixtures;

const std::string KW = "XML:com.adobe.xmp";

std::string packet_with_subject(const std::string& tag) {
  return xmp_packet("", "<dc:subject>" + rdf_list("Bag", {tag}) + "</dc:subject>");
}

std::vector<std::string> tags_of(const ByteVec& file) {
  auto r = extract_png_metadata(file);
  EXPECT_TRUE(r.ok());
  // A failed result has no record to read, so the helper records the failure and returns an empty
  // list instead of dereferencing it.
  return r ? r->flatTags : std::vector<std::string>{};
}

TEST(MetadataPng, BadSignature) {
  ByteVec seven = png_signature();
  seven.pop_back();
  for (const ByteVec& b : {seven, jpeg_file({})}) {
    auto r = extract_png_metadata(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "metadata parse error: not a png (bad signature)");
  }
  ByteVec short_file = png_signature();
  // Ten bytes are fewer than the twelve that the smallest chunk takes for length, type and CRC, so
  // the signature is accepted and no chunk is found.
  append(short_file, ByteVec(10, 0));
  auto r = extract_png_metadata(short_file);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

TEST(MetadataPng, ChunkTable) {
  struct Case {
    const char* name;
    ByteVec file;
    std::vector<std::string> want;
  };
  ByteVec long_chunk = itxt(KW, 0, packet_with_subject("late"));
  // The length is big-endian in bytes 0 to 3, so 0x7F in byte 2 adds 127 * 256 = 32512 to it.
  long_chunk[2] = 0x7F;  // declared length past the end
  // The fourth argument position matters little here; what differs is the layer that rejects. A
  // compressed chunk does not use up the "first packet" slot, so "dog" behind it is still read,
  // while the tEXt case carries the right keyword and fails on the chunk type alone.
  const std::vector<Case> cases = {
      {"plain", png_file({itxt(KW, 0, packet_with_subject("cat"))}), {"cat"}},
      {"compressed skipped, next read",
       png_file({itxt(KW, 1, "x\x9c\x03\x00"), itxt(KW, 0, packet_with_subject("dog"))}), {"dog"}},
      {"only the first", png_file({itxt(KW, 0, packet_with_subject("a")), itxt(KW, 0, packet_with_subject("b"))}),
       {"a"}},
      {"after IEND", png_file({}, itxt(KW, 0, packet_with_subject("after"))), {}},
      {"tEXt ignored", png_file({png_chunk("tEXt", bytes_of(KW + std::string(1, '\0') + packet_with_subject("t")))}),
       {}},
      {"other keyword", png_file({itxt("Comment", 0, packet_with_subject("c"))}), {}},
      {"length past end", png_file({long_chunk}), {}},
      {"eXIf is not a text source",
       png_file({png_chunk("eXIf", TiffBuilder().ascii(0x013B, "Jane").build())}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tags_of(c.file), c.want) << c.name;
}

TEST(MetadataPng, CompressedChunkWarnsOnce) {
  LogCapture logs;
  (void)tags_of(png_file({itxt(KW, 1, "zz")}));
  ASSERT_EQ(logs.records.size(), 1u);
  EXPECT_EQ(logs.records[0].message, "[png] compressed iTXt XMP chunk — skipping");
  EXPECT_EQ(logs.records[0].target, "lumora_lib::metadata::extractor");
}

TEST(MetadataPng, EveryTruncationIsSafe) {
  const ByteVec f = png_file({itxt(KW, 0, packet_with_subject("cat"))});
  // Calls the chunk search directly, so prefixes shorter than the signature reach it without the
  // signature error of extract_png_metadata in between.
  for (std::size_t n = 0; n < f.size(); ++n) (void)find_png_xmp(Bytes(f.data(), n));
}

}  // namespace
}  // namespace lumora::metadata
