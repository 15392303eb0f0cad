/*
 * Turns the label file and a model's raw scores into named tags. Loading opens the model, then
 * reads the CSV into labels and packs them into a TaggerLabels that the expert keeps. A run
 * prepares the image, gets the logits, and pairs logit i with label i, so the order of labels must
 * stay the order of the file. General and character labels compete for places in two bounded
 * lists, while rating labels only decide whether "nsfw" is added. A separate path reads the same
 * CSV without any model, to list the tags that can come out.
 */
#include "ai/experts/wd_tagger.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "ai/experts/sigmoid.hpp"
#include "ai/tag_name.hpp"
#include "base/file_read.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::ai::experts {

namespace {

// Three characters at most after one optional "+", so the sum cannot overflow: "+9" gives 9, "256"
// fails the range check, and "0009" is refused for its length.
std::optional<std::uint8_t> wd_read_category(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty() || field.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// The number must fill the whole field: "0.35" reads, "0.35x" does not. from_chars takes no
// leading "+", but it does accept "nan", and a label with that threshold never passes the score
// test.
std::optional<float> wd_read_threshold(std::string_view field) {
  if (field.empty()) return std::nullopt;
  float v = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return v;
}

// The first match wins when a header name appears twice. The fallback is returned unchecked, so
// callers must compare the result with the row's own field count.
std::size_t wd_column_of(const std::vector<std::string>& header, std::string_view name, std::size_t fallback) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  return fallback;
}

// Must stay in single precision, because sigmoid_skip_below derives its bound from float rounding.
// From a logit of about 17 up, the exponential is lost when added to 1 and the result is exactly
// 1.
float wd_sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// A label over its threshold: its score, index and logit.
struct WdCandidate {
  float score;
  std::size_t index;
  // Kept beside the score so that cannot_enter can compare a new logit with the worst kept one
  // without computing a sigmoid.
  float logit;
};

// The best `limit` candidates, offered in label order, highest score first
// and file order among equals, named only once chosen: a model can put
// thousands of labels over their thresholds, and naming or even keeping
// each would cost per label.
class WdBest {
 public:
  explicit WdBest(std::size_t limit) : limit_(limit) { heap_.reserve(limit); }
  // Once full, a logit no higher than the worst kept one cannot get in (the
  // sigmoid never decreases and the later label loses a tie), nor can
  // anything once the worst kept score is 1, the sigmoid's largest value;
  // the caller skips its sigmoid.
  bool cannot_enter(float logit) const {
    // Written as a negated "greater than" so that a NaN logit is turned away too once the list is
    // full. The limit is tested first because front() on an empty heap is undefined.
    return heap_.size() == limit_ && (limit_ == 0 || !(logit > heap_.front().logit) || heap_.front().score >= 1.0f);
  }
  // Nothing can enter any more.
  bool closed() const { return heap_.size() == limit_ && (limit_ == 0 || heap_.front().score >= 1.0f); }
  // The standard heap keeps its greatest element in front. With `better` in the place of "less",
  // that is the worst candidate, the one to compare with and replace.
  void offer(const WdCandidate& c) {
    if (heap_.size() < limit_) {
      heap_.push_back(c);
      std::push_heap(heap_.begin(), heap_.end(), better);
    } else if (limit_ > 0 && better(c, heap_.front())) {  // the front is the worst kept
      // pop_heap moves the worst candidate to the back, where it is overwritten, and push_heap
      // then restores the order. The vector never grows past the limit it reserved.
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.back() = c;
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }
  // Sorting puts the best first but ends the heap order, so nothing may be offered after this
  // call.
  void append_to(std::vector<ExpertTag>& out, const TaggerLabels& labels) {
    std::sort_heap(heap_.begin(), heap_.end(), better);
    for (const auto& c : heap_) out.push_back({wd_display_name(labels.name(c.index)), "wd", c.score});
  }

 private:
  static bool better(const WdCandidate& a, const WdCandidate& b) {
    // strong_order is a total order even for NaN, which the heap functions need from their
    // comparison. Equal scores go to the lower index, the earlier label in the file.
    const auto o = std::strong_order(a.score, b.score);
    return o != 0 ? o > 0 : a.index < b.index;
  }
  std::size_t limit_;
  std::vector<WdCandidate> heap_;
};

}  // namespace

std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          fields.back() += '"';
          // Steps over the second quote of the pair, which would otherwise close the field.
          ++i;
        } else {
          quoted = false;
        }
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Lines are cut before quotes are looked at, so a quoted field cannot span two lines. The first
// line is taken as the header whatever it holds.
std::vector<TaggerLabel> parse_selected_tags(std::string_view text) {
  std::vector<TaggerLabel> labels;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without a final newline this goes one past the end and stops the loop; with one, no empty
    // last line is added.
    start = end + 1;
  }
  if (lines.empty()) return labels;
  auto header = split_csv_line(lines[0]);
  for (auto& cell : header) cell = std::string(metadata::trim_unicode_ws(cell));
  const std::size_t name_col = wd_column_of(header, "name", 1);
  const std::size_t category_col = wd_column_of(header, "category", 2);
  // The largest size_t marks a header without thresholds, as no real column can have that index.
  const std::size_t no_col = static_cast<std::size_t>(-1);
  const std::size_t threshold_col = wd_column_of(header, "best_threshold", no_col);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (metadata::trim_unicode_ws(lines[i]).empty()) continue;
    const auto fields = split_csv_line(lines[i]);
    // Only the name and category cells are required. A row too short for the threshold column
    // keeps the default set below.
    if (fields.size() <= std::max(name_col, category_col)) continue;
    const auto category = wd_read_category(metadata::trim_unicode_ws(fields[category_col]));
    if (!category) continue;
    TaggerLabel label;
    label.category = *category;
    label.threshold = *category == TAG_CATEGORY_CHARACTER ? 0.5f : 0.35f;
    if (threshold_col != no_col && threshold_col < fields.size())
      if (auto t = wd_read_threshold(metadata::trim_unicode_ws(fields[threshold_col]))) label.threshold = *t;
    label.name = std::string(metadata::trim_unicode_ws(fields[name_col]));
    labels.push_back(std::move(label));
  }
  return labels;
}

// Only ASCII letters count: "long_hair" becomes "long hair", but a label of digits and underscores
// is left alone.
std::string wd_display_name(std::string_view label) {
  const bool letter = std::any_of(label.begin(), label.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  std::string out(label);
  if (letter) std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// Packs the labels: names "ab" and "c" become "abc" with ends 2 and 3, so a name lies between the
// previous end and its own. Labels with the same category and threshold share one class entry.
TaggerLabels::TaggerLabels(const std::vector<TaggerLabel>& labels) {
  std::size_t bytes = 0;
  for (const auto& l : labels) bytes += l.name.size();
  // The file is capped far below 4 GiB, so every end fits.
  names_.reserve(bytes);
  ends_.reserve(labels.size());
  class_index_.reserve(labels.size());
  std::map<std::pair<std::uint8_t, std::uint32_t>, std::uint32_t> known;
  for (const auto& l : labels) {
    names_ += l.name;
    ends_.push_back(static_cast<std::uint32_t>(names_.size()));
    // Keyed by the threshold's bits: -0 and 0, or two NaNs, stay apart as they
    // would as floats of their own.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &l.threshold, sizeof bits);
    // The value offered is the index the new class will get, so the push_back must follow at once.
    // For a known key the stored index comes back instead.
    auto [at, added] = known.try_emplace({l.category, bits}, static_cast<std::uint32_t>(classes_.size()));
    if (added) classes_.push_back({l.category, l.threshold, sigmoid_skip_below(l.threshold)});
    // Taken before the push_back below, this size is the label's own index. The list therefore
    // rises, as the binary search in ratings_after needs.
    if (l.category == TAG_CATEGORY_RATING) ratings_.push_back(static_cast<std::uint32_t>(class_index_.size()));
    class_index_.push_back(at->second);
  }
  names_.shrink_to_fit();
}

std::vector<ExpertTag> wd_tags_from_logits(const TaggerLabels& labels, std::span<const float> logits) {
  WdBest general(WD_MAX_GENERAL_TAGS), character(WD_MAX_CHARACTER_TAGS);
  // The best rating so far. A later one must score strictly higher, so a tie keeps the earlier
  // label.
  std::optional<std::pair<std::size_t, float>> rating;
  auto rate = [&](std::size_t i, float score) {
    if (!rating || score > rating->second) rating = {i, score};
  };
  const std::size_t n = std::min(labels.size(), logits.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& label = labels.class_of(i);
    const float logit = logits[i];
    WdBest* best = label.category == TAG_CATEGORY_GENERAL     ? &general
                   : label.category == TAG_CATEGORY_CHARACTER ? &character
                                                              : nullptr;
    // Two cheap tests avoid the exponential. With a threshold of 0.35 the bound is about -0.62, so
    // a logit of -1, which would score about 0.27, is skipped. Ratings have no list and are not
    // skipped.
    if (best && (logit < label.skip_below || best->cannot_enter(logit))) continue;
    const float score = wd_sigmoid(logit);
    switch (label.category) {
      case TAG_CATEGORY_GENERAL:
      case TAG_CATEGORY_CHARACTER:
        // Still needed after the skip, since the bound only rules out sure misses and a logit just
        // above it can score under the threshold.
        if (score >= label.threshold) {
          best->offer({score, i, logit});
          // Both lists full of saturated scores: only the ratings are left to read.
          if (general.closed() && character.closed()) {
            // Ratings before i were already scored by the main loop, so none is read twice.
            for (const std::uint32_t r : labels.ratings_after(i))
              if (r < n) rate(r, wd_sigmoid(logits[r]));
            // Ends the outer loop, as its increment then makes i equal n + 1.
            i = n;
          }
        }
        break;
      case TAG_CATEGORY_RATING:
        rate(i, score);
        break;
      default:
        break;
    }
  }
  std::vector<ExpertTag> tags;
  tags.reserve(WD_MAX_GENERAL_TAGS + WD_MAX_CHARACTER_TAGS + 1);
  general.append_to(tags, labels);
  character.append_to(tags, labels);
  if (rating) {
    const auto name = labels.name(rating->first);
    // Only the winning rating counts: with "general" at 0.6 and "explicit" at 0.55 there is no
    // "nsfw" tag, although 0.55 passes the limit.
    if ((name == "explicit" || name == "questionable") && rating->second >= 0.5f)
      tags.push_back({"nsfw", "wd", rating->second});
  }
  return tags;
}

// Packs the labels anew on each call; WdTagger keeps a packed set and uses the other overload.
std::vector<ExpertTag> wd_tags_from_logits(const std::vector<TaggerLabel>& labels, std::span<const float> logits) {
  return wd_tags_from_logits(TaggerLabels(labels), logits);
}

Result<ExpertOutput> WdTagger::run(const RgbImage& image) {
  const auto tensor = prepare_square_input(image, WD_INPUT_SIDE, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f});
  const std::int64_t side = WD_INPUT_SIDE;
  // The input is described by pointer and byte count, so `tensor` must stay alive through this
  // call.
  auto outputs = session_.run(
      {{input_name_, ort::ELEMENT_FLOAT, {1, 3, side, side}, tensor.data(), tensor.size() * sizeof(float)}});
  if (!outputs) return err("art tagger inference: " + outputs.error());
  auto logits = extract_f32_values(*outputs, outputs->find("logits"));
  if (!logits) return err(logits.error());
  // Too few scores would leave labels without a logit, so the run fails. Extra ones are harmless
  // to the pairing and are only reported, once per tagger object.
  if (logits->size() < labels_.size())
    return err(fmt::format("art tagger output length {} < label count {}", logits->size(), labels_.size()));
  if (logits->size() > labels_.size() && !logged_extra_values_) {
    logged_extra_values_ = true;
    log::warn("ai", "art tagger: the model gives {} scores for {} labels; the scores past the labels are ignored",
              logits->size(), labels_.size());
  }
  ExpertOutput out;
  out.tags = wd_tags_from_logits(labels_, *logits);
  return out;
}

// A file that is missing, over the size cap or not UTF-8 gives an empty list, not an error. Two
// labels that normalise to the same tag both stay.
std::vector<OutputLabel> tagger_output_labels(const std::filesystem::path& app_data_dir) {
  std::vector<OutputLabel> out;
  auto bytes = read_regular_file(app_data_dir / "models" / "tagger-art" / "selected_tags.csv",
                                 {SELECTED_TAGS_MAX_BYTES, false});
  if (!bytes) return out;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return out;
  for (const auto& label : parse_selected_tags(text)) {
    if (label.category != TAG_CATEGORY_GENERAL && label.category != TAG_CATEGORY_CHARACTER) continue;
    std::string tag = normalize_tag(wd_display_name(label.name));
    if (!tag.empty()) out.push_back({std::move(tag), label.category});
  }
  return out;
}

Result<std::unique_ptr<Expert>> load_wd_tagger(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                               int threads) {
  auto session = create_session_with(runtime, component_dir / "model.onnx", threads);
  if (!session) return err(session.error());
  if (session->input_names().empty()) return err("art tagger model has no inputs");
  // A copy of its own, because the session is moved into the expert further down.
  std::string input = session->input_names().front();
  auto bytes = read_regular_file(component_dir / "selected_tags.csv", {SELECTED_TAGS_MAX_BYTES, false});
  if (!bytes) return err("read selected_tags.csv: " + bytes.error().message() + download_again("tagger-art"));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return err("read selected_tags.csv: the file is not UTF-8 text" + download_again("tagger-art"));
  auto parsed = parse_selected_tags(text);
  // A file with only a header ends here, so a loaded tagger has at least one label.
  if (parsed.empty()) return err("selected_tags.csv parsed to zero labels");
  TaggerLabels labels(parsed);
  return std::unique_ptr<Expert>(std::make_unique<WdTagger>(std::move(*session), std::move(input), std::move(labels)));
}

}  // namespace lumora::ai::experts
