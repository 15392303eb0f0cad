/*
 * Checks the XMP parser on small packets, from single properties to hostile or broken XML. Values
 * are matched by namespace and element, collected from lists, attributes or element text, then
 * trimmed and decoded into XmpFields. The parser reports what the packet says and does not judge
 * it; limits such as the rating range belong to the merge step. A packet that is not well-formed
 * loses everything and leaves one warning, whereas a bad single value loses just that value.
 */
#include "metadata/xmp.hpp"

#include <gtest/gtest.h>

#include "metadata/builders.hpp"

namespace lumora::metadata {
namespace {

using namespace fixtures;

XmpFields parse(std::string_view attrs, std::string_view body) { return parse_xmp_packet(xmp_packet(attrs, body)); }

TEST(MetadataXmp, SubjectsAndLists) {
  // Items are trimmed, the empty one is dropped and &amp; is decoded, so four items give three
  // subjects.
  auto f = parse("", "<dc:subject>" + rdf_list("Bag", {"Cat", " dog ", "", "bird &amp; bee"}) + "</dc:subject>");
  EXPECT_EQ(f.subjects, (std::vector<std::string>{"Cat", "dog", "bird & bee"}));
  // Items written as plain text of the property are ignored.
  EXPECT_TRUE(parse("", "<dc:subject>Cat</dc:subject>").subjects.empty());
}

TEST(MetadataXmp, EmptyElementsAreAStartAndAnEnd) {
  // After an empty subject the document ids that follow must not become tags.
  const std::string body =
      "<dc:subject/>"
      "<photoshop:DocumentAncestors>" + rdf_list("Bag", {"xmp.did:1234", "adobe:docid:5678"}) +
      "</photoshop:DocumentAncestors>";
  EXPECT_TRUE(parse("", body).subjects.empty());
  // An empty item ends the item: text after it inside the subject is no tag.
  auto f = parse("", "<dc:subject><rdf:Bag><rdf:li/>stray<rdf:li>Cat</rdf:li></rdf:Bag></dc:subject>");
  EXPECT_EQ(f.subjects, (std::vector<std::string>{"Cat"}));
}

TEST(MetadataXmp, HierarchiesFromDigiKamAndLightroom) {
  // Lightroom separates levels with "|" and digiKam with "/". Segments are trimmed and empty ones
  // removed, so "Animals|Mammals||Cat " has three levels, and "|||" leaves no path at all instead
  // of an empty one.
  auto f = parse("", "<lr:hierarchicalSubject>" + rdf_list("Bag", {"Animals|Mammals||Cat ", "|||"}) +
                         "</lr:hierarchicalSubject><digiKam:TagsList>" +
                         rdf_list("Seq", {"Places/ Europe /Paris", "//"}) + "</digiKam:TagsList>");
  EXPECT_EQ(f.lightroomPaths, (std::vector<TagPath>{{"Animals", "Mammals", "Cat"}}));
  EXPECT_EQ(f.digiKamPaths, (std::vector<TagPath>{{"Places", "Europe", "Paris"}}));
}

TEST(MetadataXmp, DescriptionByLanguage) {
  struct Case {
    const char* items;
    std::optional<std::string> want;
  };
  // The x-default item wins wherever it stands, and a later item without a language does not
  // replace it. An item without a language is used when there is no x-default, but one marked with
  // another language is not taken as a substitute.
  const std::vector<Case> cases = {
      {"<rdf:li xml:lang=\"de\">See</rdf:li><rdf:li xml:lang=\"x-default\">Lake</rdf:li>", "Lake"},
      {"<rdf:li xml:lang=\"de\">See</rdf:li>", std::nullopt},
      {"<rdf:li>Plain</rdf:li>", "Plain"},
      {"<rdf:li xml:lang=\"x-default\">First</rdf:li><rdf:li>Second</rdf:li>", "First"},
  };
  for (const auto& c : cases) {
    auto f = parse("", std::string("<dc:description><rdf:Alt>") + c.items + "</rdf:Alt></dc:description>");
    EXPECT_EQ(f.description, c.want) << c.items;
  }
}

TEST(MetadataXmp, CreatorsJoinedAndLastElementWins) {
  EXPECT_EQ(parse("", "<dc:creator>" + rdf_list("Seq", {"Ann", "Bob"}) + "</dc:creator>").creator, "Ann, Bob");
  // Names are joined within one dc:creator element. A second element replaces the first, so "Ann"
  // does not appear in the result.
  auto f = parse("", "<dc:creator>" + rdf_list("Seq", {"Ann"}) + "</dc:creator><dc:creator>" +
                         rdf_list("Seq", {"Cy", "Di"}) + "</dc:creator>");
  EXPECT_EQ(f.creator, "Cy, Di");
}

TEST(MetadataXmp, RatingForms) {
  struct Case {
    const char* value;
    std::optional<std::int32_t> want;
  };
  // Accepts a whole number with at most one sign and surrounding spaces that fits 32 bits.
  // 2147483648 is one above the maximum and is rejected, while -2147483648 is the minimum and is
  // kept.
  const std::vector<Case> cases = {{"4", 4},          {"+2", 2},           {"-1", -1},         {" 5 ", 5},
                                   {"3.5", {}},       {"", {}},            {"2147483648", {}}, {"++1", {}},
                                   {"-2147483648", INT32_MIN}, {"4x", {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse(std::string("xmp:Rating=\"") + c.value + "\"", "").rating, c.want) << c.value;
  }
  // Two elements carrying a rating: the last one that parsed.
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
      "<a xmp:Rating=\"2\"/><b xmp:Rating=\"3\"/><c xmp:Rating=\"bad\"/></x:xmpmeta>";
  // The unreadable "bad" on the last element must not erase the 3 that was already read.
  EXPECT_EQ(parse_xmp_packet(packet).rating, 3);
  // The element form is the same property (other tools write it so).
  EXPECT_EQ(parse("", "<xmp:Rating> 4 </xmp:Rating>").rating, 4);
  auto f = parse("", "<xmp:CreatorTool>Painter</xmp:CreatorTool><photoshop:Source>Web</photoshop:Source>");
  EXPECT_EQ(f.creatorTool, "Painter");
  EXPECT_EQ(f.source, "Web");
  // Text of other elements is not a rating.
  EXPECT_FALSE(parse("", "<xmp:Other>4</xmp:Other>").rating.has_value());
}

TEST(MetadataXmp, AttributeProperties) {
  auto f = parse("xmp:CreatorTool=\" Painter 3 \" photoshop:Source=\"Archive &lt;7&gt;\"", "");
  EXPECT_EQ(f.creatorTool, "Painter 3");
  EXPECT_EQ(f.source, "Archive <7>");
  // A bad entity loses only that attribute.
  auto g = parse("xmp:CreatorTool=\"A &bogus; B\" photoshop:Source=\"S\"", "");
  EXPECT_FALSE(g.creatorTool.has_value());
  EXPECT_EQ(g.source, "S");
}

// The prefix is free to choose; the namespace it is bound to decides. "foo" bound to the Dublin
// Core namespace counts, while "dc" bound to another one does not.
TEST(MetadataXmp, NamespacesByNameNotPrefix) {
  const std::string foo =
      "<r xmlns:foo=\"http://purl.org/dc/elements/1.1/\" xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<foo:subject><rdf:Bag><rdf:li>Cat</rdf:li></rdf:Bag></foo:subject></r>";
  EXPECT_EQ(parse_xmp_packet(foo).subjects, (std::vector<std::string>{"Cat"}));
  const std::string other =
      "<r xmlns:dc=\"http://example.com/not-dc/\" xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<dc:subject><rdf:Bag><rdf:li>Cat</rdf:li></rdf:Bag></dc:subject></r>";
  EXPECT_TRUE(parse_xmp_packet(other).subjects.empty());
  // A default namespace applies to unprefixed elements.
  const std::string def =
      "<r xmlns=\"http://purl.org/dc/elements/1.1/\"><subject><li>Dog</li></subject></r>";
  // The <li> here is in the default namespace and not in the RDF one, yet it still counts as a
  // list item.
  EXPECT_EQ(parse_xmp_packet(def).subjects, (std::vector<std::string>{"Dog"}));
}

TEST(MetadataXmp, MalformedPacketsGiveNothingWithOneWarning) {
  const std::string full = xmp_packet("xmp:Rating=\"4\"", "<dc:subject>" + rdf_list("Bag", {"Cat"}) + "</dc:subject>");
  // Each entry breaks a different rule of well-formed XML. In the first, properties may already
  // have been read before the cut, and they must not show up in the result.
  const std::vector<std::string> bad = {
      full.substr(0, full.size() / 2 + 40),  // second half cut off
      "<a><b></a></b>",                      // mismatched end tags
      "<zz:a xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject/></zz:a>",  // undeclared prefix
      "<a xmlns:p=\"\"/>",                   // invalid binding
      "<a b=\"1",                            // input ends inside a tag
  };
  for (const auto& packet : bad) {
    // A new capture for each packet is what makes "one warning" a count per packet.
    LogCapture logs;
    EXPECT_EQ(parse_xmp_packet(packet), XmpFields{}) << packet;
    ASSERT_EQ(logs.records.size(), 1u) << packet;
    EXPECT_EQ(logs.records[0].level, log::Level::Warn);
    EXPECT_EQ(logs.records[0].target, "lumora_lib::metadata::xmp");
    // Searching backwards from position 0 tests for a prefix. The rest of the message depends on
    // the kind of error and is left open.
    EXPECT_EQ(logs.records[0].message.rfind("[xmp] parse error: ", 0), 0u);
  }
}

TEST(MetadataXmp, SafeAgainstDoctypesAndEntities) {
  // Declared entities are never expanded; the reference is unknown, so the text is lost.
  const std::string bomb =
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<r xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><li>&b;</li><li>ok</li></dc:subject></r>";
  // The item holding &b; yields no tag, but the document is still read to the end and "ok" is
  // kept.
  EXPECT_EQ(parse_xmp_packet(bomb).subjects, (std::vector<std::string>{"ok"}));
  const std::string external =
      "<!DOCTYPE r SYSTEM \"file:///etc/passwd\">"
      "<r xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><li>x&#x41;&#66;</li></dc:subject></r>";
  // Character references need no declaration, so they are decoded even with a DOCTYPE present:
  // &#x41; is "A" and &#66; is "B".
  EXPECT_EQ(parse_xmp_packet(external).subjects, (std::vector<std::string>{"xAB"}));
}

TEST(MetadataXmp, LeadingJunkAndDeepNesting) {
  std::string packet = "\xEF\xBB\xBF";
  // The NUL is added with push_back because appending the literal "\0" would add nothing. Together
  // with the byte order mark before it, it must be skipped to reach the packet.
  packet.push_back('\0');
  packet += xmp_packet("xmp:Rating=\"5\"", "");
  EXPECT_EQ(parse_xmp_packet(packet).rating, 5);
  // Deep nesting is walked without recursion.
  std::string deep;
  // At 100000 levels, one call frame per element could exhaust the stack. The tags are balanced,
  // so the input is well-formed and merely holds no known property.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  EXPECT_EQ(parse_xmp_packet(deep), XmpFields{});
}

}  // namespace
}  // namespace lumora::metadata
