// The faster search forms against the single statement they replace: the
// same data, every sort and direction, a table of queries and caps, byte for
// byte; the statement's answers taken with the speed indexes dropped, as a
// database of an older build has it.
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "db/speed_indexes.hpp"
#include "search/layout.hpp"
#include "search/search.hpp"
#include "search_fixture.hpp"

namespace lumora {
namespace {

using search::SearchFilter;
using search::SearchForm;
using search::SearchRequest;
using search::SearchSortDirection;
using search::SearchSortField;
using test::file;
using test::folder;

// Runs the same search and layout requests under different SearchForm values and demands equal
// answers, with SearchForm::Statement as the reference. In the broad comparisons the faster
// answers are collected first, then the created-time index is dropped and the reference taken, so
// that order of steps matters. seed() makes rows with planned ties, nulls, tags and deletions, and
// forms_cases() crosses queries, filters, sorts and caps over them. Two further tests read query
// plans to see where an order comes from. The row count feeds the caps 110 and 327 in the case
// table, so they change together.
constexpr int FORMS_ROW_COUNT = 360;

// Describes a picture of one flat colour: one filled bin in each histogram, one palette entry and
// a uniform grid. The bin has to agree with the hue byte: 256 hues over 32 bins put 170 in bin 21.
// The grid colours the caller passes are full-range YCbCr, 76, 85, 255 for red and 29, 255, 107
// for blue.
test::Signature forms_solid(std::uint8_t hue_bin, std::uint8_t h, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
  test::Signature s;
  s.histograms[hue_bin] = 10000, s.histograms[32 + 15] = 10000, s.histograms[48 + 15] = 10000;
  s.palette[0] = {h, 255, 255, 255, 100};
  s.fill_grid(y, cb, cr);
  return s;
}

struct SearchForms : test::SearchFixture {
  // Properties hang on remainders of i, so they combine in many ways and the number of matches can
  // still be worked out by hand.
  void seed() {
    const auto red = forms_solid(0, 0, 76, 85, 255), blue = forms_solid(21, 170, 29, 255, 107);
    const char* names[] = {"Apple", "apple", "banana", "Banana", "cherry", "apple"};
    for (int i = 0; i < FORMS_ROW_COUNT; ++i) {
      // 7919 shares no factor with 1000, so the ids are distinct, and they do not follow
      // insertion: i = 1 gives r1919 and i = 2 gives r1838. An order by id cannot pass for an
      // order by rowid.
      const std::string id = "r" + std::to_string((i * 7919) % 1000 + 1000);
      // Names repeat, some differing just in case, so name sorts meet ties. A path of its own for
      // each row keeps equal names from clashing in the unique place index.
      db::Entity e = i % 17 == 0 ? folder(id, names[i % 6], std::nullopt, "/lib/p" + std::to_string(i))
                                 : file(id, names[i % 6], i % 23 == 0 ? "canvas" : "image");
      if (e.kind == db::EntityKind::File) e.path = "/lib/p" + std::to_string(i);
      // Rows 5, 42, 79 and so on turn into tags; they hold the searched words but do not belong in
      // an answer.
      if (i % 37 == 5) e.kind = db::EntityKind::Tag;
      // A fifth of the rows share twelve older times; the rest have times
      // of their own, newer, so newest first meets ties only deep down.
      char own[40];
      std::snprintf(own, sizeof own, "2026-02-01T00:%02d:%02d.000Z", i / 60, i % 60);
      // Multiples of 5 fall on days 10 to 21: i = 25 and i = 85 both give day 11. The other rows
      // count seconds, so i = 123 gets 00:02:03.
      e.createdAt = i % 5 == 0 ? "2026-01-" + std::to_string(10 + i % 12) + "T00:00:00.000Z" : std::string(own);
      // Seven days for 360 rows, so an updatedAt sort meets ties right from the top.
      e.updatedAt = "2026-02-" + std::to_string(10 + i % 7) + "T00:00:00.000Z";
      // Rating is missing where i is a multiple of 4 and size where it is a multiple of 3. Both
      // also take the value 0 in some rows, so a sort that mixes up null and zero shows.
      if (i % 4) e.rating = i % 6;
      if (i % 3) e.sizeInBytes = (i % 5) * 100;
      std::string text = "every";
      if (i % 4 == 0) text += " common";
      if (i % 100 == 7) text += " onepct";
      if (i == 123) text += " rare";
      if (i % 3 == 0) text += " alpha";
      if (i % 5 == 0) text += " beta";
      // A search for common finds this word too, as its prefix, which raises the number of matches
      // for that query.
      if (i % 9 == 0) text += " commonplace";
      e.description = text;
      if (i % 29 == 0) e.deletedAt = "2026-03-01T00:00:00.000Z";
      if (i % 31 == 0) e.workspaceId = "w2";
      // Odd-numbered files carry a signature, red where i % 4 is 1 and blue where it is 3. The
      // other rows have none, so the colour filter and colour sort also meet rows without one.
      if (e.kind == db::EntityKind::File && i % 2) e.visualFeatures = (i % 4 == 1 ? red : blue).text();
      put(e);
    }
  }

  // Returns the raw answer, so that columns and order count in a comparison. An error becomes text
  // as well, which means two forms must also fail alike.
  std::string answer(const SearchRequest& rq, SearchForm form) {
    auto r = search::run_search(*ws, rq, nullptr, form);
    return r ? *r : "error: " + r.error().display();
  }
};

struct FormsCase {
  std::string query;
  std::vector<SearchFilter> filters;
  SearchSortField field;
  SearchSortDirection direction;
  std::uint32_t limit;
};

// Ten queries times fourteen sorts: six caps without a filter, and two caps for each of the three
// filter sets, give 168 cases a query and 1680 together.
std::vector<FormsCase> forms_cases() {
  // Besides plain words there are a prefix (comm), an exclusion with no positive word, a word that
  // no row holds, and two strings without a letter or digit.
  const std::vector<std::string> queries = {
      "common", "onepct", "rare", "alpha beta", "comm", "every", "nothingmatches", "-common", "\x01\x02", "!!!",
  };
  // The answer sizes of "common" and "every" (live, this workspace, files
  // and folders) give exactly the cap and one past it; the others fall
  // below and above the walk's threshold.
  const std::vector<std::uint32_t> limits = {5, 110, 111, 327, 328, 10000};
  const std::vector<std::vector<SearchFilter>> filter_sets = {
      {},
      {search::filter::Color{"#FF0000"}},
      {search::filter::Color{"#0000FF"}, search::filter::Rating{search::RatingOperator::Gte, 2}},
      {search::filter::FileType{{search::SearchFileType::Canvas, search::SearchFileType::Directory}}},
  };
  const SearchSortField fields[] = {SearchSortField::Relevance, SearchSortField::CreatedAt,
                                    SearchSortField::UpdatedAt, SearchSortField::Name,
                                    SearchSortField::Rating,    SearchSortField::SizeInBytes,
                                    SearchSortField::ColorMatch};
  std::vector<FormsCase> out;
  for (const auto& q : queries)
    for (const auto& f : filter_sets)
      for (auto field : fields)
        for (auto dir : {SearchSortDirection::Asc, SearchSortDirection::Desc})
          for (auto n : limits) {
            // The filtered sets keep to a few caps: they take the statement's
            // own form but for the colour filter's leading match.
            if (!f.empty() && n != 5 && n != 10000) continue;
            out.push_back({q, f, field, dir, n});
          }
  return out;
}

// The ids of an answer, or the answer itself when it is not a list.
std::string forms_ids(const std::string& answer) {
  // With exceptions turned off, text that does not parse becomes a discarded value, which is not
  // an array, so it is returned as it stands.
  auto v = nlohmann::json::parse(answer, nullptr, false);
  if (!v.is_array()) return answer;
  std::string out;
  for (const auto& e : v) out += e.value("id", std::string("?")) + " ";
  return out;
}

std::string forms_describe(const FormsCase& c) {
  return "query \"" + c.query + "\" filters " + std::to_string(c.filters.size()) + " sort " +
         std::to_string(static_cast<int>(c.field)) + "/" + std::to_string(static_cast<int>(c.direction)) + " limit " +
         std::to_string(c.limit);
}

SearchRequest forms_request(const FormsCase& c) {
  SearchRequest rq;
  rq.query = c.query;
  rq.filters = c.filters;
  rq.sort = {c.field, c.direction};
  rq.workspaceId = "w1";
  rq.limit = c.limit;
  return rq;
}

TEST_F(SearchForms, EveryFormAnswersAsTheSingleStatement) {
  seed();
  const auto all = forms_cases();
  std::vector<std::string> fastest, narrow;
  fastest.reserve(all.size());
  narrow.reserve(all.size());
  // Both forms have to be asked while the index still exists, since the DROP after this loop is
  // not undone.
  for (const auto& c : all) {
    fastest.push_back(answer(forms_request(c), SearchForm::EveryFasterForm));
    narrow.push_back(answer(forms_request(c), SearchForm::NarrowSort));
  }
  exec("DROP INDEX " + std::string(db::SPEED_CREATED_INDEX));
  std::size_t nonempty = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto rq = forms_request(all[i]);
    const std::string reference = answer(rq, SearchForm::Statement);
    // The comparison sits inside EXPECT_TRUE, so a failure prints two short id lists instead of
    // two complete answers.
    EXPECT_TRUE(fastest[i] == reference) << forms_describe(all[i]) << "\n" << forms_ids(fastest[i]) << "\n"
                                         << forms_ids(reference);
    EXPECT_TRUE(narrow[i] == reference) << "narrow sort: " << forms_describe(all[i]) << "\n" << forms_ids(narrow[i])
                                        << "\n" << forms_ids(reference);
    // Fastest is asked again with the index gone and must still match.
    const std::string without = answer(rq, SearchForm::Fastest);
    EXPECT_TRUE(without == reference) << "without the index: " << forms_describe(all[i]) << "\n"
                                      << forms_ids(without) << "\n" << forms_ids(reference);
    // An empty list is the two characters of [], so a longer answer that is not an error has rows.
    if (reference.size() > 2 && reference.rfind("error", 0) != 0) ++nonempty;
  }
  // Forms that agree on nothing but empty lists would prove little, so more than half of the cases
  // must return rows.
  EXPECT_GT(nonempty, all.size() / 2);
}

// A row whose id cannot be read has no place in an answer: every form
// leaves it out as the statement does. Before 2026-12-30 the faster forms
// wrote the row before it a second time in its place.
TEST_F(SearchForms, RowsWithoutAReadableIdAreLeftOutByEveryForm) {
  seed();
  // SQLite keeps a blob as a blob even in a text column, so these ids no longer read as text.
  exec("UPDATE entities SET id = CAST(id AS BLOB) WHERE rowid % 40 = 3");
  for (const char* q : {"common", "every"})
    for (auto field : {SearchSortField::Relevance, SearchSortField::CreatedAt, SearchSortField::Name})
      for (std::uint32_t n : {5u, 111u, 10000u}) {
        SearchRequest rq;
        rq.query = q;
        rq.workspaceId = "w1";
        rq.sort = {field, SearchSortDirection::Desc};
        rq.limit = n;
        const std::string reference = answer(rq, SearchForm::Statement);
        for (auto form : {SearchForm::EveryFasterForm, SearchForm::NarrowSort})
          EXPECT_TRUE(answer(rq, form) == reference) << q << " " << static_cast<int>(field) << " " << n << "\n"
                                                     << forms_ids(answer(rq, form)) << "\n" << forms_ids(reference);
      }
}

// Rowids far apart (set by hand) are more than the walk's match set holds:
// newest first sorts the match instead, with the statement's answer.
TEST_F(SearchForms, RowidsFarApartAnswerAsTheStatement) {
  seed();
  // A third of the rows move up by 2 to the power of 50 while the others keep their small rowids,
  // so one match spans both ends.
  exec("UPDATE entities SET rowid = rowid + (1 << 50) WHERE rowid % 3 = 0");
  for (const char* q : {"common", "every"})
    for (std::uint32_t n : {5u, 111u}) {
      SearchRequest rq;
      rq.query = q;
      rq.workspaceId = "w1";
      rq.sort = {SearchSortField::CreatedAt, SearchSortDirection::Desc};
      rq.limit = n;
      const std::string reference = answer(rq, SearchForm::Statement);
      // If the moved rowids emptied the answers, the forms would agree without showing anything.
      EXPECT_GT(reference.size(), 2u);
      for (auto form : {SearchForm::EveryFasterForm, SearchForm::Fastest})
        EXPECT_TRUE(answer(rq, form) == reference) << q << " " << n << "\n"
                                                   << forms_ids(answer(rq, form)) << "\n" << forms_ids(reference);
    }
}

TEST_F(SearchForms, TheTableHoldsTheCapsItNames) {
  seed();
  // Sets no cap, so the size is the full number of matches.
  const auto count = [&](const std::string& q) {
    SearchRequest rq;
    rq.query = q;
    rq.workspaceId = "w1";
    return nlohmann::json::parse(answer(rq, SearchForm::Statement)).size();
  };
  // 90 rows hold common and 40 hold commonplace, with 10 holding both, which makes 120. Ten of
  // those are deleted, in w2 or tags, leaving 110.
  EXPECT_EQ(count("common"), 110u);
  // 13 rows are deleted and 12 are in w2, row 0 being both, so 24 go. Of the 10 tags, row 116 is
  // already among the deleted, so 9 more go: 360 - 24 - 9 = 327.
  EXPECT_EQ(count("every"), 327u);
  EXPECT_EQ(count("rare"), 1u);
  EXPECT_EQ(count("nothingmatches"), 0u);
}

TEST_F(SearchForms, ProjectionAndTiedScoresKeepTheStatementsOrder) {
  // Rows whose texts are alike score alike: the order among them is the
  // rowid order of the statement.
  for (int i = 0; i < 40; ++i) {
    // Ids run down from t99 to t60 while the rows are inserted in the other direction, so ordering
    // ties by id would reverse the answer.
    auto e = file("t" + std::to_string(99 - i), "same");
    e.path = "/lib/t" + std::to_string(i);
    // Name, text and time are the same in all 40 rows, so each of the three sorts below is decided
    // by the tie order alone.
    e.description = "tied word";
    e.createdAt = "2026-01-01T00:00:00.000Z";
    put(e);
  }
  for (auto field : {SearchSortField::Relevance, SearchSortField::CreatedAt, SearchSortField::Name}) {
    // One cap deep inside the tie, then one short of, exactly at and one past the 40 rows.
    for (std::uint32_t n : {3u, 39u, 40u, 41u}) {
      SearchRequest rq;
      rq.query = "tied";
      rq.workspaceId = "w1";
      rq.sort = {field, SearchSortDirection::Desc};
      rq.limit = n;
      rq.projection = std::vector<std::string>{"name", "description"};
      EXPECT_EQ(answer(rq, SearchForm::EveryFasterForm), answer(rq, SearchForm::Statement))
          << static_cast<int>(field) << " " << n;
    }
  }
}

TEST_F(SearchForms, LayoutWalksAnswerAsTheSortingStatement) {
  seed();
  // Five contents, four sorts and five limits make 100 cases; an unset limit asks for the whole
  // layout.
  struct LayoutCase {
    std::optional<std::string> content;
    search::SearchSort sort;
    std::optional<std::uint32_t> limit;
  };
  std::vector<LayoutCase> all;
  for (auto content : {std::optional<std::string>(), std::optional<std::string>("folders"),
                       std::optional<std::string>("images"), std::optional<std::string>("canvas"),
                       std::optional<std::string>("other")})
    for (auto sort : {search::SearchSort{SearchSortField::Relevance, SearchSortDirection::Asc},
                      search::SearchSort{SearchSortField::CreatedAt, SearchSortDirection::Desc},
                      search::SearchSort{SearchSortField::CreatedAt, SearchSortDirection::Asc},
                      search::SearchSort{SearchSortField::Name, SearchSortDirection::Desc}})
      for (auto limit : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1u),
                         std::optional<std::uint32_t>(2u), std::optional<std::uint32_t>(7u),
                         std::optional<std::uint32_t>(40u)})
        all.push_back({content, sort, limit});
  const auto run = [&](const LayoutCase& c, SearchForm form) {
    search::LayoutRequest rq;
    rq.workspaceId = "w1";
    rq.contentFilter = c.content;
    rq.sort = c.sort;
    rq.limit = c.limit;
    auto r = search::run_layout(*ws, rq, nullptr, form);
    return r ? *r : "error: " + r.error().display();
  };
  std::vector<std::string> fastest;
  // Taken before the index is dropped, since the same database then serves the reference.
  for (const auto& c : all) fastest.push_back(run(c, SearchForm::Fastest));
  exec("DROP INDEX " + std::string(db::SPEED_CREATED_INDEX));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string reference = run(all[i], SearchForm::Statement);
    // A limit shown as 0 in this label means that none was set.
    const std::string what = all[i].content.value_or("all") + " " + std::to_string(static_cast<int>(all[i].sort.field)) +
                             " " + std::to_string(all[i].limit.value_or(0));
    EXPECT_TRUE(fastest[i] == reference) << what << "\n" << forms_ids(fastest[i]) << "\n" << forms_ids(reference);
    const std::string without = run(all[i], SearchForm::Fastest);
    EXPECT_TRUE(without == reference) << "without the index: " << what << "\n" << forms_ids(without) << "\n"
                                      << forms_ids(reference);
    // Two equal errors would pass the comparisons above, so the reference itself must not be one.
    EXPECT_NE(reference.rfind("error", 0), 0u) << reference;
  }
}

// Gives the plan as text, one step to a line. Parameters can stay unbound because EXPLAIN QUERY
// PLAN does not run the statement. A failure also comes back as text, which the checks for the
// index name then print.
std::string forms_plan(test::SearchFixture& f, const std::string& sql) {
  auto r = f.ws->checkout_reader();
  if (!r) return "no reader";
  auto st = (*r)->prepare("EXPLAIN QUERY PLAN " + sql);
  if (!st) return st.error().debug();
  std::string plan;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    // Column 3 of an EXPLAIN QUERY PLAN row holds the readable detail.
    plan += std::string(*st->get_text(3)) + "\n";
  }
  return plan;
}

TEST_F(SearchForms, AWalkOfTheIndexSortsOnlyItsTies) {
  const std::string group = std::string(db::SEARCH_GROUP_EXPR);
  // Inside one group and time the index already holds its rows in rowid order, so with rowid as
  // the last term nothing is left to sort and SQLite can stop as soon as the limit is reached.
  const std::string by_rowid = forms_plan(
      *this, "SELECT rowid FROM entities INDEXED BY " + std::string(db::SPEED_CREATED_INDEX) +
                 " WHERE workspaceId = ?1 AND " + std::string(db::SPEED_LIVE_CONTENT) +
                 " AND rowid IN (SELECT rowid FROM entities_fts WHERE entities_fts MATCH ?2) ORDER BY " + group +
                 " ASC, createdAt DESC, rowid ASC LIMIT ?3");
  EXPECT_NE(by_rowid.find(db::SPEED_CREATED_INDEX), std::string::npos) << by_rowid;
  EXPECT_EQ(by_rowid.find("TEMP B-TREE"), std::string::npos) << by_rowid;
  const std::string by_place = forms_plan(
      *this, "SELECT id FROM entities INDEXED BY " + std::string(db::SPEED_CREATED_INDEX) +
                 " WHERE workspaceId = ?1 AND " + std::string(db::SPEED_LIVE_CONTENT) + " AND " + group +
                 " > 0 ORDER BY " + group + " ASC, createdAt DESC, \"path\" COLLATE \"BINARY\" ASC, rowid ASC LIMIT ?2");
  EXPECT_NE(by_place.find(db::SPEED_CREATED_INDEX), std::string::npos) << by_place;
  // This is SQLite's wording for a sort in which the leading terms come ready from the index.
  // Group and time are such terms here; path and rowid are sorted among rows equal in both.
  EXPECT_NE(by_place.find("USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"), std::string::npos) << by_place;
}

// sorting_statement_ties() returns, as ORDER BY terms, what decides among rows that the
// statement's own sort leaves equal, or nothing when the plan does not settle it.
TEST_F(SearchForms, TheStatementsTiesAreReadOffItsPlan) {
  auto r = ws->checkout_reader();
  ASSERT_TRUE(r);
  const std::string live = "deletedAt IS NULL AND workspaceId = ?1 AND (kind = 'file' OR kind = 'directory')";
  const std::string order = " ORDER BY " + std::string(db::SEARCH_GROUP_EXPR) + " ASC, createdAt DESC LIMIT ?2";
  // A fresh file's statistics lead the planner to the unique place index.
  EXPECT_EQ(search::sorting_statement_ties(**r, "SELECT id FROM entities WHERE " + live + " AND kind = 'directory'" +
                                                    order, "entities"),
            "\"workspaceId\" COLLATE \"BINARY\" ASC, \"kind\" COLLATE \"BINARY\" ASC, \"rootId\" COLLATE "
            "\"BINARY\" ASC, \"path\" COLLATE \"BINARY\" ASC, \"name\" COLLATE \"BINARY\" ASC, rowid ASC");
  // Cutting nine characters removes the LIMIT ?2 with its leading space, because without a WHERE
  // the cap is the first parameter. A plain scan meets rows in rowid order, so rowid alone breaks
  // the ties.
  EXPECT_EQ(search::sorting_statement_ties(**r, "SELECT id FROM entities" + order.substr(0, order.size() - 9) +
                                                    " LIMIT ?1", "entities"),
            "rowid ASC");
  EXPECT_EQ(search::sorting_statement_ties(
                **r,
                "SELECT e.id FROM entities e JOIN entities_fts fts ON e.rowid = fts.rowid WHERE entities_fts MATCH ?1 "
                "AND e.workspaceId = ?2 ORDER BY e.createdAt DESC LIMIT ?3",
                "fts"),
            "rowid ASC");
  // No sort of the whole (an index gives the order), two loops, an OR over
  // two indexes, a name that is not the table: the statement keeps it.
  for (const char* sql : {
           "SELECT id FROM entities WHERE workspaceId = ?1 ORDER BY workspaceId LIMIT 3",
           "SELECT e.id FROM entities e JOIN entities f ON f.id = e.parentId ORDER BY e.createdAt LIMIT 3",
           "SELECT id FROM entities WHERE parentId = ?1 OR rating = ?2 ORDER BY createdAt LIMIT 3",
           "not a statement",
       })
    EXPECT_EQ(search::sorting_statement_ties(**r, sql, "entities"), std::nullopt) << sql;
  // The statement reads entities, so asking about fts gives no answer even though its plan does
  // sort.
  EXPECT_EQ(search::sorting_statement_ties(**r, "SELECT id FROM entities ORDER BY createdAt LIMIT 3", "fts"),
            std::nullopt);
}

// Most rows share a few times, and their place orders them otherwise than
// their rowids: both walks must keep the statement's order among them at
// every cap, not only where the answer has no tie.
TEST_F(SearchForms, WalksKeepTheStatementsOrderAmongEqualTimes) {
  const char* roots[] = {"", "root-b", "root-a"};
  // Ids fall from q500 while rowids rise, and each ninth row is a folder, ten in total.
  for (int i = 0; i < 90; ++i) {
    const std::string id = "q" + std::to_string(500 - i);
    db::Entity e = i % 9 == 0 ? folder(id, "dir" + std::to_string(i % 4), std::nullopt, "/t/" + std::to_string(i % 5))
                              : file(id, "n" + std::to_string(i % 7), i % 10 == 3 ? "canvas" : "image");
    if (e.kind == db::EntityKind::File) {
      // The middle part scatters paths against insertion order: i = 1, 2 and 3 give /t/4/1, /t/8/2
      // and /t/1/3.
      e.path = "/t/" + std::to_string((i * 37) % 11) + "/" + std::to_string(i);
      // Rounding down to a multiple of 9 makes the parent a folder: i = 8 gives 104 % 90 = 14,
      // then 9, so q491, the folder made at i = 9. A child can thus be inserted before its parent.
      e.parentId = "q" + std::to_string(500 - (i * 13) % 90 / 9 * 9);
    }
    if (*roots[i % 3]) e.rootId = roots[i % 3];
    // Three times for 90 rows, 30 rows to each, so the tie terms decide most of the order.
    e.createdAt = "2026-01-0" + std::to_string(1 + i % 3) + "T00:00:00.000Z";
    e.description = "tie word";
    put(e);
  }
  const auto layout = [&](std::optional<std::string> content, std::uint32_t n, SearchForm form) {
    search::LayoutRequest rq;
    rq.workspaceId = "w1";
    rq.contentFilter = content;
    rq.sort = {SearchSortField::CreatedAt, SearchSortDirection::Desc};
    rq.limit = n;
    auto r = search::run_layout(*ws, rq, nullptr, form);
    return r ? *r : "error: " + r.error().display();
  };
  const auto text = [&](std::uint32_t n, SearchForm form) {
    SearchRequest rq;
    rq.query = "tie";
    rq.workspaceId = "w1";
    rq.sort = {SearchSortField::CreatedAt, SearchSortDirection::Desc};
    rq.limit = n;
    return answer(rq, form);
  };
  const std::vector<std::optional<std::string>> contents = {std::nullopt, "folders", "images", "canvas", "other"};
  // The caps stop one short of, on and one past 30 and 90, the rows that share a time and the rows
  // in total; 500 asks for more than there are.
  const std::vector<std::uint32_t> caps = {1, 2, 5, 29, 30, 31, 89, 90, 91, 500};
  // The fresh file's plan, then another: each leads the sorting statement
  // through another index, and so to another order among ties.
  for (const bool analyzed : {false, true}) {
    SCOPED_TRACE(analyzed ? "another plan" : "fresh");
    if (analyzed) {
      // Statistics of these rows, and the place index gone (dropped by
      // hand): the planner takes another index, with another order among
      // ties. Opened again so every connection plans so.
      exec("ANALYZE; DROP INDEX entities_path_unique_live");
      // The first pass ended by dropping the created-time index. This pass drops it again further
      // down, which fails on a missing index, so it relies on opening the file to bring the index
      // back.
      auto reopened = db::WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite");
      ASSERT_TRUE(reopened) << reopened.error().debug();
      // Changes the fixture's handle and not the one commands use, which is enough because these
      // checks call run_layout and run_search on ws directly.
      ws = *reopened;
      auto r = ws->checkout_reader();
      ASSERT_TRUE(r);
      const auto ties = search::sorting_statement_ties(
          **r,
          "SELECT id FROM entities WHERE deletedAt IS NULL AND workspaceId = 'w1' AND (kind = 'file' OR kind = "
          "'directory') AND kind != 'directory' ORDER BY " + std::string(db::SEARCH_GROUP_EXPR) +
              " ASC, createdAt DESC LIMIT 9",
          "entities");
      ASSERT_TRUE(ties);
      // Confirms that the second pass tests something new: the sorting statement no longer orders
      // its ties by path.
      EXPECT_EQ(ties->find("\"path\""), std::string::npos) << *ties;
    }
    // Filled in the same order in which k reads it back below: 50 layout answers first, then 10
    // search answers. Changing one loop without its partner would compare unrelated cases.
    std::vector<std::pair<std::string, std::string>> fast;
    for (const auto& content : contents)
      for (auto n : caps)
        fast.emplace_back("layout " + content.value_or("all") + " " + std::to_string(n),
                          layout(content, n, SearchForm::Fastest));
    for (auto n : caps) fast.emplace_back("search " + std::to_string(n), text(n, SearchForm::EveryFasterForm));
    // The fast answers above needed the index; the reference is taken without it.
    exec("DROP INDEX " + std::string(db::SPEED_CREATED_INDEX));
    std::size_t k = 0;
    for (const auto& content : contents)
      for (auto n : caps) {
        const std::string reference = layout(content, n, SearchForm::Statement);
        EXPECT_TRUE(fast[k].second == reference) << fast[k].first << "\n" << forms_ids(fast[k].second) << "\n"
                                                 << forms_ids(reference);
        // Each content filter has to return rows, or equal empty lists would pass for a kept
        // order.
        EXPECT_GT(reference.size(), 2u) << fast[k].first;
        ++k;
      }
    for (auto n : caps) {
      const std::string reference = text(n, SearchForm::Statement);
      EXPECT_TRUE(fast[k].second == reference) << fast[k].first << "\n" << forms_ids(fast[k].second) << "\n"
                                               << forms_ids(reference);
      ++k;
    }
  }
}

}  // namespace
}  // namespace lumora
