// The art tagger: its label file reader, the tags from scores, and the
// expert on the real runtime with generated models and their broken forms.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai/experts/sigmoid.hpp"

#include "ai/experts/wd_tagger.hpp"
#include "ai/resident.hpp"
#include "ai_test_support.hpp"

namespace lumora::ai::experts {
namespace {

using test::write_file;

TEST(WdTaggerCsv, SplitsQuotedFields) {
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {R"(7,"a, b",0,5)", {"7", "a, b", "0", "5"}},
      {R"(1,"say ""hi""",0)", {"1", R"(say "hi")", "0"}},
      {R"("open,x)", {"open,x"}},
      {R"(a"b"c,d)", {"abc", "d"}},
      {",,", {"", "", ""}},
      {"", {""}},
      {" x , y ", {" x ", " y "}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_csv_line(c.line), c.fields) << c.line;
}

TEST(WdTaggerCsv, ReadsColumnsCategoriesAndThresholds) {
  // No threshold column: the defaults, by category.
  auto labels = parse_selected_tags("tag_id,name,category,count\r\n1,long_hair,0,10\r\n2,hero,4,3\r\n3,general,9,1\r\n");
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].name, "long_hair");
  EXPECT_EQ(labels[0].category, 0);
  EXPECT_FLOAT_EQ(labels[0].threshold, 0.35f);
  EXPECT_FLOAT_EQ(labels[1].threshold, 0.5f);
  EXPECT_FLOAT_EQ(labels[2].threshold, 0.35f);

  labels = parse_selected_tags("name,category,best_threshold\nblue_hair,0,0.41\nx,0,abc\ny,0\n");
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_FLOAT_EQ(labels[0].threshold, 0.41f);
  EXPECT_FLOAT_EQ(labels[1].threshold, 0.35f);
  EXPECT_FLOAT_EQ(labels[2].threshold, 0.35f);

  // Category fields: which rows are kept.
  struct Case {
    const char* field;
    int category;  // -1: row skipped
  };
  for (const auto& c : {Case{"4", 4}, Case{" +4 ", 4}, Case{"-4", -1}, Case{"4.0", -1}, Case{"256", -1},
                        Case{"", -1}, Case{"255", 255}}) {
    auto l = parse_selected_tags(std::string("name,category\nt,") + c.field + "\n");
    if (c.category < 0) {
      EXPECT_TRUE(l.empty()) << c.field;
    } else {
      ASSERT_EQ(l.size(), 1u) << c.field;
      EXPECT_EQ(l[0].category, c.category);
    }
  }
  // Missing columns, blank lines, a quoted name with a comma, no final newline.
  labels = parse_selected_tags("id,name,category\n1,only_two\n\n  \n2,\"a, b\",0\n3, spaced ,0");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].name, "a, b");
  EXPECT_EQ(labels[1].name, "spaced");
  EXPECT_TRUE(parse_selected_tags("").empty());
  EXPECT_TRUE(parse_selected_tags("name,category\n").empty());
}

TEST(WdTaggerCsv, DisplayNames) {
  EXPECT_EQ(wd_display_name("long_hair"), "long hair");
  EXPECT_EQ(wd_display_name("^_^"), "^_^");
  EXPECT_EQ(wd_display_name("0_0"), "0_0");
  EXPECT_EQ(wd_display_name("x_0_0"), "x 0 0");
}

float logit(float p) { return std::log(p / (1.0f - p)); }

TEST(WdTaggerTags, ThresholdsLimitsOrderAndRating) {
  std::vector<TaggerLabel> labels;
  std::vector<float> logits;
  // 30 general labels, all above threshold; scores rise then repeat so that
  // equal scores occur.
  for (int i = 0; i < 30; ++i) {
    labels.push_back({"g_" + std::to_string(i), 0.35f, 0});
    logits.push_back(logit(0.4f + 0.01f * static_cast<float>(i % 15)));
  }
  labels.push_back({"hero", 0.5f, 4});
  logits.push_back(logit(0.9f));
  labels.push_back({"side", 0.5f, 4});
  logits.push_back(logit(0.49f));
  labels.push_back({"other_kind", 0.35f, 1});
  logits.push_back(logit(0.99f));
  for (const auto& [name, p] : {std::pair{"general", 0.7f}, std::pair{"sensitive", 0.2f},
                                std::pair{"questionable", 0.6f}, std::pair{"explicit", 0.1f}}) {
    labels.push_back({name, 0.35f, 9});
    logits.push_back(logit(p));
  }
  logits.push_back(99.0f);  // past the labels: ignored

  auto tags = wd_tags_from_logits(labels, logits);
  ASSERT_EQ(tags.size(), 24u + 1u);  // no nsfw: the rating is "general"
  // The best two are g 14 and g 29 (equal: file order), then g 13 and g 28.
  EXPECT_EQ(tags[0].name, "g 14");
  EXPECT_EQ(tags[1].name, "g 29");
  EXPECT_EQ(tags[2].name, "g 13");
  EXPECT_EQ(tags[3].name, "g 28");
  for (const auto& t : tags) EXPECT_EQ(t.source, "wd");
  EXPECT_EQ(tags[24].name, "hero");

  logits[labels.size() - 2] = logit(0.8f);  // questionable now leads
  tags = wd_tags_from_logits(labels, logits);
  ASSERT_EQ(tags.back().name, "nsfw");
  EXPECT_NEAR(tags.back().score, 0.8f, 1e-6);

  // A score equal to its threshold is a tag; explicit just under 0.5 is not nsfw.
  std::vector<TaggerLabel> two{{"exact", 1.0f / (1.0f + std::exp(-0.5f)), 0}, {"explicit", 0.35f, 9}};
  tags = wd_tags_from_logits(two, std::vector<float>{0.5f, logit(0.4999f)});
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].name, "exact");
  // NaN scores make nothing.
  tags = wd_tags_from_logits(two, std::vector<float>{std::nanf(""), std::nanf("")});
  EXPECT_TRUE(tags.empty());
}

// Once 24 labels are kept, later ones enter only with a higher score: equal
// saturated scores (different logits) keep file order, a later better one
// displaces the worst kept.
TEST(WdTaggerTags, LaterLabelsAgainstAFullList) {
  std::vector<TaggerLabel> labels;
  std::vector<float> logits;
  for (int i = 0; i < 40; ++i) {
    labels.push_back({"s_" + std::to_string(i), 0.35f, 0});
    logits.push_back(20.0f + static_cast<float>(i));  // every score rounds to 1
  }
  auto tags = wd_tags_from_logits(labels, logits);
  ASSERT_EQ(tags.size(), 24u);
  for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(tags[i].name, "s " + std::to_string(i));

  labels.clear(), logits.clear();
  for (int i = 0; i < 26; ++i) {
    labels.push_back({"p_" + std::to_string(i), 0.35f, 0});
    logits.push_back(logit(i < 24 ? 0.5f : i == 24 ? 0.9f : 0.45f));
  }
  tags = wd_tags_from_logits(labels, logits);
  ASSERT_EQ(tags.size(), 24u);
  EXPECT_EQ(tags[0].name, "p 24");
  EXPECT_EQ(tags[1].name, "p 0");
  EXPECT_EQ(tags[23].name, "p 22");  // p 23 dropped, p 25 never got in
}

// Both lists full of saturated scores early on: the ratings after them
// still decide "nsfw", and nothing later enters either list.
TEST(WdTaggerTags, RatingsAfterFullSaturatedLists) {
  std::vector<TaggerLabel> labels;
  std::vector<float> logits;
  for (int i = 0; i < 40; ++i) {
    labels.push_back({"c_" + std::to_string(i), 0.5f, 4});
    logits.push_back(30.0f);
    labels.push_back({"g_" + std::to_string(i), 0.35f, 0});
    logits.push_back(30.0f);
  }
  labels.push_back({"general", 0.35f, 9});
  logits.push_back(logit(0.3f));
  labels.push_back({"late", 0.35f, 0});
  logits.push_back(90.0f);
  labels.push_back({"explicit", 0.35f, 9});
  logits.push_back(logit(0.7f));
  auto tags = wd_tags_from_logits(labels, logits);
  ASSERT_EQ(tags.size(), 24u + 8u + 1u);
  EXPECT_EQ(tags[0].name, "g 0");
  EXPECT_EQ(tags[23].name, "g 23");
  EXPECT_EQ(tags[24].name, "c 0");
  EXPECT_EQ(tags[31].name, "c 7");
  EXPECT_EQ(tags[32].name, "nsfw");
  EXPECT_NEAR(tags[32].score, 0.7f, 1e-6);
  // The rating label past the end of the scores is not read.
  tags = wd_tags_from_logits(labels, std::span<const float>(logits).first(logits.size() - 1));
  EXPECT_NE(tags.back().name, "nsfw");
}

// A logit under the skip bound always scores under its threshold, and the
// bound lies close under the logit where the score reaches the threshold.
TEST(WdTaggerTags, SigmoidSkipBound) {
  const auto sigmoid = [](float x) { return 1.0f / (1.0f + std::exp(-x)); };
  for (const float t : {0.35f, 0.5f, 0.15f, 0.41f, 1e-6f, 0.999f, 0.9999999f, 1.0f, 1e-30f}) {
    const float bound = sigmoid_skip_below(t);
    ASSERT_TRUE(std::isfinite(bound)) << t;
    float x = bound;
    for (int step = 0; step < 20000; ++step) {
      x = std::nextafter(x, -std::numeric_limits<float>::infinity());
      ASSERT_LT(sigmoid(x), t) << "threshold " << t << " logit " << x;
    }
    for (const float far : {bound - 1.0f, bound * 2.0f - 10.0f, -100.0f, -1e30f})
      if (far < bound) {
        EXPECT_LT(sigmoid(far), t) << t;
      }
    const double exact = std::log(double(t) / (1.0 - double(t)));
    // Close to 1 the bound keeps more room: there the score's last bits are coarse.
    if (t <= 0.999f) {
      EXPECT_NEAR(bound, exact, 1e-3 * std::max(1.0, std::fabs(exact))) << t;
    }
  }
  for (const float t : {0.0f, -0.5f, 1.5f, 1e-35f, std::nanf("")})
    EXPECT_EQ(sigmoid_skip_below(t), -std::numeric_limits<float>::infinity()) << t;
}

// The loaded table keeps each label's name, category and threshold.
TEST(WdTaggerTags, LabelTable) {
  const std::vector<TaggerLabel> parsed{{"long_hair", 0.35f, 0}, {"", 0.35f, 0}, {"hero", 0.5f, 4},
                                        {"explicit", 0.35f, 9}, {"x", 0.41f, 0}, {"ok", 0.35f, 1}};
  const TaggerLabels table(parsed);
  ASSERT_EQ(table.size(), parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(table.name(i), parsed[i].name);
    EXPECT_EQ(table.class_of(i).category, parsed[i].category);
    EXPECT_EQ(table.class_of(i).threshold, parsed[i].threshold);
  }
}

// A component folder with one of the generated models as model.onnx.
struct TaggerFolder {
  test::TempDir dir;
  TaggerFolder(const char* model, const std::string& csv) {
    std::filesystem::copy_file(test::test_models_dir() / model, dir / "model.onnx");
    write_file(dir / "selected_tags.csv", csv);
  }
};

const char* const FOUR_LABELS = "tag_id,name,category,count\n1,long_hair,0,1\n2,hero,4,1\n3,general,9,1\n4,explicit,9,1\n";

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

TEST(WdTagger, TagsAPictureThroughTheGeneratedModel) {
  TaggerFolder folder("tagger.onnx", FOUR_LABELS);
  auto loaded = load_wd_tagger(test::real_runtime(), folder.dir.path(), 2);
  ASSERT_TRUE(loaded) << loaded.error();
  auto& tagger = **loaded;
  EXPECT_EQ(tagger.id(), "wd");
  EXPECT_EQ(tagger.version(), "caformer-b36-dbv4-1");

  // A flat picture stays flat through the padded square, so the model's
  // channel means are the normalised colour; logits: R x 1, G x 2, B x 3, R x 4.
  RgbImage img{6, 6, {}};
  for (int i = 0; i < 36; ++i) img.pixels.insert(img.pixels.end(), {200, 100, 30});
  const float r = (200.0f / 255.0f - 0.485f) / 0.229f, g = (100.0f / 255.0f - 0.456f) / 0.224f;
  auto out = tagger.run(img);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->description);
  EXPECT_FALSE(out->ocrText);
  EXPECT_FALSE(out->embedding);
  ASSERT_EQ(out->tags.size(), 2u);  // hero at sigmoid(2g) < 0.5 stays out
  EXPECT_EQ(out->tags[0].name, "long hair");
  EXPECT_NEAR(out->tags[0].score, sigmoid(r), 1e-4);
  EXPECT_LT(sigmoid(2 * g), 0.5f);
  EXPECT_EQ(out->tags[1].name, "nsfw");
  EXPECT_NEAR(out->tags[1].score, sigmoid(4 * r), 1e-4);

  // The same expert again gives the same answer (nothing kept between runs).
  auto again = tagger.run(img);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tags.size(), out->tags.size());

  // Fewer labels than scores: works, the rest ignored.
  TaggerFolder fewer("tagger.onnx", "name,category\nlong_hair,0\n");
  auto small = load_wd_tagger(test::real_runtime(), fewer.dir.path(), 2);
  ASSERT_TRUE(small) << small.error();
  auto few = (*small)->run(img);
  ASSERT_TRUE(few) << few.error();
  ASSERT_EQ(few->tags.size(), 1u);
}

TEST(WdTagger, BrokenComponentsAreRefusedWithTheirTexts) {
  auto& rt = test::real_runtime();
  RgbImage img{2, 2, std::vector<std::uint8_t>(12, 128)};
  {
    TaggerFolder f("tagger_short.onnx", FOUR_LABELS);
    auto t = load_wd_tagger(rt, f.dir.path(), 2);
    ASSERT_TRUE(t) << t.error();
    auto out = (*t)->run(img);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "art tagger output length 2 < label count 4");
  }
  for (const char* model : {"tagger_no_logits.onnx", "tagger_int64.onnx"}) {
    TaggerFolder f(model, FOUR_LABELS);
    auto t = load_wd_tagger(rt, f.dir.path(), 2);
    ASSERT_TRUE(t) << t.error();
    auto out = (*t)->run(img);
    ASSERT_FALSE(out) << model;
    EXPECT_EQ(out.error().rfind("extract f32 tensor: ", 0), 0u) << out.error();
  }
  {
    TaggerFolder f("no_inputs.onnx", FOUR_LABELS);
    auto t = load_wd_tagger(rt, f.dir.path(), 2);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "art tagger model has no inputs");
  }
  {
    TaggerFolder f("not_a_model.onnx", FOUR_LABELS);
    auto t = load_wd_tagger(rt, f.dir.path(), 2);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().rfind("load model ", 0), 0u) << t.error();
  }
  for (const std::string csv : {"", "name,category\n", "name,category\nx,abc\n"}) {
    TaggerFolder f("tagger.onnx", csv);
    auto t = load_wd_tagger(rt, f.dir.path(), 2);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "selected_tags.csv parsed to zero labels");
  }
  {
    TaggerFolder f("tagger.onnx", FOUR_LABELS);
    std::filesystem::remove(f.dir / "selected_tags.csv");
    auto t = load_wd_tagger(rt, f.dir.path(), 2);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().rfind("read selected_tags.csv: ", 0), 0u) << t.error();
    // A FIFO in its place is refused, not waited on.
    ASSERT_EQ(::mkfifo((f.dir / "selected_tags.csv").c_str(), 0600), 0);
    t = load_wd_tagger(rt, f.dir.path(), 2);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().rfind("read selected_tags.csv: ", 0), 0u) << t.error();
  }
  {
    TaggerFolder f("tagger.onnx", "name,category\n\xff\xfe,0\n");
    auto t = load_wd_tagger(rt, f.dir.path(), 2);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "read selected_tags.csv: the file is not UTF-8 text (download \"Art tagger\" again to replace "
                         "the file)");
  }
}

}  // namespace
}  // namespace lumora::ai::experts
