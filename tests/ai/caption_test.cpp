// The caption expert on the real runtime with the generated graphs: one-hot
// token embeddings and a shift-matrix decoder that walks "A red square."
// and then the end token; its broken and endless forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai/experts/caption.hpp"
#include "ai_test_support.hpp"

namespace lumora::ai::experts {
namespace {

using test::write_file;

// Tests work outwards from the config parser and the token choice to the whole expert. Each expert
// test fills a scratch CaptionFolder with generated files, may swap or rewrite one, and then calls
// load_caption_expert, so changes to the folder have to come before the load. The inference
// runtime comes from test::real_runtime, which is loaded once and shared by the tests. Failures
// are checked at the stage where they show: some stop the load, others appear only when run is
// called.
TEST(CaptionConfig, Parses) {
  auto c = parse_caption_config(R"({"imageSize": 768, "numHeads": 12, "headDim": 64, "decoderStartTokenId": 2,
      "eosTokenId": 2, "maxNewTokens": 64, "prompt": "<DESCRIBE>", "extra": null})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->prompt, "<DESCRIBE>");
  // The array form is read by position in the key order of the object above: the sixth element, 5,
  // is maxNewTokens and "p" is the prompt.
  auto a = parse_caption_config(R"([8, 1, 2, 3, 4, 5, "p"])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->maxNewTokens, 5u);
  // Each row pairs an input with a fragment its error must contain. The last three objects lack
  // other fields too, yet the expected error concerns the value or the repeated key, so those
  // problems have to be reported ahead of missing fields.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"imageSize": 8, "numHeads": 1, "headDim": 2, "decoderStartTokenId": 3, "eosTokenId": 4, "maxNewTokens": 5})",
       "missing field `prompt`"},
      {R"([8, 1, 2])", "struct CaptionConfig with 7 elements"},
      {R"({"imageSize": 1.5})", "invalid type"},
      {R"({"eosTokenId": 5000000000})", "invalid value"},
      {R"({"prompt": "a", "prompt": "b"})", "duplicate field `prompt`"},
  };
  for (const auto& [text, part] : bad) {
    auto r = parse_caption_config(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(part), std::string::npos) << r.error();
  }
}

TEST(CaptionArgmax, LastRowAndLaterIndexOnTies) {
  // Seven values with a row width of 4 leave the row to be counted from the end; scanning the
  // whole buffer would pick one of the 9s. The two 5s tie at 1 and 2, and the later index wins.
  const std::vector<float> logits{9, 9, 9, 1, 5, 5, 2};
  EXPECT_EQ(caption_argmax(logits, 4), 2u);  // the last four: 1 5 5 2
  EXPECT_EQ(caption_argmax(std::vector<float>{3, std::numeric_limits<float>::infinity(), 0}, 3), 1u);
  EXPECT_EQ(caption_argmax(std::vector<float>{1}, 1), 0u);
}

// Lays out a caption component under the file names the loader expects. The decoder argument picks
// the generated graph stored as decoder_model_merged.onnx, which is how tests vary the token
// sequence.
struct CaptionFolder {
  test::TempDir dir;
  explicit CaptionFolder(const char* decoder = "cap_decoder.onnx") {
    const auto m = test::test_models_dir();
    std::filesystem::copy_file(m / "cap_vision.onnx", dir / "vision_encoder.onnx");
    std::filesystem::copy_file(m / "cap_embed.onnx", dir / "embed_tokens.onnx");
    std::filesystem::copy_file(m / "cap_encoder.onnx", dir / "encoder_model.onnx");
    std::filesystem::copy_file(m / decoder, dir / "decoder_model_merged.onnx");
    std::filesystem::copy_file(m / "caption_tokenizer.json", dir / "tokenizer.json");
    std::filesystem::copy_file(m / "caption_config.json", dir / "model_config.json");
  }
  // Replaces the whole config, not one field, so the other values are repeated here. It has no
  // effect on an expert already loaded.
  void max_new_tokens(int n) {
    write_file(dir / "model_config.json",
               fmt::format(R"({{"imageSize": 32, "numHeads": 2, "headDim": 2, "decoderStartTokenId": 2, "eosTokenId": 2,
                   "maxNewTokens": {}, "prompt": "A red square."}})",
                           n));
  }
};

// 4 x 4 pixels with 3 channels make the 48 bytes.
const RgbImage GREY{4, 4, std::vector<std::uint8_t>(48, 100)};

TEST(CaptionExpert, WritesTheShiftDecodersCaption) {
  for (const char* decoder : {"cap_decoder.onnx", "cap_decoder_plain.onnx"}) {
    CaptionFolder f(decoder);
    auto loaded = load_caption_expert(test::real_runtime(), f.dir.path(), 2);
    ASSERT_TRUE(loaded) << loaded.error();
    // The cast reaches CaptionExpert members such as prompt_ids(). It is unchecked, so it relies
    // on the loader having made this type.
    auto& cap = static_cast<CaptionExpert&>(**loaded);
    EXPECT_EQ(cap.id(), "cap");
    EXPECT_EQ(cap.version(), "florence2-1");
    EXPECT_EQ(cap.prompt_ids(), (std::vector<std::int64_t>{0, 3, 4, 5, 6, 2}));
    auto out = cap.run(GREY);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->description) << decoder;
    EXPECT_EQ(*out->description, "A red square.");
    EXPECT_TRUE(out->tags.empty());
    EXPECT_FALSE(out->ocrText);
    EXPECT_FALSE(out->embedding);
  }
}

TEST(CaptionExpert, StopsAtTheLengthLimit) {
  struct Case {
    const char* decoder;
    int max;
    std::optional<std::string> description;
  };
  // With one token each for "A", "red", "square" and the full stop, a limit of 7 gives those four
  // and then three more. A limit of 0, or an end token straight away, leaves the description
  // absent.
  const Case cases[] = {
      {"cap_decoder_endless.onnx", 7, "A red square. red square."},  // never emits the end token
      {"cap_decoder.onnx", 2, "A red"},
      {"cap_decoder.onnx", 0, std::nullopt},
      {"cap_decoder_eos_first.onnx", 20, std::nullopt},
  };
  for (const auto& c : cases) {
    CaptionFolder f(c.decoder);
    f.max_new_tokens(c.max);
    auto loaded = load_caption_expert(test::real_runtime(), f.dir.path(), 2);
    ASSERT_TRUE(loaded) << loaded.error();
    auto out = (*loaded)->run(GREY);
    ASSERT_TRUE(out) << out.error();
    // Optionals are compared whole, so an empty string would not pass for an absent description.
    EXPECT_EQ(out->description, c.description) << c.decoder << " " << c.max;
  }
}

TEST(CaptionExpert, BrokenComponentsAreRefused) {
  {
    // A last dimension of 0 leaves no token to choose from, so run must return an error instead of
    // an index.
    CaptionFolder f("cap_decoder_empty.onnx");
    auto loaded = load_caption_expert(test::real_runtime(), f.dir.path(), 2);
    ASSERT_TRUE(loaded) << loaded.error();
    auto out = (*loaded)->run(GREY);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "decoder returned malformed logits (shape [1, 1, 0], 0 values)");
  }
  {
    CaptionFolder f;
    // CaptionFolder has already put a file here, so the copy must be allowed to overwrite. The
    // replacement graph loads normally; its two-dimensional output is refused only once it has
    // run.
    std::filesystem::copy_file(test::test_models_dir() / "clip_vision.onnx", f.dir / "vision_encoder.onnx",
                               std::filesystem::copy_options::overwrite_existing);
    auto loaded = load_caption_expert(test::real_runtime(), f.dir.path(), 2);
    ASSERT_TRUE(loaded) << loaded.error();
    auto out = (*loaded)->run(GREY);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "unexpected vision_encoder output shape: [1, 4]");
  }
  const std::pair<const char*, const char*> broken[] = {
      {"model_config.json", "parse model_config.json: missing field `prompt`"},
      {"tokenizer.json", "load tokenizer.json: "},
  };
  for (const auto& [file, prefix] : broken) {
    CaptionFolder f;
    // Both replacements are well-formed JSON, so the refusal comes from their content: a config
    // without its prompt, and a vocabulary that lists "a" twice.
    if (std::string_view(file) == "model_config.json")
      write_file(f.dir / file, R"({"imageSize": 32, "numHeads": 2, "headDim": 2, "decoderStartTokenId": 2,
          "eosTokenId": 2, "maxNewTokens": 4})");
    else
      write_file(f.dir / file, R"({"model": {"vocab": {"a": 0, "a": 1}}})");
    auto loaded = load_caption_expert(test::real_runtime(), f.dir.path(), 2);
    ASSERT_FALSE(loaded);
    // rfind with position 0 tests only the start of the string, so a result of 0 means the error
    // begins with the prefix.
    EXPECT_EQ(loaded.error().rfind(prefix, 0), 0u) << loaded.error();
  }
  CaptionFolder f;
  std::filesystem::remove(f.dir / "embed_tokens.onnx");
  auto loaded = load_caption_expert(test::real_runtime(), f.dir.path(), 2);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().rfind("load model ", 0), 0u) << loaded.error();
}

}  // namespace
}  // namespace lumora::ai::experts
