/*
 * Builds Eagle folder trees in a temporary directory and a temporary workspace database, then
 * checks the returned tree, the directories on disk and the entities rows against each other.
 * TreeEnv owns the directory, the database and the tag cache, and its make call hands them to
 * create_eagle_folder_tree. Repeated make calls on one TreeEnv share that state, so a later tree
 * meets the names and tags left by an earlier one.
 */
#include "eagle_import/folders.hpp"

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace lumora::eagle_import {
namespace {

namespace fs = std::filesystem;

// A new entity id is drawn per call, so rows collide only where a test copies an id on purpose.
// Depth is taken as given, not worked out from the parent.
EagleFolderEntry folder(std::string id, std::string name, std::optional<std::string> parent = std::nullopt,
                        std::size_t depth = 0) {
  EagleFolderEntry e;
  e.eagleId = std::move(id);
  e.entityId = new_uuid_v4();
  e.name = std::move(name);
  e.parentEagleId = std::move(parent);
  e.depth = depth;
  return e;
}

struct TreeEnv {
  // Must stay the first member: root and db are built from it, and destruction in reverse order
  // lets db go before the directory object.
  test::TempDir dir;
  fs::path root = dir / "content";
  std::shared_ptr<db::WorkspaceDb> db = db::WorkspaceDb::open(dir / "ws.sqlite").value();
  EagleTagCache tags;
  TreeEnv() { fs::create_directories(root); }

  std::int64_t count(const std::string& where) {
    auto r = db->checkout_reader().value();
    auto st = r->prepare("SELECT COUNT(*) FROM entities WHERE " + where).value();
    EXPECT_TRUE(st.step().value());
    return st.get_int64(0).value();
  }
  std::string text(const std::string& sql) {
    auto r = db->checkout_reader().value();
    auto st = r->prepare(sql).value();
    if (!st.step().value()) return "<none>";
    auto v = st.get_optional_text(0).value();
    return v ? std::string(*v) : "<null>";
  }
  Result<EagleFolderTree, std::string> make(const std::vector<EagleFolderEntry>& folders, EagleItemCount count = {1, 0, {}}) {
    return create_eagle_folder_tree(*db, folders, root, "W", "U", tags, "2026-12-18T00:00:00.000Z", count);
  }
};

TEST(EagleFolders, NothingImportableMakesNothing) {
  TreeEnv env;
  auto tree = env.make({folder("A", "a")}, {0, 3, {}});
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->rootName, "");
  EXPECT_EQ(tree->folderCount, 0u);
  EXPECT_FALSE(fs::exists(env.root / "Eagle Library"));
  EXPECT_EQ(env.count("1"), 0);
}

TEST(EagleFolders, TreeOnDiskAndInTheDatabase) {
  TreeEnv env;
  std::vector<EagleFolderEntry> folders = {folder("A", "Refs"), folder("A1", "Sky / Clouds", "A", 1),
                                           folder("B", "refs"), folder("C", " .. ")};
  folders[0].iconColor = "aqua";
  // Trimmed and compared without case, these come to one tag named by the first spelling, "Sky";
  // the blank one is dropped.
  folders[0].tags = {"Sky", "  sky ", "SKY", " "};
  folders[1].iconColor = "Red";
  folders[2].iconColor = "gray";
  folders[2].locked = true;
  // The name " .. " is empty once cleaned, so the id stands in for it: slashes become underscores
  // and the leading dots go, giving "_.._etc".
  folders[3].eagleId = "../../etc";
  folders.push_back(folder("D", "orphan", std::string("nobody"), 1));
  // The length 10 takes in the literal's closing zero byte, so the name ends in two control
  // characters. The expected "tab_here_" shows one underscore for the pair.
  folders.push_back(folder("E", std::string("tab\there\x01", 10)));
  auto tree = env.make(folders);
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->rootName, "Eagle Library");
  EXPECT_EQ(tree->rootPath, "/Eagle Library");
  EXPECT_EQ(tree->folderCount, 6u);
  EXPECT_EQ(tree->lockedFolderCount, 1u);
  EXPECT_EQ(tree->foldersByEagleId.at("A").second, "/Eagle Library/Refs");
  EXPECT_EQ(tree->foldersByEagleId.at("A1").second, "/Eagle Library/Refs/Sky _ Clouds");
  // Linux tells the two apart; the names stay as they are.
  EXPECT_EQ(tree->foldersByEagleId.at("B").second, "/Eagle Library/refs");
  // An id used as a name is cleaned like a name: nothing leaves the tree.
  EXPECT_EQ(tree->foldersByEagleId.at("../../etc").second, "/Eagle Library/_.._etc");
  EXPECT_EQ(tree->foldersByEagleId.at("D").second, "/Eagle Library/orphan");
  EXPECT_EQ(tree->foldersByEagleId.at("E").second, "/Eagle Library/tab_here_");
  // The leading slash must go first: joining an absolute path with / would discard env.root.
  for (const auto& [id, place] : tree->foldersByEagleId)
    EXPECT_TRUE(fs::is_directory(env.root / place.second.substr(1))) << place.second;

  // Six folders plus the top folder, which folderCount leaves out.
  EXPECT_EQ(env.count("kind = 'directory'"), 7);
  EXPECT_EQ(env.count("kind = 'tag'"), 1);
  EXPECT_EQ(env.tags.tagsCreated, 1u);
  const std::string sky = env.tags.tagIdsByNameLower.at("sky");
  EXPECT_EQ(env.text("SELECT name FROM entities WHERE kind = 'tag'"), "Sky");
  EXPECT_EQ(env.text("SELECT contentTags FROM entities WHERE name = 'Refs'"), "[\"" + sky + "\"]");
  EXPECT_EQ(env.text("SELECT colorLabel FROM entities WHERE name = 'Refs'"), "cyan");
  EXPECT_EQ(env.text("SELECT colorLabel FROM entities WHERE name = 'Sky _ Clouds'"), "<null>");
  EXPECT_EQ(env.text("SELECT colorLabel FROM entities WHERE name = 'refs'"), "<null>");
  EXPECT_EQ(env.text("SELECT contentTags FROM entities WHERE name = 'refs'"), "<null>");
  EXPECT_EQ(env.text("SELECT parentPath FROM entities WHERE name = 'Sky _ Clouds'"), "/Eagle Library/Refs");
  EXPECT_EQ(env.text("SELECT parentPath FROM entities WHERE name = 'Eagle Library'"), "<null>");
  EXPECT_EQ(env.text("SELECT parentId FROM entities WHERE name = 'orphan'"), tree->rootId);

  // The next import takes the next free name, on disk or in the database.
  auto second = env.make({});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rootName, "Eagle Library (2)");
  // Only the directory goes. Its row stays and keeps "(2)" taken, so the next name is "(3)".
  fs::remove(env.root / "Eagle Library (2)");
  EXPECT_EQ(env.make({})->rootName, "Eagle Library (3)");
}

TEST(EagleFolders, AResumedImportMakesOnlyTheNeededFolders) {
  TreeEnv env;
  // A1 is needed and brings its parent A along; "gone" matches no folder and adds nothing, so two
  // of the four are made.
  auto tree = env.make({folder("A", "a"), folder("A1", "a1", "A", 1), folder("B", "b"), folder("B1", "b1", "B", 1)},
                       {1, 5, {"A1", "gone"}});
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->folderCount, 2u);
  EXPECT_TRUE(tree->foldersByEagleId.count("A"));
  EXPECT_TRUE(tree->foldersByEagleId.count("A1"));
  EXPECT_FALSE(tree->foldersByEagleId.count("B"));
  auto none = env.make({folder("A", "a")}, {1, 5, {}});
  EXPECT_EQ(none->folderCount, 0u);
  EXPECT_FALSE(none->rootName.empty());
}

TEST(EagleFolders, ExistingTagsAreReusedAndAFailedWriteLeavesNothing) {
  TreeEnv env;
  {
    auto w = env.db->lock_writer().value();
    // With nameLower NULL, "SKY" can match this tag only if the preloaded key is worked out from
    // the name itself.
    ASSERT_TRUE(w->exec("INSERT INTO entities (id, kind, workspaceId, name, nameLower, createdAt, updatedAt) VALUES "
                        "('t1', 'tag', 'W', 'Sky', NULL, 'x', 'x')"));
  }
  auto preloaded = preload_workspace_tags(*env.db, "W");
  ASSERT_TRUE(preloaded);
  env.tags.tagIdsByNameLower = *preloaded;
  std::vector<EagleFolderEntry> folders = {folder("A", "a")};
  folders[0].tags = {"SKY", "new"};
  ASSERT_TRUE(env.make(folders));
  EXPECT_EQ(env.tags.tagsCreated, 1u);
  EXPECT_EQ(env.count("kind = 'tag'"), 2);

  // Two folders with one id: the second insert fails and everything goes.
  TreeEnv bad;
  std::vector<EagleFolderEntry> twins = {folder("A", "a"), folder("B", "b")};
  twins[0].tags = {"t"};
  // The Eagle ids still differ; only the database key is doubled, so the failure comes at the
  // insert and not while the list is read.
  twins[1].entityId = twins[0].entityId;
  auto failed = bad.make(twins);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("insert folder tree: ")) << failed.error();
  EXPECT_EQ(bad.count("1"), 0);
  EXPECT_EQ(bad.tags.tagsCreated, 0u);
  EXPECT_TRUE(bad.tags.tagIdsByNameLower.empty());
  // Directories are outside the transaction: they were made before the rows and stay after the
  // rollback.
  EXPECT_TRUE(fs::is_directory(bad.root / "Eagle Library" / "b"));
}

TEST(EagleFolders, TagIdsJson) {
  // No tags gives no value instead of "[]", which matches the NULL contentTags of an untagged
  // folder.
  EXPECT_FALSE(tag_ids_json({}));
  EXPECT_EQ(tag_ids_json({"a", "b"}), R"(["a","b"])");
}

}  // namespace
}  // namespace lumora::eagle_import
