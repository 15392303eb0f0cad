/*
 * Turns JSON values, doubles and strings into JSON text. The two dump overloads leave the work to
 * nlohmann, while float_text and append_quoted produce their text by hand, for callers that
 * assemble output piece by piece. None of them keeps state between calls.
 */
#include "base/json_write.hpp"

#include <charconv>
#include <cmath>

namespace lumora::json_write {

std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string dump(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Lays out the shortest round-trip digits the way ryu-based writers do:
// plain decimals for 1e-5 <= |d| < 1e16, otherwise "d.ddde[-]x".
std::string float_text(double d) {
  // JSON has no NaN or infinity, so null stands in for them.
  if (!std::isfinite(d)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  int exp10 = std::stoi(sci.substr(e + 1));
  int n = static_cast<int>(digits.size());
  // For 1234.5 the digits are 12345 and exp10 is 3, so kk is 4 and the point goes after the fourth
  // digit. Zero gives kk 1 and comes out as 0.0.
  int kk = exp10 + 1;  // position of the decimal point relative to the digits
  if (kk > 0 && kk <= 16) {
    if (n <= kk) {
      out += digits;
      out.append(static_cast<std::size_t>(kk - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(kk));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(kk));
    }
  } else if (kk <= 0 && kk > -5) {
    out += "0.";
    // For 0.00012 kk is -3, which puts three zeros between the point and the digits 12.
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // Printing the parsed number drops the plus sign and zero padding of to_chars: e-07 becomes
    // e-7.
    out += std::to_string(exp10);
  }
  return out;
}

void append_quoted(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative char would pass for a control character and bytes of 0x80 and
    // above would be escaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the pending run of plain bytes in one go; the next run starts after the escaped byte.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace lumora::json_write
