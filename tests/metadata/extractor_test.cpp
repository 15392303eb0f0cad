/*
 * Checks how tags, texts and ratings from XMP, IPTC and EXIF become one ExtractedMetadata, and how
 * that record is carried to JSON and back. The tests climb through the layers: first the merge on
 * hand-filled field structs, then whole JPEG buffers, then files picked by extension, and last the
 * registered command. Input files are assembled in memory by the fixture builders, and the path
 * tests write them into a temporary directory. Errors surface as results up to the path level. The
 * command turns them into an empty record plus a log line, so its tests look at both.
 */
#include "metadata/extractor.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "dispatch/registry.hpp"
#include "metadata/builders.hpp"
#include "metadata/commands.hpp"
#include "support/temp_dir.hpp"

namespace lumora::metadata {
namespace extractor_test {

using namespace fixtures;

// The stream is a temporary, so it is closed and flushed at the end of this statement and the file
// can be read back at once. Binary mode keeps 0x0A bytes from being translated on platforms that
// do so.
void write_file(const std::filesystem::path& p, const ByteVec& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(MetadataMerge, FieldByField) {
  XmpFields x;
  x.subjects = {"Cat", "dog", "Animals"};
  x.lightroomPaths = {{"Animals", "Cat"}, {"animals", "CAT"}};
  // XMP subjects come first and the IPTC keywords after them, compared without regard to case.
  // "DOG" folds into the earlier "dog", which keeps its spelling, and "Bird" is added at the end.
  // "Animals" survives because it is the parent segment of the path, not its last one.
  ExtractedMetadata m = merge_metadata_sources(x, {"cat", "Bird", "DOG"}, {});
  // Path A/B and a/b are one path; the flat tag equal to a last segment goes.
  EXPECT_EQ(m.hierarchicalTags, (std::vector<TagPath>{{"Animals", "Cat"}}));
  EXPECT_EQ(m.flatTags, (std::vector<std::string>{"dog", "Animals", "Bird"}));

  // With both kinds of path present the digiKam list is used alone; the Lightroom path "L" is not
  // merged in.
  XmpFields both;
  both.digiKamPaths = {{"D"}};
  both.lightroomPaths = {{"L"}};
  EXPECT_EQ(merge_metadata_sources(both, {}, {}).hierarchicalTags, (std::vector<TagPath>{{"D"}}));

  // Case folding has to reach beyond ASCII: "ärger" is a duplicate of "Ärger", and "ÉTÉ" equals
  // the last segment "été", so just one flat tag is left.
  XmpFields uni;
  uni.subjects = {"Ärger", "ärger", "ÉTÉ"};
  uni.lightroomPaths = {{"Saison", "été"}};
  EXPECT_EQ(merge_metadata_sources(uni, {}, {}).flatTags, (std::vector<std::string>{"Ärger"}));
}

// Covers the fallback order. A description comes from XMP, then EXIF. A creator comes from XMP,
// then EXIF, and the creator tool is used when neither names one.
TEST(MetadataMerge, TextsAndRating) {
  struct Case {
    XmpFields xmp;
    ExifFields exif;
    std::optional<std::string> description, creator;
  };
  XmpFields tool;
  tool.creatorTool = "Painter";
  XmpFields full;
  full.creator = "Ann";
  full.description = "Lake";
  full.creatorTool = "Painter";
  // Mind the order in the rows: the EXIF initializer gives the creator first and the description
  // second, while the expected values are description first, then creator.
  const std::vector<Case> cases = {
      {{}, {"Jane", "Sea"}, "Sea", "Jane"},
      {tool, {}, std::nullopt, "Painter"},
      {tool, {"Jane", std::nullopt}, std::nullopt, "Jane"},
      {full, {"Jane", "Sea"}, "Lake", "Ann"},
  };
  for (const auto& c : cases) {
    auto m = merge_metadata_sources(c.xmp, {}, c.exif);
    EXPECT_EQ(m.description, c.description);
    EXPECT_EQ(m.creator, c.creator);
  }
  // The merge accepts ratings from 1 to 5 and turns others into no rating, so 0, -1 and 6 come out
  // empty. The XMP parser itself lets -1 through, which makes this the place where the range is
  // enforced.
  for (auto [in, want] : std::vector<std::pair<int, std::optional<int>>>{{0, {}}, {-1, {}}, {1, 1}, {5, 5}, {6, {}}}) {
    XmpFields x;
    x.rating = in;
    x.source = "Web";
    auto m = merge_metadata_sources(x, {}, {});
    EXPECT_EQ(m.rating, want) << in;
    EXPECT_EQ(m.sourceName, "Web");
  }
}

TEST(MetadataJpeg, ExtractorTable) {
  const std::string packet = xmp_packet("xmp:Rating=\"4\"", "<dc:subject>" + rdf_list("Bag", {"Cat", "dog"}) +
                                                                "</dc:subject>");
  // 0x013B is the TIFF Artist tag. The padding spaces must be gone by the time the value is
  // compared with "Jane".
  const ByteVec exif = exif_app1(TiffBuilder().ascii(0x013B, "  Jane  ").build());
  // The lower-case "cat" repeats a subject of the packet, so in the first case this segment adds
  // no tag, while the second IPTC segment still adds "Bird".
  const ByteVec iptc = app13({resource_block(0x0404, "", iim(2, 25, "cat") )});
  ByteVec iptc_bird = app13({resource_block(0x0404, "", iim(2, 25, "Bird"))});
  // Two XMP segments with no usable packet: this one is the bare identifier without its closing
  // NUL, the next has the NUL but no bytes after it. Neither may use up the "first XMP" slot, or
  // the real packet behind them would be lost.
  ByteVec no_nul = bytes_of("http://ns.adobe.com/xap/1.0/");
  ByteVec nothing_after = no_nul;
  nothing_after.push_back(0);
  struct Case {
    const char* name;
    ByteVec file;
    std::vector<std::string> tags;
    std::optional<std::string> creator;
  };
  // In the first case EXIF stands before XMP in the file, yet the tags still follow the merge
  // order: XMP subjects, then IPTC keywords. In the second case the tag "x" of the later packet
  // must not appear.
  const std::vector<Case> cases = {
      {"all three", jpeg_file({exif, xmp_app1(packet), iptc, iptc_bird}), {"Cat", "dog", "Bird"}, "Jane"},
      {"first XMP only",
       jpeg_file({xmp_app1(packet), xmp_app1(xmp_packet("", "<dc:subject>" + rdf_list("Bag", {"x"}) + "</dc:subject>"))}),
       {"Cat", "dog"}, std::nullopt},
      {"empty XMP segment skipped",
       jpeg_file({jpeg_segment(0xE1, nothing_after), jpeg_segment(0xE1, no_nul), xmp_app1(packet)}), {"Cat", "dog"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = extract_jpeg_metadata(c.file);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->flatTags, c.tags) << c.name;
    EXPECT_EQ(r->creator, c.creator) << c.name;
  }
  // XMP after the start of scan is never found.
  ByteVec late = jpeg_file({});
  // Dropping the last two bytes removes the end-of-image marker, so the XMP segment lands directly
  // in the scan data.
  late.resize(late.size() - 2);
  append(late, xmp_app1(packet));
  EXPECT_TRUE(extract_jpeg_metadata(late)->empty());
}

TEST(MetadataJpeg, ShortAndForeignBuffers) {
  // Three bytes are an error, while four bytes holding just the start and end markers are a valid
  // image with nothing in it.
  auto r3 = extract_jpeg_metadata(ByteVec{0xFF, 0xD8, 0xFF});
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().display(), "metadata parse error: jpeg too short");
  auto r4 = extract_jpeg_metadata(ByteVec{0xFF, 0xD8, 0xFF, 0xD9});
  ASSERT_TRUE(r4.ok());
  EXPECT_TRUE(r4->empty());
  // Not a JPEG: no segments, but the EXIF of a TIFF still counts.
  auto tiff = extract_jpeg_metadata(TiffBuilder().ascii(0x010E, "Sea").build());
  // 0x010E is the TIFF ImageDescription tag, which ends up as the description.
  ASSERT_TRUE(tiff.ok());
  EXPECT_EQ(tiff->description, "Sea");
}

// The comparison is on the exact text, so it pins the key order and the rule that absent values
// are written as null and empty lists as [] instead of being left out.
TEST(MetadataJson, WriterForm) {
  ExtractedMetadata m;
  EXPECT_EQ(to_json(m).dump(),
            R"({"flatTags":[],"hierarchicalTags":[],"rating":null,"description":null,"creator":null,"sourceName":null})");
  m.flatTags = {"a"};
  m.hierarchicalTags = {{"x", "y"}};
  m.rating = 3;
  m.description = "d";
  m.creator = "c";
  m.sourceName = "s";
  EXPECT_EQ(to_json(m).dump(),
            R"({"flatTags":["a"],"hierarchicalTags":[["x","y"]],"rating":3,"description":"d","creator":"c","sourceName":"s"})");
}

TEST(MetadataJson, StrictReader) {
  ExtractedMetadata full;
  full.flatTags = {"a", "b"};
  full.hierarchicalTags = {{"x", "y"}};
  // The merge would drop a rating of -2, but the reader takes any value that fits an i32, so the
  // range rule does not apply here. The creator stays unset so that a null makes the round trip
  // too.
  full.rating = -2;
  full.description = "d";
  full.sourceName = "s";
  // The writer's form reads back.
  EXPECT_EQ(*extracted_metadata_from_json_text(to_json(full).dump()), full);
  EXPECT_EQ(*extracted_metadata_from_json(nlohmann::json::parse(to_json(full).dump())), full);

  ExtractedMetadata rated;
  rated.rating = 3;
  struct Ok {
    const char* text;
    ExtractedMetadata want;
  };
  // Unknown keys are skipped along with their nested values, and null equals a missing optional.
  // An array is read by position, with the rating third and the remaining fields left unset.
  const std::vector<Ok> oks = {
      {R"({"rating": 3, "unknown": [1, {"a": 2}]})", rated},
      {R"({"rating": 3, "description": null, "creator": null, "sourceName": null})", rated},
      {R"([[], [], 3])", rated},
      {R"({})", {}},
  };
  for (const auto& c : oks) {
    auto r = extracted_metadata_from_json_text(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.text;
    auto v = extracted_metadata_from_json(nlohmann::json::parse(c.text));
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(*v, c.want) << c.text;
  }
  struct Bad {
    const char* text;
    const char* error;
  };
  // The column is mostly that of the last character of the offending value: 3000000000 fills
  // columns 12 to 21, so 21 is reported. For the repeated key it is 23, the colon after the second
  // "rating". A list field rejects null, unlike the optional ones.
  const std::vector<Bad> bads = {
      {R"({"rating": 3, "rating": 4})", "duplicate field `rating` at line 1 column 23"},
      {R"({"rating": 3000000000})", "invalid value: integer `3000000000`, expected i32 at line 1 column 21"},
      {R"({"rating": -3000000000})", "invalid value: integer `-3000000000`, expected i32 at line 1 column 22"},
      {R"({"rating": 2.5})", "invalid type: floating point `2.5`, expected i32 at line 1 column 14"},
      {R"({"flatTags": null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"hierarchicalTags": [["a", 1]]})", "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"("text")", "invalid type: string \"text\", expected struct ExtractedMetadata at line 1 column 6"},
  };
  for (const auto& c : bads) {
    auto r = extracted_metadata_from_json_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// GoogleTest builds a new fixture object for each test, so every test has its own TempDir and the
// file names cannot collide between tests.
class MetadataPath : public ::testing::Test {
 protected:
  test::TempDir dir;
  const std::string packet = xmp_packet("xmp:Rating=\"2\"", "");
};

TEST_F(MetadataPath, DispatchByExtension) {
  const ByteVec jpeg = jpeg_file({xmp_app1(packet)});
  struct Case {
    const char* name;
    ByteVec bytes;
    std::optional<int> rating;
  };
  // The extension decides and the content is not sniffed: the same JPEG bytes give rating 2 under
  // .JPG and nothing under .tif or .heic. For std::filesystem the name ".jpg" is a stem without an
  // extension, so it counts like "noext".
  const std::vector<Case> cases = {
      {"a.JPG", jpeg, 2}, {"b.Jpeg", jpeg, 2}, {"c.jpg", jpeg, 2}, {"d.tif", jpeg, {}},
      {"e.heic", jpeg, {}}, {"noext", jpeg, {}}, {".jpg", jpeg, {}},
      {"f.PNG", png_file({itxt("XML:com.adobe.xmp", 0, packet)}), 2},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    auto r = extract_metadata_from_path(dir / c.name);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->rating, c.rating) << c.name;
  }
  // The path variant matches extensions in any case, but this entry point expects the lower-case
  // form from its caller.
  auto b = extract_metadata_from_bytes("jpg", jpeg);
  EXPECT_EQ(b->rating, 2);
  EXPECT_TRUE(extract_metadata_from_bytes("JPG", jpeg)->empty());  // compared exactly
}

TEST_F(MetadataPath, ErrorsAndUnopenedFiles) {
  auto missing = extract_metadata_from_path(dir / "gone.jpg");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "metadata source file missing: " + (dir / "gone.jpg").string());
  // A .tif is never opened: an unreadable one still answers the empty record.
  write_file(dir / "locked.tif", ByteVec{1, 2});
  std::filesystem::permissions(dir / "locked.tif", std::filesystem::perms::none);
  EXPECT_TRUE(extract_metadata_from_path(dir / "locked.tif").ok());
  // A directory exists, so this is not the "file missing" error; reading it as a file is what
  // fails, and that is reported as Io.
  std::filesystem::create_directory(dir / "folder.jpg");
  auto io = extract_metadata_from_path(dir / "folder.jpg");
  ASSERT_FALSE(io.ok());
  EXPECT_EQ(io.error().kind(), ExtractError::Kind::Io);
  // The explicit length 7 keeps the embedded NUL, which a plain literal would cut at "a". Such a
  // path is reported as Io, not as missing.
  auto nul = extract_metadata_from_path(std::string("a\0b.jpg", 7));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind(), ExtractError::Kind::Io);
}

TEST_F(MetadataPath, JpegHeaderReadMatchesTheWholeBuffer) {
  // Segments larger than the first read, then a long image body.
  ByteVec big_xmp = xmp_app1(packet + std::string(60000, ' '));
  // A JPEG segment length is 16 bits and counts its own two bytes, so a payload can hold at most
  // 65533 bytes; hence several large segments instead of one. The EXIF segment stands behind
  // roughly 190000 bytes, so a reader that stopped after a fixed prefix would lose "Jane".
  ByteVec file = jpeg_file({jpeg_segment(0xE2, ByteVec(65000, 1)), jpeg_segment(0xE2, ByteVec(65000, 2)), big_xmp,
                            exif_app1(TiffBuilder().ascii(0x013B, "Jane").build())});
  append(file, ByteVec(500000, 0x55));
  write_file(dir / "big.jpg", file);
  auto from_path = extract_metadata_from_path(dir / "big.jpg");
  auto from_bytes = extract_metadata_from_bytes("jpg", file);
  ASSERT_TRUE(from_path.ok());
  EXPECT_EQ(from_path->rating, 2);
  EXPECT_EQ(from_path->creator, "Jane");
  // Comparing the whole records guards against the two entry points drifting apart in a field not
  // checked above.
  EXPECT_EQ(*from_path, *from_bytes);
}

TEST_F(MetadataPath, CommandNeverFails) {
  dispatch::CommandRegistry reg;
  register_metadata_commands(reg);
  const ByteVec not_png = jpeg_file({});
  write_file(dir / "fake.png", not_png);
  write_file(dir / "ok.jpg", jpeg_file({xmp_app1(packet)}));
  const std::string empty =
      R"({"flatTags":[],"hierarchicalTags":[],"rating":null,"description":null,"creator":null,"sourceName":null})";
  struct Case {
    std::string path;
    std::string body;
    std::optional<std::string> log;
    log::Level level;
  };
  const std::string gone = (dir / "gone.jpg").string(), fake = (dir / "fake.png").string();
  // A missing file is an ordinary event and logs at Info, whereas a file that cannot be parsed
  // logs at Warn. Both still answer the empty record.
  const std::vector<Case> cases = {
      {gone, empty, "[metadata] extract skipped — file missing: " + gone, log::Level::Info},
      {fake, empty, "[metadata] parse error on " + fake + ": not a png (bad signature)", log::Level::Warn},
      {(dir / "ok.jpg").string(),
       R"({"flatTags":[],"hierarchicalTags":[],"rating":2,"description":null,"creator":null,"sourceName":null})",
       std::nullopt, log::Level::Info},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row keeps the record count at one; a shared one would carry over
    // lines from earlier rows.
    LogCapture logs;
    // The call receives a pointer to the arguments, so they are kept in a named variable that
    // outlives run().
    nlohmann::json args = {{"path", c.path}};
    auto answer = reg.find("db_extract_image_metadata")->run(dispatch::Call{"db_extract_image_metadata", &args, nullptr, ""});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, c.body);
    // A row without log text checks the answer and makes no statement about logging.
    if (c.log) {
      ASSERT_EQ(logs.records.size(), 1u);
      EXPECT_EQ(logs.records[0].message, *c.log);
      EXPECT_EQ(logs.records[0].level, c.level);
      EXPECT_EQ(logs.records[0].target, "lumora_lib::metadata::commands");
    }
  }
}

}  // namespace extractor_test
}  // namespace lumora::metadata
