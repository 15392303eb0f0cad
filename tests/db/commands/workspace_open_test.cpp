/*
 * Opens profile and workspace databases through the commands, using real files in a temporary
 * folder, and checks which cases start fresh, which restore a snapshot and which are refused with
 * a fixed text. A switch test prepares the folder and any damaged file or snapshot, registers the
 * workspace in the profile database, then calls db_switch_workspace. The registered pipelineState
 * matters as much as the file: "none" allows a new database, while an indexed state makes a
 * missing or empty one a fault. Restore reports are looked up by id after the call.
 */
#include <fstream>

#include <nlohmann/json.hpp>

#include "backup/fixtures.hpp"
#include "backup/recovery.hpp"
#include "backup/snapshot.hpp"
#include "db/sqlite.hpp"
#include "db/commands/workspace.hpp"
#include "support/command_fixture.hpp"
#include "support/db_damage.hpp"

namespace lumora::db::commands {
namespace {

using nlohmann::json;
using test::insert_workspace;

// Every test starts with an open profile database, where the workspaces are registered, and with
// no current workspace.
class SwitchCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandFixture fx;
  std::filesystem::path app_dir;

  void SetUp() override {
    app_dir = dir.path() / "app";
    // The current id lives outside the fixture, so it is cleared before and after each test;
    // otherwise a test could see the id left by an earlier one.
    set_current_workspace_id(std::nullopt);
    auto r = fx.call("db_open_profile_db", {{"appDataDir", app_dir.string()}});
    ASSERT_TRUE(r.ok) << r.error();
  }
  void TearDown() override { set_current_workspace_id(std::nullopt); }

  // The lock is held only while the reference is fetched. The reference stays good as long as the
  // cell keeps this database, and the cell must not be empty.
  WorkspaceDb& profile() { return **fx.profile->cell->lock(); }

  test::CommandFixture::Reply switch_to(const std::string& root, std::optional<std::string> id) {
    json args = {{"workspaceRoot", root}, {"appDataDir", app_dir.string()}};
    // Without an id the key is left out of the arguments altogether, not sent as null.
    if (id) args["workspaceId"] = *id;
    return fx.call("db_switch_workspace", args);
  }
  // Returns a bare pointer for identity checks: the same address means the same open database,
  // null means none is open.
  WorkspaceDb* open_db() { return fx.workspace->cell->lock()->get(); }
};

TEST_F(SwitchCommands, ProfileOpensOnce) {
  EXPECT_TRUE(std::filesystem::exists(app_dir / "save.sqlite"));
  WorkspaceDb* first = fx.profile->cell->lock()->get();
  // The second call names another folder yet succeeds. The unchanged pointer and the absent folder
  // show that it kept the first database and touched nothing on disk.
  auto again = fx.call("db_open_profile_db", {{"appDataDir", (dir.path() / "elsewhere").string()}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(fx.profile->cell->lock()->get(), first);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
}

// A damaged profile database restored at the open leaves a notice of its
// own, as a workspace's does.
TEST(ProfileOpen, ADamagedProfileRestoredFromItsSnapshotLeavesANotice) {
  // SwitchCommands cannot serve here: its SetUp opens the profile, and the damage must be on disk
  // before the first open.
  test::TempDir dir;
  test::CommandFixture fx;
  const auto app = dir.path() / "app";
  std::filesystem::create_directories(app);
  // A run of x has no SQLite header, so the file cannot be read as a database. The temporary
  // stream closes at the end of the statement, which puts the bytes on disk before the open.
  std::ofstream(app / "save.sqlite") << std::string(8192, 'x');
  backup::test::make_snapshot(app / "save-backups", "save-a", 1000, backup::current_schema_version(), "restored");
  // The profile's report is kept under one fixed id, so an older one is cleared first; the report
  // read below must then come from this open.
  backup::clear_last_restore_report(std::string(backup::PROFILE_RESTORE_REPORT_ID));
  auto r = fx.call("db_open_profile_db", {{"appDataDir", app.string()}});
  ASSERT_TRUE(r.ok) << r.error();
  auto report = backup::last_restore_report(std::string(backup::PROFILE_RESTORE_REPORT_ID));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->cause, backup::RestoreCause::Damaged);
  ASSERT_TRUE(report->corruptDbMovedTo);
  EXPECT_TRUE(std::filesystem::exists(*report->corruptDbMovedTo));
  nlohmann::ordered_json j;
  // Checks the spelling of the cause in JSON as well as the enum value.
  to_json(j, *report);
  EXPECT_EQ(j["cause"], "damaged");
  backup::clear_last_restore_report(std::string(backup::PROFILE_RESTORE_REPORT_ID));
}

TEST_F(SwitchCommands, FreshOpenAndTheThreeCodedRefusals) {
  const auto lib = dir.path() / "lib";
  std::filesystem::create_directories(lib);
  // With pipelineState "none" a missing database file is expected, and the switch creates it.
  insert_workspace(profile(), {.id = "W", .rootPath = lib.string(), .pipelineState = "none"});
  auto ok = switch_to(lib.string(), "W");
  ASSERT_TRUE(ok.ok) << ok.error();
  EXPECT_TRUE(std::filesystem::exists(lib / "lumora-db.sqlite"));
  EXPECT_EQ(*current_workspace_id().lock(), std::optional<std::string>("W"));
  // Kept for the comparison at the end, which must find this very database still open after the
  // refusals.
  WorkspaceDb* opened = open_db();
  ASSERT_NE(opened, nullptr);

  // Data folder on a drive that is gone.
  insert_workspace(profile(), {.id = "D", .rootPath = lib.string(), .dataPath = (dir.path() / "gone").string(),
                               .pipelineState = "done"});
  auto r1 = switch_to(lib.string(), "D");
  // The text names the folder itself because the folder is missing. When the folder exists without
  // a database, the text names the database file instead, as
  // CustomDataFolderWithoutDatabaseRefusesFreshInit shows.
  EXPECT_EQ(r1.error(), "DATA_FOLDER_UNAVAILABLE: lumora's data folder is not available at " + (dir.path() / "gone").string());

  // Indexed, default data folder, no database in the content folder.
  const auto empty = dir.path() / "empty";
  std::filesystem::create_directories(empty);
  // The folder exists, but "done" says it once held a database. Creating an empty one here would
  // pass for the lost index.
  insert_workspace(profile(), {.id = "C", .rootPath = empty.string(), .pipelineState = "done"});
  auto r2 = switch_to(empty.string(), "C");
  EXPECT_EQ(r2.error(), "CONTENT_ROOT_OFFLINE: your content folder is not available at " + empty.string());
  // Without an id the workspace counts as indexed too.
  EXPECT_EQ(switch_to(empty.string(), std::nullopt).error(),
            "CONTENT_ROOT_OFFLINE: your content folder is not available at " + empty.string());

  // A directory where the database file should be: present but unopenable.
  const auto blocked = dir.path() / "blocked";
  std::filesystem::create_directories(blocked / "lumora-db.sqlite");
  insert_workspace(profile(), {.id = "B", .rootPath = blocked.string(), .pipelineState = "done"});
  auto r3 = switch_to(blocked.string(), "B");
  // rfind with position 0 matches only at the start, so this is a prefix test and the rest of the
  // message is left open.
  EXPECT_EQ(r3.error().rfind("DB_INACCESSIBLE: couldn't open this workspace's database file.", 0), 0u) << r3.error();

  // Every failed switch kept the first workspace open.
  EXPECT_EQ(open_db(), opened);
  EXPECT_EQ(*current_workspace_id().lock(), std::optional<std::string>("W"));
}

TEST_F(SwitchCommands, CustomDataFolderWithoutDatabaseRefusesFreshInit) {
  const auto lib = dir.path() / "lib", data = dir.path() / "data";
  std::filesystem::create_directories(lib);
  std::filesystem::create_directories(data);
  // The same "done" state as in the offline case, but with a dataPath, which turns the refusal
  // into the data folder one.
  insert_workspace(profile(), {.id = "W", .rootPath = lib.string(), .dataPath = data.string(), .pipelineState = "done"});
  auto r = switch_to(lib.string(), "W");
  EXPECT_EQ(r.error(), "DATA_FOLDER_UNAVAILABLE: lumora's data folder is not available at " +
                           (data / "lumora-db.sqlite").string());
  // The refusal must come before any open that would create the file.
  EXPECT_FALSE(std::filesystem::exists(data / "lumora-db.sqlite"));
}

TEST_F(SwitchCommands, DamagedDatabaseWithoutSnapshot) {
  const auto lib = dir.path() / "lib";
  std::filesystem::create_directories(lib);
  std::ofstream(lib / "lumora-db.sqlite") << std::string(8192, 'x');
  insert_workspace(profile(), {.id = "W", .rootPath = lib.string(), .pipelineState = "done"});
  auto r = switch_to(lib.string(), "W");
  EXPECT_EQ(r.error(), "DB corrupt and no valid backup available: " + (lib / "lumora-db.sqlite").string());
}

TEST_F(SwitchCommands, DamagedDatabaseIsRestoredDuringTheSwitch) {
  const auto lib = dir.path() / "lib";
  std::filesystem::create_directories(lib);
  std::ofstream(lib / "lumora-db.sqlite") << std::string(8192, 'x');
  // The snapshot has to be in place before the switch; without one the same damage ends in the
  // corrupt error tested above.
  backup::test::make_snapshot(lib / "lumora-backups", "db-a", 1000, backup::current_schema_version(), "restored");
  insert_workspace(profile(), {.id = "W", .rootPath = lib.string(), .pipelineState = "done"});
  auto r = switch_to(lib.string(), "W");
  ASSERT_TRUE(r.ok) << r.error();
  auto state = read_pipeline_state(profile(), "W");
  // The row was registered as "done", so Reconciling can only have been written by the switch.
  EXPECT_EQ(**state, pipeline::PipelineState::Reconciling);
  auto report = backup::last_restore_report("W");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->cause, backup::RestoreCause::Damaged);  // not the user's own restore
  ASSERT_TRUE(report->corruptDbMovedTo);
  EXPECT_TRUE(std::filesystem::exists(*report->corruptDbMovedTo));  // moved aside, not deleted
  EXPECT_NE(open_db(), nullptr);
}

// An indexed workspace whose database file is empty or headerless (a crash
// of another program, a failed copy) is damaged, not new: a snapshot is
// restored, else the corrupt answer, and the file is kept either way. A
// workspace never indexed still starts fresh.
TEST_F(SwitchCommands, EmptyOrHeaderlessDatabaseOfAnIndexedWorkspaceIsDamage) {
  struct Case {
    std::string name, contents, state;
    bool snapshot;
  };
  // The first and last cases have the same empty file and no snapshot; only the state differs,
  // "done" against "none", and that alone turns an error into a fresh start.
  for (const Case& c : {Case{"empty", "", "done", false}, Case{"empty-snap", "", "done", true},
                        Case{"headerless", std::string(40, '\0'), "thumbs", false},
                        Case{"never", "", "none", false}}) {
    SCOPED_TRACE(c.name);
    // The case name serves as both folder and workspace id, so no case sees the files, row or
    // restore report of another.
    const auto lib = dir.path() / c.name;
    std::filesystem::create_directories(lib);
    const auto file = lib / "lumora-db.sqlite";
    // Binary mode keeps the size on disk equal to contents.size(), which the size checks below
    // rely on.
    std::ofstream(file, std::ios::binary) << c.contents;
    if (c.snapshot)
      backup::test::make_snapshot(lib / "lumora-backups", "db-a", 1000, backup::current_schema_version(), "restored");
    insert_workspace(profile(), {.id = c.name, .rootPath = lib.string(), .pipelineState = c.state});
    auto r = switch_to(lib.string(), c.name);
    if (c.state == "none") {
      ASSERT_TRUE(r.ok) << r.error();
      EXPECT_GT(std::filesystem::file_size(file), 0u);  // initialised in place
    } else if (c.snapshot) {
      ASSERT_TRUE(r.ok) << r.error();
      auto report = backup::last_restore_report(c.name);
      ASSERT_TRUE(report && report->corruptDbMovedTo);
      // The file moved aside has the size of the damaged one, 0 bytes for empty-snap, so it is the
      // original and not the restored copy.
      EXPECT_EQ(std::filesystem::file_size(*report->corruptDbMovedTo), c.contents.size());
    } else {
      EXPECT_EQ(r.error(), "DB corrupt and no valid backup available: " + file.string());
      // The refused file keeps its size, 0 bytes for "empty" and 40 for "headerless", so nothing
      // was initialised over it.
      EXPECT_EQ(std::filesystem::file_size(file), c.contents.size());
    }
  }
}

// Pages overwritten in the middle of the file pass the quick probe and
// fail the open; they get the same assessment as any other damage.
TEST_F(SwitchCommands, PagesDamagedMidFileGetTheCorruptAssessment) {
  for (bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot);
    const auto lib = dir.path() / (snapshot ? "snap" : "bare");
    std::filesystem::create_directories(lib);
    const auto file = lib / "lumora-db.sqlite";
    {
      // The inner block closes this handle before the pages are overwritten, so no open connection
      // of the test can write to the file afterwards.
      auto db = WorkspaceDb::open(file);
      ASSERT_TRUE(db) << db.error().display();
      // 300 rows with a 2000-character path hold at least 600,000 bytes, enough to spread the data
      // over many pages and give the file a real middle.
      for (int i = 0; i < 300; ++i)
        insert_workspace(**db, {.id = "row" + std::to_string(i), .rootPath = std::string(2000, 'p')});
    }
    ::lumora::test::overwrite_pages_mid_file(file);
    // A fatal assertion inside a helper only leaves the helper. Without this return the test would
    // go on with a file that may not be damaged.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(backup::probe_database(file));  // the quick probe sees nothing wrong
    if (snapshot)
      backup::test::make_snapshot(lib / "lumora-backups", "db-a", 1000, backup::current_schema_version(), "restored");
    // The two rounds share one profile database, so each needs its own workspace id.
    const std::string id = snapshot ? "S" : "B";
    insert_workspace(profile(), {.id = id, .rootPath = lib.string(), .pipelineState = "done"});
    auto r = switch_to(lib.string(), id);
    if (snapshot) {
      ASSERT_TRUE(r.ok) << r.error();
      auto report = backup::last_restore_report(id);
      ASSERT_TRUE(report && report->corruptDbMovedTo);
      EXPECT_TRUE(std::filesystem::exists(*report->corruptDbMovedTo));
    } else {
      EXPECT_EQ(r.error(), "DB corrupt and no valid backup available: " + file.string());
    }
  }
}

TEST_F(SwitchCommands, CloseClearsTheCurrentWorkspace) {
  const auto lib = dir.path() / "lib";
  std::filesystem::create_directories(lib);
  insert_workspace(profile(), {.id = "W", .rootPath = lib.string(), .pipelineState = "none"});
  ASSERT_TRUE(switch_to(lib.string(), "W").ok);
  EXPECT_EQ(fx.call("db_is_workspace_open").value, true);
  EXPECT_TRUE(fx.call("db_close_workspace").ok);
  EXPECT_EQ(fx.call("db_is_workspace_open").value, false);
  // Closing must drop the id together with the database, or later calls would take W for the open
  // workspace.
  EXPECT_FALSE(*current_workspace_id().lock());
}

}  // namespace
}  // namespace lumora::db::commands
