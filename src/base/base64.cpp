/*
 * Converts between bytes and padded base64 text. The encoder turns whole groups of three bytes
 * into four characters in a loop, then handles a tail of one or two bytes apart.
 * base64_decode_into does all the checking of a text, through a lookup table built at compile
 * time; the vector and string forms give it a buffer of the largest possible size and trim that to
 * the length it returns.
 */
#include "base/base64.hpp"

#include <array>

namespace lumora {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Written through a pointer into the sized string: exports encode every
  // embedding, and a character appended at a time was most of their time.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* o = out.data();
  const std::uint8_t* b = bytes.data();
  // Bytes in full groups: 8 bytes give whole = 6 and rest = 2, and a string of (8 + 2) / 3 * 4 =
  // 12 characters.
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, o += 4) {
    // Three bytes make one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E, giving
    // 19, 22, 5, 46, so "TWFu".
    const std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    o[0] = A[(v >> 18) & 63];
    o[1] = A[(v >> 12) & 63];
    o[2] = A[(v >> 6) & 63];
    o[3] = A[v & 63];
  }
  const std::size_t rest = bytes.size() - whole;
  if (rest > 0) {
    // Absent bytes count as zero, so the spare bits are zero as the decoder demands: "M" (0x4D)
    // gives 19 and 16, "TQ==".
    const std::uint32_t v = (std::uint32_t{b[whole]} << 16) | (rest == 2 ? std::uint32_t{b[whole + 1]} << 8 : 0);
    o[0] = A[(v >> 18) & 63];
    o[1] = A[(v >> 12) & 63];
    o[2] = rest == 2 ? A[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

namespace {

// 0..63 for the standard alphabet, 64 for '=', 255 for anything else.
constexpr std::array<std::uint8_t, 256> BASE64_VALUES = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 255;
  const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = i;
  t['='] = 64;
  return t;
}();

}  // namespace

std::optional<std::size_t> base64_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t n = 0;
  const auto put = [&](std::uint8_t b) {
    if (n < out.size()) out[n] = b;
    // Counts bytes that did not fit as well, so a result above out.size() tells the caller the
    // output was cut short.
    ++n;
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::uint8_t a = BASE64_VALUES[static_cast<unsigned char>(text[i])];
    const std::uint8_t b = BASE64_VALUES[static_cast<unsigned char>(text[i + 1])];
    const std::uint8_t c = BASE64_VALUES[static_cast<unsigned char>(text[i + 2])];
    const std::uint8_t d = BASE64_VALUES[static_cast<unsigned char>(text[i + 3])];
    const bool last = i + 4 == text.size();
    // Padding is 64 and foreign characters 255, so this one test refuses both in the first two
    // places.
    if (a > 63 || b > 63) return std::nullopt;
    if (c == 64) {
      // "xx==": one byte; the spare four bits of b must be zero.
      if (!last || d != 64 || (b & 0x0F) != 0) return std::nullopt;
      put(static_cast<std::uint8_t>(a << 2 | b >> 4));
      break;
    }
    if (c > 63) return std::nullopt;
    if (d == 64) {
      // "xxx=": two bytes; the spare two bits of c must be zero.
      if (!last || (c & 0x03) != 0) return std::nullopt;
      put(static_cast<std::uint8_t>(a << 2 | b >> 4));
      put(static_cast<std::uint8_t>(b << 4 | c >> 2));
      break;
    }
    if (d > 63) return std::nullopt;
    put(static_cast<std::uint8_t>(a << 2 | b >> 4));
    put(static_cast<std::uint8_t>(b << 4 | c >> 2));
    // The cast drops the bits of c already used in the byte before: with c = 5 and d = 46, 0x16E
    // becomes 0x6E.
    put(static_cast<std::uint8_t>(c << 6 | d));
  }
  // Empty text skips the loop and gives 0, a success distinct from nullopt.
  return n;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  auto n = base64_decode_into(text, out);
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

std::optional<std::string> base64_decode_string(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  auto n = base64_decode_into(text, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace lumora
