// Text helpers shared by the metadata readers: lossy UTF-8 decoding, Unicode
// white-space trimming and Unicode lower case.
#pragma once
#include <string>
#include <string_view>

namespace lumora::metadata {

bool is_valid_utf8(std::string_view bytes);

// `bytes` as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without leading and trailing Unicode White_Space.
std::string_view trim_unicode_ws(std::string_view text);

// Decode lossily, trim, drop trailing U+0000, trim again; the readers' rule
// for text fields. Empty means absent.
std::string clean_text_field(std::string_view bytes);

// Full Unicode lower case of valid UTF-8 (root locale).
std::string unicode_lower(std::string_view text);

}  // namespace lumora::metadata
