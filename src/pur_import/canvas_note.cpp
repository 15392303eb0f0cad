/*
 * Turns a board note, held as rich text, into one plain text element of the canvas. The markup is
 * searched as text rather than parsed into a tree: css_property_values collects style values,
 * tag_font_sizes narrows that to chosen tags, and note_plain_text strips the tags and decodes the
 * entities. Since the element has one style for its whole text, build_note_text_element reduces
 * the values found to a single size, colour, weight and alignment, then applies the note's world
 * transform to size and position.
 */
#include "pur_import/canvas_note.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "metadata/text.hpp"

namespace lumora::pur_import {

namespace {

constexpr double MIN_NOTE_SIZE = 20;
// Counts the characters between '&' and ';', with '#' and 'x' included; the longest valid
// hexadecimal form without leading zeros, #x10FFFF, has 8.
constexpr std::size_t MAX_ENTITY_NAME = 9;

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes the name without '&' and ';': "#65" and "#x41" both give "A". On nullopt the caller keeps
// the source text as it stands.
std::optional<std::string> decode_entity(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "nbsp") return " ";
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits[0] == 'x' || digits[0] == 'X') {
    digits.remove_prefix(1);
    base = 16;
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  // The whole name must be digits of the base; "#12z" stops early and is refused.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // Surrogates and values past U+10FFFF are not characters and have no valid UTF-8 form.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  std::string out;
  append_utf8(out, static_cast<char32_t>(code));
  return out;
}

// Leading slashes are dropped, so "/p" and "p" both give "p", and "br/" gives "br". Reading the
// full run of letters and digits keeps "pre" apart from "p".
std::string tag_name(std::string_view content) {
  std::string_view t = metadata::trim_unicode_ws(content);
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  t = metadata::trim_unicode_ws(t);
  std::size_t n = 0;
  while (n < t.size() && is_ascii_alnum(t[n])) ++n;
  return ascii_lower(t.substr(0, n));
}

// Code point and length of the UTF-8 sequence at i; a byte that starts no
// valid sequence counts as U+FFFD, one byte long.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  const std::size_t n = utf8_sequence_length(s, i);
  if (n == 0) return {0xFFFD, 1};
  return {metadata::decode_utf8_at(s, i, n), n};
}

// Each run of white space becomes one character, a line feed if the run held one and a space
// otherwise, and both ends are trimmed: "a \n\n b" becomes "a\nb", so blank lines vanish. Bytes
// that are not valid UTF-8 are copied unchanged.
std::string fold_white_space(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    auto [cp, n] = code_point_at(raw, i);
    if (!metadata::is_unicode_white_space(cp)) {
      out.append(raw.substr(i, n));
      i += n;
      continue;
    }
    bool line_feed = false;
    while (i < raw.size()) {
      auto [c, m] = code_point_at(raw, i);
      if (!metadata::is_unicode_white_space(c)) break;
      line_feed = line_feed || c == '\n';
      i += m;
    }
    out += line_feed ? '\n' : ' ';
  }
  const std::size_t b = out.find_first_not_of(" \n");
  if (b == std::string::npos) return {};
  const std::size_t e = out.find_last_not_of(" \n");
  return out.substr(b, e - b + 1);
}

std::string_view trim(std::string_view s) { return metadata::trim_unicode_ws(s); }

}  // namespace

std::string note_plain_text(std::string_view rich) {
  std::string text(rich);
  const std::string lower = ascii_lower(rich);
  // Lowering ASCII letters keeps the length, so offsets found in `lower` also fit `text`. The head
  // is cut out because its content, such as style rules, would otherwise end up in the note's
  // text; 7 is the length of "</head>".
  const std::size_t head = lower.find("<head");
  const std::size_t head_end = lower.find("</head>");
  if (head != std::string::npos && head_end != std::string::npos && head < head_end)
    text.erase(head, head_end + 7 - head);

  std::string raw;
  raw.reserve(text.size());
  const std::string_view t = text;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '&') {
      std::size_t j = i + 1;
      while (j < t.size() && j - i - 1 < MAX_ENTITY_NAME + 1 && (t[j] == '#' || is_ascii_alnum(t[j]))) ++j;
      const std::string_view name = t.substr(i + 1, j - i - 1);
      if (name.size() > MAX_ENTITY_NAME) {  // the tenth character: written as it is
        raw.append(t.substr(i, j - i));
        i = j;
        continue;
      }
      if (j < t.size() && t[j] == ';') {
        // Decoded text goes straight to `raw` and is not scanned again, so "&lt;p&gt;" shows as
        // "<p>" and is not taken for a tag.
        if (auto decoded = decode_entity(name)) {
          raw += *decoded;
        } else {
          // An unknown entity stays readable, semicolon included.
          raw.append(t.substr(i, j - i + 1));
        }
        i = j + 1;
        continue;
      }
      // No semicolon follows, so this is a plain ampersand, as in "a & b".
      raw.append(t.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '<') {
      // A '<' that is never closed swallows the rest of the text.
      const std::size_t close = t.find('>', i + 1);
      const std::size_t end = close == std::string_view::npos ? t.size() : close;
      const std::string name = tag_name(t.substr(i + 1, end - i - 1));
      // Opening and closing tags both add a line feed; the folding at the end merges them, so
      // "<p>a</p><p>b</p>" becomes "a\nb".
      if (name == "p" || name == "div" || name == "tr" || name == "br" || name == "li") raw += '\n';
      i = close == std::string_view::npos ? t.size() : close + 1;
      continue;
    }
    raw += c;
    ++i;
  }
  return fold_white_space(raw);
}

std::vector<std::string> css_property_values(std::string_view text, std::string_view key) {
  std::vector<std::string> values;
  // An empty key would match right at the ';' that ended the last value, and the search would
  // never move on.
  if (key.empty()) return values;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) break;
    const std::size_t start = at + key.size();
    // A value ends at ';' or at the end of its tag. In the second case the attribute's closing
    // quote is still attached and is stripped below: 600" becomes 600.
    std::size_t end = text.find_first_of(";>", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view v = trim(text.substr(start, end - start));
    while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
    values.emplace_back(v);
    from = end;
    if (from >= text.size()) break;
  }
  return values;
}

std::vector<double> tag_font_sizes(std::string_view rich, const std::vector<std::string_view>& prefixes) {
  std::vector<double> sizes;
  std::size_t at = rich.find('<');
  while (at != std::string_view::npos) {
    const std::size_t close = rich.find('>', at);
    const std::size_t end = close == std::string_view::npos ? rich.size() : close;
    const std::string_view rest = rich.substr(at);
    // The character after the prefix must end the tag name, so "<p" matches "<p style" but not
    // "<pre".
    const bool matches = std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) {
      if (rest.substr(0, p.size()) != p) return false;
      if (rest.size() == p.size()) return true;
      const char next = rest[p.size()];
      return next == '\t' || next == '\n' || next == ' ' || next == '/' || next == '>';
    });
    if (matches) {
      for (const std::string& v : css_property_values(rich.substr(at, end - at), "font-size:")) {
        const std::string_view sv = v;
        // Sizes in other units, such as "12pt", are skipped, not converted.
        if (sv.size() < 2 || sv.substr(sv.size() - 2) != "px") continue;
        const std::string number(trim(sv.substr(0, sv.size() - 2)));
        double d = 0;
        const auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
        if (ec == std::errc{} && p == number.data() + number.size() && !number.empty()) sizes.push_back(d);
      }
    }
    if (close == std::string_view::npos) break;
    at = rich.find('<', close + 1);
  }
  return sizes;
}

nlohmann::json build_note_text_element(const NoteInput& note) {
  const std::string_view rich = note.richText;

  // NaN is passed over because from_chars accepts "nan" as a number; the result is empty when
  // nothing usable is left.
  auto largest = [](const std::vector<double>& v) -> std::optional<double> {
    std::optional<double> best;
    for (double d : v)
      if (!std::isnan(d) && (!best || d > *best)) best = d;
    return best;
  };
  // Sizes on spans and paragraphs come first and the body's size counts only without them: a body
  // of 12px with spans of 18px and 24px gives 24.
  std::optional<double> base = largest(tag_font_sizes(rich, {"<span", "<p"}));
  if (!base) base = largest(tag_font_sizes(rich, {"<body"}));
  const double base_size = base.value_or(DEFAULT_NOTE_FONT_SIZE);

  std::string color = "#ffffff";
  const auto colors = css_property_values(rich, "color:");
  // Walks backwards, so the last colour written with '#' wins; names and rgb() forms are passed
  // over, and white remains if there is no other.
  for (auto it = colors.rbegin(); it != colors.rend(); ++it) {
    const std::string_view v = trim(*it);
    if (!v.empty() && v.front() == '#') {
      color = ascii_lower(v);
      break;
    }
  }

  bool bold = false;
  for (const auto& v : css_property_values(rich, "font-weight:")) {
    const std::string_view t = trim(v);
    std::int32_t weight = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), weight);
    // One heavy passage makes the whole note bold: 600 or "bold" will do, 500 will not.
    if ((ec == std::errc{} && p == t.data() + t.size() && !t.empty() && weight >= 600) ||
        v.find("bold") != std::string::npos)
      bold = true;
  }
  bool italic = false;
  for (const auto& v : css_property_values(rich, "font-style:"))
    if (v.find("italic") != std::string::npos || v.find("oblique") != std::string::npos) italic = true;
  // The character after "<u" is part of the search so that "<ul>" does not count as underlining.
  bool underline = rich.find("<u>") != std::string_view::npos || rich.find("<u ") != std::string_view::npos;
  for (const auto& v : css_property_values(rich, "text-decoration:"))
    if (v.find("underline") != std::string::npos) underline = true;
  // Centre is looked for first, so it wins in a note that also has right-aligned parts.
  const char* align = rich.find("align=\"center\"") != std::string_view::npos  ? "center"
                      : rich.find("align=\"right\"") != std::string_view::npos ? "right"
                                                                                : "left";

  double scale = 1, x = 0, y = 0, rotation = 0;
  // Without a transform the note stays at the canvas origin with scale 1 and no rotation.
  if (note.world) {
    const PurTransform& m = *note.world;
    const double sx2 = m.m11 * m.m11 + m.m12 * m.m12;
    const double sx = std::sqrt(sx2);
    const double sy = std::fabs(sx) > 2.220446049250313e-16 ? (m.m11 * m.m22 - m.m12 * m.m21) / sx
                                                             : std::sqrt(m.m21 * m.m21 + m.m22 * m.m22);
    const double sxp = sx2 == 0 ? 1 : sx;
    const double syp = sy == 0 ? 1 : std::fabs(sy);
    // Text has one font size, so both axis scales are averaged: 2 and 3 enlarge it by 2.5.
    scale = std::fabs((sxp + syp) / 2);
    x = m.dx - note.viewCentre.x;
    // y is negated, and the rotation below is negated to match.
    y = -(m.dy - note.viewCentre.y);
    rotation = -std::atan2(m.m12, m.m11);
  }
  const double font_size = finite_or(std::max(base_size * scale, 1.0), DEFAULT_NOTE_FONT_SIZE);
  // The note is at least as tall as one line's font size and never below the minimum: a 48 font
  // gives 48, a 12 font gives 20. A note without a height gets exactly this value.
  const double floor = std::max(font_size, MIN_NOTE_SIZE);
  double width, height;
  if (note.world) {
    // With a transform even the default width is scaled, while the branch below uses it as it is.
    // fabs turns a negative width into a usable one.
    width = std::max(std::fabs(note.width.value_or(DEFAULT_NOTE_WIDTH) * scale), MIN_NOTE_SIZE);
    height = note.height ? std::max(std::fabs(*note.height * scale), floor) : floor;
  } else {
    width = note.width ? std::max(*note.width, MIN_NOTE_SIZE) : DEFAULT_NOTE_WIDTH;
    height = note.height ? std::max(*note.height, floor) : floor;
  }
  // clamp would hand NaN on, so it is caught first and counts as opaque.
  const double opacity = std::isnan(note.opacity) ? 1.0 : std::clamp(note.opacity, 0.0, 1.0);

  nlohmann::json e = {
      {"id", new_uuid_v4()},
      {"type", "text"},
      {"layerId", note.layerId},
      {"x", finite_or(x, 0)},
      {"y", finite_or(y, 0)},
      {"width", finite_or(width, DEFAULT_NOTE_WIDTH)},
      {"height", finite_or(height, floor)},
      {"rotation", finite_or(rotation, 0)},
      {"index", note.index},
      {"locked", false},
      {"opacity", opacity},
      {"visible", true},
      {"aspectRatioLocked", false},
      {"text", note_plain_text(rich)},
      {"fontSize", font_size},
      {"fontFamily", "Inter"},
      {"color", color},
      {"align", align},
      {"verticalAlign", "top"},
      {"bold", bold},
      {"italic", italic},
  };
  if (underline) e["underline"] = true;
  if (note.backgroundColor) {
    if (auto bg = parse_qt_color(*note.backgroundColor)) {
      // Alpha is rounded to a byte before the test, so 0.001 counts as 0 and the note gets no
      // background at all.
      const double a = std::clamp(std::round(bg->alpha * 255), 0.0, 255.0);
      if (a != 0) e["backgroundColor"] = bg->hex;
    }
  }
  return e;
}

}  // namespace lumora::pur_import
