// The tag-rules reader on any text, in both forms: what reads must come back
// the same through its own JSON, and the normalised rules must be canonical
// (no blank, no edge hyphen, no repeat under ASCII case folding) and stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "ai/tag_name.hpp"
#include "ai_tagging/tag_rules.hpp"
#include "base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  using namespace lumora::ai_tagging;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto rules = parse_tag_rules(text);
  if (!rules) return 0;
  std::string again;
  try {
    again = to_json(*rules).dump();
  } catch (const std::exception&) {
    return 0;  // invalid UTF-8 inside a string: the save answers "serialize tag rules"
  }
  auto back = parse_tag_rules(again);
  if (!back || !(*back == *rules)) std::abort();
  const TagRules n = normalize_rules(*rules);
  std::unordered_set<std::string> seen;
  for (const auto& b : n.blacklist) {
    if (b.empty() || ai::normalize_tag(b) != b || !seen.insert(ascii_lower(b)).second) std::abort();
  }
  if (!(normalize_rules(n) == n)) std::abort();
  const auto compiled = compile_tag_rules(n);
  for (const auto& m : n.mappings)
    if (!is_junk_tag(m.from) && !compiled.blacklist.contains(unicode_lower(m.from)) &&
        apply_tag_rules(compiled, m.from) != compiled.mappings.at(unicode_lower(m.from)))
      std::abort();
  return 0;
}
