/*
 * Folds the scored tags of several experts into one candidate list per image, then turns that list
 * into stored JSON and newline-separated text. Each tag is normalized, passed through the tag
 * rules and merged under its lower-case name, so spellings that differ only in case share an
 * entry. aggregate_image runs the steps in order: merge, sort, cap, then both texts from the same
 * capped list. read_stored_candidates reads the JSON back, and the line helpers split, count and
 * join the text form.
 */
#include "ai_tagging/aggregate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/tag_name.hpp"
#include "base/json_strict.hpp"
#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::ai_tagging {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;

namespace {

// Invalid UTF-8 is replaced instead of making dump throw, and non-ASCII characters are written
// unescaped.
std::string json_string(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string float_text(float v) {
  if (!std::isfinite(v)) return "null";
  std::string s = fmt::format("{}", v);
  // A whole number prints without a point, so 1.0f gives "1" and becomes "1.0"; "0.877" or a text
  // with an exponent is left alone.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The position of a key is the index tested in the callback of read_stored_candidates, so
// reordering the keys would send values to the wrong fields.
constexpr std::array<std::string_view, 3> CANDIDATE_KEYS = {"t", "c", "s"};
constexpr std::array<bool, 3> CANDIDATE_REQUIRED = {true, true, true};

}  // namespace

Status read_f32(Cursor& c, float& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  switch (*k) {
    case Kind::UInt: out = static_cast<float>(c.take_uint()); return {};
    case Kind::NegInt: out = static_cast<float>(c.take_negint()); return {};
    case Kind::Float: out = static_cast<float>(c.take_float()); return {};
    default: return err(c.type_error("f32"));
  }
}

std::string stored_candidates_json(const std::vector<StoredCandidate>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& c = list[i];
    if (i) out += ',';
    out += "{\"t\":";
    out += json_string(c.t);
    out += ",\"c\":";
    out += float_text(c.c);
    out += ",\"s\":[";
    for (std::size_t j = 0; j < c.s.size(); ++j) {
      if (j) out += ',';
      out += json_string(c.s[j]);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

Result<std::vector<StoredCandidate>, std::string> read_stored_candidates(std::string_view text) {
  auto c = Cursor::over_text(text);
  std::vector<StoredCandidate> out;
  json_strict::RecordShape shape{"StoredCandidate", CANDIDATE_KEYS, CANDIDATE_REQUIRED, {}, true, nullptr};
  auto s = json_strict::read_sequence(c, [&](Cursor& e) -> Status {
    StoredCandidate cand;
    auto r = json_strict::read_record(e, shape, [&](std::size_t i, Cursor& cc) -> Status {
      if (i == 0) return json_strict::read_string(cc, cand.t);
      if (i == 1) return read_f32(cc, cand.c);
      return json_strict::read_sequence(cc, [&](Cursor& se) -> Status {
        std::string src;
        if (auto st = json_strict::read_string(se, src); !st) return st;
        cand.s.push_back(std::move(src));
        return {};
      });
    });
    if (!r) return r;
    out.push_back(std::move(cand));
    return {};
  });
  if (!s) return err(s.error());
  if (auto f = c.finish(); !f) return err(f.error());
  return out;
}

// For v = 0.87654 the product is about 876.54, which rounds to 877 and gives 0.877. NaN stays NaN,
// so merge_expert_tag tests for it.
float round_confidence(float v) { return std::round(v * 1000.0f) / 1000.0f; }

// A tag that normalizes to nothing, or that the rules drop or map to an empty name, leaves the map
// untouched. Otherwise its entry keeps the first spelling seen, the highest rounded score, and
// each source once in order of arrival.
void merge_expert_tag(const CompiledTagRules& rules, MergeMap& map, const ai::experts::ExpertTag& tag) {
  const std::string n = ai::normalize_tag(tag.name);
  if (n.empty()) return;
  auto m = apply_tag_rules(rules, n);
  if (!m || m->empty()) return;
  auto [it, fresh] = map.try_emplace(unicode_lower(*m));
  if (fresh) it->second.t = *m;
  const float r = round_confidence(tag.score);
  // c starts at 0, so a NaN or negative score still adds the tag and its source but cannot change
  // the confidence.
  if (!std::isnan(r) && r > it->second.c) it->second.c = r;
  if (std::find(it->second.s.begin(), it->second.s.end(), tag.source) == it->second.s.end())
    it->second.s.push_back(tag.source);
}

// The order of outputs matters: the first expert with a caption, text or embedding supplies that
// field and later ones are ignored for it. id is not set here.
InferredResult aggregate_image(const std::vector<ai::experts::ExpertOutput>& outputs, float threshold,
                               const ExpertStamps& experts, const std::optional<std::string>& previous,
                               const CompiledTagRules& rules) {
  InferredResult out;
  MergeMap map;
  for (const auto& o : outputs) {
    for (const auto& t : o.tags) merge_expert_tag(rules, map, t);
    if (!out.inferredDescription && o.description) out.inferredDescription = o.description;
    if (!out.inferredOcrText && o.ocrText) out.inferredOcrText = o.ocrText;
    if (!out.embedding && o.embedding) out.embedding = o.embedding;
  }
  // Any OCR text, even an empty string, adds this tag. It takes the normal merge path, so the
  // rules can rename or drop it, and a higher score already held stays.
  if (out.inferredOcrText) merge_expert_tag(rules, map, {"text", "ocr", 0.9f});
  std::vector<StoredCandidate> list;
  list.reserve(map.size());
  for (auto& [key, cand] : map) list.push_back(std::move(cand));
  std::stable_sort(list.begin(), list.end(), [](const StoredCandidate& a, const StoredCandidate& b) { return a.c > b.c; });
  // Cutting after the sort drops the lowest scores. Cutting before both texts are built means a
  // tag lost here can reach the lines only through previous.
  if (list.size() > MAX_IMAGE_CANDIDATES) list.resize(MAX_IMAGE_CANDIDATES);
  out.inferredTagsText = build_tags_text(list, threshold, previous, &rules);
  if (!list.empty()) out.inferredTags = stored_candidates_json(list);
  out.inferredStamp = build_inferred_stamp(experts, std::nullopt);
  return out;
}

std::vector<std::string> tag_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With <=, a text ending in a newline gets one more round on an empty piece, which sets last and
  // ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = metadata::trim_unicode_ws(line);
    if (!line.empty()) out.emplace_back(line);
    if (last) break;
    start = end + 1;
  }
  return out;
}

// Blank lines count here, unlike in tag_lines: "a\n\nb" gives 3, while tag_lines returns 2 lines.
std::uint64_t count_tag_lines(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::uint64_t n = static_cast<std::uint64_t>(std::count(text->begin(), text->end(), '\n')) + 1;
  // "a\nb\n" has two newlines, so n is 3 before this step and 2 after it.
  if (text->back() == '\n') --n;
  return n;
}

// Candidates come first, then the previous lines not yet present, whatever their score was. With
// threshold 0.5, candidates Cat 0.9 and Dog 0.3 and previous lines dog and cat, the result is Cat,
// dog, provided normalizing and the rules keep those names.
std::optional<std::string> build_tags_text(const std::vector<StoredCandidate>& candidates, float threshold,
                                           const std::optional<std::string>& previous,
                                           const CompiledTagRules* rules) {
  std::vector<std::string> lines;
  std::unordered_set<std::string> keys;
  for (const auto& c : candidates) {
    // The negated comparison also skips a candidate when either side is NaN.
    if (!(c.c >= threshold)) continue;
    lines.push_back(c.t);
    keys.insert(unicode_lower(c.t));
  }
  if (previous) {
    for (const auto& raw : tag_lines(*previous)) {
      std::string n = ai::normalize_tag(raw);
      if (n.empty()) continue;
      std::optional<std::string> m = rules ? apply_tag_rules(*rules, n) : std::optional<std::string>(n);
      if (!m || m->empty()) continue;
      if (!keys.insert(unicode_lower(*m)).second) continue;
      lines.push_back(std::move(*m));
    }
  }
  return join_tag_lines(lines);
}

std::optional<std::string> join_tag_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// One expert "a" at version "1" gives {"experts":{"a":"1"}}. The map is ordered, so equal stamps
// give equal text; candidate_where looks ids up under "experts", so that member name must match
// there.
std::string build_inferred_stamp(const ExpertStamps& experts, const std::optional<std::string>& fp) {
  std::string out = "{\"experts\":{";
  bool first = true;
  for (const auto& [id, version] : experts) {
    if (!first) out += ',';
    first = false;
    out += json_string(id);
    out += ':';
    out += json_string(version);
  }
  out += '}';
  if (fp) {
    out += ",\"fp\":";
    out += json_string(*fp);
  }
  out += '}';
  return out;
}

}  // namespace lumora::ai_tagging
