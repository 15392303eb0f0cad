/*
 * Tests the permanent removal of files and their thumbnails, from the command down to the path
 * check and the item reader. The fixture builds a workspace with two content roots, an outside
 * folder and a thumbnail folder inside the first root, then sends items through the command and
 * looks at what is left on disk and in the log. Two decisions are kept apart: whether a content
 * file may go depends on the delete scope and on live database rows for the same path, while
 * thumbnails go by entity id. The remaining tests call the scope check, the reader and the removal
 * function without a database.
 */
#include "thumbnail/hard_delete.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "db/commands/workspace.hpp"
#include "metadata/builders.hpp"
#include "support/command_fixture.hpp"
#include "thumbnail/fixture_files.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::thumbnail {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using fixtures::present;

void touch(const fs::path& p) { fixtures::write_bytes(p, std::string_view("x")); }

// The workspace database is not opened in SetUp, so that tests can also cover the command without
// one; the others call open_workspace before inserting rows.
class HardDelete : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandFixture fx;
  db::WorkspaceDbHandle ws;
  fs::path root, other_root, thumbs, outside;

  void SetUp() override {
    auto& profile = fx.open_profile(dir / "app" / "save.sqlite");
    root = dir / "content";
    other_root = dir / "second";
    outside = dir / "outside";
    thumbs = root / THUMBNAIL_FOLDER_NAME;  // data folder is the first root
    for (auto& p : {root, other_root, outside}) fs::create_directories(p);
    test::insert_workspace(profile, {.id = "W", .rootPath = root.string(),
                                     .roots = R"([{"id":"R1","path":")" + root.string() +
                                              R"(","alias":null},{"id":"R2","path":")" + other_root.string() +
                                              R"(","alias":null}])"});
    db::commands::set_current_workspace_id(std::string("W"));
    // The provider and the current workspace id are global and outlive the fixture. The lambda
    // captures this, so TearDown has to reset both before the next test runs.
    set_delete_scope_provider([this] { return open_workspace_delete_scope(*fx.profile); });
  }
  void TearDown() override {
    set_delete_scope_provider({});
    db::commands::set_current_workspace_id(std::nullopt);
  }

  // Puts the same handle into the cell that the command fixture holds, so rows inserted through ws
  // are visible to the command.
  void open_workspace() {
    ws = db::WorkspaceDb::open(root / "lumora-db.sqlite").value();
    *fx.workspace->cell->lock() = ws;
  }

  // Rows that agree in root, path and name stand for the same file on disk; path is "/"
  // throughout, so tests make twins by repeating a name. A set deletedAt is what makes a row
  // trashed.
  db::Entity row(const std::string& id, const std::string& name, bool trashed,
                 std::optional<std::string> root_id = std::string("R1")) {
    db::Entity e = test::minimal_entity(id);
    e.workspaceId = "W";
    e.rootId = std::move(root_id);
    e.path = "/";
    e.name = name;
    if (trashed) e.deletedAt = "2026-01-01T00:00:00.000Z";
    return e;
  }

  // Creates each suffix both in the shard folder and directly under the thumbnail folder, because
  // removal has to cover both layouts.
  void make_all_thumbnails(const std::string& id) {
    for (std::string_view s : HARD_DELETE_THUMB_SUFFIXES) {
      touch(thumbnail_path(thumbs, id) / (id + std::string(s)));
      touch(thumbs / (id + std::string(s)));
    }
  }
  // True if even one file is left. EXPECT_FALSE on it therefore demands complete removal, while
  // EXPECT_TRUE shows only that something survived.
  bool any_thumbnail(const std::string& id) {
    for (std::string_view s : HARD_DELETE_THUMB_SUFFIXES)
      if (present(thumbnail_path(thumbs, id) / (id + std::string(s))) || present(thumbs / (id + std::string(s))))
        return true;
    return false;
  }
  static json item(const fs::path& p, const std::string& id, bool is_dir = false) {
    return json{{"path", p.string()}, {"entityId", id}, {"isDir", is_dir}};
  }
  // thumbBase is the data folder, not the thumbnail folder inside it.
  test::CommandFixture::Reply remove(const json& items) {
    return fx.call("hard_delete_files_from_disk", {{"items", items}, {"thumbBase", root.string()}});
  }
};

TEST_F(HardDelete, EmptyListTouchesNoDatabase) {
  auto r = remove(json::array());  // no workspace database open
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(r.value.is_null());
  // Arguments are checked even when there is nothing to remove: a number as thumbBase fails
  // although the list is empty.
  auto bad = fx.call("hard_delete_files_from_disk", {{"items", json::array()}, {"thumbBase", 3}});
  EXPECT_FALSE(bad.ok);
}

// One item is enough to make an open workspace necessary. Without it live rows cannot be looked
// up, so the call fails as a whole and the file stays.
TEST_F(HardDelete, NoWorkspaceOpenRemovesNothing) {
  touch(root / "a.jpg");
  auto r = remove(json::array({item(root / "a.jpg", "a1")}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "no workspace open");
  EXPECT_TRUE(present(root / "a.jpg"));
}

// ghost1 is trashed, but live01 uses the same file, so the file must stay and only the thumbnails
// of ghost1 go. trash1 also has a twin, but that one is trashed as well and protects nothing.
TEST_F(HardDelete, GhostKeepsItsFileAndLosesOnlyItsThumbnails) {
  open_workspace();
  test::insert_entity(*ws, row("ghost1", "kept.jpg", true));
  test::insert_entity(*ws, row("live01", "kept.jpg", false));
  test::insert_entity(*ws, row("trash1", "gone.jpg", true));
  test::insert_entity(*ws, row("trash2", "gone.jpg", true));  // its twin is trashed too
  touch(root / "kept.jpg");
  touch(root / "gone.jpg");
  touch(root / "folder" / "deep" / "x.png");
  make_all_thumbnails("ghost1");
  make_all_thumbnails("live01");
  make_all_thumbnails("trash1");

  metadata::fixtures::LogCapture logs;
  auto r = remove(json::array({item(root / "kept.jpg", "ghost1"), item(root / "gone.jpg", "trash1"),
                               item(root / "missing.jpg", "nosuch"), item(root / "folder", "dir001", true)}));
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(present(root / "kept.jpg"));
  EXPECT_FALSE(present(root / "gone.jpg"));
  EXPECT_FALSE(present(root / "folder"));
  EXPECT_FALSE(any_thumbnail("ghost1"));
  EXPECT_FALSE(any_thumbnail("trash1"));
  EXPECT_TRUE(any_thumbnail("live01"));
  int warnings = 0, errors = 0;
  for (const auto& rec : logs.records) {
    if (rec.message.find("trashed ghost") != std::string::npos && rec.message.find("kept.jpg") != std::string::npos)
      ++warnings;
    if (rec.level == log::Level::Error) ++errors;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(errors, 0);  // the missing file is silent
}

TEST_F(HardDelete, TwinsWithoutRootMatchAndChunksCoverEveryId) {
  open_workspace();
  // These three have no root id. SQL's = does not match NULL with NULL, so the lookup needs a
  // null-aware comparison to find them as twins.
  test::insert_entity(*ws, row("n1", "same.jpg", true, std::nullopt));
  test::insert_entity(*ws, row("n2", "same.jpg", true, std::nullopt));
  test::insert_entity(*ws, row("n3", "same.jpg", false, std::nullopt));
  std::vector<std::string> ids;
  for (int i = 0; i < 1200; ++i) {
    const std::string id = "id" + std::to_string(i);
    ids.push_back(id);
    // Picks 0, 299, 599, 899 and 1199, so a query split into chunks that dropped a chunk or its
    // last id would lose one of the expected results.
    if (i % 300 == 299 || i == 0) {  // ghosts in every chunk, the last id included
      test::insert_entity(*ws, row(id, "f" + std::to_string(i), true));
      test::insert_entity(*ws, row("live" + std::to_string(i), "f" + std::to_string(i), false));
    }
  }
  ids.push_back("n1");
  ids.push_back("n2");
  ids.push_back("n3");
  auto owners = live_owners_of_paths(*ws, ids);
  ASSERT_TRUE(owners) << owners.error().debug();
  // The result holds the trashed ids whose path a live row also uses. n3 is left out because it is
  // itself live, and the ids without a row are ignored.
  EXPECT_EQ(*owners, (std::unordered_set<std::string>{"id0", "id299", "id599", "id899", "id1199", "n1", "n2"}));
}

TEST_F(HardDelete, OutOfScopePathsAreRefusedButThumbnailsGo) {
  open_workspace();
  touch(outside / "victim.txt");
  touch(root / "lumora-db.sqlite.keep");
  fs::create_directories(root / "linked");
  fs::create_directory_symlink(outside, root / "link");
  touch(outside / "through-link.txt");
  make_all_thumbnails("ent001");
  metadata::fixtures::LogCapture logs;
  // Seven ways out of scope: a file outside, the root itself, the thumbnail folder, a path through
  // a symlink, a climb with "..", a path with an embedded NUL and the parent of the root. The
  // explicit length 4 keeps the NUL in the string; without it the literal would end after "/a".
  auto r = remove(json::array({item(outside / "victim.txt", "ent001"), item(root, "ent002", true),
                               item(thumbs, "ent003", true), item(root / "link" / "through-link.txt", "ent004"),
                               item(root / "sub" / ".." / ".." / "outside", "ent005", true),
                               item(root.string() + std::string("/a\0b", 4), "ent006"),
                               item(dir.path(), "ent007", true)}));
  // A refusal is logged and does not fail the call, so the other items are still handled.
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(present(outside / "victim.txt"));
  EXPECT_TRUE(present(outside / "through-link.txt"));
  EXPECT_TRUE(present(root / "lumora-db.sqlite.keep"));
  EXPECT_TRUE(present(root / "lumora-db.sqlite"));
  // The file of ent001 was refused, yet its thumbnails are gone: they are found by id under the
  // thumbnail folder and do not depend on the item's path.
  EXPECT_FALSE(any_thumbnail("ent001"));
  int refused = 0;
  for (const auto& rec : logs.records)
    if (rec.message.find("hard delete refused") != std::string::npos) ++refused;
  EXPECT_EQ(refused, 7);
}

TEST(HardDeleteScope, RefusesEverythingButPathsStrictlyInsideARoot) {
  test::TempDir dir;
  const fs::path root = dir / "root", data = dir / "data", nested = dir / "root" / "inner";
  fs::create_directories(nested);
  fs::create_directories(data / THUMBNAIL_FOLDER_NAME);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", root / "jump");
  // One root lies inside the other, and the data folder is outside both. The second scope moves
  // the data folder into the root to cover its protection there.
  const DeleteScope scope{{root, nested}, data};
  const DeleteScope data_inside{{root}, root / "store"};
  struct Case {
    const DeleteScope* scope;
    std::string path;
    bool allowed;
  } cases[] = {
      {&scope, (root / "a.jpg").string(), true},
      {&scope, (root / "dir" / "b.png").string(), true},
      {&scope, (nested / "c.png").string(), true},
      {&scope, (root / "jump").string(), true},  // the link itself, not its target
      {&scope, root.string(), false},
      {&scope, root.string() + "/", false},
      {&scope, nested.string(), false},  // another root
      {&scope, (dir / "elsewhere" / "x").string(), false},
      {&scope, (root / "jump" / "x").string(), false},
      {&scope, (root / ".." / "data" / "x").string(), false},
      {&scope, "relative/a.jpg", false},
      {&scope, (root / "tab\tname").string(), false},
      {&scope, dir.path().string(), false},
      {&data_inside, (root / "store").string(), false},
      {&data_inside, (root / "store" / THUMBNAIL_FOLDER_NAME).string(), false},
      {&data_inside, (root / "store" / "notes.txt").string(), true},
      {&scope, "", false},
  };
  for (const auto& c : cases) {
    // An empty optional means allowed; otherwise it holds the reason. Most of these paths are
    // never created, so the check must also give an answer for files that do not exist.
    auto why = content_removal_refusal(*c.scope, c.path);
    EXPECT_EQ(!why.has_value(), c.allowed) << c.path << ": " << why.value_or("allowed");
  }
  // The thumbnail folder inside a root, and a folder holding the data folder.
  const DeleteScope in_root{{root}, root};
  EXPECT_TRUE(content_removal_refusal(in_root, (root / THUMBNAIL_FOLDER_NAME).string()));
  // Removing root/a would take the data folder a/b with it, so the ancestors of the data folder
  // are refused as well.
  const DeleteScope deep_data{{root}, root / "a" / "b"};
  EXPECT_TRUE(content_removal_refusal(deep_data, (root / "a").string()));
  // A scope without roots allows nothing, so a default DeleteScope fails closed.
  EXPECT_TRUE(content_removal_refusal(DeleteScope{}, (root / "a.jpg").string()));
}

TEST(HardDeleteItems, ReaderNeedsAllThreeKeys) {
  auto ok = read_hard_delete_item(json{{"path", "/a"}, {"entityId", "e"}, {"isDir", true}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->path, "/a");
  EXPECT_TRUE(ok->isDir);
  EXPECT_EQ(read_hard_delete_item(json{{"path", "/a"}, {"entityId", "e"}}).error(), "missing field `isDir`");
  // A number is not converted to a boolean, so 1 is rejected instead of being read as a folder
  // flag.
  EXPECT_EQ(read_hard_delete_item(json{{"path", "/a"}, {"entityId", "e"}, {"isDir", 1}}).error(),
            "invalid type: integer `1`, expected a boolean");
}

TEST(HardDeleteItems, UnsafeIdsGetNoThumbnailRemoval) {
  test::TempDir dir;
  const fs::path thumbs = dir / THUMBNAIL_FOLDER_NAME;
  touch(dir / "x.webp");  // what "../x" would reach
  touch(thumbs / "keep.webp");
  // Joined to the thumbnail folder, the id "../x" with the suffix .webp would name x.webp one
  // level up. The second file checks that a rejected id does not lead to a wider removal inside
  // the folder either.
  remove_hard_deleted_files({{(dir / "nothing").string(), "../x", false}}, dir.path(), {}, DeleteScope{});
  EXPECT_TRUE(present(dir / "x.webp"));
  EXPECT_TRUE(present(thumbs / "keep.webp"));
}

}  // namespace
}  // namespace lumora::thumbnail
