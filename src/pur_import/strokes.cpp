/*
 * Decodes pen strokes from a big-endian byte stream and, separately, turns a list of points and a
 * width into a closed polygon of flat x, y pairs. The parser walks variable-length records and
 * stops at the first one that does not fit, keeping the strokes before it. The outline code drops
 * near-repeated points first, because each later direction is taken between neighbours and needs
 * them apart. The side points supply the ends of both caps, so append_round_cap adds just the
 * points between them.
 */
#include "pur_import/strokes.hpp"

#include <cmath>
#include <numbers>

namespace lumora::pur_import {

namespace {

constexpr double PI = std::numbers::pi;

PurPoint unit_or_zero(double dx, double dy) {
  const double len = std::hypot(dx, dy);
  // The negated test also catches a NaN length, which `len < 1e-9` would let through.
  if (!(len >= 1e-9)) return {0, 0};
  return {dx / len, dy / len};
}

// Unit left normal of the segment a -> b, zero when it is too short.
PurPoint left_normal(PurPoint a, PurPoint b) {
  const PurPoint d = unit_or_zero(b.x - a.x, b.y - a.y);
  return {-d.y, d.x};
}

bool is_zero(PurPoint p) { return p.x == 0 && p.y == 0; }

}  // namespace

std::vector<PurStroke> parse_pur_strokes(std::string_view bytes) {
  std::vector<PurStroke> strokes;
  const auto seq = find_qt_sequence(bytes, "QList<GraphicsDrawItem::Stroke>", MAX_STROKES);
  if (!seq) return strokes;
  const std::size_t count = seq->count;
  // The count comes from the data, so the early allocation is capped; the vector still grows past
  // 1024 when needed.
  strokes.reserve(std::min<std::size_t>(count, 1024));
  std::size_t j = seq->start;
  const std::size_t size = bytes.size();
  for (std::size_t s = 0; s < count; ++s) {
    if (j > size || size - j < 24) break;
    const std::size_t n = read_be_u32(bytes, j + 20);
    // Dividing the bytes left avoids a product that could overflow. With 100 bytes left, (100 -
    // 24) / 20 allows 3 points.
    if (n > MAX_STROKE_POINTS || (size - j - 24) / 20 < n) break;
    PurStroke stroke;
    // Each colour channel is two bytes, high byte first, so low(3) reads byte j + 4.
    const auto low = [&](std::size_t off) { return static_cast<std::uint8_t>(bytes[j + off + 1]); };
    stroke.color = {low(3), low(5), low(7), low(1)};
    const double width = read_be_double(bytes, j + 12);
    stroke.width = std::isfinite(width) && width > 0 ? width : DEFAULT_STROKE_WIDTH;
    stroke.points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t p = j + 24 + 20 * i;
      const double x = read_be_double(bytes, p + 4);
      const double y = read_be_double(bytes, p + 12);
      if (std::isfinite(x) && std::isfinite(y)) stroke.points.push_back({x, y});
    }
    if (!stroke.points.empty()) strokes.push_back(std::move(stroke));
    // 24 header bytes, 20 per point and 28 trailing: two points advance j by 92. The trailer is
    // not checked, so a stroke cut off inside it is kept, and `j > size` above then stops `size -
    // j` from wrapping.
    j += 24 + 20 * n + 28;
  }
  return strokes;
}

void append_round_cap(std::vector<double>& out, PurPoint c, PurPoint a, PurPoint b, PurPoint direction) {
  const double theta = std::atan2(a.y - c.y, a.x - c.x);
  double sweep = std::atan2(b.y - c.y, b.x - c.x) - theta;
  if (sweep > PI) sweep -= 2 * PI;
  if (sweep <= -PI) sweep += 2 * PI;
  // The short way round may bulge backwards. For a stroke along +x, a is at 90 and b at -90
  // degrees: the sweep becomes 180 with its middle at 180, against the direction, so it turns into
  // -180 and passes through 0.
  if (!is_zero(direction)) {
    const double mid = theta + sweep / 2;
    if (direction.x * std::cos(mid) + direction.y * std::sin(mid) < 0)
      sweep -= 2 * PI * (std::signbit(sweep) ? -1.0 : 1.0);
  }
  const double rho = std::hypot(a.x - c.x, a.y - c.y);
  for (int k = 1; k <= 7; ++k) {
    const double angle = theta + sweep * (k / 8.0);
    out.push_back(c.x + rho * std::cos(angle));
    out.push_back(c.y + rho * std::sin(angle));
  }
}

std::vector<double> stroke_outline_polygon(const std::vector<PurPoint>& input, double width) {
  std::vector<PurPoint> pts;
  for (const auto& p : input) {
    if (!pts.empty()) {
      const double dx = p.x - pts.back().x, dy = p.y - pts.back().y;
      // Compares with the last point kept, so a run of tiny steps is not lost once it adds up to
      // more than 1e-6. NaN distances are skipped too.
      if (!(dx * dx + dy * dy > 1e-12)) continue;
    }
    pts.push_back(p);
  }
  std::vector<double> out;
  if (pts.empty()) return out;
  // NaN is handled apart because std::max(NaN, 0.1) would return NaN.
  const double r = (std::isnan(width) ? 0.1 : std::max(width, 0.1)) * 0.5;
  if (pts.size() == 1) {
    out.reserve(32);
    for (int k = 0; k < 16; ++k) {
      const double angle = k * 0.0625 * 2 * PI;
      out.push_back(pts[0].x + r * std::cos(angle));
      out.push_back(pts[0].y + r * std::sin(angle));
    }
    return out;
  }
  const std::size_t k = pts.size();
  std::vector<PurPoint> left(k), right(k);
  for (std::size_t j = 0; j < k; ++j) {
    const PurPoint in = j == 0 ? PurPoint{0, 0} : left_normal(pts[j - 1], pts[j]);
    const PurPoint outn = j + 1 == k ? PurPoint{0, 0} : left_normal(pts[j], pts[j + 1]);
    // The sum of two unit normals points along the corner's bisector. Rescaled to length 1, it
    // keeps both side points at distance r from the vertex, however sharp the corner.
    PurPoint n = unit_or_zero(in.x + outn.x, in.y + outn.y);
    // The normals cancel where the stroke folds straight back; the incoming one is then used.
    if (is_zero(n)) n = is_zero(in) ? outn : in;
    left[j] = {pts[j].x + r * n.x, pts[j].y + r * n.y};
    right[j] = {pts[j].x - r * n.x, pts[j].y - r * n.y};
  }
  // Two sides of k points and two caps of 7, two numbers each: k = 2 gives 36.
  out.reserve((2 * k + 14) * 2);
  for (const auto& p : left) out.push_back(p.x), out.push_back(p.y);
  append_round_cap(out, pts[k - 1], left[k - 1], right[k - 1],
                   unit_or_zero(pts[k - 1].x - pts[k - 2].x, pts[k - 1].y - pts[k - 2].y));
  for (std::size_t j = k; j-- > 0;) out.push_back(right[j].x), out.push_back(right[j].y);
  append_round_cap(out, pts[0], right[0], left[0], unit_or_zero(pts[0].x - pts[1].x, pts[0].y - pts[1].y));
  return out;
}

}  // namespace lumora::pur_import
