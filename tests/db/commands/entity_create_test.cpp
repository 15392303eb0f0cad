/*
 * Runs the commands that create directories, images and canvases, singly and as lists, and
 * compares their answers with the rows left in the entities table. The tests go inward: refusals
 * that need no open workspace, then the answer for one entity, then the counts and the
 * all-or-nothing rule for lists. Existing rows are put in directly through ws, so a test opens the
 * workspace first. A taken place is not an error here: the call succeeds, answers null or a lower
 * count, and leaves a warning.
 */
#include "db/commands/entity_create.hpp"

#include <gtest/gtest.h>

#include "db/commands/create_fixture.hpp"

namespace lumora::db::commands {
namespace {

using json = nlohmann::json;
using test::placed_json;

struct EntityCreate : test::CreateFixture {};

TEST_F(EntityCreate, KindAndFileTypeChecksComeBeforeTheDatabase) {
  struct Case {
    const char* command;
    json entity;
    const char* error;
  };
  // A missing fileType fails like a wrong one, and "Canvas" fails because the match is
  // case-sensitive. The tag row carries the right fileType, so its error can come only from its
  // kind.
  const Case cases[] = {
      {"db_create_one_directory", placed_json("a", "file", "/", "x", "image"), "expected kind Directory, got File"},
      {"db_create_one_image", placed_json("a", "directory", "/", "x"), "expected kind File, got Directory"},
      {"db_create_one_image", placed_json("a", "file", "/", "x", "canvas"), "expected fileType=image"},
      {"db_create_one_image", placed_json("a", "file", "/", "x"), "expected fileType=image"},
      {"db_create_one_canvas", placed_json("a", "file", "/", "x", "Canvas"), "expected fileType=canvas"},
      {"db_create_one_canvas", placed_json("a", "tag", "/", "x", "canvas"), "expected kind File, got Tag"},
      // A root may be the data folder too.
      {"db_create_one_directory", placed_json("a", "directory", "/", "lumora-thumbnails"),
       "Folder name \"lumora-thumbnails\" is reserved for lumora's own files"},
      {"db_create_one_directory", placed_json("a", "directory", "/", ".lumora-presence"),
       "Folder name \".lumora-presence\" is reserved for lumora's own files"},
  };
  // No workspace open: the checks answer first.
  for (const auto& c : cases) EXPECT_EQ(fx.call(c.command, {{"entity", c.entity}}).error(), c.error) << c.command;
  // An entity that passes the checks gets as far as the database, so here the closed workspace is
  // what is reported.
  EXPECT_EQ(fx.call("db_create_one_directory", {{"entity", placed_json("d", "directory", "/", "x")}}).error(),
            "no workspace open");
  EXPECT_EQ(fx.call("db_create_one_directory", {{"entity", placed_json("d", "directory", "/Cats", "lumora-backups")}}).error(),
            "no workspace open");  // below a root the name is the user's
  // An empty list still needs a workspace; the same call answers 0 once one is open.
  EXPECT_EQ(fx.call("db_create_many_directory", {{"items", json::array()}}).error(), "no workspace open");

  open_workspace();
  // The third item's kind fails the whole list, before any write.
  json items = {placed_json("1", "file", "/", "a", "image"), placed_json("2", "file", "/", "b", "image"),
                placed_json("3", "directory", "/", "c"), placed_json("4", "file", "/", "d", "video")};
  // Items 3 and 4 are both wrong for an image list, yet a single error comes back, the one for the
  // directory.
  EXPECT_EQ(fx.call("db_create_many_image", {{"items", items}}).error(), "expected kind File, got Directory");
  // Item 3 is now a file, so the kind check passes and the fileType check refuses the list.
  items[2] = placed_json("3", "file", "/", "c", "canvas");
  EXPECT_EQ(fx.call("db_create_many_image", {{"items", items}}).error(), "expected fileType=image");
  EXPECT_EQ(fx.call("db_create_many_canvas", {{"items", items}}).error(), "expected fileType=canvas");
  // The valid items ahead of the bad ones were not written either.
  EXPECT_TRUE(ids().empty());
  // One malformed element fails the argument.
  auto bad = fx.call("db_create_many_directory", {{"items", json::array({placed_json("1", "directory", "/", "a"), 5})}});
  // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
  // detail after the colon open.
  EXPECT_EQ(bad.error().rfind("invalid args `items` for command `db_create_many_directory`: ", 0), 0u) << bad.error();
  EXPECT_EQ(fx.call("db_create_many_directory", {{"items", json::array()}}).value, 0);
}

TEST_F(EntityCreate, OneCreateAnswersTheEntityAsSentOrNullWhenATwinHoldsThePlace) {
  open_workspace();
  json img = placed_json("i1", "file", "/art", "Sky.PNG", "image");
  img["nameLower"] = "something else";  // answered unchanged, stored derived
  auto r = fx.call("db_create_one_image", {{"entity", img}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, img);
  EXPECT_EQ(text("SELECT nameLower FROM entities WHERE id = 'i1'"), "sky.png");
  EXPECT_EQ(text("SELECT rootId FROM entities WHERE id = 'i1'"), "w1");

  // A live file blocks a folder at its place; the same call again is null again.
  json dir = placed_json("d1", "directory", "/art", "Sky.PNG");
  for (int i = 0; i < 2; ++i) {
    auto blocked = fx.call("db_create_one_directory", {{"entity", dir}});
    ASSERT_TRUE(blocked.ok) << blocked.error();
    EXPECT_TRUE(blocked.value.is_null());
  }
  // The warning joins path and name with a slash. back() looks at the newest entry only.
  EXPECT_EQ(warnings.back(), "[db_create_one_directory] duplicate blocked: /art/Sky.PNG");
  EXPECT_EQ(ids(), std::vector<std::string>{"i1"});

  // A trashed canvas at a place is purged and its id may be reused.
  json canvas = placed_json("c1", "file", "/", "board.lumora-canvas", "canvas");
  canvas["deletedAt"] = "2026-01-03T00:00:00.000Z";
  // The trashed row goes in directly, then the same id and place are sent without deletedAt. If
  // the old row stayed, the reused id would collide with it.
  test::insert_entity(*ws, db::entity_from_json(canvas).value());
  canvas.erase("deletedAt");
  r = fx.call("db_create_one_canvas", {{"entity", canvas}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, canvas);
  EXPECT_EQ(text("SELECT deletedAt FROM entities WHERE id = 'c1'"), "<null>");

  // An id that belongs to another row: the engine refuses it.
  EXPECT_EQ(fx.call("db_create_one_image", {{"entity", placed_json("i1", "file", "/", "new", "image")}}).error(),
            "workspace database operation failed");
  fts_ok();
}

TEST_F(EntityCreate, ManyCreateCountsInsertedRowsAndSkipsTwins) {
  open_workspace();
  test::insert_entity(*ws, db::entity_from_json(placed_json("held", "directory", "/", "taken")).value());
  json items = json::array();
  // n0 to n6 take the places f0 to f6. Of the three items added after them, two repeat places
  // within the list and one wants the place of the existing directory, although it is itself an
  // image.
  for (int i = 0; i < 7; ++i) items.push_back(placed_json("n" + std::to_string(i), "file", "/", "f" + std::to_string(i), "image"));
  items.push_back(placed_json("r1", "file", "/", "f1", "image"));  // repeats an earlier place
  items.push_back(placed_json("r2", "file", "/", "f4", "image"));
  items.push_back(placed_json("t1", "file", "/", "taken", "image"));  // held by a live row
  auto r = fx.call("db_create_many_image", {{"items", items}});
  ASSERT_TRUE(r.ok) << r.error();
  // Ten items are sent and three are skipped, so the answer counts inserted rows, not items.
  EXPECT_EQ(r.value, 7);
  EXPECT_EQ(ids("id LIKE 'n%'").size(), 7u);
  // Repeats within the list are reported ahead of the clash with the stored row. The path "/" plus
  // the joining slash gives the double slash in "//f1".
  EXPECT_EQ(warnings, (std::vector<std::string>{"[db_create_many_image] intra-batch duplicate: //f1",
                                                "[db_create_many_image] intra-batch duplicate: //f4",
                                                "[db_create_many_image] db-side duplicate: //taken"}));
  fts_ok();
}

TEST_F(EntityCreate, ManyCreateIsAllOrNothingOnAnEngineError) {
  open_workspace();
  test::insert_entity(*ws, db::entity_from_json(placed_json("old", "directory", "/", "old")).value());
  json items = json::array();
  for (int i = 0; i < 4; ++i) items.push_back(placed_json("d" + std::to_string(i), "directory", "/", "x" + std::to_string(i)));
  // The place is free but the id belongs to a stored row, so the engine refuses this fifth item
  // after four valid ones.
  items.push_back(placed_json("old", "directory", "/", "free place"));
  EXPECT_EQ(fx.call("db_create_many_directory", {{"items", items}}).error(), "workspace database operation failed");
  EXPECT_EQ(ids(), std::vector<std::string>{"old"});
  // Index 4 is the refused item. The remaining four insert in full, which they could not if the
  // failed call had left their rows behind.
  items.erase(4);
  auto r = fx.call("db_create_many_directory", {{"items", items}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, 4);
  // Canvases take the same path.
  // json::array: a single braced element is the element itself to clang.
  json boards = json::array({placed_json("b1", "file", "/", "one.lumora-canvas", "canvas")});
  EXPECT_EQ(fx.call("db_create_many_canvas", {{"items", boards}}).value, 1);
  fts_ok();
}

}  // namespace
}  // namespace lumora::db::commands
