/*
 * Tests the workspace helpers and commands that work on existing data: finding the workspace id in
 * a database file, matching stored paths against a candidate folder, closing, and refreshing
 * counts. The probe tests call the functions directly on a file whose writing handle has already
 * been closed. The command tests go through the fixture with a profile database opened in SetUp.
 * Where they need an open workspace they build that state by hand in two steps, filling the
 * workspace cell and setting the current id.
 */
#include "db/commands/workspace.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/command_fixture.hpp"

namespace lumora::db::commands {
namespace {

using nlohmann::json;
using test::insert_entity;
using test::insert_workspace;

// Builds the entity without inserting it. By default it is a live file with no root given; the
// trailing arguments change one trait at a time.
Entity file_row(std::string id, std::string ws, std::string path, std::string name,
                std::optional<std::string> root = std::nullopt, bool trashed = false,
                EntityKind kind = EntityKind::File) {
  Entity e = test::minimal_entity(std::move(id), kind);
  e.workspaceId = std::move(ws);
  e.path = std::move(path);
  e.name = std::move(name);
  e.rootId = std::move(root);
  if (trashed) e.deletedAt = "2026-01-05T00:00:00.000Z";
  return e;
}

TEST(WorkspaceProbes, PeekFindsTheDominantWorkspaceId) {
  test::TempDir dir;
  // SQLite creates a missing file on an ordinary open, so the probe has to answer "nothing"
  // without leaving a new database behind.
  EXPECT_FALSE(peek_workspace_id(dir.path() / "lumora-db.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lumora-db.sqlite"));  // never created

  {
    auto db = WorkspaceDb::open(dir.path() / "lumora-db.sqlite").value();
    // B is inserted before A, so the tie below cannot be won by insertion order.
    for (int i = 0; i < 3; ++i) insert_entity(*db, file_row("b" + std::to_string(i), "B", "/", "f" + std::to_string(i)));
    for (int i = 0; i < 2; ++i) insert_entity(*db, file_row("a" + std::to_string(i), "A", "/", "g" + std::to_string(i)));
    insert_entity(*db, file_row("a2", "A", "/", "h", std::nullopt, true));  // trashed rows count
    insert_entity(*db, file_row("t", "Z", "/", "tag", std::nullopt, false, EntityKind::Tag));  // tags do not
  }
  auto p = peek_workspace_id(dir.path() / "lumora-db.sqlite");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->workspaceId, "A");  // 3 each: A sorts first
  // A reaches 3 only with its trashed row: two live files plus a2.
  EXPECT_EQ(p->itemCount, 3);
  // A and B both own files, which is enough to set the flag.
  EXPECT_TRUE(p->multipleUuids);

  // A file that is not a database gives an empty answer, just as a missing one does.
  std::ofstream(dir.path() / "junk.sqlite") << std::string(4096, 'z');
  EXPECT_FALSE(peek_workspace_id(dir.path() / "junk.sqlite"));
}

TEST(WorkspaceProbes, SampleRootMatch) {
  test::TempDir dir;
  const auto file = dir.path() / "lumora-db.sqlite";
  {
    auto db = WorkspaceDb::open(file).value();
    // The rows spell their folder in three ways, "/Photos/", "" and "/". The first two must
    // resolve to cand/Photos/cat.jpg and cand/dog.jpg for the match count to come out.
    insert_entity(*db, file_row("1", "W", "/Photos/", "cat.jpg", "W"));
    insert_entity(*db, file_row("2", "W", "", "dog.jpg", "W"));
    insert_entity(*db, file_row("3", "W", "/", "gone.jpg", "W"));
    insert_entity(*db, file_row("4", "W", "/", "other.jpg", "R2"));
    // Declared after db, so the writer lock is released before the handle is closed at the end of
    // the block.
    auto w = db->lock_writer();
    ASSERT_TRUE((*w)->exec("UPDATE entities SET rootId = NULL WHERE id = '2'"));
  }
  const auto cand = dir.path() / "cand";
  std::filesystem::create_directories(cand / "Photos");
  std::ofstream(cand / "Photos" / "cat.jpg") << "x";
  std::ofstream(cand / "dog.jpg") << "x";
  auto all = sample_root_match(file, "W", std::nullopt, cand.string());
  ASSERT_TRUE(all);
  // With no root given, all four rows of W are sampled whatever their rootId. Only cat.jpg and
  // dog.jpg exist under the candidate, hence 2 matched.
  EXPECT_EQ(all->sampled, 4);
  EXPECT_EQ(all->matched, 2);
  auto legacy = sample_root_match(file, "W", std::string("W"), cand.string());
  // Rows 1 and 3 carry rootId W and row 2 carries NULL, which makes 3; row 4 belongs to R2.
  EXPECT_EQ(legacy->sampled, 3);  // NULL rootId counts for the legacy root
  auto second = sample_root_match(file, "W", std::string("R2"), cand.string());
  EXPECT_EQ(second->sampled, 1);
  // An id with no rows gives no result at all, not a sample of 0 out of 0.
  EXPECT_FALSE(sample_root_match(file, "nobody", std::nullopt, cand.string()));
}

// The profile database is open from the start but no workspace is, so a test that needs one must
// open it itself.
class WorkspaceCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandFixture fx;
  // Borrowed from the fixture, not owned. ProbeCommandTexts empties the profile cell, so it uses
  // this pointer only before that point.
  WorkspaceDb* profile = nullptr;
  void SetUp() override {
    profile = &fx.open_profile(dir.path() / "app" / "save.sqlite");
    set_current_workspace_id(std::nullopt);
  }
  void TearDown() override { set_current_workspace_id(std::nullopt); }
};

TEST_F(WorkspaceCommands, CloseAndIsOpen) {
  EXPECT_EQ(fx.call("db_is_workspace_open").value, false);
  *fx.workspace->cell->lock() = WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite").value();
  // The cell and the id are separate state, and filling the cell does not set the id; both are set
  // here so that the close has both to clear.
  set_current_workspace_id(std::string("W"));
  EXPECT_EQ(fx.call("db_is_workspace_open").value, true);
  EXPECT_TRUE(fx.call("db_close_workspace").value.is_null());
  EXPECT_EQ(fx.call("db_is_workspace_open").value, false);
  EXPECT_FALSE(*current_workspace_id().lock());
  EXPECT_TRUE(fx.call("db_close_workspace").ok);  // nothing open: still null
  // W was the current workspace a moment ago, so this also shows that no trace of it is left after
  // the close.
  EXPECT_EQ(require_open_workspace("W").error(),
            "Open this workspace first — root folders can only be managed while the workspace is open.");
}

TEST_F(WorkspaceCommands, CountRefreshStoresTheLiveTotals) {
  insert_workspace(*profile, {.id = "W", .rootPath = "/lib"});
  auto ws = WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite").value();
  insert_entity(*ws, file_row("d1", "W", "/", "Photos", std::nullopt, false, EntityKind::Directory));
  insert_entity(*ws, file_row("f1", "W", "/Photos", "a.jpg"));
  insert_entity(*ws, file_row("f2", "W", "/Photos", "b.jpg"));
  insert_entity(*ws, file_row("f3", "W", "/Photos", "c.jpg", std::nullopt, true));
  // The tag and the trashed f3 must stay out of the totals: one directory, and two files out of
  // three.
  insert_entity(*ws, file_row("t1", "W", "/", "tag", std::nullopt, false, EntityKind::Tag));

  // The database exists at this point but is not in the cell yet, so the command still sees no
  // open workspace.
  EXPECT_EQ(fx.call("db_refresh_workspace_counts", {{"workspaceId", "W"}}).error(), "no workspace open");
  *fx.workspace->cell->lock() = ws;
  set_current_workspace_id(std::string("W"));
  auto r = fx.call("db_refresh_workspace_counts", {{"workspaceId", "W"}});
  ASSERT_TRUE(r.ok) << r.error();
  // Directories come first, then files.
  EXPECT_EQ(r.value, json::array({1, 2}));
  // The totals are read back from the workspace's row in the profile database, not from the
  // workspace database where they were counted.
  auto reader = profile->checkout_reader();
  auto st = (*reader)->prepare("SELECT directoryCount, fileCount FROM entities WHERE id = 'W'");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->get_int64(0), 1);
  EXPECT_EQ(*st->get_int64(1), 2);

  // Another workspace than the open one is refused, nothing written.
  insert_workspace(*profile, {.id = "Other", .rootPath = "/o"});
  auto refused = fx.call("db_refresh_workspace_counts", {{"workspaceId", "Other"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "workspace Other is not the open workspace; its counts were left unchanged");
}

TEST_F(WorkspaceCommands, ProbeCommandTexts) {
  insert_workspace(*profile, {.id = "W", .rootPath = (dir.path() / "lib").string()});
  // A registered workspace without a rootPath and an unregistered one must give different errors;
  // "ghost" below stands for the second.
  insert_workspace(*profile, {.id = "NoRoot"});
  EXPECT_TRUE(fx.call("db_peek_workspace_id", {{"workspaceRoot", (dir.path() / "nothing").string()}}).value.is_null());
  EXPECT_EQ(fx.call("db_content_root_match", {{"workspaceId", "NoRoot"}, {"candidateRoot", "/x"}}).error(),
            "workspace NoRoot has no rootPath");
  EXPECT_EQ(fx.call("db_content_root_match", {{"workspaceId", "ghost"}, {"candidateRoot", "/x"}}).error(),
            "read rootPath: Query returned no rows");
  // W has a rootPath, but the lib folder was never created and holds no database to sample, so the
  // answer is null and not an error.
  EXPECT_TRUE(fx.call("db_content_root_match", {{"workspaceId", "W"}, {"candidateRoot", "/x"}}).value.is_null());
  EXPECT_TRUE(fx.call("db_check_repoint_content_root", {{"workspaceId", "W"}, {"newRoot", "/elsewhere"}}).value.is_null());
  *fx.profile->cell->lock() = nullptr;
  // The same command answered null for W just above; with the profile cell emptied it must report
  // the closed profile instead.
  EXPECT_EQ(fx.call("db_check_repoint_content_root", {{"workspaceId", "W"}, {"newRoot", "/x"}}).error(),
            "profile db not open");
}

}  // namespace
}  // namespace lumora::db::commands
