// Text helpers shared by the metadata readers: Unicode white-space trimming
// and the text-field rule (decoding and lower case come from utf8.hpp).
#pragma once
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace lumora::metadata {

// The code point of the valid `n`-byte UTF-8 sequence at `i`
// (`utf8_sequence_length`).
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t n);
// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` (valid UTF-8) without leading and trailing Unicode White_Space.
std::string_view trim_unicode_ws(std::string_view text);

// Decode lossily, trim, drop trailing U+0000, trim again; the readers' rule
// for text fields. Empty means absent.
std::string clean_text_field(std::string_view bytes);

}  // namespace lumora::metadata
