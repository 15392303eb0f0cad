// The few values of Qt's big-endian data stream and colour names that a
// board's rows hold, read without Qt. Every reader searches an arbitrary
// byte string and gives nothing (or nothing found) rather than failing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::pur_import {

struct ParsedColor {
  std::string hex;  // "#rrggbb", lower case
  double alpha = 1;
  bool operator==(const ParsedColor&) const = default;
};

// A point (x, y) maps to (m11 x + m21 y + dx, m12 x + m22 y + dy).
struct PurTransform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  bool operator==(const PurTransform&) const = default;
};

struct PurPoint {
  double x = 0, y = 0;
  bool operator==(const PurPoint&) const = default;
};

// Fractions of the picture's width and height.
struct PurClipCrop {
  double x = 0, y = 0, width = 1, height = 1;
};

// "#rrggbb" or Qt's "#aarrggbb", white space and extra "#"s around.
std::optional<ParsedColor> parse_qt_color(std::string_view text);

// The first offset holding nine doubles of an affine QTransform.
std::optional<PurTransform> find_qtransform(std::string_view bytes);

inline constexpr std::size_t MAX_PATH_ELEMENTS = 100'000;
// The finite points of the first serialised QPainterPath.
std::vector<PurPoint> parse_qpainterpath_points(std::string_view bytes);

// The clip path's bounding box, mapped by `transform`, as fractions of a
// `width` x `height` picture; nothing for the whole picture or no area.
std::optional<PurClipCrop> clip_path_crop(const std::optional<std::string>& clip,
                                          const std::optional<PurTransform>& transform, double width,
                                          double height);

// A serialised type name (and its NUL), then a big-endian count: the count
// (capped) and where the elements start.
struct QtSequence {
  std::size_t count = 0;
  std::size_t start = 0;
};
std::optional<QtSequence> find_qt_sequence(std::string_view bytes, std::string_view type_name, std::size_t cap);

// Big-endian reads; `at` + size must lie inside `bytes`.
double read_be_double(std::string_view bytes, std::size_t at);
std::uint32_t read_be_u32(std::string_view bytes, std::size_t at);

}  // namespace lumora::pur_import
