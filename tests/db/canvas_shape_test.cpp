/*
 * Checks how image ids are read out of canvas text, from strict parsing to the list of placed
 * images. The table tests go through ids_or_error, which folds parsing, id collection and failure
 * into one string, so a row is just an input and the text expected back. The last test goes
 * through the backfill's file reader instead and compares its ids with what the interface shows
 * for the same fixture files.
 */
#include "db/canvas_shape.hpp"

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "links/link_backfill.hpp"

namespace lumora::db {
namespace {

// Joins the ids with commas in element order. A document with no images gives an empty string,
// while a failed parse gives a text starting with "error: ", so the two can't be confused.
std::string ids_or_error(std::string_view text) {
  auto r = parse_canvas_file_shape(text);
  if (!r) return "error: " + r.error();
  std::string out;
  for (const auto& id : placed_image_ids(r->elements)) out += (out.empty() ? "" : ",") + id;
  return out;
}

TEST(CanvasShape, PlacedImages) {
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  // An element counts only if it is an object whose type is exactly "image" and whose
  // imageEntityId is a string. In the fourth row that drops the text element, the missing id, the
  // numeric id, "Image" and the bare 42, and keeps "a" twice because duplicates stay. An array
  // document is read by position with the elements first, so the doubly bracketed row gives "x".
  // Keys are case-sensitive, and a layers value of the wrong type does no harm.
  for (auto c : std::initializer_list<Case>{
           {R"({"version":7,"viewport":{"x":0},"elements":[
                {"id":"1","type":"image","layerId":"l","imageEntityId":"i1","x":0,"y":0},
                {"id":"2","type":"text","text":"hello"},
                {"id":"3","type":"image","imageEntityId":"i2"},
                {"id":"4","type":"image","imageEntityId":"i3","crop":{"x":1}}],"layers":[]})",
            "i1,i2,i3"},
           {"{}", ""},
           {R"({"version":7,"layers":[]})", ""},
           {R"({"elements":[{"type":"image","imageEntityId":"a"},{"type":"text","imageEntityId":"b"},)"
            R"({"type":"image"},{"type":"image","imageEntityId":5},{"type":"Image","imageEntityId":"c"},42,)"
            R"({"type":"image","imageEntityId":"a"}]})",
            "a,a"},
           {R"([[{"type":"image","imageEntityId":"x"}]])", "x"},
           {"[]", ""},
           {R"({"Elements":[{"type":"image","imageEntityId":"x"}]})", ""},
           {R"({"layers":"a string","elements":[]})", ""},
           {"  {}\n", ""},
       }) {
    EXPECT_EQ(ids_or_error(c.text), c.result) << c.text;
  }
}

TEST(CanvasShape, FailuresWithPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Columns count from 1, and column 0 means nothing was read on that line. In the null row the
  // value fills columns 13 to 16 and the error points at its end, but a map is reported at its
  // opening brace, column 13. The doubled comma inside layers still fails at column 14: a skipped
  // member need not have a known shape, yet it must be valid JSON.
  for (auto c : std::initializer_list<Case>{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"  \n  ", "EOF while parsing a value at line 2 column 2"},
           {"[[],[]]", "trailing characters at line 1 column 5"},
           {"[[],]", "trailing comma at line 1 column 5"},
           {R"({"elements":null})", "invalid type: null, expected a sequence at line 1 column 16"},
           {R"({"elements":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
           {R"({"elements":[],"elements":[]})", "duplicate field `elements` at line 1 column 26"},
           {R"("canvas")", "invalid type: string \"canvas\", expected struct CanvasFileShape at line 1 column 8"},
           {"null", "invalid type: null, expected struct CanvasFileShape at line 1 column 4"},
           {"{}\n{}", "trailing characters at line 2 column 1"},
           {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
           {R"({"layers":[1,,2],"elements":[]})", "expected value at line 1 column 14"},
           {"{\"elements\":[\n  {\"type\":\"image\",}\n]}", "trailing comma at line 2 column 19"},
       }) {
    EXPECT_EQ(ids_or_error(c.text), "error: " + std::string(c.error)) << c.text;
  }
}

TEST(CanvasShape, NestingLimitInsideElements) {
  // The document is level 1 and `elements` level 2: 125 more arrays fit.
  auto doc = [](int inner) {
    // The extra bracket is the elements array itself. With inner at 125 there are 126 arrays
    // inside the object, 127 levels in all, which still parses; 126 makes 128 levels and fails.
    return "{\"elements\":" + std::string(1 + inner, '[') + std::string(1 + inner, ']') + "}";
  };
  EXPECT_EQ(ids_or_error(doc(125)), "");
  EXPECT_NE(ids_or_error(doc(126)).find("recursion limit exceeded"), std::string::npos);
  // Skipped members may nest deeper.
  std::string deep = "{\"layers\":" + std::string(500, '[') + std::string(500, ']') + ",\"elements\":[]}";
  // The 500 arrays sit under layers, so this passes only while skipped values stay outside the
  // nesting count that applies to elements.
  EXPECT_EQ(ids_or_error(deep), "");
}

// The canvas documents the interface's reader tests read, through the
// backfill's own file reader. Where the interface falls back to the default
// document (expected.json's "default") it shows no image, so the back end
// must link none either; where it reads the file, the same images.
TEST(CanvasShape, SharedFixturesPlaceTheImagesTheInterfaceShows) {
  const std::filesystem::path dir = std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/fixtures/canvas";
  struct Case {
    std::vector<std::string> ids;  // what the interface's reader holds
    std::string error;             // the back end's, when it cannot read the file
  };
  // The files that cannot be parsed have a message here, and the reader puts "canvas parse error:
  // " before the parser's own text.
  const std::map<std::string, Case> cases = {
      {"empty.lumora-canvas", {{}, "canvas parse error: EOF while parsing a value at line 1 column 0"}},
      {"spaces.lumora-canvas", {{}, "canvas parse error: EOF while parsing a value at line 2 column 2"}},
      {"not-json.lumora-canvas", {{}, "canvas parse error: EOF while parsing a value at line 1 column 26"}},
      {"no-version.lumora-canvas", {{}, ""}},
      {"unknown-element-type.lumora-canvas", {{}, ""}},
      {"polygon-sides-out-of-range.lumora-canvas", {{}, ""}},
      {"version-1.5.lumora-canvas", {{}, ""}},
      {"unknown-keys.lumora-canvas", {{"ent-i1"}, ""}},
      {"v1.lumora-canvas", {{"ent-i1", "ent-i2"}, ""}},
      {"v2.lumora-canvas", {{"ent-i1"}, ""}},
      {"v3.lumora-canvas", {{"ent-i1"}, ""}},
      {"v4.lumora-canvas", {{"ent-i1"}, ""}},
      {"v5.lumora-canvas", {{"ent-i1"}, ""}},
      {"v5-drawing-no-outline.lumora-canvas", {{}, ""}},
      {"v6.lumora-canvas", {{"ent-i1"}, ""}},
      {"v7-every-element.lumora-canvas", {{"ent-i1"}, ""}},
      {"v8-newer.lumora-canvas", {{"ent-i1"}, ""}},
  };
  std::ifstream expected_file(dir / "expected.json");
  const auto expected = nlohmann::json::parse(expected_file);
  std::set<std::string> seen;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string file = e.path().filename().string();
    if (e.path().extension() != ".lumora-canvas") continue;
    SCOPED_TRACE(file);
    seen.insert(file);
    auto c = cases.find(file);
    ASSERT_NE(c, cases.end()) << "a fixture without a row here";
    ASSERT_TRUE(expected.contains(file));
    // This tests the table itself: a row may not list images for a file the interface replaces
    // with its default document.
    if (expected[file]["outcome"] == "default") {
      EXPECT_TRUE(c->second.ids.empty());
    }
    auto ids = links::read_canvas_image_ids(e.path());
    if (c->second.error.empty()) {
      ASSERT_TRUE(ids) << ids.error();
      EXPECT_EQ(*ids, c->second.ids);
    } else {
      ASSERT_FALSE(ids);
      EXPECT_EQ(ids.error(), c->second.error);
    }
  }
  // Every file seen was found in the table above, so equal sizes mean the two sets match. A row
  // whose fixture was deleted or renamed fails here.
  EXPECT_EQ(seen.size(), cases.size());
}

}  // namespace
}  // namespace lumora::db
