// db_search through the dispatcher over a fixture workspace: order, sorts,
// limits, projection, post-filters, the full-text guard forms and the link
// kind checks.
#include <gtest/gtest.h>

#include "search/search_fixture.hpp"

namespace lumora::search {
namespace {

using nlohmann::json;
using test::file;
using test::folder;
using test::ids;

// Seeds one workspace with two folders, six files and a tag, sends db_search requests through the
// dispatcher and compares the ids that come back, in order. The constructor also adds a deleted
// file and a file of workspace w2, so an answer that lets either in breaks the expected lists.
// search() lays a test's own keys over a default request and found() reduces the answer to its
// ids, while error cases hand fails() a whole payload. The expected lists rest on the seeded
// times, names, ratings and sizes, so changing one row can move results in several tests.
struct Search : test::SearchFixture {
  Search() {
    auto f1 = folder("f1", "Refs");
    f1.createdAt = "2026-01-05T00:00:00.000Z";
    put(f1);
    auto f2 = folder("f2", "sub", "f1", "/lib/Refs");
    f2.createdAt = "2026-01-01T00:00:00.000Z";
    put(f2);
    // Rating and size are optional so that the sorts meet rows without a value. A null tags
    // pointer leaves contentTags unset, which is not the same as the empty list written for i3.
    struct Row {
      const char* id;
      const char* name;
      const char* type;
      const char* created;
      std::optional<std::int64_t> rating, size;
      const char* tags;
    };
    const Row rows[] = {
        {"i1", "sunset beach.jpg", "image", "2026-01-03T00:00:00.000Z", 5, 300, "[\"a\",\"b\"]"},
        {"i2", "Beach party.jpg", "image", "2026-01-04T00:00:00.000Z", std::nullopt, 100, "[\"a\",\"b\",\"c\"]"},
        {"i3", "O'Brien portrait.png", "image", "2026-01-02T00:00:00.000Z", 2, std::nullopt, "[]"},
        {"i4", "rock & roll.png", "image", "2026-01-06T00:00:00.000Z", 1, 50, nullptr},
        {"c1", "board", "canvas", "2026-01-01T00:00:00.000Z", std::nullopt, 10, nullptr},
        {"v1", "AND then.mp4", "video", "2026-01-07T00:00:00.000Z", 3, 999, nullptr},
    };
    for (const auto& r : rows) {
      auto e = file(r.id, r.name, r.type, "f1");
      e.path = "/lib/Refs";
      e.createdAt = r.created;
      e.rating = r.rating;
      e.sizeInBytes = r.size;
      if (r.tags) e.contentTags = r.tags;
      put(e);
    }
    // Shares the word beach with two files, so a text search would show this row if tags took
    // part.
    auto tag = test::minimal_entity("t1", db::EntityKind::Tag);
    tag.workspaceId = "w1";
    tag.name = "beach";
    put(tag);
    auto gone = file("x1", "sunset deleted.jpg");
    gone.deletedAt = "2026-01-09T00:00:00.000Z";
    put(gone);
    auto other = file("o1", "sunset elsewhere.jpg");
    other.workspaceId = "w2";
    put(other);
  }
  // Replaces whole top-level keys: a given sort or filters value takes the place of the default,
  // with no merging inside it.
  json search(json extra) {
    json p = {{"query", ""}, {"filters", json::array()}, {"sort", {{"field", "relevance"}, {"direction", "desc"}}},
              {"workspaceId", "w1"}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return ok("db_search", p);
  }
  std::vector<std::string> found(json extra) { return ids(search(std::move(extra))); }
};

TEST_F(Search, PlainOrderFoldersThenCanvasesThenNewest) {
  // With no query to rank by, time decides inside each group. c1 is as old as f2 and still
  // precedes the newer files, which run from v1 down to i3.
  EXPECT_EQ(found(json::object()), (std::vector<std::string>{"f1", "f2", "c1", "v1", "i4", "i2", "i1", "i3"}));
}

TEST_F(Search, SortsAndLimits) {
  using V = std::vector<std::string>;
  // The grouping holds under a name sort too: by name alone c1 would come after v1 and i2.
  EXPECT_EQ(found({{"sort", {{"field", "name"}, {"direction", "asc"}}}}), (V{"f1", "f2", "c1", "v1", "i2", "i3", "i4", "i1"}));
  // Ratings fall 5, 2, 1 and the unrated i2 ends last. The size sort below shows the other side:
  // ascending, the missing size of i3 comes before 50, 100 and 300.
  EXPECT_EQ(found({{"sort", {{"field", "rating"}, {"direction", "desc"}}}, {"filters", json::array({{{"type", "fileType"}, {"values", {"image"}}}})}}),
            (V{"i1", "i3", "i4", "i2"}));
  EXPECT_EQ(found({{"sort", {{"field", "sizeInBytes"}, {"direction", "asc"}}}, {"filters", json::array({{{"type", "fileType"}, {"values", {"image"}}}})}}),
            (V{"i3", "i4", "i2", "i1"}));
  // The cap cuts after grouping and sorting: f2 is older than f1, and c1 is the first row past the
  // folders.
  EXPECT_EQ(found({{"sort", {{"field", "createdAt"}, {"direction", "asc"}}}, {"limit", 3}}), (V{"f2", "f1", "c1"}));
  // Zero is a real cap and gives an empty list, whereas a null limit means no cap and returns the
  // two folders and six files.
  EXPECT_EQ(found({{"limit", 0}}), V{});
  EXPECT_EQ(found({{"limit", nullptr}}).size(), 8u);
  EXPECT_EQ(fails("db_search", {{"query", ""}, {"filters", json::array()}, {"sort", {{"field", "name"}, {"direction", "asc"}}},
                                {"workspaceId", "w1"}, {"limit", -1}}),
            "invalid args `limit` for command `db_search`: invalid value: integer `-1`, expected u32");
}

TEST_F(Search, ScopeFiltersAndProjection) {
  using V = std::vector<std::string>;
  // A null parent asks for the top level. f2 and the six files have f1 as their parent, so f1 is
  // alone there.
  EXPECT_EQ(found({{"scope", {{"parentId", nullptr}}}}), (V{"f1"}));
  EXPECT_EQ(found({{"scope", {{"parentId", "f1"}, {"subfolderDepth", 1}}}}), (V{"f2", "c1", "v1", "i4", "i2", "i1", "i3"}));
  // One column is asked for, yet id, kind and both times come with it. Comparing the whole object
  // also catches a column too many.
  auto rows = search({{"projection", {"name"}}, {"scope", {{"ids", {"i1"}}}}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (json{{"id", "i1"}, {"kind", "file"}, {"createdAt", "2026-01-03T00:00:00.000Z"},
                           {"updatedAt", "2026-01-02T00:00:00.000Z"}, {"name", "sunset beach.jpg"}}));
  EXPECT_EQ(fails("db_search", {{"query", ""}, {"filters", json::array()}, {"sort", {{"field", "name"}, {"direction", "asc"}}},
                                {"workspaceId", "w1"}, {"projection", {"nope"}}}),
            "unknown projection column: nope");
}

TEST_F(Search, ExactTagsCountsAfterTheQueryAndDropsItsHelperColumn) {
  // Exact means the same set and not a superset: i2 has a and b as well, but its third tag c rules
  // it out.
  const json exact = json::array({{{"type", "tags"}, {"mode", "exact"}, {"include", {"a", "b"}}, {"exclude", json::array()}}});
  EXPECT_EQ(found({{"filters", exact}}), (std::vector<std::string>{"i1"}));
  auto narrow = search({{"filters", exact}, {"projection", {"name"}}});
  ASSERT_EQ(narrow.size(), 1u);
  // The exact check reads contentTags, so the column is needed even when the projection omits it,
  // and must be gone again from the answer.
  EXPECT_FALSE(narrow[0].contains("contentTags"));
  auto kept = search({{"filters", exact}, {"projection", {"contentTags"}}});
  EXPECT_EQ(kept[0]["contentTags"], "[\"a\",\"b\"]");
  // An empty include list matches rows without tags, whether they hold an empty list (i3) or no
  // value (i4).
  const json none = json::array({{{"type", "tags"}, {"mode", "exact"}, {"include", json::array()}, {"exclude", json::array()}},
                                 {{"type", "fileType"}, {"values", {"image"}}}});
  EXPECT_EQ(found({{"filters", none}}), (std::vector<std::string>{"i4", "i3"}));
}

TEST_F(Search, FreeTextIncludingWhatFts5WouldReject) {
  using V = std::vector<std::string>;
  // The deleted x1 and the w2 file o1 have sunset in their names as well and must stay out.
  EXPECT_EQ(found({{"query", "sunset"}}), (V{"i1"}));
  EXPECT_EQ(found({{"query", "beach -sunset"}}), (V{"i2"}));
  // An exclusion alone gives no word to match, so the answer is the remaining images, newest
  // first.
  EXPECT_EQ(found({{"query", "-beach"}, {"filters", json::array({{{"type", "fileType"}, {"values", {"image"}}}})}}),
            (V{"i4", "i3"}));
  // This query and the next two hold text that FTS5 would take as a syntax error or an operator if
  // it were passed on as it stands.
  EXPECT_EQ(found({{"query", "O'Brien"}}), (V{"i3"}));
  EXPECT_EQ(found({{"query", "rock & roll"}}), (V{"i4"}));
  EXPECT_EQ(found({{"query", "AND"}}), (V{"v1"}));
  // Every file is found by its own full name, extension and punctuation included.
  for (const auto& [name, id] : {std::pair{"sunset beach.jpg", "i1"}, {"Beach party.jpg", "i2"},
                                 {"O'Brien portrait.png", "i3"}, {"rock & roll.png", "i4"}, {"AND then.mp4", "v1"}})
    EXPECT_EQ(found({{"query", name}}), (V{id})) << name;
  EXPECT_EQ(found({{"query", "-sunset -beach -rock -AND"}, {"scope", {{"parentId", "f1"}}}}), (V{"f2", "c1", "i3"}));
  // Tag ids alone take the full-text statement, limited to contentTags.
  EXPECT_EQ(found({{"freeTextTagIds", {"c"}}}), (V{"i2"}));
  // The exclusion and the tag ids act as alternatives: i2 has party in its name but carries tag c,
  // while i1 and i3 lack the word.
  EXPECT_EQ(found({{"query", "-party"}, {"freeTextTagIds", {"c"}}, {"scope", {{"ids", {"i1", "i2", "i3"}}}}}),
            (V{"i2", "i1", "i3"}));
  // One id per word at most: a list past it is refused before any work.
  EXPECT_EQ(found({{"freeTextTagIds", std::vector<std::string>(64, "c")}}), (V{"i2"}));
  EXPECT_EQ(fails("db_search", {{"query", ""}, {"filters", json::array()}, {"sort", {{"field", "name"}, {"direction", "asc"}}},
                                {"workspaceId", "w1"}, {"freeTextTagIds", std::vector<std::string>(100'000, "c")}}),
            "freeTextTagIds has too many ids: 100000, at most 64");
  // The inferred columns take part only when asked.
  exec("UPDATE entities SET inferredOcrText = 'zebra crossing' WHERE id = 'i3'");
  // The word stands in inferredOcrText alone, so the row is found by default and lost once
  // includeInferred is false.
  EXPECT_EQ(found({{"query", "zebra"}}), (V{"i3"}));
  EXPECT_EQ(found({{"query", "zebra"}, {"includeInferred", false}}), V{});
}

TEST_F(Search, LinkKindsAreCheckedBeforeAnyDatabaseWork) {
  // With the workspace closed, a request that reaches the database step fails there, so an error
  // about a kind shows that its check ran earlier.
  close_workspace();
  const json base = {{"query", ""}, {"sort", {{"field", "name"}, {"direction", "asc"}}}, {"workspaceId", "w1"}};
  json p = base;
  p["filters"] = json::array({{{"type", "link"}, {"mode", "has"}, {"kind", "likes"}}});
  EXPECT_EQ(fails("db_search", p), "unknown link kind: likes");
  p["filters"] = json::array({{{"type", "link"}, {"mode", "has"}, {"kind", ""}, {"kindExclude", "nope"}}});
  EXPECT_EQ(fails("db_search", p), "unknown link kindExclude: nope");
  p["filters"] = json::array({{{"type", "link"}, {"mode", "has"}, {"kind", ""}}});
  EXPECT_EQ(fails("db_search", p), "no workspace open");
}

TEST_F(Search, LinkAndDerivedFilters) {
  link("l1", "i1", "i2", "derived-from");
  link("l2", "i3", "c1", "placed-in-canvas");
  // A deleted link has to count as no link, which the last check of this test relies on for i4.
  link("l3", "i4", "i1", "cross-ref", std::nullopt, "2026-01-01T00:00:00.000Z", true);
  using V = std::vector<std::string>;
  EXPECT_EQ(found({{"filters", json::array({{{"type", "derived"}}})}}), (V{"i1"}));
  // Both ends of a link qualify: l2 brings in i3 and c1. The one live link of i1 and i2 is of the
  // excluded kind.
  EXPECT_EQ(found({{"filters", json::array({{{"type", "link"}, {"mode", "has"}, {"kind", ""}, {"kindExclude", "derived-from"}}})}}),
            (V{"c1", "i3"}));
  EXPECT_EQ(found({{"filters", json::array({{{"type", "link"}, {"mode", "exact-container"}, {"kind", "placed-in-canvas"}, {"containerId", "c1"}}})}}),
            (V{"i3"}));
  EXPECT_EQ(found({{"filters", json::array({{{"type", "link"}, {"mode", "none"}, {"kind", ""}},
                                            {{"type", "fileType"}, {"values", {"image"}}}})}}),
            (V{"i4"}));
}

TEST_F(Search, DatesLabelsAndFlags) {
  // Three times around one day: i1 in its last millisecond, i2 at the midnight that ends it and i3
  // a millisecond before it begins.
  exec("UPDATE entities SET createdAt = '2024-05-01T23:59:59.999Z', favourite = 1, colorLabel = 'red' WHERE id = 'i1'");
  exec("UPDATE entities SET createdAt = '2024-05-02T00:00:00.000Z' WHERE id = 'i2'");
  exec("UPDATE entities SET createdAt = '2024-04-30T23:59:59.999Z' WHERE id = 'i3'");
  using V = std::vector<std::string>;
  EXPECT_EQ(found({{"filters", json::array({{{"type", "dateAdded"}, {"from", "2024-05-01"}, {"to", "2024-05-01"}}})}}), (V{"i1"}));
  EXPECT_EQ(found({{"filters", json::array({{{"type", "favourite"}, {"value", true}}})}}), (V{"i1"}));
  // An empty value list matches nothing, although i1 has a label; it is not treated as a filter
  // left out.
  EXPECT_EQ(found({{"filters", json::array({{{"type", "colorLabel"}, {"values", json::array()}}})}}), V{});
  EXPECT_EQ(found({{"filters", json::array({{{"type", "location"}, {"path", "refs"}},
                                            {{"type", "fileType"}, {"values", {"canvas"}}}})}}),
            (V{"c1"}));
}

// The end of a date range is the whole of its day and not a moment of the
// next, at each kind of month end.
TEST_F(Search, DateRangeEndsWithItsDayAtMonthEnds) {
  struct Case {
    const char* to;
    const char* next;
  };
  const Case cases[] = {
      {"2024-01-30", "2024-01-31"}, {"2024-01-31", "2024-02-01"},  // 31 days
      {"2024-04-29", "2024-04-30"}, {"2024-04-30", "2024-05-01"},  // 30 days
      {"2023-02-27", "2023-02-28"}, {"2023-02-28", "2023-03-01"},  // 28 days
      {"2024-02-28", "2024-02-29"}, {"2024-02-29", "2024-03-01"},  // a leap year's 29
      {"2023-12-30", "2023-12-31"}, {"2023-12-31", "2024-01-01"},  // the year's end
  };
  using V = std::vector<std::string>;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    // Sets both times, so the same two rows serve dateAdded and dateModified, and overwrites the
    // stamps of the previous case.
    const auto stamp = [&](const char* id, const std::string& at) {
      exec("UPDATE entities SET createdAt = '" + at + "', updatedAt = '" + at + "' WHERE id = '" + id + "'");
    };
    stamp("i1", std::string(c.to) + "T23:59:59.999Z");
    stamp("i2", std::string(c.next) + "T00:00:00.000Z");
    // The range has no lower bound; the other rows stay out because their times are later than the
    // cases.
    for (const char* type : {"dateAdded", "dateModified"})
      EXPECT_EQ(found({{"filters", json::array({{{"type", type}, {"to", c.to}}})}}), (V{"i1"})) << type;
    // The same boundary from the other side: the following day begins at its midnight, so it takes
    // i2 and leaves i1, one millisecond earlier.
    EXPECT_EQ(found({{"filters", json::array({{{"type", "dateAdded"}, {"from", c.next}, {"to", c.next}}})}}), (V{"i2"}));
  }
}

}  // namespace
}  // namespace lumora::search
