// Text helpers shared by the metadata readers: Unicode white-space trimming
// and the text-field rule (decoding and lower case come from utf8.hpp).
#pragma once
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace lumora::metadata {

// `text` (valid UTF-8) without leading and trailing Unicode White_Space.
std::string_view trim_unicode_ws(std::string_view text);

// Decode lossily, trim, drop trailing U+0000, trim again; the readers' rule
// for text fields. Empty means absent.
std::string clean_text_field(std::string_view bytes);

}  // namespace lumora::metadata
