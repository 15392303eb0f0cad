/*
 * Runs the commands that rewrite a few columns for a list of rows, and the one that moves rows to
 * another workspace id, against an SQLite workspace. A test stores rows, calls a command by name
 * with JSON arguments through ok or fails, and reads columns back as text. The app's duplicate
 * cache is the second piece of state: new hashes must drop the entries of the workspaces they
 * touched, while empty and failing calls must leave it as it was. Later tests cover the size of
 * the look-up statements and the writer lock.
 */
#include "db/commands/column_batches.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/commands/duplicates.hpp"
#include "db/commands/write_fixture.hpp"

namespace lumora::db::commands {
namespace {

using nlohmann::json;

// The updatedAt of rows fresh from the fixture. A row that still shows it was not stamped by a
// command.
constexpr const char* OLD_STAMP = "2026-01-02T00:00:00.000Z";

struct ColumnBatches : test::WriteFixture {
  DuplicateState& duplicates() { return *fx.app.states().get<DuplicateState>(); }
  // Adds one minimal entry per workspace and keeps the entries already there, so a second call
  // builds on what the first left behind.
  void cache(std::initializer_list<std::string> workspaces) {
    auto g = duplicates().cache->lock();
    for (const auto& w : workspaces) (*g)[w] = std::make_shared<DuplicateCacheEntry>(DuplicateCacheEntry{w, std::nullopt, 1, "t", {}, {}, {}, {}});
  }
  // Sorted, so that a comparison does not depend on the map's own order.
  std::vector<std::string> cached() {
    auto g = duplicates().cache->lock();
    std::vector<std::string> out;
    for (const auto& [k, v] : *g) out.push_back(k);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives the columns under test known values, so that a later read tells kept (phash "P") from
  // overwritten and from cleared ("<null>").
  db::Entity image(std::string id) {
    auto e = row(std::move(id));
    e.phash = "P";
    e.visualFeatures = "V";
    e.colorPalette = "C";
    e.sizeInBytes = 100;
    e.width = 10;
    e.height = 20;
    e.thumbnailExt = "jpg";
    e.thumbnailHashed = false;
    return e;
  }
};

TEST_F(ColumnBatches, EachCommandWritesItsColumnsAndCountsEveryExecution) {
  // An update may come as an object or as an array in field order. A nullable field left out of
  // the object is written as null: visualFeatures without colorPalette clears the palette. For
  // metadata the sent size is compared with the sent prevSizeInBytes, so 100 against 99 clears
  // phash and visualFeatures, while 100 against 100 keeps them.
  struct Case {
    const char* command;
    json args;
    // Sum over the executed updates, not the number of distinct rows: the ids a, b, b, missing
    // give 1 + 1 + 1 + 0 = 3.
    std::int64_t changed;
    std::vector<std::pair<const char*, const char*>> columns;  // column of row a, value after
  } cases[] = {
      {"db_update_phash_many", {{"updates", {{{"id", "a"}, {"phash", "h1"}}, {"b", "h2"}, {{"id", "zz"}, {"phash", "x"}}}}},
       2, {{"phash", "h1"}, {"visualFeatures", "V"}}},
      {"db_update_visual_features_many",
       {{"updates", {{{"id", "a"}, {"visualFeatures", "v1"}}, {"b", "v2", "c2"}}}},
       2, {{"visualFeatures", "v1"}, {"colorPalette", "<null>"}, {"phash", "P"}}},
      {"db_update_thumbnail_ext_many", {{"updates", {{{"id", "a"}, {"thumbnailExt", "webp"}}, {"a", "gif"}}}},
       2, {{"thumbnailExt", "gif"}}},
      {"db_update_thumbnail_hashed_many", {{"ids", {"a", "b", "b", "missing"}}}, 3, {{"thumbnailHashed", "1"}}},
      {"db_update_metadata_many",
       {{"updates", {{{"id", "a"}, {"sizeInBytes", 100}, {"prevSizeInBytes", 100}, {"width", 5}}}}},
       1, {{"sizeInBytes", "100"}, {"width", "5"}, {"height", "<null>"}, {"phash", "P"}, {"visualFeatures", "V"}}},
      // A changed size clears the hashes even when it equals the stored size.
      {"db_update_metadata_many",
       {{"updates", {{"a", 100, 99, 1, nullptr}}}},
       1, {{"sizeInBytes", "100"}, {"width", "1"}, {"height", "<null>"}, {"phash", "<null>"},
           {"visualFeatures", "<null>"}, {"colorPalette", "C"}, {"thumbnailExt", "jpg"}}},
      {"db_update_metadata_many",
       {{"updates", {{"a", 7, 100, 1, 2}}}},
       1, {{"sizeInBytes", "7"}, {"width", "1"}, {"height", "2"}}},
  };
  for (const auto& c : cases) {
    auto a = image("a");
    a.deletedAt = "2026-01-05T00:00:00.000Z";  // trashed rows are written too
    put(a);
    // A directory without a file type is written and counted like a file; the commands do not
    // filter by kind.
    auto b = image("b");
    b.kind = db::EntityKind::Directory;
    b.fileType.reset();
    put(b);
    put(image("untouched"));
    EXPECT_EQ(ok(c.command, c.args), c.changed) << c.command;
    for (const auto& [column, value] : c.columns) EXPECT_EQ(col(column, "a"), value) << c.command << " " << column;
    EXPECT_NE(col("updatedAt", "a"), OLD_STAMP);
    EXPECT_EQ(col("updatedAt", "untouched"), OLD_STAMP);
    // The next case stores the same ids again, with their starting values.
    exec("DELETE FROM entities");
  }
}

TEST_F(ColumnBatches, EmptyListsAndUnknownIdsChangeNothing) {
  put(image("a"));
  cache({"w1"});
  EXPECT_EQ(ok("db_update_phash_many", {{"updates", json::array()}}), 0);
  // The arrays are spelled out because nlohmann::json turns a braced list of pairs that begin with
  // a string into an object.
  EXPECT_EQ(ok("db_update_phash_many", {{"updates", json::array({json::array({"nope", "h"})})}}), 0);
  EXPECT_EQ(ok("db_update_thumbnail_hashed_many", {{"ids", json::array()}}), 0);
  EXPECT_EQ(cached(), std::vector<std::string>{"w1"});
  EXPECT_EQ(col("updatedAt", "a"), OLD_STAMP);
}

// The good item comes first and names the stored row. Its stamp stays old because the whole list
// is parsed before the first update runs.
TEST_F(ColumnBatches, ABadItemFailsTheCommandBeforeAnyRowIsWritten) {
  struct Case {
    const char* command;
    // The second integer case is 2^63, one more than an i64 can hold, so it must be refused and
    // not wrapped to a negative size.
    json item;
    const char* detail;
  } cases[] = {
      {"db_update_metadata_many", {{"id", "a"}, {"sizeInBytes", 12.5}, {"prevSizeInBytes", 1}},
       "invalid type: floating point `12.5`, expected i64"},
      {"db_update_metadata_many", {{"id", "a"}, {"sizeInBytes", 9223372036854775808ull}, {"prevSizeInBytes", 1}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"db_update_metadata_many", {{"id", "a"}, {"sizeInBytes", 1}}, "missing field `prevSizeInBytes`"},
      {"db_update_metadata_many", {"a", 1, 1, 2}, "invalid length 4, expected struct MetadataUpdate with 5 elements"},
      {"db_update_phash_many", {{"id", "a"}, {"phash", nullptr}}, "invalid type: null, expected a string"},
      {"db_update_visual_features_many", {{"visualFeatures", "v"}}, "missing field `id`"},
      {"db_update_thumbnail_ext_many", 5, "invalid type: integer `5`, expected struct ThumbnailExtUpdate"},
  };
  put(image("a"));
  for (const auto& c : cases) {
    const std::string command = c.command;
    // A valid item in array form needs as many elements as the struct has fields: two for most
    // commands, three for visual features, five for metadata.
    json good = json::array({"a", "x"});
    if (command == "db_update_metadata_many") good = json::array({"a", 3, 3, nullptr, nullptr});
    if (command == "db_update_visual_features_many") good = json::array({"a", "x", nullptr});
    const std::string error = fails(c.command, {{"updates", json::array({good, c.item})}});
    EXPECT_EQ(error, std::string("invalid args `updates` for command `") + c.command + "`: " + c.detail);
  }
  EXPECT_EQ(col("updatedAt", "a"), OLD_STAMP);
}

TEST_F(ColumnBatches, AFailingItemRollsTheListBackAndInvalidatesNothing) {
  put(image("a"));
  put(image("b"));
  cache({"w1"});
  // The update of a has already run when the trigger stops b, so the old phash of a proves a
  // rollback and not just an early stop.
  fail_when("BEFORE UPDATE", "NEW.id = 'b'");
  EXPECT_EQ(fails("db_update_phash_many", {{"updates", json::array({json::array({"a", "new"}), json::array({"b", "new"})})}}),
            "workspace database operation failed");
  EXPECT_EQ(col("phash", "a"), "P");
  EXPECT_EQ(cached(), std::vector<std::string>{"w1"});
}

TEST_F(ColumnBatches, NewHashesDropTheCachedGroupsOfTheTouchedWorkspacesOnly) {
  put(image("a"));
  auto b = image("b");
  b.workspaceId = "w2";
  put(b);
  // A row without a workspace has no cache entry to drop. It is updated and counted like the
  // others, but must not cause entries of other workspaces to go.
  auto loose = image("loose");
  loose.workspaceId.reset();
  put(loose);
  cache({"w1", "w2", "w3"});
  EXPECT_EQ(ok("db_update_phash_many", {{"updates", json::array({json::array({"a", "x"}), json::array({"b", "y"}), json::array({"loose", "z"})})}}), 3);
  EXPECT_EQ(cached(), std::vector<std::string>{"w3"});

  // w3 is still cached from the step above, so both names are expected after an update that
  // touches the loose row alone.
  cache({"w1"});
  EXPECT_EQ(ok("db_update_phash_many", {{"updates", json::array({json::array({"loose", "q"})})}}), 1);
  EXPECT_EQ(cached(), (std::vector<std::string>{"w1", "w3"}));
}

TEST_F(ColumnBatches, APoisonedCacheIsLeftAlone) {
  put(image("a"));
  cache({"w1"});
  // The row update must still succeed and answer 1; dropping cache entries is a follow-up that is
  // skipped when the lock is poisoned.
  duplicates().cache->lock().poison();
  EXPECT_EQ(ok("db_update_phash_many", {{"updates", json::array({json::array({"a", "x"})})}}), 1);
  duplicates().cache->clear_poison();
  EXPECT_EQ(cached(), std::vector<std::string>{"w1"});
}

// Counts the workspace look-ups the writer prepares and their id counts.
int trace_statement(unsigned, void* ctx, void*, void* x) {
  // For SQLITE_TRACE_STMT the last argument is the SQL text with its placeholders unexpanded, so
  // counting the question marks counts the bound ids.
  std::string_view sql(static_cast<const char*>(x));
  if (sql.starts_with("SELECT DISTINCT workspaceId FROM entities WHERE id IN (")) {
    static_cast<std::vector<std::size_t>*>(ctx)->push_back(
        static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')));
  }
  return 0;
}

// Two rows exist, the first id and the last. They fall into the first and the third statement
// (5000 + 5000 + 2001 = 12001), so losing w1 and w9 shows that the results of separate statements
// are merged.
TEST_F(ColumnBatches, TwelveThousandAndOneHashesAreLookedUpInThreeStatements) {
  put(image("id-0"));
  auto last = image("id-12000");
  last.workspaceId = "w9";
  put(last);
  cache({"w1", "w9", "w5"});
  json updates = json::array();
  for (int i = 0; i < 12001; ++i) updates.push_back(json::array({"id-" + std::to_string(i), "h"}));
  std::vector<std::size_t> lookups;
  {
    // The guard must be gone before the command runs, since the command needs the same writer.
    auto w = ws->lock_writer();
    sqlite3_trace_v2((*w)->raw(), SQLITE_TRACE_STMT, trace_statement, &lookups);
  }
  EXPECT_EQ(ok("db_update_phash_many", {{"updates", updates}}), 2);
  {
    // The trace holds a pointer to the local vector, so it is removed before the test returns.
    auto w = ws->lock_writer();
    sqlite3_trace_v2((*w)->raw(), 0, nullptr, nullptr);
  }
  EXPECT_EQ(lookups, (std::vector<std::size_t>{5000, 5000, 2001}));
  EXPECT_EQ(cached(), std::vector<std::string>{"w5"});
}

TEST_F(ColumnBatches, WorkspaceIdRewriteRestampsOtherWorkspacesRowsOnly) {
  auto old = row("old");
  old.workspaceId = "w0";
  put(old);
  auto none = row("none");
  none.workspaceId.reset();
  put(none);
  put(row("same"));
  auto trashed = row("trashed");
  trashed.workspaceId = "w0";
  trashed.deletedAt = "2026-01-05T00:00:00.000Z";
  put(trashed);
  exec("UPDATE entities SET workspaceId = 'w0' WHERE id = 'same'");
  link("l1", "old", "trashed");
  exec("UPDATE entity_link SET workspaceId = 'w0'");
  exec("UPDATE entities SET workspaceId = 'w1' WHERE id = 'same'");

  // The two rows in w0 move, the trashed one included. The row without a workspace and the one
  // already in w1 are not matched, which is why their stamps stay old.
  EXPECT_EQ(ok("db_update_all_workspace_id", {{"workspaceId", "w1"}}), 2);
  EXPECT_EQ(col("workspaceId", "old"), "w1");
  EXPECT_EQ(col("workspaceId", "trashed"), "w1");
  EXPECT_EQ(col("workspaceId", "none"), "<null>");
  EXPECT_EQ(col("updatedAt", "none"), OLD_STAMP);
  EXPECT_EQ(col("updatedAt", "same"), OLD_STAMP);
  EXPECT_EQ(text("SELECT workspaceId FROM entity_link WHERE id = 'l1'"), "w0");
  EXPECT_EQ(ok("db_update_all_workspace_id", {{"workspaceId", "w1"}}), 0);
}

TEST_F(ColumnBatches, WorkspaceIdRewriteThatWouldMakeTwoLiveTwinsChangesNothing) {
  auto mine = row("mine");
  mine.path = "/p";
  mine.name = "x.jpg";
  mine.rootId = "r";
  put(mine);
  // Same place and name as the row in w1, differing in id and workspace, so moving it would create
  // a second live row for one file.
  auto theirs = mine;
  theirs.id = "theirs";
  theirs.workspaceId = "w0";
  put(theirs);
  // This row has no twin of its own. That it stays in w0 shows that no part of the rewrite is
  // kept.
  auto other = row("other");
  other.workspaceId = "w0";
  put(other);
  EXPECT_EQ(fails("db_update_all_workspace_id", {{"workspaceId", "w1"}}), "workspace database operation failed");
  EXPECT_EQ(col("workspaceId", "other"), "w0");
}

TEST_F(ColumnBatches, WorkspaceIdRewriteWritesUnderTheWriterLock) {
  auto old = row("old");
  old.workspaceId = "w0";
  put(old);
  // The error text proves that the command goes through the writer's lock, and the row shows that
  // it stopped there.
  ws->lock_writer()->poison();
  EXPECT_EQ(fails("db_update_all_workspace_id", {{"workspaceId", "w1"}}), "db lock poisoned");
  EXPECT_EQ(col("workspaceId", "old"), "w0");
  ws.reset();  // the poisoned writer cannot run the closing check
}

}  // namespace
}  // namespace lumora::db::commands
