// The backup commands through the registry: manifest rows and answers.
#include "backup/commands/register.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "backup/command_support.hpp"
#include "backup/identity.hpp"
#include "backup/recovery.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "db/states.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "backup/verify_state.hpp"
#include "dispatch/registry.hpp"
#include "backup/fixtures.hpp"
#include "platform/app.hpp"
#include "app/session_marker.hpp"
#include "support/fake_host.hpp"

namespace lumora::backup::test {
namespace {

// Turns each manifest line into its name mapped to the mode followed by the parameters: "x sync o
// a b" becomes x with sync, a, b. The owner is read only to step past it. If the file cannot be
// opened the map is empty, and the lookup in the test below then fails on the first command.
std::map<std::string, std::vector<std::string>> manifest_rows() {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/tests/dispatch/command_manifest.txt");
  std::map<std::string, std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string name, mode, owner, p;
    ss >> name >> mode >> owner;
    std::vector<std::string> r{mode};
    while (ss >> p) r.push_back(p);
    // emplace keeps the first row when a name occurs twice.
    rows.emplace(name, r);
  }
  return rows;
}

// Base fixture for the command tests, extended by RestoreCommands. It manages only the
// previous-session state; commands that need an open database are tested through the derived
// class, which adds those states.
class Commands : public NoSleep {
 protected:
  void SetUp() override {
    NoSleep::SetUp();
    commands::register_backup_commands(reg_);
    app_.states().emplace<platform::PreviousSessionState>();
  }
  dispatch::Answer call(std::string_view name, const nlohmann::json& args) {
    const auto* e = reg_.find(name);
    if (!e) return dispatch::Answer::failure("absent");
    dispatch::Call c{name, &args, &app_, "main"};
    return e->run(c);
  }
  nlohmann::json ok(std::string_view name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.body;
    return nlohmann::json::parse(a.body);
  }
  dispatch::CommandRegistry reg_;
  lumora::test::FakeHost host_;
  platform::App app_{host_, app::build_generated_context()};
};

TEST_F(Commands, MatchTheirManifestRows) {
  const auto rows = manifest_rows();
  // The loop below goes from registered commands to manifest rows, so it cannot notice a command
  // that was no longer registered. The exact count does, and it has to change whenever a command
  // is added or removed.
  ASSERT_EQ(reg_.entries().size(), 20u);
  for (const auto& e : reg_.entries()) {
    auto it = rows.find(e->name);
    ASSERT_NE(it, rows.end()) << e->name;
    std::vector<std::string> got{e->mode == dispatch::Mode::Sync ? "sync" : "async"};
    // State parameters are compared as key:type and the others by key alone. The vectors are
    // compared in order, so the parameter order must match the manifest too.
    for (const auto& p : e->params)
      got.push_back(p.kind == dispatch::ParamKind::State ? p.key + ":" + p.state_type : p.key);
    EXPECT_EQ(got, it->second) << e->name;
  }
}

TEST_F(Commands, AssessListAndRetention) {
  const fs::path root = tmp_ / "ws";
  fs::create_directories(root);
  const std::uint32_t v = current_schema_version();
  // db-b is the newer snapshot but has a schema one above the current one, so the assessment has
  // to pass over it, count one mismatch and offer the older db-a.
  make_snapshot(root / WORKSPACE_BACKUPS_DIR, "db-b", 2, v + 1);
  const fs::path a = make_snapshot(root / WORKSPACE_BACKUPS_DIR, "db-a", 1, v);
  const auto assess = ok("backup_assess_workspace_db", {{"workspaceRoot", root.string()}});
  EXPECT_EQ(assess["action"]["type"], "restoreFromBackup");
  EXPECT_EQ(assess["action"]["backup_path"], a.string());
  EXPECT_EQ(assess["diagnostics"]["schemaMismatchSkipped"], 1);

  const auto listed = ok("backup_list_workspace_backups", {{"workspaceRoot", root.string()}});
  // Listing does not filter by schema: both snapshots appear, newest first.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["manifest"]["createdAtMs"], 2);
  // A folder that was never created lists as empty, unlike the file in the folder's place further
  // down, which is an error.
  EXPECT_EQ(ok("backup_list_profile_backups", {{"appDataDir", (tmp_ / "app").string()}}), nlohmann::json::array());
  const auto kept = ok("backup_enforce_retention", {{"workspaceRoot", root.string()}});
  EXPECT_EQ(kept["kept"], 2);
  EXPECT_EQ(ok("backup_current_schema_version", nlohmann::json::object()), v);

  // An unlistable backups folder is the Io text.
  fs::remove_all(root / WORKSPACE_BACKUPS_DIR);
  write_text(root / WORKSPACE_BACKUPS_DIR, "file, not folder");
  auto bad = call("backup_list_workspace_backups", {{"workspaceRoot", root.string()}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "\"io error: Not a directory\"");
  auto missing = call("backup_assess_workspace_db", nlohmann::json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.body.find("invalid args `workspaceRoot`"), std::string::npos) << missing.body;
}

TEST_F(Commands, VerifyAndRestoreReports) {
  const fs::path root = tmp_ / "ws";
  fs::create_directories(root);
  make_db(root / WORKSPACE_DB_FILE);
  const nlohmann::json args = {{"workspaceRoot", root.string()}, {"appDataDir", (tmp_ / "app").string()},
                               {"force", false}, {"workspaceId", nullptr}};
  EXPECT_EQ(ok("backup_verify_workspace_if_due", args)["status"], "ok");
  // The first call recorded a verification, so with force false the same arguments are not due
  // again.
  EXPECT_EQ(ok("backup_verify_workspace_if_due", args)["status"], "skipped");
  // Keyed by the folder when no id is given.
  EXPECT_EQ(read_verify_record(tmp_ / "app", root.string()).lastVerifiedSize, fs::file_size(root / WORKSPACE_DB_FILE));

  EXPECT_TRUE(ok("backup_get_last_restore_report", {{"workspaceId", "w"}}).is_null());
  RestoreReport r;
  r.restoredFrom = "/b/db-a.sqlite";
  r.manifest.createdAtMs = 42;
  take_restore_report("w", r);
  EXPECT_EQ(ok("backup_get_last_restore_report", {{"workspaceId", "w"}})["manifest"]["createdAtMs"], 42);
  // r.cause was never set, so "chosen" is what a default report answers. This is also the second
  // read of the same report: reading does not use it up, and only the clear command removes it.
  EXPECT_EQ(ok("backup_get_last_restore_report", {{"workspaceId", "w"}})["cause"], "chosen");
  EXPECT_TRUE(ok("backup_clear_last_restore_report", {{"workspaceId", "w"}}).is_null());
  EXPECT_TRUE(ok("backup_get_last_restore_report", {{"workspaceId", "w"}}).is_null());

  // A report whose path cannot be encoded answers the encoder's text.
  r.restoredFrom = fs::path(std::string("/b/\xff.sqlite"));
  take_restore_report("w", r);
  auto bad = call("backup_get_last_restore_report", {{"workspaceId", "w"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.body.find("UTF-8"), std::string::npos) << bad.body;
  // Reports are kept outside the fixture and reached through free functions, so this one would
  // otherwise remain for later tests in the process.
  clear_last_restore_report("w");
}

}  // namespace
}  // namespace lumora::backup::test

namespace lumora::backup::test {
namespace {

// Restore, discard and the staging sweep, with the database states managed.
class RestoreCommands : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    app_.states().emplace<db::WorkspaceDbState>();
    app_.states().emplace<db::ProfileDbState>();
    // The machine id is read from a file with fixed content, so the device id does not depend on
    // the machine running the tests.
    write_text(tmp_ / "machine-id", "feedfacefeedfacefeedfacefeedface");
    set_machine_id_paths_for_tests({tmp_ / "machine-id"});
    root_ = tmp_ / "data";
    fs::create_directories(root_ / WORKSPACE_BACKUPS_DIR);
  }
  void TearDown() override {
    // The path override is process-wide, and the next test has its own folder, so it is cleared
    // here.
    set_machine_id_paths_for_tests({});
    Commands::TearDown();
  }
  // A failed ASSERT returns from this helper only; the calling test goes on.
  void open_workspace() {
    auto db = db::WorkspaceDb::open(root_ / WORKSPACE_DB_FILE);
    ASSERT_TRUE(db) << db.error().debug();
    *app_.states().get<db::WorkspaceDbState>()->cell->lock() = *db;
  }
  bool workspace_open() { return *app_.states().get<db::WorkspaceDbState>()->cell->lock() != nullptr; }
  // appDataDir is the temporary folder itself, not a subfolder.
  nlohmann::json restore_args(const fs::path& snapshot) {
    return {{"workspaceRoot", root_.string()}, {"backupPath", snapshot.string()}, {"appDataDir", tmp_.path().string()},
            {"workspaceId", "w1"}, {"appVersion", "9.9.9"}};
  }
  fs::path root_;
};

TEST_F(RestoreCommands, RefusalsLeaveTheOpenWorkspaceOpen) {
  open_workspace();
  const fs::path outside = make_snapshot(tmp_ / "elsewhere", "s1", 1000, db::latest_schema_version());
  // The link lies inside the backups folder but points out of it, so comparing the path as written
  // would let it through. The target has to be resolved, while the error still quotes the path the
  // caller gave.
  fs::create_symlink(outside, root_ / WORKSPACE_BACKUPS_DIR / "link.sqlite");
  const fs::path newer = make_snapshot(root_ / WORKSPACE_BACKUPS_DIR, "s2", 2000, 99);
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {outside, "backup path is outside the backup dir: " + outside.string()},
      {root_ / WORKSPACE_BACKUPS_DIR / "link.sqlite",
       "backup path is outside the backup dir: " + (root_ / WORKSPACE_BACKUPS_DIR / "link.sqlite").string()},
      {newer, "export schema_version 99 > current " + std::to_string(db::latest_schema_version()) +
                  "; upgrade lumora to import"},
  };
  for (const auto& c : cases) {
    auto a = call("backup_restore_workspace_db", restore_args(c.path));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(nlohmann::json::parse(a.body), c.error);
    // A refusal has to come before the workspace is closed, or a bad path would cost the user the
    // open database.
    EXPECT_TRUE(workspace_open());
  }
  // With a workspace folder that does not exist the backups folder cannot be resolved, which is
  // reported ahead of any judgement on the snapshot's path.
  auto missing_dir = restore_args(outside);
  missing_dir["workspaceRoot"] = (tmp_ / "nowhere").string();
  auto a = call("backup_restore_workspace_db", missing_dir);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(nlohmann::json::parse(a.body).get<std::string>().rfind("could not canonicalize backup dir ", 0), 0u);
}

TEST_F(RestoreCommands, RestoreReplacesTheDatabaseForcesReconcilingAndStamps) {
  open_workspace();
  // The profile database with the workspace row.
  auto profile = db::WorkspaceDb::open(tmp_ / "save.sqlite");
  ASSERT_TRUE(profile);
  {
    // The writer is returned at the end of this block, so the restore can take it to change the
    // same row.
    auto w = (*profile)->lock_writer();
    ASSERT_TRUE((*w)->exec("INSERT INTO entities (id, kind, createdAt, updatedAt, pipelineState) "
                           "VALUES ('w1', 'workspace', 'x', 'x', 'done')"));
  }
  *app_.states().get<db::ProfileDbState>()->cell->lock() = *profile;
  const fs::path snap = make_snapshot(root_ / WORKSPACE_BACKUPS_DIR, "s1", 1000, db::latest_schema_version(), "snap");

  auto report = ok("backup_restore_workspace_db", restore_args(snap));
  EXPECT_EQ(report["restoredFrom"], snap.string());
  // Opening the workspace created a database, so the restore has one to move aside and must say
  // where it went.
  EXPECT_FALSE(report["corruptDbMovedTo"].is_null());
  EXPECT_FALSE(workspace_open());
  EXPECT_EQ(read_marker(root_ / WORKSPACE_DB_FILE), "snap");
  {
    auto r = (*profile)->checkout_reader();
    auto st = (*r)->prepare("SELECT pipelineState FROM entities WHERE id = 'w1'");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->get_text(0), "reconciling");
  }
  auto fp = ok("backup_read_fingerprint", {{"workspaceRoot", root_.string()}});
  // No fingerprint was stamped before, so the restore's own stamp is the first and counts 1.
  EXPECT_EQ(fp["monotonicCounter"], 1);
  EXPECT_EQ(fp["lastAppVersion"], "9.9.9");
  EXPECT_EQ(ok("backup_get_last_restore_report", {{"workspaceId", "w1"}})["restoredFrom"], snap.string());
}

TEST_F(RestoreCommands, DiscardMovesTheDatabaseAsideAndCreatesAFreshOne) {
  // With no database there is nothing to move, hence null, but a fresh one is still created. The
  // second call finds that one and answers the path it was moved to.
  EXPECT_TRUE(ok("backup_discard_corrupt_workspace_db", {{"workspaceRoot", root_.string()}}).is_null());
  ASSERT_TRUE(fs::exists(root_ / WORKSPACE_DB_FILE));
  open_workspace();
  auto moved = ok("backup_discard_corrupt_workspace_db", {{"workspaceRoot", root_.string()}});
  ASSERT_TRUE(moved.is_string());
  EXPECT_TRUE(fs::exists(moved.get<std::string>()));
  EXPECT_TRUE(fs::exists(root_ / WORKSPACE_DB_FILE));
  EXPECT_FALSE(workspace_open());
}

TEST_F(RestoreCommands, IdentityCommandsAnswerTheirForms) {
  auto id = ok("backup_get_device_id", nlohmann::json::object());
  ASSERT_TRUE(id.is_string());
  // No presence files exist yet, so the list is empty. The heartbeat written next is named after
  // the device id.
  EXPECT_TRUE(ok("backup_concurrent_devices", {{"workspaceRoot", root_.string()}}).empty());
  EXPECT_TRUE(ok("backup_write_heartbeat", {{"workspaceRoot", root_.string()}, {"appVersion", "1"}}).is_null());
  EXPECT_TRUE(fs::exists(root_ / PRESENCE_DIR / (id.get<std::string>() + ".json")));
  // Before the first stamp a missing fingerprint answers null, not an error.
  EXPECT_TRUE(ok("backup_read_fingerprint", {{"workspaceRoot", root_.string()}}).is_null());
  EXPECT_EQ(ok("backup_stamp_fingerprint", {{"workspaceRoot", root_.string()}, {"appVersion", "1"}})["schemaVersion"],
            db::latest_schema_version());
}

// Other devices' heartbeats by age through the command: a future date is
// never another device at work, and both it and a week-old file are removed.
TEST_F(RestoreCommands, ConcurrentDevicesDropFutureAndWeekOldHeartbeats) {
  const std::int64_t now = static_cast<std::int64_t>(time::now_ms());
  const fs::path dir = root_ / PRESENCE_DIR;
  fs::create_directories(dir);
  // Being listed and being kept are separate limits: 59 s is listed, 61 s is not but its file
  // stays, and 8 days or a date 5 s ahead loses the file as well.
  const struct {
    const char* device;
    std::int64_t last_seen;
    bool listed, kept;
  } cases[] = {
      {"dev-59s", now - 59'000, true, true},
      {"dev-61s", now - 61'000, false, true},
      {"dev-8d", now - 8LL * 86'400'000, false, false},
      {"dev-future", now + 5'000, false, false},
  };
  for (const auto& c : cases) {
    nlohmann::ordered_json j = Heartbeat{c.device, std::string("host-") + c.device, 7, c.last_seen, "1.0"};
    write_text(dir / (std::string(c.device) + ".json"), j.dump());
  }
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  auto listed = ok("backup_concurrent_devices", {{"workspaceRoot", root_.string()}});
  // The sink refers to a local vector, so it is removed before the test can end.
  log::set_test_sink(nullptr);
  std::set<std::string> ids;
  for (const auto& h : listed) ids.insert(h["deviceId"].get<std::string>());
  for (const auto& c : cases) {
    EXPECT_EQ(ids.count(c.device) == 1, c.listed) << c.device;
    EXPECT_EQ(fs::exists(dir / (std::string(c.device) + ".json")), c.kept) << c.device;
  }
  for (const auto& l : lines) EXPECT_EQ(l.find("heartbeat"), std::string::npos) << l;  // removed without a word
}

TEST_F(RestoreCommands, StagingSweepDeletesFilesOnly) {
  const fs::path staging = tmp_ / STAGING_DIR;
  std::vector<std::string> infos;
  log::set_test_sink([&](log::Level l, std::string_view, std::string_view m) {
    if (l == log::Level::Info) infos.emplace_back(m);
  });
  // Of three sweeps only two log. The first finds no folder; the second sees only "sub" and
  // reports 0 purged, 1 skipped; the third also finds two files and reports 2 and 1. The file
  // inside "sub" is neither deleted nor counted.
  staging_gc(tmp_.path());  // missing: silent
  fs::create_directories(staging / "sub");
  write_text(staging / "sub" / "inner", "x");
  staging_gc(tmp_.path());
  write_text(staging / "a", "x");
  write_text(staging / "b.tmp", "x");
  staging_gc(tmp_.path());
  log::set_test_sink(nullptr);
  EXPECT_FALSE(fs::exists(staging / "a"));
  EXPECT_FALSE(fs::exists(staging / "b.tmp"));
  EXPECT_TRUE(fs::exists(staging / "sub" / "inner"));
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0], "[BACKUP] staging GC: purged 0 / skipped 1 from " + staging.string());
  EXPECT_EQ(infos[1], "[BACKUP] staging GC: purged 2 / skipped 1 from " + staging.string());
}

}  // namespace
}  // namespace lumora::backup::test
