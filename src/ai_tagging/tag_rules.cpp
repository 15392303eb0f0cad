/*
 * Turns tag rule JSON into lookup tables and uses them to decide whether a tag name is dropped,
 * renamed or kept. Text goes through a strict reader into plain lists, which normalize_rules
 * cleans before they are either written back to disk or compiled. Compiled keys are in full
 * Unicode lower case, so a name must be lowered the same way before it is looked up. The second
 * half gathers the names that the installed models can output, using the built-in blacklist and
 * the junk test but not the user's own rules.
 */
#include "ai_tagging/tag_rules.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "ai/catalogue.hpp"
#include "ai/experts/clip.hpp"
#include "ai/experts/wd_tagger.hpp"
#include "ai/tag_name.hpp"
#include "backup/helpers.hpp"
#include "base/file_read.hpp"
#include "base/utf8.hpp"

namespace lumora::ai_tagging {

using json_strict::Cursor;
using json_strict::Status;

namespace {

// The order matters: the read callbacks receive an index into these arrays, so 0 must stay the
// blacklist and 1 the mappings. The same holds for "from" and "to" in MAPPING_KEYS.
constexpr std::array<std::string_view, 2> RULE_KEYS = {"blacklist", "mappings"};
constexpr std::array<bool, 2> RULE_REQUIRED = {false, false};
constexpr std::array<bool, 2> RULE_DEFAULTED = {true, true};
constexpr std::array<std::string_view, 2> MAPPING_KEYS = {"from", "to"};
constexpr std::array<bool, 2> MAPPING_REQUIRED = {true, true};

// A hand-edited file of millions of rules is refused rather than read.
constexpr std::uint64_t TAG_RULES_MAX_BYTES = 64u << 20;

Status read_mapping(Cursor& c, TagMapping& m) {
  json_strict::RecordShape shape{"TagMapping", MAPPING_KEYS, MAPPING_REQUIRED, {}, true, nullptr};
  return json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    return json_strict::read_string(cc, i == 0 ? m.from : m.to);
  });
}

}  // namespace

// The cursor is left just after the value, so a caller that holds a whole text must still check
// what follows, as parse_tag_rules does with finish.
Result<TagRules, std::string> read_tag_rules(Cursor& c) {
  TagRules rules;
  json_strict::RecordShape shape{"TagRules", RULE_KEYS, RULE_REQUIRED, RULE_DEFAULTED, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    if (i == 0) {
      rules.blacklist.clear();
      return json_strict::read_sequence(cc, [&](Cursor& e) -> Status {
        std::string s;
        if (auto st = json_strict::read_string(e, s); !st) return st;
        rules.blacklist.push_back(std::move(s));
        return {};
      });
    }
    rules.mappings.clear();
    return json_strict::read_sequence(cc, [&](Cursor& e) -> Status {
      TagMapping m;
      if (auto st = read_mapping(e, m); !st) return st;
      rules.mappings.push_back(std::move(m));
      return {};
    });
  });
  if (!r) return err(r.error());
  return rules;
}

Result<TagRules, std::string> parse_tag_rules(std::string_view text) {
  auto c = Cursor::over_text(text);
  auto rules = read_tag_rules(c);
  if (!rules) return rules;
  if (auto f = c.finish(); !f) return err(f.error());
  return rules;
}

nlohmann::ordered_json to_json(const TagRules& rules) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["blacklist"] = nlohmann::ordered_json::array();
  for (const auto& b : rules.blacklist) out["blacklist"].push_back(b);
  out["mappings"] = nlohmann::ordered_json::array();
  for (const auto& m : rules.mappings) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["from"] = m.from;
    o["to"] = m.to;
    out["mappings"].push_back(std::move(o));
  }
  return out;
}

std::filesystem::path tag_rules_path(const std::filesystem::path& app_data_dir) {
  return ai::models_dir(app_data_dir) / "tag_rules.json";
}

// Callers cannot tell a broken file from an absent one, since both give empty rules. The lists
// come back as written in the file; compile_tag_rules and save_tag_rules each normalise for
// themselves.
TagRules load_tag_rules(const std::filesystem::path& app_data_dir) {
  auto bytes = read_regular_file(tag_rules_path(app_data_dir), {TAG_RULES_MAX_BYTES, false});
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto rules = parse_tag_rules(text);
  if (!rules) return {};
  return std::move(*rules);
}

// Answers the normalised rules, which may be fewer than those passed in, so a caller should go on
// with the result rather than with its own copy.
Result<TagRules, std::string> save_tag_rules(const TagRules& rules, const std::filesystem::path& app_data_dir) {
  TagRules r = normalize_rules(rules);
  std::error_code ec;
  const auto dir = ai::models_dir(app_data_dir);
  std::filesystem::create_directories(dir, ec);
  if (ec) return err("create models dir: " + ec.message());
  // Produced before anything is written, so a failure leaves the file alone.
  std::string text;
  // dump throws when a string is not valid UTF-8; here that becomes an error result instead of
  // leaving the function as an exception.
  try {
    text = to_json(r).dump(2);
  } catch (const std::exception& e) {
    return err(std::string("serialize tag rules: ") + e.what());
  }
  if (auto w = backup::atomic_write_json(tag_rules_path(app_data_dir), to_json(r)); !w)
    return err("write tag rules: " + w.error().display());
  return r;
}

TagRules normalize_rules(const TagRules& rules) {
  TagRules out;
  std::unordered_set<std::string> seen;
  for (const auto& b : rules.blacklist) {
    std::string n = ai::normalize_tag(b);
    // The name is entered in seen only if it is not empty, and insert reports false when an equal
    // name came earlier, so the first spelling wins and the order of the list is kept.
    if (n.empty() || !seen.insert(ascii_lower(n)).second) continue;
    out.blacklist.push_back(std::move(n));
  }
  // The two lists are checked for repeats separately: one name may be both blacklisted and the
  // source of a mapping.
  seen.clear();
  for (const auto& m : rules.mappings) {
    std::string f = ai::normalize_tag(m.from), t = ai::normalize_tag(m.to);
    if (f.empty() || t.empty() || !seen.insert(ascii_lower(f)).second) continue;
    out.mappings.push_back({std::move(f), std::move(t)});
  }
  return out;
}

CompiledTagRules compile_tag_rules(const TagRules& rules) {
  const TagRules r = normalize_rules(rules);
  CompiledTagRules out;
  // User and built-in names share one set, so a lookup does not tell which of them dropped a tag,
  // and saved rules cannot switch a built-in name off.
  for (const auto& b : r.blacklist) out.blacklist.insert(unicode_lower(b));
  for (auto b : BUILTIN_TAG_BLACKLIST) out.blacklist.insert(unicode_lower(b));
  // Normalising compares under ASCII folding but the key here is folded by Unicode, so two sources
  // that differ only in the case of an accented letter can meet in one key; the later target then
  // replaces the earlier.
  for (const auto& m : r.mappings) out.mappings[unicode_lower(m.from)] = m.to;
  return out;
}

// The order decides conflicts: a blacklisted name is dropped even if a mapping exists for it, and
// a junk name is dropped before its mapping is looked at.
std::optional<std::string> apply_tag_rules(const CompiledTagRules& rules, std::string_view name) {
  const std::string key = unicode_lower(name);
  if (rules.blacklist.contains(key)) return std::nullopt;
  if (is_junk_tag(name)) return std::nullopt;
  if (auto it = rules.mappings.find(key); it != rules.mappings.end()) return it->second;
  return std::string(name);
}

// One character from BAD is enough. Otherwise a name is junk if it has fewer than three ASCII
// letters and some byte that is no letter, digit or hyphen: "c++" has one letter and is dropped,
// "6+girls" has five and stays, "10-20" has no other byte and stays. Bytes of non-ASCII characters
// count as other.
bool is_junk_tag(std::string_view name) {
  constexpr std::string_view BAD = "#*<=>@\\^|~";
  if (name.find_first_of(BAD) != std::string_view::npos) return true;
  int letters = 0;
  bool other = false;
  for (char ch : name) {
    const auto u = static_cast<unsigned char>(ch);
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (letter) ++letters;
    else if (!(u >= '0' && u <= '9') && u != '-') other = true;
  }
  return other && letters < 3;
}

OutputTagCollector::OutputTagCollector() {
  for (auto b : BUILTIN_TAG_BLACKLIST) builtin.insert(unicode_lower(b));
}

void add_output_tag(OutputTagCollector& collector, std::string_view raw, std::string_view source) {
  std::string n = ai::normalize_tag(raw);
  if (n.empty()) return;
  std::string key = unicode_lower(n);
  if (collector.builtin.contains(key) || is_junk_tag(n)) return;
  // The first source to offer a name keeps it; a later one that differs only in case is ignored,
  // so the order of calls settles the source shown.
  if (!collector.seen.insert(std::move(key)).second) return;
  collector.tags.push_back({std::move(n), std::string(source)});
}

std::vector<OutputTag> list_output_tags(const std::filesystem::path& app_data_dir) {
  const auto installed = [&](std::string_view id) {
    auto c = ai::find_component(id);
    return c && ai::component_installed(*c, app_data_dir);
  };
  OutputTagCollector col;
  // The general vocabulary goes in before the tagger's labels, so a name found in both is listed
  // as "general".
  if (installed("embeddings"))
    for (const auto& t : ai::experts::general_tags_vocabulary(app_data_dir)) add_output_tag(col, t, "general");
  for (const auto& l : ai::experts::tagger_output_labels(app_data_dir)) {
    if (l.category == ai::experts::TAG_CATEGORY_CHARACTER) add_output_tag(col, l.tag, "character");
    else if (l.category == ai::experts::TAG_CATEGORY_GENERAL) add_output_tag(col, l.tag, "art");
  }
  if (installed("ocr")) add_output_tag(col, "text", "other");
  if (installed("tagger-art")) add_output_tag(col, "nsfw", "other");
  std::stable_sort(col.tags.begin(), col.tags.end(),
                   [](const OutputTag& a, const OutputTag& b) { return a.name < b.name; });
  // The explicit move is needed because a member of a local object is not moved on return by
  // itself; without it the vector would be copied.
  return std::move(col.tags);
}

nlohmann::ordered_json to_json(const std::vector<OutputTag>& tags) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& t : tags) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["name"] = t.name;
    o["source"] = t.source;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace lumora::ai_tagging
