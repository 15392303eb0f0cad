/*
 * Puts small JSON texts into a temporary store file and checks the two passes over it:
 * count_store_entities, which answers with a number, and walk_store_elements, which hands each
 * element to a callback with its number in the array. The fixture turns both answers into plain
 * values, so that one table of texts can be put to both passes. Expected messages pin the exact
 * line and column, so changing one byte of an input can change its answer. A test writes its file
 * first and only then counts or walks it.
 */
#include "legacy/json_migration_scanner.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace lumora::legacy {
namespace {

using nlohmann::json;

// What one walk left behind. The end callback alone sets ended, so a walk that a handler stopped
// shows ok true with ended false.
struct Walked {
  bool ok = false;
  std::string error;
  std::vector<std::pair<std::uint64_t, json>> elements;
  bool ended = false;
};

class StoreScanner : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path file = dir / "store.json";

  void write(std::string_view text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // scan opens it. Binary mode keeps newlines as written, on which the expected columns depend,
    // and each call replaces the earlier content.
    std::ofstream(file, std::ios::binary) << text;
  }
  // A count and a failure both come back as text, so one comparison covers either outcome. Parse
  // failures carry the "json parse error: " prefix that the walk's errors lack.
  std::string count_text() {
    auto r = count_store_entities(file);
    if (r) return std::to_string(*r);
    return json_migration_error_text(r.error());
  }
  // Element numbers start at 1, so the default of 0 matches none and the walk runs to the end. The
  // callback stores an element before it compares the number, so walk(2) keeps elements 1 and 2.
  Walked walk(std::uint64_t stop_at = 0) {
    Walked w;
    auto src = StoreSource::open(file);
    EXPECT_TRUE(src);
    auto r = walk_store_elements(
        **src,
        [&](json v, std::uint64_t n) -> Result<WalkStep, std::string> {
          w.elements.emplace_back(n, std::move(v));
          return n == stop_at ? WalkStep::Stop : WalkStep::Continue;
        },
        [&]() -> Result<void, std::string> {
          w.ended = true;
          return {};
        });
    w.ok = r.ok();
    if (!r) w.error = r.error();
    return w;
  }
};

TEST_F(StoreScanner, EmptyArray) {
  write("  \n[ ]\n ");
  EXPECT_EQ(count_text(), "0");
  Walked w = walk();
  EXPECT_TRUE(w.ok);
  EXPECT_TRUE(w.ended);
  EXPECT_TRUE(w.elements.empty());
}

TEST_F(StoreScanner, MixedElementsAreCountedAndNumbered) {
  // Both passes finish at the closing bracket: the text after it is not JSON, yet neither reports
  // it.
  write(R"([5, "s", null, {}, {"name":"a","name":"b"}] trailing { not json)");
  EXPECT_EQ(count_text(), "5");
  Walked w = walk();
  ASSERT_TRUE(w.ok) << w.error;
  ASSERT_EQ(w.elements.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(w.elements[i].first, i + 1);
  EXPECT_EQ(w.elements[0].second, json(5));
  EXPECT_TRUE(w.elements[3].second.is_object());
  EXPECT_EQ(w.elements[4].second["name"], "b");  // the later of a repeated key
}

TEST_F(StoreScanner, NumbersKeepTheirSubKind) {
  // The last number is 2^64, one more than an unsigned 64-bit integer can hold, so it is read as a
  // float; 3.0 stays a float although its value is whole.
  write(R"([[1, -2, 3.0, 18446744073709551616]])");
  Walked w = walk();
  ASSERT_TRUE(w.ok) << w.error;
  const json& a = w.elements.at(0).second;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_float());
}

TEST_F(StoreScanner, CountingFailures) {
  // Columns count bytes from 1, and column 0 means that nothing was read on that line yet. A
  // top-level object is refused at its opening brace, column 1, but a top-level string is read
  // whole first, hence column 6 for the six bytes of "text".
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1})", "json parse error: invalid type: map, expected a JSON array at line 1 column 1"},
      {R"("text")", "json parse error: invalid type: string \"text\", expected a JSON array at line 1 column 6"},
      {"[1,2,]", "json parse error: trailing comma at line 1 column 6"},
      {"[1, {\"a\":", "json parse error: EOF while parsing an object at line 1 column 9"},
      {"[1,\n2", "json parse error: EOF while parsing a list at line 2 column 1"},
      {"", "json parse error: EOF while parsing a value at line 1 column 0"},
      {"[1 2]", "json parse error: expected `,` or `]` at line 1 column 5"},
      {"[{\"a\":1,}]", "json parse error: trailing comma at line 1 column 9"},
      {"[tru]", "json parse error: expected value at line 1 column 5"},
      {"[@]", "json parse error: expected value at line 1 column 2"},
      {"[\"a\\x\"]", "json parse error: invalid escape at line 1 column 5"},
      {"\xEF\xBB\xBF[]", "json parse error: expected value at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) {
    write(text);
    EXPECT_EQ(count_text(), message) << text;
  }
}

// Each element is read by its own parser; what follows an element must be
// judged at the same byte as by one parser over the whole file, including
// the byte the lexer reads past a number.
TEST_F(StoreScanner, ErrorsAfterEachKindOfElement) {
  // A misplaced element may be read before it is refused. In [1,2 3] the 3 is byte 6 and byte 7 is
  // read to end the number, so the column is 7. A literal needs no such byte: [true false] fails
  // at 11, the last letter of false. An object is refused at its opening brace, byte 5 of [{} {}].
  const std::pair<std::string, std::string> cases[] = {
      {"[1,2 3]", "expected `,` or `]` at line 1 column 7"},
      {"[1x]", "expected value at line 1 column 3"},
      {"[true false]", "expected `,` or `]` at line 1 column 11"},
      {"[\"a\" 1]", "expected `,` or `]` at line 1 column 7"},
      {"[{} {}]", "expected `,` or `]` at line 1 column 5"},
      {"[[1] :]", "expected `,` or `]` at line 1 column 6"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1,\n2\n,]", "trailing comma at line 3 column 2"},
      {"[0\n", "EOF while parsing a list at line 2 column 0"},
      {"[null,\"\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
  };
  for (const auto& [text, message] : cases) {
    write(text);
    EXPECT_EQ(count_text(), "json parse error: " + message) << text;
    Walked w = walk();
    EXPECT_FALSE(w.ok) << text;
    EXPECT_EQ(w.error, message) << text;
  }
}

// Both passes refuse a bad string at the byte where reading it fails.
TEST_F(StoreScanner, StringFailures) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(["\u12G4"])", "invalid escape at line 1 column 7"},
      {R"(["\uD800x"])", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"(["\uD800\u0041"])", "lone leading surrogate in hex escape at line 1 column 14"},
      {R"(["\uDC00"])", "lone leading surrogate in hex escape at line 1 column 8"},
      {"[\"\xC3(\"]", "invalid unicode code point at line 1 column 4"},
      {"[\"\xE0\x80\x80\"]", "invalid unicode code point at line 1 column 4"},
      {"[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 4"},
      {"[\"\xF4\x90\x80\x80\"]", "invalid unicode code point at line 1 column 4"},
      {"[\"\xF5\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xC0\xAF\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"abc", "EOF while parsing a string at line 1 column 5"},
      {"[\"a\\", "invalid escape at line 1 column 4"},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[{\"k\t\":1}]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
  };
  for (const auto& [text, message] : cases) {
    write(text);
    EXPECT_EQ(count_text(), "json parse error: " + message) << text;
    EXPECT_EQ(walk().error, message) << text;
  }
}

TEST_F(StoreScanner, StringsAndKeysAreDecoded) {
  // The literal is in pieces because raw strings pass the JSON escapes on to the scanner, while
  // the UTF-8 bytes need C++ escapes. The same three characters thus appear twice, first escaped
  // and then as bytes.
  write(R"(["\"\\\/\b\f\n\r\t\u00e9\u20AC\uD83D\uDE00)" "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" R"(",)"
        R"({"k\u0041":"v","":"","x":["\u0000"]}, "after"])");
  EXPECT_EQ(count_text(), "3");
  Walked w = walk();
  ASSERT_TRUE(w.ok) << w.error;
  ASSERT_EQ(w.elements.size(), 3u);
  EXPECT_EQ(w.elements[0].second.get<std::string>(),
            "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  json expected = {{"kA", "v"}, {"", ""}, {"x", json::array({std::string(1, '\0')})}};
  EXPECT_EQ(w.elements[1].second, expected);
  EXPECT_EQ(w.elements[2].second, json("after"));
}

TEST_F(StoreScanner, QuoteReadPastANumber) {
  // The lexer reads the quote to end the number; the string after it is
  // still read whole before the missing comma is reported.
  write(R"([1"ab"])");
  // The closing quote is byte 6 here and byte 7 in the nested text below.
  EXPECT_EQ(count_text(), "json parse error: expected `,` or `]` at line 1 column 6");
  Walked w = walk();
  EXPECT_EQ(w.error, "expected `,` or `]` at line 1 column 6");
  // The 1 was handed to the callback before what follows it was judged.
  EXPECT_EQ(w.elements.size(), 1u);
  write(R"([[1"ab"]])");
  EXPECT_EQ(walk().error, "expected `,` or `]` at line 1 column 7");
}

TEST_F(StoreScanner, ElementsOfEveryKindInARow) {
  write("[1.5e3,-2,18446744073709551615,true,\"s\",{\"a\":[1]},[{}],null,0]");
  EXPECT_EQ(count_text(), "9");
  Walked w = walk();
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_TRUE(w.ended);
  ASSERT_EQ(w.elements.size(), 9u);
  EXPECT_EQ(w.elements[0].second, json(1500.0));
  EXPECT_EQ(w.elements[1].second, json(-2));
  EXPECT_EQ(w.elements[2].second, json(18446744073709551615u));
  EXPECT_EQ(w.elements[3].second, json(true));
  EXPECT_EQ(w.elements[5].second, json::parse(R"({"a":[1]})"));
  EXPECT_EQ(w.elements[6].second, json::parse("[{}]"));
  EXPECT_TRUE(w.elements[7].second.is_null());
  EXPECT_EQ(w.elements[8].second, json(0));
}

TEST_F(StoreScanner, NumberEndingAtTheBufferEdge) {
  // The byte read past the number comes from the next read of the file.
  std::string text = "[" + std::string(STORE_BUFFER_BYTES - 2, ' ') + "1 2]";
  // The opening bracket, STORE_BUFFER_BYTES - 2 spaces and the 1 make exactly STORE_BUFFER_BYTES
  // bytes. After them the space is byte + 1, the 2 is byte + 2 and the bracket that ends the 2 is
  // byte + 3, the column expected below.
  write(text);
  const std::string message = "expected `,` or `]` at line 1 column " + std::to_string(STORE_BUFFER_BYTES + 3);
  EXPECT_EQ(count_text(), "json parse error: " + message);
  Walked w = walk();
  EXPECT_EQ(w.error, message);
  ASSERT_EQ(w.elements.size(), 1u);
  EXPECT_EQ(w.elements[0].second, json(1));
  // Now the byte past the number is the comma itself; were it lost at the edge, the count could
  // not come out as 2.
  write("[" + std::string(STORE_BUFFER_BYTES - 2, ' ') + "1,2]");
  EXPECT_EQ(count_text(), "2");
}

TEST_F(StoreScanner, MissingFileIsIo) {
  auto r = count_store_entities(dir / "absent.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MigrationError::Kind::Io);
  EXPECT_EQ(json_migration_error_text(r.error()), "io error: No such file or directory");
}

TEST_F(StoreScanner, ImportNamesItsOwnExpectation) {
  write("{}");
  Walked w = walk();
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.error, "invalid type: map, expected a JSON array of entities at line 1 column 1");
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(StoreScanner, NestingLimitInTheImportOnly) {
  // 127 levels with the top-level array pass; the 128th fails.
  write("[" + nested(126) + "]");
  EXPECT_EQ(count_text(), "1");
  EXPECT_TRUE(walk().ok);
  write("[" + nested(127) + "]");
  EXPECT_EQ(count_text(), "1");
  Walked w = walk();
  EXPECT_FALSE(w.ok);
  // Searching at position 0 only makes this a prefix test, so the message may go on after the
  // column.
  EXPECT_EQ(w.error.rfind("recursion limit exceeded at line 1 column 128", 0), 0u) << w.error;
}

TEST_F(StoreScanner, InvalidUtf8CountedThenRefusedByTheImport) {
  write("[{\"name\":\"ok\"}, {\"name\":\"bad \xFF\"}]");
  Walked w = walk();
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.elements.size(), 1u);  // the first element went through
  EXPECT_NE(w.error.find("invalid unicode code point"), std::string::npos) << w.error;
}

TEST_F(StoreScanner, HandlerStopsTheWalk) {
  write("[1,2,3,4]");
  Walked w = walk(2);
  EXPECT_TRUE(w.ok);
  EXPECT_FALSE(w.ended);
  EXPECT_EQ(w.elements.size(), 2u);
}

TEST_F(StoreScanner, HandlerErrorsCarryThePosition) {
  write("[1,\n 22]");
  auto src = StoreSource::open(file);
  ASSERT_TRUE(src);
  auto r = walk_store_elements(
      **src, [](json, std::uint64_t n) -> Result<WalkStep, std::string> {
        if (n == 2) return err("database error: boom");
        return WalkStep::Continue;
      },
      [] { return Result<void, std::string>{}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "database error: boom at line 2 column 4");
}

TEST_F(StoreScanner, ElementsLargerThanTheBuffer) {
  const std::string big(3 * STORE_BUFFER_BYTES, 'x');
  write("[\"" + big + "\", {\"k\":\"" + big + "\"}]");
  EXPECT_EQ(count_text(), "2");
  Walked w = walk();
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.elements.at(1).second["k"].get<std::string>().size(), big.size());
  // Positions after a long element still count every byte.
  write("[\"" + big + "\" 1]");
  // The opening bracket and two quotes add 3 bytes to the big string; then come the space (+4),
  // the 1 (+5) and the bracket that ends the number (+6).
  EXPECT_EQ(walk().error, "expected `,` or `]` at line 1 column " + std::to_string(big.size() + 6));
}

}  // namespace
}  // namespace lumora::legacy
