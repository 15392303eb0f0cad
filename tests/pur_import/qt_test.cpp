/*
 * Feeds hand-built big-endian bytes to the readers of Qt colours, transforms, painter paths and
 * strokes, and checks the crops and outlines computed from such data. The small writers append to
 * a string and the larger ones build on them: a path is a name, a count and points, and a stroke
 * list wraps finished strokes. Counts are passed apart from the data, so a test can declare more
 * than it writes.
 */
#include "pur_import/qt.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "pur_import/strokes.hpp"

namespace lumora::pur_import {
namespace {

void be_double(std::string& out, double v) {
  const auto u = std::bit_cast<std::uint64_t>(v);
  for (int i = 7; i >= 0; --i) out += static_cast<char>(u >> (8 * i));
}
void be_u32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}
// Nine doubles row by row, 72 bytes in all, with the translation in the third row. m33 is open to
// the caller so that a test can spoil just the last element.
std::string transform_bytes(double m11, double m12, double m21, double m22, double dx, double dy, double m33 = 1) {
  std::string b;
  for (double v : {m11, m12, 0.0, m21, m22, 0.0, dx, dy, m33}) be_double(b, v);
  return b;
}
std::string path_bytes(const std::vector<PurPoint>& pts, std::uint32_t declared) {
  // The zero byte is added by hand because a string made from a literal drops its terminator. Each
  // point then takes 20 bytes: a type word and two doubles.
  std::string b = std::string("QPainterPath") + '\0';
  be_u32(b, declared);
  for (const auto& p : pts) {
    be_u32(b, 1);
    be_double(b, p.x);
    be_double(b, p.y);
  }
  return b;
}

TEST(BoardQt, Colors) {
  EXPECT_EQ(parse_qt_color("  #FF8000 \xC2\xA0"), (ParsedColor{"#ff8000", 1}));
  // With eight digits the first two are the alpha: 80 is 128 of 255.
  EXPECT_EQ(parse_qt_color("#80FF0000"), (ParsedColor{"#ff0000", 128 / 255.0}));
  EXPECT_EQ(parse_qt_color("##00ff00"), (ParsedColor{"#00ff00", 1}));
  // The alpha pair here is "+F", which reads as 15, while the "-1" pair below is refused. Six
  // digits are passed on without a check that they are hex.
  EXPECT_EQ(parse_qt_color("+F00ff00"), (ParsedColor{"#00ff00", 15 / 255.0}));
  EXPECT_EQ(parse_qt_color("#zzzzzz"), (ParsedColor{"#zzzzzz", 1}));
  for (const char* bad : {"#FFF", "#GG000000", "", "#", "#-1000000"}) EXPECT_FALSE(parse_qt_color(bad)) << bad;
}

TEST(BoardQt, TransformSearch) {
  // One byte short of the 72 a matrix needs.
  EXPECT_FALSE(find_qtransform(std::string(71, '\0')));
  EXPECT_EQ(find_qtransform(transform_bytes(1, 0, 0, 1, 0, 0)), PurTransform{});
  // A prefix, a rejected candidate (m11 too big) one byte before the real one.
  std::string b = "xyz" + transform_bytes(2e9, 0.5, 0.25, 3, 7, 9) + transform_bytes(-1, 0, 0, 1, 5, -7);
  // The real matrix starts at byte 3 + 72 = 75, so a search in steps of eight bytes would miss it.
  EXPECT_EQ(find_qtransform(b), (PurTransform{-1, 0, 0, 1, 5, -7}));
  EXPECT_FALSE(find_qtransform(transform_bytes(1, 0, 0, 1, 0, 0, 1.0000001)));
  EXPECT_FALSE(find_qtransform(transform_bytes(std::nan(""), 0, 0, 1, 0, 0)));
}

TEST(BoardQt, PainterPathPoints) {
  const double inf = std::numeric_limits<double>::infinity();
  // The marker is found behind a prefix, and an infinite point is skipped without losing the one
  // after it.
  EXPECT_EQ(parse_qpainterpath_points("ab" + path_bytes({{1, 2}, {inf, 0}, {3, 4}}, 3)),
            (std::vector<PurPoint>{{1, 2}, {3, 4}}));
  // More declared than present: what fits.
  EXPECT_EQ(parse_qpainterpath_points(path_bytes({{1, 2}}, 4000000000u)), (std::vector<PurPoint>{{1, 2}}));
  EXPECT_TRUE(parse_qpainterpath_points(path_bytes({}, 0)).empty());
  EXPECT_TRUE(parse_qpainterpath_points("QPainterPath").empty());
  EXPECT_TRUE(parse_qpainterpath_points("").empty());
}

TEST(BoardQt, ClipCrops) {
  const double W = 200, H = 100;
  const PurTransform id{};
  auto crop = [&](std::vector<PurPoint> pts) { return clip_path_crop(path_bytes(pts, pts.size()), id, W, H); };
  EXPECT_FALSE(crop({{-W, -H}, {0, -H}, {0, 0}, {-W, 0}}));  // whole picture
  // The crop is the bounding box of the points as fractions of the picture, so the inner fifth
  // point changes nothing. Here x runs from -100 to 0 in a picture that spans -200 to 0: left 0.5,
  // width 0.5.
  auto half = crop({{-W / 2, -H}, {0, -H}, {0, 0}, {-W / 2, 0}, {-W / 4, -H / 2}});
  ASSERT_TRUE(half);
  EXPECT_DOUBLE_EQ(half->x, 0.5);
  EXPECT_DOUBLE_EQ(half->y, 0);
  EXPECT_DOUBLE_EQ(half->width, 0.5);
  EXPECT_DOUBLE_EQ(half->height, 1);
  EXPECT_FALSE(crop({{0, 0}, {W, 0}, {W, H}, {0, H}}));  // no area left
  EXPECT_FALSE(crop({{0, 0}, {1, 0}, {1, 1}}));           // fewer than 4 points
  EXPECT_FALSE(clip_path_crop(std::nullopt, id, W, H));
  EXPECT_FALSE(clip_path_crop(path_bytes({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4), std::nullopt, W, H));
  EXPECT_FALSE(clip_path_crop(path_bytes({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4), id, 0, H));
  EXPECT_FALSE(clip_path_crop(path_bytes({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4), PurTransform{1e300, 0, 0, 1e300, -1e308, 0}, W, H));
}

// One stroke: colour (spec, alpha, r, g, b, pad as 16-bit), a byte, width,
// a point count and points, then 28 tail bytes.
std::string stroke_bytes(double width, const std::vector<PurPoint>& pts, std::uint32_t declared_points) {
  std::string b;
  b += '\x01';
  // Five 16-bit values, high byte first. The reader's result has the low bytes with alpha moved to
  // the end; each channel differs, so a swap would show.
  for (std::uint16_t v : {0x00FF, 0x0010, 0x0020, 0x0030, 0})
    b += static_cast<char>(v >> 8), b += static_cast<char>(v);
  b += '\0';
  be_double(b, width);
  be_u32(b, declared_points);
  for (const auto& p : pts) {
    be_u32(b, 0);
    be_double(b, p.x);
    be_double(b, p.y);
  }
  b += std::string(28, '\0');
  return b;
}
std::string stroke_list(std::uint32_t declared, const std::vector<std::string>& strokes) {
  std::string b = std::string("QList<GraphicsDrawItem::Stroke>") + '\0';
  be_u32(b, declared);
  for (const auto& s : strokes) b += s;
  return b;
}

TEST(BoardStrokes, ReadsWhatIsThere) {
  const double nan = std::nan("");
  const auto strokes = parse_pur_strokes(
      "prefix" + stroke_list(3, {stroke_bytes(2.5, {{1, 2}, {nan, 0}, {3, 4}}, 3), stroke_bytes(0, {{5, 6}}, 1)}));
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[0].points, (std::vector<PurPoint>{{1, 2}, {3, 4}}));
  EXPECT_EQ(strokes[0].width, 2.5);
  EXPECT_EQ(strokes[0].color, (std::array<std::uint8_t, 4>{0x10, 0x20, 0x30, 0xFF}));
  // A width of zero, below zero or NaN is replaced by the default rather than dropping the stroke.
  EXPECT_EQ(strokes[1].width, DEFAULT_STROKE_WIDTH);
  for (double w : {-1.0, nan}) EXPECT_EQ(parse_pur_strokes(stroke_list(1, {stroke_bytes(w, {{0, 0}}, 1)}))[0].width, 8.0);
  // A stroke of NaN points only is dropped but counted; one claiming more
  // points than there are bytes ends the list.
  EXPECT_EQ(parse_pur_strokes(stroke_list(2, {stroke_bytes(1, {{nan, nan}}, 1), stroke_bytes(1, {{7, 7}}, 1)})).size(), 1u);
  EXPECT_TRUE(parse_pur_strokes(stroke_list(1, {stroke_bytes(1, {{7, 7}}, 2000000)})).empty());
  // Four points need 80 bytes, but one point and the tail make only 48.
  EXPECT_TRUE(parse_pur_strokes(stroke_list(1, {stroke_bytes(1, {{7, 7}}, 4)})).empty());
  EXPECT_TRUE(parse_pur_strokes(stroke_list(0, {})).empty());
}

TEST(BoardStrokes, Outlines) {
  const auto line = stroke_outline_polygon({{0, 0}, {10, 0}}, 2);
  // 36 numbers are 18 points as x, y pairs. Width 2 puts the sides 1 away from the line, and the
  // caps reach 1 past its ends.
  ASSERT_EQ(line.size(), 36u);
  EXPECT_DOUBLE_EQ(line[0], 0);
  EXPECT_DOUBLE_EQ(line[1], 1);  // left of the first point
  EXPECT_DOUBLE_EQ(line[2], 10);
  EXPECT_DOUBLE_EQ(line[3], 1);
  // The end cap bulges forward (past x = 10), the start cap backwards.
  double max_x = 0, min_x = 0;
  for (std::size_t i = 0; i < line.size(); i += 2) max_x = std::max(max_x, line[i]), min_x = std::min(min_x, line[i]);
  EXPECT_NEAR(max_x, 11, 0.1);
  EXPECT_NEAR(min_x, -1, 0.1);

  const auto dot = stroke_outline_polygon({{5, 5}}, 2);
  ASSERT_EQ(dot.size(), 32u);
  for (std::size_t i = 0; i < dot.size(); i += 2) EXPECT_NEAR(std::hypot(dot[i] - 5, dot[i + 1] - 5), 1, 1e-12);
  // Points that coincide give no direction, so the stroke becomes the same 16-point circle as a
  // single point.
  EXPECT_EQ(stroke_outline_polygon({{5, 5}, {5, 5}}, 2), dot);
  EXPECT_TRUE(stroke_outline_polygon({}, 2).empty());
  EXPECT_EQ(stroke_outline_polygon({{0, 0}}, std::nan("")).size(), 32u);
}

}  // namespace
}  // namespace lumora::pur_import
