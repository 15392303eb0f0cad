#include "legacy/json_migration_commands.hpp"

#include <gtest/gtest.h>

#include "legacy/json_migration_batch.hpp"
#include "legacy/json_migration_state.hpp"
#include "legacy/json_migration_test_store.hpp"
#include "base/log.hpp"
#include "app/session_marker.hpp"
#include "support/command_fixture.hpp"

namespace lumora::legacy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::legacy_store;
using test::write_text;

const char* const REFUSAL =
    "DB_INACCESSIBLE: this workspace's database is missing and there is nothing to migrate. Reconnect the drive or "
    "restore from a backup; lumora won't rebuild it from disk automatically.";

class MigrationCommands : public ::testing::Test {
 protected:
  test::CommandFixture fx;
  test::TempDir dir;
  fs::path root = dir / "root";
  fs::path app_dir = dir / "app";
  std::vector<std::pair<log::Level, std::string>> logged;

  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(app_dir);
    fx.app.states().manage(std::make_shared<JsonMigrationState>(new_json_migration_state()));
    auto dirs = std::make_shared<platform::AppDataDirState>();
    *dirs->dir.lock() = app_dir;
    fx.app.states().manage(dirs);
    log::set_test_sink([this](log::Level l, std::string_view target, std::string_view m) {
      if (target == "lumora_lib::db::commands::migration") logged.emplace_back(l, std::string(m));
    });
  }
  void TearDown() override {
    log::set_test_sink({});
    set_json_migration_probe({});
  }

  JsonMigrationState& state() { return *fx.app.states().get<JsonMigrationState>(); }
  test::CommandFixture::Reply migrate_workspace(bool force, std::optional<std::string> id = std::nullopt,
                                                const fs::path& where = {}) {
    json args = {{"workspaceRoot", (where.empty() ? root : where).string()}, {"force", force}};
    if (id) args["workspaceId"] = *id;
    return fx.call("db_migrate_workspace_if_needed", args);
  }
  WorkspaceDb& profile_with(const test::WorkspaceRow& row) {
    WorkspaceDb& p = fx.open_profile(dir / "profile" / "save.sqlite");
    test::insert_workspace(p, row);
    return p;
  }
};

TEST_F(MigrationCommands, MigratesAWorkspaceStore) {
  write_text(root / "lumora-db.json", legacy_store(3));
  auto r = migrate_workspace(false);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["entitiesMigrated"], 3);
  EXPECT_EQ(r.value["requiresReindex"], false);
  EXPECT_TRUE(r.value["skippedReason"].is_null());
  EXPECT_TRUE(r.value["backupPath"].is_string());
  EXPECT_TRUE(fs::exists(root / "lumora-db.sqlite"));
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().first, log::Level::Info);
  EXPECT_EQ(logged.back().second.rfind("[WORKSPACE][native] db_migrate_workspace_if_needed (", 0), 0u);

  auto again = migrate_workspace(false);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["skippedReason"], "sqlite already exists");

  auto p = fx.call("db_get_json_migration_progress");
  EXPECT_EQ(p.value, json::parse(R"({"phase":"done","current":0,"total":0})"));

  auto db = WorkspaceDb::open(root / "lumora-db.sqlite");
  ASSERT_TRUE(db);
  auto w = (*db)->lock_writer();
  EXPECT_TRUE((*w)->exec("INSERT INTO entities_fts(entities_fts) VALUES('integrity-check')"));
  // The import runs without the full-text triggers; the converted database
  // has them back and its index holds the converted rows.
  auto count = [&](const std::string& sql) {
    auto st = (*w)->prepare(sql);
    EXPECT_TRUE(st) << sql;
    auto more = st->step();
    EXPECT_TRUE(more && *more) << sql;
    return *st->get_int64(0);
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'entities'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH 'tag'"), 3);
  EXPECT_TRUE((*w)->exec("UPDATE entities SET name = 'renamed' WHERE id = 'e1'"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH 'renamed'"), 1);
  EXPECT_TRUE((*w)->exec("INSERT INTO entities_fts(entities_fts) VALUES('integrity-check')"));
}

TEST_F(MigrationCommands, EmptyWhenThereIsNothingToConvert) {
  auto r = migrate_workspace(false);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["requiresReindex"], true);
  EXPECT_EQ(r.value["entitiesMigrated"], 0);
}

TEST_F(MigrationCommands, RefusesAnIndexedWorkspaceWithNothingToMigrate) {
  profile_with({.id = "w1", .rootPath = root.string(), .pipelineState = "done"});
  auto r = migrate_workspace(false, "w1");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), REFUSAL);
  EXPECT_FALSE(fs::exists(root / "lumora-db.sqlite"));
  ASSERT_EQ(logged.size(), 1u);  // the refusal, and no timing line
  EXPECT_EQ(logged[0].first, log::Level::Error);
  EXPECT_EQ(logged[0].second, "[WORKSPACE][native] refusing to fresh-seed " + (root / "lumora-db.sqlite").string() +
                                  " — workspace was already indexed but has no DB or JSON source (failing closed "
                                  "to avoid a destructive rebuild-from-disk)");

  auto forced = migrate_workspace(true, "w1");
  ASSERT_TRUE(forced.ok) << forced.error();
  EXPECT_EQ(forced.value["requiresReindex"], true);
}

TEST_F(MigrationCommands, NotIndexedStatesAreNotRefused) {
  WorkspaceDb& p = fx.open_profile(dir / "profile" / "save.sqlite");
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"w-null", std::nullopt}, {"w-none", "none"}, {"w-unknown", "unknown-word"}};
  for (const auto& [id, ps] : rows) test::insert_workspace(p, {.id = id, .rootPath = root.string(), .pipelineState = ps});
  for (const char* id : {"w-null", "w-none", "w-unknown", "no-such-row"}) {
    fs::remove(root / "lumora-db.sqlite");
    auto r = migrate_workspace(false, id);
    ASSERT_TRUE(r.ok) << id << ": " << r.error();
    EXPECT_EQ(r.value["requiresReindex"], true);
  }
}

TEST_F(MigrationCommands, FailedPipelineReadCountsAsIndexed) {
  WorkspaceDb& p = profile_with({.id = "w1", .rootPath = root.string(), .pipelineState = "none"});
  {
    auto w = p.lock_writer();
    ASSERT_TRUE((*w)->exec("DROP TABLE entities"));
  }
  auto r = migrate_workspace(false, "w1");
  EXPECT_EQ(r.error(), REFUSAL);
}

TEST_F(MigrationCommands, UsesTheRecordedDataFolder) {
  const fs::path data = dir / "data";
  write_text(data / "lumora-db.json", legacy_store(2));
  write_text(root / "lumora-db.json", legacy_store(5));
  profile_with({.id = "w1", .rootPath = root.string(), .dataPath = data.string(), .pipelineState = "done"});
  auto r = migrate_workspace(false, "w1");
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["entitiesMigrated"], 2);
  EXPECT_TRUE(fs::exists(data / "lumora-db.sqlite"));
  EXPECT_TRUE(fs::exists(data / "lumora-thumbnails" / ".backups"));
  EXPECT_FALSE(fs::exists(root / "lumora-db.sqlite"));

  // Without the id the root folder is used, even though a data folder is recorded.
  auto plain = migrate_workspace(false);
  ASSERT_TRUE(plain.ok) << plain.error();
  EXPECT_EQ(plain.value["entitiesMigrated"], 5);
}

TEST_F(MigrationCommands, CancelBetweenBatches) {
  write_text(root / "lumora-db.json", legacy_store(5001));
  set_json_migration_probe([this](std::string_view point) {
    if (point == "batch") state().cancel->store(true);
  });
  auto r = migrate_workspace(false);
  EXPECT_EQ(r.error(), "migration cancelled by user");
  for (const char* f : {"lumora-db.sqlite", "lumora-db.sqlite.tmp", "lumora-db.sqlite.tmp-wal",
                        "lumora-db.sqlite.tmp-shm", "lumora-thumbnails"})
    EXPECT_FALSE(fs::exists(root / f)) << f;
  EXPECT_EQ(logged.back().second.rfind("[WORKSPACE][native] db_migrate_workspace_if_needed (", 0), 0u);
}

TEST_F(MigrationCommands, CrashAnswersAnIoErrorAndShowsPhaseError) {
  write_text(root / "lumora-db.json", legacy_store(5001));
  set_json_migration_probe([](std::string_view point) {
    if (point == "batch") throw std::runtime_error("disk on fire");
  });
  auto r = migrate_workspace(false);
  EXPECT_EQ(r.error(), "io error: migration panicked: disk on fire");
  auto p = fx.call("db_get_json_migration_progress");
  EXPECT_EQ(p.value, json::parse(R"({"phase":"error","current":0,"total":0})"));
  EXPECT_FALSE(fs::exists(root / "lumora-db.sqlite.tmp"));
}

TEST_F(MigrationCommands, ForcedRunRefusedWhileTheWorkspaceIsOpen) {
  write_text(root / "lumora-db.json", legacy_store(2));
  auto db = WorkspaceDb::open(root / "lumora-db.sqlite");
  ASSERT_TRUE(db);
  *fx.workspace->cell->lock() = *db;
  auto r = migrate_workspace(true);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error().find("is open; close it before converting again"), std::string::npos) << r.error();
}

TEST_F(MigrationCommands, ProfileConvertsTheApplicationFolderOnly) {
  const fs::path elsewhere = dir / "elsewhere";
  write_text(app_dir / "save.json", legacy_store(4));
  write_text(elsewhere / "save.json", legacy_store(9));
  auto r = fx.call("db_migrate_profile_if_needed", {{"appDataDir", elsewhere.string()}, {"force", false}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["entitiesMigrated"], 4);
  EXPECT_TRUE(fs::exists(app_dir / "save.sqlite"));
  EXPECT_TRUE(fs::exists(app_dir / ".backups"));
  EXPECT_FALSE(fs::exists(elsewhere / "save.sqlite"));

  auto bad = fx.call("db_migrate_profile_if_needed", {{"appDataDir", 5}, {"force", false}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error().rfind("invalid args `appDataDir` for command `db_migrate_profile_if_needed`", 0), 0u)
      << bad.error();
}

TEST(MigrationCommandsNoFolder, ProfileWithoutTheApplicationFolderFails) {
  test::CommandFixture fx;
  fx.app.states().manage(std::make_shared<JsonMigrationState>(new_json_migration_state()));
  auto r = fx.call("db_migrate_profile_if_needed", {{"appDataDir", "/tmp"}, {"force", false}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "application data folder not available");
}

}  // namespace
}  // namespace lumora::legacy
