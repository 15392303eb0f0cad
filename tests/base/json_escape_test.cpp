// The one escape decoder against the table both JSON text readers answered
// before they shared it: each reader keeps its own way of failing (the
// strict reader names the error and its place, the NDJSON row reader leaves
// the row to the tree reader).
#include "base/json_escape.hpp"

#include <gtest/gtest.h>

#include "backup/ndjson.hpp"
#include "base/json_strict.hpp"

namespace lumora {
namespace {

TEST(JsonEscape, OneDecoderForTheStrictAndTheRowReader) {
  using E = JsonEscapeError;
  struct Case {
    std::string text;     // a row whose value "a" holds the escape at byte 6
    E error;
    std::string decoded;  // what the escape adds (no error)
    std::string strict;   // the strict reader's message (an error)
  };
  const Case cases[] = {
      {R"({"a":"\n"})", E::None, "\n", ""},
      {R"({"a":"\/"})", E::None, "/", ""},
      {R"({"a":"\u00e9"})", E::None, "\xC3\xA9", ""},
      {R"({"a":"\u0000"})", E::None, std::string(1, '\0'), ""},
      {R"({"a":"\ud83d\ude00"})", E::None, "\xF0\x9F\x98\x80", ""},
      {R"({"a":"\x"})", E::Invalid, "", "invalid escape at line 1 column 8"},
      {R"({"a":"\u12G4"})", E::Invalid, "", "invalid escape at line 1 column 11"},
      {R"({"a":"\udc00"})", E::LoneSurrogate, "", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"a":"\ude00\ud83d"})", E::LoneSurrogate, "", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"a":"\ud83d\u0041"})", E::LoneSurrogate, "", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"a":"\ud83d"})", E::MissingLowEscape, "", "unexpected end of hex escape at line 1 column 12"},
      {R"({"a":"\ud83dx\ude00"})", E::MissingLowEscape, "", "unexpected end of hex escape at line 1 column 12"},
      {R"({"a":"\)", E::Truncated, "", "EOF while parsing a string at line 1 column 7"},
      {R"({"a":"\u12)", E::Truncated, "", "EOF while parsing a string at line 1 column 10"},
      {R"({"a":"\ud83d)", E::Truncated, "", "EOF while parsing a string at line 1 column 12"},
      {R"({"a":"\ud83d\)", E::Truncated, "", "EOF while parsing a string at line 1 column 12"},
      {R"({"a":"\ud83d\ud)", E::Truncated, "", "EOF while parsing a string at line 1 column 15"},
  };
  backup::FlatRowReader flat;
  std::vector<backup::RowCell> cells;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t pos = 7;
    std::string out;
    EXPECT_EQ(decode_json_escape(c.text, pos, out), c.error);
    auto strict = json_strict::parse(c.text);
    if (c.error == E::None) {
      EXPECT_EQ(out, c.decoded);
      EXPECT_EQ(c.text.substr(pos), "\"}");
      ASSERT_TRUE(strict) << strict.error();
      EXPECT_EQ((*strict)["a"], c.decoded);
      ASSERT_TRUE(flat.read(c.text, cells));
      ASSERT_EQ(cells.size(), 1u);
      EXPECT_EQ(cells[0].bytes, c.decoded);
    } else {
      ASSERT_FALSE(strict);
      EXPECT_EQ(strict.error(), c.strict);
      EXPECT_FALSE(flat.read(c.text, cells));
    }
  }
}

}  // namespace
}  // namespace lumora
