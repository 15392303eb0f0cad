/*
 * Maps texts and images to unit vectors of one shared length and tags an image by comparing its
 * vector with those of a tag vocabulary. Loading reads the configuration, opens the text model and
 * encodes a prompt for each tag in chunks; the vocabulary is then kept with the expert. A run
 * encodes the image, normalises the result, scores it against each entry and returns the best tags
 * together with the embedding. Both sides must be normalised and have the configured length, or
 * the scores mean nothing. The text encoder can also be loaded and used without the vision model.
 */
#include "ai/experts/clip.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai/experts/clip_vocabulary.hpp"
#include "ai/experts/sigmoid.hpp"
#include "base/file_read.hpp"
#include "base/json_strict.hpp"
#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::ai::experts {

namespace {

namespace js = lumora::json_strict;

// JSON numbers arrive as three kinds, so 1, -10 and 0.5 are all accepted for a float field. The
// value is narrowed to float and may lose precision.
js::Status clip_read_f32(js::Cursor& c, float& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  switch (*k) {
    case js::Kind::UInt: out = static_cast<float>(c.take_uint()); return {};
    case js::Kind::NegInt: out = static_cast<float>(c.take_negint()); return {};
    case js::Kind::Float: out = static_cast<float>(c.take_float()); return {};
    default: return err(c.type_error("f32"));
  }
}

js::Status clip_read_triple(js::Cursor& c, std::array<float, 3>& out) {
  std::size_t n = 0;
  auto s = js::read_sequence(c, [&](js::Cursor& e) -> js::Status {
    float v = 0;
    if (auto r = clip_read_f32(e, v); !r) return r;
    if (n < 3) out[n] = v;
    // Counting goes on past the third element while nothing more is stored, so the error can name
    // the real length: four numbers report 4 and do not write outside `out`.
    ++n;
    return {};
  });
  if (!s) return s;
  if (n != 3) return err(c.error(js::invalid_length(n, "an array of length 3")));
  return {};
}

std::string clip_shape_text(const std::vector<std::int64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// The error text carries no file name; callers that report it put their own prefix in front.
Result<std::string> clip_read_text(const std::filesystem::path& path, std::uint64_t cap) {
  auto bytes = read_regular_file(path, {cap, false});
  if (!bytes) return err(bytes.error().message());
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return err("the file is not UTF-8 text");
  return text;
}

}  // namespace

// The switch indexes follow the order of `keys`, and the two flag arrays use the same order. The
// last three keys may be missing, and the JSON key "std" fills the field `stdev`.
Result<ClipConfig> parse_clip_config(std::string_view text) {
  static constexpr std::string_view keys[] = {"imageSize", "dim",      "logitScale", "logitBias", "maxTextLen",
                                              "padTokenId", "rescale", "mean",       "std"};
  static constexpr bool required[] = {true, true, true, true, true, true, false, false, false};
  static constexpr bool defaulted[] = {false, false, false, false, false, false, true, true, true};
  ClipConfig cfg;
  auto c = js::Cursor::over_text(text);
  js::RecordShape shape{"ClipConfig", keys, required, defaulted};
  auto s = js::read_record(c, shape, [&](std::size_t i, js::Cursor& f) -> js::Status {
    switch (i) {
      case 0: return js::read_unsigned(f, "u32", cfg.imageSize);
      case 1: return js::read_unsigned(f, "u64", cfg.dim);
      case 2: return clip_read_f32(f, cfg.logitScale);
      case 3: return clip_read_f32(f, cfg.logitBias);
      case 4: return js::read_unsigned(f, "u64", cfg.maxTextLen);
      case 5: return js::read_i64(f, cfg.padTokenId);
      case 6: return clip_read_f32(f, cfg.rescale);
      case 7: return clip_read_triple(f, cfg.mean);
      default: return clip_read_triple(f, cfg.stdev);
    }
  });
  if (!s) return err(s.error());
  if (auto f = c.finish(); !f) return err(f.error());
  return cfg;
}

// Everything read from the folder is checked before the session is created, so a bad configuration
// fails without loading the model. Errors in the configuration or tokenizer end with the hint from
// download_again.
Result<TextEncoder> load_text_encoder(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                      int threads) {
  auto text = clip_read_text(component_dir / "model_config.json", CLIP_CONFIG_MAX_BYTES);
  const std::string again = download_again("embeddings");
  if (!text) return err("read model_config.json: " + text.error() + again);
  auto cfg = parse_clip_config(*text);
  if (!cfg) return err("parse model_config.json: " + cfg.error() + again);
  // A zero length would make every embedding empty and every split divide by zero.
  if (cfg->dim == 0) return err("parse model_config.json: dim is 0; an embedding needs at least one value" + again);
  if (cfg->imageSize == 0) return err("parse model_config.json: imageSize is 0" + again);
  // The length sizes the id buffer in encode_texts, so it is bounded here: at 65536 ids of 8 bytes
  // one text already takes 512 KiB.
  if (cfg->maxTextLen == 0 || cfg->maxTextLen > (1u << 16))
    return err(fmt::format("parse model_config.json: maxTextLen {} is not between 1 and 65536{}", cfg->maxTextLen, again));
  auto tok = Tokenizer::load(component_dir / "tokenizer.json");
  if (!tok) return err("load tokenizer.json: " + tok.error() + again);
  auto session = create_session_with(runtime, component_dir / "text_model.onnx", threads);
  if (!session) return err(session.error());
  return TextEncoder{*cfg, std::move(*tok), std::move(*session)};
}

// Encodes all texts in one batch and gives one unit vector per text, in the order given. No texts
// give an empty result without running the model.
Result<std::vector<std::vector<float>>> encode_texts(const TextEncoder& enc, std::span<const std::string> texts) {
  std::vector<std::vector<float>> out;
  if (texts.empty()) return out;
  const std::size_t len = enc.config.maxTextLen;
  // Filling with the padding id first means that short texts need no further work. With len 4 and
  // padding id 1, the ids 5, 6 become 5, 6, 1, 1; a text of six ids keeps its first four. Text i
  // starts at index i * len.
  std::vector<std::int64_t> ids(texts.size() * len, enc.config.padTokenId);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto e = enc.tokenizer.encode(texts[i], true);
    if (!e) return err("tokenize: " + e.error());
    const std::size_t n = std::min(e->size(), len);
    for (std::size_t k = 0; k < n; ++k) ids[i * len + k] = static_cast<std::int64_t>((*e)[k]);
  }
  if (enc.session.input_names().empty()) return err("text model has no inputs");
  auto outputs = enc.session.run({{enc.session.input_names().front(), ort::ELEMENT_INT64,
                                   {static_cast<std::int64_t>(texts.size()), static_cast<std::int64_t>(len)},
                                   ids.data(), ids.size() * sizeof(std::int64_t)}});
  if (!outputs) return err("text inference: " + outputs.error());
  auto f = extract_f32_output(*outputs, outputs->at(0));
  if (!f) return err(f.error());
  if (f->shape.size() != 2)
    return err(fmt::format("text model output is rank {} ({}); expected pooled [N, dim]. Re-export the text tower with "
                           "a pooled output.",
                           f->shape.size(), clip_shape_text(f->shape)));
  // The sign is tested first because a negative dimension cast to unsigned would turn into a huge
  // number.
  if (f->shape[1] < 0 || static_cast<std::uint64_t>(f->shape[1]) != enc.config.dim)
    return err(fmt::format("text model embedding dim {} != model_config.json dim {} \u2014 re-export the model", f->shape[1],
                           enc.config.dim));
  const std::size_t dim = enc.config.dim;
  // The rows the values hold, never more than the texts given.
  const std::size_t rows = std::min(f->values.size() / dim, texts.size());
  // Callers match vectors to texts by index, so a short answer is an error rather than a shorter
  // list.
  if (rows < texts.size())
    return err(fmt::format("text model gave {} embeddings for {} texts", rows, texts.size()));
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<float> v(f->values.begin() + std::ptrdiff_t(r * dim), f->values.begin() + std::ptrdiff_t((r + 1) * dim));
    l2_normalize(v);
    out.push_back(std::move(v));
  }
  return out;
}

// One tag per line; blank lines and lines whose first character after trimming is '#' are skipped.
// The text "cat\n # pets\n\ndog" gives cat and dog. Duplicates are kept.
std::vector<std::string> parse_general_tags(std::string_view text) {
  std::vector<std::string> tags;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = metadata::trim_unicode_ws(line);
    if (!line.empty() && line.front() != '#') tags.emplace_back(line);
    // For the last line `end` is the text's size, so this steps past it and ends the loop, with or
    // without a final newline.
    start = end + 1;
  }
  return tags;
}

// The user's file replaces the built-in list instead of adding to it. A file that is missing, too
// large, not UTF-8 or without a single tag falls back to the built-in list silently.
std::vector<std::string> general_tags_vocabulary(const std::filesystem::path& app_data_dir) {
  if (auto text = clip_read_text(app_data_dir / "models" / "embeddings" / "general_tags.txt", GENERAL_TAGS_MAX_BYTES)) {
    auto tags = parse_general_tags(*text);
    if (!tags.empty()) return tags;
  }
  return parse_general_tags(BUILTIN_GENERAL_TAGS);
}

void l2_normalize(std::span<float> v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  const float n = std::sqrt(sum);
  // A vector of length near zero is left as it is, which avoids dividing by zero. Otherwise (3, 4)
  // has length 5 and becomes (0.6, 0.8).
  if (n > 1.1920929e-7f)
    for (float& x : v) x /= n;
}

namespace {
constexpr float ZERO_SHOT_MIN_SCORE = 0.15f;
// The logit of an entry: its score is the sigmoid of it.
float zero_shot_logit(std::span<const float> image, const VocabularyEntry& entry, const ClipConfig& config) {
  const std::size_t n = std::min(image.size(), entry.embedding.size());
  float d = 0.0f;
  for (std::size_t i = 0; i < n; ++i) d += image[i] * entry.embedding[i];
  // With scale 100 and bias -10, a dot product of 0.09 gives the logit -1 and a score of about
  // 0.27, which passes the minimum; 0.05 gives -5 and about 0.007, which does not.
  return d * config.logitScale + config.logitBias;
}
float zero_shot_score(float logit) { return 1.0f / (1.0f + std::exp(-logit)); }
}  // namespace

// Returns every tag that reaches the minimum, in vocabulary order and without a limit;
// best_zero_shot_tags applies the same score and minimum but sorts and cuts.
std::vector<ExpertTag> zero_shot_tags(std::span<const float> image, const std::vector<VocabularyEntry>& vocabulary,
                                      const ClipConfig& config) {
  std::vector<ExpertTag> tags;
  for (const auto& entry : vocabulary)
    if (const float score = zero_shot_score(zero_shot_logit(image, entry, config)); score >= ZERO_SHOT_MIN_SCORE)
      tags.push_back({entry.tag, "clip", score});
  return tags;
}

std::vector<ExpertTag> best_zero_shot_tags(std::span<const float> image, const std::vector<VocabularyEntry>& vocabulary,
                                           const ClipConfig& config, std::size_t limit) {
  // Scores first, names only for the tags kept: the vocabulary has hundreds
  // of entries and most of them pass 0.15.
  struct Scored {
    float score;
    // A position in `vocabulary`, which serves both to break ties and to fetch the name at the
    // end.
    std::uint32_t index;
  };
  std::vector<Scored> scored;
  scored.reserve(vocabulary.size());
  const float skip_below = sigmoid_skip_below(ZERO_SHOT_MIN_SCORE);
  for (std::size_t k = 0; k < vocabulary.size(); ++k) {
    const float logit = zero_shot_logit(image, vocabulary[k], config);
    // Saves the exponential for entries that are clearly too low. The exact test on the score
    // still follows and decides the borderline cases; it also drops a NaN, which passes this
    // comparison.
    if (logit < skip_below) continue;
    if (const float score = zero_shot_score(logit); score >= ZERO_SHOT_MIN_SCORE)
      scored.push_back({score, static_cast<std::uint32_t>(k)});
  }
  // Highest first, vocabulary order among equal scores (a stable sort's order).
  auto before = [](const Scored& a, const Scored& b) {
    const auto o = std::strong_order(a.score, b.score);
    // partial_sort is not stable, so the index has to settle equal scores. For 0.4 at index 5, 0.7
    // at 9 and 0.4 at 2, a limit of 2 keeps the entries 9 and 2.
    return o != 0 ? o > 0 : a.index < b.index;
  };
  // A limit above the number of candidates would otherwise move the middle iterator past the end.
  const std::size_t kept = std::min(limit, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + std::ptrdiff_t(kept), scored.end(), before);
  std::vector<ExpertTag> tags;
  tags.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) tags.push_back({vocabulary[scored[i].index].tag, "clip", scored[i].score});
  return tags;
}

Result<ExpertOutput> ClipExpert::run(const RgbImage& image) {
  const auto& cfg = text_.config;
  const auto tensor = prepare_stretched_input(image, cfg.imageSize, cfg.rescale, cfg.mean, cfg.stdev);
  const std::int64_t side = cfg.imageSize;
  auto outputs = vision_.run(
      {{vision_input_, ort::ELEMENT_FLOAT, {1, 3, side, side}, tensor.data(), tensor.size() * sizeof(float)}});
  if (!outputs) return err("vision inference: " + outputs.error());
  auto values = extract_f32_values(*outputs, outputs->at(0));
  if (!values) return err(values.error());
  // An unpooled output holds a vector per patch and so has too many values: 197 rows of 768 are
  // 151296 values, not 768. Only the total is compared, so a leading batch dimension of 1 is
  // accepted.
  if (values->size() != cfg.dim)
    return err(fmt::format("vision model produced {} values; expected a pooled {}-dim embedding. Re-export the vision "
                           "tower with a pooled output.",
                           values->size(), cfg.dim));
  std::vector<float> embedding(values->begin(), values->end());
  // The vocabulary vectors were normalised in encode_texts; with this one normalised too, the dot
  // product is the cosine similarity that the scale and bias are applied to.
  l2_normalize(embedding);
  ExpertOutput out;
  out.tags = best_zero_shot_tags(embedding, vocabulary_, cfg, CLIP_MAX_TAGS);
  // Moved only after the tags have been scored from it.
  out.embedding = std::move(embedding);
  return out;
}

Result<std::unique_ptr<Expert>> load_clip_expert(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                                 int threads) {
  auto text = load_text_encoder(runtime, component_dir, threads);
  if (!text) return err(text.error());
  // <app data>/models/embeddings
  const auto tags = general_tags_vocabulary(component_dir.parent_path().parent_path());
  std::vector<VocabularyEntry> vocabulary;
  vocabulary.reserve(tags.size());
  std::vector<std::string> prompts;
  // Encoding in chunks bounds the size of one batch; the last chunk may be smaller.
  for (std::size_t from = 0; from < tags.size(); from += CLIP_PROMPT_CHUNK) {
    const std::size_t to = std::min(tags.size(), from + CLIP_PROMPT_CHUNK);
    prompts.clear();
    // The model sees a sentence, "a photo of cat." for the tag cat, while the vocabulary stores
    // the bare tag.
    for (std::size_t i = from; i < to; ++i) prompts.push_back(fmt::format("a photo of {}.", tags[i]));
    auto vectors = encode_texts(*text, prompts);
    if (!vectors) return err(vectors.error());
    // `vectors` is numbered from the start of the chunk, hence i - from. The index is valid
    // because encode_texts fails unless it has a vector for each prompt.
    for (std::size_t i = from; i < to; ++i) vocabulary.push_back({tags[i], std::move((*vectors)[i - from])});
  }
  auto vision = create_session_with(runtime, component_dir / "vision_model.onnx", threads);
  if (!vision) return err(vision.error());
  if (vision->input_names().empty()) return err("vision model has no inputs");
  // Taken as a copy of its own because the session is moved into the expert in the same call that
  // passes the name.
  std::string input = vision->input_names().front();
  return std::unique_ptr<Expert>(
      std::make_unique<ClipExpert>(std::move(*text), std::move(*vision), std::move(input), std::move(vocabulary)));
}

}  // namespace lumora::ai::experts
