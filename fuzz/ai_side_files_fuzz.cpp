// The experts' side-file readers on any bytes: the tagger's label CSV (and
// its line splitter) and the text recogniser's dictionary, plus the text
// recogniser's pure steps on a map built from the bytes. The first byte
// picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai/experts/ocr.hpp"
#include "ai/experts/wd_tagger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::ai::experts;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto labels = parse_selected_tags(text);
      std::vector<float> logits(labels.size(), 0.5f);
      const auto tags = wd_tags_from_logits(labels, logits);
      if (tags.size() > WD_MAX_GENERAL_TAGS + WD_MAX_CHARACTER_TAGS + 1) std::abort();
      break;
    }
    case 1: {
      std::size_t commas = 0;
      bool quoted = false;
      for (char c : text) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) ++commas;
      }
      // k commas outside quotes give k + 1 fields.
      if (split_csv_line(text).size() != commas + 1) std::abort();
      break;
    }
    case 2: {
      const auto dict = parse_ocr_dictionary(text);
      if (dict.empty() || dict.back() != " ") std::abort();
      // Every byte of the text is in an entry or a line end.
      std::size_t bytes = 0;
      for (std::size_t i = 0; i + 1 < dict.size(); ++i) bytes += dict[i].size();
      if (bytes > text.size()) std::abort();
      break;
    }
    case 3: {
      // A map of the bytes (w from the first one), then the lines and the
      // CTC decoding over the same values.
      if (text.empty()) break;
      const std::uint32_t w = static_cast<std::uint8_t>(text[0]) % 64 + 1;
      std::vector<float> map;
      for (std::size_t i = 1; i < text.size(); ++i) map.push_back(static_cast<std::uint8_t>(text[i]) / 255.0f);
      const auto h = static_cast<std::uint32_t>(map.size() / w);
      const auto boxes = find_text_boxes(map, w, h);
      for (const auto& b : boxes)
        if (b.width == 0 || b.height == 0 || b.x + b.width > w || b.y + b.height > h) std::abort();
      std::size_t n = 0;
      for (const auto& line : group_text_lines(boxes)) n += line.size();
      if (n > OCR_MAX_BOXES || n > boxes.size()) std::abort();
      const std::vector<std::string> dict{"a", "b", " "};
      (void)ctc_greedy_decode(map, map.size() / 4 + 1, 4, dict);
      break;
    }
  }
  return 0;
}
