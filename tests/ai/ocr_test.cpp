// Text recognition: sizes, regions, lines, CTC decoding and the dictionary,
// and the expert on the real runtime reading generated stripes through the
// generated colour-coded detector and recogniser, and a rendered line through
// the packaged PP-OCRv4 models.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ai/experts/ocr.hpp"
#include "ai_test_support.hpp"

namespace lumora::ai::experts {
namespace {

using test::write_file;

TEST(OcrText, DetectionSizes) {
  struct Case {
    std::uint32_t w, h;
    OcrSize expected;
  };
  for (const auto& c : {Case{100, 50, {96, 64}}, Case{2000, 1000, {960, 480}}, Case{961, 10, {960, 32}},
                        Case{1920, 1080, {960, 544}}, Case{1, 1, {32, 32}}, Case{960, 960, {960, 960}}})
    EXPECT_EQ(ocr_detection_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(OcrText, RecognitionWidths) {
  EXPECT_EQ(ocr_recognition_width(10, 100), 16u);
  EXPECT_EQ(ocr_recognition_width(1000, 4), 1280u);
  EXPECT_EQ(ocr_recognition_width(126, 54), 112u);
}

TEST(OcrText, Dictionary) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_ocr_dictionary("a\nb\n"), (V{"a", "b", " "}));
  EXPECT_EQ(parse_ocr_dictionary("a\r\nb"), (V{"a", "b", " "}));
  EXPECT_EQ(parse_ocr_dictionary("a\n\nb\n"), (V{"a", "", "b", " "}));
  EXPECT_EQ(parse_ocr_dictionary(" x \r\r\n"), (V{" x ", " "}));
  EXPECT_EQ(parse_ocr_dictionary(""), (V{" "}));
}

// A map of `w` x `h` with the given rectangles at probability `p`.
struct Map {
  std::uint32_t w, h;
  std::vector<float> p;
  Map(std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_), p(std::size_t(w_) * h_, 0.0f) {}
  void fill(std::uint32_t x, std::uint32_t y, std::uint32_t bw, std::uint32_t bh, float v) {
    for (std::uint32_t j = y; j < y + bh; ++j)
      for (std::uint32_t i = x; i < x + bw; ++i) p[std::size_t(j) * w + i] = v;
  }
};

TEST(OcrText, RegionsFiltersAndExpansion) {
  Map m(200, 100);
  m.fill(60, 40, 50, 8, 0.9f);  // 50 x 8: pad 5
  auto boxes = find_text_boxes(m.p, m.w, m.h);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (TextBox{55, 35, 60, 18}));

  Map edge(200, 100);
  edge.fill(0, 0, 50, 8, 0.9f);
  edge.fill(150, 92, 50, 8, 0.9f);
  boxes = find_text_boxes(edge.p, edge.w, edge.h);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], (TextBox{0, 0, 55, 13}));
  EXPECT_EQ(boxes[1], (TextBox{145, 87, 55, 13}));

  Map none(100, 50);
  none.fill(10, 10, 30, 20, 0.29f);  // below the region threshold
  none.fill(50, 10, 30, 3, 0.9f);    // 3 high
  none.fill(50, 30, 30, 10, 0.45f);  // mean below 0.5
  EXPECT_TRUE(find_text_boxes(none.p, none.w, none.h).empty());
  // A map shorter than its stated size reads nothing.
  EXPECT_TRUE(find_text_boxes(std::vector<float>(10, 1.0f), 100, 50).empty());
}

// Maps of many joined shapes (U shapes, rings, regions that meet late):
// the same boxes in the same order whether the regions are read as joined
// runs or, with one isolated huge value forcing it, by the pixel-by-pixel fill.
TEST(OcrText, RegionsFromRunsAndFromTheFillAgree) {
  for (const float density : {0.3f, 0.5f, 0.6f, 0.7f, 0.9f}) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      const std::uint32_t w = 97 + seed, h = 61;
      std::vector<float> map(std::size_t(w) * h);
      std::uint32_t state = seed * 2654435761u;
      for (auto& v : map) {
        state = state * 1664525u + 1013904223u;
        const float u = float(state >> 8) / float(1u << 24);
        v = u < density ? 0.3f + 0.7f * float((state >> 4) & 0xF) / 15.0f : 0.1f;
      }
      auto forced = map;
      // An isolated pixel whose region is too small for a box.
      for (const std::size_t i : {std::size_t(w) * 29 + 50, std::size_t(w) * 29 + 49, std::size_t(w) * 29 + 51,
                                  std::size_t(w) * 28 + 50, std::size_t(w) * 30 + 50})
        forced[i] = 0.0f;
      forced[std::size_t(w) * 29 + 50] = 1e30f;
      auto cleared = forced;
      cleared[std::size_t(w) * 29 + 50] = 0.0f;
      const auto boxes = find_text_boxes(cleared, w, h);
      EXPECT_FALSE(boxes.empty()) << density << " " << seed;
      EXPECT_EQ(find_text_boxes(forced, w, h), boxes) << density << " " << seed;
    }
  }
  // An infinite value takes its region over every mean.
  Map inf(40, 20);
  inf.fill(5, 5, 10, 6, 0.35f);
  inf.p[std::size_t(40) * 7 + 8] = std::numeric_limits<float>::infinity();
  ASSERT_EQ(find_text_boxes(inf.p, inf.w, inf.h).size(), 1u);
}

TEST(OcrText, LinesAndTheFortyBoxLimit) {
  // Two boxes side by side on one line, one below; given out of order.
  auto lines = group_text_lines({{100, 12, 40, 20}, {10, 60, 30, 20}, {10, 10, 40, 20}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (std::vector<TextBox>{{10, 10, 40, 20}, {100, 12, 40, 20}}));
  EXPECT_EQ(lines[1], (std::vector<TextBox>{{10, 60, 30, 20}}));

  std::vector<TextBox> fifty;
  for (std::uint32_t i = 0; i < 50; ++i) fifty.push_back({5, 1000 - i * 20, 10, 10});
  std::size_t kept = 0;
  std::uint32_t lowest = 0;
  for (const auto& l : group_text_lines(fifty))
    for (const auto& b : l) ++kept, lowest = std::max(lowest, b.y);
  EXPECT_EQ(kept, 40u);
  EXPECT_EQ(lowest, 1000u - 10u * 20u);  // the ten lowest boxes are the ones left out
}

TEST(OcrText, GreedyCtc) {
  const std::vector<std::string> dict{"a", "b", " "};
  auto rows = [](std::initializer_list<std::size_t> best, float top) {
    std::vector<float> s;
    for (auto k : best)
      for (std::size_t j = 0; j < 4; ++j) s.push_back(j == k ? top : 0.0f);
    return s;
  };
  auto r = ctc_greedy_decode(rows({1, 1, 0, 1}, 0.9f), 4, 4, dict);
  EXPECT_EQ(r.text, "aa");
  EXPECT_FLOAT_EQ(r.confidence, 0.9f);
  r = ctc_greedy_decode(rows({1, 1, 1}, 0.9f), 3, 4, dict);
  EXPECT_EQ(r.text, "a");
  // A top score of 3.2 is a logit: the softmax probability.
  r = ctc_greedy_decode(rows({2}, 3.2f), 1, 4, dict);
  EXPECT_EQ(r.text, "b");
  EXPECT_NEAR(r.confidence, std::exp(0.0) / (1.0 + 3.0 * std::exp(-3.2)), 1e-6);
  // A tie goes to the later index; blanks only give no text.
  r = ctc_greedy_decode(std::vector<float>{0.5f, 0.5f, 0.1f, 0.1f}, 1, 4, dict);
  EXPECT_EQ(r.text, "a");
  r = ctc_greedy_decode(rows({0, 0}, 0.9f), 2, 4, dict);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.confidence, 0.0f);
  // Fewer scores than rows x classes: nothing read past them.
  r = ctc_greedy_decode(std::vector<float>{0.9f, 0.1f}, 5, 4, dict);
  EXPECT_EQ(r.text, "");
}

// White 320 x 160 with colour-coded words: r, g and b blocks of 32 x 24.
RgbImage stripes() {
  RgbImage img{320, 160, std::vector<std::uint8_t>(320 * 160 * 3, 255)};
  auto block = [&](std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 3> c) {
    for (std::uint32_t j = y; j < y + 24; ++j)
      for (std::uint32_t i = x; i < x + 32; ++i)
        std::copy(c.begin(), c.end(), &img.pixels[(std::size_t(j) * 320 + i) * 3]);
  };
  const std::array<std::uint8_t, 3> R{200, 0, 0}, G{0, 200, 0}, B{0, 0, 200};
  block(32, 30, R), block(64, 30, G), block(96, 30, B);  // "rgb"
  block(200, 30, G), block(232, 30, B);                  // "gb", same line
  block(32, 100, B), block(64, 100, R);                  // "br", next line
  return img;
}

struct OcrFolder {
  test::TempDir dir;
  OcrFolder(const char* det, const char* rec, std::optional<std::string> dict = std::nullopt) {
    const auto models = test::test_models_dir();
    std::filesystem::copy_file(models / det, dir / "det.onnx");
    std::filesystem::copy_file(models / rec, dir / "rec.onnx");
    if (dict) write_file(dir / "dict.txt", *dict);
    else std::filesystem::copy_file(models / "ocr_dict.txt", dir / "dict.txt");
  }
};

TEST(OcrExpertRun, ReadsGeneratedStripes) {
  OcrFolder f("ocr_det.onnx", "ocr_rec.onnx");
  auto loaded = load_ocr_expert(test::real_runtime(), f.dir.path(), 2);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->id(), "ocr");
  EXPECT_EQ((*loaded)->version(), "ppocr-v4-2");
  auto out = (*loaded)->run(stripes());
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->tags.empty());
  EXPECT_FALSE(out->description);
  EXPECT_FALSE(out->embedding);
  ASSERT_TRUE(out->ocrText);
  EXPECT_EQ(*out->ocrText, "rgb gb\nbr");

  // Larger than the detector's 960: read after the resize, same words.
  RgbImage big{1280, 640, {}};
  const auto small = stripes();
  big.pixels.resize(std::size_t(1280) * 640 * 3);
  for (std::uint32_t y = 0; y < 640; ++y)
    for (std::uint32_t x = 0; x < 1280; ++x)
      std::copy_n(&small.pixels[(std::size_t(y / 4) * 320 + x / 4) * 3], 3, &big.pixels[(std::size_t(y) * 1280 + x) * 3]);
  out = (*loaded)->run(big);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->ocrText);
  EXPECT_EQ(*out->ocrText, "rgb gb\nbr");

  // Nothing dark: no text. One letter: shorter than two bytes, no text.
  out = (*loaded)->run(RgbImage{64, 64, std::vector<std::uint8_t>(64 * 64 * 3, 255)});
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->ocrText);
  RgbImage one{320, 160, std::vector<std::uint8_t>(320 * 160 * 3, 255)};
  for (std::uint32_t j = 30; j < 54; ++j)
    for (std::uint32_t i = 32; i < 64; ++i) one.pixels[(std::size_t(j) * 320 + i) * 3 + 1] = 0, one.pixels[(std::size_t(j) * 320 + i) * 3 + 2] = 0, one.pixels[(std::size_t(j) * 320 + i) * 3] = 200;
  out = (*loaded)->run(one);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->ocrText);
}

TEST(OcrExpertRun, BrokenComponents) {
  auto& rt = test::real_runtime();
  {
    OcrFolder f("ocr_det_flat.onnx", "ocr_rec.onnx");
    auto e = load_ocr_expert(rt, f.dir.path(), 2);
    ASSERT_TRUE(e) << e.error();
    auto out = (*e)->run(stripes());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "unexpected det output shape: [1, 51200]");
  }
  // Box failures give no text but no error: a wrong rank, a dictionary of
  // the wrong length.
  for (const auto& [rec, dict] : {std::pair<const char*, std::optional<std::string>>{"ocr_rec_rank2.onnx", std::nullopt},
                                  {"ocr_rec.onnx", std::string("r\ng\nb\nx\n")}}) {
    OcrFolder f("ocr_det.onnx", rec, dict);
    auto e = load_ocr_expert(rt, f.dir.path(), 2);
    ASSERT_TRUE(e) << e.error();
    auto out = (*e)->run(stripes());
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(out->ocrText) << rec;
  }
  {
    OcrFolder f("no_inputs.onnx", "ocr_rec.onnx");
    auto e = load_ocr_expert(rt, f.dir.path(), 2);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "det model has no inputs");
  }
  {
    OcrFolder f("ocr_det.onnx", "not_a_model.onnx");
    auto e = load_ocr_expert(rt, f.dir.path(), 2);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().rfind("load model ", 0), 0u) << e.error();
  }
  struct DictCase {
    std::optional<std::string> text;  // nothing: no file
    std::string error;
  };
  const std::string again = " (download \"Text recognition (OCR)\" again to replace the file)";
  for (const auto& c : {DictCase{std::string(), "read dict.txt: the file is empty" + again},
                        DictCase{std::string("r\n\xff\n"), "read dict.txt: the file is not UTF-8 text" + again}}) {
    OcrFolder f("ocr_det.onnx", "ocr_rec.onnx", c.text);
    auto e = load_ocr_expert(rt, f.dir.path(), 2);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.error);
  }
  {
    OcrFolder f("ocr_det.onnx", "ocr_rec.onnx");
    std::filesystem::remove(f.dir / "dict.txt");
    auto e = load_ocr_expert(rt, f.dir.path(), 2);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().rfind("read dict.txt: ", 0), 0u) << e.error();
  }
  {
    // Without a final newline the last line still counts.
    OcrFolder f("ocr_det.onnx", "ocr_rec.onnx", std::string("r\ng\nb"));
    auto e = load_ocr_expert(rt, f.dir.path(), 2);
    ASSERT_TRUE(e) << e.error();
    auto out = (*e)->run(stripes());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->ocrText);
    EXPECT_EQ(*out->ocrText, "rgb gb\nbr");
  }
}

// Black text on white, centred, drawn with cairo's own text calls.
RgbImage rendered_text(const char* text, int width, int height, double font_size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font_size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  cairo_move_to(cr, (width - e.width) / 2 - e.x_bearing, (height - e.height) / 2 - e.y_bearing);
  cairo_show_text(cr, text);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  RgbImage img{std::uint32_t(width), std::uint32_t(height), std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t px;
      std::memcpy(&px, data + std::size_t(y) * stride + std::size_t(x) * 4, 4);
      auto* out = &img.pixels[(std::size_t(y) * width + x) * 3];
      out[0] = std::uint8_t(px >> 16), out[1] = std::uint8_t(px >> 8), out[2] = std::uint8_t(px);
    }
  cairo_surface_destroy(surface);
  return img;
}

// The packaged models fit the expert as they are: the detector's map is
// [1, 1, H, W], the recogniser gives [1, T, 6625] softmax scores and
// ppocr_keys_v1.txt has 6,623 lines without a final newline, so with the
// space 6,624 entries and the blank make the 6,625 classes. The detector
// finds the whole line as one box and the recogniser gives no spaces
// between its words (2026-12-19: "HelloWorld2026"), so spaces are not
// compared.
TEST(OcrExpertRun, PackagedModelsReadARenderedLine) {
  const auto assets = test::packaged_ocr_models_dir();
  if (!std::filesystem::exists(assets / "ppocr_keys_v1.txt"))
    GTEST_SKIP() << "the packaged OCR models are not installed at " << assets << " (scripts/setup installs them)";
  test::TempDir dir;
  std::filesystem::copy_file(assets / "ch_PP-OCRv4_det_infer.onnx", dir / "det.onnx");
  std::filesystem::copy_file(assets / "ch_PP-OCRv4_rec_infer.onnx", dir / "rec.onnx");
  std::filesystem::copy_file(assets / "ppocr_keys_v1.txt", dir / "dict.txt");
  EXPECT_EQ(parse_ocr_dictionary(test::read_file(dir / "dict.txt")).size(), 6624u);
  auto loaded = load_ocr_expert(test::real_runtime(), dir.path(), 2);
  ASSERT_TRUE(loaded) << loaded.error();
  struct Case {
    const char* text;
    int width, height;
    double size;
  };
  for (const auto& c : {Case{"Hello World 2026", 640, 120, 40}, Case{"lumora", 300, 80, 36}}) {
    auto out = (*loaded)->run(rendered_text(c.text, c.width, c.height, c.size));
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->ocrText) << c.text;
    auto letters = [](std::string s) {
      std::erase(s, ' ');
      return s;
    };
    EXPECT_EQ(letters(*out->ocrText), letters(c.text));
  }
}

}  // namespace
}  // namespace lumora::ai::experts
