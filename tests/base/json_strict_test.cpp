/*
 * Pins the exact error texts and values of the strict JSON reader, which is driven here in two
 * ways. parse turns a whole text into a value or a message, while a Cursor is pulled through its
 * input step by step, over text or over an already parsed value. read_small hands a cursor to
 * read_record and serves both record tests, so the two inputs go through the same field callback.
 * Errors over text end in a line and column; errors over values have no position.
 */
#include "base/json_strict.hpp"

#include <array>

#include <gtest/gtest.h>

namespace lumora::json_strict {
namespace {

TEST(JsonStrict, SyntaxMessagesCarryTheirPosition) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  for (auto c : std::initializer_list<Case>{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"  \n ", "EOF while parsing a value at line 2 column 1"},
           {"x", "expected value at line 1 column 1"},
           {"[1,]", "trailing comma at line 1 column 4"},
           {"{\"a\":1,}", "trailing comma at line 1 column 8"},
           {"[1 2]", "expected `,` or `]` at line 1 column 4"},
           {"{\"a\" 1}", "expected `:` at line 1 column 6"},
           {"{1:2}", "key must be a string at line 1 column 2"},
           {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
           {"[1", "EOF while parsing a list at line 1 column 2"},
           {"\"abc", "EOF while parsing a string at line 1 column 4"},
           {"\"a\\qb\"", "invalid escape at line 1 column 4"},
           {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
           {"01", "invalid number at line 1 column 2"},
           {"1.", "EOF while parsing a value at line 1 column 2"},
           {"1e999", "number out of range at line 1 column 5"},
           {"tru", "EOF while parsing a value at line 1 column 3"},
           {"trux", "expected ident at line 1 column 4"},
           {"{} x", "trailing characters at line 1 column 4"},
           {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
       }) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(JsonStrict, ParsesValuesExactly) {
  auto r = parse(R"( {"a":[1,-2,3.5,"\u00e9\ud83d\ude00",true,null],"b":{}} )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["a"][0].get<std::uint64_t>(), 1u);
  EXPECT_EQ((*r)["a"][1].get<std::int64_t>(), -2);
  EXPECT_DOUBLE_EQ((*r)["a"][2].get<double>(), 3.5);
  EXPECT_EQ((*r)["a"][3].get<std::string>(), "é😀");
  EXPECT_TRUE((*r)["b"].is_object());
  EXPECT_TRUE(parse("18446744073709551616")->is_number_float());  // above u64: a float
  // A number too small for a double becomes zero, while one too large, such as 1e999 in the table
  // above, is an error.
  EXPECT_EQ(parse("1e-400")->get<double>(), 0.0);
}

TEST(JsonStrict, NestingStopsAtTheLimitButSkippingDoesNot) {
  // The limit lies between 127 and 128 open arrays. The error names column 127, one before the
  // bracket that goes too deep.
  std::string ok(127, '['), bad(128, '[');
  ok += std::string(127, ']');
  bad += std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  auto r = parse(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 127");

  // A skipped member may nest deeper than the limit.
  std::string deep = "{\"skip\":" + std::string(1000, '[') + std::string(1000, ']') + "}";
  auto c = Cursor::over_text(deep);
  ASSERT_TRUE(c.begin_object());
  std::string key;
  // The inner bool is true when a key was read and false at the closing brace. The member's value
  // has to be consumed, here by skip, before the next key is asked for.
  ASSERT_TRUE(*c.next_key(key));
  EXPECT_TRUE(c.skip());
  EXPECT_FALSE(*c.next_key(key));
  EXPECT_TRUE(c.finish());
}

TEST(JsonStrict, DescriptionsOfFoundValues) {
  using nlohmann::json;
  EXPECT_EQ(describe(json(nullptr)), "null");
  EXPECT_EQ(describe(json(true)), "boolean `true`");
  EXPECT_EQ(describe(json(-3)), "integer `-3`");
  EXPECT_EQ(describe(json(3.0)), "floating point `3.0`");
  EXPECT_EQ(describe(json::array()), "sequence");
  EXPECT_EQ(describe(json::object()), "map");
  EXPECT_EQ(describe_string("a\"b\\c\t\n\r'"), R"(string "a\"b\\c\t\n\r'")");
  // The length is passed because a plain literal would end at its leading NUL.
  EXPECT_EQ(describe_string(std::string_view("\0\x7f", 2)), R"(string "\0\u{7f}")");
  // The bytes CC 81 are U+0301, a combining mark, and come out escaped; the precomposed letter
  // after it is printed as it stands.
  EXPECT_EQ(describe_string("e\xCC\x81 é"), R"(string "e\u{301} é")");  // combining acute
}

TEST(JsonStrict, UnknownVariantForms) {
  // The wording depends on the number of variants: none, one, two joined by "or", and a list after
  // "one of" from three on.
  std::array<std::string_view, 3> three = {"a", "b", "c"};
  EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", std::span(three).first(2)), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", std::span(three).first(1)), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(array_form_text("RootPath", 1), "struct RootPath with 1 element");
  EXPECT_EQ(array_form_text("SearchSort", 2), "struct SearchSort with 2 elements");
}

// A small record: {name: string (required), count: u64 (optional, default)}.
struct Small {
  std::string name;
  // Keeps this zero when the input has no count, which gives the "a/0" results below.
  std::uint64_t count = 0;
};

// Reads one Small from the cursor's current value. count_default decides whether the array form
// may end before count.
Result<Small, std::string> read_small(Cursor& c, bool count_default = true) {
  // The three arrays run in parallel, and the index given to the callback is the position in keys.
  static constexpr std::array<std::string_view, 2> keys = {"name", "count"};
  static constexpr std::array<bool, 2> required = {true, false};
  const std::array<bool, 2> defaulted = {false, count_default};
  Small s;
  auto r = read_record(c, RecordShape{"Small", keys, required, defaulted}, [&](std::size_t i, Cursor& cc) -> Status {
    // Look at the kind before taking the value, so that a mismatch can still be reported with the
    // value that was found.
    auto k = cc.peek();
    if (!k) return err(k.error());
    // Index 0 is name and everything else lands in the count branch, so a further key needs a
    // branch of its own.
    if (i == 0) {
      if (*k != Kind::String) return err(cc.type_error("a string"));
      s.name = cc.take_string();
    } else {
      if (*k != Kind::UInt) return err(cc.type_error("u64"));
      s.count = cc.take_uint();
    }
    return {};
  });
  if (!r) return err(r.error());
  return s;
}

TEST(JsonStrict, RecordFormsOverText) {
  struct Case {
    std::string_view text;
    std::string_view result;  // "name/count" or the error
  };
  // Unknown members are skipped, and an array gives the fields in key order. For the duplicate,
  // column 19 is the colon after the second "name"; for the missing field, column 2 is the closing
  // brace.
  for (auto c : std::initializer_list<Case>{
           {R"({"name":"a","count":2})", "a/2"},
           {R"({"count":2,"other":[{"deep":1}],"name":"a"})", "a/2"},
           {R"({"name":"a"})", "a/0"},
           {R"(["a",3])", "a/3"},
           {R"(["a"])", "a/0"},
           {R"({})", "missing field `name` at line 1 column 2"},
           {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 19"},
           {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
           {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 9"},
           {R"([])", "invalid length 0, expected struct Small with 2 elements at line 1 column 2"},
           {R"(["a",1,2])", "trailing characters at line 1 column 8"},
           {R"(["a",1,])", "trailing comma at line 1 column 8"},
           {R"("a")", "invalid type: string \"a\", expected struct Small at line 1 column 3"},
           {R"(null)", "invalid type: null, expected struct Small at line 1 column 4"},
       }) {
    auto cur = Cursor::over_text(c.text);
    auto r = read_small(cur);
    std::string got = r ? r->name + "/" + std::to_string(r->count) : r.error();
    EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST(JsonStrict, RecordFormsOverValues) {
  struct Case {
    std::string_view json;
    std::string_view result;
  };
  // The same three-element array fails differently here: over a value the message states the full
  // length 3, over text it only reports trailing characters at the third element.
  for (auto c : std::initializer_list<Case>{
           {R"({"name":"a","count":2})", "a/2"},
           {R"(["a",1,2])", "invalid length 3, expected fewer elements in array"},
           {R"([])", "invalid length 0, expected struct Small with 2 elements"},
           {R"(5)", "invalid type: integer `5`, expected struct Small"},
           {R"({"count":1})", "missing field `name`"},
       }) {
    auto v = nlohmann::json::parse(c.json);
    auto cur = Cursor::over_value(v);
    auto r = read_small(cur);
    std::string got = r ? r->name + "/" + std::to_string(r->count) : r.error();
    EXPECT_EQ(got, c.result) << c.json;
  }
  // Without a default the array form fails at the field's position.
  auto v = nlohmann::json::parse(R"(["a"])");
  auto cur = Cursor::over_value(v);
  // count is still not required, yet the array form fails: there it is the default, not the
  // required flag, that lets a field be left out.
  auto r = read_small(cur, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid length 1, expected struct Small with 2 elements");
}

}  // namespace
}  // namespace lumora::json_strict
