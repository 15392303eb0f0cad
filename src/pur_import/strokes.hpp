// A drawing item's pen strokes as the board stores them, and the closed
// outline the canvas draws for each: both sides offset by half the width,
// with round caps.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pur_import/qt.hpp"

namespace lumora::pur_import {

struct PurStroke {
  std::vector<PurPoint> points;
  double width = 8;
  std::array<std::uint8_t, 4> color{};  // red, green, blue, alpha
};

inline constexpr std::size_t MAX_STROKES = 1'000'000;
inline constexpr std::size_t MAX_STROKE_POINTS = 1'000'000;
inline constexpr double DEFAULT_STROKE_WIDTH = 8.0;

// The strokes of the first serialised QList<GraphicsDrawItem::Stroke>;
// strokes without a finite point are dropped.
std::vector<PurStroke> parse_pur_strokes(std::string_view bytes);

// x0, y0, x1, y1, ...: a 16-point circle for one point, else the left side,
// the end cap, the right side backwards and the start cap.
std::vector<double> stroke_outline_polygon(const std::vector<PurPoint>& points, double width);

// Seven points of the arc around `c` from `a` to `b` (neither appended),
// bulging along `direction` when it is not zero.
void append_round_cap(std::vector<double>& out, PurPoint c, PurPoint a, PurPoint b, PurPoint direction);

}  // namespace lumora::pur_import
