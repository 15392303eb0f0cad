/*
 * Extracts file paths and web addresses from dropped bytes, and checks the paths against the disk.
 * Bytes of uncertain encoding go through looks_like_utf16 and decode_link_bytes to become UTF-8,
 * from which http_link or find_html_image_url takes an address, while parse_uri_list turns file:
 * entries into decoded paths. These paths are only well-formed text; grant_dropped_paths must
 * still resolve them before use. Nothing is kept between calls.
 */
#include "intake/drop_shared.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "platform/plugins.hpp"

namespace lumora::intake {

namespace {

constexpr const char* kDropLog = "lumora_lib::drop_handler";

// The -1 for other characters lets percent_decode tell a broken escape from the digit 0.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nothing on a broken escape.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" fails here because 2 >= 2, while "%41" passes and
    // gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_digit_value(s[i + 1]), lo = hex_digit_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool has_control_byte(std::string_view s) {
  // Read as unsigned, since a signed char would make the bytes of non-ASCII UTF-8 negative and so
  // count them as below 0x20. NUL counts as a control byte.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && is_space_byte(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space_byte(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

UriListPaths parse_uri_list(std::string_view text) {
  UriListPaths out;
  std::size_t entries = 0;
  bool first = true;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool was_first = first;
    // Cleared before any line is skipped, so "copy" or "cut" is special on the very first line
    // only, not after a blank or comment line.
    first = false;
    if (line.empty() || line.front() == '#') continue;
    if (was_first && (line == "copy" || line == "cut")) continue;  // the file manager's own list
    // Counted before the scheme is looked at, so web addresses use up the limit too; comments and
    // blank lines do not.
    if (++entries > MAX_URI_LIST_ENTRIES) {
      out.warnings.push_back("more than " + std::to_string(MAX_URI_LIST_ENTRIES) + " entries: the rest is ignored");
      break;
    }
    std::string_view uri = trim_spaces(line);
    if (uri.size() < 5 || !ascii_iequal(uri.substr(0, 5), "file:")) continue;  // not a file
    std::string_view rest = uri.substr(5);
    std::string_view encoded_path;
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const std::size_t slash = rest.find('/');
      const std::string_view host = rest.substr(0, slash);
      if (!host.empty() && !ascii_iequal(host, "localhost")) {
        out.warnings.push_back("a file on another host is passed over: " + decode_utf8_lossy(uri));
        continue;
      }
      if (slash == std::string_view::npos) {
        out.warnings.push_back("a file address without a path is passed over");
        continue;
      }
      encoded_path = rest.substr(slash);
    } else if (rest.starts_with("/")) {
      encoded_path = rest;  // file:/path
    } else {
      out.warnings.push_back("a relative file address is passed over");
      continue;
    }
    // Query and fragment are no part of a file's name.
    encoded_path = encoded_path.substr(0, encoded_path.find_first_of("?#"));
    // Decoded only after the cut, so an escaped "#" or "?" stays in the name: "/a%23b?x" is cut to
    // "/a%23b" and becomes "/a#b".
    auto path = percent_decode(encoded_path);
    if (!path) {
      out.warnings.push_back("a file address with broken percent-encoding is passed over: " + decode_utf8_lossy(uri));
      continue;
    }
    // Tested on the decoded bytes, because an escape such as %0A hides a control byte from any
    // test on the raw entry.
    if (path->find('\0') != std::string::npos || has_control_byte(*path)) {
      out.warnings.push_back("a file name with control characters is passed over");
      continue;
    }
    if (!is_valid_utf8(*path)) {
      out.warnings.push_back("a file name that is not UTF-8 is passed over: " + decode_utf8_lossy(*path));
      continue;
    }
    out.paths.push_back(std::move(*path));
  }
  return out;
}

std::optional<std::string> find_html_image_url(std::string_view html) {
  // Searches for tags and attributes run on the lowered copy, while values are cut from html at
  // the same offsets, so the address keeps its letter case.
  const std::string lower = ascii_lower(html);
  std::size_t from = 0;
  for (;;) {
    const std::size_t tag = lower.find("<img ", from);
    if (tag == std::string::npos) return std::nullopt;
    const std::size_t end = lower.find('>', tag);
    if (end == std::string::npos) return std::nullopt;
    std::size_t at = tag;
    for (;;) {
      const std::size_t src = lower.find("src=", at);
      if (src == std::string::npos || src >= end) break;
      // Moved on before any continue, or a rejected match would be found again forever. The
      // character before it must be whitespace, which keeps "data-src=" from matching.
      at = src + 4;
      const char before = src > 0 ? lower[src - 1] : '\0';
      if (before != ' ' && before != '\t' && before != '\n' && before != '\r') continue;
      std::size_t v = src + 4;
      std::string value;
      if (v < end && (html[v] == '"' || html[v] == '\'')) {
        const char quote = html[v];
        std::size_t close = html.find(quote, v + 1);
        // A quote that is missing or lies beyond the tag's end does not lose the value; it then
        // runs up to the ">".
        if (close == std::string_view::npos || close > end) close = end;
        value = std::string(html.substr(v + 1, close - v - 1));
      } else {
        while (v < end && is_space_byte(html[v])) ++v;
        if (v >= end) continue;
        std::size_t stop = v;
        while (stop < end && !is_space_byte(html[stop])) ++stop;
        value = std::string(html.substr(v, stop - v));
      }
      std::string decoded;
      decoded.reserve(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Four here and one from the loop skip the five characters of the entity: "a=1&amp;b=2"
        // becomes "a=1&b=2".
        if (value.compare(i, 5, "&amp;") == 0) {
          decoded.push_back('&');
          i += 4;
        } else {
          decoded.push_back(value[i]);
        }
      }
      if ((decoded.starts_with("http://") || decoded.starts_with("https://")) &&
          decoded.find("asset.localhost") == std::string::npos)
        return decode_utf8_lossy(decoded);
    }
    // No image in this tag was usable, so the search goes on behind it.
    from = end + 1;
  }
}

std::optional<std::string> http_link(std::string_view text) {
  const std::string_view t = trim_spaces(text);
  if (t.starts_with("http://") || t.starts_with("https://")) return decode_utf8_lossy(t);
  return std::nullopt;
}

bool looks_like_utf16(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  if ((b0 == 0xff && b1 == 0xfe) || (b0 == 0xfe && b1 == 0xff)) return true;
  if (bytes.size() % 2 != 0) return false;
  // Looks at up to eight units. A zero in each second byte is little-endian text in the Latin-1
  // range, as in "h\0t\0"; other UTF-16 text is recognised by its BOM alone.
  const std::size_t n = std::min<std::size_t>(bytes.size(), 16);
  for (std::size_t i = 1; i < n; i += 2)
    if (bytes[i] != '\0') return false;
  return true;
}

std::string decode_link_bytes(std::string_view bytes, bool utf16, bool first_line_only) {
  std::string text;
  if (utf16) {
    bool big = false;
    std::size_t i = 0;
    if (bytes.size() >= 2) {
      const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
      if (b0 == 0xff && b1 == 0xfe) i = 2;
      else if (b0 == 0xfe && b1 == 0xff) big = true, i = 2;
    }
    auto unit = [&](std::size_t k) -> char16_t {
      const auto a = static_cast<unsigned char>(bytes[k]), b = static_cast<unsigned char>(bytes[k + 1]);
      return static_cast<char16_t>(big ? (a << 8 | b) : (b << 8 | a));
    };
    // Needs two bytes for each unit, so an odd last byte is left out.
    for (; i + 1 < bytes.size(); i += 2) {
      char16_t u = unit(i);
      if (u == 0) break;
      char32_t cp = u;
      if (u >= 0xd800 && u <= 0xdbff) {
        if (i + 3 < bytes.size()) {
          const char16_t lo = unit(i + 2);
          if (lo >= 0xdc00 && lo <= 0xdfff) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of 2 skips the low half.
            cp = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
            i += 2;
          } else {
            // Only the lone high half is replaced; the unit after it is decoded on its own in the
            // next round.
            cp = 0xfffd;
          }
        } else {
          cp = 0xfffd;
        }
      } else if (u >= 0xdc00 && u <= 0xdfff) {
        cp = 0xfffd;
      }
      append_utf8(text, cp);
    }
  } else {
    text = decode_utf8_lossy(bytes.substr(0, bytes.find('\0')));
  }
  if (first_line_only) {
    const std::size_t nl = text.find_first_of("\r\n");
    if (nl != std::string::npos) text.resize(nl);
  }
  return text;
}

std::vector<std::string> grant_dropped_paths(platform::App& app, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    // The control byte test also rules out NUL, at which c_str() would end the path early and name
    // another file.
    if (p.empty() || p.front() != '/' || has_control_byte(p)) {
      log::warn(kDropLog, "[DropHandler] Passed over an unusable path");
      continue;
    }
    // With a null buffer realpath allocates the result with malloc, hence the free deleter. It
    // resolves symbolic links and "..", and fails when the path does not exist.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
    if (!real) {
      log::warn(kDropLog, "[DropHandler] Passed over a path that does not exist: {}", decode_utf8_lossy(p));
      continue;
    }
    std::string resolved(real.get());
    // Checked again, since a link with a clean name can lead to a target whose name is not.
    if (!is_valid_utf8(resolved) || has_control_byte(resolved)) {
      log::warn(kDropLog, "[DropHandler] Passed over a path whose real name is not UTF-8");
      continue;
    }
    (void)platform::grant_user_path(app, resolved);
    out.push_back(std::move(resolved));
  }
  return out;
}

}  // namespace lumora::intake
