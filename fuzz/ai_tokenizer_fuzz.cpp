// The tokenizer.json reader and encoder and the experts' model_config.json
// readers on any bytes. The first byte picks: 0 reads the rest as a
// tokenizer file and, when it loads, encodes and decodes with it; 1 encodes
// the rest with a fixed byte-level tokenizer, which must give the text back;
// 2 and 3 read the rest as the embedding and the caption configuration; 4
// encodes the rest with that tokenizer and with its twin whose split is the
// GPT-2 pattern as a regular expression, which must give the same ids.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai/experts/caption.hpp"
#include "ai/experts/clip.hpp"
#include "ai/tokenizer.hpp"
#include "base/utf8.hpp"

namespace {

// Every byte as its own token, a few merges, a post-processor and a decoder;
// the twin splits with the regular expression.
lumora::ai::Tokenizer make_byte_level(bool regex_split) {
  std::string vocab = "\"<s>\": 0, \"</s>\": 1";
  std::vector<std::string> chars;
  int extra = 0;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    std::string c;
    lumora::append_utf8(c, printable ? char32_t(b) : char32_t(256 + extra++));
    if (c == "\"" || c == "\\") c = "\\" + c;
    chars.push_back(c);
    vocab += ", \"" + c + "\": " + std::to_string(b + 2);
  }
  const std::string sp = chars[' '];
  vocab += ", \"" + sp + "t\": 258, \"" + sp + "th\": 259, \"he\": 260, \"" + sp + "the\": 261";
  const std::string pre =
      regex_split ? R"({"type": "Sequence", "pretokenizers": [{"type": "Split", "pattern": {"Regex":)"
                    R"( "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+"},)"
                    R"( "behavior": "Isolated"}, {"type": "ByteLevel", "add_prefix_space": false, "use_regex": false}]})"
                  : R"({"type": "ByteLevel", "add_prefix_space": false})";
  const std::string json = "{\"added_tokens\": [{\"id\": 0, \"content\": \"<s>\", \"special\": true}, {\"id\": 1, "
                           "\"content\": \"</s>\", \"special\": true}], \"pre_tokenizer\": " + pre +
                           ", \"post_processor\": {\"type\": \"RobertaProcessing\", "
                           "\"sep\": [\"</s>\", 1], \"cls\": [\"<s>\", 0]}, \"decoder\": {\"type\": \"ByteLevel\"}, "
                           "\"model\": {\"type\": \"BPE\", \"vocab\": {" +
                           vocab + "}, \"merges\": [\"" + sp + " t\", \"" + sp + "t h\", \"h e\", \"" + sp + "th e\"]}}";
  auto r = lumora::ai::Tokenizer::parse(json);
  if (!r) std::abort();
  return *r;
}

const lumora::ai::Tokenizer& byte_level() {
  static const lumora::ai::Tokenizer t = make_byte_level(false);
  return t;
}
const lumora::ai::Tokenizer& byte_level_regex() {
  static const lumora::ai::Tokenizer t = make_byte_level(true);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::ai;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto t = Tokenizer::parse(text);
      if (!t) break;
      for (const char* sample : {"hello world", "  the\tthe  ", "\xC3\xA9t\xC3\xA9 \xE2\x96\x81x", "<s>a</s>", ""}) {
        auto ids = t->encode(sample, true);
        if (!ids) continue;
        for (auto id : *ids)
          if (id >= t->id_count()) std::abort();
        (void)t->decode(*ids, true);
      }
      std::vector<std::uint32_t> all;
      for (std::uint32_t id = 0; id < t->id_count() && id < 4096; ++id) all.push_back(id);
      all.push_back(static_cast<std::uint32_t>(t->id_count()));
      if (t->decode(all, false)) std::abort();  // the last id has no token
      break;
    }
    case 1: {
      if (!lumora::is_valid_utf8(text) || text.find("<s>") != std::string::npos || text.find("</s>") != std::string::npos)
        break;
      auto ids = byte_level().encode(text, true);
      if (!ids || ids->size() < 2) std::abort();
      auto back = byte_level().decode(*ids, true);
      if (!back || *back != text) std::abort();
      break;
    }
    case 2:
      (void)experts::parse_clip_config(text);
      break;
    case 3:
      (void)experts::parse_caption_config(text);
      break;
    case 4: {
      // Texts are prompts and queries: a long run of one class could meet
      // the match step limit, which is not what this compares.
      if (text.size() > 65536 || !lumora::is_valid_utf8(text)) break;
      auto a = byte_level().encode(text, false);
      auto b = byte_level_regex().encode(text, false);
      if (!a || !b || *a != *b) std::abort();
      break;
    }
  }
  return 0;
}
