/*
 * Reads a JSON description of a BPE tokenizer and turns text into token ids and back. A SAX pass
 * fills the vocabulary and merge tables and builds a JSON tree of the rest; tok_build checks both
 * and makes one Impl. Encoding cuts the raw text at added tokens, sends the stretches between them
 * through normalizers, pre-tokenizers and the merge loop, then truncates, adds special ids and
 * pads. Decoding looks up the tokens and passes the whole list through the decoder steps in file
 * order. After building, just the mutex-guarded word cache of the Impl changes; regex matchers
 * belong to one encode call.
 */
#include "ai/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <queue>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::ai {

namespace {

using nlohmann::json;

// ---- reading the file --------------------------------------------------------

// Builds the JSON value of everything but model.vocab and model.merges, which
// go into their own tables as they are read.
class TokenizerSax {
 public:
  std::unordered_map<std::string, std::uint32_t> vocab;
  std::vector<std::pair<std::string, std::string>> merges;
  json root;
  // Empty while all is well. Once set it holds the first failure, and parse() hands that text to
  // the caller.
  std::string error;
  bool saw_vocab = false;

  bool null() { return value(json(nullptr)); }
  bool boolean(bool v) { return value(json(v)); }
  bool number_integer(json::number_integer_t v) {
    // The parser sends numbers without a minus sign to number_unsigned, so a number that arrives
    // here inside the vocabulary was written with one and is refused as an id.
    if (mode() == Mode::Vocab) return fail(fmt::format("the vocabulary gives \"{}\" the id {}, not a token id", key_text(), v));
    return value(json(v));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (mode() == Mode::Vocab) {
      // The limit is tested on the full 64-bit number, before the cast below, so a huge number
      // cannot wrap round to a small id.
      if (v > TOKENIZER_MAX_ID) return fail(fmt::format("the vocabulary gives \"{}\" the id {}, beyond {}", key_text(), v, TOKENIZER_MAX_ID));
      auto& top = stack_.back();
      // Vocabulary entries do not enter the JSON tree, so the duplicate test in key() cannot see
      // them and the table itself has to be asked.
      if (vocab.contains(top.key)) return fail(fmt::format("the vocabulary lists \"{}\" twice", key_text()));
      // The key is moved into the table instead of copied. The clear() after it gives the
      // moved-from string a known, empty value until the next key arrives.
      vocab.emplace(std::move(top.key), static_cast<std::uint32_t>(v));
      top.key.clear();
      return true;
    }
    return value(json(v));
  }
  bool number_float(json::number_float_t v, const std::string&) { return value(json(v)); }
  bool string(std::string& s) {
    if (s.size() > TOKENIZER_MAX_STRING) return too_long(s.size());
    switch (mode()) {
      case Mode::Vocab:
        return fail(fmt::format("the vocabulary gives \"{}\" a string, not a token id", key_text()));
      case Mode::Merges: {
        // The text form of a merge holds exactly one space: "ab cd" becomes the pair "ab" and
        // "cd". With no space, or a second one, the place to split is unclear and the file is
        // refused.
        const auto space = s.find(' ');
        if (space == std::string::npos || s.find(' ', space + 1) != std::string::npos)
          return fail(fmt::format("merge {} is not two tokens", merges.size() + 1));
        merges.emplace_back(s.substr(0, space), s.substr(space + 1));
        return true;
      }
      case Mode::MergePair:
        // The array form of a merge, ["ab", "cd"], collects its strings here, and a third one is
        // refused at once. The pair is not stored yet, so merges.size() + 1 is its number counted
        // from one.
        if (pair_.size() == 2) return fail(fmt::format("merge {} is not two tokens", merges.size() + 1));
        pair_.push_back(std::move(s));
        return true;
      case Mode::Dom:
        break;
    }
    return value(json(std::move(s)));
  }
  bool binary(json::binary_t&) { return fail("binary values are not JSON text"); }
  bool start_object(std::size_t) {
    // The stack holds one frame per open container, so testing its size before a push bounds the
    // nesting. That bound also limits the recursion of tok_each_step over the finished tree.
    if (stack_.size() >= TOKENIZER_MAX_DEPTH) return deep();
    if (mode() != Mode::Dom) return fail(inner_error());
    // This has to come before insert(): the vocabulary is to go into its own table, and no empty
    // "vocab" object is left in the tree. For the same reason a second one is caught by the flag,
    // not by key().
    if (at_model_key("vocab")) {
      if (saw_vocab) return fail("the model holds two vocabularies");
      saw_vocab = true;
      stack_.push_back({Mode::Vocab, nullptr, {}, true});
      return true;
    }
    // The pointer into the tree stays good while the new container is open, because its parent
    // gets no further element until the child's frame has been popped.
    json* node = insert(json::object());
    if (!node) return false;
    stack_.push_back({Mode::Dom, node, {}, true});
    return true;
  }
  bool key(std::string& k) {
    if (k.size() > TOKENIZER_MAX_STRING) return too_long(k.size());
    auto& top = stack_.back();
    // Repeated keys are refused instead of letting the last one win, so a section cannot silently
    // replace an earlier one. Keys of the vocabulary are tested when their id arrives.
    if (top.mode == Mode::Dom && top.node->contains(k)) return fail(fmt::format("the key \"{}\" appears twice", k));
    top.key = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= TOKENIZER_MAX_DEPTH) return deep();
    // Inside the merge list an array opens one pair. This form can carry tokens that contain a
    // space themselves, which the "a b" text form cannot.
    if (mode() == Mode::Merges) {
      pair_.clear();
      stack_.push_back({Mode::MergePair, nullptr, {}, false});
      return true;
    }
    if (mode() != Mode::Dom) return fail(inner_error());
    if (at_model_key("merges")) {
      if (saw_merges_) return fail("the model holds two merge lists");
      saw_merges_ = true;
      stack_.push_back({Mode::Merges, nullptr, {}, false});
      return true;
    }
    json* node = insert(json::array());
    if (!node) return false;
    stack_.push_back({Mode::Dom, node, {}, false});
    return true;
  }
  bool end_array() {
    if (mode() == Mode::MergePair) {
      // string() has already refused a third element, so this catches a pair that closes with none
      // or one.
      if (pair_.size() != 2) return fail(fmt::format("merge {} is not two tokens", merges.size() + 1));
      merges.emplace_back(std::move(pair_[0]), std::move(pair_[1]));
    }
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // Only looked at: the parser's own words are not shown.
    return fail(std::string_view(e.what()).find("end of input") != std::string_view::npos || position > size_
                    ? std::string("the file ends in the middle of its JSON")
                    : fmt::format("the JSON is not valid at byte {}", position));
  }
  // Has to be called before parsing: parse_error compares the failing position with this size to
  // tell a file that was cut short from one that is malformed in the middle.
  void set_size(std::size_t n) { size_ = n; }

 private:
  // Says where the values of the innermost open container go: Dom builds the tree, Vocab and
  // Merges fill their tables, and MergePair gathers the two halves of one merge.
  enum class Mode : std::uint8_t { Dom, Vocab, Merges, MergePair };
  // One open object or array. `node` is its place in the tree and is null in the three table
  // modes; `key` is the last key read; `object` tells insert() whether to store under that key or
  // to append.
  struct Frame {
    Mode mode;
    json* node;
    std::string key;
    bool object;
  };
  std::vector<Frame> stack_;
  std::vector<std::string> pair_;
  bool saw_merges_ = false;
  bool root_set_ = false;
  std::size_t size_ = 0;

  // Before the root value opens, the stack is empty and counts as Dom, so the root goes into the
  // tree.
  Mode mode() const { return stack_.empty() ? Mode::Dom : stack_.back().mode; }
  std::string key_text() const { return stack_.empty() ? std::string() : stack_.back().key.substr(0, 64); }
  // Keeps the first message and returns false, which the parser takes as the order to stop.
  // Handlers can therefore end with `return fail(...)`.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  bool too_long(std::size_t n) {
    return fail(fmt::format("a string of {} bytes is longer than the {} a tokenizer file may hold", n, TOKENIZER_MAX_STRING));
  }
  bool deep() { return fail(fmt::format("the JSON nests deeper than {} levels", TOKENIZER_MAX_DEPTH)); }
  std::string inner_error() const {
    return mode() == Mode::Vocab ? "the vocabulary holds a value that is not a token id" : "a merge is not two tokens";
  }
  // The next value is root.model.<name>.
  bool at_model_key(std::string_view name) const {
    // Exactly two open objects are required, the root at key "model" and the model at `name`, so a
    // "vocab" at the root or deeper down is stored as plain JSON. It must be asked before the new
    // container's frame is pushed.
    return stack_.size() == 2 && stack_[0].mode == Mode::Dom && stack_[0].object && stack_[0].key == "model" &&
           stack_[1].mode == Mode::Dom && stack_[1].object && stack_[1].key == name;
  }
  // Stores a value in the innermost container, or as the root, and returns its address in the tree
  // so that a container can be filled further. Null means failure, with the message already set.
  json* insert(json v) {
    if (stack_.empty()) {
      if (root_set_) {
        fail("the file holds more than one JSON value");
        return nullptr;
      }
      root_set_ = true;
      root = std::move(v);
      return &root;
    }
    auto& top = stack_.back();
    if (top.object) {
      // The key stays until the next one: the model's members look at it.
      json* slot = &(*top.node)[top.key];
      *slot = std::move(v);
      return slot;
    }
    top.node->push_back(std::move(v));
    return &top.node->back();
  }
  bool value(json v) {
    // Scalars that have no handler of their own for the table modes end here: a null, true or 1.5
    // given as a token id stops the parse.
    if (mode() != Mode::Dom) return fail(inner_error());
    return insert(std::move(v)) != nullptr;
  }
};

// ---- the pieces of a tokenizer ---------------------------------------------

constexpr std::size_t TOK_NO_REGEX = std::size_t(-1);

// What a "pattern" matches: `text` itself, or the regular expression
// `regex` (an index into the tokenizer's compiled expressions).
struct TokPattern {
  // For a regular expression this keeps the source as the file wrote it, which is used to name the
  // pattern in the error when matching takes too long.
  std::string text;
  std::size_t regex = TOK_NO_REGEX;
};

enum class NormKind : std::uint8_t { Replace, Prepend, Lowercase, Strip, Nfc, Nfd, Nfkc, Nfkd };
// One normalizer step; which fields count depends on `kind`. Replace puts `b` where `pattern`
// matches, Prepend adds `a`, and Strip reads `left` and `right`. The remaining kinds use none of
// them.
struct NormStep {
  NormKind kind;
  std::string a, b;
  bool left = false, right = false;
  TokPattern pattern{};
};

// When a Metaspace step puts its replacement character in front of a text: always, just for the
// first stretch of an encode call, or not at all. The decoder tests it merely for Never.
enum class PrependScheme : std::uint8_t { Always, First, Never };
enum class PreKind : std::uint8_t { ByteLevel, Metaspace, WhitespaceSplit, Split };
// What a Split keeps of the delimiters it finds.
enum class SplitBehavior : std::uint8_t { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };
// One pre-tokenizer step. ByteLevel reads add_prefix_space and use_regex; Metaspace reads
// replacement, scheme and split; Split reads pattern, behavior and invert; WhitespaceSplit has no
// settings.
struct PreStep {
  PreKind kind;
  bool add_prefix_space = false;
  bool use_regex = true;
  std::string replacement;
  PrependScheme scheme = PrependScheme::Always;
  bool split = true;
  TokPattern pattern{};
  SplitBehavior behavior = SplitBehavior::Removed;
  bool invert = false;
};

enum class DecKind : std::uint8_t { ByteLevel, Metaspace, Replace, ByteFallback, Fuse, Strip, BpeSuffix };
// One decoder step. `a` is the text to look for in Metaspace, Replace, Strip and BpeSuffix, and
// `b` is what Replace puts there. `start` and `stop` are the most copies Strip takes off the front
// and the back.
struct DecStep {
  DecKind kind;
  std::string a, b;
  PrependScheme scheme = PrependScheme::Always;
  std::size_t start = 0, stop = 0;
};

// A token matched in the raw text before normalization. `lstrip` and `rstrip` make a match swallow
// the white space before or after it, and `special` lets decode leave it out.
struct AddedToken {
  std::uint32_t id;
  std::string content;
  bool special = false;
  bool lstrip = false, rstrip = false;
};

// The GPT-2 table: every byte as a printable code point.
struct TokByteTable {
  std::array<std::string, 256> to_text;
  std::unordered_map<char32_t, std::uint8_t> to_byte;
  // Bytes with a visible character stand for themselves, and the other 68 take code points from
  // 256 upwards in byte order. The space, byte 32, comes after 32 such bytes and becomes 256 + 32
  // = 288, U+0120. No two bytes share a code point, so the mapping can be reversed.
  TokByteTable() {
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      const char32_t cp = printable ? char32_t(b) : char32_t(256 + extra++);
      append_utf8(to_text[b], cp);
      to_byte.emplace(cp, static_cast<std::uint8_t>(b));
    }
  }
};
const TokByteTable& tok_byte_table() {
  // Built at the first call; the language guarantees that threads arriving together wait for one
  // construction. Nothing changes it afterwards, so it needs no lock.
  static const TokByteTable t;
  return t;
}

// Joins the payload bits of the sequence at `i`. `n` has to be its real length and `s` has to hold
// that many bytes, as nothing is checked here. E2 82 AC with n = 3 gives 0x2000 | 0x80 | 0x2C =
// 0x20AC.
char32_t tok_decode_at(std::string_view s, std::size_t i, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
  if (n == 1) return p[0];
  if (n == 2) return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
  if (n == 3) return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
  return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

// Byte length of the (valid) UTF-8 sequence starting with `lead`.
std::size_t tok_seq_len(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

std::string tok_replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` would be found at every position without moving on, and the loop would not
  // end. Otherwise matches are taken from the left without overlap, and inserted text is not
  // searched again.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0;;) {
    const auto at = s.find(from, i);
    if (at == std::string_view::npos) {
      out.append(s.substr(i));
      return out;
    }
    out.append(s.substr(i, at - i)).append(to);
    i = at + from.size();
  }
}

std::string tok_icu_normalize(std::string_view s, NormKind kind) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = kind == NormKind::Nfc    ? icu::Normalizer2::getNFCInstance(status)
                              : kind == NormKind::Nfd  ? icu::Normalizer2::getNFDInstance(status)
                              : kind == NormKind::Nfkc ? icu::Normalizer2::getNFKCInstance(status)
                                                       : icu::Normalizer2::getNFKDInstance(status);
  // When ICU cannot supply or apply a normal form, the text goes on unchanged instead of failing
  // the encode.
  if (U_FAILURE(status)) return std::string(s);
  const auto src = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  icu::UnicodeString dst = n->normalize(src, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  dst.toUTF8String(out);
  return out;
}

enum class TokCharClass : std::uint8_t { Letter, Number, Space, Other };
// Sorts a code point into the classes the GPT-2 pattern tells apart, with a short path for ASCII.
// White space is tested before the category masks.
TokCharClass tok_char_class(char32_t c) {
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return TokCharClass::Letter;
    if (c >= '0' && c <= '9') return TokCharClass::Number;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return TokCharClass::Space;
    return TokCharClass::Other;
  }
  if (metadata::is_unicode_white_space(c)) return TokCharClass::Space;
  // Combining marks are neither letters nor numbers and land in Other. An "e" followed by a
  // separate U+0301 is therefore cut into two pieces, just as \p{L}+ would do.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  if (mask & U_GC_L_MASK) return TokCharClass::Letter;
  if (mask & U_GC_N_MASK) return TokCharClass::Number;
  return TokCharClass::Other;
}

// The pieces of the GPT-2 pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// as byte ranges of `s` (valid UTF-8).
void gpt2_split(std::string_view s, std::vector<std::string_view>& out) {
  struct Cp {
    std::size_t at;
    TokCharClass cls;
  };
  // Every code point is classified once up front, so the loop below can look ahead by index. `k`,
  // `j` and `end` count code points, and at() turns them back into byte offsets, with `count`
  // standing for the end of the text.
  std::vector<Cp> cps;
  cps.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = tok_seq_len(static_cast<unsigned char>(s[i]));
    cps.push_back({i, tok_char_class(tok_decode_at(s, i, n))});
    i += n;
  }
  const std::size_t count = cps.size();
  auto at = [&](std::size_t k) { return k < count ? cps[k].at : s.size(); };
  auto run_of = [&](std::size_t k, TokCharClass c) {
    while (k < count && cps[k].cls == c) ++k;
    return k;
  };
  auto run_other = [&](std::size_t k) {
    while (k < count && cps[k].cls == TokCharClass::Other) ++k;
    return k;
  };
  // Tries the alternatives in the pattern's order; `end == k` means that none has matched yet.
  // Each round takes at least one code point, and the pieces join up without gaps, so no byte of
  // the text is lost.
  for (std::size_t k = 0; k < count;) {
    const std::size_t b = cps[k].at;
    std::size_t end = k;
    if (s[b] == '\'' && k + 1 < count) {
      const std::string_view rest = s.substr(b + 1, 2);
      // The suffixes are ASCII, so bytes and code points count alike: 's ends two past the
      // apostrophe's index, 're three past it. Upper case does not match, and 'S falls through to
      // the rules below.
      if (!rest.empty() && (rest[0] == 's' || rest[0] == 't' || rest[0] == 'm' || rest[0] == 'd')) end = k + 2;
      else if (rest == "re" || rest == "ve" || rest == "ll") end = k + 3;
    }
    if (end == k) {
      // Only a plain space may lead a run, not a tab or line break. When the next code point is
      // white space too, `c` is Space, neither branch applies and the white-space rule takes over.
      const std::size_t j = (s[b] == ' ' && k + 1 < count) ? k + 1 : k;
      const TokCharClass c = cps[j].cls;
      if (c == TokCharClass::Letter || c == TokCharClass::Number) end = run_of(j, c);
      else if (c == TokCharClass::Other) end = run_other(j);
    }
    if (end == k) {
      // \s+(?!\S), else \s+
      const std::size_t ws_end = run_of(k, TokCharClass::Space);
      // A white-space run before a word gives back its last character, and at the end of the text
      // it is taken whole. "a  b" is cut into "a", " " and " b": the run of two yields one, and
      // the other leads the word. A single character is taken as it is.
      if (ws_end == count || ws_end - k == 1) end = ws_end;
      else end = ws_end - 1;
    }
    out.push_back(s.substr(b, at(end) - b));
    k = end;
  }
}

// The matchers of one encode call (a matcher is not shared between threads).
struct TokScratch;

}  // namespace

struct Tokenizer::Impl {
  std::unordered_map<std::string, std::uint32_t> vocab;
  // Indexed by token id. Ids that the file leaves out hold an empty text, so bit 0 of id_flags,
  // not the text, says whether an id exists.
  std::vector<std::string> id_to_token;
  std::vector<std::uint8_t> id_flags;  // bit 0: has a token, bit 1: special
  // The key has the left token's id in the upper 32 bits and the right one's in the lower. The
  // rank is the merge's place in the file, and the lowest rank is applied first.
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> merges;  // pair -> (rank, id)
  std::vector<AddedToken> added;
  // Indices into `added`, grouped by the first byte of the token, so encode compares just the
  // candidates that can start at the current byte.
  std::array<std::vector<std::size_t>, 256> added_by_byte;  // longest first

  std::vector<NormStep> normalizers;
  std::vector<PreStep> pre;
  bool byte_level = false;  // the model's alphabet is the byte table
  std::optional<std::uint32_t> unk;
  bool byte_fallback = false, fuse_unk = false, ignore_merges = false;
  // Spelling of a character inside a word: `prefix` is put before every one but the first, and
  // `suffix` after the last, before the vocabulary is asked.
  std::string prefix, suffix;
  // The id of the token "<0xNN>" for each byte value. It is filled only when the model asks for
  // byte fallback, and a byte without such a token stays empty.
  std::array<std::optional<std::uint32_t>, 256> byte_tokens;

  // Ids that encode puts before and after the text when special tokens are wanted. tok_build has
  // checked that each of them has a token.
  std::vector<std::uint32_t> post_before, post_after;
  std::optional<std::size_t> truncate_to;
  bool truncate_left = false;
  std::optional<std::size_t> pad_to;
  std::uint32_t pad_id = 0;
  bool pad_left = false;
  std::vector<DecStep> decoders;
  // The regular expressions of the normalizers and pre-tokenizers.
  std::vector<std::unique_ptr<icu::RegexPattern>> regexes;

  // Both are mutable because encode is const yet remembers words. Concurrent encode calls share
  // this cache, so each access has to hold the mutex.
  mutable std::mutex cache_mutex;
  mutable std::unordered_map<std::string, std::vector<std::uint32_t>> cache;

  bool has(std::uint32_t id) const { return id < id_flags.size() && (id_flags[id] & 1); }

  Status check_id(std::uint32_t id, std::string_view what) const {
    if (!has(id)) return err(fmt::format("{} names the token id {}, which has no token", what, id));
    return {};
  }

  void bpe_word(std::string_view word, std::vector<std::uint32_t>& out) const;
  void model_encode(std::string_view word, std::vector<std::uint32_t>& out) const;
  Result<std::string> normalize(std::string_view s, TokScratch& scratch) const;
  Status pre_tokenize(std::string_view s, bool first, std::vector<std::string>& pieces, TokScratch& scratch) const;
};

namespace {

// A byte range of the searched text: a match when `hit` is true, otherwise a stretch between
// matches.
struct TokMatch {
  std::size_t begin, end;
  bool hit;
};

// Working memory of one encode call. It refers to the Impl and must not outlive it. `matches` is
// one buffer shared by normalizers and pre-tokenizers, so a result must be used up before the next
// search overwrites it.
struct TokScratch {
  const Tokenizer::Impl& t;
  std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
  std::vector<TokMatch> matches;

  explicit TokScratch(const Tokenizer::Impl& tok) : t(tok) {}

  Result<icu::RegexMatcher*> matcher(std::size_t i) {
    if (matchers.size() < t.regexes.size()) matchers.resize(t.regexes.size());
    // A matcher is made when its pattern is first used in this call and then kept, so later
    // stretches and pieces reuse it. The scratch owns it, and callers just borrow the pointer.
    if (!matchers[i]) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> m(t.regexes[i]->matcher(status));
      // Both limits are set before the matcher is stored, so none is handed out without them. They
      // bound the time and backtracking memory that a pattern may spend on a text.
      if (m && U_SUCCESS(status)) m->setTimeLimit(TOKENIZER_REGEX_STEPS, status);
      if (m && U_SUCCESS(status)) m->setStackLimit(TOKENIZER_REGEX_STACK, status);
      if (!m || U_FAILURE(status)) return err(fmt::format("a pattern could not be prepared ({})", u_errorName(status)));
      matchers[i] = std::move(m);
    }
    return matchers[i].get();
  }
};

// Covers `s` with the matches of `p` and the gaps between them, in order
// (an empty match counts as a match; an empty text gives nothing).
Status tok_find_matches(TokScratch& scratch, const TokPattern& p, std::string_view s, std::vector<TokMatch>& out) {
  out.clear();
  if (s.empty()) return {};
  std::size_t prev = 0;
  // Writes the gap before a match and then the match, so the ranges cover the text from end to
  // end. For "a,b" and the pattern "," the result is [0,1) gap, [1,2) match, [2,3) gap, the last
  // one from the line after the search.
  auto hit = [&](std::size_t b, std::size_t e) {
    if (b > prev) out.push_back({prev, b, false});
    out.push_back({b, e, true});
    prev = e;
  };
  if (p.regex == TOK_NO_REGEX) {
    // An empty plain pattern matches nothing and leaves the whole text as one gap; searching for
    // it would not move forward.
    if (!p.text.empty())
      for (std::size_t at = s.find(p.text); at != std::string_view::npos; at = s.find(p.text, at + p.text.size()))
        hit(at, at + p.text.size());
  } else {
    auto m = scratch.matcher(p.regex);
    if (!m) return err(m.error());
    UErrorCode status = U_ZERO_ERROR;
    // ICU reads the UTF-8 bytes in place here, so start64 and end64 answer byte offsets into `s`
    // and need no conversion from UTF-16.
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<std::int64_t>(s.size()), &status);
    if (U_SUCCESS(status)) {
      (*m)->reset(text);  // a shallow clone: `s` stays ours
      while ((*m)->find(status) && U_SUCCESS(status)) {
        const auto b = static_cast<std::size_t>((*m)->start64(status)), e = static_cast<std::size_t>((*m)->end64(status));
        if (U_FAILURE(status)) break;
        hit(b, e);
      }
      (*m)->reset(icu::UnicodeString());
    }
    utext_close(text);
    // These two codes come from the limits set in matcher(). They stop this encode with a message
    // that names the pattern, while the tokenizer itself stays usable.
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
      return err(fmt::format("the pattern \"{}\" takes too long on this text", p.text.substr(0, 64)));
    if (U_FAILURE(status)) return err(fmt::format("a pattern failed on this text ({})", u_errorName(status)));
  }
  if (prev < s.size()) out.push_back({prev, s.size(), false});
  return {};
}

// A missing type or one that is not text gives "". The step readers refuse that as unsupported,
// while tok_build accepts a model without a type.
std::string tok_type_of(const json& node) {
  if (!node.is_object()) return {};
  auto t = node.find("type");
  return t != node.end() && t->is_string() ? t->get<std::string>() : std::string();
}

// A field of another JSON type counts as absent, so "special": 1 gives the fallback and no error.
bool tok_flag(const json& node, const char* key, bool fallback) {
  auto it = node.find(key);
  return it != node.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

Result<std::string> tok_text_field(const json& node, const char* key, std::string_view where) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_string()) return err(fmt::format("{} has no text \"{}\"", where, key));
  return it->get<std::string>();
}

// A "pattern": {"String": "x"}; regular expressions are not supported.
Result<std::string> tok_string_pattern(const json& node, std::string_view where) {
  auto it = node.find("pattern");
  if (it == node.end() || !it->is_object()) return err(fmt::format("{} has no pattern", where));
  auto s = it->find("String");
  if (s == it->end() || !s->is_string())
    return err(fmt::format("{} uses a pattern this tokenizer does not support (only plain text)", where));
  return s->get<std::string>();
}

// The files' patterns mean Unicode white space by \s (the tab to the
// carriage return, U+0085 and the space separators); ICU's \s leaves out
// U+000B and U+0085, so both escapes are spelled as the property.
std::string tok_icu_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 32);
  for (std::size_t i = 0; i < p.size(); ++i) {
    // A backslash at the very end has no partner to look at. It is copied as it stands, and the
    // compiler judges it.
    if (p[i] != '\\' || i + 1 == p.size()) {
      out += p[i];
      continue;
    }
    // The backslash and its partner are consumed together. In \\s the first two characters are an
    // escaped backslash and the s is a plain letter, so it must not be taken for the \s escape.
    const char next = p[++i];
    if (next == 's') {
      out += "\\p{White_Space}";
    } else if (next == 'S') {
      out += "\\P{White_Space}";
    } else if (next == 'Q') {
      // \Q...\E is quoted text: copied as it is.
      const auto end = p.find("\\E", i + 1);
      // `stop` is just past the closing \E, or the end of the pattern when there is none. Since
      // the loop adds one, `i` is left on the last copied character.
      const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
      out.append("\\Q").append(p.substr(i + 1, stop - i - 1));
      i = stop - 1;
    } else {
      out += '\\';
      out += next;
    }
  }
  return out;
}

// A "pattern": {"String": "x"} or {"Regex": "..."}; a regular expression is
// compiled once here, bounded in length and count.
Result<TokPattern> tok_pattern(const json& node, std::string_view where, Tokenizer::Impl& t) {
  auto it = node.find("pattern");
  if (it == node.end() || !it->is_object()) return err(fmt::format("{} has no pattern", where));
  if (auto s = it->find("String"); s != it->end() && s->is_string()) return TokPattern{s->get<std::string>()};
  auto r = it->find("Regex");
  if (r == it->end() || !r->is_string())
    return err(fmt::format("{} has a pattern that is neither text nor a regular expression", where));
  std::string source = r->get<std::string>();
  // The limits on length and count are tested before compiling, so an oversized or endless list of
  // patterns costs no compile time.
  if (source.size() > TOKENIZER_MAX_PATTERN)
    return err(fmt::format("{} has a regular expression of {} bytes, longer than the {} allowed", where, source.size(),
                           TOKENIZER_MAX_PATTERN));
  if (t.regexes.size() >= TOKENIZER_MAX_PATTERNS)
    return err(fmt::format("the file holds more than {} regular expressions", TOKENIZER_MAX_PATTERNS));
  UParseError where_bad{};
  UErrorCode status = U_ZERO_ERROR;
  const std::string icu_source = tok_icu_pattern(source);
  std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(icu_source.data(), static_cast<std::int32_t>(icu_source.size()))),
      0, where_bad, status));
  if (U_FAILURE(status) || !re)
    return err(fmt::format("{} has a regular expression that does not read (at character {}: {})", where,
                           where_bad.offset, u_errorName(status)));
  // Compiling at load time makes a bad pattern fail the load, not a later encode. Steps keep the
  // index and not a pointer, and it stays right as the list grows.
  t.regexes.push_back(std::move(re));
  return TokPattern{std::move(source), t.regexes.size() - 1};
}

Result<SplitBehavior> tok_split_behavior(const json& node) {
  auto it = node.find("behavior");
  const std::string v = it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
  if (v == "Removed") return SplitBehavior::Removed;
  if (v == "Isolated") return SplitBehavior::Isolated;
  if (v == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
  if (v == "MergedWithNext") return SplitBehavior::MergedWithNext;
  if (v == "Contiguous") return SplitBehavior::Contiguous;
  return err("the Split pre-tokenizer's behavior is not Removed, Isolated, MergedWithPrevious, MergedWithNext or "
             "Contiguous");
}

Result<PrependScheme> tok_prepend_scheme(const json& node) {
  auto it = node.find("prepend_scheme");
  // Without a prepend_scheme the boolean add_prefix_space decides, and true is assumed when that
  // is absent too. A scheme that is present but not text becomes "" and is refused below.
  if (it == node.end()) return tok_flag(node, "add_prefix_space", true) ? PrependScheme::Always : PrependScheme::Never;
  const std::string v = it->is_string() ? it->get<std::string>() : std::string();
  if (v == "always") return PrependScheme::Always;
  if (v == "first") return PrependScheme::First;
  if (v == "never") return PrependScheme::Never;
  return err("the Metaspace prepend scheme is not always, first or never");
}

// Calls `step` for each single step under `node`, in order. Nested sequences are flattened: [A,
// [B, C]] runs A, B, C. A null section has no steps and succeeds, and the first error ends the
// walk.
template <class F>
Status tok_each_step(const json& node, const char* list_key, std::string_view what, F&& step) {
  if (node.is_null()) return {};
  if (!node.is_object()) return err(fmt::format("the {} is not an object", what));
  if (tok_type_of(node) == "Sequence") {
    auto it = node.find(list_key);
    if (it == node.end() || !it->is_array()) return err(fmt::format("the {} sequence has no list", what));
    for (const auto& inner : *it)
      if (auto s = tok_each_step(inner, list_key, what, step); !s) return s;
    return {};
  }
  return step(node);
}

Status tok_read_normalizers(const json& node, Tokenizer::Impl& t) {
  return tok_each_step(node, "normalizers", "normalizer", [&](const json& n) -> Status {
    const std::string type = tok_type_of(n);
    // The kind here is a placeholder that each branch replaces. An unknown type returns before the
    // push, so the placeholder does not reach the list by itself.
    NormStep s{NormKind::Lowercase, {}, {}};
    if (type == "Replace") {
      auto p = tok_pattern(n, "the Replace normalizer", t);
      if (!p) return err(p.error());
      auto c = tok_text_field(n, "content", "the Replace normalizer");
      if (!c) return err(c.error());
      s.kind = NormKind::Replace;
      s.b = *c;
      s.pattern = std::move(*p);
    } else if (type == "Prepend") {
      auto p = tok_text_field(n, "prepend", "the Prepend normalizer");
      if (!p) return err(p.error());
      s = {NormKind::Prepend, *p, {}};
    } else if (type == "Lowercase") {
      s.kind = NormKind::Lowercase;
    } else if (type == "Strip") {
      s.kind = NormKind::Strip;
      s.left = tok_flag(n, "strip_left", true);
      s.right = tok_flag(n, "strip_right", true);
    } else if (type == "NFC") {
      s.kind = NormKind::Nfc;
    } else if (type == "NFD") {
      s.kind = NormKind::Nfd;
    } else if (type == "NFKC") {
      s.kind = NormKind::Nfkc;
    } else if (type == "NFKD") {
      s.kind = NormKind::Nfkd;
    } else {
      return err(fmt::format("the normalizer \"{}\" is not supported", type));
    }
    t.normalizers.push_back(std::move(s));
    return {};
  });
}

Status tok_read_pre_tokenizers(const json& node, Tokenizer::Impl& t) {
  return tok_each_step(node, "pretokenizers", "pre-tokenizer", [&](const json& n) -> Status {
    const std::string type = tok_type_of(n);
    PreStep s{};
    if (type == "ByteLevel") {
      s.kind = PreKind::ByteLevel;
      // Both flags default to true: a bare ByteLevel step adds the leading space and cuts by the
      // GPT-2 pattern.
      s.add_prefix_space = tok_flag(n, "add_prefix_space", true);
      s.use_regex = tok_flag(n, "use_regex", true);
      t.byte_level = true;
    } else if (type == "Metaspace") {
      s.kind = PreKind::Metaspace;
      auto r = tok_text_field(n, "replacement", "the Metaspace pre-tokenizer");
      if (!r) return err(r.error());
      s.replacement = *r;
      auto scheme = tok_prepend_scheme(n);
      if (!scheme) return err(scheme.error());
      s.scheme = *scheme;
      s.split = tok_flag(n, "split", true);
    } else if (type == "WhitespaceSplit") {
      s.kind = PreKind::WhitespaceSplit;
    } else if (type == "Split") {
      s.kind = PreKind::Split;
      auto p = tok_pattern(n, "the Split pre-tokenizer", t);
      if (!p) return err(p.error());
      s.pattern = std::move(*p);
      auto b = tok_split_behavior(n);
      if (!b) return err(b.error());
      s.behavior = *b;
      s.invert = tok_flag(n, "invert", false);
    } else {
      return err(fmt::format("the pre-tokenizer \"{}\" is not supported", type));
    }
    t.pre.push_back(std::move(s));
    return {};
  });
}

Status tok_read_decoders(const json& node, Tokenizer::Impl& t) {
  return tok_each_step(node, "decoders", "decoder", [&](const json& n) -> Status {
    const std::string type = tok_type_of(n);
    DecStep s{};
    if (type == "ByteLevel") {
      s.kind = DecKind::ByteLevel;
    } else if (type == "Metaspace") {
      s.kind = DecKind::Metaspace;
      auto r = tok_text_field(n, "replacement", "the Metaspace decoder");
      if (!r) return err(r.error());
      s.a = *r;
      auto scheme = tok_prepend_scheme(n);
      if (!scheme) return err(scheme.error());
      s.scheme = *scheme;
    } else if (type == "Replace") {
      auto p = tok_string_pattern(n, "the Replace decoder");
      if (!p) return err(p.error());
      auto c = tok_text_field(n, "content", "the Replace decoder");
      if (!c) return err(c.error());
      s.kind = DecKind::Replace;
      s.a = *p;
      s.b = *c;
    } else if (type == "ByteFallback") {
      s.kind = DecKind::ByteFallback;
    } else if (type == "Fuse") {
      s.kind = DecKind::Fuse;
    } else if (type == "BPEDecoder") {
      s.kind = DecKind::BpeSuffix;
      auto it = n.find("suffix");
      s.a = it != n.end() && it->is_string() ? it->get<std::string>() : std::string("</w>");
    } else if (type == "Strip") {
      s.kind = DecKind::Strip;
      auto c = tok_text_field(n, "content", "the Strip decoder");
      if (!c) return err(c.error());
      s.a = *c;
      // A count that is missing or not a non-negative whole number stays 0, and Strip then removes
      // nothing on that side. Larger counts are capped at 65536.
      for (auto [key, slot] : {std::pair{"start", &s.start}, std::pair{"stop", &s.stop}}) {
        auto it = n.find(key);
        if (it != n.end() && it->is_number_unsigned()) *slot = std::min<std::uint64_t>(it->get<std::uint64_t>(), 1u << 16);
      }
    } else {
      return err(fmt::format("the decoder \"{}\" is not supported", type));
    }
    t.decoders.push_back(std::move(s));
    return {};
  });
}

// A special token of a post-processor: ["<s>", 0] (Roberta, Bert).
Result<std::uint32_t> tok_pair_token(const json& n, const char* key, std::string_view type) {
  // The id is the second element of the pair and the only one used; the token text before it is
  // not compared with the vocabulary. tok_build checks later that the id has a token.
  auto it = n.find(key);
  if (it == n.end() || !it->is_array() || it->size() != 2 || !(*it)[1].is_number_unsigned() ||
      (*it)[1].get<std::uint64_t>() > TOKENIZER_MAX_ID)
    return err(fmt::format("the {} post-processor has no token \"{}\"", type, key));
  return static_cast<std::uint32_t>((*it)[1].get<std::uint64_t>());
}

Status tok_read_post_processor(const json& node, Tokenizer::Impl& t) {
  return tok_each_step(node, "processors", "post-processor", [&](const json& n) -> Status {
    const std::string type = tok_type_of(n);
    // This step changes no ids, so it is accepted and leaves nothing behind.
    if (type == "ByteLevel") return {};
    if (type == "RobertaProcessing" || type == "BertProcessing") {
      auto cls = tok_pair_token(n, "cls", type);
      if (!cls) return err(cls.error());
      auto sep = tok_pair_token(n, "sep", type);
      if (!sep) return err(sep.error());
      t.post_before.insert(t.post_before.begin(), *cls);
      t.post_after.push_back(*sep);
      return {};
    }
    if (type == "TemplateProcessing") {
      auto single = n.find("single");
      auto specials = n.find("special_tokens");
      if (single == n.end() || !single->is_array()) return err("the template post-processor has no single template");
      // Ids met before the text's own piece go to `before`, those after it to `after`. A template
      // of <s>, text, </s> yields one id for each side, and a special token that lists several ids
      // adds them all in order.
      std::vector<std::uint32_t> before, after;
      bool seen_sequence = false;
      for (const auto& piece : *single) {
        if (piece.is_object() && piece.contains("Sequence")) {
          if (seen_sequence) return err("the single template names the text twice");
          seen_sequence = true;
          continue;
        }
        const json* sp = piece.is_object() && piece.contains("SpecialToken") ? &piece["SpecialToken"] : nullptr;
        if (!sp || !sp->is_object() || !sp->contains("id") || !(*sp)["id"].is_string())
          return err("the single template holds a piece that is neither the text nor a special token");
        const std::string name = (*sp)["id"].get<std::string>();
        if (specials == n.end() || !specials->is_object() || !specials->contains(name))
          return err(fmt::format("the template's special token \"{}\" is not listed", name));
        const json& entry = (*specials)[name];
        auto ids = entry.is_object() ? entry.find("ids") : entry.end();
        if (!entry.is_object() || ids == entry.end() || !ids->is_array())
          return err(fmt::format("the template's special token \"{}\" has no ids", name));
        for (const auto& id : *ids) {
          if (!id.is_number_unsigned() || id.get<std::uint64_t>() > TOKENIZER_MAX_ID)
            return err(fmt::format("the template's special token \"{}\" has an id that is not a token id", name));
          (seen_sequence ? after : before).push_back(static_cast<std::uint32_t>(id.get<std::uint64_t>()));
        }
      }
      t.post_before.insert(t.post_before.end(), before.begin(), before.end());
      t.post_after.insert(t.post_after.begin(), after.begin(), after.end());
      return {};
    }
    return err(fmt::format("the post-processor \"{}\" is not supported", type));
  });
}

Status tok_read_truncation_padding(const json& root, Tokenizer::Impl& t) {
  if (auto tr = root.find("truncation"); tr != root.end() && !tr->is_null()) {
    auto max = tr->is_object() ? tr->find("max_length") : tr->end();
    if (!tr->is_object() || max == tr->end() || !max->is_number_unsigned())
      return err("the truncation has no max_length");
    // The limit is capped at 1048576, and the comparison is made in 64 bits before the cast. A
    // missing direction means that the end of the text is cut.
    t.truncate_to = static_cast<std::size_t>(std::min<std::uint64_t>(max->get<std::uint64_t>(), 1u << 20));
    auto dir = tr->find("direction");
    t.truncate_left = dir != tr->end() && dir->is_string() && dir->get<std::string>() == "Left";
  }
  if (auto pad = root.find("padding"); pad != root.end() && !pad->is_null()) {
    if (!pad->is_object()) return err("the padding is not an object");
    auto strategy = pad->find("strategy");
    // Padding happens only for a Fixed length. Other strategies leave pad_to empty, and encode
    // then adds nothing, whatever pad_id says.
    if (strategy != pad->end() && strategy->is_object() && strategy->contains("Fixed")) {
      const json& fixed = (*strategy)["Fixed"];
      if (!fixed.is_number_unsigned()) return err("the fixed padding length is not a number");
      t.pad_to = static_cast<std::size_t>(std::min<std::uint64_t>(fixed.get<std::uint64_t>(), 1u << 20));
    }
    auto id = pad->find("pad_id");
    if (id != pad->end()) {
      if (!id->is_number_unsigned() || id->get<std::uint64_t>() > TOKENIZER_MAX_ID)
        return err("the padding's pad_id is not a token id");
      t.pad_id = static_cast<std::uint32_t>(id->get<std::uint64_t>());
    }
    auto dir = pad->find("direction");
    t.pad_left = dir != pad->end() && dir->is_string() && dir->get<std::string>() == "Left";
  }
  return {};
}

// Grows both tables together so that they keep one length, and marks the id as existing. Ids
// skipped by the growth keep flags of 0 and count as absent. The |= leaves the special bit alone.
void tok_set_token(Tokenizer::Impl& t, std::uint32_t id, const std::string& token) {
  if (id >= t.id_to_token.size()) {
    t.id_to_token.resize(std::size_t(id) + 1);
    t.id_flags.resize(std::size_t(id) + 1);
  }
  t.id_to_token[id] = token;
  t.id_flags[id] |= 1;
}

// The order matters: the vocabulary comes first, then the added tokens, which extend it, and after
// them the unknown token and the merges, which are looked up in it. Ids named by the
// post-processor and the padding are checked last, when all tokens are known. The vocabulary is
// moved out of `sax`, so it can be built from once.
Result<std::shared_ptr<Tokenizer::Impl>> tok_build(TokenizerSax& sax) {
  auto t = std::make_shared<Tokenizer::Impl>();
  const json& root = sax.root;
  if (!root.is_object()) return err("the file is not a JSON object");
  auto model_it = root.find("model");
  if (model_it == root.end() || !model_it->is_object()) return err("the file has no model");
  const json& model = *model_it;
  if (const auto type = tok_type_of(model); !type.empty() && type != "BPE")
    return err(fmt::format("the model \"{}\" is not supported (only BPE)", type));
  if (!sax.saw_vocab) return err("the model has no vocabulary");

  std::uint32_t max_id = 0;
  for (const auto& [tok, id] : sax.vocab) max_id = std::max(max_id, id);
  // Ids are dense in every real file; a stray large id would size the id
  // table far beyond what the file holds.
  std::size_t listed = sax.vocab.size();
  std::uint64_t max_listed = max_id;
  if (auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
    listed += added->size();
    for (const auto& a : *added)
      if (a.is_object() && a.contains("id") && a["id"].is_number_unsigned())
        max_listed = std::max<std::uint64_t>(max_listed, a["id"].get<std::uint64_t>());
  }
  // Runs before the tables are sized. With 50000 listed tokens the highest id accepted is 2 *
  // 50000 + 1023 = 101023, which leaves room for moderate gaps. Ids of added tokens are included
  // because they grow the same tables.
  if (max_listed >= 2 * listed + 1024)
    return err(fmt::format("the token id {} lies far beyond the {} tokens the file lists", max_listed, listed));
  // An empty vocabulary gets tables of length 0. Otherwise max_id + 1 would create an id 0 that no
  // token has.
  t->id_to_token.resize(sax.vocab.empty() ? 0 : std::size_t(max_id) + 1);
  t->id_flags.resize(t->id_to_token.size());
  for (const auto& [tok, id] : sax.vocab) {
    // The table is keyed by text, so two texts with one id are found only here, through the flag
    // set for the first of them.
    if (t->id_flags[id] & 1) return err(fmt::format("the vocabulary gives the id {} to two tokens", id));
    tok_set_token(*t, id, tok);
  }
  t->vocab = std::move(sax.vocab);

  if (auto added = root.find("added_tokens"); added != root.end() && !added->is_null()) {
    if (!added->is_array()) return err("the added tokens are not a list");
    for (const auto& a : *added) {
      if (!a.is_object() || !a.contains("id") || !a["id"].is_number_unsigned() ||
          a["id"].get<std::uint64_t>() > TOKENIZER_MAX_ID || !a.contains("content") || !a["content"].is_string())
        return err("an added token has no id or content");
      AddedToken tok{static_cast<std::uint32_t>(a["id"].get<std::uint64_t>()), a["content"].get<std::string>(),
                     tok_flag(a, "special", false), tok_flag(a, "lstrip", false), tok_flag(a, "rstrip", false)};
      // An empty text would match at every position, and it has no first byte for the grouping
      // below.
      if (tok.content.empty()) return err("an added token is empty");
      if (auto v = t->vocab.find(tok.content); v != t->vocab.end() && v->second != tok.id)
        return err(fmt::format("the added token \"{}\" has the id {}, the vocabulary {}", tok.content.substr(0, 64), tok.id,
                               v->second));
      tok_set_token(*t, tok.id, tok.content);
      // Puts the added token where the unknown token, the merges and token_to_id look things up. A
      // text that the vocabulary already holds keeps its entry, whose id was just found to be the
      // same.
      t->vocab.emplace(tok.content, tok.id);
      if (tok.special) t->id_flags[tok.id] |= 2;
      t->added.push_back(std::move(tok));
    }
    std::vector<std::size_t> order(t->added.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Encode takes the first candidate that fits, so a longer token has to come before a shorter
    // one it starts with. The stable sort keeps file order among equal lengths, and spreading the
    // indices by first byte keeps that order too.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return t->added[a].content.size() > t->added[b].content.size(); });
    for (std::size_t i : order) t->added_by_byte[static_cast<unsigned char>(t->added[i].content[0])].push_back(i);
  }

  if (auto unk = model.find("unk_token"); unk != model.end() && !unk->is_null()) {
    if (!unk->is_string()) return err("the unknown token is not a text");
    auto it = t->vocab.find(unk->get<std::string>());
    if (it == t->vocab.end()) return err(fmt::format("the unknown token \"{}\" is not in the vocabulary", unk->get<std::string>().substr(0, 64)));
    t->unk = it->second;
  }
  t->byte_fallback = tok_flag(model, "byte_fallback", false);
  t->fuse_unk = tok_flag(model, "fuse_unk", false);
  t->ignore_merges = tok_flag(model, "ignore_merges", false);
  for (auto [key, slot] : {std::pair{"continuing_subword_prefix", &t->prefix}, std::pair{"end_of_word_suffix", &t->suffix}})
    if (auto it = model.find(key); it != model.end() && it->is_string()) *slot = it->get<std::string>();
  // Looks up names such as "<0x0A>" for byte 10. Bytes without a token are not an error at load;
  // encode then uses the unknown token for characters that need them.
  if (t->byte_fallback)
    for (int b = 0; b < 256; ++b)
      if (auto it = t->vocab.find(fmt::format("<0x{:02X}>", b)); it != t->vocab.end()) t->byte_tokens[b] = it->second;

  t->merges.reserve(sax.merges.size());
  for (std::size_t rank = 0; rank < sax.merges.size(); ++rank) {
    const auto& [a, b] = sax.merges[rank];
    auto ia = t->vocab.find(a), ib = t->vocab.find(b);
    if (ia == t->vocab.end() || ib == t->vocab.end())
      return err(fmt::format("merge {} names a token that is not in the vocabulary: \"{}\"", rank + 1,
                             (ia == t->vocab.end() ? a : b).substr(0, 64)));
    // The right half loses the continuing prefix before joining, since the result is one piece:
    // with the prefix "##", "un" and "##able" make "unable". The result must be a token, because
    // the merge loop replaces the pair by its id.
    std::string joined = a;
    joined.append(b.size() > t->prefix.size() && b.compare(0, t->prefix.size(), t->prefix) == 0 ? b.substr(t->prefix.size()) : b);
    auto ij = t->vocab.find(joined);
    if (ij == t->vocab.end())
      return err(fmt::format("merge {} makes \"{}\", which is not in the vocabulary", rank + 1, joined.substr(0, 64)));
    // emplace keeps the first entry when a pair is listed twice, so the earlier and therefore
    // lower rank stands.
    t->merges.emplace(std::uint64_t(ia->second) << 32 | ib->second, std::pair{std::uint32_t(rank), ij->second});
  }

  if (auto s = tok_read_normalizers(root.value("normalizer", json()), *t); !s) return err(s.error());
  if (auto s = tok_read_pre_tokenizers(root.value("pre_tokenizer", json()), *t); !s) return err(s.error());
  if (auto s = tok_read_post_processor(root.value("post_processor", json()), *t); !s) return err(s.error());
  if (auto s = tok_read_decoders(root.value("decoder", json()), *t); !s) return err(s.error());
  if (auto s = tok_read_truncation_padding(root, *t); !s) return err(s.error());
  for (auto id : t->post_before)
    if (auto s = t->check_id(id, "the post-processor"); !s) return err(s.error());
  for (auto id : t->post_after)
    if (auto s = t->check_id(id, "the post-processor"); !s) return err(s.error());
  // The pad id is 0 unless the file gives one, so it is checked only where padding will really use
  // it.
  if (t->pad_to)
    if (auto s = t->check_id(t->pad_id, "the padding"); !s) return err(s.error());
  return t;
}

}  // namespace

// ---- encoding ------------------------------------------------------------------

namespace {

// The pieces a Split leaves of `s`, given its matches; empty pieces are
// dropped.
void tok_split_pieces(std::string_view s, std::vector<TokMatch>& matches, SplitBehavior behavior, bool invert,
                      std::vector<std::string>& out) {
  // Swaps the roles of matches and gaps: the pattern then describes the pieces to keep, and what
  // lies between them is the delimiter.
  if (invert)
    for (auto& m : matches) m.hit = !m.hit;
  struct Span {
    std::size_t begin, end;
    bool drop;
  };
  std::vector<Span> spans;
  spans.reserve(matches.size());
  bool previous = false;
  // For "a--b" cut at "-": Removed gives a, b; Isolated a, -, -, b; Contiguous a, --, b;
  // MergedWithPrevious "a-", "-", b; MergedWithNext a, "-", "-b". A delimiter joins a neighbour
  // only if that neighbour is not a delimiter itself.
  switch (behavior) {
    case SplitBehavior::Removed:
      for (const auto& m : matches) spans.push_back({m.begin, m.end, m.hit});
      break;
    case SplitBehavior::Isolated:
      for (const auto& m : matches) spans.push_back({m.begin, m.end, false});
      break;
    case SplitBehavior::Contiguous:
      for (const auto& m : matches) {
        if (m.hit == previous && !spans.empty()) spans.back().end = m.end;
        else spans.push_back({m.begin, m.end, false});
        previous = m.hit;
      }
      break;
    case SplitBehavior::MergedWithPrevious:
      for (const auto& m : matches) {
        if (m.hit && !previous && !spans.empty()) spans.back().end = m.end;
        else spans.push_back({m.begin, m.end, false});
        previous = m.hit;
      }
      break;
    case SplitBehavior::MergedWithNext:
      // Walking from the back makes the following piece the last one in `spans`, so a delimiter
      // joins it by moving its start. The reversal afterwards restores text order.
      for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        if (it->hit && !previous && !spans.empty()) spans.back().begin = it->begin;
        else spans.push_back({it->begin, it->end, false});
        previous = it->hit;
      }
      std::reverse(spans.begin(), spans.end());
      break;
  }
  for (const auto& sp : spans)
    if (!sp.drop && sp.end > sp.begin) out.emplace_back(s.substr(sp.begin, sp.end - sp.begin));
}

}  // namespace

Result<std::string> Tokenizer::Impl::normalize(std::string_view s, TokScratch& scratch) const {
  std::string out(s);
  for (const auto& n : normalizers) {
    switch (n.kind) {
      case NormKind::Replace: {
        if (n.pattern.regex == TOK_NO_REGEX) {
          out = tok_replace_all(out, n.pattern.text, n.b);
          break;
        }
        // The ranges refer to the bytes of `out`, so the result is built in a separate string and
        // `out` is replaced only after the last range has been read.
        if (auto st = tok_find_matches(scratch, n.pattern, out, scratch.matches); !st) return err(st.error());
        std::string replaced;
        replaced.reserve(out.size());
        for (const auto& m : scratch.matches)
          if (m.hit) replaced += n.b;
          else replaced.append(out, m.begin, m.end - m.begin);
        out = std::move(replaced);
        break;
      }
      case NormKind::Prepend:
        // Empty text stays empty, so a prefix alone does not produce tokens.
        if (!out.empty()) out.insert(0, n.a);
        break;
      case NormKind::Lowercase: out = unicode_lower(out); break;
      case NormKind::Strip: {
        std::string_view v = out;
        std::string_view trimmed = metadata::trim_unicode_ws(v);
        // Relies on the trimmed view pointing into `out`: the distance between the two starts is
        // the number of leading white-space bytes. "  ab " has lead 2, so stripping just the right
        // side keeps bytes 0 to 4, "  ab".
        const std::size_t lead = std::size_t(trimmed.data() - v.data());
        const std::size_t begin = n.left ? lead : 0;
        const std::size_t end = n.right ? lead + trimmed.size() : v.size();
        out = std::string(v.substr(begin, end - begin));
        break;
      }
      case NormKind::Nfc:
      case NormKind::Nfd:
      case NormKind::Nfkc:
      case NormKind::Nfkd: out = tok_icu_normalize(out, n.kind); break;
    }
  }
  return out;
}

Status Tokenizer::Impl::pre_tokenize(std::string_view s, bool first, std::vector<std::string>& pieces,
                                     TokScratch& scratch) const {
  // The list starts as the whole text, and every step cuts the pieces left by the step before it.
  // With no step configured, encode does not come here.
  pieces.clear();
  pieces.emplace_back(s);
  std::vector<std::string> next;
  std::vector<std::string_view> parts;
  for (const auto& p : pre) {
    next.clear();
    for (auto& piece : pieces) {
      switch (p.kind) {
        case PreKind::ByteLevel: {
          // The piece is moved into a local string because `parts` holds views of it. It has to
          // live until the mapping loop below has read them.
          std::string text = std::move(piece);
          if (p.add_prefix_space && !text.empty() && text[0] != ' ') text.insert(0, 1, ' ');
          parts.clear();
          if (p.use_regex) gpt2_split(text, parts);
          else parts.push_back(text);
          const auto& table = tok_byte_table();
          for (auto part : parts) {
            std::string mapped;
            mapped.reserve(part.size() * 2);
            // Works on bytes, not characters, so a two-byte letter becomes two table characters.
            // From here on the piece is spelled in the table's alphabet, the one the vocabulary of
            // such a model uses.
            for (unsigned char c : part) mapped += table.to_text[c];
            next.push_back(std::move(mapped));
          }
          break;
        }
        case PreKind::Metaspace: {
          std::string text = tok_replace_all(piece, " ", p.replacement);
          const bool prepend = p.scheme == PrependScheme::Always || (p.scheme == PrependScheme::First && first);
          // A text that already starts with the replacement does not get a second one. With "_" as
          // the replacement and the scheme Always, "a b" becomes "_a_b" and is cut into "_a" and
          // "_b".
          if (prepend && !text.empty() && text.compare(0, p.replacement.size(), p.replacement) != 0)
            text.insert(0, p.replacement);
          // An empty replacement matches at every position and gives no place to cut, so the text
          // stays one piece.
          if (!p.split || p.replacement.empty()) {
            next.push_back(std::move(text));
            break;
          }
          // Each piece starts at a replacement character.
          std::size_t start = 0;
          // The search starts at byte 1 so that a replacement at the front opens the first piece
          // and does not leave an empty one before it. Repeated ones each open a piece: "__a"
          // gives "_" and "_a".
          for (std::size_t at = text.find(p.replacement, 1); at != std::string::npos; at = text.find(p.replacement, at + 1)) {
            next.push_back(text.substr(start, at - start));
            start = at;
          }
          if (start < text.size()) next.push_back(text.substr(start));
          break;
        }
        // Keeps the runs between white space and drops the white space itself, so a piece of
        // nothing but blanks vanishes.
        case PreKind::WhitespaceSplit: {
          std::size_t i = 0;
          const std::string_view v = piece;
          while (i < v.size()) {
            auto is_ws = [&](std::size_t k, std::size_t& n) {
              n = tok_seq_len(static_cast<unsigned char>(v[k]));
              return tok_char_class(tok_decode_at(v, k, n)) == TokCharClass::Space;
            };
            std::size_t n = 0;
            while (i < v.size() && is_ws(i, n)) i += n;
            const std::size_t b = i;
            while (i < v.size() && !is_ws(i, n)) i += n;
            if (i > b) next.emplace_back(v.substr(b, i - b));
          }
          break;
        }
        case PreKind::Split:
          if (auto st = tok_find_matches(scratch, p.pattern, piece, scratch.matches); !st) return st;
          tok_split_pieces(piece, scratch.matches, p.behavior, p.invert, next);
          break;
      }
    }
    // The new list becomes the input of the next step. The old one is kept as a buffer and is
    // cleared when that step starts.
    pieces.swap(next);
  }
  return {};
}

void Tokenizer::Impl::bpe_word(std::string_view word, std::vector<std::uint32_t>& out) const {
  // One symbol of the word, linked to its neighbours by index. Merging unlinks the right symbol
  // and marks it dead instead of erasing it, so the positions held in the heap stay correct.
  struct Sym {
    std::uint32_t id;
    std::int32_t prev, next;
    bool alive;
  };
  std::vector<Sym> syms;
  syms.reserve(word.size());
  // Has a value only while the character just read was unknown, so fuse_unk joins an unbroken run
  // and not two unknowns with a known character between them.
  std::optional<std::uint32_t> pending_unk;
  auto push = [&](std::uint32_t id) {
    const auto n = static_cast<std::int32_t>(syms.size());
    syms.push_back({id, n - 1, n + 1, true});
  };
  std::string piece;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t n = std::min(tok_seq_len(static_cast<unsigned char>(word[i])), word.size() - i);
    piece.clear();
    // The vocabulary spells characters by their place: with the prefix "##", "cat" is looked up as
    // "c", "##a" and "##t". A one-character word gets the suffix and no prefix.
    if (i > 0) piece = prefix;
    piece.append(word.substr(i, n));
    if (i + n == word.size()) piece.append(suffix);
    if (auto it = vocab.find(piece); it != vocab.end()) {
      push(it->second);
    } else {
      bool done = false;
      // Byte fallback is all or nothing for a character: "é" becomes <0xC3> and <0xA9> only if
      // both tokens exist. Otherwise the unknown token stands for it, and with none configured the
      // character adds no symbol.
      if (byte_fallback) {
        done = true;
        for (std::size_t k = 0; k < n; ++k)
          if (!byte_tokens[static_cast<unsigned char>(word[i + k])]) done = false;
        if (done)
          for (std::size_t k = 0; k < n; ++k) push(*byte_tokens[static_cast<unsigned char>(word[i + k])]);
      }
      if (!done && unk) {
        // Consecutive unknown characters may share one unknown token.
        if (!(fuse_unk && !syms.empty() && syms.back().id == *unk && pending_unk)) push(*unk);
        pending_unk = *unk;
        i += n;
        continue;
      }
    }
    pending_unk.reset();
    i += n;
  }
  // All characters may have been left out, and back() on an empty list is not allowed.
  if (syms.empty()) return;
  syms.back().next = -1;

  using Cand = std::tuple<std::uint32_t, std::int32_t, std::uint32_t>;  // rank, position, id of the right symbol
  // The lowest rank comes out first and, among equal ranks, the leftmost position, so repeated
  // pairs are merged from left to right.
  std::priority_queue<Cand, std::vector<Cand>, std::greater<>> heap;
  // Queues the pair that starts at `pos` if a merge exists for it. Ends of the list, marked by -1,
  // are ignored, so callers may pass any neighbour index.
  auto consider = [&](std::int32_t pos) {
    if (pos < 0 || syms[std::size_t(pos)].next < 0) return;
    const auto& a = syms[std::size_t(pos)];
    const auto& b = syms[std::size_t(a.next)];
    if (auto it = merges.find(std::uint64_t(a.id) << 32 | b.id); it != merges.end())
      heap.emplace(it->second.first, pos, b.id);
  };
  for (std::int32_t i = 0; i + 1 < std::int32_t(syms.size()); ++i) consider(i);
  while (!heap.empty()) {
    const auto [rank, pos, right_id] = heap.top();
    heap.pop();
    auto& a = syms[std::size_t(pos)];
    // Heap entries are not withdrawn when a merge changes their symbols; they are tested when they
    // come out. An entry is stale if its left symbol is dead or now last, if the right neighbour
    // has another id, or if the pair now has another rank.
    if (!a.alive || a.next < 0) continue;
    auto& b = syms[std::size_t(a.next)];
    if (b.id != right_id) continue;
    auto it = merges.find(std::uint64_t(a.id) << 32 | b.id);
    if (it == merges.end() || it->second.first != rank) continue;
    // The left symbol takes over the merged id, and the right one is unlinked. `a` and `b` stay
    // valid references because `syms` no longer grows in this loop.
    a.id = it->second.second;
    b.alive = false;
    a.next = b.next;
    if (a.next >= 0) syms[std::size_t(a.next)].prev = pos;
    // The new symbol forms new pairs on both sides. With the merges "b c" and then "a bc", the
    // word abc first joins b and c at position 1, and this call then queues a with bc.
    consider(a.prev);
    consider(pos);
  }
  // The merged symbol keeps the left slot, so reading the slots in order gives the ids in text
  // order.
  for (const auto& s : syms)
    if (s.alive) out.push_back(s.id);
}

void Tokenizer::Impl::model_encode(std::string_view word, std::vector<std::uint32_t>& out) const {
  if (word.empty()) return;
  // With ignore_merges a word that is itself a token is taken whole. The merge loop still runs for
  // words that are not.
  if (ignore_merges)
    if (auto it = vocab.find(std::string(word)); it != vocab.end()) {
      out.push_back(it->second);
      return;
    }
  constexpr std::size_t cache_word_max = 256;
  constexpr std::size_t cache_entries_max = 10000;
  // Long words are encoded without being remembered. With at most 256 bytes per word and 10000
  // entries, the cache's keys stay within 2560000 bytes.
  if (word.size() > cache_word_max) {
    bpe_word(word, out);
    return;
  }
  std::string key(word);
  {
    // The lock is released before the merge loop, so a slow word does not hold up other threads.
    // Two threads may then work out the same word; the results are equal, and emplace keeps the
    // first.
    std::lock_guard lock(cache_mutex);
    if (auto it = cache.find(key); it != cache.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
      return;
    }
  }
  // `out` already holds the ids of earlier words, so just those added from here on belong to this
  // word's cache entry.
  const std::size_t from = out.size();
  bpe_word(word, out);
  std::lock_guard lock(cache_mutex);
  // A full cache is emptied as a whole, with no record kept of which words were used last.
  if (cache.size() >= cache_entries_max) cache.clear();
  cache.emplace(std::move(key), std::vector<std::uint32_t>(out.begin() + std::ptrdiff_t(from), out.end()));
}

Result<Tokenizer> Tokenizer::parse(std::string_view json_text) {
  TokenizerSax sax;
  sax.set_size(json_text.size());
  // The last argument makes the parser refuse anything but white space after the JSON value. A
  // handler that returns false ends the parse here as well, with its message in sax.error.
  const bool ok = json::sax_parse(json_text.begin(), json_text.end(), &sax, json::input_format_t::json, true);
  if (!ok || !sax.error.empty()) return err(sax.error.empty() ? std::string("the JSON is not valid") : sax.error);
  auto impl = tok_build(sax);
  if (!impl) return err(impl.error());
  // From here on the Impl is shared as const, so copies of the tokenizer can use the same tables.
  return Tokenizer(std::shared_ptr<const Impl>(std::move(*impl)));
}

Result<Tokenizer> Tokenizer::load(const std::filesystem::path& path) {
  // The size limit applies while the file is read, before any parsing. `bytes` has to live through
  // parse(), which sees it only as a view.
  auto bytes = read_regular_file(path, {TOKENIZER_MAX_BYTES, false});
  if (!bytes) return err(bytes.error().message());
  return parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<std::vector<std::uint32_t>> Tokenizer::encode(std::string_view text, bool add_special) const {
  // The steps below take the length of a sequence from its first byte and read that far, so
  // malformed text must be refused before them.
  if (!is_valid_utf8(text)) return err("the text is not UTF-8");
  const Impl& t = *impl_;
  std::vector<std::uint32_t> ids;
  std::vector<std::string> pieces;
  TokScratch scratch(t);
  bool first = true;
  // Encodes one stretch between added tokens. An empty stretch returns early and leaves `first`
  // true, so it does not use up the Metaspace scheme "first".
  auto encode_plain = [&](std::string_view segment) -> Status {
    if (segment.empty()) return {};
    auto normal = t.normalize(segment, scratch);
    if (!normal) return err(normal.error());
    // Without pre-tokenizers the whole normalized stretch goes to the model as one word.
    if (t.pre.empty()) {
      t.model_encode(*normal, ids);
    } else {
      if (auto st = t.pre_tokenize(*normal, first, pieces, scratch); !st) return st;
      for (const auto& p : pieces) t.model_encode(p, ids);
    }
    first = false;
    return {};
  };
  // Added tokens are matched in the raw text, longest first.
  std::size_t plain_from = 0;
  // The scan goes byte by byte, yet it cuts only between characters: the text and the added tokens
  // are both valid UTF-8, so a match cannot begin inside a sequence.
  for (std::size_t i = 0; i < text.size();) {
    const AddedToken* hit = nullptr;
    if (!t.added.empty())
      for (std::size_t k : t.added_by_byte[static_cast<unsigned char>(text[i])])
        if (text.compare(i, t.added[k].content.size(), t.added[k].content) == 0) {
          hit = &t.added[k];
          break;
        }
    if (!hit) {
      ++i;
      continue;
    }
    std::size_t before_end = i;
    // The white space before the match is left out of the plain stretch. The walk stops at
    // plain_from and so does not reach into an earlier token.
    if (hit->lstrip)
      while (before_end > plain_from && (text[before_end - 1] == ' ' || text[before_end - 1] == '\t' ||
                                         text[before_end - 1] == '\n' || text[before_end - 1] == '\r'))
        --before_end;
    // The stretch before the token has to be encoded first, as the ids are appended in text order.
    // For "a<s>b" that is a, then the id of <s>, then b after the loop.
    if (auto st = encode_plain(text.substr(plain_from, before_end - plain_from)); !st) return err(st.error());
    ids.push_back(hit->id);
    first = false;
    i += hit->content.size();
    if (hit->rstrip)
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    plain_from = i;
  }
  if (auto st = encode_plain(text.substr(plain_from)); !st) return err(st.error());

  if (add_special) {
    if (t.truncate_to) {
      const std::size_t extra = t.post_before.size() + t.post_after.size();
      // Special ids count towards the limit: a limit of 77 with one id on each side leaves 75 for
      // the text. A limit not above their number gives 0, where a plain subtraction would wrap.
      const std::size_t keep = *t.truncate_to > extra ? *t.truncate_to - extra : 0;
      if (ids.size() > keep) {
        // Cutting on the left keeps the last `keep` ids, on the right the first. This happens
        // before the special ids are added, so they are not cut off.
        if (t.truncate_left) ids.erase(ids.begin(), ids.end() - std::ptrdiff_t(keep));
        else ids.resize(keep);
      }
    }
    ids.insert(ids.begin(), t.post_before.begin(), t.post_before.end());
    ids.insert(ids.end(), t.post_after.begin(), t.post_after.end());
  } else if (t.truncate_to && ids.size() > *t.truncate_to) {
    if (t.truncate_left) ids.erase(ids.begin(), ids.end() - std::ptrdiff_t(*t.truncate_to));
    else ids.resize(*t.truncate_to);
  }
  // Padding comes last and counts the special ids. It applies with or without add_special, and a
  // result that is already long enough stays as it is.
  if (t.pad_to && ids.size() < *t.pad_to) {
    if (t.pad_left) ids.insert(ids.begin(), *t.pad_to - ids.size(), t.pad_id);
    else ids.resize(*t.pad_to, t.pad_id);
  }
  return ids;
}

// ---- decoding ------------------------------------------------------------------

Result<std::string> Tokenizer::decode(std::span<const std::uint32_t> ids, bool skip_special) const {
  const Impl& t = *impl_;
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (auto id : ids) {
    // Ids in a gap of the vocabulary fail just like those past its end, and one bad id fails the
    // whole call.
    if (!t.has(id)) return err(fmt::format("the token id {} is outside the vocabulary of {} ids", id, t.id_flags.size()));
    if (skip_special && (t.id_flags[id] & 2)) continue;
    tokens.push_back(t.id_to_token[id]);
  }
  // With no decoder nothing says how tokens join, so they are written with one space between them.
  if (t.decoders.empty()) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i) out += ' ';
      out += tokens[i];
    }
    return out;
  }
  // Each step rewrites the whole token list for the next, so order counts: a Strip after Fuse
  // trims the finished text once, while a Strip before it trims every token.
  for (const auto& d : t.decoders) {
    switch (d.kind) {
      case DecKind::ByteLevel: {
        // The bytes of all tokens are gathered before they are read as UTF-8, because one
        // character may be spread over several tokens. Decoding them token by token would turn its
        // parts into replacement characters.
        std::string bytes;
        const auto& table = tok_byte_table();
        for (const auto& tok : tokens) {
          for (std::size_t i = 0; i < tok.size();) {
            const std::size_t n = std::min(tok_seq_len(static_cast<unsigned char>(tok[i])), tok.size() - i);
            const char32_t cp = tok_decode_at(tok, i, n);
            // Characters outside the table, as an added token may contain, pass through with their
            // own bytes.
            if (auto it = table.to_byte.find(cp); it != table.to_byte.end()) bytes += static_cast<char>(it->second);
            else bytes.append(tok, i, n);
            i += n;
          }
        }
        tokens.assign(1, decode_utf8_lossy(bytes));
        break;
      }
      case DecKind::Metaspace:
        for (std::size_t i = 0; i < tokens.size(); ++i) {
          tokens[i] = tok_replace_all(tokens[i], d.a, " ");
          // One leading space goes, and only from the first token: it is the one that encoding may
          // have put there. Spaces at the start of later tokens separate words.
          if (i == 0 && d.scheme != PrependScheme::Never && !tokens[i].empty() && tokens[i][0] == ' ') tokens[i].erase(0, 1);
        }
        break;
      case DecKind::Replace:
        for (auto& tok : tokens) tok = tok_replace_all(tok, d.a, d.b);
        break;
      case DecKind::ByteFallback: {
        std::vector<std::string> out;
        std::string pending;
        std::size_t pending_count = 0;
        // Ends a run of byte tokens. Bytes that form valid UTF-8 become one text, otherwise every
        // byte of the run becomes U+FFFD: <0xC3> <0xA9> gives "é", and <0xC3> alone gives one
        // replacement character.
        auto flush = [&] {
          if (pending_count == 0) return;
          if (is_valid_utf8(pending)) {
            out.push_back(pending);
          } else {
            for (std::size_t k = 0; k < pending_count; ++k) out.emplace_back("\xEF\xBF\xBD");
          }
          pending.clear();
          pending_count = 0;
        };
        for (auto& tok : tokens) {
          auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            // Only upper-case digits count, as in the names tok_build looks up. A token "<0xc3>"
            // is kept as ordinary text.
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
          };
          if (tok.size() == 6 && tok.compare(0, 3, "<0x") == 0 && tok[5] == '>' && hex(tok[3]) >= 0 && hex(tok[4]) >= 0) {
            pending += static_cast<char>(hex(tok[3]) * 16 + hex(tok[4]));
            ++pending_count;
          } else {
            // The pending bytes have to be written before this token to keep the order. The call
            // after the loop does the same for a run that ends the list.
            flush();
            out.push_back(std::move(tok));
          }
        }
        flush();
        tokens.swap(out);
        break;
      }
      case DecKind::BpeSuffix:
        // The suffix ends a word: a space between words, nothing at the end.
        for (std::size_t i = 0; i < tokens.size(); ++i)
          tokens[i] = tok_replace_all(tokens[i], d.a, i + 1 == tokens.size() ? "" : " ");
        break;
      case DecKind::Fuse: {
        std::string joined;
        for (const auto& tok : tokens) joined += tok;
        tokens.assign(1, std::move(joined));
        break;
      }
      case DecKind::Strip:
        for (auto& tok : tokens) {
          // `b` and `e` close in on what is kept. Up to `start` copies of the content go from the
          // front: with a space and start 1, "  a" becomes " a". Empty content removes nothing.
          std::size_t b = 0, e = tok.size();
          for (std::size_t k = 0; k < d.start && d.a.size() && tok.compare(b, d.a.size(), d.a) == 0; ++k) b += d.a.size();
          // The test against b + size keeps the back from taking bytes that the front has already
          // removed, so `e` does not fall below `b`.
          for (std::size_t k = 0; k < d.stop && d.a.size() && e >= b + d.a.size() &&
                                  tok.compare(e - d.a.size(), d.a.size(), d.a) == 0;
               ++k)
            e -= d.a.size();
          tok = tok.substr(b, e - b);
        }
        break;
    }
  }
  std::string out;
  for (const auto& tok : tokens) out += tok;
  return out;
}

// Looks for the exact text, with no normalization, among the vocabulary and the added tokens.
std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  auto it = impl_->vocab.find(std::string(token));
  if (it == impl_->vocab.end()) return std::nullopt;
  return it->second;
}

// This is the highest id plus one, with gaps counted, so it can be larger than the number of
// tokens.
std::size_t Tokenizer::id_count() const { return impl_->id_flags.size(); }

}  // namespace lumora::ai
