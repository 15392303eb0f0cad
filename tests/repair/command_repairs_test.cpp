// Repairs the interface runs after a workspace opens: parent orphans,
// orphan workspace ids, and tag-family rows from a legacy JSON backup.
#include <cerrno>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "backup/file_ops.hpp"

#include "repair/orphan_recovery.hpp"
#include "repair/parent_orphan_recovery.hpp"
#include "repair/recovery.hpp"
#include "support/command_fixture.hpp"
#include "repair_fixture.hpp"

namespace lumora::repair::test {
namespace {

// Joins a database file on disk with the command fixture. A test writes rows through Raw, puts an
// open handle into the workspace cell with open_into_state, then runs commands by name as the
// interface would and looks at the file again through Raw.
struct RepairCommands : RepairDb {
  lumora::test::CommandFixture f;
  nlohmann::json root() const { return dir.path().string(); }
  // A failed ASSERT leaves just this helper; the test body runs on with no handle in the cell, so
  // its next command fails as well.
  void open_into_state() {
    auto h = open();
    ASSERT_TRUE(h);
    *f.workspace->cell->lock() = h;
  }
  void close_state() { *f.workspace->cell->lock() = nullptr; }
  lumora::test::CommandFixture::Reply call(const std::string& name, nlohmann::json args) {
    return f.call(name, std::move(args));
  }
};

// Six rows, four of them live orphans: db, f1, f2 and f3. da is a sound parent, and f4 is deleted,
// so it must not be counted.
void stage_parent_orphans(const fs::path& p) {
  Raw raw(p);
  raw.migrate(db::latest_schema_version());
  raw.exec(row("da", "directory", "w", "/", "a"));
  raw.exec(row("db", "directory", "w", "/a", "b", "parentId", "'gone-a'"));       // healed to da
  // Its parent can be found by path alone: /a/b is the directory db, which is itself an orphan, so
  // both have to heal in one run.
  raw.exec(row("f1", "file", "w", "/a/b", "x.jpg", "parentId, parentPath", "'gone-b', '/a/b'"));
  raw.exec("UPDATE entities SET parentPath = '/a' WHERE id = 'db'");
  raw.exec(row("f2", "file", "w", "/z", "y.jpg", "parentId", "'gone'"));         // no parentPath
  // A live directory /a exists, but it belongs to workspace w; a row with no workspace must not be
  // attached to it.
  raw.exec(row("f3", "file", "NULL", "/a", "n.jpg", "parentId, parentPath", "'gone', '/a'"));  // no workspace
  raw.exec(row("f4", "file", "w", "/a", "t.jpg", "parentId, deletedAt, parentPath", "'gone', '2024-02-02', '/a'"));
}

TEST_F(RepairCommands, ParentOrphansHealOnceAfterV14AndNullWorkspacesStayUnhealable) {
  stage_parent_orphans(db_path);
  open_into_state();
  // Migrating to the latest schema leaves a pending marker, and this command does its work while
  // the marker is there.
  auto r = call("db_post_v14_run_if_pending", {{"workspaceRoot", root()}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["orphanCount"], 4);
  EXPECT_EQ(r.value["healedCount"], 2);
  EXPECT_EQ(r.value["unhealableCount"], 2);
  Raw raw(db_path);
  // f1 points to db and db to da, while the two that could not be healed keep their dead parentId.
  EXPECT_EQ(raw.dump("SELECT id, parentId FROM entities WHERE id IN ('db', 'f1', 'f2', 'f3') ORDER BY id"),
            "db|da\nf1|db\nf2|gone\nf3|gone\n");
  const auto logs_written = files("parent-orphan-audit-");
  ASSERT_EQ(logs_written.size(), 1u);
  EXPECT_EQ(r.value["auditLogPath"], logs_written[0].string());
  std::vector<std::string> lines;
  for (auto& l : lines_of(logs_written[0])) lines.push_back(without_ts(l));
  ASSERT_EQ(lines.size(), 4u);
  // Just the two unhealable lines are sorted, so their order in the log is left open; they must
  // still come after the first two.
  std::sort(lines.begin() + 2, lines.end());
  EXPECT_EQ(lines[2],
            R"({"event":"unhealable","id":"f2","kind":"file","oldParentId":"gone","parentPath":null,"reason":"parentPath missing","ts":"T"})");
  EXPECT_EQ(lines[3],
            R"({"event":"unhealable","id":"f3","kind":"file","oldParentId":"gone","parentPath":"/a","reason":"no live directory at parent path","ts":"T"})");

  auto last = call("db_get_last_parent_orphan_report", {{"workspaceRoot", root()}});
  // The stored report has to equal the one returned by the run, audit path included.
  EXPECT_EQ(last.value, r.value);
  auto again = call("db_post_v14_run_if_pending", {{"workspaceRoot", root()}});
  // The marker is used up, so the command succeeds with null instead of a second report.
  EXPECT_TRUE(again.ok && again.value.is_null());
  // The on-demand repair does not depend on the marker. It finds the same two rows again and heals
  // nothing.
  auto on_demand = call("db_repair_parent_orphans", {{"workspaceRoot", root()}});
  ASSERT_TRUE(on_demand.ok) << on_demand.error();
  EXPECT_EQ(on_demand.value["healedCount"], 0);
  EXPECT_EQ(on_demand.value["unhealableCount"], 2);
}

TEST_F(RepairCommands, ParentOrphanHealSurvivesACrashAtEveryStep) {
  for (const char* step : {"v14:begin", "v14:healed", "v14:committed"}) {
    SCOPED_TRACE(step);
    lumora::test::TempDir d;
    const fs::path p = d / "lumora-db.sqlite";
    stage_parent_orphans(p);
    // The Raw here is a temporary, closed before the crash run opens the database.
    const std::string before = Raw(p).dump("SELECT id, parentId FROM entities ORDER BY id");
    EXPECT_TRUE(crash_at(step, [&] {
      auto h = db::WorkspaceDb::open(p);
      // If the open fails, the named step is not reached and no crash happens there.
      if (!h) return;
      auto w = (*h)->lock_writer();
      (void)run_post_v14(**w, d.path());
    }));
    Raw raw(p);
    EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
    // Up to the commit the transaction must leave no trace, so the parents are as staged.
    if (std::string(step) != "v14:committed") {
      EXPECT_EQ(raw.dump("SELECT id, parentId FROM entities ORDER BY id"), before);
    }
    auto h = db::WorkspaceDb::open(p);
    ASSERT_TRUE(h);
    auto w = (*h)->lock_writer();
    auto r = run_post_v14(**w, d.path());
    // A report is due even after a crash at v14:committed, so the marker has to outlive that step;
    // the rerun is what removes it.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(raw.one("SELECT parentId FROM entities WHERE id = 'f1'"), "db");
    EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = '_parent_orphan_pending'"), "0");
  }
}

// Active workspace A and an orphan id O from an earlier registration of
// the same folder. The active stub of /photos/a.jpg carries the user's new
// rating, tags, group membership and canvas placement; O's row of the same
// file and O's tag "Sky" (whose twin "sky" is active) must absorb what the
// deleted rows held.
void stage_orphans(const fs::path& p) {
  Raw raw(p);
  raw.migrate(db::latest_schema_version());
  raw.exec(row("a-dir", "directory", "A", "/", "photos"));
  raw.exec(row("a-img", "file", "A", "/photos", "a.jpg", "parentId, rating, contentTags, customMetadata",
               "'a-dir', 4, '[\"a-sky\",\"t-new\"]', '{\"k\":\"v\"}'"));
  raw.exec(row("a-kid", "file", "A", "/photos", "b.jpg", "parentId", "'a-dir'"));
  raw.exec(row("a-board", "file", "A", "/", "board.canvas", "coverImageId", "'a-img'"));
  raw.exec(row("a-group", "linkContainer", "A", "NULL", "g"));
  raw.exec(row("a-sky", "tag", "A", "NULL", "sky", "nameLower", "'sky'"));
  raw.exec(row("o-dir", "directory", "O", "/", "photos"));
  raw.exec(row("o-img", "file", "O", "/photos", "a.jpg", "parentId, contentTags", "'o-dir', '[\"o-sky\"]'"));
  // nameLower is not set here, so the match with "sky" cannot count on that column being filled.
  raw.exec(row("o-sky", "tag", "O", "NULL", "Sky"));
  raw.exec(row("o-old", "file", "O", "/old", "c.jpg", "contentTags, deletedAt", "'[\"o-sky\"]', '2024-02-02'"));
  raw.exec(
      "INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) VALUES "
      "('l-member', 'A', 'a-img', 'a-group', 'member-of', '2024-01-01', '2024-01-01'),"
      "('l-place', 'A', 'a-img', 'a-board', 'placed-in-canvas', '2024-01-01', '2024-01-01'),"
      "('l-tag', 'A', 'a-board', 'o-sky', 'references', '2024-01-01', '2024-01-01')");
}

TEST_F(RepairCommands, MergeKeepsWhatStubsAndDroppedTagsCarried) {
  stage_orphans(db_path);
  open_into_state();
  auto list = call("db_find_orphan_workspace_ids", {{"workspaceId", "A"}});
  ASSERT_TRUE(list.ok) << list.error();
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["workspaceId"], "O");
  // The deleted o-old counts too: o-dir, o-img, o-sky and o-old.
  EXPECT_EQ(list.value[0]["count"], 4);
  EXPECT_EQ(list.value[0]["hasMetadata"], true);
  EXPECT_EQ(list.value[0]["sample"][0], (nlohmann::json{{"kind", "directory"}, {"path", "/"}, {"name", "photos"}}));

  auto r = call("db_merge_orphan_workspace",
                {{"activeWorkspaceId", "A"}, {"orphanWorkspaceId", "O"}, {"workspaceRoot", root()}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["kept"], 2);
  EXPECT_EQ(r.value["dropped"], 1);
  EXPECT_EQ(r.value["droppedSample"], (nlohmann::json::array({{"tag", "Sky"}})));
  // Three O rows change workspace (o-dir, o-img, o-old); with the dropped tag they account for the
  // four listed above.
  EXPECT_EQ(r.value["retagged"], 3);
  EXPECT_EQ(r.value["installedDbwideIndex"], true);

  Raw raw(db_path);
  // O's row survives and takes over the stub's rating, tags and metadata, but keeps its own
  // parent. Its o-sky turns into a-sky, which the stub also carries, and must appear once.
  EXPECT_EQ(raw.one("SELECT rating || '|' || contentTags || '|' || customMetadata || '|' || parentId FROM entities "
                    "WHERE id = 'o-img'"),
            R"(4|["a-sky","t-new"]|{"k":"v"}|o-dir)");
  // Tags are rewritten in deleted rows as well, or a later restore would bring back a tag id that
  // no longer exists.
  EXPECT_EQ(raw.one("SELECT contentTags FROM entities WHERE id = 'o-old'"), R"(["a-sky"])");
  // The links keep their ids; the ends that named a-img or o-sky now name the surviving rows.
  EXPECT_EQ(raw.dump("SELECT id, fromId, toId FROM entity_link ORDER BY id"),
            "l-member|o-img|a-group\nl-place|o-img|a-board\nl-tag|a-board|a-sky\n");
  EXPECT_EQ(raw.one("SELECT parentId FROM entities WHERE id = 'a-kid'"), "o-dir");
  EXPECT_EQ(raw.one("SELECT coverImageId FROM entities WHERE id = 'a-board'"), "o-img");
  EXPECT_EQ(raw.one("SELECT count(*) FROM entities WHERE workspaceId = 'O'"), "0");
  // With no orphan id left, the database-wide index can go in and its pending marker is dropped.
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = '_orphan_dbwide_pending'"), "0");
  EXPECT_FALSE(files("orphan-merge-").empty());
  EXPECT_TRUE(fs::exists(dir / "lumora-backups"));

  // A second merge of the same id finds nothing to move.
  auto again = call("db_merge_orphan_workspace",
                    {{"activeWorkspaceId", "A"}, {"orphanWorkspaceId", "O"}, {"workspaceRoot", root()}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["retagged"], 0);
  auto same = call("db_merge_orphan_workspace",
                   {{"activeWorkspaceId", "A"}, {"orphanWorkspaceId", "A"}, {"workspaceRoot", root()}});
  EXPECT_EQ(same.error(), "merge_orphan_workspace: orphan id must differ from active id");
}

TEST_F(RepairCommands, PostV13MergesEmptyOrphansAndWaitsForTheRest) {
  {
    Raw raw(db_path);
    raw.migrate(db::latest_schema_version());
    raw.exec(row("a", "file", "A", "/p", "a.jpg"));
    // E holds a bare directory and can be merged unasked; the rating in M is user data, so that
    // merge waits for an explicit command.
    raw.exec(row("e1", "directory", "E", "/", "p"));
    raw.exec(row("m1", "file", "M", "/q", "m.jpg", "rating", "2"));
  }
  open_into_state();
  auto r = call("db_post_v13_auto_merge_empty_orphans", {{"workspaceId", "A"}, {"workspaceRoot", root()}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, (nlohmann::json{{"autoMerged", nlohmann::json::array({"E"})}, {"pendingOrphans", 1}, {"installedDbwideIndex", false}}));
  Raw raw(db_path);
  // M still blocks the index, so the marker must stay for a later run.
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = '_orphan_dbwide_pending'"), "1");
  auto m = call("db_merge_orphan_workspace",
                {{"activeWorkspaceId", "A"}, {"orphanWorkspaceId", "M"}, {"workspaceRoot", root()}});
  ASSERT_TRUE(m.ok) << m.error();
  EXPECT_EQ(m.value["installedDbwideIndex"], true);
  auto done = call("db_post_v13_auto_merge_empty_orphans", {{"workspaceId", "A"}, {"workspaceRoot", root()}});
  // The merge of M already installed the index; the command reports it as installed although this
  // run had nothing to do.
  EXPECT_EQ(done.value, (nlohmann::json{{"autoMerged", nlohmann::json::array()}, {"pendingOrphans", 0},
                                        {"installedDbwideIndex", true}}));
}

// The merge's audit line fails at each step of the file door, or finds its
// folder read-only: the merge stands, the failure is logged, and nothing
// says the audit was written.
TEST_F(RepairCommands, OrphanMergeAuditFailureKeepsTheMerge) {
  // One way to make the audit fail. op is the file operation that gets EIO, and line is a piece of
  // the warning expected for it; write and close share one, since both surface as a failed flush.
  struct Fault {
    const char* what;
    std::optional<backup::FileOp> op;  // none: the folder read-only
    const char* line;                  // the audit writer's own warn line
  };
  const Fault faults[] = {
      {"mkdir", backup::FileOp::Mkdir, "[ORPHAN-MERGE] cannot create backup dir"},
      {"open", backup::FileOp::Open, "[ORPHAN-MERGE] open audit log failed for"},
      {"write", backup::FileOp::Write, "[ORPHAN-MERGE] audit log flush failed: Input/output error"},
      {"close", backup::FileOp::Close, "[ORPHAN-MERGE] audit log flush failed: Input/output error"},
      {"read-only folder", std::nullopt, "[ORPHAN-MERGE] open audit log failed for"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    lumora::test::TempDir d;
    const fs::path p = d / "lumora-db.sqlite";
    const fs::path audit_dir = audit_backups_dir(d.path());
    stage_orphans(p);
    auto h = db::WorkspaceDb::open(p);
    ASSERT_TRUE(h);
    *f.workspace->cell->lock() = *h;
    // Has to exist before the command runs, so that it sees the command's log lines.
    LogLines logs;
    std::optional<ReadOnlyFolder> ro;
    backup::FileOpHook previous;
    if (fault.op) {
      // Writes and closes name no path: they are the audit's once its file
      // is open (the merge's snapshot is written before).
      auto audit_open = std::make_shared<bool>(false);
      // The hook returns an errno to inject, or 0 to let the operation through. It outlives this
      // block, so the flag is held by a copied shared_ptr and op is captured by value.
      previous = backup::FileOps::set_hook_for_tests([&, audit_open, op = *fault.op](backup::FileOp o,
                                                                                    const fs::path& at) {
        const bool audit_file = at.filename().string().starts_with("orphan-merge-");
        bool ours = *audit_open;
        // Mkdir and Open are matched by path, Write and Close by the flag. A write for the
        // snapshot comes while the flag is still false and passes.
        if (o == backup::FileOp::Mkdir) ours = at == audit_dir;
        if (o == backup::FileOp::Open) ours = audit_file;
        const int e = o == op && ours ? EIO : 0;
        // Set only when the open goes through, so a failed open does not claim later writes for
        // the audit.
        if (o == backup::FileOp::Open && audit_file && !e) *audit_open = true;
        return e;
      });
    } else {
      ro.emplace(audit_dir);
    }
    auto r = call("db_merge_orphan_workspace",
                  {{"activeWorkspaceId", "A"}, {"orphanWorkspaceId", "O"}, {"workspaceRoot", d.path().string()}});
    // Restored before the ASSERT below, which would otherwise leave the test early with the hook
    // still installed for other tests.
    if (fault.op) backup::FileOps::set_hook_for_tests(std::move(previous));
    // Ends the read-only state before the temporary folder is cleaned up.
    ro.reset();
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value["retagged"], 3);
    EXPECT_EQ(Raw(p).one("SELECT count(*) FROM entities WHERE workspaceId = 'O'"), "0");
    EXPECT_TRUE(logs.has(fault.line));
    EXPECT_TRUE(logs.has("[ORPHAN-MERGE] audit append failed — proceeding"));
    EXPECT_FALSE(logs.has("[ORPHAN-MERGE] wrote audit log"));
    // The workspace cell would otherwise keep a handle on a database whose folder goes away at the
    // end of this round.
    close_state();
  }
}

TEST_F(RepairCommands, OrphanMergeSurvivesACrashAtEveryStep) {
  for (const char* step :
       {"v13:begin", "v13:stubs-carried", "v13:stubs", "v13:files", "v13:tags-carried", "v13:moved", "v13:committed"}) {
    SCOPED_TRACE(step);
    lumora::test::TempDir d;
    const fs::path p = d / "lumora-db.sqlite";
    stage_orphans(p);
    // These columns and the full link table cover what the merge rewrites in this staging, so a
    // half-done step would show as a difference.
    constexpr const char* ALL = "SELECT id, workspaceId, parentId, rating, contentTags FROM entities ORDER BY id";
    const std::string before = Raw(p).dump(ALL) + Raw(p).dump("SELECT * FROM entity_link ORDER BY id");
    // Serves both the crash and the rerun; the handle and writer lock are opened anew on each
    // call.
    auto merge = [&] {
      auto h = db::WorkspaceDb::open(p);
      if (!h) return;
      auto w = (*h)->lock_writer();
      (void)merge_orphan_workspace(**w, "A", "O", d.path());
    };
    EXPECT_TRUE(crash_at(step, merge));
    Raw raw(p);
    EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
    // Past the commit the rows have already moved, so comparing with the earlier state makes sense
    // just for the other steps.
    if (std::string(step) != "v13:committed") {
      EXPECT_EQ(raw.dump(ALL) + raw.dump("SELECT * FROM entity_link ORDER BY id"), before);
    }
    // After a crash past the commit this run finds nothing to move; in the other cases it does the
    // whole merge. The end state must be the same.
    merge();
    EXPECT_EQ(raw.one("SELECT count(*) FROM entities WHERE workspaceId = 'O'"), "0");
    EXPECT_EQ(raw.one("SELECT rating FROM entities WHERE id = 'o-img'"), "4");
    // As many links as were staged: none lost with the stub or the tag, none doubled by the rerun.
    EXPECT_EQ(raw.one("SELECT count(*) FROM entity_link"), "3");
  }
}

// Legacy backups of tag-family rows.
struct TagFamilyRecovery : RepairCommands {
  void backup(const std::string& text, const char* name = "lumora-db-20240101-000000.json.bak") {
    fs::create_directories(audit);
    std::ofstream(audit / name, std::ios::binary) << text;
  }
  // Rows differ in id and kind alone; they share the name "n" and workspace "w", so the id is what
  // tells a present row from an absent one.
  static std::string tag(const char* id, const char* kind = "tag") {
    return std::string(R"({"id":")") + id + R"(","kind":")" + kind +
           R"(","name":"n","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z","workspaceId":"w"})";
  }
};

TEST_F(TagFamilyRecovery, RestoresMissingTagRowsOnceAndCountsWhatWasWritten) {
  {
    Raw raw(db_path);
    raw.migrate(db::latest_schema_version());
    raw.exec(row("t1", "tag", "w", "NULL", "n", "deletedAt", "'2024-02-02'"));
  }
  open_into_state();
  // t1 is there already, though deleted; t2, t3 and g1 are new. The file, the directory, "Tag"
  // with a capital, the incomplete t4 and the bare 7 leave no row and together add one to skipped.
  backup("[" + tag("t1") + "," + tag("t2") + "," + tag("t3") + "," + tag("g1", "tagGroup") + "," + tag("f1", "file") +
         "," + tag("f2", "directory") + "," + tag("x", "Tag") + R"(,{"id":"t4","kind":"tag","updatedAt":"x"},7])");
  auto r = call("db_recover_non_file_entities_from_backup", {{"workspaceRoot", root()}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["backupPath"], (audit / "lumora-db-20240101-000000.json.bak").string());
  EXPECT_EQ(r.value["recovered"], (nlohmann::json::parse(R"([["creator",0],["tag",2],["tagColorGroup",0],
      ["tagGroup",1],["tagHierarchy",0],["tagLink",0]])")));
  // A braced string and number become a two-element JSON array, the shape of the pairs in the
  // report. tag is at index 1 because this report is sorted by kind.
  EXPECT_EQ(r.value["alreadyPresent"][1], (nlohmann::json{"tag", 1}));
  EXPECT_EQ(r.value["skipped"], 1);
  Raw raw(db_path);
  // The inner ORDER BY gives group_concat its rows in a set order.
  EXPECT_EQ(raw.one("SELECT group_concat(id) FROM (SELECT id FROM entities ORDER BY id)"), "g1,t1,t2,t3");
  // A tag the user deleted counts as present, so recovery must not bring it back to life.
  EXPECT_EQ(raw.one("SELECT deletedAt FROM entities WHERE id = 't1'"), "2024-02-02");
  auto again = call("db_recover_non_file_entities_from_backup", {{"workspaceRoot", root()}});
  EXPECT_EQ(again.value["recovered"][1], (nlohmann::json{"tag", 0}));
  // Now t1, t2 and t3 are all present, and a second run writes nothing.
  EXPECT_EQ(again.value["alreadyPresent"][1], (nlohmann::json{"tag", 3}));
}

// The child dies at each step: inside the transaction (after its first row)
// nothing of it stays; past the commit every row is there once. Either way
// the next run completes and restores nothing twice.
TEST_F(TagFamilyRecovery, ACrashAtEveryStepLeavesTheDatabaseWholeAndARerunCompletes) {
  constexpr const char* ALL = "SELECT id, kind, deletedAt FROM entities ORDER BY id";
  // The end state whatever the crash point: t1 still deleted, the three others restored once. The
  // empty-set sign is how dump prints NULL.
  constexpr const char* RESTORED = "g1|tagGroup|∅\nt1|tag|2024-02-02\nt2|tag|∅\nt3|tag|∅\n";
  for (const char* step : {"recovery:insert", "recovery:committed", "recovery:reported"}) {
    SCOPED_TRACE(step);
    lumora::test::TempDir d;
    const fs::path p = d / "lumora-db.sqlite";
    {
      Raw raw(p);
      raw.migrate(db::latest_schema_version());
      raw.exec(row("t1", "tag", "w", "NULL", "n", "deletedAt", "'2024-02-02'"));
    }
    const fs::path audit_dir = audit_backups_dir(d.path());
    fs::create_directories(audit_dir);
    const fs::path file = audit_dir / "lumora-db-20240101-000000.json.bak";
    std::ofstream(file, std::ios::binary) << "[" + tag("t1") + "," + tag("t2") + "," + tag("t3") + "," +
                                                 tag("g1", "tagGroup") + "]";
    const std::string before = Raw(p).dump(ALL);
    auto restore = [&] {
      auto h = db::WorkspaceDb::open(p);
      if (!h) return;
      (void)recover_non_file_entities(**h, file);
    };
    EXPECT_TRUE(crash_at(step, restore));
    // recovery:insert falls inside the transaction, the other two steps after its commit.
    const bool committed = std::string(step) != "recovery:insert";
    {
      Raw raw(p);
      EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
      EXPECT_EQ(raw.dump(ALL), committed ? std::string(RESTORED) : before);
    }
    auto h = db::WorkspaceDb::open(p);
    ASSERT_TRUE(h);
    auto r = recover_non_file_entities(**h, file);
    ASSERT_TRUE(r) << r.error();
    // Looks up one kind in a list of pairs and gives 0 for a kind not listed. Both returns must
    // have the type of n, or the lambda's return type cannot be deduced.
    const auto count = [](const auto& list, const char* kind) {
      for (const auto& [k, n] : list)
        if (k == kind) return n;
      return std::uint64_t{0};
    };
    EXPECT_EQ(count(r->recovered, "tag"), committed ? 0u : 2u);
    EXPECT_EQ(count(r->recovered, "tagGroup"), committed ? 0u : 1u);
    // After a commit the rerun finds t1, t2 and t3; after a rollback just t1, so it restores the
    // other two itself.
    EXPECT_EQ(count(r->alreadyPresent, "tag"), committed ? 3u : 1u);
    EXPECT_EQ(Raw(p).dump(ALL), RESTORED);
  }
}

TEST_F(TagFamilyRecovery, UnreadableBackupsAnswerTheReadersErrorAndWriteNothing) {
  open_into_state();
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"truncated", "[" + tag("t1") + "," + tag("t2").substr(0, 20)},
      {"not UTF-8", "[" + tag("t1") + R"(,{"id":"t2","kind":"tag","name":")" + "\xC3\x28" + R"("}])"},
      {"deep nesting", "[" + tag("t1") + "," + deep + "]"},
      {"byte-order mark", "\xEF\xBB\xBF[" + tag("t1") + "]"},
      {"top-level object", R"({"id":"t1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backup(c.text);
    auto r = call("db_recover_non_file_entities_from_backup", {{"workspaceRoot", root()}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error().starts_with("parse backup: ")) << r.error();
    EXPECT_EQ(Raw(db_path).one("SELECT count(*) FROM entities"), "0");
  }
  // A duplicate key is read as the reader reads it (the last one counts):
  // one row, never two.
  backup("[" + tag("t1").replace(1, 0, R"("id":"t0",)") + "]");
  // The replace puts a second id right after the opening brace, so the object reads t0 first and
  // t1 later.
  auto r = call("db_recover_non_file_entities_from_backup", {{"workspaceRoot", root()}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(Raw(db_path).one("SELECT group_concat(id) FROM entities"), "t1");
}

TEST_F(TagFamilyRecovery, NoBackupGivesTheZeroReportEvenWithNoWorkspaceOpen) {
  // No database is open here. Without a backup file the command answers before it needs one; once
  // a file exists, even an empty list, it asks for the open workspace and fails.
  auto r = call("db_recover_non_file_entities_from_backup", {{"workspaceRoot", root()}});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value["backupPath"].is_null());
  // tag comes first in the zero report, unlike the sorted report of a real run, where it is at
  // index 1.
  EXPECT_EQ(r.value["recovered"][0], (nlohmann::json{"tag", 0}));
  backup("[]");
  EXPECT_EQ(call("db_recover_non_file_entities_from_backup", {{"workspaceRoot", root()}}).error(), "no workspace open");
}

}  // namespace
}  // namespace lumora::repair::test
