#include "db/canvas_shape.hpp"

#include <gtest/gtest.h>

namespace lumora::db {
namespace {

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
    return "{\"elements\":" + std::string(1 + inner, '[') + std::string(1 + inner, ']') + "}";
  };
  EXPECT_EQ(ids_or_error(doc(125)), "");
  EXPECT_NE(ids_or_error(doc(126)).find("recursion limit exceeded"), std::string::npos);
  // Skipped members may nest deeper.
  std::string deep = "{\"layers\":" + std::string(500, '[') + std::string(500, ']') + ",\"elements\":[]}";
  EXPECT_EQ(ids_or_error(deep), "");
}

}  // namespace
}  // namespace lumora::db
