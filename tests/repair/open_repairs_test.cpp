// Databases from older versions open into the repaired state: duplicate
// paths merged after V11, the V16 group dedupe accounted for.
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "backup/file_ops.hpp"

#include "db/migrations_post.hpp"
#include "repair/path_dedupe_recovery.hpp"
#include "support/command_fixture.hpp"
#include "repair_fixture.hpp"

namespace lumora::repair::test {
namespace {

// Sorted by id so that two dumps compare as plain strings. updatedAt is left out because the
// migration sets it, so a database repaired now and a reference repaired a moment earlier still
// give the same text.
constexpr const char* ROWS =
    "SELECT id, kind, workspaceId, path, name, parentId, coverImageId, contentTags, customMetadata, rating "
    "FROM entities ORDER BY id";

// Two duplicate groups at V10: an image (survivor s1, three losers, one with
// unreadable metadata) and a folder (survivor d1, loser d2, whose child
// names the loser); a canvas covered by a losing image; two NULL-workspace
// twins that must stay.
void stage_duplicates(const fs::path& p) {
  // Stopping at version 10 leaves V11 for the test itself to run, through open(), Raw::migrate or
  // the shipped SQL. The connection closes when this function returns, before any of them starts.
  Raw raw(p);
  raw.migrate(10);
  // The repeated "b" is deliberate: the merge must keep the survivor's own tag list as it stands,
  // repeats included, and only append to it.
  raw.exec(row("s1", "file", "w", "/p", "a.jpg", "rating, contentTags, customMetadata",
               "5, '[\"b\",\"a\",\"b\"]', '{\"x\":1}'"));
  // Each value here tests one merge rule: tag "a" is already on s1, "c" is new but listed twice,
  // key y is new, and key x clashes with s1's value.
  raw.exec(row("s2", "file", "w", "/p", "a.jpg", "contentTags, customMetadata", "'[\"a\",\"c\",\"c\"]', '{\"y\":3,\"x\":2}'"));
  // This is valid JSON but an array, not an object, so there are no keys to merge. The repair is
  // expected to log it and carry on with s4.
  raw.exec(row("s3", "file", "w", "/p", "a.jpg", "customMetadata", "'[1,2]'"));
  raw.exec(row("s4", "file", "w", "/p", "a.jpg", "customMetadata", "'{\"z\":5}'"));
  raw.exec(row("d1", "directory", "w", "/", "p", "rating", "1"));
  raw.exec(row("d2", "directory", "w", "/", "p"));
  raw.exec(row("c1", "file", "w", "/p", "child.png", "parentId", "'d2'"));
  raw.exec(row("cv", "file", "w", "/p", "board.canvas", "coverImageId", "'s3'"));
  // row() writes the text NULL without quotes, so both twins hold a real SQL NULL as their
  // workspace. They match in every other grouping column and must still not be merged.
  raw.exec(row("n1", "file", "NULL", "/q", "x.jpg"));
  raw.exec(row("n2", "file", "NULL", "/q", "x.jpg"));
}

// Follows the whole repair through one open: the merged rows, the audit lines, the summary, the
// remembered report and the snapshot. A second open then shows that the work is not repeated.
TEST_F(RepairDb, PathDedupeMergesPointsAndAccountsOnceAtOpen) {
  stage_duplicates(db_path);
  // The sink collects messages only from its construction on, so it has to exist before the open
  // whose warnings are checked below.
  LogLines logs;
  auto h = open();
  ASSERT_TRUE(h);
  // Lets go of the workspace before the file is inspected through a separate plain connection.
  h.reset();

  Raw raw(db_path);
  // Ten rows were staged and four losers go (s2, s3, s4, d2), which leaves six. The inner query
  // sorts the rows before group_concat joins them.
  EXPECT_EQ(raw.one("SELECT group_concat(id) FROM (SELECT id FROM entities ORDER BY id)"), "c1,cv,d1,n1,n2,s1");
  // s1 keeps b, a, b untouched. From s2, "a" is already present and "c" is added once although it
  // is listed twice.
  EXPECT_EQ(raw.one("SELECT contentTags FROM entities WHERE id = 's1'"), R"(["b","a","b","c"])");
  // On a clash the survivor wins, so x stays 1 and not 2. y comes from s2 and z from s4, which
  // shows that the unreadable s3 between them did not stop the merge.
  EXPECT_EQ(raw.one("SELECT customMetadata FROM entities WHERE id = 's1'"), R"({"x":1,"y":3,"z":5})");
  // c1 named the losing folder d2 and cv the losing image s3. Both must be moved to the survivor,
  // or they would point at deleted rows.
  EXPECT_EQ(raw.one("SELECT parentId FROM entities WHERE id = 'c1'"), "d1");
  EXPECT_EQ(raw.one("SELECT coverImageId FROM entities WHERE id = 'cv'"), "s1");
  EXPECT_TRUE(logs.has("[MIGRATION] read_custom_meta: dropping unparseable customMetadata for id s3"));
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = '_dedupe_audit_pending'"), "0");

  auto logs_written = files("dedupe-audit-");
  ASSERT_EQ(logs_written.size(), 1u);
  // Timestamps come from the clock and are replaced by T, and the lines are sorted, so the check
  // covers the content of the account but not the order of its lines.
  std::vector<std::string> lines;
  for (auto& l : lines_of(logs_written[0])) lines.push_back(without_ts(l));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"kind":"directory","loserId":"d2","name":"p","path":"/","survivorId":"d1","ts":"T"})",
                       R"({"kind":"file","loserId":"s2","name":"a.jpg","path":"/p","survivorId":"s1","ts":"T"})",
                       R"({"kind":"file","loserId":"s3","name":"a.jpg","path":"/p","survivorId":"s1","ts":"T"})",
                       R"({"kind":"file","loserId":"s4","name":"a.jpg","path":"/p","survivorId":"s1","ts":"T"})"}));
  // files() matches from the start of the name, so a "group-dedupe-summary-" file would not be
  // counted here.
  auto summaries = files("dedupe-summary-");
  ASSERT_EQ(summaries.size(), 1u);
  auto summary = nlohmann::json::parse(std::ifstream(summaries[0]));
  // Groups are counted per survivor and rows per loser: s1 and d1 make 2 groups, and 3 + 1 losers
  // make 4 removed rows.
  EXPECT_EQ(summary["groupCount"], 2);
  EXPECT_EQ(summary["removedRowCount"], 4);
  EXPECT_EQ(summary["auditLogPath"], logs_written[0].string());
  auto last = last_dedupe_report(dir / "lumora-db.sqlite");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->removedRowCount, 4);
  // A snapshot of the database as it was before the deletes.
  std::size_t snapshots = 0;
  // The comparison adds 0 or 1 for each entry, so anything in the folder that does not end in
  // .sqlite is ignored.
  for (auto& e : fs::directory_iterator(dir / "lumora-backups"))
    snapshots += e.path().extension() == ".sqlite";
  EXPECT_EQ(snapshots, 1u);

  // The second open finds nothing staged and writes nothing.
  const std::string before = raw.dump(ROWS);
  ASSERT_TRUE(open());
  EXPECT_EQ(raw.dump(ROWS), before);
  EXPECT_EQ(files("dedupe-audit-").size(), 1u);
}

// The runner indexes V11's temporary tables as they appear; the rows it
// writes, and the staged pairs in their order, are those of the shipped
// text run as one batch.
TEST_F(RepairDb, V11WithItsIndexesWritesWhatTheShippedTextWrites) {
  // Two files get identical rows. One is migrated by the runner, the other by executing the V11
  // text directly, and then both are compared column by column.
  const fs::path plain = dir / "plain.sqlite";
  for (const auto& p : {db_path, plain}) {
    stage_duplicates(p);
    Raw raw(p);
    raw.exec(row("w1", "file", "w", "/r", "b.jpg", "width, sourceName", "10, 'web'"));
    raw.exec(row("w2", "file", "w", "/r", "b.jpg", "width, height, favourite", "30, 7, 1"));
    raw.exec(row("w3", "file", "w", "/r", "b.jpg", "height, notes, phash", "9, 'n', 'h'"));
    // Same path and name as w1 to w3 but another workspace, so it belongs to no group and adds no
    // staged pair.
    raw.exec(row("w4", "file", "w2", "/r", "b.jpg"));
  }
  std::string_view v11;
  for (const auto& m : db::embedded_migrations())
    if (m.version == 11) v11 = m.sql;
  // Stops here if the list holds no version 11 text. Otherwise the failure would only appear
  // further down, as a confusing difference between the two databases.
  ASSERT_FALSE(v11.empty());
  const std::string every =
      "SELECT id, kind, workspaceId, path, name, rating, favourite, sourceName, notes, width, height, phash, "
      "contentTags, customMetadata, coverImageId, parentId FROM entities ORDER BY id";
  Raw ours(db_path), shipped(plain);
  ours.migrate(11);
  shipped.exec("BEGIN;" + std::string(v11) + ";COMMIT;");
  EXPECT_EQ(ours.dump(every), shipped.dump(every));
  const std::string pairs = "SELECT survivor_id, loser_id FROM _dedupe_audit_pending ORDER BY rowid";
  EXPECT_EQ(ours.dump(pairs), shipped.dump(pairs));
  // Three image losers, one folder loser and two from the w1 to w3 group. The pairs are still
  // there because Raw::migrate runs only the migrations; the repair that drops the table belongs
  // to the open.
  EXPECT_EQ(ours.one("SELECT count(*) FROM _dedupe_audit_pending"), "6");
  // w3 carries the most metadata and takes its losers' values where it has none.
  EXPECT_EQ(ours.one("SELECT sourceName || ',' || favourite || ',' || width || ',' || height FROM entities "
                     "WHERE id = 'w3'"),
            "web,1,30,9");
  // The runner's temporary tables and their indexes must be gone afterwards, or they would stay on
  // the connection for whatever runs next.
  EXPECT_EQ(ours.one("SELECT count(*) FROM sqlite_temp_master"), "0");
}

// The staging table is written by hand with pairs the repair cannot apply. They must be passed
// over while the one usable pair is still carried out.
TEST_F(RepairDb, HalfDoneStagingRowsAreSkippedNotFatal) {
  {
    Raw raw(db_path);
    // With the schema already at the newest version the open has no migration left to run, so
    // whatever changes below is the work of the repair that reads the staged pairs.
    raw.migrate(db::latest_schema_version());
    raw.exec(row("keep", "file", "w", "/p", "a.jpg"));
    raw.exec(row("old", "file", "w", "/p", "a.jpg", "deletedAt, rating", "'2024-02-02', 3"));
    // Migrating through Raw leaves V11's own staging table behind, hence the drop first. The pairs
    // are, in order: a loser that does not exist, a survivor that does not exist, a row paired
    // with itself, and one that can be applied.
    raw.exec(
        "DROP TABLE IF EXISTS _dedupe_audit_pending;"
        "CREATE TABLE _dedupe_audit_pending (survivor_id TEXT NOT NULL, loser_id TEXT NOT NULL, PRIMARY KEY "
        "(survivor_id, loser_id));"
        "INSERT INTO _dedupe_audit_pending VALUES ('keep', 'gone'), ('gone', 'keep'), ('keep', 'keep'), "
        "('keep', 'old');");
  }
  LogLines logs;
  ASSERT_TRUE(open());
  Raw raw(db_path);
  // The row "old" is deleted but its rating of 3 is not carried over, so "keep" still shows no
  // rating. Filling plain columns is done by the migration's SQL, which did not see these rows.
  EXPECT_EQ(raw.one("SELECT group_concat(id || ':' || ifnull(rating, '-')) FROM entities"), "keep:-");
  // The table goes even though three pairs were skipped, so they are not tried again at the next
  // open.
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = '_dedupe_audit_pending'"), "0");
  EXPECT_TRUE(logs.has("skipped 3 staged pairs"));
  auto last = last_dedupe_report(db_path);
  ASSERT_TRUE(last);
  // Only the applied pair is counted; the three skipped ones appear in neither number.
  EXPECT_EQ(last->groupCount, 1);
  EXPECT_EQ(last->removedRowCount, 1);
}

// The code half of the repair merges tags and metadata and re-points
// references, but leaves every updatedAt as it was: only the migration's
// SQL half sets it.
TEST_F(RepairDb, PathDedupeCodeHalfKeepsUpdatedAt) {
  {
    Raw raw(db_path);
    raw.migrate(db::latest_schema_version());
    raw.exec(row("s", "file", "w", "/p", "a.jpg", "contentTags, customMetadata", "'[\"a\"]', '{\"x\":1}'"));
    raw.exec(row("l", "file", "w", "/p", "a.jpg", "contentTags, customMetadata", "'[\"b\"]', '{\"y\":2}'"));
    raw.exec(row("d1", "directory", "w", "/", "p"));
    raw.exec(row("d2", "directory", "w", "/", "p"));
    raw.exec(row("kid", "file", "w", "/p", "k.png", "parentId", "'d2'"));
    raw.exec(row("cv", "file", "w", "/p", "board.canvas", "coverImageId", "'l'"));
    // Gives each row its own old date from its rowid, for example 2023-05-03 for rowid 3. A
    // rewritten time, or one copied from another row, would then show.
    raw.exec("UPDATE entities SET updatedAt = '2023-05-0' || rowid || 'T00:00:00.000Z'");
    raw.exec(
        "DROP TABLE IF EXISTS _dedupe_audit_pending;"
        "CREATE TABLE _dedupe_audit_pending (survivor_id TEXT NOT NULL, loser_id TEXT NOT NULL, PRIMARY KEY "
        "(survivor_id, loser_id));"
        "INSERT INTO _dedupe_audit_pending VALUES ('s', 'l'), ('d1', 'd2');");
  }
  // Covers the two survivors and the two rows whose references are moved. The losers are left out
  // because they no longer exist after the open.
  constexpr const char* TIMES = "SELECT id, updatedAt FROM entities WHERE id IN ('s', 'd1', 'kid', 'cv') ORDER BY id";
  const std::string before = Raw(db_path).dump(TIMES);
  ASSERT_TRUE(open());
  Raw raw(db_path);
  // Confirms that the repair really did its work, since unchanged times would prove nothing if no
  // row had been touched. The symbol ∅ is how dump() writes NULL.
  EXPECT_EQ(raw.dump("SELECT id, contentTags, customMetadata, parentId, coverImageId FROM entities ORDER BY id"),
            "cv|∅|∅|∅|s\nd1|∅|∅|∅|∅\nkid|∅|∅|d1|∅\ns|[\"a\",\"b\"]|{\"x\":1,\"y\":2}|∅|∅\n");
  EXPECT_EQ(raw.dump(TIMES), before);
}

// An image in three groups at V15; V16 keeps the newest membership and drops
// the two containers left empty; the open writes the account.
void stage_groups(const fs::path& p) {
  // Version 15 is the last step before the group dedupe, so the next open runs V16 and then writes
  // its account.
  Raw raw(p);
  raw.migrate(15);
  raw.exec(row("img", "file", "w", "/p", "a.jpg"));
  for (const char* g : {"g1", "g2", "g3"}) raw.exec(row(g, "linkContainer", "w", "NULL", g));
  // The three creation dates differ, so the newest membership is clear: l3 stays, l1 and l2 are
  // soft-deleted, and g1 and g2 are left without members.
  raw.exec(
      "INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) VALUES "
      "('l1', 'w', 'img', 'g1', 'member-of', '2024-01-01', '2024-01-01'),"
      "('l2', 'w', 'img', 'g2', 'member-of', '2024-01-02', '2024-01-02'),"
      "('l3', 'w', 'img', 'g3', 'member-of', '2024-01-03', '2024-01-03')");
}

TEST_F(RepairDb, GroupDedupeAccountIsWrittenOnceAndReadBack) {
  stage_groups(db_path);
  ASSERT_TRUE(open());
  auto logs_written = files("group-dedupe-audit-");
  ASSERT_EQ(logs_written.size(), 1u);
  std::vector<std::string> lines;
  for (auto& l : lines_of(logs_written[0])) lines.push_back(without_ts(l));
  // Link lines first, then container lines; within each the staged order.
  ASSERT_EQ(lines.size(), 4u);
  // Each half is sorted on its own, so a container line among the first two would still fail. The
  // size check above must come first, because begin() + 2 is only valid with enough lines.
  std::sort(lines.begin(), lines.begin() + 2);
  std::sort(lines.begin() + 2, lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                R"({"event":"link-soft-deleted","fromId":"img","linkCreatedAt":"2024-01-01","linkId":"l1","toId":"g1","ts":"T"})",
                R"({"event":"link-soft-deleted","fromId":"img","linkCreatedAt":"2024-01-02","linkId":"l2","toId":"g2","ts":"T"})",
                R"({"containerCreatedAt":"2024-01-01T00:00:00.000Z","containerId":"g1","event":"container-dropped","ts":"T"})",
                R"({"containerCreatedAt":"2024-01-01T00:00:00.000Z","containerId":"g2","event":"container-dropped","ts":"T"})"}));

  // These commands take the workspace root rather than an open database, so a fixture that has
  // opened nothing can still find the report and the log.
  lumora::test::CommandFixture f;
  auto r = f.call("db_get_last_group_dedupe_report", {{"workspaceRoot", dir.path().string()}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["softDeletedLinkCount"], 2);
  EXPECT_EQ(r.value["droppedContainerCount"], 2);
  EXPECT_EQ(r.value["auditLogPath"], logs_written[0].string());
  auto p = f.call("db_group_dedupe_audit_log_path", {{"workspaceRoot", dir.path().string()}});
  EXPECT_EQ(p.value, logs_written[0].string());
  ASSERT_TRUE(open());
  EXPECT_EQ(files("group-dedupe-audit-").size(), 1u);
}

// The migrations run on empty tables, and the reports must still exist with zero counts. As the
// audit folder is not even created, those reports cannot come from a summary file.
TEST_F(RepairDb, NewDatabaseRemembersZeroReportsAndWritesNothing) {
  ASSERT_TRUE(open());
  EXPECT_EQ(last_dedupe_report(db_path), (db::DedupePostReport{0, 0, std::nullopt}));
  EXPECT_EQ(last_group_dedupe_report(db_path), (db::GroupDedupeReport{0, 0, std::nullopt}));
  EXPECT_FALSE(fs::exists(audit));
}

// The audit folder's place is taken by a file: the repairs still run, the
// failures are logged, and no report claims an audit log.
TEST_F(RepairDb, UnwritableAuditFolderKeepsRepairAndSaysSo) {
  stage_groups(db_path);
  // Only the parent folder is made; a plain file then takes the audit folder's own name, so
  // creating the folder fails for every user, root included.
  fs::create_directories(audit.parent_path());
  std::ofstream(audit) << "x";
  LogLines logs;
  ASSERT_TRUE(open());
  EXPECT_TRUE(logs.has("[DB][V16-POST] cannot create backup dir"));
  EXPECT_TRUE(logs.has("[DB][V16-POST] persist summary failed"));
  auto last = last_group_dedupe_report(db_path);
  ASSERT_TRUE(last);
  // The counts describe the data changes, which went through, while the empty path says that no
  // log backs them up.
  EXPECT_EQ(last->softDeletedLinkCount, 2);
  EXPECT_FALSE(last->auditLogPath);
  // The staging table is dropped although its account could not be written, so a failed log does
  // not make later opens try again.
  Raw raw(db_path);
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = '_group_dedupe_audit_pending'"), "0");
}

// The audit folder read-only, or on a full volume, at an open that repairs:
// the repair's data changes stand, each failed file is a warn line, and
// neither the report nor a summary claims an audit log.
struct AuditFolderFault {
  const char* name;
  bool full;  // else read-only
  const char* open_line;  // the audit writer's own warn line
};

// Every write finds the volume full.
class FullVolume {
 public:
  // Installing a hook returns the one that was there, which is kept for the destructor. Only
  // writes get ENOSPC; a result of 0 lets opening, creating folders and renaming go ahead, so the
  // failure comes after the log file has been opened.
  FullVolume()
      : previous_(backup::FileOps::set_hook_for_tests(
            [](backup::FileOp op, const fs::path&) { return op == backup::FileOp::Write ? ENOSPC : 0; })) {}
  // Puts the earlier hook back, because the hook outlives this object and would otherwise go on
  // failing writes in later tests.
  ~FullVolume() { backup::FileOps::set_hook_for_tests(std::move(previous_)); }

 private:
  backup::FileOpHook previous_;
};

TEST_F(RepairDb, ReadOnlyOrFullAuditFolderKeepsRepairAndSaysSo) {
  // The two faults strike at different moments, hence the different messages: a read-only folder
  // refuses the file at opening, a full volume only when the data is written.
  const AuditFolderFault faults[] = {
      {"read-only", false, "open audit log failed for"},
      {"full", true, "audit log flush failed: No space left on device"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    // The fault lasts just as long as the open. Its guard is destroyed when this lambda returns,
    // so the checks afterwards, and the second open in the group case, see a normal folder.
    const auto under_fault = [&](const fs::path& audit_dir, const std::function<void()>& open_it) {
      std::optional<ReadOnlyFolder> ro;
      std::optional<FullVolume> full;
      if (fault.full) full.emplace(); else ro.emplace(audit_dir);
      open_it();
    };
    // With the error code overload a missing folder gives an empty range and a count of 0 instead
    // of an exception.
    const auto summaries_in = [](const fs::path& audit_dir, std::string_view prefix) {
      std::size_t n = 0;
      std::error_code ec;
      for (auto& e : fs::directory_iterator(audit_dir, ec))
        n += e.path().filename().string().starts_with(prefix) && e.path().extension() == ".json";
      return n;
    };
    {
      SCOPED_TRACE("path dedupe");
      // Each fault and each repair gets its own folder, so no report or file from one round can
      // satisfy the checks of another.
      lumora::test::TempDir d;
      const fs::path p = d / "lumora-db.sqlite";
      const fs::path audit_dir = audit_backups_dir(d.path());
      stage_duplicates(p);
      LogLines logs;
      // ASSERT_TRUE leaves only this inner lambda when it fails, so the guards are still removed
      // and the checks below still run.
      under_fault(audit_dir, [&] { ASSERT_TRUE(db::WorkspaceDb::open(p)); });
      Raw raw(p);
      // The same six rows as after an undisturbed repair: the audit failure must cost nothing but
      // the audit.
      EXPECT_EQ(raw.one("SELECT group_concat(id) FROM (SELECT id FROM entities ORDER BY id)"), "c1,cv,d1,n1,n2,s1");
      EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = '_dedupe_audit_pending'"), "0");
      EXPECT_TRUE(logs.has(std::string("[DB][V11-POST] ") + fault.open_line));
      EXPECT_TRUE(logs.has("[DB][V11-POST] persist summary failed"));
      EXPECT_TRUE(logs.has("[DB][V11-POST] complete: removed 4 losers across 2 groups, audit_log=<none>"));
      EXPECT_FALSE(logs.has("[DB][V11-POST] wrote audit log"));
      EXPECT_EQ(last_dedupe_report(p), (db::DedupePostReport{2, 4, std::nullopt}));
      EXPECT_EQ(summaries_in(audit_dir, "dedupe-summary-"), 0u);
    }
    {
      SCOPED_TRACE("group dedupe");
      lumora::test::TempDir d;
      const fs::path p = d / "lumora-db.sqlite";
      const fs::path audit_dir = audit_backups_dir(d.path());
      stage_groups(p);
      LogLines logs;
      under_fault(audit_dir, [&] { ASSERT_TRUE(db::WorkspaceDb::open(p)); });
      Raw raw(p);
      EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = '_group_dedupe_audit_pending'"), "0");
      // Soft-deleted links keep their row with deletedAt set, so the filter leaves the newest
      // membership alone.
      EXPECT_EQ(raw.one("SELECT group_concat(id) FROM entity_link WHERE deletedAt IS NULL"), "l3");
      EXPECT_TRUE(logs.has(std::string("[DB][V16-POST] ") + fault.open_line));
      EXPECT_TRUE(logs.has("[DB][V16-POST] persist summary failed"));
      EXPECT_TRUE(logs.has("[DB][V16-POST] complete: soft_deleted=2 dropped=2 audit=<none>"));
      EXPECT_FALSE(logs.has("[DB][V16-POST] wrote audit log"));
      EXPECT_EQ(last_group_dedupe_report(p), (db::GroupDedupeReport{2, 2, std::nullopt}));
      EXPECT_EQ(summaries_in(audit_dir, "group-dedupe-summary-"), 0u);
      // The staged account is gone with the table: the next open writes none.
      ASSERT_TRUE(db::WorkspaceDb::open(p));
      EXPECT_EQ(summaries_in(audit_dir, "group-dedupe-summary-"), 0u);
    }
  }
}

// A summary lookup reads the newest file only, exactly by name.
TEST_F(RepairDb, SummaryLookupIsExactAndNewestOnly) {
  fs::create_directories(audit);
  // No database is opened at this path, so no open has left a report for it and the answer must
  // come from the summary files.
  const fs::path other = dir / "elsewhere" / "lumora-db.sqlite";
  const fs::path other_audit = audit_backups_dir(other.parent_path());
  fs::create_directories(other_audit);
  // Sets the file's age explicitly, since files written one after another could otherwise carry
  // nearly equal times and leave "newest" to chance.
  auto put = [](const fs::path& p, const std::string& text, int age_s) {
    std::ofstream(p, std::ios::binary) << text;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  };
  put(other_audit / "dedupe-summary-20240101-000000.json", R"({"groupCount":1,"removedRowCount":2})", 100);
  EXPECT_EQ(last_dedupe_report(other), (db::DedupePostReport{1, 2, std::nullopt}));
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"Dedupe-summary-20240102-000000.json", R"({"groupCount":9,"removedRowCount":9})"},
               {"dedupe-summary-20240103-000000.JSON", R"({"groupCount":9,"removedRowCount":9})"},
               {"group-dedupe-summary-20240104-000000.json", R"({"softDeletedLinkCount":1})"}};
  // All three are newer than the valid summary (10 seconds old against 100) but differ by a
  // capital letter, an upper-case ending or a longer prefix. If any were accepted, the result
  // would no longer be 1 and 2.
  for (const auto& c : cases) put(other_audit / c.name, c.text, 10);
  EXPECT_EQ(last_dedupe_report(other), (db::DedupePostReport{1, 2, std::nullopt}));
  // The name is right and the file is the newest, but its text starts with a UTF-8 byte order mark
  // and is not accepted. The expected answer is no report at all, not a return to the older
  // readable file.
  put(other_audit / "dedupe-summary-20240105-000000.json", "\xEF\xBB\xBF{\"groupCount\":3,\"removedRowCount\":3}", 1);
  EXPECT_FALSE(last_dedupe_report(other));
}

// The dry run counts what the repair would merge now, changing nothing.
TEST_F(RepairDb, DryRunCountsGroupsAndMigrationChecksAnswer) {
  // The rows are still at version 10, so the dry run has to find the groups itself instead of
  // reading pairs staged by V11.
  stage_duplicates(db_path);
  auto c = db::Connection::open(db_path);
  ASSERT_TRUE(c);
  auto r = dedupe_audit_dry_run(*c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)["groupCount"], 2);
  EXPECT_EQ((*r)["removedRowCount"], 4);
  // Counts groups and not rows: the image group is 1 here although it has three losers.
  EXPECT_EQ((*r)["perKind"].dump(), R"({"directory":1,"file":1})");
  ASSERT_EQ((*r)["sampleGroups"].size(), 2u);
  EXPECT_EQ((*r)["sampleGroups"][0].dump(),
            R"({"workspaceId":"w","kind":"directory","path":"/","name":"p","survivorId":"d1","loserIds":["d2"]})");
  EXPECT_EQ((*r)["sampleGroups"][1]["survivorId"], "s1");
  EXPECT_EQ((*r)["sampleGroups"][1]["loserIds"].size(), 3u);
  // All ten staged rows are still there, which shows that the dry run deleted nothing.
  EXPECT_EQ(Raw(db_path).one("SELECT count(*) FROM entities"), "10");

  lumora::test::CommandFixture f;
  EXPECT_EQ(f.call("db_dedupe_audit_run").error(), "no workspace open");
  auto d = f.call("db_get_divergent_migrations");
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.value.is_array());
  // A root that does not exist gives null rather than a path to a file that is not there.
  EXPECT_TRUE(f.call("db_dedupe_audit_log_path", {{"workspaceRoot", (dir / "none").string()}}).value.is_null());
}

// A child killed at each step of the path dedupe leaves the database as it
// was (or repaired, past the commit); the next open repairs it fully.
TEST_F(RepairDb, PathDedupeSurvivesACrashAtEveryStep) {
  // An undisturbed repair of the same rows serves as the reference that every crashed and reopened
  // database must match.
  lumora::test::TempDir ref_dir;
  stage_duplicates(ref_dir / "lumora-db.sqlite");
  ASSERT_TRUE(db::WorkspaceDb::open(ref_dir / "lumora-db.sqlite"));
  const std::string repaired = Raw(ref_dir / "lumora-db.sqlite").dump(ROWS);

  for (const char* step : {"v11:begin", "v11:merged", "v11:references", "v11:audit", "v11:deleted", "v11:committed"}) {
    SCOPED_TRACE(step);
    lumora::test::TempDir d;
    const fs::path p = d / "lumora-db.sqlite";
    stage_duplicates(p);
    std::string staged;
    {
      Raw raw(p);
      // V11's SQL is committed before the repair begins, so a crash falls back to this state and
      // not to version 10. The block closes the connection before the fork, as SQLite connections
      // must not be carried into a child process.
      raw.migrate(11);  // the state the repair starts from
      staged = raw.dump(ROWS);
    }
    // True only if the child reached the step and ended there, so a step name that is no longer
    // reported fails here instead of testing nothing.
    EXPECT_TRUE(crash_at(step, [&] { (void)db::WorkspaceDb::open(p); }));
    {
      Raw raw(p);
      EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
      // The repair is one transaction: a death at any of the first five steps shows none of its
      // changes, and only the last one, after the commit, shows them all.
      EXPECT_EQ(raw.dump(ROWS), std::string(step) == "v11:committed" ? repaired : staged);
    }
    ASSERT_TRUE(db::WorkspaceDb::open(p));
    EXPECT_EQ(Raw(p).dump(ROWS), repaired);
  }
}

// The link changes are made by V16's SQL, so what a crash puts at risk here is the account of
// them. The number of audit files is not checked, only that the table is gone and the counts are
// right.
TEST_F(RepairDb, GroupDedupeAccountSurvivesACrashAtEveryStep) {
  for (const char* step : {"v16:audit", "v16:summary", "v16:committed"}) {
    SCOPED_TRACE(step);
    lumora::test::TempDir d;
    const fs::path p = d / "lumora-db.sqlite";
    stage_groups(p);
    EXPECT_TRUE(crash_at(step, [&] { (void)db::WorkspaceDb::open(p); }));
    EXPECT_EQ(Raw(p).one("PRAGMA integrity_check"), "ok");
    ASSERT_TRUE(db::WorkspaceDb::open(p));
    Raw raw(p);
    EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = '_group_dedupe_audit_pending'"), "0");
    EXPECT_EQ(raw.one("SELECT group_concat(id) FROM entity_link WHERE deletedAt IS NULL"), "l3");
    auto last = last_group_dedupe_report(p);
    ASSERT_TRUE(last);
    // Anything the killed child held in memory is lost with it, so the parent can only get this 2
    // from what was on disk, whichever step the child reached.
    EXPECT_EQ(last->softDeletedLinkCount, 2);
  }
}

}  // namespace
}  // namespace lumora::repair::test
