// The statement texts and parameters of the filter compiler, the free-text
// match and the result order.
#include "search/search.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumora::search {
namespace {

using nlohmann::json;
using db::Value;
using namespace std::string_literals;

// Order is kept, since the tables below compare conditions in sequence. A refused filter fails the
// test through EXPECT and is left out of the result, so the compile still runs on the rest and a
// second failure may follow from the first.
std::vector<SearchFilter> filters(const json& list) {
  std::vector<SearchFilter> out;
  for (const auto& f : list) {
    auto r = read_search_filter(f);
    EXPECT_TRUE(r) << f.dump() << ": " << (r ? "" : r.error());
    if (r) out.push_back(std::move(r).value());
  }
  return out;
}

// The "#" keeps the integer 3 ("#3") apart from the string "3", so a test notices when a number is
// bound as text. Null or a type not handled here becomes "?", which matches no expected parameter
// in these tables.
std::string text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return "#" + std::to_string(*i);
  return "?";
}

// Parameters are held as strings rather than as Value, so they can be compared with plain literals
// and printed when a test fails.
struct Compiled {
  std::vector<std::string> conditions;
  std::vector<std::string> params;  // integers as "#n"
};

// The workspace is fixed to "w1", which is why that string turns up among the expected parameters.
// An empty alias leaves column names bare, and no scope means that the filters alone add to the
// fixed conditions.
Compiled compile(const json& list, const std::optional<SearchScope>& scope = std::nullopt, std::string_view alias = "") {
  auto c = compile_search_filters(filters(list), "w1", scope, alias);
  Compiled out{c.conditions, {}};
  for (const auto& p : c.params) out.params.push_back(text(p));
  return out;
}

// The conditions between the fixed head (live, workspace) and tail (files
// and folders).
Compiled middle(const json& list, const std::optional<SearchScope>& scope = std::nullopt) {
  // No alias is passed on, because the fixed texts checked here are spelled with bare column
  // names.
  Compiled c = compile(list, scope);
  EXPECT_EQ(c.conditions.front(), "deletedAt IS NULL");
  EXPECT_EQ(c.conditions.back(), "(kind = 'file' OR kind = 'directory')");
  // Two conditions go from the front (live, workspace) and one from the back. The erase needs at
  // least two entries, which holds as long as the compiler emits its fixed head.
  c.conditions.erase(c.conditions.begin(), c.conditions.begin() + 2);
  c.conditions.pop_back();
  // Of the fixed conditions just the workspace test has a placeholder, so dropping one parameter
  // leaves exactly those that belong to the middle conditions.
  EXPECT_EQ(c.params.front(), "w1");
  c.params.erase(c.params.begin());
  return c;
}

// Takes the value without a check, so pass only JSON that read_search_scope accepts; refusals are
// tested with the reader itself.
SearchScope scope(const json& j) { return read_search_scope(j).value(); }

// The baseline that middle() relies on: with nothing to filter, the three fixed conditions still
// stand, with one parameter between them.
TEST(CompileSearchFilters, NoFiltersNoScope) {
  auto c = compile(json::array());
  EXPECT_EQ(c.conditions,
            (std::vector<std::string>{"deletedAt IS NULL", "workspaceId = ?", "(kind = 'file' OR kind = 'directory')"}));
  EXPECT_EQ(c.params, (std::vector<std::string>{"w1"}));
}

// One filter per row and no scope. Parameters must come in the order of their placeholders,
// because binding is by position: the tags row with include a, b and exclude c yields two LIKE
// tests joined by OR, then the exclusion, and binds a, b, c in that order.
TEST(CompileSearchFilters, FilterTable) {
  struct Case {
    // Filters that name a folder split in two: "directory" is compared with kind, the other values
    // with fileType, and a mix is joined by OR. Repeated "directory" values collapse into one
    // test, while repeats among the file types stay in the bound JSON array, where IN makes them
    // harmless.
    json filter;
    // Empty here means that the filter adds nothing, as with fileType without values. An empty
    // colorLabel list is different: it binds "[]", and IN over an empty set matches no row.
    // Negative tests such as favourite = false or an excluded tag name NULL explicitly, since a
    // comparison with NULL is not true in SQL and would drop those rows.
    std::vector<std::string> conditions;
    // Tags are searched in their stored JSON text, so the pattern carries the quotes: %"a"% finds
    // the tag a but not ab. For source and creator, the wildcards in the user's text are escaped,
    // and so is the backslash itself: 50%_off becomes %50\%\_off% and matches literally.
    std::vector<std::string> params;
  };
  // An upper date covers its whole day by comparing below the next one: 2024-02-29 gives <
  // 2024-03-01 and 2023-12-31 gives < 2024-01-01. Text that is no real date, such as 2023-02-29,
  // has no next day, so it gets an end-of-day time appended and is compared with <=. A location
  // with a leading slash is a path, tested as itself or as a prefix ending in a slash, so /Refs
  // does not take in /Refs2; a bare word is looked up as a folder name or as a path segment.
  const Case cases[] = {
      {{{"type", "fileType"}, {"values", json::array()}}, {}, {}},
      {{{"type", "fileType"}, {"values", {"image", "video", "image"}}}, {"fileType IN (SELECT value FROM json_each(?))"}, {R"(["image","video","image"])"}},
      {{{"type", "fileType"}, {"values", {"directory", "directory"}}}, {"kind = ?"}, {"directory"}},
      {{{"type", "fileType"}, {"values", {"image", "directory"}}}, {"(fileType IN (SELECT value FROM json_each(?)) OR kind = ?)"}, {R"(["image"])", "directory"}},
      {{{"type", "tags"}, {"include", {"a", "b"}}, {"exclude", {"c"}}},
       {"(contentTags LIKE ? OR contentTags LIKE ?)", "(contentTags IS NULL OR contentTags NOT LIKE ?)"},
       {"%\"a\"%", "%\"b\"%", "%\"c\"%"}},
      {{{"type", "tags"}, {"mode", "any"}, {"include", json::array()}, {"exclude", json::array()}}, {}, {}},
      {{{"type", "tags"}, {"mode", "exact"}, {"include", {"a", "b"}}, {"exclude", json::array()}},
       {"contentTags LIKE ?", "contentTags LIKE ?"}, {"%\"a\"%", "%\"b\"%"}},
      {{{"type", "tags"}, {"mode", "none"}, {"include", {"a", "b"}}, {"exclude", json::array()}},
       {"(contentTags IS NULL OR contentTags NOT LIKE ?)", "(contentTags IS NULL OR contentTags NOT LIKE ?)"},
       {"%\"a\"%", "%\"b\"%"}},
      {{{"type", "tags"}, {"mode", "untagged"}, {"include", {"a"}}, {"exclude", {"x"}}},
       {"(contentTags IS NULL OR contentTags = '[]' OR contentTags = '')",
        "(contentTags IS NULL OR contentTags NOT LIKE ?)"},
       {"%\"x\"%"}},
      {{{"type", "rating"}, {"operator", "gte"}, {"value", 3}}, {"rating >= ?"}, {"#3"}},
      {{{"type", "rating"}, {"operator", "eq"}, {"value", -2}}, {"rating = ?"}, {"#-2"}},
      {{{"type", "rating"}, {"operator", "lte"}, {"value", 4}}, {"rating <= ?"}, {"#4"}},
      {{{"type", "favourite"}, {"value", true}}, {"favourite = 1"}, {}},
      {{{"type", "favourite"}, {"value", false}}, {"(favourite IS NULL OR favourite = 0)"}, {}},
      {{{"type", "colorLabel"}, {"values", json::array()}}, {"colorLabel IN (SELECT value FROM json_each(?))"}, {"[]"}},
      {{{"type", "colorLabel"}, {"values", {"red", "blue"}}}, {"colorLabel IN (SELECT value FROM json_each(?))"}, {R"(["red","blue"])"}},
      {{{"type", "dateAdded"}, {"from", "2024-05-01"}, {"to", "2024-05-01"}},
       {"createdAt >= ?", "createdAt < ?"}, {"2024-05-01", "2024-05-02"}},
      {{{"type", "dateModified"}, {"to", "2024-02-29"}}, {"updatedAt < ?"}, {"2024-03-01"}},
      {{{"type", "dateAdded"}, {"to", "2023-12-31"}}, {"createdAt < ?"}, {"2024-01-01"}},
      {{{"type", "dateAdded"}, {"to", "2023-02-29"}}, {"createdAt <= ?"}, {"2023-02-29T23:59:59.999Z"}},
      {{{"type", "dateAdded"}, {"to", "yesterday"}}, {"createdAt <= ?"}, {"yesterdayT23:59:59.999Z"}},
      {{{"type", "dateAdded"}}, {}, {}},
      {{{"type", "source"}, {"value", "50%_off"}}, {"sourceName LIKE ? ESCAPE '\\'"}, {"%50\\%\\_off%"}},
      {{{"type", "creator"}, {"value", "a\\b"}}, {"creator LIKE ? ESCAPE '\\'"}, {"%a\\\\b%"}},
      {{{"type", "hasDescription"}, {"value", true}}, {"description IS NOT NULL AND description != ''"}, {}},
      {{{"type", "hasNotes"}, {"value", false}}, {"(notes IS NULL OR notes = '')"}, {}},
      {{{"type", "location"}, {"path", "/Refs"}}, {"(path LIKE ? OR path = ?)"}, {"/Refs/%", "/Refs"}},
      {{{"type", "location"}, {"path", "refs"}},
       {"(parentId IN (SELECT id FROM entities WHERE kind = 'directory' AND name = ? COLLATE NOCASE AND deletedAt IS "
        "NULL AND workspaceId = ?) OR path LIKE '%/' || ? || '/%')"},
       {"refs", "w1", "refs"}},
      {{{"type", "location"}, {"path", "/A"}, {"directoryId", "d1"}}, {"(parentId = ? OR path LIKE ? || '%')"}, {"d1", "/A"}},
      {{{"type", "color"}, {"hex", "zzz"}}, {"fileType = 'image' AND visualFeatures IS NOT NULL"}, {}},
      {{{"type", "isNSFW"}, {"value", true}}, {"isNSFW = 1"}, {}},
      {{{"type", "derived"}, {"derivationType", "x"}},
       {"EXISTS (SELECT 1 FROM entity_link el WHERE el.fromId = entities.id AND el.kind = 'derived-from' AND "
        "el.deletedAt IS NULL)"},
       {}},
      {{{"type", "duplicate"}, {"value", true}}, {}, {}},
      {{{"type", "link"}, {"mode", "has"}, {"kind", ""}, {"kindExclude", "member-of"}},
       {"(EXISTS (SELECT 1 FROM entity_link el WHERE el.fromId = entities.id AND el.kind != ? AND el.deletedAt IS NULL) OR "
        "EXISTS (SELECT 1 FROM entity_link el WHERE el.toId = entities.id AND el.kind != ? AND el.deletedAt IS NULL))"},
       {"member-of", "member-of"}},
      {{{"type", "link"}, {"mode", "none"}, {"kind", "cross-ref"}, {"kindExclude", "references"}},
       {"NOT " "(EXISTS (SELECT 1 FROM entity_link el WHERE el.fromId = entities.id AND el.kind = ? AND el.kind != ? AND el.deletedAt IS NULL) OR "
        "EXISTS (SELECT 1 FROM entity_link el WHERE el.toId = entities.id AND el.kind = ? AND el.kind != ? AND el.deletedAt IS NULL))"},
       {"cross-ref", "references", "cross-ref", "references"}},
      {{{"type", "link"}, {"mode", "has"}, {"kind", ""}},
       {"(EXISTS (SELECT 1 FROM entity_link el WHERE el.fromId = entities.id AND 1 = 1 AND el.deletedAt IS NULL) OR "
        "EXISTS (SELECT 1 FROM entity_link el WHERE el.toId = entities.id AND 1 = 1 AND el.deletedAt IS NULL))"},
       {}},
      {{{"type", "link"}, {"mode", "exact-container"}, {"kind", "member-of"}, {"containerId", "g1"}},
       {"(EXISTS (SELECT 1 FROM entity_link el WHERE el.fromId = entities.id AND el.toId = ? AND el.kind = ? AND el.deletedAt IS NULL) OR "
        "EXISTS (SELECT 1 FROM entity_link el WHERE el.fromId = ? AND el.toId = entities.id AND el.kind = ? AND el.deletedAt IS NULL))"},
       {"g1", "member-of", "g1", "member-of"}},
      {{{"type", "link"}, {"mode", "exact-container"}, {"kind", "member-of"}, {"kindExclude", "x"}}, {"1 = 0"}, {}},
  };
  // The link rows look at both ends of a link, so their parameters are bound twice, once per
  // EXISTS. An empty kind stands for any kind and becomes 1 = 1 unless kindExclude supplies a
  // test, and exact-container without a container matches nothing (1 = 0).
  for (const auto& c : cases) {
    // The filter is wrapped in an array, as filters() would otherwise iterate over the object's
    // values.
    auto got = middle(json::array({c.filter}));
    EXPECT_EQ(got.conditions, c.conditions) << c.filter.dump();
    EXPECT_EQ(got.params, c.params) << c.filter.dump();
  }
}

// Scope conditions on their own. Their order is parent or path, then ids, then root, as the last
// row shows by setting three of them at once.
TEST(CompileSearchFilters, ScopeTable) {
  // The walk starts at the given folder with depth 0 and goes down through live folders. Its three
  // parameters are the start id, the same id again so that a cycle can't re-enter the start, and
  // the depth limit. UNION ALL removes no duplicates, so it is the limit that ends a cycle further
  // down.
  const std::string walk =
      "WITH RECURSIVE subtree(sid, sdepth) AS (SELECT ?, 0 UNION ALL SELECT ent.id, subtree.sdepth + 1 FROM entities "
      "ent JOIN subtree ON ent.parentId = subtree.sid WHERE ent.kind = 'directory' AND ent.deletedAt IS NULL AND "
      "ent.id <> ? AND subtree.sdepth < ?) SELECT sid FROM subtree";
  struct Case {
    json scope;
    std::vector<std::string> conditions;
    std::vector<std::string> params;
  };
  // A parentId of null means the top level and wins over path; path counts when parentId is
  // absent. Depth 0 is the same as no depth. With depth 2, files are taken from f and two levels
  // below it, while folders need sdepth >= 1 so that f does not list itself; the walk occurs
  // twice, hence f, f, 2 bound twice. A rootId equal to the workspace also accepts rows without a
  // root, another one does not.
  const Case cases[] = {
      {json::object(), {}, {}},
      {{{"parentId", nullptr}, {"path", "/x"}}, {"parentId IS NULL"}, {}},
      {{{"path", "/x"}}, {"path LIKE ? || '%'"}, {"/x"}},
      {{{"parentId", "f"}, {"path", "/x"}}, {"parentId = ?"}, {"f"}},
      {{{"parentId", "f"}, {"subfolderDepth", 0}}, {"parentId = ?"}, {"f"}},
      {{{"parentId", "f"}, {"subfolderDepth", 2}},
       {"((kind <> 'directory' AND parentId IN (" + walk + ")) OR (kind = 'directory' AND id IN (" + walk +
        " WHERE sdepth >= 1)))"},
       {"f", "f", "#2", "f", "f", "#2"}},
      {{{"ids", json::array()}}, {"1=0"}, {}},
      {{{"ids", {"a", "b", "c"}}}, {"id IN (SELECT value FROM json_each(?))"}, {R"(["a","b","c"])"}},
      {{{"rootId", "w1"}}, {"(rootId = ? OR rootId IS NULL)"}, {"w1"}},
      {{{"rootId", "r2"}, {"ids", {"a"}}, {"parentId", nullptr}}, {"parentId IS NULL", "id IN (SELECT value FROM json_each(?))", "rootId = ?"}, {R"(["a"])", "r2"}},
  };
  for (const auto& c : cases) {
    // No filters are given, so whatever middle() leaves over comes from the scope.
    auto got = middle(json::array(), scope(c.scope));
    EXPECT_EQ(got.conditions, c.conditions) << c.scope.dump();
    EXPECT_EQ(got.params, c.params) << c.scope.dump();
  }
}

// The alias must reach the outer table's columns, including the entities.id inside the EXISTS
// tests, which becomes e.id. Columns of the folder lookup stay bare because they belong to its own
// entities table; with the alias they would refer to the outer row and change the result.
TEST(CompileSearchFilters, AliasQualifiesColumnsOnly) {
  auto c = compile(json::array({{{"type", "favourite"}, {"value", false}},
                                {{"type", "link"}, {"mode", "has"}, {"kind", "member-of"}},
                                {{"type", "location"}, {"path", "refs"}}}),
                   scope({{"parentId", nullptr}}), "e");
  // Also fixes the sequence: scope before filters, and filters in the order given.
  EXPECT_EQ(c.conditions,
            (std::vector<std::string>{
                "e.deletedAt IS NULL", "e.workspaceId = ?", "e.parentId IS NULL", "(e.favourite IS NULL OR e.favourite = 0)",
                "(EXISTS (SELECT 1 FROM entity_link el WHERE el.fromId = e.id AND el.kind = ? AND el.deletedAt IS NULL) OR "
                "EXISTS (SELECT 1 FROM entity_link el WHERE el.toId = e.id AND el.kind = ? AND el.deletedAt IS NULL))",
                "(e.parentId IN (SELECT id FROM entities WHERE kind = 'directory' AND name = ? COLLATE NOCASE AND "
                "deletedAt IS NULL AND workspaceId = ?) OR e.path LIKE '%/' || ? || '/%')",
                "(e.kind = 'file' OR e.kind = 'directory')"}));
}

// A plain word becomes a prefix search, and characters that are neither letters nor digits split
// words: 3.5 gives 3* 5*. A leading hyphen negates each piece of its word, so -red-car gives two
// NOTs, while a hyphen inside a word merely splits it.
TEST(FullText, WorkedExamples) {
  struct Case {
    std::string query, expression;
  };
  // Quoted text stays one phrase without a star, and a missing closing quote ends the phrase at
  // the end of the input. Queries with nothing searchable give an empty expression. The no-break
  // and ideographic spaces separate like ordinary ones, yet é stays part of its word.
  const Case cases[] = {
      {"sunset", "sunset*"},
      {"sunset -beach", "sunset* NOT beach*"},
      {"red-car", "red* car*"},
      {"-red-car", "NOT red* NOT car*"},
      {"x+y 3.5", "x* y* 3* 5*"},
      {"dog \"black cat\"", "dog* \"black cat\""},
      {"dog\"black", "dog* \"black\""},
      {" ", ""},
      {"-", ""},
      {"\"\"", ""},
      {"-\"black cat\"", "\"black cat\""},
      {"--cat", "NOT cat*"},
      {"a/b", "a* b*"},
      // A file's own name: the index splits it at the same characters.
      {"15.jpg", "15* jpg*"},
      {"Mont Blanc été 15.jpg", "Mont* Blanc* été* 15* jpg*"},
      {"c:\\x(1),y=2", "c* x* 1* y* 2*"},
      {"a-b", "a* b*"},
      {"Café", "Café*"},
      {"\u3000sun\u00a0", "sun*"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_fts_match(c.query), c.expression) << c.query;
}

// AND and OR in capitals are operators in FTS5, so as search words they are quoted, with the star
// outside the quotes. NOT takes an operand on its left, hence -beach sunset is turned round to
// sunset* NOT beach*.
TEST(FullText, PiecesFts5WouldRejectAreQuotedAndNegationsGoLast) {
  struct Case {
    std::string query, expression;
  };
  // The s suffix on the last query is needed: built from a plain literal, the string would end at
  // the zero byte and the split would go untested.
  const Case cases[] = {
      {"O'Brien", "O* Brien*"},
      {"rock & roll", "rock* roll*"},
      {"AND", "\"AND\"*"},
      {"cats OR dogs", "cats* \"OR\"* dogs*"},
      {"-beach sunset", "sunset* NOT beach*"},
      {"#tag -c#", "tag* NOT c*"},
      {"a\0b"s, "a* b*"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_fts_match(c.query), c.expression) << c.query;
}

// With the flag true the text expression stays as it is; with false it is limited to the columns
// listed in cols.
TEST(FullText, CombineTable) {
  const std::string cols = "{name path description notes sourceName creator contentTags}";
  EXPECT_EQ(combine_fts_match("sunset*", true, {}), "sunset*");
  EXPECT_EQ(combine_fts_match("sunset*", false, {}), cols + " : (sunset*)");
  // The tag id is cut at its hyphen into the phrase "a1b2 c3", searched in contentTags alone. The
  // parentheses keep the OR from mixing with operators of the text expression.
  EXPECT_EQ(combine_fts_match("sunset*", false, {"a1b2-c3"}),
            "(" + cols + " : (sunset*)) OR ({contentTags} : \"a1b2 c3\")");
  EXPECT_EQ(combine_fts_match("sunset*", true, {"a1b2-c3", "x9"}),
            "(sunset*) OR ({contentTags} : \"a1b2 c3\" OR {contentTags} : \"x9\")");
  EXPECT_EQ(combine_fts_match("", true, {"a1b2-c3"}), "{contentTags} : \"a1b2 c3\"");
  // Neither id leaves a piece to search for, so both are dropped instead of producing an empty
  // phrase.
  EXPECT_EQ(combine_fts_match("", false, {"--", "é"}), "");
  EXPECT_EQ(combine_fts_match("", false, {"a1"}), "{contentTags} : \"a1\"");
}

TEST(FullText, NegatedWordsAloneBecomeAnExclusion) {
  // FTS5 can't run a query made of exclusions alone, so match stays empty and the work moves to a
  // rowid condition. The words are joined by OR inside NOT IN, because a row with either one has
  // to go.
  auto a = plan_full_text(std::string("-beach -sea"), true, {});
  EXPECT_EQ(a.match, "");
  EXPECT_EQ(a.condition, std::optional<std::string>(
                             "rowid NOT IN (SELECT rowid FROM entities_fts WHERE entities_fts MATCH ?)"));
  // ASSERT rather than EXPECT, since the next line indexes the vector.
  ASSERT_EQ(a.params.size(), 1u);
  EXPECT_EQ(text(a.params[0]), "beach* OR sea*");
  // A tag hit brings a row back even if it contains the negated word, which is why the second test
  // is joined by OR. The column limit now sits inside the first parameter.
  auto b = plan_full_text(std::string("-beach"), false, {"t1"});
  EXPECT_EQ(b.match, "");
  EXPECT_EQ(b.condition, std::optional<std::string>(
                             "(rowid NOT IN (SELECT rowid FROM entities_fts WHERE entities_fts MATCH ?) OR rowid IN "
                             "(SELECT rowid FROM entities_fts WHERE entities_fts MATCH ?))"));
  ASSERT_EQ(b.params.size(), 2u);
  EXPECT_EQ(text(b.params[0]), "{name path description notes sourceName creator contentTags} : (beach*)");
  EXPECT_EQ(text(b.params[1]), "{contentTags} : \"t1\"");
  // One positive word is enough to keep the exclusion in the match expression, and no extra
  // condition is made.
  auto c = plan_full_text(std::string("sun -beach"), true, {});
  EXPECT_EQ(c.match, "sun* NOT beach*");
  EXPECT_FALSE(c.condition);
  // Tags without any text are an ordinary match.
  auto d = plan_full_text(std::nullopt, true, {"t1"});
  EXPECT_EQ(d.match, "{contentTags} : \"t1\"");
}

// Folders come first, canvases second and the rest last. This rank is ASC even when the requested
// direction is descending.
TEST(OrderBy, Table) {
  const std::string g = "(CASE WHEN kind = 'directory' THEN 0 WHEN fileType = 'canvas' THEN 1 ELSE 2 END) ASC";
  const std::string ge = "(CASE WHEN e.kind = 'directory' THEN 0 WHEN e.fileType = 'canvas' THEN 1 ELSE 2 END) ASC";
  using F = SearchSortField;
  using D = SearchSortDirection;
  // bm25 gives smaller numbers to better matches, so ascending puts the best first. It works only
  // in a full-text query; without one, relevance falls back to the newest first, whatever
  // direction was asked for.
  EXPECT_EQ(build_search_order_by(D::Asc, F::Relevance, true, "e"), " ORDER BY " + ge + ", bm25(entities_fts) ASC");
  EXPECT_EQ(build_search_order_by(D::Asc, F::Relevance, false, ""), " ORDER BY " + g + ", createdAt DESC");
  EXPECT_EQ(build_search_order_by(D::Asc, F::CreatedAt, false, ""), " ORDER BY " + g + ", createdAt ASC");
  EXPECT_EQ(build_search_order_by(D::Desc, F::UpdatedAt, true, "e"), " ORDER BY " + ge + ", e.updatedAt DESC");
  EXPECT_EQ(build_search_order_by(D::Asc, F::Name, false, ""), " ORDER BY " + g + ", name COLLATE NOCASE ASC");
  // A missing rating sorts as 0, level with a stored 0, and a missing size does the same.
  EXPECT_EQ(build_search_order_by(D::Desc, F::Rating, false, ""), " ORDER BY " + g + ", COALESCE(rating, 0) DESC");
  EXPECT_EQ(build_search_order_by(D::Asc, F::SizeInBytes, false, ""), " ORDER BY " + g + ", COALESCE(sizeInBytes, 0) ASC");
  // The colour order yields no clause at all, not even the folder rank.
  EXPECT_EQ(build_search_order_by(D::Asc, F::ColorMatch, true, "e"), "");
}

// Link kinds are checked in a step of their own: the reader accepts "likes", since filters() would
// otherwise fail here, and the compiler takes the kindExclude "x" in the table above. An empty
// kind passes, as it stands for any kind.
TEST(LinkFilters, ValidatedBeforeCompiling) {
  EXPECT_TRUE(validate_link_filters(filters(json::array({{{"type", "link"}, {"mode", "has"}, {"kind", ""}}}))));
  EXPECT_EQ(validate_link_filters(filters(json::array({{{"type", "link"}, {"mode", "has"}, {"kind", "likes"}}}))).error(),
            "unknown link kind: likes");
  EXPECT_EQ(validate_link_filters(filters(json::array(
                                      {{{"type", "link"}, {"mode", "has"}, {"kind", "member-of"}, {"kindExclude", "x"}}})))
                .error(),
            "unknown link kindExclude: x");
}

}  // namespace
}  // namespace lumora::search
