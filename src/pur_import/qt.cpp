/*
 * Decodes colours, transforms and painter paths from raw text and bytes. The parsers check the
 * remaining length before they call the two big-endian readers, which check nothing themselves.
 * clip_path_crop builds on the rest: it boxes the points that parse_qpainterpath_points found
 * through find_qt_sequence, maps the box with a transform such as find_qtransform returns, and
 * scales it to the picture.
 */
#include "pur_import/qt.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::pur_import {

double read_be_double(std::string_view bytes, std::size_t at) {
  std::uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return std::bit_cast<double>(u);
}

std::uint32_t read_be_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u = (u << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return u;
}

std::optional<ParsedColor> parse_qt_color(std::string_view text) {
  std::string_view t = metadata::trim_unicode_ws(text);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() == 6) return ParsedColor{"#" + ascii_lower(t), 1.0};
  if (t.size() != 8) return std::nullopt;
  std::string_view digits = t.substr(0, 2);
  // from_chars takes no plus sign, so one is dropped by hand; "+f" then reads as 15.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  unsigned alpha = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), alpha, 16);
  // Both digits must be used up, so "1g" is refused although from_chars reads the 1.
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  // The colour must start on a character boundary.
  if ((static_cast<std::uint8_t>(t[2]) & 0xC0) == 0x80) return std::nullopt;
  // "80ff0000" gives "#ff0000" with alpha 128 / 255, about 0.502.
  return ParsedColor{"#" + ascii_lower(t.substr(2)), alpha / 255.0};
}

std::optional<PurTransform> find_qtransform(std::string_view bytes) {
  constexpr std::size_t SIZE = 72;
  if (bytes.size() < SIZE) return std::nullopt;
  auto usable = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e9; };
  // The matrix may start at any byte, so the window of nine 8-byte doubles moves one byte at a
  // time.
  for (std::size_t off = 0; off + SIZE <= bytes.size(); ++off) {
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = read_be_double(bytes, off + 8 * i);
    // The third column must be 0, 0, 1 within 1e-9, which marks an affine matrix. NaN fails the
    // comparisons, and the negated form then skips the offset.
    if (!(std::fabs(m[2]) < 1e-9 && std::fabs(m[5]) < 1e-9 && std::fabs(m[8] - 1) < 1e-9)) continue;
    if (!(usable(m[0]) && usable(m[1]) && usable(m[3]) && usable(m[4]) && usable(m[6]) && usable(m[7]))) continue;
    return PurTransform{m[0], m[1], m[3], m[4], m[6], m[7]};
  }
  return std::nullopt;
}

std::optional<QtSequence> find_qt_sequence(std::string_view bytes, std::string_view type_name, std::size_t cap) {
  std::size_t at = bytes.find(type_name);
  if (at == std::string_view::npos) return std::nullopt;
  at += type_name.size();
  if (at < bytes.size() && bytes[at] == '\0') ++at;
  if (at + 4 > bytes.size()) return std::nullopt;
  return QtSequence{std::min<std::size_t>(read_be_u32(bytes, at), cap), at + 4};
}

std::vector<PurPoint> parse_qpainterpath_points(std::string_view bytes) {
  std::vector<PurPoint> points;
  const auto seq = find_qt_sequence(bytes, "QPainterPath", MAX_PATH_ELEMENTS);
  if (!seq) return points;
  const std::size_t count = seq->count;
  std::size_t at = seq->start;
  // The count comes from the data, so it reserves room for at most 64 points up front.
  points.reserve(std::min<std::size_t>(count, 64));
  // An element takes 20 bytes: four that are skipped, then x and y as doubles. A count larger than
  // the data holds ends at the last whole element.
  for (std::size_t i = 0; i < count && at + 20 <= bytes.size(); ++i, at += 20) {
    const double x = read_be_double(bytes, at + 4);
    const double y = read_be_double(bytes, at + 12);
    if (std::isfinite(x) && std::isfinite(y)) points.push_back({x, y});
  }
  return points;
}

std::optional<PurClipCrop> clip_path_crop(const std::optional<std::string>& clip,
                                          const std::optional<PurTransform>& transform, double width,
                                          double height) {
  if (!clip || !transform || !(width > 0) || !(height > 0)) return std::nullopt;
  const auto points = parse_qpainterpath_points(*clip);
  if (points.size() < 4) return std::nullopt;
  double min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
  for (const auto& p : points) {
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  const PurTransform& t = *transform;
  double kx = std::numeric_limits<double>::infinity(), ky = kx, lx = -kx, ly = -kx;
  // Under rotation or shear a different corner can become the extreme one, so all four are mapped.
  for (const PurPoint c : {PurPoint{min_x, min_y}, PurPoint{max_x, min_y}, PurPoint{max_x, max_y},
                           PurPoint{min_x, max_y}}) {
    const double x = t.m11 * c.x + t.m21 * c.y + t.dx;
    const double y = t.m12 * c.x + t.m22 * c.y + t.dy;
    kx = std::min(kx, x), ky = std::min(ky, y), lx = std::max(lx, x), ly = std::max(ly, y);
  }
  // A NaN bound gives no crop rather than a clamp of NaN.
  auto clamp = [](double v, double lo, double hi) -> std::optional<double> {
    if (std::isnan(v) || std::isnan(lo) || std::isnan(hi) || hi < lo) return std::nullopt;
    return std::clamp(v, lo, hi);
  };
  // Mapped x is measured from -width. With width 200 and mapped bounds -150 to -50, x is 50 / 200
  // = 0.25 and the crop's width 100 / 200 = 0.5.
  const auto x = clamp((width + kx) / width, 0, 1);
  const auto y = clamp((height + ky) / height, 0, 1);
  if (!x || !y) return std::nullopt;
  // The upper limit is what x leaves over, so the crop cannot reach past the picture's edge.
  const auto w = clamp((lx - kx) / width, 0, 1 - *x);
  const auto h = clamp((ly - ky) / height, 0, 1 - *y);
  if (!w || !h) return std::nullopt;
  PurClipCrop crop{*x, *y, *w, *h};
  if (!std::isfinite(crop.x) || !std::isfinite(crop.y) || !std::isfinite(crop.width) || !std::isfinite(crop.height))
    return std::nullopt;
  if (!(crop.width > 0) || !(crop.height > 0)) return std::nullopt;
  constexpr double EDGE = 1 - 0.999;
  if (crop.x <= EDGE && crop.y <= EDGE && crop.width >= 0.999 && crop.height >= 0.999) return std::nullopt;
  return crop;
}

}  // namespace lumora::pur_import
