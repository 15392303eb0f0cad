// The tokenizer.json reader and tokenizer: byte-level merges, byte fallback
// over "▁", added tokens, the post-processor's tokens, truncation and
// padding against hand-computed ids, decoding back, Split patterns (text and
// regular expressions, every delimiter behaviour), and damaged files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/tokenizer.hpp"
#include "ai_test_support.hpp"

namespace lumora::ai {
namespace {

using nlohmann::json;
using Ids = std::vector<std::uint32_t>;

// Byte-level: "Ġ" is the space, "Ã" and "©" the two bytes of "é".
json byte_level_file() {
  // A merge's place in the list is its rank, and the lowest rank is applied first. Merges appear
  // in both accepted forms, "a b" and ["a", "b"]. Ids 14 and 15 exist only as added tokens, and 10
  // and 11 belong to nothing; the tests on id_count and on bad ids depend on that gap.
  return json::parse(R"({
    "version": "1.0",
    "added_tokens": [
      {"id": 0, "content": "<s>", "special": true},
      {"id": 2, "content": "</s>", "special": true},
      {"id": 14, "content": "<mask>", "special": true, "lstrip": true},
      {"id": 15, "content": "xyz", "special": false}
    ],
    "normalizer": null,
    "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false, "use_regex": true},
    "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0]},
    "decoder": {"type": "ByteLevel"},
    "model": {"type": "BPE", "unk_token": null, "byte_fallback": false,
      "vocab": {"<s>": 0, "<pad>": 1, "</s>": 2, "<unk>": 3, "a": 4, "b": 5, "c": 6, "\u0120": 7, "!": 8,
                "ab": 9, "\u0120c": 12, "\u0120cab": 13, "\u00c3": 16, "\u00a9": 17, "'": 18, "s": 19, "'s": 20},
      "merges": ["a b", "\u0120 c", ["\u0120c", "ab"], "' s"]}
  })");
}

// SentencePiece style: spaces become "▁", a "▁" is put in front, unknown
// characters fall back to their bytes, <bos> ... <eos> around the text.
json byte_fallback_file() {
  json vocab = {{"<pad>", 0}, {"<eos>", 1}, {"<bos>", 2}, {"<unk>", 3}};
  // The 256 byte tokens fill ids 4 to 259, so a byte's id is 4 plus its value, and "▁" follows at
  // 260.
  for (int b = 0; b < 256; ++b) vocab[fmt::format("<0x{:02X}>", b)] = 4 + b;
  vocab["\u2581"] = 260;
  vocab["h"] = 261;
  vocab["i"] = 262;
  vocab["\u2581h"] = 263;
  vocab["\u2581hi"] = 264;
  // The order of the normalizers matters little to the result but both are needed: "hi hi" becomes
  // "▁hi hi", then "▁hi▁hi". With no pre-tokenizer the whole text reaches the merges as one piece.
  // Decoding turns "▁" back into spaces, and Strip then takes off the single space that Prepend
  // caused.
  return {
      {"added_tokens", json::array({{{"id", 0}, {"content", "<pad>"}, {"special", true}},
                                    {{"id", 1}, {"content", "<eos>"}, {"special", true}},
                                    {{"id", 2}, {"content", "<bos>"}, {"special", true}}})},
      {"normalizer", json::parse(R"({"type": "Sequence", "normalizers": [
          {"type": "Prepend", "prepend": "\u2581"},
          {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"}]})")},
      {"pre_tokenizer", nullptr},
      {"post_processor", json::parse(R"({"type": "TemplateProcessing",
          "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "<eos>", "type_id": 0}}],
          "special_tokens": {"<bos>": {"id": "<bos>", "ids": [2], "tokens": ["<bos>"]},
                             "<eos>": {"id": "<eos>", "ids": [1], "tokens": ["<eos>"]}}})")},
      {"decoder", json::parse(R"({"type": "Sequence", "decoders": [
          {"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
          {"type": "ByteFallback"}, {"type": "Fuse"}, {"type": "Strip", "content": " ", "start": 1, "stop": 0}]})")},
      {"model", {{"type", "BPE"}, {"unk_token", "<unk>"}, {"byte_fallback", true}, {"vocab", vocab},
                 {"merges", json::array({"\u2581 h", "\u2581h i"})}}},
  };
}

// Dumping to text sends the fixture through the same parser as a real file. A fixture that doesn't
// parse throws, so the test fails with the parser's message instead of reading a result that isn't
// there.
Tokenizer parse_ok(const json& doc) {
  auto t = Tokenizer::parse(doc.dump());
  if (!t) throw std::runtime_error(t.error());
  return *t;
}

TEST(Tokenizer, ByteLevelMergesAddedTokensAndTheRobertaTokens) {
  const auto t = parse_ok(byte_level_file());
  struct Case {
    std::string text;
    Ids plain;
  };
  // "é" is the bytes C3 A9, which the byte-level alphabet writes as "Ã" and "©", hence 16 and 17.
  // "a's" is split before the merges into "a" and "'s", and the last merge makes the latter 20.
  const Case cases[] = {
      // "ab" | " cab" | "!": a+b first (rank 0), then Ġ+c, then Ġc+ab.
      {"ab cab!", {9, 13, 8}},
      {"é", {16, 17}},
      {"a's", {4, 20}},
      // Added tokens are cut out of the raw text; <mask> takes the space before it.
      {"ab <mask>xyz", {9, 14, 15}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto plain = t.encode(c.text, false);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, c.plain) << c.text;
    auto with = t.encode(c.text, true);
    ASSERT_TRUE(with);
    // With special tokens the ids are wrapped in 0 and 2, so even the empty text gives {0, 2}.
    Ids expected{0};
    expected.insert(expected.end(), c.plain.begin(), c.plain.end());
    expected.push_back(2);
    EXPECT_EQ(*with, expected) << c.text;
  }
  // Ids 16 and 17 are half a character each, so the bytes must be joined before they are read as
  // UTF-8. The flag `true` leaves out the special tokens 0 and 2.
  auto text = t.decode(Ids{0, 9, 13, 8, 16, 17, 2}, true);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "ab cab!é");
  auto all = t.decode(Ids{0, 9, 2}, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "<s>ab</s>");
  // A lone continuation byte decodes to the replacement character.
  EXPECT_EQ(*t.decode(Ids{17}, true), "\xEF\xBF\xBD");
  EXPECT_EQ(t.token_to_id("\u0120cab"), 13u);
  // This is the highest id plus one, 20 + 1, and not the number of tokens: the unused ids 10 and
  // 11 are counted too.
  EXPECT_EQ(t.id_count(), 21u);
}

TEST(Tokenizer, ByteFallbackOverTheMetaspaceCharacter) {
  const auto t = parse_ok(byte_fallback_file());
  // The text becomes "▁hi▁hi▁é". "▁"+"h" gives 263 and adding "i" gives 264, twice. The last "▁"
  // has no merge with what follows and stays 260. "é" isn't in the vocabulary, so its bytes give 4
  // + 195 = 199 and 4 + 169 = 173.
  auto ids = t.encode("hi hi é", true);
  ASSERT_TRUE(ids) << ids.error();
  // ▁hi ▁hi ▁ <0xC3> <0xA9>, inside <bos> ... <eos>.
  EXPECT_EQ(*ids, (Ids{2, 264, 264, 260, 4 + 0xC3, 4 + 0xA9, 1}));
  auto text = t.decode(*ids, true);
  ASSERT_TRUE(text) << text.error();
  // Just the first space is stripped; the ones between words stay.
  EXPECT_EQ(*text, "hi hi é");
  // A broken byte sequence gives one replacement character per byte.
  EXPECT_EQ(*t.decode(Ids{264, 4 + 0xC3}, true), "hi\xEF\xBF\xBD");
  // "h" alone still gets the "▁" in front.
  EXPECT_EQ(*t.encode("h", false), (Ids{263}));
}

TEST(Tokenizer, TruncationAndFixedPaddingKeepTheSpecialTokens) {
  auto doc = byte_fallback_file();
  // The limit of 4 includes <bos> and <eos>, which leaves room for two text tokens. Four times
  // "hi" is therefore cut from the right to two, closed with 1, and then padded with two 0s to the
  // fixed length of 6.
  doc["truncation"] = {{"max_length", 4}, {"strategy", "LongestFirst"}, {"direction", "Right"}};
  doc["padding"] = {{"strategy", {{"Fixed", 6}}}, {"pad_id", 0}, {"pad_token", "<pad>"}, {"direction", "Right"}};
  const auto t = parse_ok(doc);
  EXPECT_EQ(*t.encode("hi hi hi hi", true), (Ids{2, 264, 264, 1, 0, 0}));
  // Below the limit nothing is cut: three ids, then three of padding.
  EXPECT_EQ(*t.encode("hi", true), (Ids{2, 264, 1, 0, 0, 0}));
}

TEST(Tokenizer, MetaspacePreTokenizerAndDecoder) {
  auto doc = byte_fallback_file();
  // With the normalizer gone, the Metaspace step is the one thing that can produce "▁". Getting
  // 264 twice shows that it both replaces the space and puts a "▁" in front of the text.
  doc["normalizer"] = nullptr;
  doc["pre_tokenizer"] = {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}};
  doc["decoder"] = {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}};
  const auto t = parse_ok(doc);
  auto ids = t.encode("hi hi", false);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (Ids{264, 264}));
  // The decoder must drop the "▁" added in front, or the text would come back with a leading
  // space.
  EXPECT_EQ(*t.decode(*ids, true), "hi hi");
}

TEST(Tokenizer, IdsWithoutATokenAreErrors) {
  const auto t = parse_ok(byte_level_file());
  // Id 10 is a gap below id_count, 21 is the first id past the end, and the last is far outside. A
  // bounds check alone would let 10 through.
  for (const Ids& ids : {Ids{10}, Ids{21}, Ids{4000000000u}}) {
    auto text = t.decode(ids, true);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("outside the vocabulary"), std::string::npos) << text.error();
  }
  // The byte FF can't occur in UTF-8. Encoding refuses such text instead of putting a replacement
  // character in its place.
  EXPECT_FALSE(t.encode("\xFF", false));
}

TEST(Tokenizer, DamagedFilesAreClearErrors) {
  const std::string good = byte_level_file().dump();
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // part of the message
  };
  // The cases are raw text because a json value can't hold the same key twice or be cut off
  // halfway. The sparse-id messages count vocabulary and added tokens together: one entry in the
  // first case, one of each in the second. A merge needs both its parts and their joined form in
  // the vocabulary, so "a b" is refused when "b" is missing and also when "ab" is.
  std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2), "ends in the middle"},
      {"not json", "{\"model\": }", "not valid at byte"},
      {"deep", std::string(5000, '[') + std::string(5000, ']'), "deeper than"},
      {"long string", "{\"a\": \"" + std::string(10 << 20, 'x') + "\"}", "longer than"},
      {"array", "[]", "not a JSON object"},
      {"no model", "{}", "has no model"},
      {"no vocabulary", R"({"model": {"type": "BPE", "merges": []}})", "no vocabulary"},
      {"unigram", R"({"model": {"type": "Unigram", "vocab": {}}})", "not supported"},
      {"duplicate key", R"({"model": {"vocab": {}, "vocab": {}}})", "two vocabularies"},
      {"duplicate other key", R"({"decoder": null, "decoder": null, "model": {"vocab": {}}})", "appears twice"},
      {"duplicate entry", R"({"model": {"vocab": {"a": 0, "a": 1}, "merges": []}})", "lists \"a\" twice"},
      {"shared id", R"({"model": {"vocab": {"a": 0, "b": 0}, "merges": []}})", "the id 0 to two tokens"},
      {"negative id", R"({"model": {"vocab": {"a": -1}}})", "not a token id"},
      {"huge id", R"({"model": {"vocab": {"a": 4000000000}}})", "beyond"},
      {"sparse id", R"({"model": {"vocab": {"a": 16000000}}})", "far beyond the 1 tokens"},
      {"sparse added id", R"({"added_tokens": [{"id": 9000000, "content": "x"}], "model": {"vocab": {"a": 0}}})",
       "far beyond the 2 tokens"},
      {"string id", R"({"model": {"vocab": {"a": "0"}}})", "not a token id"},
      {"unknown merge", R"({"model": {"vocab": {"a": 0, "ab": 1}, "merges": ["a b"]}})", "not in the vocabulary: \"b\""},
      {"merge result", R"({"model": {"vocab": {"a": 0, "b": 1}, "merges": ["a b"]}})", "makes \"ab\""},
      {"three-part merge", R"({"model": {"vocab": {"a": 0}, "merges": ["a a a"]}})", "not two tokens"},
      {"regex decoder",
       R"({"decoder": {"type": "Replace", "pattern": {"Regex": "x"}, "content": ""}, "model": {"vocab": {}}})",
       "does not support"},
      {"bad regex",
       R"({"normalizer": {"type": "Replace", "pattern": {"Regex": "(x"}, "content": ""}, "model": {"vocab": {}}})",
       "does not read (at character"},
      {"long regex",
       R"({"pre_tokenizer": {"type": "Split", "pattern": {"Regex": ")" + std::string(5000, 'x') +
           R"("}, "behavior": "Isolated"}, "model": {"vocab": {}}})",
       "5000 bytes, longer than the 4096"},
      {"many regexes",
       [] {
         std::string steps;
         // 65 steps are one more than the limit of 64. Each pattern is tiny, so it is the number
         // of them that is refused and not their length.
         for (int i = 0; i < 65; ++i)
           steps += std::string(i ? "," : "") + R"({"type": "Split", "pattern": {"Regex": "x"}, "behavior": "Isolated"})";
         return R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [)" + steps + R"(]}, "model": {"vocab": {}}})";
       }(),
       "more than 64 regular expressions"},
      {"split behavior",
       R"({"pre_tokenizer": {"type": "Split", "pattern": {"String": "x"}, "behavior": "Dropped"}, "model": {"vocab": {}}})",
       "behavior is not"},
      {"split without pattern", R"({"pre_tokenizer": {"type": "Split", "behavior": "Removed"}, "model": {"vocab": {}}})",
       "has no pattern"},
      {"special id", R"({"post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 9], "cls": ["<s>", 0]},
          "model": {"vocab": {"<s>": 0}}})",
       "token id 9"},
      {"pad id", R"({"padding": {"strategy": {"Fixed": 4}, "pad_id": 7}, "model": {"vocab": {"a": 0}}})", "token id 7"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::parse(c.text);
    ASSERT_FALSE(t) << c.name;
    // Matching on part of the message ties each case to its own reason, so a file refused for a
    // different one fails the test.
    EXPECT_NE(t.error().find(c.expected), std::string::npos) << c.name << ": " << t.error();
  }
}

// The CLIP layout: NFC, runs of white space to one space by a regular
// expression, lower case; words cut out by the inverted CLIP pattern (the
// spaces between them removed); "</w>" ends every word; BPEDecoder.
json clip_style_file() {
  // The last character of a word carries "</w>" before merging starts. "photo" begins as p h o t
  // o</w>, then becomes ph o t o</w>, ph ot o</w>, phot o</w> and finally photo</w>, id 34. The
  // pattern takes letters in runs but digits one at a time, so "42" is two words.
  return json::parse(R"({
    "added_tokens": [
      {"id": 0, "content": "<|startoftext|>", "special": true},
      {"id": 1, "content": "<|endoftext|>", "special": true}
    ],
    "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFC"},
      {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "}, {"type": "Lowercase"}]},
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
      {"type": "Split", "pattern": {"Regex": "'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"},
       "behavior": "Removed", "invert": true},
      {"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": true, "use_regex": false}]},
    "post_processor": {"type": "RobertaProcessing", "sep": ["<|endoftext|>", 1], "cls": ["<|startoftext|>", 0],
      "trim_offsets": false, "add_prefix_space": false},
    "decoder": {"type": "BPEDecoder", "suffix": "</w>"},
    "model": {"type": "BPE", "unk_token": "<|endoftext|>", "continuing_subword_prefix": "", "end_of_word_suffix": "</w>",
      "vocab": {"<|startoftext|>": 0, "<|endoftext|>": 1, "a</w>": 10, "p": 11, "h": 12, "o": 13, "t": 14,
        "o</w>": 15, "ph": 16, "ot": 17, "f</w>": 18, "of</w>": 19, "c": 20, "a": 21, "s</w>": 22, "ca": 23,
        "cat": 24, "cats</w>": 25, "'": 26, "'s</w>": 27, "4</w>": 28, "2</w>": 29, "!": 30, "!</w>": 31,
        "!!</w>": 32, "phot": 33, "photo</w>": 34},
      "merges": ["p h", "o t", "ph ot", "phot o</w>", "o f</w>", "c a", "ca t", "cat s</w>", "' s</w>", "! !</w>"]}
  })");
}

TEST(Tokenizer, ClipStyleRegexNormalizerSplitAndWordSuffix) {
  const auto t = parse_ok(clip_style_file());
  // "a photo of cats's 42!!" | a | photo | of | cats | 's | 4 | 2 | !! |
  const Ids plain{10, 34, 19, 25, 27, 28, 29, 32};
  // Both texts normalize to the same words. The second uses a vertical tab and U+0085 (bytes C2
  // 85) as white space. Its literal is split after \x85 because the "ca" of "cats" are hex digits
  // and would otherwise be read as part of the escape.
  for (const char* text : {"A  Photo\tof CATS's 42!!", " a photo\vof\xC2\x85" "cats's 42!! "}) {
    auto ids = t.encode(text, false);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, plain) << text;
  }
  auto with = t.encode("a photo of cats's 42!!", true);
  ASSERT_TRUE(with);
  Ids expected{0};
  expected.insert(expected.end(), plain.begin(), plain.end());
  expected.push_back(1);
  EXPECT_EQ(*with, expected);
  auto text = t.decode(*with, true);
  ASSERT_TRUE(text) << text.error();
  // Decoding doesn't restore the spacing of the input. Each "</w>" becomes a space, except at the
  // end, so pieces that were written together, such as "cats's" and "42!!", come back apart.
  EXPECT_EQ(*text, "a photo of cats 's 4 2 !!");
}

// The GPT-2 pattern as a regular expression gives the same pieces as the
// built-in split, on texts that reach each of its branches.
TEST(Tokenizer, RegexSplitMatchesTheBuiltInByteLevelSplit) {
  const auto built_in = parse_ok(byte_level_file());
  auto doc = byte_level_file();
  // ByteLevel stays in the sequence to map bytes to its alphabet, but with use_regex off, so the
  // cutting is left to the Split step. The branch \s+(?!\S) gives up the last space of a run,
  // which then leads the next word: "  ab" is cut into " " and " ab".
  doc["pre_tokenizer"] = json::parse(R"({"type": "Sequence", "pretokenizers": [
      {"type": "Split", "pattern": {"Regex":
        "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+"},
       "behavior": "Isolated", "invert": false},
      {"type": "ByteLevel", "add_prefix_space": false, "use_regex": false}]})");
  const auto regex = parse_ok(doc);
  std::string long_text;
  // 4000 copies of 13 characters make 52,000. Ordinary text of this length must not run into the
  // limit that stops runaway patterns.
  for (int i = 0; i < 4000; ++i) long_text += "cab ab's  c! ";
  for (const std::string& text :
       {std::string("ab cab!"), std::string("a's 'll 're cab"), std::string("  ab   c  \t\n x"),
        std::string("\u00e9t\u00e9 42 \u0661\u0662 \U0001F600!!"), std::string("a\v\xC2\x85\u3000b  "),
        std::string("'"), std::string(" "), long_text}) {
    auto a = built_in.encode(text, false);
    auto b = regex.encode(text, false);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    // The message shows the first 40 bytes, which keeps the long text out of the output.
    EXPECT_EQ(*a, *b) << text.substr(0, 40);
  }
}

TEST(Tokenizer, SplitBehaviours) {
  // Every piece the cases make is a whole token, so the ids show the pieces.
  json vocab = json::object();
  const char* tokens[] = {"a", "b", "c", "-", "--", "a-", "b--", "c-", "-b", "--c", "-a"};
  // A token's id is its index in `tokens`, which lets `pieces` turn ids back into text.
  for (std::size_t i = 0; i < std::size(tokens); ++i) vocab[tokens[i]] = i;
  auto make = [&](json pattern, const char* behavior, bool invert) {
    // With ignore_merges set and no merges listed, a piece is looked up whole, so "b--" comes out
    // as one id and not as its characters.
    json doc = {{"pre_tokenizer", {{"type", "Split"}, {"pattern", pattern}, {"behavior", behavior}, {"invert", invert}}},
                {"model", {{"type", "BPE"}, {"ignore_merges", true}, {"vocab", vocab}, {"merges", json::array()}}}};
    return parse_ok(doc);
  };
  auto pieces = [&](const Tokenizer& t, const char* text) {
    std::vector<std::string> out;
    auto ids = t.encode(text, false);
    // An error becomes a one-element list, so it shows up in the comparison as a mismatch with its
    // message.
    if (!ids) return std::vector<std::string>{"error: " + ids.error()};
    for (auto id : *ids) out.push_back(tokens[id]);
    return out;
  };
  using P = std::vector<std::string>;
  // "-+" matches a run of dashes once, while the plain "-" matches every dash separately. "a--b"
  // has one delimiter with the first and two with the second.
  const json dashes = {{"Regex", "-+"}}, dash = {{"String", "-"}};
  struct Case {
    json pattern;
    const char* behavior;
    bool invert;
    const char* text;
    P expected;
  };
  // Contiguous joins neighbouring matches, so the two dashes of "a--b" form one piece where
  // Isolated keeps two. MergedWithNext leaves a final dash alone, as nothing follows it. Inverting
  // makes the text between matches the delimiter: in "-a-" that is "a", which joins the dash
  // before it and gives "-a" and "-". An empty pattern cuts nothing.
  const Case cases[] = {
      {dashes, "Removed", false, "a-b--c-", {"a", "b", "c"}},
      {dashes, "Isolated", false, "a-b--c-", {"a", "-", "b", "--", "c", "-"}},
      {dashes, "MergedWithPrevious", false, "a-b--c-", {"a-", "b--", "c-"}},
      {dashes, "MergedWithNext", false, "a-b--c-", {"a", "-b", "--c", "-"}},
      {dash, "Contiguous", false, "a--b", {"a", "--", "b"}},
      {dash, "Isolated", false, "a--b", {"a", "-", "-", "b"}},
      {dashes, "Removed", true, "a-b--c-", {"-", "--", "-"}},
      {dashes, "MergedWithPrevious", true, "-a-", {"-a", "-"}},
      {json{{"String", ""}}, "Removed", false, "a", {"a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pieces(make(c.pattern, c.behavior, c.invert), c.text), c.expected)
        << c.pattern.dump() << " " << c.behavior << (c.invert ? " inverted " : " ") << c.text;
}

// A pattern that backtracks without end, or past its stack, refuses the
// text instead of holding the caller.
TEST(Tokenizer, RunawayPatternsRefuseTheText) {
  struct Case {
    const char* regex;
    std::string text;
  };
  // Forty a's can be divided into "a" and "aa" in over a hundred million ways, and with no "b" to
  // find, each would be tried. The second pattern has few choices but repeats 300,000 times, and
  // each repetition is a point to return to, so depth is what runs out. Both end in the same
  // error.
  const Case cases[] = {{"(a|aa)+b", std::string(40, 'a')}, {"(?:x|y)*z", std::string(300000, 'x')}};
  for (const auto& c : cases) {
    const json doc = {{"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", c.regex}}}, {"behavior", "Isolated"}}},
                      {"model", {{"type", "BPE"}, {"vocab", {{"a", 0}, {"x", 1}}}, {"merges", json::array()}}}};
    // Parsing must succeed: the pattern itself is valid, and the trouble appears only with a
    // particular text.
    const auto t = parse_ok(doc);
    auto ids = t.encode(c.text, false);
    ASSERT_FALSE(ids) << c.regex;
    EXPECT_NE(ids.error().find("takes too long on this text"), std::string::npos) << ids.error();
    EXPECT_TRUE(t.encode("a", false)) << c.regex;  // the next text is read as usual
  }
}

TEST(Tokenizer, LoadsOnlyRegularFiles) {
  test::TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
  // loader that simply opened the path would hang this test.
  const auto fifo = dir / "tokenizer.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto t = Tokenizer::load(fifo);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "not a regular file");
  // A missing file comes back as a failed result, not as an exception.
  EXPECT_FALSE(Tokenizer::load(dir / "missing.json"));
  test::write_file(dir / "ok.json", byte_level_file().dump());
  EXPECT_TRUE(Tokenizer::load(dir / "ok.json"));
}

}  // namespace
}  // namespace lumora::ai
