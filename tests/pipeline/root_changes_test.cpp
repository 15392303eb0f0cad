/*
 * Removes root folders from a workspace through the online and offline commands and checks what is
 * left in the root list, the entity rows, the links and the thumbnail folder. The fixture sets up
 * a profile database that lists the workspace, a workspace database installed as the open one, and
 * two roots. Tests insert rows and touch files, call a command through the command fixture, then
 * inspect the outcome with SQL text from query() and with file checks.
 */
#include <fstream>

#include <nlohmann/json.hpp>

#include "db/commands/roots.hpp"
#include "db/commands/workspace.hpp"
#include "support/command_fixture.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::db::commands {
namespace {

using nlohmann::json;
using test::insert_entity;
using test::insert_workspace;

// Workspace "W" has a first root whose id is also "W" and a second root "R2". The primary root
// shares the workspace id, which is why removing it means giving that id to the next root.
class RootRemoval : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandFixture fx;
  WorkspaceDb* profile = nullptr;
  // The command fixture's cell holds this handle too, so closing the database takes dropping both.
  WorkspaceDbHandle ws;
  std::filesystem::path data, thumbs, r1, r2;

  void SetUp() override {
    profile = &fx.open_profile(dir.path() / "app" / "save.sqlite");
    data = dir.path() / "data";
    thumbs = data / "lumora-thumbnails";
    r1 = dir.path() / "one";
    r2 = dir.path() / "two";
    for (auto& p : {data, r1, r2}) std::filesystem::create_directories(p);
    insert_workspace(*profile, {.id = "W", .rootPath = r1.string(), .dataPath = data.string(),
                                .roots = R"([{"id":"W","path":")" + r1.string() + R"(","alias":null},{"id":"R2","path":")" +
                                         r2.string() + R"(","alias":"Two"}])"});
    ws = WorkspaceDb::open(data / "lumora-db.sqlite").value();
    *fx.workspace->cell->lock() = ws;
    // This id outlives the fixture object, so TearDown clears it; otherwise the next test would
    // start with "W" as the current workspace.
    set_current_workspace_id(std::string("W"));
  }
  void TearDown() override { set_current_workspace_id(std::nullopt); }

  // Places the entity at the top level of the given root, so two rows with one name and different
  // roots share a relative place.
  Entity row(std::string id, std::string root, std::string name, EntityKind kind = EntityKind::File) {
    Entity e = test::minimal_entity(std::move(id), kind);
    e.workspaceId = "W";
    e.path = "/";
    e.name = std::move(name);
    e.rootId = std::move(root);
    return e;
  }
  void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Joins the first column of all result rows with ";" and writes NULL for a null. No rows give an
  // empty string, which the tests use as proof that a row is gone.
  std::string query(const std::string& sql) {
    auto r = ws->checkout_reader();
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st) << sql;
    std::string out;
    while (*st->step()) {
      if (!out.empty()) out += ";";
      auto v = st->get_optional_text(0);
      out += *v ? std::string(**v) : "NULL";
    }
    return out;
  }
};

TEST_F(RootRemoval, RemovingThePrimaryRootReKeysTheNext) {
  insert_entity(*ws, row("aa11", "W", "a.jpg"));
  // A trashed row of the removed root, to show that trash goes with the root as well.
  Entity trashed = row("aa12", "W", "t.jpg");
  trashed.deletedAt = "2026-01-05T00:00:00.000Z";
  insert_entity(*ws, trashed);
  insert_entity(*ws, row("bb21", "R2", "a.jpg"));  // same place as aa11, other root
  Entity folder = row("dd", "R2", "Folder", EntityKind::Directory);
  // The cover lies in the root about to go while the folder stays, so the reference has to be
  // cleared.
  folder.coverImageId = "aa11";
  insert_entity(*ws, folder);
  Entity group = test::minimal_entity("grp", EntityKind::LinkContainer);
  group.workspaceId = "W";
  insert_entity(*ws, group);
  {
    auto w = ws->lock_writer();
    // The group has one member from each root, so removing the first root leaves it with a single
    // link.
    ASSERT_TRUE((*w)->exec("INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) VALUES "
                           "('l1','W','aa11','grp','member-of','c','u'), ('l2','W','bb21','grp','member-of','c','u')"));
  }
  // The thumbnails of aa11 are spread over several forms: two extensions at the current location,
  // the flat layout, and an _hq file in a folder of its own. The removal has to find them all and
  // leave bb21's alone.
  for (auto ext : {"webp", "gif"}) touch(thumbnail::thumbnail_file_path(thumbs, "aa11", ext));
  touch(thumbs / "aa11.jpg");  // the flat layout
  touch(thumbnail::thumbnail_path(thumbs, "aa11") / "aa11_hq.jpg");
  touch(thumbnail::thumbnail_file_path(thumbs, "bb21", "webp"));

  auto r = fx.call("db_delete_workspace_root", {{"workspaceId", "W"}, {"rootId", "W"}});
  ASSERT_TRUE(r.ok) << r.error();
  // The remaining root takes over the id "W" and keeps its own path and alias.
  EXPECT_EQ(r.value.dump(), json::parse(R"([{"id":"W","path":")" + r2.string() + R"(","alias":"Two"}])").dump());
  EXPECT_EQ(read_workspace_root_path(*profile, "W").value(), r2.string());
  // Rows of the second root follow it from R2 to W. Now bb21 sits at the very place aa11 had, and
  // both rows of the removed root are gone, the trashed one included.
  EXPECT_EQ(query("SELECT id || ':' || rootId FROM entities WHERE kind IN ('file','directory') ORDER BY id"),
            "bb21:W;dd:W");
  EXPECT_EQ(query("SELECT coverImageId FROM entities WHERE id = 'dd'"), "NULL");
  EXPECT_EQ(query("SELECT id FROM entities WHERE id = 'grp'"), "");  // one member left: dropped
  EXPECT_FALSE(std::filesystem::exists(thumbnail::thumbnail_file_path(thumbs, "aa11", "webp")));
  EXPECT_FALSE(std::filesystem::exists(thumbs / "aa11.jpg"));
  EXPECT_FALSE(std::filesystem::exists(thumbnail::thumbnail_path(thumbs, "aa11") / "aa11_hq.jpg"));
  EXPECT_TRUE(std::filesystem::exists(thumbnail::thumbnail_file_path(thumbs, "bb21", "webp")));

  // The same arguments now name the last remaining root, which is refused.
  auto last = fx.call("db_delete_workspace_root", {{"workspaceId", "W"}, {"rootId", "W"}});
  EXPECT_EQ(last.error(), "A workspace must keep at least one root folder.");
}

TEST_F(RootRemoval, IdsThatAreNoSafeFileNameTouchNoFile) {
  // An id with a path step in it: joined to the thumbnail folder unchecked, it would lead out into
  // the data folder.
  insert_entity(*ws, row("../escape", "R2", "x.jpg"));
  touch(data / "escape.webp");  // where "<thumbs>/../escape.webp" points
  auto r = fx.call("db_delete_workspace_root", {{"workspaceId", "W"}, {"rootId", "R2"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(std::filesystem::exists(data / "escape.webp"));
  // The odd id keeps the file from being deleted but not the row.
  EXPECT_EQ(query("SELECT id FROM entities WHERE kind = 'file'"), "");
}

TEST_F(RootRemoval, RefusalsAndOffline) {
  EXPECT_EQ(fx.call("db_delete_workspace_root", {{"workspaceId", "W"}, {"rootId", "nope"}}).error(), "root not found");
  // With another workspace current, even a valid root id is refused.
  set_current_workspace_id(std::string("Other"));
  EXPECT_EQ(fx.call("db_delete_workspace_root", {{"workspaceId", "W"}, {"rootId", "R2"}}).error(),
            "Open this workspace first — root folders can only be managed while the workspace is open.");

  // Offline: the same body on the workspace's own database file.
  insert_entity(*ws, row("bb21", "R2", "b.jpg"));
  *fx.workspace->cell->lock() = nullptr;
  // With the cell emptied above, this drops the test's own handle as well, so the offline command
  // has to open the database file itself.
  ws.reset();
  auto off = fx.call("db_delete_workspace_root_offline", {{"workspaceId", "W"}, {"rootId", "R2"}});
  ASSERT_TRUE(off.ok) << off.error();
  EXPECT_EQ(off.value.size(), 1u);

  // The data folder "nodb" is not created, so there is no database to open; the command reports
  // the full path it looked for.
  insert_workspace(*profile, {.id = "X", .rootPath = r1.string(), .dataPath = (dir.path() / "nodb").string(),
                              .roots = R"([{"id":"X","path":"/a"},{"id":"Y","path":"/b"}])"});
  auto missing = fx.call("db_delete_workspace_root_offline", {{"workspaceId", "X"}, {"rootId", "Y"}});
  EXPECT_EQ(missing.error(), "This workspace's database isn't available at " +
                                 (dir.path() / "nodb" / "lumora-db.sqlite").string() +
                                 ". Open the workspace once, then retry.");
}

}  // namespace
}  // namespace lumora::db::commands
