// Text helpers of the metadata readers.
#include "metadata/text.hpp"

#include <cstdint>

namespace lumora::metadata {

// Decodes the code point of a valid sequence.
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t n) {
  // The cast keeps bytes from 0x80 up from being sign-extended where char is signed.
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  switch (n) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // E2 80 A8 gives 0x2000 | 0 | 0x28, that is U+2028.
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
             (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Unicode White_Space property (PropList.txt); stable since Unicode 6.3.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_ws(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = utf8_sequence_length(text, begin);
    // A length of 0 stops the trim at that byte, before anything is decoded.
    if (n == 0 || !is_unicode_white_space(decode_utf8_at(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t n = utf8_sequence_length(text, start);
    // The sequence must end exactly at `end`, or a stray continuation byte could be cut off with
    // its neighbour. For "a" C2 A0, start steps back to C2, n is 2, and the no-break space goes.
    if (n != end - start || !is_unicode_white_space(decode_utf8_at(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Trims twice because NUL is not white space: in "name \0" the first trim finds nothing at the
// end, and the space shows only once the NUL is gone.
std::string clean_text_field(std::string_view bytes) {
  const std::string decoded = decode_utf8_lossy(bytes);
  std::string_view t = trim_unicode_ws(decoded);
  while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
  return std::string(trim_unicode_ws(t));
}

}  // namespace lumora::metadata
