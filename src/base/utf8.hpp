// Text helpers for every module: file names and stored texts on Linux
// may hold any bytes, and each reader decides whether to refuse them or to
// show them with replacement characters.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

// Length of the well-formed sequence starting at byte i, or 0 when it is
// ill-formed (overlong, surrogate, above U+10FFFF, truncated).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept;

bool is_valid_utf8(std::string_view bytes) noexcept;

// The UTF-8 form of one code point (the caller has checked it is a scalar value).
void append_utf8(std::string& out, char32_t cp);

// Every ill-formed sequence becomes one U+FFFD per maximal subpart (the
// Unicode/WHATWG rule).
std::string decode_utf8_lossy(std::string_view bytes);

// ASCII letters folded to lower case; every other byte kept.
std::string ascii_lower(std::string_view text);
// Equal once ASCII letters are folded; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) noexcept;

// Full Unicode lower case (root locale, Final_Sigma): "ΟΔΟΣ" -> "οδος".
std::string unicode_lower(std::string_view text);

}  // namespace lumora
