// The user's tag rules (a blacklist and renamings, kept in
// <app data>/models/tag_rules.json), the built-in blacklist, the junk test
// and the list of names the installed models can output.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"

namespace lumora::ai_tagging {

struct TagMapping {
  std::string from;
  std::string to;
  bool operator==(const TagMapping&) const = default;
};

struct TagRules {
  std::vector<std::string> blacklist;
  std::vector<TagMapping> mappings;
  bool operator==(const TagRules&) const = default;
};

// 33 generic names every pass drops; not stored, not switchable.
inline constexpr std::string_view BUILTIN_TAG_BLACKLIST[] = {
    "1girl",          "2girls",         "3girls",        "4girls",         "5girls",         "6+girls",
    "multiple-girls", "1boy",           "2boys",         "3boys",          "4boys",          "5boys",
    "6+boys",         "multiple-boys",  "1other",        "2others",        "3others",        "4others",
    "6+others",       "multiple-others", "everyone",     "solo",           "solo-focus",     "no-humans",
    "multiple-views", "artist-name",    "character-name", "copyright-name", "signature",     "watermark",
    "web-address",    "username",       "dated"};

// Object form {"blacklist": [...], "mappings": [...]} (both optional) or
// array form [blacklist, mappings] (0 to 2 elements); a mapping is
// {"from", "to"} or [from, to]. Repeated keys and wrong types refuse the
// whole value.
Result<TagRules, std::string> read_tag_rules(json_strict::Cursor& c);
// A whole text: only white space may follow the value; a byte-order mark
// makes it unreadable.
Result<TagRules, std::string> parse_tag_rules(std::string_view text);
nlohmann::ordered_json to_json(const TagRules& rules);

std::filesystem::path tag_rules_path(const std::filesystem::path& app_data_dir);
// Missing, unreadable or malformed files read as empty rules; not normalised.
TagRules load_tag_rules(const std::filesystem::path& app_data_dir);
// Normalises and writes the rules to a temporary sibling, fsynced, renamed
// over the file, the folder fsynced: a crash leaves the old or the new text.
// "create models dir: {}", "serialize tag rules: {}", "write tag rules: {}".
Result<TagRules, std::string> save_tag_rules(const TagRules& rules, const std::filesystem::path& app_data_dir);

// Canonical forms, empties dropped, the first of names equal under ASCII
// case folding kept (for mappings: the first of equal `from`s).
TagRules normalize_rules(const TagRules& rules);

struct CompiledTagRules {
  std::unordered_set<std::string> blacklist;                  // full Unicode lower case
  std::unordered_map<std::string, std::string> mappings;      // lower-case from -> to
};
CompiledTagRules compile_tag_rules(const TagRules& rules);
// The name to use for a canonical name, or nothing when it is dropped. A
// mapping's target is used as it is (not tested or mapped again).
std::optional<std::string> apply_tag_rules(const CompiledTagRules& rules, std::string_view name);
bool is_junk_tag(std::string_view name);

struct OutputTag {
  std::string name;
  std::string source;  // "general", "character", "art" or "other"
};
struct OutputTagCollector {
  std::unordered_set<std::string> builtin;  // lower case
  std::unordered_set<std::string> seen;     // lower case
  std::vector<OutputTag> tags;
  OutputTagCollector();
};
void add_output_tag(OutputTagCollector& collector, std::string_view raw, std::string_view source);
// Every name the installed models can give, sorted by their UTF-8 bytes.
std::vector<OutputTag> list_output_tags(const std::filesystem::path& app_data_dir);
nlohmann::ordered_json to_json(const std::vector<OutputTag>& tags);

}  // namespace lumora::ai_tagging

namespace lumora::json_read {
template <>
struct Reader<ai_tagging::TagRules> {
  static std::string expected() { return "struct TagRules"; }
  static Result<ai_tagging::TagRules> read(const nlohmann::json& v) {
    auto c = json_strict::Cursor::over_value(v);
    return ai_tagging::read_tag_rules(c);
  }
};
}  // namespace lumora::json_read
