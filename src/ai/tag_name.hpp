// The one form every tag name the AI features store, compare or offer is
// put into: no white space, words joined by single "-", no "-" at either
// end, letter case kept.
#pragma once
#include <string>
#include <string_view>

namespace lumora::ai {

// Splits at runs of Unicode white space (no-break space included), joins the
// words with "-" and drops the hyphens at both ends; may give "". Nothing
// else changes. `text` that is not UTF-8 is read with replacement characters.
std::string normalize_tag(std::string_view text);

// Two canonical names are the same name when equal in full Unicode lower case.
bool same_tag_name(std::string_view a, std::string_view b);

}  // namespace lumora::ai
