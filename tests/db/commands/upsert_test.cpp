/*
 * Runs db_bulk_upsert against an open workspace and reads back what each call leaves in the
 * entity, link and full-text tables. Starting rows are laid down directly with put and link, then
 * one call is made, and SQL reads show which rows survived it. The cases cover replacement by id,
 * replacement by place, repeated items inside one list, and failures that must leave the table
 * empty.
 */
#include "db/commands/upsert.hpp"

#include <gtest/gtest.h>

#include "db/commands/create_fixture.hpp"

namespace lumora::db::commands {
namespace {

using json = nlohmann::json;
using test::entity_json;
using test::placed_json;

struct Upsert : test::CreateFixture {
  void SetUp() override {
    CreateFixture::SetUp();
    open_workspace();
  }
  // Inserts straight into the database instead of through the command, so the starting rows do not
  // depend on the code being tested.
  void put(const json& e) { test::insert_entity(*ws, db::entity_from_json(e).value()); }
  void link(const std::string& id, const std::string& from, const std::string& to) {
    exec("INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) VALUES ('" + id +
         "', 'w1', '" + from + "', '" + to + "', 'cross-ref', 'x', 'x')");
  }
  // Full-text matches for a word: a stale entry would show here or fail the check.
  std::string fts_ids(const std::string& word) {
    auto r = ws->checkout_reader();
    // The join by rowid drops index entries whose entity row is gone; such a leftover is left to
    // the separate index check. An entry that still points at a live row shows here.
    auto st = (*r)->prepare("SELECT e.id FROM entities_fts f JOIN entities e ON e.rowid = f.rowid WHERE "
                            "entities_fts MATCH '" + word + "' ORDER BY e.id");
    // Each id is followed by a space: one match on s gives "s ", no match gives "".
    std::string out;
    // The bracketed error text cannot equal "", so a broken query fails a test that expects no
    // matches.
    if (!st) return "<" + st.error().debug() + ">";
    while (*st->step()) out += std::string(*st->get_text(0)) + " ";
    return out;
  }
};

TEST_F(Upsert, ReplacesTheRowWithTheSameIdWhole) {
  json old = placed_json("a", "file", "/p", "old.jpg", "image");
  old["notes"] = "kept nowhere";
  put(old);
  put(placed_json("b", "file", "/p", "b.jpg", "image"));
  // The row to be replaced sits at the far end of the link. Updating it in place would leave the
  // link count at 1 below.
  link("l1", "b", "a");
  json fresh = placed_json("a", "file", "/p", "new.jpg", "image");
  auto r = fx.call("db_bulk_upsert", {{"items", json::array({fresh})}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(text("SELECT name FROM entities WHERE id = 'a'"), "new.jpg");
  EXPECT_EQ(text("SELECT notes FROM entities WHERE id = 'a'"), "<null>");  // nothing merged
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM entity_link"), "0");  // cascaded with the old row
  fts_ok();
  // The replaced name was old.jpg, so a hit on "old" would mean its text outlived the row.
  EXPECT_EQ(fts_ids("old"), "");
}

TEST_F(Upsert, ReplacesTheLiveFileAtTheSamePlace) {
  put(placed_json("old", "file", "/p", "x.jpg", "image"));
  json trashed = placed_json("gone", "file", "/p", "y.jpg", "image");
  trashed["deletedAt"] = "2026-01-03T00:00:00.000Z";
  put(trashed);
  put(placed_json("dir", "directory", "/p", "x.jpg"));      // other kind: stays
  json other_root = placed_json("r2", "file", "/p", "x.jpg", "image");
  other_root["rootId"] = "r2";
  put(other_root);                                          // other root: stays
  json items = {placed_json("new", "file", "/p", "x.jpg", "image"),
                placed_json("back", "file", "/p", "y.jpg", "image"),  // trashed row at the place stays
                placed_json("tag", "tag", "", "x.jpg")};
  auto r = fx.call("db_bulk_upsert", {{"items", items}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, 3);
  // Of the four starting rows only "old" goes, since "new" matches its kind, root, path and name.
  // The other three and the three items make six.
  EXPECT_EQ(ids(), (std::vector<std::string>{"back", "dir", "gone", "new", "r2", "tag"}));
  fts_ok();
}

TEST_F(Upsert, LaterItemsWinWithinOneCall) {
  json gone = placed_json("s", "tag", "", "first");
  gone["deletedAt"] = "2026-01-03T00:00:00.000Z";
  put(gone);
  json items = {placed_json("s", "tag", "", "second"), placed_json("s", "tag", "", "third"),
                placed_json("f1", "file", "/", "same", "image"), placed_json("f2", "file", "/", "same", "image")};
  auto r = fx.call("db_bulk_upsert", {{"items", items}});
  ASSERT_TRUE(r.ok) << r.error();
  // Only s and f2 remain of these four items: "third" replaces "second" by id, and f2 replaces f1
  // by place.
  EXPECT_EQ(r.value, 4);  // every item counts
  EXPECT_EQ(text("SELECT name FROM entities WHERE id = 's'"), "third");
  EXPECT_EQ(text("SELECT deletedAt FROM entities WHERE id = 's'"), "<null>");  // live again
  EXPECT_EQ(ids("kind = 'file'"), std::vector<std::string>{"f2"});
  fts_ok();
  EXPECT_EQ(fts_ids("third"), "s ");
  EXPECT_EQ(fts_ids("second"), "");
}

TEST_F(Upsert, TierCheckAndFailuresWriteNothing) {
  json items = json::array();
  for (int i = 0; i < 100; ++i) items.push_back(placed_json("t" + std::to_string(i), "tag", "", "n" + std::to_string(i)));
  // Valid tags stand on both sides of the workspace item, so the empty table below shows that the
  // fifty before it were not kept.
  items.insert(items.begin() + 50, entity_json("w", "workspace"));
  EXPECT_EQ(fx.call("db_bulk_upsert", {{"items", items}}).error(),
            "bulk upsert must be kind-homogeneous within a single DB tier");
  EXPECT_TRUE(ids().empty());
  // An engine failure on a later item rolls back the whole list.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON entities WHEN NEW.name = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END");
  json mixed = {placed_json("ok1", "directory", "/", "d"), placed_json("bad", "tag", "", "bad")};
  EXPECT_EQ(fx.call("db_bulk_upsert", {{"items", mixed}}).error(), "workspace database operation failed");
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(fx.call("db_bulk_upsert", {{"items", json::array()}}).value, 0);
  *fx.workspace->cell->lock() = nullptr;
  // The same empty list answered 0 while a workspace was open, so the check for an open workspace
  // also applies when there is nothing to write.
  EXPECT_EQ(fx.call("db_bulk_upsert", {{"items", json::array()}}).error(), "no workspace open");
}

}  // namespace
}  // namespace lumora::db::commands
