#include "base/json_escape.hpp"

#include "base/utf8.hpp"

namespace lumora {
namespace {

JsonEscapeError hex4(std::string_view text, std::size_t& pos, std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos >= text.size()) return JsonEscapeError::Truncated;
    // Moves on before judging the byte, so after a bad digit pos counts it too.
    const char c = text[pos++];
    std::uint32_t v;
    if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<std::uint32_t>(c - 'A' + 10);
    else return JsonEscapeError::Invalid;
    out = out * 16 + v;
  }
  return JsonEscapeError::None;
}

}  // namespace

JsonEscapeError decode_json_escape(std::string_view text, std::size_t& pos, std::string& out) {
  if (pos >= text.size()) return JsonEscapeError::Truncated;
  switch (text[pos++]) {
    case '"': out += '"'; return JsonEscapeError::None;
    case '\\': out += '\\'; return JsonEscapeError::None;
    case '/': out += '/'; return JsonEscapeError::None;
    case 'b': out += '\b'; return JsonEscapeError::None;
    case 'f': out += '\f'; return JsonEscapeError::None;
    case 'n': out += '\n'; return JsonEscapeError::None;
    case 'r': out += '\r'; return JsonEscapeError::None;
    case 't': out += '\t'; return JsonEscapeError::None;
    case 'u': break;
    default: return JsonEscapeError::Invalid;
  }
  std::uint32_t cp;
  if (auto e = hex4(text, pos, cp); e != JsonEscapeError::None) return e;
  // A low half is refused before any pairing, since it can only follow a high one.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return JsonEscapeError::LoneSurrogate;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos + 1 >= text.size()) return JsonEscapeError::Truncated;
    if (text[pos] != '\\' || text[pos + 1] != 'u') return JsonEscapeError::MissingLowEscape;
    pos += 2;
    std::uint32_t lo;
    if (auto e = hex4(text, pos, lo); e != JsonEscapeError::None) return e;
    if (lo < 0xDC00 || lo > 0xDFFF) return JsonEscapeError::LoneSurrogate;
    // Joins the two 10-bit halves: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
  }
  append_utf8(out, cp);
  return JsonEscapeError::None;
}

}  // namespace lumora
