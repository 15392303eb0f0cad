// The snapshot and archive commands through the registry, on real files.
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "backup/archive_fixtures.hpp"
#include "backup/commands/register.hpp"
#include "backup/fingerprint.hpp"
#include "backup/recovery.hpp"
#include "backup/retention.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "db/states.hpp"
#include "base/time.hpp"
#include "dispatch/registry.hpp"
#include "repair/orphan_recovery.hpp"
#include "platform/app.hpp"
#include "support/fake_host.hpp"

namespace lumora::backup::test {
namespace {

// Runs commands by name against an App whose states the tests fill by hand. The base class
// supplies tmp_, from which root_ and app_dir_ are built, and host_ is declared before app_
// because app_ is constructed from it. Tests that use column() or profile_ must call
// open_profile() first.
class ArchiveCommands : public NoSleep {
 protected:
  void SetUp() override {
    NoSleep::SetUp();
    commands::register_backup_commands(reg_);
    // Both states have to exist before a test starts, since open_profile() and the import tests
    // reach straight into their cells. The cells hold no database until a test puts one there.
    app_.states().emplace<db::ProfileDbState>();
    app_.states().emplace<db::WorkspaceDbState>();
    fs::create_directories(root_);
    fs::create_directories(app_dir_);
  }
  // An unregistered name becomes a failed answer rather than a null dereference. The call holds a
  // pointer to args, which is sound because the caller's object outlives run().
  dispatch::Answer call(std::string_view name, const nlohmann::json& args) {
    const auto* e = reg_.find(name);
    if (!e) return dispatch::Answer::failure("absent");
    dispatch::Call c{name, &args, &app_, "main"};
    return e->run(c);
  }
  // EXPECT is used since gtest's ASSERT macros need a function returning void. After a failed call
  // the body is still parsed, so the caller goes on with the error text as its JSON value.
  nlohmann::json ok(std::string_view name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.body;
    return nlohmann::json::parse(a.body);
  }
  // Error bodies are JSON strings. Parsing removes the quotes and escapes, so tests compare the
  // plain text, and a body of another JSON type throws here.
  std::string fails(std::string_view name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    return nlohmann::json::parse(a.body).get<std::string>();
  }
  // Inserts the workspace row 'w1' with the folder "content" as its rootPath and state 'done',
  // then shares one handle between the app's profile state and profile_. An empty roots argument
  // is stored as SQL NULL, not as an empty string.
  db::WorkspaceDb& open_profile(std::string roots = "") {
    auto p = db::WorkspaceDb::open(app_dir_ / "save.sqlite");
    EXPECT_TRUE(p);
    {
      // The inner block ends the statement and then gives the writer back before the handle is
      // handed to the app, so a command can take the writer later.
      auto w = (*p)->lock_writer();
      auto st = (*w)->prepare("INSERT INTO entities (id, kind, rootPath, roots, createdAt, updatedAt, pipelineState) "
                              "VALUES ('w1', 'workspace', ?1, ?2, 'x', 'x', 'done')");
      (void)st->bind_text(1, (tmp_ / "content").string());
      (void)(roots.empty() ? st->bind_null(2) : st->bind_text(2, roots));
      EXPECT_TRUE(st->step());
    }
    *app_.states().get<db::ProfileDbState>()->cell->lock() = *p;
    profile_ = *p;
    return **p;
  }
  // Reads the first column of the first row from the profile database. NULL comes back as "<null>"
  // so that it differs from an empty string, and a query without a row fails the expectation.
  std::string column(const char* sql) {
    auto r = profile_->checkout_reader();
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st && *st->step());
    auto t = st->get_optional_text(0);
    return t && *t ? std::string(**t) : "<null>";
  }
  dispatch::CommandRegistry reg_;
  lumora::test::FakeHost host_;
  platform::App app_{host_, app::build_generated_context()};
  fs::path root_ = tmp_ / "data";
  fs::path app_dir_ = tmp_ / "app";
  db::WorkspaceDbHandle profile_;
};

TEST_F(ArchiveCommands, WorkspaceSnapshotCountersFollowTheFingerprint) {
  make_workspace_db(root_ / WORKSPACE_DB_FILE, 3);
  const nlohmann::json args = {{"workspaceRoot", root_.string()}, {"appDataDir", app_dir_.string()}, {"appVersion", "2.0"}};
  auto answer = call("backup_snapshot_workspace", args);
  ASSERT_TRUE(answer.ok) << answer.body;
  std::size_t at = 0;
  // Key order is checked on the raw text because nlohmann::json sorts object keys when it parses,
  // which would hide the order the command wrote.
  for (const char* key : {"\"backupPath\"", "\"manifestPath\"", "\"byteSize\"", "\"durationMs\"", "\"sha256\""}) {
    const std::size_t found = answer.body.find(key);
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GE(found, at) << key;
    at = found;
  }
  auto first = nlohmann::json::parse(answer.body);
  EXPECT_EQ(read_backup_manifest(first["manifestPath"].get<std::string>())->monotonicCounter, 1u);
  // The first snapshot carries 1 and the second must carry 42, so the 41 stamps between them
  // account for the whole difference and the first snapshot adds nothing more.
  for (int i = 0; i < 41; ++i) ASSERT_TRUE(stamp_fingerprint(root_, 21, "2.0"));
  auto second = ok("backup_snapshot_workspace", args);
  auto m = read_backup_manifest(second["manifestPath"].get<std::string>());
  EXPECT_EQ(m->monotonicCounter, 42u);
  EXPECT_EQ(m->sourceDb, SourceDb::Workspace);
  EXPECT_EQ(ok("backup_list_workspace_backups", {{"workspaceRoot", root_.string()}}).size(), 2u);

  // A fingerprint that cannot be parsed fails the snapshot instead of starting the counter again.
  // Only the prefix is compared, as the rest is the parser's own wording.
  write_text(root_ / ".lumora-fingerprint.json", "{not json");
  EXPECT_EQ(fails("backup_snapshot_workspace", args).rfind("json error: ", 0), 0u);
  EXPECT_EQ(fails("backup_snapshot_workspace", {{"workspaceRoot", (tmp_ / "none").string()},
                                                {"appDataDir", app_dir_.string()},
                                                {"appVersion", "2.0"}}),
            "io error: source db missing: " + (tmp_ / "none" / WORKSPACE_DB_FILE).string());
}

TEST_F(ArchiveCommands, ProfileSnapshotsArePrunedLikeWorkspaceOnes) {
  make_db(app_dir_ / "save.sqlite", "profile");
  const auto before = static_cast<std::int64_t>(time::now_ms());
  const nlohmann::json args = {{"appDataDir", app_dir_.string()}, {"appVersion", "2.0"}};
  for (int i = 0; i < 7; ++i) {
    auto r = ok("backup_snapshot_profile", args);
    auto m = read_backup_manifest(r["manifestPath"].get<std::string>());
    EXPECT_EQ(m->sourceDb, SourceDb::Profile);
    // For the profile the counter lies on the millisecond clock: not before the loop began and not
    // after the manifest's own creation time. Both bounds allow equality because the steps can
    // share a millisecond.
    EXPECT_GE(static_cast<std::int64_t>(m->monotonicCounter), before);
    EXPECT_LE(static_cast<std::int64_t>(m->monotonicCounter), m->createdAtMs);
  }
  // No retention command is called in this test, so the snapshot command itself has to bring the
  // seven snapshots down to the limit.
  EXPECT_EQ(ok("backup_list_profile_backups", {{"appDataDir", app_dir_.string()}}).size(), KEEP_PER_DEVICE);
}

TEST_F(ArchiveCommands, ExportPeekImportRoundTripWithRoots) {
  make_workspace_db(root_ / WORKSPACE_DB_FILE, 12);
  fs::create_directories(tmp_ / "content");
  fs::create_directories(tmp_ / "second");
  fs::create_directories(tmp_ / "outside");
  // The three roots serve different ends: r1 has a path that differs from the row's rootPath, r2
  // is the folder a case confirms, and r3 is a real folder that no case confirms.
  open_profile(R"([{"id":"r1","path":"/exported/here","alias":null},{"id":"r2","path":")" +
               (tmp_ / "second").string() + R"(","alias":"Second"},{"id":"r3","path":")" + (tmp_ / "outside").string() +
               R"(","alias":null}])");
  const fs::path dest = tmp_ / "exports" / "lib.zip";
  auto exported = ok("backup_export_workspace_ndjson", {{"workspaceRoot", root_.string()},
                                                        {"destinationPath", dest.string()},
                                                        {"appDataDir", app_dir_.string()},
                                                        {"appVersion", "2.0"},
                                                        {"workspaceId", "w1"}});
  EXPECT_EQ(exported["rowCountsPerTable"]["entities"], 12);
  // The origin is the row's rootPath, "content", and not r1's "/exported/here" from the roots
  // list.
  EXPECT_EQ(ok("backup_peek_ndjson_origin_root", {{"sourcePath", dest.string()}}), (tmp_ / "content").string());

  // Import into the same workspace after changing its rows, and after its
  // second and third roots were removed.
  const std::string only_first = R"([{"id":"r1","path":"/exported/here","alias":null}])";
  // Puts the target back before each import: no entity rows, only r1 in the roots, and an open
  // workspace in the state. Without the open handle the later check that the import emptied the
  // cell would prove nothing. The inner blocks close the connection and return the writer before
  // the next step.
  const auto reset = [&] {
    {
      auto c = db::Connection::open(root_ / WORKSPACE_DB_FILE);
      ASSERT_TRUE(c->exec("DELETE FROM entities"));
    }
    {
      auto wr = profile_->lock_writer();
      ASSERT_TRUE((*wr)->exec("UPDATE entities SET roots = '" + only_first + "' WHERE id = 'w1'"));
    }
    auto w = db::WorkspaceDb::open(root_ / WORKSPACE_DB_FILE);
    ASSERT_TRUE(w);
    *app_.states().get<db::WorkspaceDbState>()->cell->lock() = *w;
  };
  reset();
  // Before the user confirms, the peek for this workspace names the folders
  // the import would add; without a workspace it answers the origin alone.
  EXPECT_EQ(ok("backup_peek_ndjson_origin_root", {{"sourcePath", dest.string()}, {"workspaceId", "w1"}}),
            (nlohmann::json{{"originRootPath", (tmp_ / "content").string()},
                            {"addedRoots", nlohmann::json::array({(tmp_ / "second").string(), (tmp_ / "outside").string()})}}));
  EXPECT_EQ(ok("backup_peek_ndjson_origin_root", {{"sourcePath", dest.string()}}), (tmp_ / "content").string());
  // An unknown workspace is not an error for the peek; it gets an empty list of folders to add.
  EXPECT_EQ(ok("backup_peek_ndjson_origin_root", {{"sourcePath", dest.string()}, {"workspaceId", "nobody"}})["addedRoots"],
            nlohmann::json::array());
  // The roots still equal the text reset() wrote, although the peek has just named two folders to
  // add.
  EXPECT_EQ(column("SELECT roots FROM entities WHERE id = 'w1'"), only_first) << "the peek writes nothing";

  // The confirmedRoots key is left out on purpose: each case adds its own to a copy, so "no list"
  // really sends no key.
  const nlohmann::json import_args = {{"workspaceRoot", root_.string()},
                                      {"sourcePath", dest.string()},
                                      {"appDataDir", app_dir_.string()},
                                      {"workspaceId", "w1"}};
  // r1 keeps its id while its path becomes this workspace's folder. The closing bracket is missing
  // so that a case can either close the list or append the second root first.
  const std::string first_here = R"([{"id":"r1","path":")" + (tmp_ / "content").string() + R"(","alias":null})";
  // Folders the workspace did not have come back only as the user confirmed
  // them: none without a list, and no folder the archive does not name.
  struct Case {
    const char* name;
    // nullopt omits the argument and an empty array sends it with nothing in it. Both must add no
    // folder.
    std::optional<nlohmann::json> confirmed;
    nlohmann::json added;
    // The exact text expected in the roots column, so key order and spacing matter as well as the
    // values.
    std::string roots;
  };
  const std::string second = R"({"id":"r2","path":")" + (tmp_ / "second").string() + R"(","alias":"Second"})";
  // In the last case the trailing slash on "second/" must still match the archive's "second", and
  // the answer uses the archive's spelling. "/etc" is dropped because the archive does not name
  // it, and "outside" stays out because it is named but not confirmed.
  const std::vector<Case> cases = {
      {"no list", std::nullopt, nlohmann::json::array(), first_here + "]"},
      {"none kept", nlohmann::json::array(), nlohmann::json::array(), first_here + "]"},
      {"one kept, one the archive never named", nlohmann::json::array({(tmp_ / "second").string() + "/", "/etc"}),
       nlohmann::json::array({(tmp_ / "second").string()}), first_here + "," + second + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    nlohmann::json args = import_args;
    if (c.confirmed) args["confirmedRoots"] = *c.confirmed;
    auto imported = ok("backup_import_workspace_ndjson", args);
    EXPECT_EQ(imported["rowCountsPerTable"]["entities"], 12);
    // The import does not fail over test_marker, a table it leaves out; it reports the one row as
    // skipped.
    EXPECT_EQ(imported["skippedRowsPerTable"]["test_marker"], 1);
    EXPECT_EQ(imported["addedRoots"], c.added);
    // reset() stored an open handle here. The import replaces the file under it, so the cell has
    // to be empty afterwards or later commands would go on using the old database.
    EXPECT_FALSE(*app_.states().get<db::WorkspaceDbState>()->cell->lock());
    EXPECT_EQ(table_rows(root_ / WORKSPACE_DB_FILE, {"entities"})["entities"].size(), 12u);
    EXPECT_EQ(column("SELECT pipelineState FROM entities WHERE id = 'w1'"), "reconciling");
    // The first root takes this machine's folder; the others keep their own.
    EXPECT_EQ(column("SELECT roots FROM entities WHERE id = 'w1'"), c.roots);
  }
}

TEST_F(ArchiveCommands, ArchivedRootsMustPassTheRootChecks) {
  make_workspace_db(root_ / WORKSPACE_DB_FILE, 2);
  // r1 has an absolute path and r2 a relative one. The export takes both as they are; the checks
  // apply when the archive is read back.
  open_profile(R"([{"id":"r1","path":"/a","alias":null},{"id":"r2","path":"relative/path","alias":null}])");
  const fs::path dest = tmp_ / "lib.zip";
  ok("backup_export_workspace_ndjson", {{"workspaceRoot", root_.string()},
                                        {"destinationPath", dest.string()},
                                        {"appDataDir", app_dir_.string()},
                                        {"appVersion", "2.0"},
                                        {"workspaceId", "w1"}});
  {
    auto wr = profile_->lock_writer();
    // With NULL in place before the import, finding NULL afterwards shows that no root was
    // written.
    ASSERT_TRUE((*wr)->exec("UPDATE entities SET roots = NULL WHERE id = 'w1'"));
  }
  // Roots the import would refuse are roots it would not add.
  EXPECT_EQ(ok("backup_peek_ndjson_origin_root", {{"sourcePath", dest.string()}, {"workspaceId", "w1"}})["addedRoots"],
            nlohmann::json::array());
  // Bad roots do not fail the import: the command succeeds and the workspace still goes to
  // 'reconciling'.
  ok("backup_import_workspace_ndjson", {{"workspaceRoot", root_.string()},
                                        {"sourcePath", dest.string()},
                                        {"appDataDir", app_dir_.string()},
                                        {"workspaceId", "w1"}});
  // The list is refused as a whole. In the round trip r1 came back even without a confirmed list,
  // but here one relative path keeps r1 out too.
  EXPECT_EQ(column("SELECT roots FROM entities WHERE id = 'w1'"), "<null>");
  EXPECT_EQ(column("SELECT pipelineState FROM entities WHERE id = 'w1'"), "reconciling");
}

// An archive made in one workspace and imported into another (a new
// profile, another machine) brings its rows under the id they were
// exported with: they must come in as the target's library, not as
// orphaned data the next open asks the user to merge.
TEST_F(ArchiveCommands, ImportIntoAnotherWorkspaceFilesTheRowsUnderIt) {
  struct Case {
    const char* name;
    std::vector<std::string> row_ids;  // workspace id of each exported row
    std::vector<std::string> orphans;  // orphan ids of the target afterwards
  };
  const std::vector<Case> cases = {
      {"one workspace's library", {"old", "old", "old"}, {}},
      {"already the target's", {"w1", "w1", "w1"}, {}},
      // The archive carried orphans of its own: nothing tells the library
      // apart, so the rows stay as they came.
      {"rows under two ids", {"old", "old", "other"}, {"old", "other"}},
  };
  const fs::path src = tmp_ / "source";
  const fs::path dest = tmp_ / "lib.zip";
  open_profile();
  {
    auto wr = profile_->lock_writer();
    // The exporting workspace's only root has the workspace's own id, 'old'. When rows move to
    // 'w1' that root id has to move with them, or rootId in the rows would point at no root.
    ASSERT_TRUE((*wr)->exec("INSERT INTO entities (id, kind, rootPath, roots, createdAt, updatedAt, pipelineState) "
                            "VALUES ('old', 'workspace', '/exported/here', "
                            "'[{\"id\":\"old\",\"path\":\"/exported/here\",\"alias\":null}]', 'x', 'x', 'done')"));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts without source, target or archive. The profile database lives in app_dir_
    // and survives the rounds, which is why the roots of 'w1' are cleared again further down.
    fs::remove_all(src);
    fs::remove_all(root_);
    fs::remove(dest);
    fs::create_directories(root_);
    fs::create_directories(tmp_ / "content");
    {
      auto w = db::WorkspaceDb::open(src / WORKSPACE_DB_FILE);
      ASSERT_TRUE(w) << w.error().display();
      auto wr = (*w)->lock_writer();
      auto ins = (*wr)->prepare(
          "INSERT INTO entities (id, kind, workspaceId, rootId, path, name, fileType, rating, createdAt, updatedAt) "
          "VALUES (?1, ?2, ?3, ?4, '/lib', ?1, ?5, ?6, 'x', 'x')");
      ASSERT_TRUE(ins);
      for (std::size_t i = 0; i < c.row_ids.size(); ++i) {
        const std::string& id = c.row_ids[i];
        // Row e0 is a file with a rootId, e1 a tag without rootId or fileType, and e2 a file
        // without a rootId. After the import e0 and e2 must both read "w1" while the tag stays
        // NULL.
        const bool tag = i == 1;
        ASSERT_TRUE(ins->bind_text(1, "e" + std::to_string(i)));
        ASSERT_TRUE(ins->bind_text(2, tag ? "tag" : "file"));
        ASSERT_TRUE(ins->bind_text(3, id));
        ASSERT_TRUE(tag ? ins->bind_null(4) : i == 0 ? ins->bind_text(4, id) : ins->bind_null(4));
        ASSERT_TRUE(tag ? ins->bind_null(5) : ins->bind_text(5, "image"));
        ASSERT_TRUE(ins->bind_int64(6, 4));
        ASSERT_TRUE(ins->step());
        ASSERT_TRUE(ins->reset());
      }
      // Links carry a workspace id of their own, so this one shows that refiling covers
      // entity_link as well as entities. It joins e0 and e2, both inserted above.
      ASSERT_TRUE((*wr)->exec("INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) "
                              "VALUES ('l1', '" + c.row_ids[0] + "', 'e0', 'e2', 'derived-from', 'x', 'x')"));
    }
    // The export names 'old' in all cases, even where the rows already carry 'w1'. The outcome
    // therefore differs only through the ids on the rows.
    ok("backup_export_workspace_ndjson", {{"workspaceRoot", src.string()},
                                          {"destinationPath", dest.string()},
                                          {"appDataDir", app_dir_.string()},
                                          {"appVersion", "2.0"},
                                          {"workspaceId", "old"}});
    // The target has a library of its own, indexed before the import.
    make_workspace_db(root_ / WORKSPACE_DB_FILE, 2);
    {
      auto conn = db::Connection::open(root_ / WORKSPACE_DB_FILE);
      // make_workspace_db files its rows under "ws"; moving them to 'w1' makes them the target's
      // own library rather than orphans.
      ASSERT_TRUE(conn->exec("UPDATE entities SET workspaceId = 'w1'"));
    }
    {
      auto wr = profile_->lock_writer();
      // An earlier round's import may have written roots to this row, and the expected list below
      // assumes a workspace that has none.
      ASSERT_TRUE((*wr)->exec("UPDATE entities SET roots = NULL WHERE id = 'w1'"));
    }
    auto imported = ok("backup_import_workspace_ndjson", {{"workspaceRoot", root_.string()},
                                                          {"sourcePath", dest.string()},
                                                          {"appDataDir", app_dir_.string()},
                                                          {"workspaceId", "w1"}});
    EXPECT_EQ(imported["rowCountsPerTable"]["entities"], c.row_ids.size());
    EXPECT_FALSE(imported.contains("refiledFrom"));

    auto conn = db::Connection::open(root_ / WORKSPACE_DB_FILE);
    ASSERT_TRUE(conn);
    auto orphans = repair::find_orphan_workspace_ids(*conn, "w1");
    ASSERT_TRUE(orphans);
    std::vector<std::string> ids;
    for (const auto& o : *orphans) ids.push_back(o.workspaceId);
    // Sorted so that the comparison does not depend on the order in which the orphans are found.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.orphans);
    if (c.orphans.empty()) {
      const auto rows = table_rows(root_ / WORKSPACE_DB_FILE, {"entities", "entity_link"});
      // table_rows writes each cell as name, storage class and value, and 3 is SQLite's text type.
      // The closing bar keeps a longer id such as "w10" from matching.
      for (const char* t : {"entities", "entity_link"})
        for (const auto& r : rows.at(t)) EXPECT_NE(r.find("workspaceId:3:w1|"), std::string::npos) << t << ": " << r;
      // rootId follows the workspace id; the first root takes it too.
      auto st = conn->prepare(
          "SELECT group_concat(r, ',') FROM (SELECT coalesce(rootId, '-') AS r FROM entities ORDER BY id)");
      ASSERT_TRUE(st && *st->step());
      EXPECT_EQ(std::string(*st->get_text(0)), "w1,-,w1");
      // In the first case the rows move from 'old' to 'w1' and the root's id follows. In the
      // second the rows already carry 'w1', nothing is refiled, and the root keeps the id 'old' it
      // was exported with.
      const std::string root_id = c.row_ids[0] == "old" ? "w1" : "old";
      EXPECT_EQ(column("SELECT roots FROM entities WHERE id = 'w1'"),
                R"([{"id":")" + root_id + R"(","path":")" + (tmp_ / "content").string() + R"(","alias":null}])");
    }
    // The previous database is kept beside it, under its own name.
    std::size_t kept = 0;
    // The extension test leaves out companions such as "-wal" files, which share the prefix. Since
    // root_ is made anew each round, exactly one kept database is expected.
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename().string().rfind("lumora-db.sqlite.corrupt-pre-import-", 0) == 0 &&
          e.path().extension() == ".sqlite")
        ++kept;
    EXPECT_EQ(kept, 1u);
  }
}

TEST_F(ArchiveCommands, ExportWithoutProfileAndRefusedPaths) {
  make_workspace_db(root_ / WORKSPACE_DB_FILE, 2);
  const fs::path dest = tmp_ / "lib.zip";
  // open_profile() is not called, so the profile state is empty. The export must still work
  // although it names a workspace; the archive just has no origin, and the peek answers null.
  ok("backup_export_workspace_ndjson", {{"workspaceRoot", root_.string()},
                                        {"destinationPath", dest.string()},
                                        {"appDataDir", app_dir_.string()},
                                        {"appVersion", "2.0"},
                                        {"workspaceId", "w1"}});
  EXPECT_TRUE(ok("backup_peek_ndjson_origin_root", {{"sourcePath", dest.string()}}).is_null());
  // Writing the archive here would overwrite the database being exported. The integrity check that
  // follows shows that the refusal left the file whole.
  EXPECT_EQ(fails("backup_export_workspace_ndjson", {{"workspaceRoot", root_.string()},
                                                     {"destinationPath", (root_ / WORKSPACE_DB_FILE).string()},
                                                     {"appDataDir", app_dir_.string()},
                                                     {"appVersion", "2.0"}}),
            "destinationPath names the workspace database itself");
  EXPECT_EQ(integrity(root_ / WORKSPACE_DB_FILE), "ok");
  // A path with a line break is refused as unusable, under the argument's name, and not reported
  // as a missing file.
  EXPECT_EQ(fails("backup_peek_ndjson_origin_root", {{"sourcePath", "a\nb"}}), "sourcePath is not a usable path");
  EXPECT_EQ(fails("backup_import_workspace_ndjson", {{"workspaceRoot", root_.string()},
                                                     {"sourcePath", (tmp_ / "missing.zip").string()},
                                                     {"appDataDir", app_dir_.string()},
                                                     {"workspaceId", "w1"}}),
            "io error: export missing: " + (tmp_ / "missing.zip").string());
}

}  // namespace
}  // namespace lumora::backup::test
