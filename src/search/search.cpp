/*
 * Turns a search request into one SQL statement over the entities table, with or without a
 * full-text match, and writes the rows found as JSON array text. run_search drives the rest: free
 * text becomes FTS5 terms, filters become conditions, and the sort becomes an ORDER BY. Conditions
 * and bound values grow side by side in two lists, so each value must be appended in the order of
 * its placeholder. Colour distance, exact tag counts and duplicate order are settled in C++ after
 * the rows are read. A plain free-text request may take a faster form that finds rowids first and
 * must give the same order.
 */
#include "search/search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "db/commands/get.hpp"
#include "db/commands/helpers.hpp"
#include "db/entity_json.hpp"
#include "db/entity_row.hpp"
#include "db/speed_indexes.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "links/link_types.hpp"
#include "search/color_match.hpp"

namespace lumora::search {

using db::DbError;
using db::Value;

namespace {

// ---- free text --------------------------------------------------------------

// Byte length of the Unicode White_Space character at i, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Reads past the end yield 0, which no test below accepts, so a character cut off at the end of
  // the text counts as no space.
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned t = b(i + 2);
    // The third byte picks out U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;
  return 0;
}

// Bytes are stepped one at a time through ordinary text. That cannot land on a false space,
// because the lead bytes space_at tests for do not occur inside another UTF-8 character. Text made
// of spaces alone comes back empty.
std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t n = space_at(s, start);
    if (!n) break;
    start += n;
  }
  s.remove_prefix(start);
  // Trailing: scan forward, remembering where the last non-space ended.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = space_at(s, i);
    if (n) {
      i += n;
    } else {
      ++i;
      end = i;
    }
  }
  return s.substr(0, end);
}

// The index's tokenizer (unicode61) splits words at every ASCII character that
// is not a letter or a digit: "15.jpg" is indexed as 15 and jpg. Taken as
// breaks here too, a file's own name finds it ("15.jpg" -> 15* jpg*), where
// dropping them asked for 15jpg*. A NUL would end the expression early.
bool breaks_word(char ch) {
  // Bytes from 0x80 up belong to multi-byte characters, which must stay whole. An underscore is
  // kept as well, so a_b stays one term, a_b*.
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80 || c == '_') return false;
  return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

// FTS5 takes a bare word of ASCII letters, digits, "_" and non-ASCII bytes
// that is not one of its operators.
bool bare_word(std::string_view piece) {
  // The comparison is case-sensitive because the FTS5 operators are upper case: "and" is an
  // ordinary word, "AND" has to be quoted.
  if (piece == "AND" || piece == "OR" || piece == "NOT") return false;
  for (char ch : piece) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Makes a term that matches words beginning with the piece: cat gives cat*, and OR gives "OR"*.
// After the splitting in parse_fts_terms, the three operator words are what still reaches the
// quoted branch. The star must stand outside the quotes to mean a prefix.
std::string prefix_term(std::string_view piece) {
  std::string t;
  if (bare_word(piece)) {
    t.reserve(piece.size() + 1);
    t += piece;
  } else {
    // A piece holds no double quote (one ends the word), so quoting needs
    // no escapes.
    t.reserve(piece.size() + 3);
    t += '"';
    t += piece;
    t += '"';
  }
  t += '*';
  return t;
}

// The separator goes between parts, so an empty list leaves out unchanged and callers can test it
// for emptiness afterwards.
void append_joined(std::string& out, const std::vector<std::string>& parts, std::string_view sep) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
}

// Turns each tag id into a phrase on the contentTags column. Hyphens and spaces become single
// spaces and other punctuation is dropped, so ab-12 gives {contentTags} : "ab 12", which asks for
// the two words side by side. Quotes cannot survive this, so the phrase needs no escaping.
std::vector<std::string> tag_terms(const std::vector<std::string>& tag_ids) {
  std::vector<std::string> out;
  for (const auto& id : tag_ids) {
    std::string kept;
    for (char ch : id) {
      const auto c = static_cast<unsigned char>(ch);
      if (ch == '-' || ch == ' ') kept += ' ';
      else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) kept += ch;
    }
    std::string joined;
    std::size_t i = 0;
    while (i < kept.size()) {
      while (i < kept.size() && kept[i] == ' ') ++i;
      std::size_t j = i;
      while (j < kept.size() && kept[j] != ' ') ++j;
      if (j > i) {
        if (!joined.empty()) joined += ' ';
        joined.append(kept, i, j - i);
      }
      i = j;
    }
    // An id without a letter or digit adds no term, so the result may be shorter than the input or
    // empty.
    if (joined.empty()) continue;
    out.push_back("{contentTags} : \"" + joined + "\"");
  }
  return out;
}

// ---- filters ----------------------------------------------------------------

struct Compiler {
  // Both views are borrowed and must outlive the compiler. An empty alias means the statement
  // reads entities alone, without a join.
  std::string_view alias;
  std::string_view workspace_id;
  SearchConditions out;

  std::string c(std::string_view name) const { return column(alias, name); }
  std::string id_expr() const { return alias.empty() ? std::string("entities.id") : std::string(alias) + ".id"; }
  void add(std::string cond) { out.conditions.push_back(std::move(cond)); }
  // Placeholders are positional. A value must be pushed in the order its question mark appears in
  // the finished text, also within a single condition.
  void value(std::string v) { out.params.emplace_back(std::move(v)); }

  // A directory is recognised by the kind column, the other types by fileType. Image with
  // Directory therefore gives one bracketed OR over both columns, and an empty list adds no
  // condition.
  void file_type(const filter::FileType& f) {
    if (f.values.empty()) return;
    std::vector<std::string> others;
    bool directory = false;
    for (auto t : f.values) {
      if (t == SearchFileType::Directory) directory = true;
      else others.emplace_back(file_type_name(t));
    }
    if (!directory) {
      add(in_json_list(c("fileType"), others, out.params));
    } else if (others.empty()) {
      add(c("kind") + " = ?");
      value("directory");
    } else {
      // The brackets keep the OR from swallowing the AND conditions joined around it. The list's
      // values enter out.params while this text is built, before the value for kind is pushed.
      add("(" + in_json_list(c("fileType"), others, out.params) + " OR " + c("kind") + " = ?)");
      value("directory");
    }
  }

  // contentTags holds a JSON array as text. The quotes in the pattern tie it to a complete
  // element, so art does not match "artist".
  static std::string tag_pattern(const std::string& tag) { return "%\"" + tag + "\"%"; }

  void tags(const filter::Tags& f) {
    const TagMatchMode mode = f.mode.value_or(TagMatchMode::Any);
    const std::string tags_col = c("contentTags");
    // The NULL test is needed because NULL NOT LIKE gives NULL in SQL, and an entity without tags
    // would otherwise drop out of a filter it satisfies.
    const std::string lacks = "(" + tags_col + " IS NULL OR " + tags_col + " NOT LIKE ?)";
    switch (mode) {
      case TagMatchMode::Any:
        // With nothing to include, an empty pair of brackets would be a syntax error, so no
        // condition is added.
        if (!f.include.empty()) {
          std::string cond = "(";
          for (std::size_t i = 0; i < f.include.size(); ++i) {
            if (i) cond += " OR ";
            cond += tags_col + " LIKE ?";
          }
          cond += ')';
          add(std::move(cond));
          for (const auto& t : f.include) value(tag_pattern(t));
        }
        break;
      case TagMatchMode::All:
      // Exact compiles as All: the SQL makes sure that the included tags are present, and
      // run_search then compares the number of tags to rule out extras.
      case TagMatchMode::Exact:
        for (const auto& t : f.include) {
          add(tags_col + " LIKE ?");
          value(tag_pattern(t));
        }
        break;
      case TagMatchMode::None:
        for (const auto& t : f.include) {
          add(lacks);
          value(tag_pattern(t));
        }
        break;
      case TagMatchMode::Untagged:
        // An untagged entity may hold NULL, an empty JSON array or empty text. The include list
        // plays no part in this mode.
        add("(" + tags_col + " IS NULL OR " + tags_col + " = '[]' OR " + tags_col + " = '')");
        break;
    }
    // Exclusions apply in every mode, on top of the conditions chosen above.
    for (const auto& t : f.exclude) {
      add(lacks);
      value(tag_pattern(t));
    }
  }

  // Compares timestamps as text, which works while they are written year first with fixed widths.
  // Both ends are inclusive, and either may be absent.
  void date(std::string_view col_name, const std::optional<std::string>& from, const std::optional<std::string>& to) {
    const std::string col = c(col_name);
    if (from) {
      add(col + " >= ?");
      value(*from);
    }
    if (to) {
      // A plain day as upper end means the whole of that day, so the test is "before the next
      // day", which covers times of any precision. Text that next_calendar_day refuses falls back
      // to a comparison with the day's last millisecond.
      if (auto next = next_calendar_day(*to)) {
        add(col + " < ?");
        value(std::move(*next));
      } else {
        add(col + " <= ?");
        value(*to + "T23:59:59.999Z");
      }
    }
  }

  void like_contains(std::string_view col_name, const std::string& text) {
    // SQLite's LIKE has no escape character unless one is named, so this clause must go with
    // escape_like. The text 50% is bound as %50\%% and finds a literal percent sign.
    add(c(col_name) + " LIKE ? ESCAPE '\\'");
    value("%" + escape_like(text) + "%");
  }

  void location(const filter::Location& f) {
    if (f.directoryId) {
      // With a directory id, an entity belongs if that directory is its parent or if its path
      // starts with the given path.
      add("(" + c("parentId") + " = ? OR " + c("path") + " LIKE ? || '%')");
      value(*f.directoryId);
      value(f.path);
    } else if (!f.path.empty() && f.path[0] == '/') {
      // An absolute path takes in the entity at that path and those below it. The slash before the
      // wildcard keeps /a from matching /ab.
      add("(" + c("path") + " LIKE ? OR " + c("path") + " = ?)");
      value(f.path + "/%");
      value(f.path);
    } else {
      // Anything else is taken as a folder name. It matches children of a live directory of that
      // name in this workspace, ignoring ASCII case, or a path with the name as a complete inner
      // component: a matches /x/a/y but not /x/ab/y. The name is bound twice, with the workspace
      // between.
      add("(" + c("parentId") +
          " IN (SELECT id FROM entities WHERE kind = 'directory' AND name = ? COLLATE NOCASE AND deletedAt IS NULL "
          "AND workspaceId = ?) OR " +
          c("path") + " LIKE '%/' || ? || '/%')");
      value(f.path);
      value(std::string(workspace_id));
      value(f.path);
    }
  }

  void link(const filter::Link& f) {
    // An empty kindExclude counts as absent, like an empty kind.
    const bool excl = f.kindExclude && !f.kindExclude->empty();
    std::string test;
    // Remembers where this filter's own values begin, so they can be copied or taken back without
    // touching those of earlier filters.
    const std::size_t mark = out.params.size();
    if (!f.kind.empty() && excl) {
      test = "el.kind = ? AND el.kind != ?";
      value(f.kind);
      value(*f.kindExclude);
    } else if (!f.kind.empty()) {
      test = "el.kind = ?";
      value(f.kind);
    } else if (excl) {
      test = "el.kind != ?";
      value(*f.kindExclude);
    } else {
      // A neutral test lets the text below join it with AND in all cases.
      test = "1 = 1";
    }
    const std::string id = id_expr();
    // One look-up per direction: with "fromId = x OR toId = x" in one
    // subquery the planner walks every link of the kind for every row.
    const auto either = [&](const std::string& from_test, const std::string& to_test) {
      return "(EXISTS (SELECT 1 FROM entity_link el WHERE " + from_test + " AND " + test +
             " AND el.deletedAt IS NULL) OR EXISTS (SELECT 1 FROM entity_link el WHERE " + to_test + " AND " + test +
             " AND el.deletedAt IS NULL))";
    };
    // The test appears in both sub-queries, so its values are needed twice. They are copied first
    // because inserting a vector's own elements into itself is undefined once it reallocates.
    const std::vector<Value> test_params(out.params.begin() + static_cast<std::ptrdiff_t>(mark), out.params.end());
    switch (f.mode) {
      case LinkFilterMode::Has:
      case LinkFilterMode::None: {
        const std::string has = either("el.fromId = " + id, "el.toId = " + id);
        add(f.mode == LinkFilterMode::None ? "NOT " + has : has);
        // One set of values is already in place from the branches above; this adds the set for the
        // second sub-query. A filter on kind k ends up binding k, k.
        out.params.insert(out.params.end(), test_params.begin(), test_params.end());
        break;
      }
      case LinkFilterMode::ExactContainer:
        // Asking for an exact container without naming one matches nothing. The values pushed for
        // the test have to go, since no placeholder is left for them.
        if (!f.containerId) {
          out.params.resize(mark);
          add("1 = 0");
        } else {
          // Here the container's placeholder stands before the test in both halves, so the values
          // are rebuilt from mark as container, test values, container, test values. For container
          // b and kind k that is b, k, b, k.
          add(either("el.fromId = " + id + " AND el.toId = ?", "el.fromId = ? AND el.toId = " + id));
          out.params.resize(mark);
          out.params.emplace_back(*f.containerId);
          out.params.insert(out.params.end(), test_params.begin(), test_params.end());
          out.params.emplace_back(*f.containerId);
          out.params.insert(out.params.end(), test_params.begin(), test_params.end());
        }
        break;
    }
  }

  // One overload per alternative, as std::visit requires: a new alternative in SearchFilter does
  // not compile until it has one here.
  void operator()(const filter::FileType& f) { file_type(f); }
  void operator()(const filter::Tags& f) { tags(f); }
  void operator()(const filter::Rating& f) {
    // Indexed by the enum's number, so the order must follow RatingOperator: Gte, Eq, Lte. An
    // entity with a NULL rating passes none of the three comparisons.
    static constexpr std::array<std::string_view, 3> OPS = {" >= ?", " = ?", " <= ?"};
    add(c("rating") + std::string(OPS[static_cast<std::size_t>(f.op)]));
    out.params.emplace_back(f.value);
  }
  void operator()(const filter::Favourite& f) {
    // NULL counts as not a favourite, so the false case has to ask for it explicitly.
    add(f.value ? c("favourite") + " = 1" : "(" + c("favourite") + " IS NULL OR " + c("favourite") + " = 0)");
  }
  void operator()(const filter::ColorLabel& f) {
    add(in_json_list(c("colorLabel"), f.values, out.params));
  }
  void operator()(const filter::DateAdded& f) { date("createdAt", f.from, f.to); }
  void operator()(const filter::DateModified& f) { date("updatedAt", f.from, f.to); }
  void operator()(const filter::Source& f) { like_contains("sourceName", f.value); }
  void operator()(const filter::Creator& f) { like_contains("creator", f.value); }
  void operator()(const filter::HasDescription& f) {
    const std::string d = c("description");
    add(f.value ? d + " IS NOT NULL AND " + d + " != ''" : "(" + d + " IS NULL OR " + d + " = '')");
  }
  void operator()(const filter::HasNotes& f) {
    const std::string n = c("notes");
    add(f.value ? n + " IS NOT NULL AND " + n + " != ''" : "(" + n + " IS NULL OR " + n + " = '')");
  }
  void operator()(const filter::Location& f) { location(f); }
  // SQL can narrow the rows no further than images that have stored features. The distance to the
  // wanted colour is measured in run_search.
  void operator()(const filter::Color&) { add(c("fileType") + " = 'image' AND " + c("visualFeatures") + " IS NOT NULL"); }
  void operator()(const filter::IsNsfw& f) {
    add(f.value ? c("isNSFW") + " = 1" : "(" + c("isNSFW") + " IS NULL OR " + c("isNSFW") + " = 0)");
  }
  void operator()(const filter::Derived&) {
    add("EXISTS (SELECT 1 FROM entity_link el WHERE el.fromId = " + id_expr() +
        " AND el.kind = 'derived-from' AND el.deletedAt IS NULL)");
  }
  // Adds no condition: run_search takes these filters out beforehand and puts the duplicate plan's
  // own condition in the statement.
  void operator()(const filter::Duplicate&) {}
  void operator()(const filter::Link& f) { link(f); }
};

// A century year is a leap year if it divides by 400: 2000 is one, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// ---- public: compiler --------------------------------------------------------

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char ch : text) {
    // The escape character must itself be escaped, or a backslash in the text would act on the
    // character after it. The name a_b becomes a\_b.
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out;
}

// Gives the following day in the same ten-character form, or nothing when the text is not exactly
// a valid calendar day. Text with a time attached is refused by its length, and the caller then
// needs its own fallback.
std::optional<std::string> next_calendar_day(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return std::nullopt;
  // The digits were checked above, so this needs no error path, and four of them cannot overflow
  // an int.
  const auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (d[at + i] - '0');
    return v;
  };
  int y = num(0, 4), m = num(5, 2), day = num(8, 2);
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return std::nullopt;
  // The month must be in range before it indexes the table, which is why the check stands above.
  const int dim = DAYS[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  if (day < 1 || day > dim) return std::nullopt;
  // Day 31 of month 12 becomes 32, which is past 31, so the day restarts at 1; the month becomes
  // 13, restarts at 1, and the year goes up by one.
  if (++day > dim) {
    day = 1;
    if (++m > 12) {
      m = 1;
      // Five-digit years would sort before four-digit ones as text.
      if (++y > 9999) return std::nullopt;
    }
  }
  return fmt::format("{:04}-{:02}-{:02}", y, m, day);
}

SearchConditions compile_search_filters(const std::vector<SearchFilter>& filters, std::string_view workspace_id,
                                        const std::optional<SearchScope>& scope, std::string_view alias) {
  // Collects everything in one visitor. The fixed conditions come first, then the scope, then the
  // filters in request order, and the parameters keep that same order.
  Compiler cc{alias, workspace_id, {}};
  cc.add(cc.c("deletedAt") + " IS NULL");
  cc.add(cc.c("workspaceId") + " = ?");
  cc.value(std::string(workspace_id));
  if (scope) compile_scope(*scope, workspace_id, alias, cc.out.conditions, cc.out.params);
  // The visitor is passed as an lvalue, so each filter adds to the same lists.
  for (const auto& f : filters) std::visit(cc, f);
  // Entities of other kinds are left out of search. relevance_candidates rules out the same kinds
  // through its own queries, so a change here must be made there too.
  cc.add("(" + cc.c("kind") + " = 'file' OR " + cc.c("kind") + " = 'directory')");
  return std::move(cc.out);
}

// ---- public: free text --------------------------------------------------------

FtsTerms parse_fts_terms(std::string_view query) {
  // Splits the text into FTS5 terms, wanted and unwanted. For instance, cat -dog "red fox" gives
  // the positive terms cat* and "red fox" and the negative term dog*. Nothing is refused here:
  // empty text or bare punctuation gives no terms.
  FtsTerms terms;
  std::unordered_set<std::string> seen_positive, seen_negative;
  // Drops repeats within each sign and keeps the order of first appearance. A word both wanted and
  // negated stays in both lists.
  const auto take = [&](bool negated, std::string term) {
    auto& seen = negated ? seen_negative : seen_positive;
    if (seen.insert(term).second) (negated ? terms.negative : terms.positive).push_back(std::move(term));
  };
  const std::string_view s = trim(query);
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t n = space_at(s, i)) {
      i += n;
      continue;
    }
    // A quoted phrase keeps its punctuation and gets no star, so its last word must match in full.
    // Without a closing quote it runs to the end of the text.
    if (s[i] == '"') {
      const std::size_t start = ++i;
      while (i < s.size() && s[i] != '"') ++i;
      std::string taken;
      // NUL bytes are left out because FTS5 would take one as the end of the expression.
      for (std::size_t k = start; k < i; ++k)
        if (s[k] != '\0') taken += s[k];
      if (i < s.size()) ++i;  // the closing quote
      if (!taken.empty()) take(false, "\"" + taken + "\"");
      continue;
    }
    bool negated = false;
    // A hyphen negates at the start of a word; inside one it is a break, so a-b gives a* and b*.
    if (s[i] == '-') {
      negated = true;
      ++i;
    }
    const std::size_t start = i;
    while (i < s.size() && s[i] != '"' && !space_at(s, i)) ++i;
    std::string cleaned;
    for (std::size_t k = start; k < i; ++k) {
      // Breaking characters become spaces here, and the loop below cuts the word at them. All
      // pieces share the word's sign: -a.b negates both a and b.
      cleaned += breaks_word(s[k]) ? ' ' : s[k];
    }
    std::size_t p = 0;
    while (p < cleaned.size()) {
      while (p < cleaned.size() && cleaned[p] == ' ') ++p;
      std::size_t q = p;
      while (q < cleaned.size() && cleaned[q] != ' ') ++q;
      if (q > p) take(negated, prefix_term(std::string_view(cleaned).substr(p, q - p)));
      p = q;
    }
  }
  return terms;
}

std::optional<std::string> free_text_refusal(std::string_view query) {
  // The length is tested before parsing, so an overlong text costs no work and its size bounds the
  // parse below.
  if (query.size() > MAX_QUERY_BYTES)
    return fmt::format("the search text is too long: {} bytes, at most {}", query.size(), MAX_QUERY_BYTES);
  const FtsTerms t = parse_fts_terms(query);
  // Counts terms after repeats are dropped: the same word typed ten times counts as one.
  if (const std::size_t n = t.positive.size() + t.negative.size(); n > MAX_QUERY_TERMS)
    return fmt::format("the search text has too many words: {} different ones, at most {}", n, MAX_QUERY_TERMS);
  return std::nullopt;
}

std::string build_fts_match(std::string_view query) {
  const FtsTerms t = parse_fts_terms(query);
  std::string out;
  // FTS5 reads terms set side by side as AND, so each positive term must match.
  append_joined(out, t.positive, " ");
  // NOT takes a left side in FTS5, so the result is valid when there is at least one positive
  // term. With negative terms alone, plan_full_text takes another way and does not use this text.
  for (const auto& n : t.negative) {
    if (!out.empty()) out += ' ';
    out += "NOT ";
    out += n;
  }
  return out;
}

std::string combine_fts_match(std::string_view text_expression, bool include_inferred,
                              const std::vector<std::string>& tag_ids) {
  std::string text;
  if (!text_expression.empty()) {
    // Without inferred content the expression is held to FTS_COLUMN_FILTER. The brackets make that
    // filter cover all the terms and not just the first.
    if (include_inferred) text = std::string(text_expression);
    else text = std::string(FTS_COLUMN_FILTER) + " : (" + std::string(text_expression) + ")";
  }
  const auto tags = tag_terms(tag_ids);
  // A match on a tag is enough even when the words do not match, hence OR. The brackets keep a NOT
  // in the text from reaching the tag terms.
  if (!text.empty() && !tags.empty()) {
    std::string out = "(" + text + ") OR (";
    append_joined(out, tags, " OR ");
    out += ')';
    return out;
  }
  // With one side missing, the other stands alone. With both missing the result is empty, which
  // callers read as no match at all.
  if (!text.empty()) return text;
  std::string out;
  append_joined(out, tags, " OR ");
  return out;
}

FullTextPart plan_full_text(const std::optional<std::string>& query, bool include_inferred,
                            const std::vector<std::string>& tag_ids) {
  FullTextPart part;
  const FtsTerms t = query ? parse_fts_terms(*query) : FtsTerms{};
  // An ordinary query, or one without words, fills match. It may still be empty, and run_search
  // then leaves the full-text table out.
  if (!t.positive.empty() || t.negative.empty()) {
    std::string text;
    if (query) text = build_fts_match(*query);
    part.match = combine_fts_match(text, include_inferred, tag_ids);
    return part;
  }
  // Negated words only: NOT a NOT b is NOT (a OR b).
  std::string negated;
  append_joined(negated, t.negative, " OR ");
  if (!include_inferred) negated = std::string(FTS_COLUMN_FILTER) + " : (" + negated + ")";
  // FTS5 cannot express a negation alone, so the unwanted rows are found in a sub-query and
  // excluded. The bare rowid is unambiguous, since match stays empty in this case and the
  // statement then reads entities alone.
  constexpr std::string_view SUB = "(SELECT rowid FROM entities_fts WHERE entities_fts MATCH ?)";
  const std::string tags = combine_fts_match("", include_inferred, tag_ids);
  if (tags.empty()) {
    part.condition = "rowid NOT IN " + std::string(SUB);
    part.params.emplace_back(std::move(negated));
  } else {
    // The tag terms widen the result here too: a row with one of the tags is kept even if it holds
    // a negated word. The negated expression is bound first, then the tags.
    part.condition = "(rowid NOT IN " + std::string(SUB) + " OR rowid IN " + std::string(SUB) + ")";
    part.params.emplace_back(std::move(negated));
    part.params.emplace_back(tags);
  }
  return part;
}

// ---- public: order ---------------------------------------------------------------

std::string build_search_order_by(SearchSortDirection direction, SearchSortField field, bool full_text,
                                  std::string_view alias) {
  const auto c = [&](std::string_view n) { return column(alias, n); };
  // Folders come first, then canvases, then the rest, whatever direction the user picks.
  // relevance_candidates gives the same 0, 1 and 2.
  const std::string group =
      "(CASE WHEN " + c("kind") + " = 'directory' THEN 0 WHEN " + c("fileType") + " = 'canvas' THEN 1 ELSE 2 END) ASC";
  const std::string_view dir = direction == SearchSortDirection::Asc ? "ASC" : "DESC";
  switch (field) {
    case SearchSortField::Relevance:
      // bm25 gives better matches lower numbers, so ascending puts the best first. The requested
      // direction has no effect on relevance, and without a match the newest come first.
      if (full_text) return " ORDER BY " + group + ", bm25(entities_fts) ASC";
      return " ORDER BY " + group + ", " + c("createdAt") + " DESC";
    case SearchSortField::CreatedAt: return fmt::format(" ORDER BY {}, {} {}", group, c("createdAt"), dir);
    case SearchSortField::UpdatedAt: return fmt::format(" ORDER BY {}, {} {}", group, c("updatedAt"), dir);
    case SearchSortField::Name: return fmt::format(" ORDER BY {}, {} COLLATE NOCASE {}", group, c("name"), dir);
    // Unrated entities sort as 0, level with a stored rating of 0.
    case SearchSortField::Rating: return fmt::format(" ORDER BY {}, COALESCE({}, 0) {}", group, c("rating"), dir);
    case SearchSortField::SizeInBytes:
      return fmt::format(" ORDER BY {}, COALESCE({}, 0) {}", group, c("sizeInBytes"), dir);
    // SQL cannot compute this order, so there is no clause; run_search sorts by distance after
    // reading. The empty text also keeps such a request out of the faster forms.
    case SearchSortField::ColorMatch: return {};
  }
  return {};
}

// Returns the first unknown kind as an error. An empty kind or kindExclude passes, because the
// compiler reads it as no restriction.
Result<void, std::string> validate_link_filters(const std::vector<SearchFilter>& filters) {
  for (const auto& f : filters) {
    const auto* l = std::get_if<filter::Link>(&f);
    if (!l) continue;
    if (!l->kind.empty() && !links::LinkKind::from_wire(l->kind)) return err("unknown link kind: " + l->kind);
    if (l->kindExclude && !l->kindExclude->empty() && !links::LinkKind::from_wire(*l->kindExclude))
      return err("unknown link kindExclude: " + *l->kindExclude);
  }
  return {};
}

bool has_duplicate_filter(const std::vector<SearchFilter>& filters) {
  return std::any_of(filters.begin(), filters.end(),
                     [](const SearchFilter& f) { return std::holds_alternative<filter::Duplicate>(f); });
}

std::pair<std::vector<SearchFilter>, db::commands::DuplicatePlan> duplicate_ids_filter(
    const std::vector<SearchFilter>& filters, db::commands::DuplicateSnapshot snapshot) {
  std::vector<SearchFilter> rest;
  rest.reserve(filters.size());
  // With several duplicate filters the last one decides; with none this stays empty, which is a
  // different input to duplicate_plan than false.
  std::optional<bool> last;
  for (const auto& f : filters) {
    if (const auto* d = std::get_if<filter::Duplicate>(&f)) last = d->value;
    else rest.push_back(f);
  }
  return {std::move(rest), db::commands::duplicate_plan(last, std::move(snapshot))};
}

}  // namespace lumora::search

// ---- the search -------------------------------------------------------------------

namespace lumora::search {

namespace {

// Used when the request names no limit.
constexpr std::uint32_t DEFAULT_SEARCH_LIMIT = 10000;
// Rows written before a long answer is sized from their average.
constexpr std::size_t SIZING_ROWS = 256;

// In the join the prefix is needed because the full-text table has columns of the same name, such
// as contentTags.
std::string join_columns(const std::vector<std::string>& cols, bool qualified) {
  std::string s;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) s += ", ";
    if (qualified) s += "e.";
    s += cols[i];
  }
  return s;
}

// Elements of a JSON array text; anything else counts as none.
std::size_t json_array_length(const std::optional<std::string>& text) {
  if (!text) return 0;
  // Parsing with exceptions off yields a discarded value for bad JSON, which is not an array and
  // so counts as 0.
  auto v = nlohmann::json::parse(*text, nullptr, false);
  return v.is_array() ? v.size() : 0;
}


// ---- faster forms of a plain free-text request --------------------------------
//
// Each gives the rows and order of the single statement: that statement's
// sort keeps the order the match yields rows in (rowid ascending) among
// equal keys, so every order here ends on rowid.

// The walk beats sorting the match once the match holds enough of the rows:
// an index step costs about a fifth of a matched row read, so the walk wins
// when matches^2 * 5 >= rows * cap (measured 2026-12-19 at 1,000,000 rows:
// for 10,000 answers the sort won at 27,307 matches, the walk at 62,593; for
// 200 the walk won from 21,160).
constexpr double WALK_STEP_PER_ROW_READ = 5.0;
// Relevance scores the match from the full-text table alone from 1,000
// matches: the screening sets cost about 1.5 ms more than sorting a one-row
// match, and each match scored spares about 6 us of row reading (measured
// 2026-12-19 at 1,000,000 rows: a one-row match 2.6 against 1.2 ms, 21,160
// matches 106 against 237 ms for 200 rows, 366 against 731 ms for 10,000).
constexpr std::int64_t SCORES_FORM_MIN_MATCHES = 1000;
// The newest-first walk's match set: one bit per rowid, at most 16 MiB.
constexpr std::uint64_t WALK_SET_MAX_BITS = std::uint64_t{1} << 27;

using RowIds = std::vector<std::int64_t>;

// Appends the first column of each row to out without clearing it, so several queries can fill one
// list. The ids may repeat and come in no promised order.
db::DbStatus read_rowids(db::Connection& c, std::string_view sql, const std::vector<Value>& params, RowIds& out) {
  auto st = c.prepare_cached(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_all(params); !r) return r;
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) return {};
    auto id = st->get_int64(0);
    if (!id) return Err<DbError>{std::move(id).error()};
    out.push_back(*id);
  }
}

// Must run before holds is used, since the binary search there needs sorted ids.
void sort_unique(RowIds& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

bool holds(const RowIds& sorted, std::int64_t id) { return std::binary_search(sorted.begin(), sorted.end(), id); }

// Gives 0 both when no row comes back and when the value is NULL, as max(rowid) is on an empty
// table. Database failures are still returned as errors.
Result<std::int64_t, DbError> single_int(db::Connection& c, std::string_view sql, const std::vector<Value>& params) {
  auto st = c.prepare_cached(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_all(params); !r) return Err<DbError>{std::move(r).error()};
  auto more = st->step();
  if (!more) return Err<DbError>{std::move(more).error()};
  if (!*more) return std::int64_t{0};
  auto v = st->get_optional_int64(0);
  if (!v) return Err<DbError>{std::move(v).error()};
  return v->value_or(0);
}

// The members are in order of weight when sorting: group, then bm25 score with lower as better,
// then rowid to separate equals.
struct Scored {
  int group;
  double score;
  std::int64_t rowid;
};

// Relevance: every match scored from the full-text table alone, screened
// against the small sets the schema's indexes give (rows trashed, of other
// workspaces or other kinds; folders and canvases for the group). Returns
// the candidates in answer order up to at least `limit` (more when sorted
// whole); the caller reads rows until it has `limit`.
Result<std::vector<Scored>, DbError> relevance_candidates(db::Connection& c, const std::string& match,
                                                          const std::string& workspace, std::size_t limit) {
  const std::vector<Value> ws{Value(workspace)};
  // The excluded rows are gathered from several queries and may overlap: a trashed row of another
  // kind is in two of them. Sorting and removing repeats below takes care of that.
  RowIds excluded, folders, canvases;
  // Each set as ranges of one index: written with OR, the planner scanned
  // every entry of an index for the other workspaces and every entry of the
  // workspace for the other kinds (about 480 ms at 1,000,000 rows).
  for (std::string_view sql : {
           std::string_view("SELECT rowid FROM entities WHERE workspaceId IS NULL UNION ALL SELECT rowid FROM entities "
                            "WHERE workspaceId < ?1 UNION ALL SELECT rowid FROM entities WHERE workspaceId > ?1"),
           std::string_view("SELECT rowid FROM entities WHERE workspaceId = ?1 AND deletedAt IS NOT NULL"),
           std::string_view("SELECT rowid FROM entities WHERE workspaceId = ?1 AND kind IS NULL UNION ALL SELECT rowid "
                            "FROM entities WHERE workspaceId = ?1 AND kind < 'directory' UNION ALL SELECT rowid FROM "
                            "entities WHERE workspaceId = ?1 AND kind > 'directory' AND kind < 'file' UNION ALL SELECT "
                            "rowid FROM entities WHERE workspaceId = ?1 AND kind > 'file'"),
       })
    if (auto r = read_rowids(c, sql, ws, excluded); !r) return Err<DbError>{std::move(r).error()};
  if (auto r = read_rowids(c, "SELECT rowid FROM entities WHERE workspaceId = ?1 AND kind = 'directory' AND deletedAt IS NULL",
                           ws, folders);
      !r)
    return Err<DbError>{std::move(r).error()};
  if (auto r = read_rowids(c,
                           "SELECT rowid FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'canvas' "
                           "AND deletedAt IS NULL",
                           ws, canvases);
      !r)
    return Err<DbError>{std::move(r).error()};
  sort_unique(excluded);
  sort_unique(folders);
  sort_unique(canvases);

  std::vector<Scored> found;
  // Runs without joining entities, which spares a row look-up per match. The sets above stand in
  // for the workspace, trash and kind conditions of the full statement.
  auto st = c.prepare_cached("SELECT rowid, bm25(entities_fts) FROM entities_fts WHERE entities_fts MATCH ?1");
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, match); !r) return Err<DbError>{std::move(r).error()};
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) break;
    const std::int64_t id = sqlite3_column_int64(st->raw(), 0);
    if (holds(excluded, id)) continue;
    // A match in neither set falls to group 2, which is the ELSE branch of the ORDER BY group.
    const int group = holds(folders, id) ? 0 : holds(canvases, id) ? 1 : 2;
    found.push_back({group, sqlite3_column_double(st->raw(), 1), id});
  }
  // Rowids are distinct, so no two entries compare equal and the order is fully determined even
  // though the sorts used are not stable.
  const auto before = [](const Scored& a, const Scored& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.score != b.score) return a.score < b.score;
    return a.rowid < b.rowid;
  };
  // Puts in order just as many as the answer can hold; the remainder stays unsorted behind them
  // until sort_rest is called.
  const std::size_t head = std::min(found.size(), limit);
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(head), found.end(), before);
  return found;
}

// The candidates past `from` put in order too (needed only when a row of the
// head could not be read).
void sort_rest(std::vector<Scored>& found, std::size_t from) {
  // Entries before from already sort ahead of those behind, so ordering the tail alone orders the
  // whole list. The comparison must stay identical to the one in relevance_candidates.
  std::sort(found.begin() + static_cast<std::ptrdiff_t>(from), found.end(), [](const Scored& a, const Scored& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.score != b.score) return a.score < b.score;
    return a.rowid < b.rowid;
  });
}

}  // namespace

// A failed query counts as absent, which sends the caller to a form that does not need the index.
bool speed_index_present(db::Connection& c, std::string_view name) {
  auto n = single_int(c, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1",
                      {Value(std::string(name))});
  return n && *n > 0;
}

// Finds how a sorting statement orders rows with equal keys, by asking SQLite for its plan. The
// sorter keeps rows in the order they arrive, so the order of the loop feeding it is the
// tie-break. Returns that order as ORDER BY text, or nothing when the plan is not one of the
// shapes recognised here.
std::optional<std::string> sorting_statement_ties(db::Connection& c, const std::string& sql, std::string_view outer) {
  auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!st) return std::nullopt;
  std::vector<std::string> top;
  for (;;) {
    auto more = st->step();
    if (!more) return std::nullopt;
    if (!*more) break;
    // Plan rows hold id, parent, an unused number and the text. Parent 0 marks the top level,
    // which is where the loops and the sort step show.
    auto parent = st->get_int64(1);
    auto detail = st->get_text(3);
    if (!parent || !detail) return std::nullopt;
    if (*parent == 0) top.emplace_back(*detail);
  }
  std::vector<std::string> loops;
  bool sorted_whole = false;
  for (const auto& d : top) {
    if (d.rfind("SCAN ", 0) == 0 || d.rfind("SEARCH ", 0) == 0) loops.push_back(d);
    else if (d == "USE TEMP B-TREE FOR ORDER BY") sorted_whole = true;
    else if (d.rfind("CORRELATED SCALAR SUBQUERY", 0) != 0 && d.rfind("SCALAR SUBQUERY", 0) != 0) return std::nullopt;
  }
  // Without a full sort step, the order comes from an index or a partial sort, and the reasoning
  // about arrival order does not hold.
  if (!sorted_whole || loops.empty()) return std::nullopt;
  if (outer == "fts") {
    // FTS5 yields a match in ascending rowid order.
    if (loops.size() != 2 || loops[0].rfind("SCAN fts VIRTUAL TABLE", 0) != 0 ||
        loops[1] != "SEARCH e USING INTEGER PRIMARY KEY (rowid=?)")
      return std::nullopt;
    return std::string("rowid ASC");
  }
  // With several tables, the order of arrival would depend on more than one loop.
  if (loops.size() != 1) return std::nullopt;
  const std::string& loop = loops[0];
  const std::string scan = "SCAN " + std::string(outer), seek = "SEARCH " + std::string(outer);
  // A plain table scan and a search on the primary key both visit rows by ascending rowid.
  if (loop == scan || loop.rfind(seek + " USING INTEGER PRIMARY KEY ", 0) == 0) return std::string("rowid ASC");
  std::string index;
  for (std::string_view using_ : {" USING INDEX ", " USING COVERING INDEX "}) {
    for (const auto& head : {scan, seek}) {
      const std::string lead = head + std::string(using_);
      if (loop.rfind(lead, 0) != 0) continue;
      index = loop.substr(lead.size());
      // The plan puts the search terms after the index name, so the name ends at the first space
      // or at the end of the text.
      index = index.substr(0, index.find(' '));
    }
  }
  if (index.empty()) return std::nullopt;
  // The index's key in its own order: collations and directions as stored.
  auto x = c.prepare("SELECT cid, name, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
  if (!x) return std::nullopt;
  if (!x->bind_text(1, index)) return std::nullopt;
  std::string out;
  for (;;) {
    auto more = x->step();
    if (!more) return std::nullopt;
    if (!*more) break;
    auto cid = x->get_int64(0);
    auto name = x->get_optional_text(1);
    auto desc = x->get_int64(2);
    auto coll = x->get_optional_text(3);
    // An expression in the key: no column order to name.
    if (!cid || !name || !desc || !coll || *cid < 0 || !*name || !*coll) return std::nullopt;
    std::string col(**name), co(**coll);
    // A quote inside a name would break out of the quoted form built on the next line.
    if (col.find('"') != std::string::npos || co.find('"') != std::string::npos) return std::nullopt;
    // A descending createdAt key with the default collation gives "createdAt" COLLATE "BINARY"
    // DESC, followed by a comma for what comes next.
    out += fmt::format("\"{}\" COLLATE \"{}\" {}, ", col, co, *desc ? "DESC" : "ASC");
  }
  if (out.empty()) return std::nullopt;
  // Entries with equal index keys are stored by ascending rowid, so rowid ends the order.
  return out + "rowid ASC";
}

Result<std::string, DbError> run_search(db::WorkspaceDb& db, const SearchRequest& rq,
                                        db::commands::DuplicateSnapshot snapshot, SearchForm form) {
  using db::commands::DuplicatePlan;
  const FullTextPart fts = plan_full_text(rq.query, rq.includeInferred, rq.freeTextTagIds);
  // A query of negated words alone counts as not full text: it arrives as a condition, and the
  // statement has no join and needs no alias.
  const bool full_text = !fts.match.empty();
  const std::string_view alias = full_text ? "e" : "";

  auto dup = duplicate_ids_filter(rq.filters, std::move(snapshot));
  auto& filters = dup.first;
  auto& plan = dup.second;  // not a structured binding: lambdas below capture it

  // SQL has already required each included tag, so comparing the array length with this count
  // rules out entities with further tags. The first Exact filter sets it.
  std::optional<std::size_t> exact_count;
  for (const auto& f : filters) {
    const auto* t = std::get_if<filter::Tags>(&f);
    if (t && t->mode == TagMatchMode::Exact) {
      exact_count = t->include.size();
      break;
    }
  }
  const std::uint32_t limit = rq.limit.value_or(DEFAULT_SEARCH_LIMIT);
  // The first colour that parses is the target. If none does, this stays empty, and rows are
  // neither measured nor dropped by distance.
  std::optional<Hsv8> target;
  for (const auto& f : filters) {
    const auto* c = std::get_if<filter::Color>(&f);
    if (!c) continue;
    if ((target = parse_target_hex(c->hex))) break;
  }

  std::vector<std::string> columns;  // empty: every column
  bool strip_tags = false, strip_features = false;
  // The checks after reading need columns the caller may not have asked for. They are added to the
  // query here and cleared again before output, so the answer holds what was requested.
  if (rq.projection) {
    std::vector<std::string> wanted = *rq.projection;
    const auto named = [&](std::string_view n) { return std::find(wanted.begin(), wanted.end(), n) != wanted.end(); };
    if (exact_count && !named("contentTags")) {
      wanted.emplace_back("contentTags");
      strip_tags = true;
    }
    if (target && !named("visualFeatures")) {
      wanted.emplace_back("visualFeatures");
      strip_features = true;
    }
    auto cols = db::select_projection(wanted);
    if (!cols) return Err<DbError>{std::move(cols).error()};
    columns = std::move(cols).value();
  }

  // From here on conditions and parameters may be appended but not reordered, and limit_index must
  // be computed after the last append.
  SearchConditions where = compile_search_filters(filters, rq.workspaceId, rq.scope, alias);
  if (fts.condition) {
    where.conditions.push_back(*fts.condition);
    where.params.insert(where.params.end(), fts.params.begin(), fts.params.end());
  }
  if (auto dup = db::commands::duplicate_group_lookup(plan, alias)) {
    where.conditions.push_back(std::move(dup->text));
    where.params.insert(where.params.end(), dup->params.begin(), dup->params.end());
  }
  std::string joined;
  for (std::size_t i = 0; i < where.conditions.size(); ++i) {
    if (i) joined += " AND ";
    joined += where.conditions[i];
  }
  // Empty for a colour sort; the statement then has no ORDER BY.
  const std::string order = build_search_order_by(rq.sort.direction, rq.sort.field, full_text, alias);
  const std::string list = columns.empty() ? std::string(full_text ? "e.*" : "*") : join_columns(columns, full_text);
  // The limit is the last placeholder. With full text and three condition values, ?1 is the match,
  // 2 to 4 are the conditions, and the limit is 3 + 2 = 5.
  const std::size_t limit_index = where.params.size() + (full_text ? 2 : 1);
  const bool every_form = form == SearchForm::EveryFasterForm;
  const bool narrow_only = form == SearchForm::NarrowSort;
  const bool fastest = form == SearchForm::Fastest || every_form || narrow_only;
  // With a colour filter the engine would walk entities and look the match
  // up per row: the match leads instead, in the rowid order it yields.
  const std::string_view joined_from = fastest && target
                                           ? "entities_fts fts CROSS JOIN entities e ON e.rowid = fts.rowid"
                                           : "entities e JOIN entities_fts fts ON e.rowid = fts.rowid";
  const std::string sql =
      full_text ? fmt::format("SELECT {} FROM {} WHERE entities_fts MATCH ?1 AND {}{} LIMIT ?{}", list, joined_from,
                              joined, order, limit_index)
                : fmt::format("SELECT {} FROM entities WHERE {}{} LIMIT ?{}", list, joined, order, limit_index);

  // One connection serves the plan check, the faster forms and the final statement.
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};

  // The faster forms know the workspace, trash and kind rules and nothing more, so filters, a
  // scope, negated words or a duplicate plan rule them out.
  const bool plain_text = full_text && filters.empty() && !rq.scope && !fts.condition &&
                          plan.mode == DuplicatePlan::Mode::None && !order.empty();
  // Every faster form orders equal keys by rowid, as the statement does when
  // its plan leads with the match; any other plan keeps the statement.
  if (fastest && plain_text && sorting_statement_ties(**reader, sql, "fts") == std::optional<std::string>("rowid ASC")) {
    db::Connection& c = **reader;
    const auto& sort = rq.sort;
    // Exactly one source feeds the row loop below: scored for relevance, rowids for the walk or
    // the narrow sort.
    std::optional<std::vector<Scored>> scored;
    RowIds rowids;
    bool to_statement = false;
    bool narrow_sort = false;
    if (narrow_only) {
      narrow_sort = true;
    } else if (sort.field == SearchSortField::Relevance) {
      // A smaller match, or one the count cannot run, sorts the match on the
      // narrow key, as the other sorts do.
      auto matches = single_int(
          c, "SELECT count(*) FROM (SELECT 1 FROM entities_fts WHERE entities_fts MATCH ?1 LIMIT ?2)",
          {Value(fts.match), Value(SCORES_FORM_MIN_MATCHES)});
      // The inner LIMIT stops the count at SCORES_FORM_MIN_MATCHES, so a result equal to it means
      // at least that many, and a huge match costs no more to test.
      if (!every_form && (!matches || *matches < SCORES_FORM_MIN_MATCHES)) {
        narrow_sort = true;
      } else {
        auto r = relevance_candidates(c, fts.match, rq.workspaceId, limit);
        if (!r) return Err<DbError>{std::move(r).error()};
        scored = std::move(r).value();
      }
    } else {
      bool walk = false;
      // The match read once, into a set over the entities' rowids: its size
      // decides, and the walk looks its rows up in it. (A prefix is merged
      // in full before its first row, so a count under a cap costs as much
      // as the whole match, and the walk's own IN set merged it again.)
      std::vector<std::uint64_t> matched;
      std::int64_t lowest = 0, highest = -1;
      // The index runs newest first, so it can serve this one field and direction. Without the
      // index or with a limit of 0 the narrow sort is used.
      if (sort.field == SearchSortField::CreatedAt && sort.direction == SearchSortDirection::Desc && limit > 0 &&
          speed_index_present(c, db::SPEED_CREATED_INDEX)) {
        // SQLite answers a lone max or min straight from one end of the table; asking for both in
        // one statement would scan it.
        auto rows = single_int(c, "SELECT max(rowid) FROM entities", {});
        if (!rows) return Err<DbError>{std::move(rows).error()};
        auto low = single_int(c, "SELECT min(rowid) FROM entities", {});
        if (!low) return Err<DbError>{std::move(low).error()};
        // For 1,000,000 rows and a limit of 10,000 this is the root of 2,000,000,000, about
        // 44,721.4, so 44,722 matches are needed. A limit of 200 needs 6,325.
        const double need = std::sqrt(static_cast<double>(*rows) * limit / WALK_STEP_PER_ROW_READ);
        const auto needed = static_cast<std::int64_t>(std::ceil(need));
        lowest = *low;
        highest = *rows;
        // Rowids spread wider than the set may hold (made by hand): the sort.
        const std::uint64_t gap = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
        // The gap is taken in unsigned arithmetic, so widely spread rowids cannot overflow a
        // signed subtraction. An empty table has both ends at 0 and passes with a gap of 0.
        if (highest >= lowest && gap < WALK_SET_MAX_BITS) {
          // A gap of g needs g + 1 bits, rounded up to whole words: a gap of 63 takes one word, a
          // gap of 64 takes two.
          matched.assign((gap + 64) / 64, 0);
          auto ms = c.prepare_cached("SELECT rowid FROM entities_fts WHERE entities_fts MATCH ?1");
          if (!ms) return Err<DbError>{std::move(ms).error()};
          if (auto r = ms->bind_text(1, fts.match); !r) return Err<DbError>{std::move(r).error()};
          std::int64_t matches = 0;
          for (;;) {
            auto more = ms->step();
            if (!more) return Err<DbError>{std::move(more).error()};
            if (!*more) break;
            ++matches;
            const std::int64_t id = sqlite3_column_int64(ms->raw(), 0);
            if (id < lowest || id > highest) continue;  // no entity of the walk has it
            // With lowest at 10, rowid 80 becomes bit 70, which is bit 6 of word 1. The walk below
            // must use the same arithmetic.
            const auto bit = static_cast<std::uint64_t>(id - lowest);
            matched[bit / 64] |= std::uint64_t{1} << (bit % 64);
          }
          // The match had to be read in full to fill the set, so this compares its true size.
          // EveryFasterForm takes the walk regardless of size.
          walk = every_form || matches >= needed;
        }
      }
      narrow_sort = !walk;
      if (walk) {
        // Forward through the index: (group, createdAt DESC, rowid ASC), the
        // order the sorting statement gives once it meets the match in rowid
        // order; its rows that the match holds, up to the cap.
        const std::string walk_sql = fmt::format(
            "SELECT rowid FROM entities INDEXED BY {0} WHERE workspaceId = ?1 AND {1} ORDER BY {2} ASC, createdAt "
            "DESC, rowid ASC",
            db::SPEED_CREATED_INDEX, db::SPEED_LIVE_CONTENT, db::SEARCH_GROUP_EXPR);
        // An index of that name the walk cannot use (made by hand) leaves
        // the answer to the statement.
        auto ws = c.prepare_cached(walk_sql);
        if (!ws) to_statement = true;
        if (ws)
          if (auto r = ws->bind_text(1, rq.workspaceId); !r) return Err<DbError>{std::move(r).error()};
        while (ws && rowids.size() < limit) {
          auto more = ws->step();
          if (!more) return Err<DbError>{std::move(more).error()};
          if (!*more) break;
          const std::int64_t id = sqlite3_column_int64(ws->raw(), 0);
          // Shifting by an id outside the range would index past the set, so this test must come
          // before the look-up.
          if (id < lowest || id > highest) continue;
          const auto bit = static_cast<std::uint64_t>(id - lowest);
          if (matched[bit / 64] >> (bit % 64) & 1) rowids.push_back(id);
        }
        // The loop may stop at the limit with rows still waiting. Resetting the cached statement
        // ends its read at once instead of at its next use.
        if (ws) (void)ws->reset();
      }
    }
    if (narrow_sort) {
      // The match sorted on the narrow key; rows read after: the sorter
      // carries a rowid and its keys instead of every column.
      const std::string narrow = fmt::format(
          "SELECT e.rowid FROM entities e JOIN entities_fts fts ON e.rowid = fts.rowid WHERE entities_fts MATCH ?1 "
          "AND {}{}, e.rowid ASC LIMIT ?{}",
          joined, order, limit_index);
      // The narrow statement numbers its placeholders like the full one: the match, the condition
      // values, then the limit.
      std::vector<Value> params;
      params.reserve(where.params.size() + 2);
      params.emplace_back(fts.match);
      params.insert(params.end(), where.params.begin(), where.params.end());
      params.emplace_back(std::int64_t{limit});
      if (auto r = read_rowids(c, narrow, params, rowids); !r) return Err<DbError>{std::move(r).error()};
    }
    // When the walk's statement could not be prepared, no rowids were gathered and control falls
    // through to the general statement below.
    if (!to_statement) {
    // Both sources now give rowids in answer order, and each row is fetched by its key, so no
    // further sorting is needed.
    const std::string by_rowid = fmt::format("SELECT {} FROM entities WHERE rowid = ?1",
                                             columns.empty() ? std::string("*") : join_columns(columns, false));
    auto row = c.prepare_cached(by_rowid);
    if (!row) return Err<DbError>{std::move(row).error()};
    std::string out;
    out += '[';
    std::size_t written = 0;
    std::optional<db::EntityColumns> cols;
    db::Entity e;
    const std::size_t count = scored ? scored->size() : rowids.size();
    // Rows the statement's cap counts: those the join gives, readable or not.
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count && taken < limit; ++i) {
      // Reaching this index means some of the first candidates had no entity, so more are needed
      // from the unsorted part. With a limit of 200 and two such gaps, taken is 198 when i reaches
      // 200; the tail is sorted once and two more rows can follow.
      if (scored && i == limit) sort_rest(*scored, i);
      const std::int64_t id = scored ? (*scored)[i].rowid : rowids[i];
      // SQLite refuses to bind a statement that is still stepping, so the previous row must be
      // released first.
      if (auto r = row->reset(); !r) return Err<DbError>{std::move(r).error()};
      if (auto r = row->bind_int64(1, id); !r) return Err<DbError>{std::move(r).error()};
      auto more = row->step();
      if (!more) return Err<DbError>{std::move(more).error()};
      if (!*more) continue;  // a full-text row without its entity: the join drops it too
      ++taken;
      // A row without a readable id or kind: the statement leaves it out too.
      auto wrote = db::append_entity_row(*row, columns, cols, e, written > 0, out);
      if (!wrote) return Err<DbError>{std::move(wrote).error()};
      if (!*wrote) continue;
      ++written;
      // After 256 rows the average size is known, so the space for a full answer is reserved once
      // with a quarter to spare. At 256,000 bytes and a limit of 10,000 that is 1,001 * 10,000 / 4
      // * 5 + 64 = 12,512,564 bytes.
      if (written == SIZING_ROWS && limit > SIZING_ROWS)
        out.reserve((out.size() / SIZING_ROWS + 1) * limit / 4 * 5 + 64);
    }
    out += ']';
    return out;
    }
  }
  // The general form, for requests that no faster form took.
  auto st = (*reader)->prepare_cached(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  // SQLite numbers parameters from 1. After the match and the condition values, index equals
  // limit_index.
  int index = 1;
  if (full_text) {
    if (auto r = st->bind_text(index++, fts.match); !r) return Err<DbError>{std::move(r).error()};
  }
  for (const auto& v : where.params) {
    if (auto r = st->bind(index++, v); !r) return Err<DbError>{std::move(r).error()};
  }
  if (auto r = st->bind_int64(index, limit); !r) return Err<DbError>{std::move(r).error()};

  const bool colour_sort = target && rq.sort.field == SearchSortField::ColorMatch;
  const bool dup_sort = plan.mode == DuplicatePlan::Mode::Include;
  // Rows are held back when their final order is not the statement's; otherwise each is written as
  // soon as it is read.
  const bool collect = colour_sort || dup_sort;

  std::string out;
  out += '[';
  std::size_t written = 0;
  std::vector<std::pair<db::Entity, double>> kept;
  std::optional<db::EntityColumns> cols;
  db::Entity e;
  // The comma depends on the rows already written, so skipped rows leave no gap in the array.
  const auto emit = [&](const db::Entity& x) {
    if (written++) out += ',';
    db::entity_to_json(x, out);
    if (written == SIZING_ROWS && limit > SIZING_ROWS)
      out.reserve((out.size() / SIZING_ROWS + 1) * limit / 4 * 5 + 64);
  };
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) break;
    auto read = db::read_entity_row(*st, columns, cols, e);
    if (!read) return Err<DbError>{std::move(read).error()};
    if (!*read) continue;
    if (exact_count && json_array_length(e.contentTags) != *exact_count) continue;
    double distance = 0.0;
    if (target) {
      // Rows whose features are missing or cannot be decoded have no distance to compare and are
      // left out.
      if (!e.visualFeatures) continue;
      auto features = decode_visual_features(*e.visualFeatures);
      if (!features) continue;
      distance = color_match_distance(*target, *features);
      // Written as a negated "less than" so that a distance that is not a number is dropped too.
      if (!(distance < COLOR_MATCH_THRESHOLD)) continue;
    }
    // Comes after the checks that needed these columns and before the row is kept or written.
    if (strip_tags) e.contentTags.reset();
    if (strip_features) e.visualFeatures.reset();
    if (collect) kept.emplace_back(std::move(e), distance);
    else emit(e);
  }
  if (collect) {
    // A stable sort leaves rows at equal distance in the order the statement gave them.
    if (colour_sort)
      std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (dup_sort) {
      // Each row's place looked up once, and the places sorted rather than
      // the entities: a comparison used to move whole rows and look up two ids.
      const auto& pos = plan.positions;
      std::vector<std::pair<std::size_t, std::size_t>> order(kept.size());
      for (std::size_t i = 0; i < kept.size(); ++i) {
        // An id without a place in the plan gets the highest rank and goes to the end.
        std::size_t rank = SIZE_MAX;
        if (pos)
          if (auto it = pos->find(kept[i].first.id); it != pos->end()) rank = it->second;
        order[i] = {rank, i};
      }
      // Sorts by rank alone, and being stable it keeps the earlier order among equals: by distance
      // if a colour sort ran first, else the statement's order. Ranks 5, 2, 5 for rows 0, 1, 2
      // give 1, 0, 2.
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& o : order) emit(kept[o.second].first);
    } else {
      for (const auto& k : kept) emit(k.first);
    }
  }
  out += ']';
  return out;
}

}  // namespace lumora::search
