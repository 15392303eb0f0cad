// Taking snapshots: names, manifests, clean-up, SNAPSHOT_LOCK, and a writer
// that never stops.
#include "backup/snapshot_take.hpp"

#include <regex>
#include <thread>

#include "archive_fixtures.hpp"
#include "backup/ndjson.hpp"
#include "backup/paths.hpp"
#include "backup/recovery.hpp"
#include "backup/retention.hpp"
#include "base/log.hpp"
#include "db/migrations.hpp"

namespace lumora::backup::test {
namespace {

// These tests run take_snapshot and its neighbours on real SQLite files in a temporary folder and
// examine the resulting names, manifests, errors and rows. The fixture builds a request whose
// backups folder lies beside the database and whose staging folder lies elsewhere. Two tests work
// on the lock that snapshots and restores share, so each has to leave it free and unpoisoned for
// the next. The last one runs a writer thread on its own connection while snapshots and an export
// are taken.
class TakeSnapshot : public NoSleep {
 protected:
  SnapshotRequest request(const fs::path& db) {
    SnapshotRequest r;
    r.source_db_path = db;
    r.backups_dir = db.parent_path() / WORKSPACE_BACKUPS_DIR;
    r.staging_dir = tmp_ / "app" / "lumora-backup-staging";
    r.device_id = "1a2b3c4d5e6f7a8b";
    r.hostname = "h";
    r.app_version = "1.3.1";
    r.monotonic_counter = 42;
    return r;
  }
};

TEST_F(TakeSnapshot, WritesAVerifiedCompletePair) {
  const fs::path db = tmp_ / "ws" / "lumora-db.sqlite";
  // SQLite creates a missing database file but not a missing folder.
  fs::create_directories(db.parent_path());
  make_workspace_db(db, 30, true);
  const auto req = request(db);
  auto r = take_snapshot(req);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(std::regex_match(r->backupPath.filename().string(),
                               std::regex(R"(db-\d{8}T\d{9}Z-1a2b3c4d-[0-9a-f]{12}\.sqlite)")))
      << r->backupPath;
  // The hash part starts at offset 32: "db-" is 3, the date 8, T 1, the time 9, Z 1, a dash 1, the
  // shortened device id 8 and another dash 1.
  EXPECT_EQ(r->backupPath.filename().string().substr(32, 12), r->sha256.substr(0, 12));
  EXPECT_EQ(r->sha256, *sha256_file_hex(r->backupPath));
  EXPECT_EQ(r->byteSize, fs::file_size(r->backupPath));
  auto listed = list_backups(req.backups_dir);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const auto& m = listed->front().manifest;
  EXPECT_EQ(m.schemaVersion, static_cast<std::uint32_t>(db::latest_schema_version()));
  EXPECT_EQ(m.rowCounts.at("entities"), 30u);
  EXPECT_EQ(m.rowCounts.at("entity_embedding"), 30u);
  // Search index tables and the migration log are left out of the counts, although the file
  // contains them.
  EXPECT_FALSE(m.rowCounts.count("entities_fts"));
  EXPECT_FALSE(m.rowCounts.count("migration_history"));
  EXPECT_EQ(m.monotonicCounter, 42u);
  // is_empty throws if the folder is missing, so this expects the staging folder to remain, with
  // nothing left in it.
  EXPECT_TRUE(fs::is_empty(req.staging_dir));
  EXPECT_EQ(table_rows(r->backupPath), table_rows(db));
}

TEST_F(TakeSnapshot, IntrospectionCountsTheRightTables) {
  const fs::path p = tmp_ / "plain.sqlite";
  {
    auto c = db::Connection::open(p);
    // The doubled quotes give a table named we"ird, which the counting query has to quote again.
    // my_fts_notes and t_docsize are ordinary tables, but their names match those of search index
    // tables, so they are expected to be skipped.
    ASSERT_TRUE(c->exec("CREATE TABLE \"we\"\"ird\" (x); INSERT INTO \"we\"\"ird\" VALUES (1), (2);"
                        "CREATE TABLE my_fts_notes (x); CREATE TABLE t_docsize (x); CREATE TABLE kept (x)"));
  }
  auto i = introspect_database(p);
  ASSERT_TRUE(i) << i.error().display();
  EXPECT_EQ(i->schema_version, 0u);
  EXPECT_EQ(i->row_counts, (std::map<std::string, std::uint64_t>{{"we\"ird", 2}, {"kept", 0}}));
  // 1741944605042 ms is 2025-03-14 09:30:05.042 UTC. A device id shorter than eight characters is
  // used whole, and the hash is cut to its first twelve.
  EXPECT_EQ(snapshot_file_name(1741944605042, "1a2b", "0123456789abcdef"), "db-20250314T093005042Z-1a2b-0123456789ab.sqlite");
}

TEST_F(TakeSnapshot, MissingSourceCreatesNothing) {
  auto r = take_snapshot(request(tmp_ / "ws" / "lumora-db.sqlite"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "io error: source db missing: " + (tmp_ / "ws" / "lumora-db.sqlite").string());
  // The source has to be checked before any folder is made, or a mistyped path would leave empty
  // folders behind.
  EXPECT_FALSE(fs::exists(tmp_ / "ws"));
  EXPECT_FALSE(fs::exists(tmp_ / "app"));
}

TEST_F(TakeSnapshot, NotEnoughRoomIsAClearError) {
  // No real volume has this much room, and half the range can still take an added margin without
  // wrapping round to a small number.
  auto r = require_free_space(tmp_.path(), UINT64_MAX / 2);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().as_io());
  EXPECT_EQ(r.error().as_io()->code, ENOSPC);
  EXPECT_EQ(r.error().display().rfind("io error: not enough free space in " + tmp_.path().string() + ": ", 0), 0u)
      << r.error().display();
}

TEST_F(TakeSnapshot, PoisonedLockIsClearedWithAWarning) {
  std::vector<std::string> warnings;
  // The sink holds a reference to warnings, so it must be removed before that vector goes out of
  // scope.
  log::set_test_sink([&](log::Level l, std::string_view, std::string_view m) {
    if (l == log::Level::Warn) warnings.emplace_back(m);
  });
  try {
    // The exception unwinds through the guard while it holds the lock, and that is what poisons
    // it.
    auto g = snapshot_lock().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::exception&) {
  }
  ASSERT_TRUE(snapshot_lock().is_poisoned());
  const fs::path db = tmp_ / "ws" / "lumora-db.sqlite";
  fs::create_directories(db.parent_path());
  make_db(db);
  EXPECT_TRUE(take_snapshot(request(db)));
  log::set_test_sink(nullptr);
  EXPECT_FALSE(snapshot_lock().is_poisoned());
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "[BACKUP] SNAPSHOT_LOCK was poisoned; clearing + continuing");
}

TEST_F(TakeSnapshot, RestoreWaitsForTheLock) {
  const fs::path db = tmp_ / "ws" / "lumora-db.sqlite";
  fs::create_directories(db.parent_path());
  make_db(db, "live");
  const fs::path snap = make_snapshot(db.parent_path() / WORKSPACE_BACKUPS_DIR, "s1", 1000, 21, "snap");
  std::atomic<bool> done{false};
  // Declared outside the block so that the join comes after held is released. Joining inside would
  // deadlock, as the restore is waiting for that lock.
  std::thread t;
  {
    auto held = take_snapshot_lock("test");
    t = std::thread([&] {
      EXPECT_TRUE(execute_restore(db, snap));
      done = true;
    });
    // Gives a restore that ignored the lock time to finish and be noticed. A slow machine cannot
    // make this fail, because the lock is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(read_marker(db), "live");
  }
  t.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(read_marker(db), "snap");
}

// A writer committing every millisecond: snapshot and export both finish,
// and each holds a gap-free prefix of what the writer wrote.
TEST_F(TakeSnapshot, SteadyWriterNeverStallsSnapshotOrExport) {
  const fs::path db = tmp_ / "ws" / "lumora-db.sqlite";
  fs::create_directories(db.parent_path());
  make_db(db, "live", true);
  {
    auto c = db::Connection::open(db);
    ASSERT_TRUE(c->exec("CREATE TABLE seq (n INTEGER PRIMARY KEY, pad BLOB)"));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    auto c = db::Connection::open(db);
    (void)c->busy_timeout(5000);
    auto ins = c->prepare("INSERT INTO seq (n, pad) VALUES (?1, zeroblob(3000))");
    // n moves on even when an insert fails, so a failure would leave a gap that the prefix checks
    // report. The five-second busy timeout keeps ordinary lock contention from causing one.
    for (int n = 1; !stop.load(); ++n) {
      (void)ins->bind_int64(1, n);
      if (ins->step()) written = n;
      (void)ins->reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (written.load() < 300) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // n is a unique key counted from 1, so count equals max exactly when nothing is missing: rows 1,
  // 2 and 4 give 3 against 4. COALESCE turns the null max of an empty table into 0.
  auto check_prefix = [](const fs::path& p, std::string_view what) {
    auto c = db::Connection::open(p, SQLITE_OPEN_READONLY);
    auto st = c->prepare("SELECT count(*), COALESCE(max(n), 0) FROM seq");
    ASSERT_TRUE(st && *st->step()) << what;
    EXPECT_GT(*st->get_int64(0), 0) << what;
    EXPECT_EQ(*st->get_int64(0), *st->get_int64(1)) << what;
  };
  for (int i = 0; i < 3; ++i) {
    auto r = take_snapshot(request(db));
    ASSERT_TRUE(r) << r.error().display();
    check_prefix(r->backupPath, "snapshot");
  }
  ExportRequest e;
  e.source_db = db;
  e.destination = tmp_ / "out.zip";
  e.staging_dir = tmp_ / "app" / "lumora-backup-staging";
  auto x = export_workspace_ndjson(e);
  // The writer is joined before x is asserted, because a failed ASSERT leaves the test and
  // destroying a joinable thread ends the process.
  stop = true;
  writer.join();
  ASSERT_TRUE(x) << x.error().display();
  ImportRequest q{tmp_ / "out.zip", tmp_ / "back" / "lumora-db.sqlite", 21, {}};
  auto a = ExportArchive::open_file(e.destination);
  ASSERT_TRUE(a);
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn->exec("CREATE TABLE seq (n INTEGER PRIMARY KEY, pad BLOB)"));
  auto n = read_ndjson_table(*a, "seq.ndjson.gz", *conn, "seq");
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, x->rowCountsPerTable.at("seq"));
  auto st = conn->prepare("SELECT count(*), max(n) FROM seq");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(*st->get_int64(0), *st->get_int64(1));
  // The export began after written had reached 300, so a consistent view cannot hold fewer rows.
  EXPECT_GE(*st->get_int64(0), 300);
}

}  // namespace
}  // namespace lumora::backup::test
