// Live counts on a real workspace file: single counts, the grouped and the
// subtree maps (soft-deleted folders, loops), and the existence check.
#include "db/commands/counts.hpp"

#include <gtest/gtest.h>

#include "db/commands/read_fixture.hpp"
#include "base/log.hpp"

namespace lumora::db {
namespace {

using nlohmann::json;
using test::insert;
using test::row;

// Rows belong to w1 unless a test says otherwise. The third argument of row is the parent, the
// fourth the file type.
struct Counts : ::testing::Test {
  test::ReadFixture fx;
  // A, A/B, A/B/C; one image in C, a video in A, a tag under A, a deleted
  // image in B, a top-level canvas; a row of another workspace in A.
  void SetUp() override {
    insert(*fx.ws, row("A", EntityKind::Directory));
    insert(*fx.ws, row("B", EntityKind::Directory, "A"));
    insert(*fx.ws, row("C", EntityKind::Directory, "B"));
    insert(*fx.ws, row("i1", EntityKind::File, "C", "image"));
    insert(*fx.ws, row("v1", EntityKind::File, "A", "video"));
    insert(*fx.ws, row("t1", EntityKind::Tag, "A"));
    insert(*fx.ws, row("c1", EntityKind::File, std::nullopt, "canvas"));
    // Soft-deleted and foreign rows sit inside counted folders on purpose: a query that lost its
    // deletedAt or workspaceId condition would give a higher number.
    auto gone = row("i2", EntityKind::File, "B", "image");
    gone.deletedAt = "2026-05-01T00:00:00.000Z";
    insert(*fx.ws, gone);
    auto other = row("o1", EntityKind::File, "A", "image");
    other.workspaceId = "w2";
    insert(*fx.ws, other);
  }
  // Marks this one row by plain SQL and leaves its children live. A non-null deletedAt is enough
  // to count as deleted, so the text need not be a date.
  void soft_delete(const std::string& id) {
    test::exec(*fx.ws, "UPDATE entities SET deletedAt = 'x' WHERE id = '" + id + "'");
  }
};

// Live files of w1 are i1, v1 and c1, which gives 3; with the folders A, B and C it is 6. Adding
// the image filter brings that down to 1, because folders have no matching file type. A repeated
// kind does not count twice, and kinds are case-sensitive.
TEST_F(Counts, SingleCountsByKindFileTypeAndParent) {
  struct Case {
    std::string command;
    json args;
    std::int64_t count;
  };
  // A braced single string becomes a one-element array here, not a plain string.
  const json files = {"file"};
  // An empty fileTypes list means no filter, but an empty kinds list matches nothing. A parentId
  // that is null or left out selects the top level, here A and c1; it does not mean "under
  // whichever parent".
  const Case cases[] = {
      {"db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", files}}, 3},
      {"db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", files}, {"fileTypes", json::array()}}, 3},
      {"db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", files}, {"fileTypes", {"image"}}}, 1},
      {"db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", {"file", "directory"}}}, 6},
      {"db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", {"file", "directory"}}, {"fileTypes", {"image"}}}, 1},
      {"db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", {"directory", "directory"}}}, 3},
      {"db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", json::array()}}, 0},
      {"db_count_by_workspace", {{"workspaceId", "w9"}, {"kinds", files}}, 0},
      {"db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", {"File"}}}, 0},
      {"db_count_by_parent", {{"workspaceId", "w1"}, {"parentId", "A"}, {"kinds", {"file", "directory"}}}, 2},
      {"db_count_by_parent",
       {{"workspaceId", "w1"}, {"parentId", "A"}, {"kinds", files}, {"fileTypes", {"image", "video"}}},
       1},
      {"db_count_by_parent", {{"workspaceId", "w1"}, {"parentId", "B"}, {"kinds", files}}, 0},
      {"db_count_by_parent", {{"workspaceId", "w1"}, {"parentId", nullptr}, {"kinds", {"file", "directory"}}}, 2},
      {"db_count_by_parent", {{"workspaceId", "w1"}, {"kinds", {"file", "directory"}}}, 2},
      {"db_count_by_parent", {{"workspaceId", "w2"}, {"parentId", "A"}, {"kinds", files}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(fx.ok(c.command, c.args), c.count) << c.command << " " << c.args.dump();

  fx.open_workspace(false);
  // With no kinds the answer is 0 before a workspace is asked for, so these calls succeed with
  // none open.
  EXPECT_EQ(fx.ok("db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", json::array()}}), 0);
  EXPECT_EQ(fx.ok("db_count_by_parent", {{"workspaceId", "w1"}, {"kinds", json::array()}}), 0);
  EXPECT_EQ(fx.fails("db_count_by_workspace", {{"workspaceId", "w1"}, {"kinds", files}}), "no workspace open");
  // Arguments are checked ahead of the workspace: the missing key is reported, not the closed
  // database.
  EXPECT_EQ(fx.fails("db_count_by_workspace", {{"workspaceId", "w1"}}),
            "invalid args `kinds` for command `db_count_by_workspace`: command db_count_by_workspace missing "
            "required key kinds");
}

// A descendant count adds a row to its folder and to the folders above it, but not to itself. For
// files and directories A gets B, C, v1 and i1 (4), B gets C and i1 (2), C gets i1 (1).
TEST_F(Counts, GroupedAndSubtreeMaps) {
  struct Case {
    std::string command;
    json filter;  // kinds / fileTypes
    // The descendant map lists live folders with a count of 0 too; the grouped map has just the
    // parents that own a matching row, so B is absent when files alone are asked for.
    json expected;
  };
  const json images = {{"kinds", {"file"}}, {"fileTypes", {"image"}}};
  // For the maps an empty or null kinds list means no filter, unlike in the single counts. The
  // unfiltered 3 under A is B, v1 and the tag t1. The top-level rows have no parent and thus no
  // entry.
  const Case cases[] = {
      {"db_count_descendants", images, {{"A", 1}, {"B", 1}, {"C", 1}}},
      {"db_count_children_grouped", images, {{"C", 1}}},
      {"db_count_descendants", {{"kinds", {"directory"}}}, {{"A", 2}, {"B", 1}, {"C", 0}}},
      {"db_count_descendants", {{"kinds", {"file", "directory"}}}, {{"A", 4}, {"B", 2}, {"C", 1}}},
      {"db_count_descendants", {{"kinds", {"creator"}}}, {{"A", 0}, {"B", 0}, {"C", 0}}},
      {"db_count_children_grouped", json::object(), {{"A", 3}, {"B", 1}, {"C", 1}}},
      {"db_count_children_grouped", {{"kinds", json::array()}, {"fileTypes", nullptr}}, {{"A", 3}, {"B", 1}, {"C", 1}}},
      {"db_count_children_grouped", {{"kinds", {"file"}}}, {{"A", 1}, {"C", 1}}},
  };
  for (const auto& c : cases) {
    json args = c.filter;
    args["workspaceId"] = "w1";
    EXPECT_EQ(fx.ok(c.command, args), c.expected) << c.command << " " << c.filter.dump();
  }
  // An unknown workspace gives an empty object, not null.
  EXPECT_EQ(fx.ok("db_count_descendants", {{"workspaceId", "w9"}}), json::object());
  EXPECT_EQ(fx.ok("db_count_children_grouped", {{"workspaceId", "w9"}}), json::object());

  // A soft-deleted B: C's rows stop at C; B is no member.
  soft_delete("B");
  json args = images;
  args["workspaceId"] = "w1";
  // The image i1 still counts for C, but the way up from C ends at the deleted B, so A is left
  // with 0.
  EXPECT_EQ(fx.ok("db_count_descendants", args), (json{{"A", 0}, {"C", 1}}));
}

TEST_F(Counts, LoopsInTheFolderChainEndAndCountEachFolderOnce) {
  // D1 <-> D2 form a loop; D3 is its own parent; a file names a tag as parent.
  insert(*fx.ws, row("D1", EntityKind::Directory, "D2"));
  // A parent is not required to exist when its child is stored, which is what lets the two rows
  // point at each other.
  insert(*fx.ws, row("D2", EntityKind::Directory, "D1"));
  insert(*fx.ws, row("D3", EntityKind::Directory, "D3"));
  insert(*fx.ws, row("f1", EntityKind::File, "D1", "image"));
  insert(*fx.ws, row("f2", EntityKind::File, "D1", "image"));
  insert(*fx.ws, row("f3", EntityKind::File, "D3", "image"));
  // The tag t1 is no folder, so this image is counted nowhere and t1 gets no key.
  insert(*fx.ws, row("f4", EntityKind::File, "t1", "image"));
  auto reader = fx.ws->checkout_reader();
  ASSERT_TRUE(reader);
  auto m = count_all_descendants(**reader, "w1", Strings{"file"}, Strings{"image"});
  ASSERT_TRUE(m) << m.error().debug();
  // Climbing from D1 leads to D2 and back to D1. The climb has to stop there: f1 and f2 give 2 to
  // both folders, not more, and f3 gives 1 to its self-parented folder.
  EXPECT_EQ(*m, (CountMap{{"A", 1}, {"B", 1}, {"C", 1}, {"D1", 2}, {"D2", 2}, {"D3", 1}}));
}

TEST_F(Counts, WorkspaceHasEntitiesAndLogsItsDuration) {
  std::vector<std::string> lines;
  // The lines are filtered by log target, so messages from other parts do not upset the count at
  // the end.
  log::set_test_sink([&](log::Level, std::string_view target, std::string_view msg) {
    if (target == "lumora_lib::db::commands::counts") lines.emplace_back(msg);
  });
  EXPECT_EQ(fx.ok("db_workspace_has_entities", {{"workspaceId", "w1"}}), true);
  EXPECT_EQ(fx.ok("db_workspace_has_entities", {{"workspaceId", "w9"}}), false);
  // A tag and a deleted file are not enough for the workspace to count as filled; the live
  // directory added below is.
  auto tag_only = row("tx", EntityKind::Tag);
  tag_only.workspaceId = "w3";
  insert(*fx.ws, tag_only);
  auto deleted = row("fx", EntityKind::File);
  deleted.workspaceId = "w3";
  deleted.deletedAt = "x";
  insert(*fx.ws, deleted);
  EXPECT_EQ(fx.ok("db_workspace_has_entities", {{"workspaceId", "w3"}}), false);
  auto dir = row("dx", EntityKind::Directory);
  dir.workspaceId = "w3";
  insert(*fx.ws, dir);
  EXPECT_EQ(fx.ok("db_workspace_has_entities", {{"workspaceId", "w3"}}), true);
  fx.open_workspace(false);
  EXPECT_EQ(fx.fails("db_workspace_has_entities", {{"workspaceId", "w3"}}), "no workspace open");
  // The sink captures a local vector by reference, so it has to go before the test ends.
  log::set_test_sink(nullptr);
  // Five calls were made, the failing one included: the duration is logged whatever the outcome.
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.rfind("[WORKSPACE][native] db_workspace_has_entities (", 0), 0u) << l;
    EXPECT_EQ(l.substr(l.size() - 3), "ms)") << l;
  }
}

// INDEXED BY makes SQLite refuse a statement that cannot use the named index, so a changed index
// or a condition that no longer fits already fails in prepare. The plan text then shows that the
// index is searched, not walked from end to end.
TEST_F(Counts, QueriesUseTheLiveIndexesOnly) {
  auto reader = fx.ws->checkout_reader();
  ASSERT_TRUE(reader);
  const std::string P = "FROM entities INDEXED BY idx_workspace_kind_parent_live";
  const std::string T = "FROM entities INDEXED BY idx_workspace_kind_filetype_live";
  const std::string queries[] = {
      "SELECT COUNT(*) " + T + " WHERE workspaceId = ? AND deletedAt IS NULL AND kind IN (?, ?)",
      "SELECT COUNT(*) " + T + " WHERE workspaceId = ? AND deletedAt IS NULL AND kind = ? AND fileType = ?",
      "SELECT COUNT(*) " + P + " WHERE workspaceId = ? AND deletedAt IS NULL AND parentId IS NULL AND kind = ?",
      "SELECT parentId " + P + " WHERE workspaceId = ? AND deletedAt IS NULL AND kind IN (?, ?)",
      "SELECT parentId, COUNT(*) " + P +
          " WHERE workspaceId = ? AND deletedAt IS NULL AND parentId IS NOT NULL AND kind IN (?) GROUP BY parentId",
      "SELECT id, parentId " + P + " WHERE workspaceId = ? AND kind = 'directory' AND deletedAt IS NULL",
  };
  for (const auto& q : queries) {
    auto st = (*reader)->prepare("EXPLAIN QUERY PLAN " + q);
    ASSERT_TRUE(st) << st.error().debug();
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail text; a plan may have several rows,
    // joined here into one string.
    std::string plan;
    while (*st->step()) plan += std::string(*st->get_text(3)) + "; ";
    // The prefix fits both "USING INDEX" and "USING COVERING INDEX".
    EXPECT_EQ(plan.find("SEARCH entities USING "), 0u) << plan;
    EXPECT_TRUE(plan.find("_live") != std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
  }
  // The counts themselves run these texts: a lost index would fail them.
  EXPECT_TRUE(count_by_parent(**reader, "w1", std::nullopt, Strings{"file"}, std::nullopt));
}

}  // namespace
}  // namespace lumora::db
