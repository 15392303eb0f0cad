/*
 * Pins down the helpers that decide what an imported item is called, which root it belongs to and
 * whether it is already in the library. The root lookup splits a path into root id, folder, name
 * and a flag for the workspace's own root, and the search for an existing image takes the same
 * four values. Most tests compare plain values; the progress test works through a shared mutex,
 * and the last one uses a real database in a temporary folder.
 */
#include "import_common/common.hpp"

#include <gtest/gtest.h>

#include "support/command_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::import_common {
namespace {

TEST(ImportCommon, SanitizeFolderNameCleansRunsAndEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  My: <Folder>..  ", "My_ _Folder_"},
      {"???", "_"},
      {" .. ", "fallback"},
      {"", "fallback"},
      {"a_b", "a_b"},
      {"a__b", "a_b"},
      {"a_:b", "a_b"},
      {"\xE3\x80\x80. name .\xC2\xA0", "name"},  // ideographic space and no-break space
      {std::string("a\0b", 3), "a_b"},
      {"x\x01y", "x\x01y"},  // other controls stay
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_folder_name(c.in, "fallback"), c.out) << c.in;
  // The fallback is used as it is.
  EXPECT_EQ(sanitize_folder_name("..", " a/b "), " a/b ");
}

TEST(ImportCommon, ImportEntityHasOnlyIdKindAndTimes) {
  const db::Entity e = new_import_entity("id1", db::EntityKind::Directory, "2026-12-17T10:00:00.000Z");
  // Starts from a default entity and sets four fields, so the comparison of whole entities fails
  // if the helper fills in anything more.
  db::Entity want;
  want.id = "id1";
  want.kind = db::EntityKind::Directory;
  want.createdAt = want.updatedAt = "2026-12-17T10:00:00.000Z";
  EXPECT_EQ(e, want);
}

TEST(ImportCommon, ImageExtensionsIgnoreAsciiCaseOnly) {
  EXPECT_TRUE(is_import_image_extension("JPG"));
  EXPECT_TRUE(is_import_image_extension("Cur"));
  EXPECT_FALSE(is_import_image_extension("exe"));
  // The text is not trimmed, so a trailing space makes it unknown.
  EXPECT_FALSE(is_import_image_extension("jpg "));
  EXPECT_FALSE(is_import_image_extension(""));
}

TEST(ImportCommon, ProgressSettersWriteUnlessPoisoned) {
  Mutex<pipeline::PipelineProgress> progress;
  set_import_progress_phase(progress, pipeline::PipelinePhase::Thumbs);
  set_progress_scanned(progress, 5);
  set_progress_inserted(progress, 4);
  set_progress_rss_mb(progress, 300);
  {
    // The guard has to be released at the end of this block, because the setters below lock the
    // same mutex.
    auto p = progress.lock();
    EXPECT_EQ(p->phase, "thumbs");
    EXPECT_EQ(p->scanned, 5u);
    EXPECT_EQ(p->inserted, 4u);
    EXPECT_EQ(p->rssMb, 300u);
    p.poison();
  }
  // On a poisoned mutex the setters return without writing: the phase stays "thumbs" and the count
  // 5. Locking it directly still gives access to the old values.
  set_import_progress_phase(progress, pipeline::PipelinePhase::Done);
  set_progress_scanned(progress, 9);
  EXPECT_EQ(progress.lock()->phase, "thumbs");
  EXPECT_EQ(progress.lock()->scanned, 5u);
}

TEST(ImportCommon, ContainingRootIsTheFirstRootFollowedBySlash) {
  // "D:\Pics" is also a plain text prefix of "D:\Pics2/a", and it comes first. Only the required
  // slash after the root sends that file to W.
  const std::vector<db::commands::RootEntry> roots = {
      {"R1", "D:\\Pics", std::nullopt}, {"W", "D:\\Pics2", std::nullopt}, {"R3", "/srv/refs/", std::nullopt}};
  auto m = find_containing_root(roots, "W", "D:/Pics2/a/b.png");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rootId, "W");
  EXPECT_EQ(m->folderPath, "/a");
  EXPECT_EQ(m->name, "b.png");
  EXPECT_TRUE(m->rootIdIsWorkspaceId);

  // Doubled slashes in the path and the slash at the end of the root make no difference to the
  // match.
  m = find_containing_root(roots, "W", "/srv//refs/x/y/z.jpg");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rootId, "R3");
  EXPECT_EQ(m->folderPath, "/x/y");
  EXPECT_FALSE(m->rootIdIsWorkspaceId);

  // A file directly in the root has the folder "/", not an empty text.
  m = find_containing_root(roots, "W", "D:\\Pics\\top.png");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->folderPath, "/");
  EXPECT_EQ(m->name, "top.png");

  // The root itself is not inside the root, as no name follows it.
  EXPECT_FALSE(find_containing_root(roots, "W", "D:\\Pics"));
  EXPECT_FALSE(find_containing_root(roots, "W", "/srv/refsx/a.png"));
  EXPECT_FALSE(find_containing_root({}, "W", "/srv/refs/a.png"));
}

TEST(ImportCommon, ContainingRootComparesLettersByteForByte) {
  // Linux names differ by case: "/srv/Refs" is another folder than "/srv/refs".
  const std::vector<db::commands::RootEntry> roots = {{"R1", "/srv/Refs", std::nullopt},
                                                      {"R2", "D:\\Pics", std::nullopt}};
  // Slash direction is still ignored here, so each path fails by letter case alone, the last one
  // just by its drive letter.
  for (std::string_view path : {"/srv/refs/a.png", "/SRV/Refs/a.png", "d:/pics/a.png", "d:/Pics/a.png"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(find_containing_root(roots, "W", path));
  }
  auto m = find_containing_root(roots, "W", "/srv/Refs/a.png");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rootId, "R1");
}

TEST(ImportCommon, JoinSlashPathSkipsEmptyPieces) {
  // The second argument is split into pieces. Joined as it is, its leading slash would make it
  // absolute and replace the base.
  EXPECT_EQ(join_slash_path("/base", "//a///b/"), std::filesystem::path("/base/a/b"));
  EXPECT_EQ(join_slash_path("/base", "/Board (2)/Board.lumora-canvas"),
            std::filesystem::path("/base/Board (2)/Board.lumora-canvas"));
  // On Linux a backslash is an ordinary character in a name, so it does not split the piece.
  EXPECT_EQ(join_slash_path("/base", "/a\\b"), std::filesystem::path("/base/a\\b"));
  EXPECT_EQ(join_slash_path("/base", "/"), std::filesystem::path("/base"));
}

TEST(ImportCommon, ExistingImageIsLiveAndInTheRoot) {
  test::TempDir dir;
  auto db = db::WorkspaceDb::open(dir / "ws.sqlite").value();
  auto image = [](std::string id, std::string root, std::string name) {
    db::Entity e = test::minimal_entity(std::move(id));
    e.workspaceId = "W";
    e.fileType = "image";
    e.path = "/a";
    e.name = std::move(name);
    e.rootId = std::move(root);
    e.width = 640;
    return e;
  };
  test::insert_entity(*db, image("in-r2", "R2", "x.png"));
  db::Entity trashed = image("trashed", "R2", "y.png");
  // A row with a deletion time must not count as existing, even though its root, folder and name
  // all match.
  trashed.deletedAt = "2026-01-01T00:00:00.000Z";
  test::insert_entity(*db, trashed);
  test::insert_entity(*db, image("legacy", "W", "z.png"));
  {
    // Turns the row into one without a root. The writer is held for this block only.
    auto w = db->lock_writer().value();
    ASSERT_TRUE(w->exec("UPDATE entities SET rootId = NULL WHERE id = 'legacy'"));
  }

  auto found = find_existing_image(*db, "W", {"R2", "/a", "x.png", false}).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "in-r2");
  EXPECT_EQ(found->width, 640);
  EXPECT_FALSE(found->height);

  EXPECT_FALSE(find_existing_image(*db, "W", {"R2", "/a", "y.png", false}).value());
  EXPECT_FALSE(find_existing_image(*db, "W", {"R3", "/a", "x.png", false}).value());
  // A NULL root counts only for the workspace's own root.
  EXPECT_FALSE(find_existing_image(*db, "W", {"R2", "/a", "z.png", false}).value());
  auto legacy = find_existing_image(*db, "W", {"W", "/a", "z.png", true}).value();
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->id, "legacy");
}

}  // namespace
}  // namespace lumora::import_common
