// The image-text embedding expert: its configuration, the vocabulary file,
// the scores, and the expert on the real runtime with the generated towers
// (the colour words embed as red, green and blue; the image as its mean).
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>

#include <cmath>

#include "ai/experts/clip.hpp"
#include "ai_test_support.hpp"

namespace lumora::ai::experts {
namespace {

using test::write_file;

// Follows the embedding expert from its parts to the whole: config parsing, the tag vocabulary,
// the score arithmetic, then load and run on generated models. Loading passes the vocabulary
// through the text tower, and run embeds an image and scores it against those stored vectors. A
// score is the sigmoid of the dot product times logitScale plus logitBias, and tags under 0.15 are
// dropped. Expert tests prepare a ClipFolder before loading, because the loader reads the files
// from there.
TEST(ClipConfig, ObjectAndArrayForms) {
  // An unknown key is ignored, a whole number is accepted for a float field, and the absent
  // rescale and mean take their defaults.
  auto c = parse_clip_config(
      R"({"imageSize": 384, "dim": 8, "logitScale": 2.5, "logitBias": -1, "maxTextLen": 64, "padTokenId": 0, "x": [1]})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->imageSize, 384u);
  EXPECT_FLOAT_EQ(c->logitBias, -1.0f);
  EXPECT_EQ(c->rescale, 1.0f / 255.0f);
  EXPECT_EQ(c->mean, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  // Elements are positional, and optional ones may be left off the end: 0.5 is rescale, the inner
  // array is mean, and stdev keeps its default.
  auto a = parse_clip_config(R"([32, 4, 1.0, 0.0, 8, 1, 0.5, [0, 0, 0]])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->padTokenId, 1);
  EXPECT_EQ(a->mean, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(a->stdev, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));

  // Each fragment need only occur somewhere in the error. A quoted number is a wrong type, while
  // -1 is a number outside the field's range, and the two are reported differently.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"imageSize": 1, "dim": 1, "logitScale": 1, "logitBias": 1, "maxTextLen": 1})", "missing field `padTokenId`"},
      {R"({"imageSize": 1, "imageSize": 1})", "duplicate field `imageSize`"},
      {R"({"imageSize": "1"})", "invalid type"},
      {R"({"imageSize": -1})", "invalid value"},
      {R"({"imageSize": 1, "dim": 1, "logitScale": 1, "logitBias": 1, "maxTextLen": 1, "padTokenId": 0, "mean": [1]})",
       "invalid length 1"},
      {"[1, 2]", "ClipConfig"},
  };
  for (const auto& [text, part] : bad) {
    auto r = parse_clip_config(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(part), std::string::npos) << r.error();
  }
}

TEST(ClipVocabulary, FileOrBuiltIn) {
  // Lines are trimmed, including the carriage return, and blank and comment lines are dropped.
  // Inner spaces, letter case and duplicates are kept.
  EXPECT_EQ(parse_general_tags("  cat  \r\n# dog\n\n Big Cat\ncat"), (std::vector<std::string>{"cat", "Big Cat", "cat"}));
  test::TempDir dir;
  auto builtin = general_tags_vocabulary(dir.path());
  ASSERT_EQ(builtin.size(), 359u);
  EXPECT_EQ(builtin.front(), "person");
  EXPECT_EQ(builtin.back(), "work in progress");
  // A file that yields no tags counts as no file, so the built-in list is used instead of an empty
  // vocabulary.
  write_file(dir / "models/embeddings/general_tags.txt", "# only\n\n  # comments\n");
  EXPECT_EQ(general_tags_vocabulary(dir.path()).size(), 359u);
  write_file(dir / "models/embeddings/general_tags.txt", " cat \n# dog\n");
  EXPECT_EQ(general_tags_vocabulary(dir.path()), (std::vector<std::string>{"cat"}));
}

TEST(ClipScores, NormalizeAndZeroShot) {
  std::vector<float> v{3, 4};
  l2_normalize(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  // Dividing by a length of zero would fill the vector with NaN, so a zero vector must come back
  // unchanged.
  std::vector<float> zero{0, 0};
  l2_normalize(zero);
  EXPECT_EQ(zero, (std::vector<float>{0, 0}));

  ClipConfig cfg;
  cfg.logitScale = 10;
  cfg.logitBias = -5;
  std::vector<VocabularyEntry> vocab{{"red", {1, 0}}, {"green", {0, 1}}, {"half", {0.5f, 0}}};
  // With scale 10 and bias -5, "red" gives 10 * 1 - 5 = 5, about 0.993. "green" gives -5, about
  // 0.007, and is dropped. "half" gives 10 * 0.5 - 5 = 0.
  auto tags = zero_shot_tags(std::vector<float>{1, 0}, vocab, cfg);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].name, "red");
  EXPECT_EQ(tags[0].source, "clip");
  EXPECT_NEAR(tags[0].score, 1 / (1 + std::exp(-5.0f)), 1e-6);
  EXPECT_EQ(tags[1].name, "half");  // sigmoid(0) = 0.5
  // A zero embedding scores every entry at sigmoid(bias).
  cfg.logitBias = 0;
  EXPECT_EQ(zero_shot_tags(std::vector<float>{0, 0}, vocab, cfg).size(), 3u);
  // Just under 0.15 gives nothing.
  cfg.logitBias = std::log(0.149f / 0.851f);
  // log(p / (1 - p)) is the inverse of the sigmoid, so this bias gives every entry a score of
  // 0.149.
  EXPECT_TRUE(zero_shot_tags(std::vector<float>{0, 0}, vocab, cfg).empty());
}

// The best few are those of a stable sort by score: highest first,
// vocabulary order among equal scores, entries under 0.15 left out.
TEST(ClipScores, BestZeroShotTags) {
  ClipConfig cfg;
  cfg.logitScale = 10;
  cfg.logitBias = -5;
  std::vector<VocabularyEntry> vocab;
  // i % 7 yields only seven different scores, so ties are frequent and the order among equals is
  // really tested. Remainders 0 and 1 fall under 0.15 (1/6 gives about 0.03, 2/6 about 0.16),
  // which leaves 42 of the 60 entries.
  for (int i = 0; i < 60; ++i) {
    const float a = float(i % 7) / 6.0f;
    vocab.push_back({"t" + std::to_string(i), {a, 1.0f - a}});
  }
  // Logits of 995 and 895 both round to a score of exactly 1, so these two tie and must keep
  // vocabulary order, although they lead the result from the end of the list.
  vocab.push_back({"saturated", {100.0f, 0.0f}});
  vocab.push_back({"also saturated", {90.0f, 0.0f}});
  const std::vector<float> image{1.0f, 0.0f};
  // The limits cover none, one, cuts within a group of ties, and 200, which exceeds the 44 entries
  // that pass.
  for (const std::size_t limit : {0u, 1u, 5u, 16u, 200u}) {
    auto expected = zero_shot_tags(image, vocab, cfg);
    // The reference answer sorts everything. Stability keeps vocabulary order among equal scores,
    // and strong_order is a total order on floats, as a sort comparison requires.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const ExpertTag& a, const ExpertTag& b) { return std::strong_order(a.score, b.score) > 0; });
    if (expected.size() > limit) expected.resize(limit);
    const auto got = best_zero_shot_tags(image, vocab, cfg, limit);
    ASSERT_EQ(got.size(), expected.size()) << limit;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, expected[i].name) << limit << " " << i;
      // Scores are compared exactly, so both functions have to do the same float arithmetic.
      EXPECT_EQ(got[i].score, expected[i].score);
      EXPECT_EQ(got[i].source, "clip");
    }
  }
}

// The embeddings component from the generated models.
struct ClipFolder {
  test::TempDir app;
  // Built from app, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path dir = app / "models/embeddings";
  // The arguments swap in a misbehaving tower, while the tokenizer, config and tag list stay
  // valid, so a failure can be traced to that tower.
  explicit ClipFolder(const char* text_model = "clip_text.onnx", const char* vision_model = "clip_vision.onnx") {
    std::filesystem::create_directories(dir);
    const auto m = test::test_models_dir();
    std::filesystem::copy_file(m / text_model, dir / "text_model.onnx");
    std::filesystem::copy_file(m / vision_model, dir / "vision_model.onnx");
    std::filesystem::copy_file(m / "clip_tokenizer.json", dir / "tokenizer.json");
    std::filesystem::copy_file(m / "clip_config.json", dir / "model_config.json");
    // Three tags replace the long built-in list, which keeps the expected vocabulary and scores
    // small.
    write_file(dir / "general_tags.txt", "red\ngreen\nblue\n");
  }
};

// 64 pixels of one colour, so the generated vision tower, which embeds an image as its mean, gives
// a predictable vector.
RgbImage flat(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbImage img{8, 8, {}};
  for (int i = 0; i < 64; ++i) img.pixels.insert(img.pixels.end(), {r, g, b});
  return img;
}

TEST(ClipExpert, EmbedsTagsAndTexts) {
  ClipFolder folder;
  auto loaded = load_clip_expert(test::real_runtime(), folder.dir, 2);
  ASSERT_TRUE(loaded) << loaded.error();
  auto& clip = static_cast<ClipExpert&>(**loaded);
  EXPECT_EQ(clip.id(), "clip");
  EXPECT_EQ(clip.version(), "siglip2-large-1");
  ASSERT_EQ(clip.vocabulary().size(), 3u);
  EXPECT_EQ(clip.vocabulary()[1].tag, "green");
  // Vocabulary vectors are ready before the first run. The colours use the first three of the four
  // dimensions.
  EXPECT_EQ(clip.vocabulary()[1].embedding, (std::vector<float>{0, 1, 0, 0}));

  auto out = clip.run(flat(255, 0, 0));
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->embedding);
  ASSERT_EQ(out->embedding->size(), 4u);
  EXPECT_NEAR((*out->embedding)[0], 1.0f, 1e-5);
  // A pure red image lines up with "red" alone; "green" and "blue" have a dot product near 0 and
  // fall under the 0.15 floor.
  ASSERT_EQ(out->tags.size(), 1u);
  EXPECT_EQ(out->tags[0].name, "red");
  EXPECT_NEAR(out->tags[0].score, 1 / (1 + std::exp(-5.0f)), 1e-4);
  EXPECT_FALSE(out->description);
  EXPECT_FALSE(out->ocrText);

  // A grey image: unit length over three channels, every score the same.
  out = clip.run(flat(128, 128, 128));
  ASSERT_TRUE(out);
  float norm = 0;
  // The sum of squares is checked without a root, since a length of 1 squares to 1. Three equal
  // channels contribute a third each.
  for (float x : *out->embedding) norm += x * x;
  EXPECT_NEAR(norm, 1.0f, 1e-5);

  // Texts as given; an unknown word falls back to bytes and embeds as nothing.
  auto v = encode_texts(clip.text_encoder(), std::vector<std::string>{"a photo of blue.", "zebra"});
  ASSERT_TRUE(v) << v.error();
  // Only the colour word contributes, so the surrounding words do not shift the result.
  EXPECT_EQ((*v)[0], (std::vector<float>{0, 0, 1, 0}));
  EXPECT_EQ((*v)[1], (std::vector<float>{0, 0, 0, 0}));
  // No texts is a success with an empty list, not an error.
  auto none = encode_texts(clip.text_encoder(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ClipExpert, BrokenComponentsAreRefused) {
  auto& rt = test::real_runtime();
  {
    // The shape reads as 3 tags, 16 token positions and 4 dimensions. The text tower runs over the
    // vocabulary during loading, so a missing pooling step is caught there.
    ClipFolder f("clip_text_unpooled.onnx");
    auto e = load_clip_expert(rt, f.dir, 2);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().rfind("text model output is rank 3 ([3, 16, 4]); expected pooled [N, dim].", 0), 0u) << e.error();
  }
  {
    ClipFolder f("clip_text.onnx", "clip_vision_unpooled.onnx");
    auto e = load_clip_expert(rt, f.dir, 2);
    // Loading does not run the vision tower, so its 12 values in place of 4 are noticed only by
    // run.
    ASSERT_TRUE(e) << e.error();
    auto out = (*e)->run(flat(1, 2, 3));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(),
              "vision model produced 12 values; expected a pooled 4-dim embedding. Re-export the vision tower with a "
              "pooled output.");
  }
  {
    ClipFolder f;
    // The config parses, and the disagreement appears only when its dim is compared with the size
    // the text tower really returns.
    write_file(f.dir / "model_config.json", R"({"imageSize": 32, "dim": 8, "logitScale": 1, "logitBias": 0,
        "maxTextLen": 16, "padTokenId": 0})");
    auto e = load_clip_expert(rt, f.dir, 2);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "text model embedding dim 4 != model_config.json dim 8 \u2014 re-export the model");
  }
  // Rows pair up by index with the prefixes below, so both arrays must be changed together. The
  // last text is cut off before its closing braces.
  const std::pair<std::string, std::string> files[] = {
      {"model_config.json", R"({"imageSize": 32, "dim": 4, "logitScale": 1, "logitBias": 0, "maxTextLen": 16})"},
      {"model_config.json", R"({"imageSize": 32, "dim": 0, "logitScale": 1, "logitBias": 0, "maxTextLen": 16, "padTokenId": 0})"},
      {"model_config.json", R"({"imageSize": true})"},
      {"tokenizer.json", "{\"model\": {\"vocab\": {\"a\": 0}"},
  };
  const char* const prefixes[] = {"parse model_config.json: missing field `padTokenId`", "parse model_config.json: dim is 0",
                                  "parse model_config.json: invalid type", "load tokenizer.json: the file ends"};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    // A new folder for each row keeps an earlier broken file from causing the next failure.
    ClipFolder f;
    write_file(f.dir / files[i].first, files[i].second);
    auto e = load_clip_expert(rt, f.dir, 2);
    ASSERT_FALSE(e) << i;
    EXPECT_EQ(e.error().rfind(prefixes[i], 0), 0u) << e.error();
  }
  {
    ClipFolder f;
    // A missing tokenizer must give the same prefix as a damaged one.
    std::filesystem::remove(f.dir / "tokenizer.json");
    auto e = load_clip_expert(rt, f.dir, 2);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().rfind("load tokenizer.json: ", 0), 0u) << e.error();
    // It says what to do about it.
    EXPECT_TRUE(e.error().ends_with(" (download \"General tags + semantic search\" again to replace the file)"))
        << e.error();
  }
}

}  // namespace
}  // namespace lumora::ai::experts
