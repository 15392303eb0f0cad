// The image-text embedding expert: an image tower gives the unit-length
// image embedding, a text tower embeds the general-tag vocabulary once at
// load, and each image is scored against that vocabulary (zero-shot tags).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/experts/expert.hpp"
#include "ai/runtime.hpp"
#include "ai/tokenizer.hpp"

namespace lumora::ai::experts {

inline constexpr std::uint64_t CLIP_CONFIG_MAX_BYTES = 1u << 20;
inline constexpr std::uint64_t GENERAL_TAGS_MAX_BYTES = 4u << 20;
inline constexpr std::size_t CLIP_MAX_TAGS = 16;
inline constexpr std::size_t CLIP_PROMPT_CHUNK = 64;

struct ClipConfig {
  std::uint32_t imageSize = 0;
  std::uint64_t dim = 0;
  float logitScale = 0.0f;
  float logitBias = 0.0f;
  std::uint64_t maxTextLen = 0;
  std::int64_t padTokenId = 0;
  float rescale = 1.0f / 255.0f;
  std::array<float, 3> mean{0.5f, 0.5f, 0.5f};
  std::array<float, 3> stdev{0.5f, 0.5f, 0.5f};
};
// The object form (keys in any order, unknown keys skipped, a key given
// twice refused) or the array form; the reader's own texts.
Result<ClipConfig> parse_clip_config(std::string_view text);

struct TextEncoder {
  ClipConfig config;
  Tokenizer tokenizer;
  InferenceSession session;
};

struct VocabularyEntry {
  std::string tag;
  std::vector<float> embedding;
};

// `model_config.json`, `tokenizer.json` and `text_model.onnx` of the folder.
Result<TextEncoder> load_text_encoder(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                      int threads);
// One unit vector per text, in order.
Result<std::vector<std::vector<float>>> encode_texts(const TextEncoder& encoder, std::span<const std::string> texts);

// The tags of general_tags.txt text: LF lines (CR removed), trimmed, blank
// and "#" lines skipped.
std::vector<std::string> parse_general_tags(std::string_view text);
// <app data>/models/embeddings/general_tags.txt, else the built-in list.
std::vector<std::string> general_tags_vocabulary(const std::filesystem::path& app_data_dir);

void l2_normalize(std::span<float> v);
// The tags scoring at least 0.15, in vocabulary order.
std::vector<ExpertTag> zero_shot_tags(std::span<const float> image, const std::vector<VocabularyEntry>& vocabulary,
                                      const ClipConfig& config);

// The `limit` best of those, highest score first, vocabulary order among equals.
std::vector<ExpertTag> best_zero_shot_tags(std::span<const float> image, const std::vector<VocabularyEntry>& vocabulary,
                                           const ClipConfig& config, std::size_t limit);

class ClipExpert final : public Expert {
 public:
  ClipExpert(TextEncoder text, InferenceSession vision, std::string vision_input, std::vector<VocabularyEntry> vocabulary)
      : text_(std::move(text)),
        vision_(std::move(vision)),
        vision_input_(std::move(vision_input)),
        vocabulary_(std::move(vocabulary)) {}
  std::string_view id() const override { return "clip"; }
  std::string_view version() const override { return "siglip2-large-1"; }
  Result<ExpertOutput> run(const RgbImage& image) override;
  const std::vector<VocabularyEntry>& vocabulary() const { return vocabulary_; }
  const TextEncoder& text_encoder() const { return text_; }

 private:
  TextEncoder text_;
  InferenceSession vision_;
  std::string vision_input_;
  std::vector<VocabularyEntry> vocabulary_;
};

// The expert of <app data>/models/embeddings with its vocabulary embedded.
Result<std::unique_ptr<Expert>> load_clip_expert(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                                 int threads);

}  // namespace lumora::ai::experts
