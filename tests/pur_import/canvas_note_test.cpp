/*
 * Checks how a board note's rich text becomes plain text, style values and a finished text
 * element. The first two tests hand HTML strings straight to the parsing functions and compare
 * whole results. The others go through one small helper that fills a NoteInput and calls
 * build_note_text_element, then look at fields of the returned JSON. Placement cases start from a
 * world transform and a view centre, so their numbers show scale, offset and the change in the
 * direction of y together.
 */
#include "pur_import/canvas_note.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lumora::pur_import {
namespace {

const std::string QT_HEAD =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><HEAD><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n</style></head>"
    "<body style=\" font-family:'Segoe UI'; font-size:9pt; font-weight:400; font-style:normal;\">\n";

// The wrapper brings a style block and a body size in points, so a case that uses it also shows
// that neither leaks into the text or the size.
std::string qt_doc(const std::string& body) { return QT_HEAD + body + "</body></html>"; }

TEST(BoardNote, PlainText) {
  struct Case {
    std::string rich, text;
  };
  // Entities are decoded once, so "&amp;lt;" stops at "&lt;". A surrogate code such as &#xD800;,
  // an unknown name, or a name without its semicolon stays as written. A "<" that never closes
  // swallows the rest, which is why "x < y" gives "x".
  const Case cases[] = {
      {qt_doc("<p>one</p><p>two</p>"), "one\ntwo"},
      {"one<br />two", "one\ntwo"},
      {qt_doc("<p>one</p><p style=\"-qt-paragraph-type:empty;\"><br /></p><p>two</p>"), "one\ntwo"},
      {"  a   b  ", "a b"},
      {"a&nbsp;&nbsp;b\n", "a b"},
      {"&lt;b&gt;", "<b>"},
      {"&#65;&#x42;&#X42;", "ABB"},
      {"&#xD800; &bogus; & x &abcdefghij; &abcdefghijk;", "&#xD800; &bogus; & x &abcdefghij; &abcdefghijk;"},
      {"&amp;lt;", "&lt;"},
      {"a&amp<i>b</i>", "a&ampb"},
      {"x < y", "x"},
      {"<LI>a<Div>b</DIV>", "a\nb"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(note_plain_text(c.rich), c.text) << c.rich;
}

TEST(BoardNote, StyleValuesAndSizes) {
  // Blanks around a value are trimmed and its case is kept. The second value keeps its opening
  // quote and ends before the closing one.
  EXPECT_EQ(css_property_values("a color: #FFF ;b color:'red'\">", "color:"),
            (std::vector<std::string>{"#FFF", "'red"}));
  const std::string spans = "<span style=\"font-size:18px;\">a</span><span style=\" font-size:30px;\">b</span>";
  EXPECT_EQ(tag_font_sizes(spans, {"<span", "<p"}), (std::vector<double>{18, 30}));
  EXPECT_TRUE(tag_font_sizes("<div style=\"font-size:40px\">x</div>", {"<span", "<p"}).empty());
  // "<pre" starts with the letters "<p", so a bare prefix match would wrongly take its 40.
  EXPECT_TRUE(tag_font_sizes("<pre style=\"font-size:40px\">x</pre>", {"<p"}).empty());
}

// The input is taken by value, so the three fields set here never change the caller's copy. They
// also replace whatever the caller put in them.
nlohmann::json element(const std::string& rich, NoteInput in = {}) {
  in.richText = rich;
  in.layerId = "layer";
  in.index = "a0";
  return build_note_text_element(in);
}

TEST(BoardNote, SizesFromPixelsOnly) {
  // Neither the 14pt span nor the 9pt body counts, which leaves the default of 22.
  EXPECT_EQ(element(qt_doc("<p><span style=\" font-size:14pt;\">x</span></p>"))["fontSize"], 22.0);
  EXPECT_EQ(element(qt_doc("<p><span style=\"font-size:18px\">a</span><span style=\"font-size:30px\">b</span></p>"))["fontSize"], 30.0);
  // The size on the body tag counts and the one on the div does not, hence 12 and not 40.
  EXPECT_EQ(element("<body style=\"font-size:12px\"><div style=\"font-size:40px\">x</div></body>")["fontSize"], 12.0);
}

TEST(BoardNote, ColourWeightSlantUnderlineAlignment) {
  // The color is also picked up from inside "background-color:", and it is written in lower case.
  auto e = element("<p style=\"background-color:#AABBCC\">x</p>");
  EXPECT_EQ(e["color"], "#aabbcc");
  // Three values are found: #111111, #222222 and red. The last is not a hex color, so the result
  // is the last hex one.
  e = element("<span style=\"color:#111111\">a</span><span style=\"color:#222222; x:color:red\">b</span>");
  EXPECT_EQ(e["color"], "#222222");
  EXPECT_EQ(element("plain")["color"], "#ffffff");
  EXPECT_EQ(element("<span style=\"font-weight:600\">")["bold"], true);
  // Bold starts at 600; 599 is just below it.
  EXPECT_EQ(element("<span style=\"font-weight:599\">")["bold"], false);
  EXPECT_EQ(element("<span style=\"font-weight:bolder\">")["bold"], true);
  EXPECT_EQ(element("<span style=\"font-style:oblique\">")["italic"], true);
  // Unlike bold and italic, which are written as false, underline is left out when it does not
  // apply.
  EXPECT_FALSE(element("x").contains("underline"));
  EXPECT_EQ(element("<u>x</u>")["underline"], true);
  EXPECT_EQ(element("<span style=\"text-decoration: underline\">x</span>")["underline"], true);
  EXPECT_EQ(element("<p align=\"right\">a</p><p align=\"center\">b</p>")["align"], "center");
  EXPECT_EQ(element("<p align=\"right\">a</p>")["align"], "right");
  EXPECT_EQ(element("<p>a</p>")["align"], "left");
}

TEST(BoardNote, PlacementAndSize) {
  auto e = element("x");
  EXPECT_EQ(e["x"], 0.0);
  EXPECT_EQ(e["y"], 0.0);
  EXPECT_EQ(e["rotation"], 0.0);
  EXPECT_EQ(e["width"], 200.0);
  EXPECT_EQ(e["height"], 22.0);
  EXPECT_EQ(element("x", {.width = 5})["width"], 20.0);

  // The world scale of 2 doubles the font size, width and height. The position is taken from the
  // view centre: x is 50 - 10 = 40, and y is -(40 - 10) = -30 because board y grows downwards and
  // canvas y upwards.
  NoteInput scaled{.width = 100, .height = 10, .world = PurTransform{2, 0, 0, 2, 50, 40}, .viewCentre = {10, 10}};
  e = element("<span style=\"font-size:10px\">x</span>", scaled);
  EXPECT_EQ(e["fontSize"], 20.0);
  EXPECT_EQ(e["width"], 200.0);
  EXPECT_EQ(e["height"], 20.0);
  EXPECT_EQ(e["x"], 40.0);
  EXPECT_EQ(e["y"], -30.0);

  // The x axis points backwards, which reads as a half turn. Its sign may be either, so the test
  // compares the absolute value, and the width must stay positive.
  NoteInput mirrored{.width = 100, .world = PurTransform{-1, 0, 0, 1, 0, 0}};
  e = element("x", mirrored);
  EXPECT_EQ(e["width"], 100.0);
  EXPECT_EQ(e["fontSize"], 22.0);
  EXPECT_DOUBLE_EQ(std::fabs(e["rotation"].get<double>()), M_PI);

  EXPECT_EQ(element("x", {.opacity = 1.5})["opacity"], 1.0);
  EXPECT_EQ(element("x", {.opacity = -0.2})["opacity"], 0.0);

  // Numbers that are not finite become the field's default.
  NoteInput broken{.width = std::nan(""), .world = PurTransform{1, 0, 0, 1, INFINITY, 0}};
  e = element("x", broken);
  EXPECT_EQ(e["x"], 0.0);
  EXPECT_EQ(e["width"], 200.0);
  EXPECT_EQ(e["opacity"], 1.0);
}

TEST(BoardNote, BackgroundAndShape) {
  // The first two hex digits are alpha. At 00 the field is dropped; at 80 the color is kept
  // without its alpha.
  EXPECT_FALSE(element("x", {.backgroundColor = "#00ff0000"}).contains("backgroundColor"));
  EXPECT_EQ(element("x", {.backgroundColor = "#80FF0000"})["backgroundColor"], "#ff0000");
  EXPECT_FALSE(element("x", {.backgroundColor = "red"}).contains("backgroundColor"));
  const auto e = element("x");
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  // A default nlohmann object iterates in key order, so this list is alphabetical. It is exact: a
  // field added to or removed from a plain note has to be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"align", "aspectRatioLocked", "bold", "color", "fontFamily", "fontSize",
                                            "height", "id", "index", "italic", "layerId", "locked", "opacity",
                                            "rotation", "text", "type", "verticalAlign", "visible", "width", "x",
                                            "y"}));
  EXPECT_EQ(e["id"].get<std::string>().size(), 36u);
}

}  // namespace
}  // namespace lumora::pur_import
