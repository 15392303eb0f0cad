// The art tagger: one sigmoid score per label of `selected_tags.csv`, turned
// into the best general and character tags and "nsfw" for an explicit or
// questionable rating.
#pragma once
#include <cstdint>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/experts/expert.hpp"
#include "ai/runtime.hpp"

namespace lumora::ai::experts {

struct TaggerLabel {
  std::string name;
  float threshold = 0.35f;
  std::uint8_t category = 0;  // 0 general, 4 character, 9 rating; others keep their place only
};

inline constexpr std::uint8_t TAG_CATEGORY_GENERAL = 0;
inline constexpr std::uint8_t TAG_CATEGORY_CHARACTER = 4;
inline constexpr std::uint8_t TAG_CATEGORY_RATING = 9;
inline constexpr std::size_t WD_MAX_GENERAL_TAGS = 24;
inline constexpr std::size_t WD_MAX_CHARACTER_TAGS = 8;
inline constexpr std::uint32_t WD_INPUT_SIDE = 384;
// The label file of a real model is about 300 KB.
inline constexpr std::uint64_t SELECTED_TAGS_MAX_BYTES = 16u << 20;

// The fields of one CSV line: quotes group, "" inside quotes is one quote,
// k commas outside quotes give k + 1 fields, nothing trimmed.
std::vector<std::string> split_csv_line(std::string_view line);
// The labels of the file in file order; rows that do not read are skipped.
std::vector<TaggerLabel> parse_selected_tags(std::string_view text);
// Underscores become spaces when the label has an ASCII letter (emoticons
// such as "^_^" stay as they are).
std::string wd_display_name(std::string_view label);

// The general and character labels of <app data>/models/tagger-art/
// selected_tags.csv as the list of output tags shows them (canonical form,
// empties dropped), in file order; none when the file cannot be read.
struct OutputLabel {
  std::string tag;
  std::uint8_t category = 0;
};
std::vector<OutputLabel> tagger_output_labels(const std::filesystem::path& app_data_dir);

// The labels as a loaded tagger holds them: the names in one buffer and,
// per label, its end there and its class (category and threshold; a file
// has few of them). A real file has about 10,000 labels, and one string per
// label cost about three times the label text.
class TaggerLabels {
 public:
  struct Class {
    std::uint8_t category = 0;
    float threshold = 0.35f;
    // A logit under this scores under the threshold for sure, so its sigmoid
    // is skipped; -infinity where no such bound is taken.
    float skip_below = 0.0f;
  };
  TaggerLabels() = default;
  explicit TaggerLabels(const std::vector<TaggerLabel>& labels);
  std::size_t size() const { return ends_.size(); }
  std::string_view name(std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_).substr(from, ends_[i] - from);
  }
  const Class& class_of(std::size_t i) const { return classes_[class_index_[i]]; }
  // The rating labels after label i, in file order.
  std::span<const std::uint32_t> ratings_after(std::size_t i) const {
    const auto from = std::upper_bound(ratings_.begin(), ratings_.end(), i);
    return {from, ratings_.end()};
  }

 private:
  std::string names_;
  std::vector<std::uint32_t> ends_;
  std::vector<std::uint32_t> class_index_;
  std::vector<Class> classes_;
  std::vector<std::uint32_t> ratings_;
};

// The tags of one output: labels[i] belongs to logits[i] (which may be
// longer; shorter is the caller's error).
std::vector<ExpertTag> wd_tags_from_logits(const TaggerLabels& labels, std::span<const float> logits);
std::vector<ExpertTag> wd_tags_from_logits(const std::vector<TaggerLabel>& labels, std::span<const float> logits);

class WdTagger final : public Expert {
 public:
  WdTagger(InferenceSession session, std::string input_name, TaggerLabels labels)
      : session_(std::move(session)), input_name_(std::move(input_name)), labels_(std::move(labels)) {}
  std::string_view id() const override { return "wd"; }
  std::string_view version() const override { return "caformer-b36-dbv4-1"; }
  Result<ExpertOutput> run(const RgbImage& image) override;
  const TaggerLabels& labels() const { return labels_; }

 private:
  InferenceSession session_;
  std::string input_name_;
  TaggerLabels labels_;
  bool logged_extra_values_ = false;
};

// `model.onnx` and `selected_tags.csv` of the component folder on `runtime`.
Result<std::unique_ptr<Expert>> load_wd_tagger(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                               int threads);

}  // namespace lumora::ai::experts
