// Library search: the filter compiler, the full-text match, the result
// order and the db_search command. Statements carry no request value in
// their text: only fixed SQL, column names and the alias "e" (used exactly
// when the statement joins entities_fts); every value is bound.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/commands/duplicates.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "search/request.hpp"
#include "search/search_scope.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::search {

// The compiled WHERE part: conditions joined with " AND " by the callers,
// one value per anonymous "?" in that order. The first condition is always
// the live-row test.
struct SearchConditions {
  std::vector<std::string> conditions;
  std::vector<db::Value> params;
};

// Pure; every input compiles. Link kinds must have been checked already
// (validate_link_filters).
SearchConditions compile_search_filters(const std::vector<SearchFilter>& filters, std::string_view workspace_id,
                                        const std::optional<SearchScope>& scope, std::string_view alias);

// Backslash before every backslash, then "%", then "_" (pairs with
// "LIKE ? ESCAPE '\'").
std::string escape_like(std::string_view text);

// The upper bound of a date filter: the next day for a calendar date
// "YYYY-MM-DD" (compared with "<"), nothing for any other text.
std::optional<std::string> next_calendar_day(std::string_view date);

// ---- free text -------------------------------------------------------------

// The words of a query: prefix terms and phrases, and the negated prefix
// terms (without their "NOT "). A piece FTS5 would not take as a bare word
// is written as a quoted prefix, "piece"*.
struct FtsTerms {
  std::vector<std::string> positive;
  std::vector<std::string> negative;
};
// Equal terms come once each, in their first order: the engine's cost
// grows with the square of a repeated term.
FtsTerms parse_fts_terms(std::string_view query);

// Caps of one free-text query (how they were chosen: bench/README.md).
inline constexpr std::size_t MAX_QUERY_BYTES = 4096;
inline constexpr std::size_t MAX_QUERY_TERMS = 64;
// The refusal of a query past a cap (its distinct terms counted), or nullopt.
std::optional<std::string> free_text_refusal(std::string_view query);
// Positive terms, then "NOT t" for each negated one, joined by a blank.
std::string build_fts_match(std::string_view query);
// Column filter (without includeInferred) and the tag-id phrases.
std::string combine_fts_match(std::string_view text_expression, bool include_inferred,
                              const std::vector<std::string>& tag_ids);

inline constexpr std::string_view FTS_COLUMN_FILTER =
    "{name path description notes sourceName creator contentTags}";

// The full-text part of one request in a form FTS5 accepts. FTS5 has no
// one-operand NOT, so a query of negated words only becomes a condition
// "rowid NOT IN (... MATCH ?)" on the plain statement instead of a match.
struct FullTextPart {
  std::string match;  // bound as ?1 of the joined statement; empty: no join
  std::optional<std::string> condition;
  std::vector<db::Value> params;
};
FullTextPart plan_full_text(const std::optional<std::string>& query, bool include_inferred,
                            const std::vector<std::string>& tag_ids);

// ---- order and the command ---------------------------------------------------

// The ORDER BY tail (starting with a blank), or empty.
std::string build_search_order_by(SearchSortDirection direction, SearchSortField field, bool full_text,
                                  std::string_view alias);

// "unknown link kind: {}" / "unknown link kindExclude: {}" for the first
// bad link filter.
Result<void, std::string> validate_link_filters(const std::vector<SearchFilter>& filters);

// Filters without their duplicate filters, and the last one's plan.
std::pair<std::vector<SearchFilter>, db::commands::DuplicatePlan> duplicate_ids_filter(
    const std::vector<SearchFilter>& filters, db::commands::DuplicateSnapshot snapshot);
bool has_duplicate_filter(const std::vector<SearchFilter>& filters);

struct SearchRequest {
  std::string query;
  std::vector<SearchFilter> filters;
  SearchSort sort;
  std::string workspaceId;
  std::optional<SearchScope> scope;
  std::optional<std::uint32_t> limit;  // 10000 when absent
  std::optional<std::vector<std::string>> projection;
  bool includeInferred = true;
  std::vector<std::string> freeTextTagIds;
};

// How run_search reads. Both give the same answer byte for byte; the
// single statement is kept as the reference the faster forms are held to.
enum class SearchForm : std::uint8_t {
  // Free text without other filters: relevance (for a match of 1,000 rows
  // or more) scored from the full-text table and only the answer's rows
  // read; newest first walks the speed index testing membership in the
  // match when enough rows match; other sorts, and the smaller matches of
  // those two, order the match on the narrow key and read the rows after.
  // With a colour filter the match is the outer loop.
  Fastest,
  // The same forms whatever the size of the match (they are held to the
  // statement on small data sets too).
  EveryFasterForm,
  // Every plain free-text sort orders the match on the narrow key and reads
  // the rows after, whatever the size of the match (the thresholds between
  // it and the forms above are measured against it).
  NarrowSort,
  // One SELECT joining the match, carrying every column through the sort.
  Statement,
};

// Whether the database holds the named speed index (db/speed_indexes.hpp).
bool speed_index_present(db::Connection& c, std::string_view name);

// The order in which a sorting statement (ORDER BY ... LIMIT, sorted whole
// by the engine) meets its rows, as ORDER BY terms over unqualified columns
// of entities ending on rowid: the engine's sort keeps rows of equal keys in
// that order, so a walk ordered by the statement's keys and then these
// answers the same rows in the same order. `outer` is how the plan names
// the loop that leads: "entities" for a walk of one index of the table (or
// of the table), "fts" for a full-text match joined to it (which meets
// rows by rowid). nullopt for any other plan, which the statement keeps.
std::optional<std::string> sorting_statement_ties(db::Connection& c, const std::string& sql, std::string_view outer);

// The post-filters and re-sorts run on a read connection; the answer as a
// JSON array of entities.
Result<std::string, db::DbError> run_search(db::WorkspaceDb& db, const SearchRequest& request,
                                            db::commands::DuplicateSnapshot snapshot,
                                            SearchForm form = SearchForm::Fastest);

// All seven commands of search, layout and similarity.
void register_search_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::search
