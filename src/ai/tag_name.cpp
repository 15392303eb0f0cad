/*
 * Puts a tag name into one canonical spelling in a single pass over its code points, after
 * replacing input that is not UTF-8 with a lossy copy, and compares names by their Unicode lower
 * case.
 */
#include "ai/tag_name.hpp"

#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::ai {

namespace {

char32_t tag_code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
  if (n == 1) return p[0];
  if (n == 2) return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
  if (n == 3) return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
  return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

}  // namespace

std::string normalize_tag(std::string_view input) {
  std::string lossy;
  if (!is_valid_utf8(input)) {
    lossy = decode_utf8_lossy(input);
    input = lossy;
  }
  std::string out;
  out.reserve(input.size());
  bool gap = false;
  for (std::size_t i = 0; i < input.size();) {
    const std::size_t n = utf8_sequence_length(input, i);
    if (metadata::is_unicode_white_space(tag_code_point(input, i, n))) {
      // A gap counts once something has been written, and its hyphen waits for the next word, so
      // white space at either end adds nothing: " a  b " gives "a-b".
      gap = !out.empty();
    } else {
      if (gap) out += '-';
      gap = false;
      out.append(input.substr(i, n));
    }
    i += n;
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

bool same_tag_name(std::string_view a, std::string_view b) { return unicode_lower(a) == unicode_lower(b); }

}  // namespace lumora::ai
