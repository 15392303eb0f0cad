// What the experts produced for one image, merged into the inferred fields
// stored on its row: the candidate list, the selected lines, caption, text,
// embedding and the provenance stamp. Pure computation, no I/O.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/experts/expert.hpp"
#include "ai_tagging/tag_rules.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"

namespace lumora::ai_tagging {

struct StoredCandidate {
  std::string t;
  float c = 0.0f;
  std::vector<std::string> s;
};

struct InferredResult {
  std::string id;
  std::optional<std::string> inferredTags;
  std::optional<std::string> inferredTagsText;
  std::optional<std::string> inferredDescription;
  std::optional<std::string> inferredOcrText;
  std::optional<std::vector<float>> embedding;
  std::string inferredStamp;
};

// Expert id to version, ordered by id.
using ExpertStamps = std::map<std::string, std::string>;

inline constexpr std::size_t MAX_IMAGE_CANDIDATES = 48;

// Compact [{"t":..,"c":..,"s":[..]}] with c as the shortest text of the float.
std::string stored_candidates_json(const std::vector<StoredCandidate>& list);
// The reader every user of the column shares: one array (trailing white
// space only) of {"t","c","s"} objects or [t, c, s] arrays.
Result<std::vector<StoredCandidate>, std::string> read_stored_candidates(std::string_view text);

// Any JSON number, narrowed to a 32-bit float.
json_strict::Status read_f32(json_strict::Cursor& c, float& out);

// round(v * 1000) / 1000 in floats, halves away from zero.
float round_confidence(float v);

using MergeMap = std::unordered_map<std::string, StoredCandidate>;
void merge_expert_tag(const CompiledTagRules& rules, MergeMap& map, const ai::experts::ExpertTag& tag);

InferredResult aggregate_image(const std::vector<ai::experts::ExpertOutput>& outputs, float threshold,
                               const ExpertStamps& experts, const std::optional<std::string>& previous,
                               const CompiledTagRules& rules);
std::optional<std::string> build_tags_text(const std::vector<StoredCandidate>& candidates, float threshold,
                                           const std::optional<std::string>& previous,
                                           const CompiledTagRules* rules);
// The lines joined with "\n"; none for no line.
std::optional<std::string> join_tag_lines(const std::vector<std::string>& lines);
std::string build_inferred_stamp(const ExpertStamps& experts, const std::optional<std::string>& fp);

// The lines of a stored text: split at "\n" ("\r\n" counts as one end),
// trimmed of Unicode white space, empty lines dropped.
std::vector<std::string> tag_lines(std::string_view text);
// The number of pieces between "\n"s, a final empty piece not counted.
std::uint64_t count_tag_lines(const std::optional<std::string>& text);

}  // namespace lumora::ai_tagging
