// The backup commands through the registry: manifest rows and answers.
#include "backup/commands.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_context.hpp"
#include "backup/recovery.hpp"
#include "backup/verify_state.hpp"
#include "dispatch/registry.hpp"
#include "fixtures.hpp"
#include "platform/app.hpp"
#include "session_marker.hpp"
#include "support/fake_host.hpp"

namespace lumora::backup::test {
namespace {

// Runs the backup commands by name with JSON arguments, against databases built in a temporary
// folder. The fixture fills its own registry; call() looks a command up and runs it, and ok() also
// expects success and parses the answer. One test compares the registered entries with the text
// manifest, which is read into rows of mode followed by parameters, with the owner column dropped.
// The other tests check answers and error texts. Restore reports are stored through free functions
// outside the fixture, so the test that stores one clears it before it ends.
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
    rows.emplace(name, r);
  }
  return rows;
}

class Commands : public NoSleep {
 protected:
  void SetUp() override {
    NoSleep::SetUp();
    // Registration has to come before any call(), which answers "absent" for a name the registry
    // does not hold.
    register_backup_commands(reg_);
    app_.states().emplace<PreviousSessionState>();
  }
  dispatch::Answer call(std::string_view name, const nlohmann::json& args) {
    const auto* e = reg_.find(name);
    if (!e) return dispatch::Answer::failure("absent");
    // The call holds pointers to args and the app, so both must outlive run(); here they do,
    // because the answer is returned by value.
    dispatch::Call c{name, &args, &app_, "main"};
    return e->run(c);
  }
  nlohmann::json ok(std::string_view name, const nlohmann::json& args) {
    auto a = call(name, args);
    // A failed answer is recorded but does not stop the helper. If its body is not JSON, the parse
    // below throws, which also fails the test.
    EXPECT_TRUE(a.ok) << name << ": " << a.body;
    return nlohmann::json::parse(a.body);
  }
  dispatch::CommandRegistry reg_;
  lumora::test::FakeHost host_;
  // Declared after host_ because it is built from it; members are destroyed in reverse, so the app
  // goes first.
  platform::App app_{host_, build_generated_context()};
};

TEST_F(Commands, MatchTheirManifestRows) {
  const auto rows = manifest_rows();
  // The loop below goes from registry to manifest, so a command that was not registered would go
  // unnoticed without this count.
  ASSERT_EQ(reg_.entries().size(), 8u);
  for (const auto& e : reg_.entries()) {
    auto it = rows.find(e->name);
    ASSERT_NE(it, rows.end()) << e->name;
    // Builds the row in the manifest's own form: a sync command with a plain parameter a and a
    // state s of type T gives sync, a, s:T. The vectors are compared in order, so swapping two
    // parameters fails.
    std::vector<std::string> got{e->mode == dispatch::Mode::Sync ? "sync" : "async"};
    for (const auto& p : e->params)
      got.push_back(p.kind == dispatch::ParamKind::State ? p.key + ":" + p.state_type : p.key);
    EXPECT_EQ(got, it->second) << e->name;
  }
}

TEST_F(Commands, AssessListAndRetention) {
  const fs::path root = tmp_ / "ws";
  fs::create_directories(root);
  const std::uint32_t v = current_schema_version();
  // The newer snapshot (created at 2) claims schema v + 1 in its manifest, and the older one
  // (created at 1) claims v. Assessment must pass over the first, count it as one mismatch and
  // offer db-a.
  make_snapshot(root / WORKSPACE_BACKUPS_DIR, "db-b", 2, v + 1);
  const fs::path a = make_snapshot(root / WORKSPACE_BACKUPS_DIR, "db-a", 1, v);
  const auto assess = ok("backup_assess_workspace_db", {{"workspaceRoot", root.string()}});
  EXPECT_EQ(assess["action"]["type"], "restoreFromBackup");
  EXPECT_EQ(assess["action"]["backup_path"], a.string());
  EXPECT_EQ(assess["diagnostics"]["schemaMismatchSkipped"], 1);

  const auto listed = ok("backup_list_workspace_backups", {{"workspaceRoot", root.string()}});
  // Listing does not filter by schema: both snapshots appear, with the newer one first.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["manifest"]["createdAtMs"], 2);
  EXPECT_EQ(ok("backup_list_profile_backups", {{"appDataDir", (tmp_ / "app").string()}}), nlohmann::json::array());
  const auto kept = ok("backup_enforce_retention", {{"workspaceRoot", root.string()}});
  EXPECT_EQ(kept["kept"], 2);
  EXPECT_EQ(ok("backup_current_schema_version", nlohmann::json::object()), v);

  // An unlistable backups folder is the Io text.
  fs::remove_all(root / WORKSPACE_BACKUPS_DIR);
  write_text(root / WORKSPACE_BACKUPS_DIR, "file, not folder");
  auto bad = call("backup_list_workspace_backups", {{"workspaceRoot", root.string()}});
  EXPECT_FALSE(bad.ok);
  // The error body is itself a JSON string, hence the quotes inside the expected text.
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
  // The same arguments again, with force false: the first run has just recorded a verification, so
  // this one is not due.
  EXPECT_EQ(ok("backup_verify_workspace_if_due", args)["status"], "skipped");
  // Keyed by the folder when no id is given.
  EXPECT_EQ(read_verify_record(tmp_ / "app", root.string()).lastVerifiedSize, fs::file_size(root / WORKSPACE_DB_FILE));

  EXPECT_TRUE(ok("backup_get_last_restore_report", {{"workspaceId", "w"}}).is_null());
  RestoreReport r;
  r.restoredFrom = "/b/db-a.sqlite";
  r.manifest.createdAtMs = 42;
  take_restore_report("w", r);
  EXPECT_EQ(ok("backup_get_last_restore_report", {{"workspaceId", "w"}})["manifest"]["createdAtMs"], 42);
  EXPECT_TRUE(ok("backup_clear_last_restore_report", {{"workspaceId", "w"}}).is_null());
  EXPECT_TRUE(ok("backup_get_last_restore_report", {{"workspaceId", "w"}}).is_null());

  // A report whose path cannot be encoded answers the encoder's text.
  r.restoredFrom = fs::path(std::string("/b/\xff.sqlite"));
  take_restore_report("w", r);
  auto bad = call("backup_get_last_restore_report", {{"workspaceId", "w"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.body.find("UTF-8"), std::string::npos) << bad.body;
  // The stored report is not tied to this fixture, so it is removed here rather than left for a
  // later test in the same process.
  clear_last_restore_report("w");
}

}  // namespace
}  // namespace lumora::backup::test
