// The open-with-recovery outcomes on real files: assessment, snapshot
// choice and restore.
#include "backup/recovery.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "base/time.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::backup::test {
namespace {

using Type = RecoveryDecision::Type;

// Both accessors only build paths, and nothing is created on disk until a test does so. A test
// that writes no file therefore starts from a missing database and a missing backups folder.
class Recovery : public NoSleep {
 protected:
  fs::path db() const { return tmp_ / WORKSPACE_DB_FILE; }
  fs::path backups() const { return tmp_ / WORKSPACE_BACKUPS_DIR; }
  std::uint32_t v() const { return current_schema_version(); }
};

// Directory iteration order is unspecified, so the names are sorted. Tests can then compare whole
// lists or rely on positions.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Uses one number as both primary and extended code. The fixed message "x" is what later shows up
// in a reason as "sqlite error: x".
BackupError sqlite_failure(int code) { return BackupError::sqlite(db::SqliteError::failure(code, code, "x")); }

TEST_F(Recovery, HealthyDatabaseOpensAsIsWithoutReadingSnapshots) {
  make_db(db());
  // An unreadable backups folder must not matter for a healthy file.
  fs::create_directories(backups());
  write_text(backups() / "junk.sqlite", "not a db");
  auto o = assess_database(db(), backups(), v());
  ASSERT_TRUE(o) << o.error().display();
  EXPECT_EQ(o->action.type, Type::OpenAsIs);
  // The ordered JSON type keeps insertion order, so this string comparison also pins the order of
  // the keys. An absent integrity error must be written as null, not left out.
  nlohmann::ordered_json j = *o;
  EXPECT_EQ(j.dump(),
            R"({"action":{"type":"openAsIs"},"diagnostics":{"dbPresent":true,"integrityOk":true,"integrityError":null,"backupsFound":0,"backupsValid":0,"schemaMismatchSkipped":0}})");
}

TEST_F(Recovery, MissingDatabaseWithoutSnapshotsHasNoBackup) {
  // The first pass has no backups folder at all and the second has an empty one. Neither is an
  // error, and both must give the same answer.
  for (bool make_folder : {false, true}) {
    if (make_folder) fs::create_directories(backups());
    auto o = assess_database(db(), backups(), v());
    ASSERT_TRUE(o);
    EXPECT_EQ(o->action.type, Type::NoBackupAvailable);
    // With no database and no snapshots, the diagnostics must stay equal to a default-constructed
    // value, error text included.
    EXPECT_EQ(o->diagnostics, DbAssessment{});
  }
}

TEST_F(Recovery, NewerSchemaSnapshotIsSkippedForTheNextNewest) {
  // The newest snapshot has a schema one above the current one and is passed over, so the one at
  // 2000 wins against the one at 1000. An older schema still counts as valid, which gives 3 found
  // = 2 valid + 1 skipped.
  make_snapshot(backups(), "db-c", 3000, v() + 1, "too-new");
  const fs::path chosen = make_snapshot(backups(), "db-b", 2000, v(), "b");
  make_snapshot(backups(), "db-a", 1000, v() - 1, "a");
  auto o = assess_database(db(), backups(), v());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action, RecoveryDecision::restore_from_backup(chosen));
  EXPECT_EQ(o->diagnostics.backupsFound, 3u);
  EXPECT_EQ(o->diagnostics.backupsValid, 2u);
  EXPECT_EQ(o->diagnostics.schemaMismatchSkipped, 1u);
  EXPECT_FALSE(o->diagnostics.dbPresent);

  // Only too-new snapshots: as if there were none.
  lumora::test::TempDir other;
  make_snapshot(other.path(), "db-x", 1, v() + 1);
  auto none = latest_valid_backup(other.path(), v(), {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->action.type, Type::NoBackupAvailable);
  EXPECT_EQ(none->diagnostics.schemaMismatchSkipped, 1u);
}

TEST_F(Recovery, DamagedDatabaseIsRestoredAndMovedAsideWithReportKept) {
  write_text(db(), std::string(8192, 'x'));  // not a database
  write_text(path_with_suffix(db(), "-wal"), "old wal");
  const fs::path snap = make_snapshot(backups(), "db-20250101T000000000Z-dev1-abc", 1234, v(), "restored");

  auto o = assess_database(db(), backups(), v());
  ASSERT_TRUE(o);
  ASSERT_EQ(o->action.type, Type::RestoreFromBackup);
  EXPECT_TRUE(o->diagnostics.dbPresent);
  EXPECT_FALSE(o->diagnostics.integrityOk);
  ASSERT_TRUE(o->diagnostics.integrityError);
  // The wording comes from SQLite's own message for a file without its header. It shows that the
  // cause reaches the diagnostics and is not replaced by a general failure text.
  EXPECT_NE(o->diagnostics.integrityError->find("not a database"), std::string::npos) << *o->diagnostics.integrityError;

  // Assessing only decides, and the files change here. The path must be the one the assessment
  // chose, which is why the action type is asserted before it is used.
  auto r = execute_restore(db(), o->action.backup_path);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(read_marker(db()), "restored");
  ASSERT_TRUE(r->corruptDbMovedTo);
  const std::string aside = r->corruptDbMovedTo->filename().string();
  // A reverse search limited to position 0 is a prefix test.
  EXPECT_EQ(aside.rfind("lumora-db.sqlite.corrupt-", 0), 0u) << aside;
  // The stamp comes from the clock, so only the length can be checked: 25 characters of prefix, 18
  // of stamp and 7 of extension make 50.
  EXPECT_EQ(aside.size(), std::string("lumora-db.sqlite.corrupt-20250101T000000000.sqlite").size());
  EXPECT_EQ(slurp(*r->corruptDbMovedTo), std::string(8192, 'x'));  // kept, not deleted
  // SQLite finds a WAL by the database name plus "-wal". The old WAL has to take the new name of
  // its database, or the pair set aside could no longer be opened together.
  EXPECT_EQ(slurp(path_with_suffix(*r->corruptDbMovedTo, "-wal")), "old wal");
  EXPECT_FALSE(fs::exists(path_with_suffix(db(), "-wal")));
  EXPECT_FALSE(fs::exists(path_with_suffix(db(), ".restoring.tmp")));
  EXPECT_TRUE(fs::exists(snap));  // the snapshot stays
  EXPECT_EQ(r->manifest.createdAtMs, 1234);

  // Reports are kept per workspace id. Storing one for ws-1 must not make one appear for ws-2, and
  // only the explicit clear removes it.
  take_restore_report("ws-1", *r);
  auto kept = last_restore_report("ws-1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, *r);
  EXPECT_FALSE(last_restore_report("ws-2"));
  EXPECT_TRUE(last_restore_report("ws-1"));  // reading keeps it
  clear_last_restore_report("ws-1");
  EXPECT_FALSE(last_restore_report("ws-1"));
}

TEST_F(Recovery, DamagedDatabaseWithoutSnapshotIsLeftAlone) {
  write_text(db(), std::string(8192, 'x'));
  auto o = assess_database(db(), backups(), v());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action.type, Type::NoBackupAvailable);
  EXPECT_TRUE(o->diagnostics.dbPresent);
  // With nothing to restore from, the damaged file may be the only copy of the data, so the
  // assessment must leave every byte in place.
  EXPECT_EQ(slurp(db()), std::string(8192, 'x'));
}

TEST_F(Recovery, IntegrityFailureReasonHasNoPath) {
  make_db(db());
  {
    // Point an index at another column: rows and index entries disagree.
    auto c = db::Connection::open(db());
    // With writable_schema on, the UPDATE changes only the index's text and rebuilds nothing. The
    // index still holds 1 and 3 from column a, while the schema now promises 2 and 4 from column
    // b. The file opens normally, so only a real integrity check notices. The block closes the
    // connection before the assessment opens its own.
    ASSERT_TRUE(c->exec("CREATE TABLE t(a, b); CREATE INDEX ti ON t(a);"
                        "INSERT INTO t VALUES (1, 2), (3, 4);"
                        "PRAGMA writable_schema=ON;"
                        "UPDATE sqlite_master SET sql='CREATE INDEX ti ON t(b)' WHERE name='ti';"));
  }
  auto o = assess_database(db(), backups(), v());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action.type, Type::NoBackupAvailable);
  ASSERT_TRUE(o->diagnostics.integrityError);
  EXPECT_EQ(o->diagnostics.integrityError->find(tmp_.path().string()), std::string::npos);
  EXPECT_FALSE(o->diagnostics.integrityError->empty());
}

TEST_F(Recovery, DirectoryAtDatabasePathIsInaccessibleEvenWithSnapshots) {
  fs::create_directories(db());
  make_snapshot(backups(), "db-a", 1, v());
  auto o = assess_database(db(), backups(), v());
  ASSERT_TRUE(o);
  ASSERT_EQ(o->action.type, Type::Inaccessible);
  EXPECT_EQ(o->diagnostics.integrityError, o->action.reason);
  // One snapshot exists, yet the count is 0: an inaccessible database ends the assessment before
  // the backups folder is looked at.
  EXPECT_EQ(o->diagnostics.backupsFound, 0u);
  EXPECT_TRUE(fs::is_directory(db()));
}

TEST_F(Recovery, UnreadableFolderIsInaccessibleNotAbsent) {
  // A database path under a regular file: ENOTDIR is absence; a loop of
  // links (ELOOP) is not, and must never lead to a restore.
  make_snapshot(backups(), "db-a", 1, v());
  fs::create_symlink(tmp_ / "loop", tmp_ / "loop");
  auto o = assess_database(tmp_ / "loop" / WORKSPACE_DB_FILE, backups(), v());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action.type, Type::Inaccessible);
  // The flag is false here although the database is not known to be absent. Callers must go by the
  // action type and not read this flag as proof of absence.
  EXPECT_FALSE(o->diagnostics.dbPresent);

  write_text(tmp_ / "file", "x");
  auto absent = assess_database(tmp_ / "file" / WORKSPACE_DB_FILE, backups(), v());
  ASSERT_TRUE(absent);
  // A regular file in the middle of the path means that no database can exist below it, so
  // restoring overwrites nothing.
  EXPECT_EQ(absent->action.type, Type::RestoreFromBackup);
}

TEST_F(Recovery, BusyWalIsNeverQuarantined) {
  make_db(db(), "live", /*wal=*/true);
  // A writer in exclusive locking mode holds the database: readers get BUSY.
  auto holder = db::Connection::open(db());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN; INSERT INTO test_marker VALUES ('uncommitted');"));
  const fs::path wal = path_with_suffix(db(), "-wal");
  ASSERT_TRUE(fs::exists(wal));
  make_snapshot(backups(), "db-a", 1, v());

  // The plain check and the one with its own retry must both end in a single wait, so the two
  // retry layers may not add up.
  for (const DbCheck& check : {DbCheck(integrity_check), DbCheck(probe_database_with_retry)}) {
    // Cleared on each pass so that the second check is not charged with the first one's wait.
    recorded_sleeps().clear();
    auto o = assess_database(db(), backups(), v(), check);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->action.type, Type::Inaccessible) << o->action.reason;
    EXPECT_NE(o->action.reason.find("locked"), std::string::npos) << o->action.reason;
    EXPECT_TRUE(fs::exists(wal));
    EXPECT_EQ(recorded_sleeps(), std::vector{std::chrono::milliseconds(150)});  // one retry
  }
  for (const auto& n : names_in(tmp_.path())) EXPECT_EQ(n.find("quarantine"), std::string::npos) << n;
}

TEST_F(Recovery, QuarantineOfAForeignWalOpensTheDatabase) {
  make_db(db());
  const fs::path wal = path_with_suffix(db(), "-wal"), shm = path_with_suffix(db(), "-shm");
  write_text(wal, "foreign wal");
  write_text(shm, "foreign shm");
  // Stands in for the engine: an I/O failure while the sidecars are there.
  DbCheck check = [&](const fs::path&) -> BackupStatus {
    // Fails only while the WAL is in place. An OpenAsIs result therefore proves that the sidecars
    // were moved first and the check was then run again.
    if (fs::exists(wal)) return Err{sqlite_failure(SQLITE_IOERR)};
    return {};
  };
  auto o = assess_database(db(), backups(), v(), check);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action.type, Type::OpenAsIs);
  EXPECT_TRUE(o->diagnostics.integrityOk);
  EXPECT_FALSE(fs::exists(wal));
  std::vector<std::string> q;
  for (const auto& n : names_in(tmp_.path()))
    if (n.find(".quarantine-") != std::string::npos) q.push_back(n);
  // Must stop the test on a mismatch, because the lines below index both entries.
  ASSERT_EQ(q.size(), 2u);
  // One stamp for both sidecars.
  EXPECT_EQ(q[0].substr(q[0].find(".quarantine-")), q[1].substr(q[1].find(".quarantine-")));
  // Names are sorted and "-shm" comes before "-wal", so the first entry is the shm file.
  EXPECT_EQ(q[0].rfind("lumora-db.sqlite-shm.quarantine-", 0), 0u);
}

TEST_F(Recovery, QuarantineThatDoesNotHelpIsUndone) {
  make_db(db());
  const fs::path wal = path_with_suffix(db(), "-wal");
  write_text(wal, "wal");
  int calls = 0;
  DbCheck check = [&](const fs::path&) -> BackupStatus {
    ++calls;
    // The first call returns a code that allows quarantine, and the second one fails after the
    // move. The sidecar then has to go back under its old name, with no third attempt.
    return Err{sqlite_failure(calls == 1 ? SQLITE_CANTOPEN : SQLITE_IOERR)};
  };
  auto o = assess_database(db(), backups(), v(), check);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action.type, Type::Inaccessible);
  EXPECT_EQ(o->action.reason, "sqlite error: x");  // the first error
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(slurp(wal), "wal");
  // Just the database and its WAL remain, so no quarantine name is left behind.
  EXPECT_EQ(names_in(tmp_.path()).size(), 2u);
}

TEST_F(Recovery, FullDiskAndBusyAreAccessNotDamage) {
  // Access means the file could not be reached and says nothing about its content, so it must not
  // lead to a restore. Quarantine is narrower: each row that allows it is also an access failure,
  // but busy, full disk and out of memory are not cured by moving a WAL.
  struct Case {
    int code;
    bool access;
    bool quarantine;
  } cases[] = {
      {SQLITE_PERM, true, true},       {SQLITE_READONLY, true, true}, {SQLITE_IOERR, true, true},
      {SQLITE_CANTOPEN, true, true},   {SQLITE_BUSY, true, false},    {SQLITE_LOCKED, true, false},
      {SQLITE_FULL, true, false},      {SQLITE_NOMEM, true, false},   {SQLITE_CORRUPT, false, false},
      {SQLITE_NOTADB, false, false},   {SQLITE_ERROR, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_access_failure(sqlite_failure(c.code)), c.access) << c.code;
    EXPECT_EQ(quarantine_may_help(sqlite_failure(c.code)), c.quarantine) << c.code;
  }
  // Extended codes count by their primary code.
  EXPECT_TRUE(is_busy_or_locked(BackupError::sqlite(db::SqliteError::failure(SQLITE_BUSY, SQLITE_BUSY_RECOVERY, ""))));
  EXPECT_TRUE(is_access_failure(BackupError::io(EACCES)));
  EXPECT_FALSE(is_access_failure(BackupError::integrity_check_failed("p", "r")));

  // The same rule through the whole assessment. A WAL that could be moved and a usable snapshot
  // are both on offer, and a full disk must lead to neither being used.
  make_db(db());
  write_text(path_with_suffix(db(), "-wal"), "wal");
  make_snapshot(backups(), "db-a", 1, v());
  auto o = assess_database(db(), backups(), v(),
                           [](const fs::path&) -> BackupStatus { return Err{sqlite_failure(SQLITE_FULL)}; });
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action.type, Type::Inaccessible);
  EXPECT_TRUE(fs::exists(path_with_suffix(db(), "-wal")));
}

TEST_F(Recovery, RestoreOfAMissingDatabaseDropsLeftoverSidecars) {
  // If these stayed, SQLite would pair them by name with the restored database, to which they do
  // not belong.
  write_text(path_with_suffix(db(), "-wal"), "stale");
  write_text(path_with_suffix(db(), "-shm"), "stale");
  const fs::path snap = make_snapshot(backups(), "db-a", 77, v(), "restored");
  auto r = execute_restore(db(), snap);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->corruptDbMovedTo);
  EXPECT_EQ(read_marker(db()), "restored");
  EXPECT_FALSE(fs::exists(path_with_suffix(db(), "-wal")));
  nlohmann::ordered_json j = *r;
  EXPECT_TRUE(j["corruptDbMovedTo"].is_null());
  EXPECT_EQ(j["manifest"]["createdAtMs"], 77);
  EXPECT_EQ(j.begin().key(), "restoredFrom");
}

TEST_F(Recovery, BadSnapshotLeavesTheDatabaseUntouched) {
  make_db(db(), "live");
  // A damaged copy, and a sound copy whose bytes are not the manifest's.
  const fs::path bad = make_snapshot(backups(), "db-bad", 1, v());
  // Overwriting after the snapshot was made leaves its manifest describing the earlier content.
  write_text(bad, std::string(4096, 'z'));
  const fs::path swapped = make_snapshot(backups(), "db-swapped", 2, v());
  // This file is a sound database and would pass an integrity check. Only the comparison with the
  // manifest can reject it.
  make_db(swapped, "extra row");
  for (const auto& snap : {bad, swapped}) {
    auto r = execute_restore(db(), snap);
    ASSERT_FALSE(r);
    EXPECT_EQ(read_marker(db()), "live");
    EXPECT_FALSE(fs::exists(path_with_suffix(db(), ".restoring.tmp")));
  }
  // The exact listing also rules out a ".corrupt-" file: the snapshot has to be verified before
  // the live database is moved aside.
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"lumora-backups", "lumora-db.sqlite"}));

  // A missing manifest touches nothing either.
  fs::remove(path_with_suffix(bad, ".meta.json"));
  auto r = execute_restore(db(), bad);
  ASSERT_FALSE(r);
  // This snapshot's content is damaged too, so the error kind shows that the manifest problem is
  // reported first.
  EXPECT_EQ(r.error().kind(), BackupError::Kind::ManifestUnreadable);
}

TEST_F(Recovery, DecisionJsonForms) {
  nlohmann::ordered_json a = RecoveryDecision::restore_from_backup("/b/db-a.sqlite");
  EXPECT_EQ(a.dump(), R"({"type":"restoreFromBackup","backup_path":"/b/db-a.sqlite"})");
  nlohmann::ordered_json b = RecoveryDecision::inaccessible("why");
  EXPECT_EQ(b.dump(), R"({"type":"inaccessible","reason":"why"})");
  nlohmann::ordered_json c = RecoveryDecision::no_backup_available();
  EXPECT_EQ(c.dump(), R"({"type":"noBackupAvailable"})");
  // The byte 0xff never occurs in UTF-8. The JSON library checks this only when dumping, and its
  // exceptions do not derive from std::runtime_error, so the conversion itself has to refuse the
  // path.
  EXPECT_THROW(
      { nlohmann::ordered_json d = RecoveryDecision::restore_from_backup(fs::path(std::string("/b/\xff.sqlite"))); },
      std::runtime_error);
}

}  // namespace
}  // namespace lumora::backup::test

namespace lumora::backup::test {
namespace {

// Another process with the database open keeps its WAL: the quarantine
// stays away from it even when the check fails with an access error.
TEST_F(Recovery, WalHeldByAnotherProcessIsNotMoved) {
  make_db(db(), "live", /*wal=*/true);
  // Two one-byte signals order the processes: the child reports that its insert is done, then
  // waits until the parent has finished assessing.
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  // The fcntl locks that SQLite uses by default on Unix do not conflict within one process, so the
  // holder has to be a real second process.
  const pid_t pid = ::lumora::test::fork_quiet();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(db().c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ::_exit(1);
    // Writing through this connection puts content in the WAL. A clean close of the last
    // connection would normally remove that file, so the child keeps it open and later leaves
    // through _exit, which also skips the parent's inherited cleanup.
    sqlite3_exec(c, "INSERT INTO test_marker VALUES ('child')", nullptr, nullptr, nullptr);
    char b = 'r';
    (void)!::write(to_parent[1], &b, 1);
    (void)!::read(to_child[0], &b, 1);  // hold the connection until told
    ::_exit(0);
  }
  char b = 0;
  ASSERT_EQ(::read(to_parent[0], &b, 1), 1);
  const fs::path wal = path_with_suffix(db(), "-wal");
  ASSERT_TRUE(fs::exists(wal));
  // Would pass once the WAL is gone: only the lock keeps it in place.
  DbCheck check = [&](const fs::path&) -> BackupStatus {
    if (fs::exists(wal)) return Err{sqlite_failure(SQLITE_CANTOPEN)};
    return {};
  };
  auto o = assess_database(db(), backups(), v(), check);
  (void)!::write(to_child[1], &b, 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Asserted only after the child has been released and reaped. A failing ASSERT returns at once
  // and would otherwise leave the child blocked on its pipe.
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action.type, Type::Inaccessible);
  EXPECT_TRUE(fs::exists(wal));

  // With the other process gone the same failure does quarantine.
  make_db(db(), "live");
  write_text(wal, "stale");
  // Called directly this time. True means that the check passed after the move, since it fails for
  // as long as the WAL exists.
  EXPECT_TRUE(quarantine_wal_sidecars(db(), [&](const fs::path&) -> BackupStatus {
    if (fs::exists(wal)) return Err{sqlite_failure(SQLITE_CANTOPEN)};
    return {};
  }));
}

}  // namespace
}  // namespace lumora::backup::test
