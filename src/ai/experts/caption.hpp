// The caption expert: a vision encoder, a token embedding, a text encoder
// and a decoder run greedily one token at a time over the whole sequence
// (empty past tensors, the cache branch off), then the tokenizer's text.
#pragma once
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

struct CaptionConfig {
  std::uint32_t imageSize = 0;
  std::uint64_t numHeads = 0;
  std::uint64_t headDim = 0;
  std::uint32_t decoderStartTokenId = 0;
  std::uint32_t eosTokenId = 0;
  std::uint64_t maxNewTokens = 0;
  std::string prompt;
};
Result<CaptionConfig> parse_caption_config(std::string_view text);

// The index of the largest of the last `vocab` values (IEEE total order,
// the later index on a tie); the caller checked 0 < vocab <= size.
std::uint32_t caption_argmax(std::span<const float> logits, std::size_t vocab);

// A float array with its shape.
struct FloatArray {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

class CaptionExpert final : public Expert {
 public:
  struct Sessions {
    InferenceSession vision, embed, encoder, decoder;
  };
  CaptionExpert(Tokenizer tokenizer, Sessions sessions, const CaptionConfig& config, std::vector<std::int64_t> prompt_ids);
  std::string_view id() const override { return "cap"; }
  std::string_view version() const override { return "florence2-1"; }
  Result<ExpertOutput> run(const RgbImage& image) override;

  Result<FloatArray> embed_tokens(std::span<const std::int64_t> ids) const;
  // The generated ids after the start token, from the encoder's states.
  Result<std::vector<std::uint32_t>> greedy_decode(const FloatArray& hidden) const;
  const std::vector<std::int64_t>& prompt_ids() const { return prompt_ids_; }

 private:
  Tokenizer tokenizer_;
  Sessions s_;
  CaptionConfig config_;
  std::vector<std::int64_t> prompt_ids_;
  std::vector<std::string> past_names_;
  bool cache_branch_ = false;
};

// The four models, `model_config.json` and `tokenizer.json` of the folder.
Result<std::unique_ptr<Expert>> load_caption_expert(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                                    int threads);

}  // namespace lumora::ai::experts
