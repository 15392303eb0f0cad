// A board note (Qt rich text) as one text element of the canvas document:
// the plain text with its line breaks, one size, colour, weight, slant,
// underline and alignment, placed by the note's world transform.
#pragma once
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pur_import/qt.hpp"

namespace lumora::pur_import {

// The canvas reader refuses null and NaN where it wants a number: a value
// that is not finite is written as the field's default.
inline double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

inline constexpr double DEFAULT_NOTE_FONT_SIZE = 22;
inline constexpr double DEFAULT_NOTE_WIDTH = 200;

struct NoteInput {
  std::string_view richText{};
  std::optional<std::string> backgroundColor{};
  std::optional<double> width{}, height{};
  double opacity = 1;
  std::optional<PurTransform> world{};
  PurPoint viewCentre{};
  std::string layerId{};
  std::string index{};
};

// The element object (keys in byte order); a number that is not finite is
// written as the field's default, since the canvas reader takes no null.
nlohmann::json build_note_text_element(const NoteInput& note);

// The plain text: head cut out, tags dropped (p, div, tr, br and li end a
// line), entities decoded, white space runs folded.
std::string note_plain_text(std::string_view rich_text);

// Each value of `key` (case-sensitive) up to the next ";" or ">", trimmed,
// trailing quotes removed.
std::vector<std::string> css_property_values(std::string_view text, std::string_view key);

// The "px" font sizes inside the tags that begin with one of `prefixes`.
std::vector<double> tag_font_sizes(std::string_view rich_text, const std::vector<std::string_view>& prefixes);

}  // namespace lumora::pur_import
