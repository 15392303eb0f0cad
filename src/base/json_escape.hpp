// The escapes of a JSON string, decoded once for every reader of JSON text.
//
// The strict reader names each failure; the NDJSON row reader only needs to
// know that a row is not its fast case and hands it to the tree reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

enum class JsonEscapeError : std::uint8_t {
  None,
  Truncated,         // the text ends inside the escape
  Invalid,           // an unknown escape letter or a non-hex digit
  LoneSurrogate,     // a low surrogate first, or a high one not followed by a low one
  MissingLowEscape,  // a high surrogate followed by something other than "\u"
};

// At `pos`, just past a backslash: decodes one escape (a surrogate pair as
// one code point) onto `out` and moves `pos` past it. On failure `pos` is
// just past the last byte looked at.
JsonEscapeError decode_json_escape(std::string_view text, std::size_t& pos, std::string& out);

}  // namespace lumora
