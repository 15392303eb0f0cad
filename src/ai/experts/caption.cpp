/*
 * Turns an image into a caption with four ONNX models and a tokenizer. The loader reads the
 * configuration and the prompt's ids once; each run then sends the pixels through the vision
 * model, appends the embedded prompt to the visual features, encodes the joined sequence and lets
 * the greedy decoder pick ids until the end token or the limit. The embedding model serves both
 * the prompt and the tokens generated so far. Tensors are handed to the sessions as raw pointers,
 * so each buffer must stay alive until its run returns. The first failure ends the work and comes
 * back as text.
 */
#include "ai/experts/caption.hpp"

#include <algorithm>
#include <compare>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/file_read.hpp"
#include "base/json_strict.hpp"
#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::ai::experts {

namespace {

namespace jsc = lumora::json_strict;

constexpr std::uint64_t CAPTION_CONFIG_MAX_BYTES = 1u << 20;

std::string cap_shape_text(const std::vector<std::int64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// A rank-3 output copied out of the run's buffers.
Result<FloatArray> cap_rank3(const RunOutputs& outputs, const char* what) {
  auto f = extract_f32_output(outputs, outputs.at(0));
  if (!f) return err(f.error());
  if (f->shape.size() != 3) return err(fmt::format("unexpected {} output shape: {}", what, cap_shape_text(f->shape)));
  std::size_t count = 1;
  // A negative dimension counts as 0 instead of wrapping to a huge unsigned number, so such a
  // shape passes the next test only when there are no values at all.
  for (auto d : f->shape) count *= d < 0 ? 0 : static_cast<std::size_t>(d);
  // Later code derives positions and tensor shapes from `shape` but byte sizes from `values`, so
  // the two must agree here: [1, 4, 8] needs exactly 32 values.
  if (count != f->values.size())
    return err(fmt::format("{} reshape: {} values for the shape {}", std::string_view(what) == "vision_encoder" ? "vision"
                                                                       : std::string_view(what) == "encoder" ? "encoder"
                                                                                                              : "embed",
                           f->values.size(), cap_shape_text(f->shape)));
  // The values are copied so that the result can be used after the caller's `outputs` is gone.
  return FloatArray{f->shape, std::vector<float>(f->values.begin(), f->values.end())};
}

}  // namespace

// `keys`, `required` and the switch below share one index order, so a key added or moved in one
// must be changed in all three. Every key is required. The value range is not checked here; the
// loader rejects an imageSize of 0 afterwards.
Result<CaptionConfig> parse_caption_config(std::string_view text) {
  static constexpr std::string_view keys[] = {"imageSize",  "numHeads",     "headDim", "decoderStartTokenId",
                                              "eosTokenId", "maxNewTokens", "prompt"};
  static constexpr bool required[] = {true, true, true, true, true, true, true};
  CaptionConfig cfg;
  auto c = jsc::Cursor::over_text(text);
  jsc::RecordShape shape{"CaptionConfig", keys, required, {}};
  auto s = jsc::read_record(c, shape, [&](std::size_t i, jsc::Cursor& f) -> jsc::Status {
    switch (i) {
      case 0: return jsc::read_unsigned(f, "u32", cfg.imageSize);
      case 1: return jsc::read_unsigned(f, "u64", cfg.numHeads);
      case 2: return jsc::read_unsigned(f, "u64", cfg.headDim);
      case 3: return jsc::read_unsigned(f, "u32", cfg.decoderStartTokenId);
      case 4: return jsc::read_unsigned(f, "u32", cfg.eosTokenId);
      case 5: return jsc::read_unsigned(f, "u64", cfg.maxNewTokens);
      default: return jsc::read_string(f, cfg.prompt);
    }
  });
  if (!s) return err(s.error());
  if (auto f = c.finish(); !f) return err(f.error());
  return cfg;
}

std::uint32_t caption_argmax(std::span<const float> logits, std::size_t vocab) {
  // The decoder gives one row of scores per position and only the last row predicts the next
  // token. With 12 values and a vocab of 4 the row starts at index 8, and the answer is counted
  // from there, 0 to 3.
  const auto last = logits.subspan(logits.size() - vocab);
  std::size_t best = 0;
  for (std::size_t i = 1; i < last.size(); ++i)
    if (std::strong_order(last[i], last[best]) >= 0) best = i;
  return static_cast<std::uint32_t>(best);
}

// The names are read from `s_`, since `sessions` has already been moved from. The past inputs are
// collected by prefix, so the number of decoder layers need not be configured, and the cache
// switch is fed only to a decoder that declares it.
CaptionExpert::CaptionExpert(Tokenizer tokenizer, Sessions sessions, const CaptionConfig& config,
                             std::vector<std::int64_t> prompt_ids)
    : tokenizer_(std::move(tokenizer)), s_(std::move(sessions)), config_(config), prompt_ids_(std::move(prompt_ids)) {
  for (const auto& name : s_.decoder.input_names()) {
    if (name.starts_with("past_key_values.")) past_names_.push_back(name);
    if (name == "use_cache_branch") cache_branch_ = true;
  }
}

// Runs the ids as a batch of one, shape [1, n], and gives their embeddings as a rank-3 array. The
// model's first input is used whatever its name is, hence the check that there is one.
Result<FloatArray> CaptionExpert::embed_tokens(std::span<const std::int64_t> ids) const {
  if (s_.embed.input_names().empty()) return err("embed_tokens model has no inputs");
  auto outputs = s_.embed.run({{s_.embed.input_names().front(), ort::ELEMENT_INT64,
                                {1, static_cast<std::int64_t>(ids.size())}, ids.data(), ids.size_bytes()}});
  if (!outputs) return err("embed_tokens: " + outputs.error());
  return cap_rank3(*outputs, "embed_tokens");
}

// Without a cache each step embeds and decodes the whole sequence again. With start id 0 and end
// id 1, predictions 7, 9, 1 grow the tokens from {0} to {0, 7} to {0, 7, 9}, then stop and return
// {7, 9}. A maxNewTokens of 0 returns an empty list; reaching the limit is not an error.
Result<std::vector<std::uint32_t>> CaptionExpert::greedy_decode(const FloatArray& hidden) const {
  const std::int64_t positions = hidden.shape[1];
  const std::vector<std::int64_t> mask(static_cast<std::size_t>(positions), 1);
  const std::int64_t heads = static_cast<std::int64_t>(config_.numHeads);
  const std::int64_t head_dim = static_cast<std::int64_t>(config_.headDim);
  static const float no_past = 0.0f;  // an empty tensor still needs an address
  const bool cache_off = false;
  std::vector<std::int64_t> tokens{config_.decoderStartTokenId};
  std::vector<TensorInput> inputs;
  for (std::uint64_t step = 0; step < config_.maxNewTokens; ++step) {
    auto embeds = embed_tokens(tokens);
    if (!embeds) return err(embeds.error());
    // The entries point into this step's `embeds`, which is freed when the step ends, so the list
    // is rebuilt each time rather than reused.
    inputs.clear();
    inputs.push_back({"encoder_attention_mask", ort::ELEMENT_INT64, {1, positions}, mask.data(),
                      mask.size() * sizeof(std::int64_t)});
    inputs.push_back({"encoder_hidden_states", ort::ELEMENT_FLOAT, hidden.shape, hidden.values.data(),
                      hidden.values.size() * sizeof(float)});
    inputs.push_back({"inputs_embeds", ort::ELEMENT_FLOAT, embeds->shape, embeds->values.data(),
                      embeds->values.size() * sizeof(float)});
    // The third dimension, the past length, is 0, so the tensor has no elements and a byte size of
    // 0; the pointer only has to be non-null.
    for (const auto& name : past_names_) inputs.push_back({name, ort::ELEMENT_FLOAT, {1, heads, 0, head_dim}, &no_past, 0});
    if (cache_branch_) inputs.push_back({"use_cache_branch", ort::ELEMENT_BOOL, {1}, &cache_off, sizeof(bool)});
    auto outputs = s_.decoder.run(inputs);
    if (!outputs) return err("decoder: " + outputs.error());
    auto logits = extract_f32_output(*outputs, outputs->at(0));
    if (!logits) return err(logits.error());
    const std::int64_t v = logits->shape.empty() ? 0 : logits->shape.back();
    // Guarantees what caption_argmax needs, 0 < vocab <= size. A scalar output has an empty shape,
    // gives v = 0 and is refused here too.
    if (v <= 0 || static_cast<std::uint64_t>(v) > logits->values.size())
      return err(fmt::format("decoder returned malformed logits (shape {}, {} values)", cap_shape_text(logits->shape),
                             logits->values.size()));
    const std::uint32_t next = caption_argmax(logits->values, static_cast<std::size_t>(v));
    // The end token is left before it is stored, so it never reaches the tokenizer.
    if (next == config_.eosTokenId) break;
    tokens.push_back(next);
  }
  return std::vector<std::uint32_t>(tokens.begin() + 1, tokens.end());
}

Result<ExpertOutput> CaptionExpert::run(const RgbImage& image) {
  const auto pixels =
      prepare_stretched_input(image, config_.imageSize, 1.0f / 255.0f, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f});
  if (s_.vision.input_names().empty()) return err("vision_encoder model has no inputs");
  const std::int64_t side = config_.imageSize;
  auto vout = s_.vision.run({{s_.vision.input_names().front(), ort::ELEMENT_FLOAT, {1, 3, side, side}, pixels.data(),
                              pixels.size() * sizeof(float)}});
  if (!vout) return err("vision_encoder: " + vout.error());
  auto visual = cap_rank3(*vout, "vision_encoder");
  if (!visual) return err(visual.error());
  auto prompt = embed_tokens(prompt_ids_);
  if (!prompt) return err(prompt.error());
  // Joining along the position axis needs a batch of one on both sides and the same embedding
  // width.
  if (visual->shape[0] != 1 || prompt->shape[0] != 1 || visual->shape[2] != prompt->shape[2])
    return err(fmt::format("concat embeds: the visual features {} and the prompt embeddings {} do not join",
                           cap_shape_text(visual->shape), cap_shape_text(prompt->shape)));
  FloatArray joined{{1, visual->shape[1] + prompt->shape[1], visual->shape[2]}, std::move(visual->values)};
  // With a batch of one the rows lie one after another, so appending the values is the whole join:
  // [1, 50, 8] and [1, 6, 8] become [1, 56, 8], image first, then prompt.
  joined.values.insert(joined.values.end(), prompt->values.begin(), prompt->values.end());
  // All ones, because neither the visual features nor the prompt contain padding.
  const std::vector<std::int64_t> mask(static_cast<std::size_t>(joined.shape[1]), 1);
  auto eout = s_.encoder.run({{"inputs_embeds", ort::ELEMENT_FLOAT, joined.shape, joined.values.data(),
                               joined.values.size() * sizeof(float)},
                              {"attention_mask", ort::ELEMENT_INT64, {1, joined.shape[1]}, mask.data(),
                               mask.size() * sizeof(std::int64_t)}});
  if (!eout) return err("encoder: " + eout.error());
  auto hidden = cap_rank3(*eout, "encoder");
  if (!hidden) return err(hidden.error());
  auto ids = greedy_decode(*hidden);
  if (!ids) return err(ids.error());
  auto text = tokenizer_.decode(*ids, true);
  if (!text) return err("detokenize: " + text.error());
  ExpertOutput out;
  const auto trimmed = metadata::trim_unicode_ws(*text);
  // A caption of nothing but white space leaves the description as it was initialised.
  if (!trimmed.empty()) out.description = std::string(trimmed);
  return out;
}

Result<std::unique_ptr<Expert>> load_caption_expert(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                                    int threads) {
  auto bytes = read_regular_file(component_dir / "model_config.json", {CAPTION_CONFIG_MAX_BYTES, false});
  const std::string again = download_again("captions");
  if (!bytes) return err("read model_config.json: " + bytes.error().message() + again);
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return err("read model_config.json: the file is not UTF-8 text" + again);
  auto cfg = parse_caption_config(text);
  if (!cfg) return err("parse model_config.json: " + cfg.error() + again);
  if (cfg->imageSize == 0) return err("parse model_config.json: imageSize is 0" + again);
  auto tok = Tokenizer::load(component_dir / "tokenizer.json");
  if (!tok) return err("load tokenizer.json: " + tok.error() + again);
  auto prompt = tok->encode(cfg->prompt, true);
  if (!prompt) return err("tokenize prompt: " + prompt.error() + again);
  // Widened to 64 bits because embed_tokens passes the ids to the model as INT64. The prompt is
  // the same for every image, so it is tokenized only here.
  std::vector<std::int64_t> prompt_ids(prompt->begin(), prompt->end());
  auto vision = create_session_with(runtime, component_dir / "vision_encoder.onnx", threads);
  if (!vision) return err(vision.error());
  auto embed = create_session_with(runtime, component_dir / "embed_tokens.onnx", threads);
  if (!embed) return err(embed.error());
  auto encoder = create_session_with(runtime, component_dir / "encoder_model.onnx", threads);
  if (!encoder) return err(encoder.error());
  auto decoder = create_session_with(runtime, component_dir / "decoder_model_merged.onnx", threads);
  if (!decoder) return err(decoder.error());
  // The four members have the same type and are filled by position, so this order must follow the
  // declaration of Sessions; a swap would still compile.
  CaptionExpert::Sessions sessions{std::move(*vision), std::move(*embed), std::move(*encoder), std::move(*decoder)};
  return std::unique_ptr<Expert>(
      std::make_unique<CaptionExpert>(std::move(*tok), std::move(sessions), *cfg, std::move(prompt_ids)));
}

}  // namespace lumora::ai::experts
