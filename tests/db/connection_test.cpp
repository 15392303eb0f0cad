/*
 * Opens real SQLite files in temporary directories and checks what a caller gets from them:
 * settings and schema after open, the sharing of readers and the single writer, poisoning,
 * checkpoints, repairs at open and the command helpers' answers. Connections are reached through
 * guards, so the tests decide who waits or fails by the block a guard lives in. The log sink, the
 * installed repair steps and the current directory belong to the whole process, so a test that
 * changes the sink or the directory puts it back before its captured data goes away.
 */
#include "db/connection.hpp"

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "db/commands/helpers.hpp"
#include "db/migrations.hpp"
#include "db/migrations_post.hpp"
#include "base/log.hpp"
#include "support/temp_dir.hpp"

namespace lumora::db {
namespace {

std::string pragma(Connection& c, const std::string& name) {
  auto st = c.prepare("PRAGMA " + name);
  EXPECT_TRUE(st);
  EXPECT_TRUE(*st->step());
  auto v = st->get_value(0);
  if (std::holds_alternative<std::int64_t>(*v)) return std::to_string(std::get<std::int64_t>(*v));
  return std::get<std::string>(*v);
}

std::int64_t scalar(Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql;
  EXPECT_TRUE(*st->step());
  return *st->get_int64(0);
}

TEST(WorkspaceDb, FreshOpenMigratesConfiguresAndIndexes) {
  test::TempDir dir;
  const auto path = dir.path() / "nested" / "lumora-db.sqlite";
  auto db = WorkspaceDb::open(path);
  ASSERT_TRUE(db) << db.error().debug();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_GE((*db)->reader_count(), 2u);
  EXPECT_LE((*db)->reader_count(), 8u);
  // The guard sits in an optional so that w.reset() can release the writer halfway through the
  // test; the three stars on c go through the optional, the result and the guard.
  auto w = std::make_optional((*db)->lock_writer());
  ASSERT_TRUE(*w);
  Connection& c = ***w;
  EXPECT_EQ(pragma(c, "journal_mode"), "wal");
  EXPECT_EQ(pragma(c, "foreign_keys"), "1");
  // SQLite reports these as numbers: synchronous 1 is NORMAL, temp_store 2 is MEMORY, and a
  // negative cache_size counts KiB rather than pages, here 16,000 KiB.
  EXPECT_EQ(pragma(c, "synchronous"), "1");
  EXPECT_EQ(pragma(c, "busy_timeout"), "5000");
  EXPECT_EQ(pragma(c, "temp_store"), "2");
  EXPECT_EQ(pragma(c, "journal_size_limit"), "67108864");
  EXPECT_EQ(pragma(c, "cache_size"), "-16000");
  EXPECT_EQ(scalar(c, "SELECT MAX(version) FROM migration_history"), latest_schema_version());
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_entities_place'"), 1);
  auto plan = c.prepare("EXPLAIN QUERY PLAN SELECT id FROM entities WHERE workspaceId = 'w' AND path = '/' AND name = 'a'");
  ASSERT_TRUE(*plan->step());
  EXPECT_NE(std::string(*plan->get_text(3)).find("USING INDEX"), std::string::npos);
  EXPECT_FALSE(*table_has_column(c));  // V15 removed derivedFromId

  // A second open of the same file applies nothing and still works.
  w.reset();
  auto again = WorkspaceDb::open(path);
  ASSERT_TRUE(again) << again.error().debug();
}

TEST(WorkspaceDb, OpenFailures) {
  test::TempDir dir;
  const auto junk = dir.path() / "junk.sqlite";
  // 8,192 bytes of 'x' lack the SQLite file header, so the engine itself refuses them and the
  // error is of kind Sqlite.
  std::ofstream(junk) << std::string(8192, 'x');
  auto r = WorkspaceDb::open(junk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbError::Kind::Sqlite);

  const auto blocked = dir.path() / "file";
  std::ofstream(blocked) << "x";
  auto r2 = WorkspaceDb::open(blocked / "sub" / "db.sqlite");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind(), DbError::Kind::Io);

  // "file:" is a file name here, never a URI with options.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto r3 = WorkspaceDb::open("file:x.sqlite?mode=ro");
  // The current directory is process-wide, so it is restored before the assertion that could leave
  // the test early.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r3) << r3.error().debug();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:x.sqlite?mode=ro"));
}

TEST(WorkspaceDb, ReaderCount) {
  // Zero gets its own answer, 4; the other inputs show a range of 2 to 8, so 1 rises to 2, 5 stays
  // and 64 drops to 8.
  EXPECT_EQ(reader_count_for(0), 4u);
  EXPECT_EQ(reader_count_for(1), 2u);
  EXPECT_EQ(reader_count_for(5), 5u);
  EXPECT_EQ(reader_count_for(64), 8u);
}

TEST(WorkspaceDb, ReadersRoundRobinAndSkipTakenOnes) {
  test::TempDir dir;
  auto db = *WorkspaceDb::open(dir.path() / "db.sqlite");
  const std::size_t n = db->reader_count();
  std::vector<Connection*> order;
  for (std::size_t i = 0; i < 2 * n; ++i) {
    auto g = db->checkout_reader();
    ASSERT_TRUE(g);
    // The connection's address identifies the reader; the guard itself is released at the end of
    // each pass, so nothing is taken when the next checkout starts.
    order.push_back(&**g);
  }
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(order[i], order[i + n]);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(order[i], order[j]);
  }

  // Next start is reader 0 again (counter at 2n); hold it and get reader 1.
  auto held = db->checkout_reader();  // reader 0, counter 2n+1
  ASSERT_TRUE(held);
  EXPECT_EQ(&**held, order[0]);
  // Counter now points at reader 1; rewind by cycling so the start is 0.
  for (std::size_t i = 0; i + 1 < n; ++i) (void)db->checkout_reader();
  // With n = 4 the counter is 8 before held and 9 after it, and the three discarded checkouts
  // start at readers 1, 2 and 3 and bring it to 12, so this one starts at 12 mod 4 = 0.
  auto other = db->checkout_reader();  // start 0 is taken: not waiting, next free one
  ASSERT_TRUE(other);
  EXPECT_EQ(&**other, order[1]);
}

TEST(WorkspaceDb, FullLoadWaitsOnTheStartReader) {
  test::TempDir dir;
  auto db = *WorkspaceDb::open(dir.path() / "db.sqlite");
  const std::size_t n = db->reader_count();
  std::vector<std::optional<WorkspaceDb::Guard>> held;
  // Taking all n readers one after another uses starts 0 to n - 1, so held[i] is reader i.
  for (std::size_t i = 0; i < n; ++i) held.emplace_back(db->checkout_reader().value());
  // Counter is n: the next start is reader 0.
  auto waiter = std::async(std::launch::async, [&] { return &**db->checkout_reader(); });
  // Time for the waiter to reach its wait (on a loaded machine too).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Connection* reader0 = &**held[0];
  held[1].reset();  // another reader frees first: still waiting
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  held[0].reset();
  EXPECT_EQ(waiter.get(), reader0);
}

TEST(WorkspaceDb, AnExceptionUnderALockPoisonsIt) {
  test::TempDir dir;
  auto db = *WorkspaceDb::open(dir.path() / "db.sqlite");
  const std::size_t n = db->reader_count();

  // Reader 0 poisoned on another thread.
  std::thread([&] {
    // The exception must be caught inside the thread, or std::terminate would end the process.
    // Unwinding destroys g before the handler runs, and that release during an exception is what
    // poisons the reader.
    try {
      auto g = db->checkout_reader();
      throw std::runtime_error("boom");
    } catch (const std::exception&) {
    }
  }).join();
  // Later checkouts skip it.
  for (std::size_t i = 0; i < 2 * n; ++i) {
    auto g = db->checkout_reader();
    ASSERT_TRUE(g);
  }
  // A checkout whose start is the poisoned reader and that finds all others
  // taken fails.
  std::vector<std::optional<WorkspaceDb::Guard>> held;
  // Starts 1 to n - 1 are each free and healthy, so these guards hold every reader except the
  // poisoned one.
  for (std::size_t i = 0; i < n - 1; ++i) held.emplace_back(db->checkout_reader().value());
  // counter: 2n+1+(n-1) = 3n -> start 0 (poisoned), others taken.
  auto r = db->checkout_reader();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbError::Kind::LockPoisoned);

  std::thread([&] {
    try {
      auto g = db->lock_writer();
      throw std::runtime_error("boom");
    } catch (const std::exception&) {
    }
  }).join();
  auto w = db->lock_writer();
  ASSERT_FALSE(w);
  EXPECT_EQ(db_error_message(w.error(), "x"), "db lock poisoned");
  auto w2 = db->lock_writer();  // not left locked
  EXPECT_FALSE(w2);
}

TEST(WorkspaceDb, ExitCheckpoint) {
  test::TempDir dir;
  const auto path = dir.path() / "db.sqlite";
  auto db = *WorkspaceDb::open(path);
  {
    auto w = db->lock_writer();
    ASSERT_TRUE((*w)->exec("INSERT INTO entities (id, kind, createdAt, updatedAt) VALUES ('a','tag','c','u')"));
  }
  const auto wal = std::filesystem::path(path.string() + "-wal");
  EXPECT_GT(std::filesystem::file_size(wal), 0u);

  std::vector<std::string> lines;
  // The sink holds a reference to lines and stays installed for the whole process, so it must be
  // replaced before lines goes out of scope.
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  {
    // This same thread holds the writer, so a checkpoint that waited for it would hang here. A
    // skip counts as success and returns true.
    auto busy = db->lock_writer();
    EXPECT_TRUE(db->checkpoint_wal_on_exit());  // skipped, not waiting
  }
  log::set_test_sink({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[DB] exit WAL checkpoint skipped — writer busy");

  EXPECT_TRUE(db->checkpoint_wal_on_exit());
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  auto w = db->lock_writer();
  EXPECT_EQ(pragma(**w, "busy_timeout"), "5000");
}

// About 2,000 pages of log in one transaction: past the engine's default
// checkpoint threshold, well under the bulk one.
void write_pages(WorkspaceDb& db) {
  // Takes the writer for itself, so callers must not hold a writer guard. A failed ASSERT leaves
  // just this helper, and the calling test goes on.
  auto w = db.lock_writer();
  // 2,000 rows of 4,000 bytes are 8,000,000 bytes. One transaction makes them reach the log as one
  // commit, the moment at which SQLite compares the log's length with wal_autocheckpoint.
  ASSERT_TRUE((*w)->exec("CREATE TABLE IF NOT EXISTS bulk_t(x BLOB); BEGIN; "
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                         "INSERT INTO bulk_t SELECT zeroblob(4000) FROM n; COMMIT;"));
}

// A fresh database with its log emptied after `sql`, so that the file's
// size shows what a checkpoint copies into it.
WorkspaceDbHandle open_with_empty_log(const std::filesystem::path& path, const std::string& sql = "") {
  auto db = *WorkspaceDb::open(path);
  auto w = db->lock_writer();
  EXPECT_TRUE((*w)->exec(sql + "PRAGMA wal_checkpoint(TRUNCATE)"));
  return db;
}

TEST(BulkWriteScope, DefersCheckpointsAndRestoresAfterOneCheckpoint) {
  test::TempDir dir;
  const auto path = dir.path() / "db.sqlite";
  // 700 differs from SQLite's default of 1000, so finding it again at the end shows that the
  // earlier value was restored and not a default.
  auto db = open_with_empty_log(path, "PRAGMA wal_autocheckpoint = 700; ");
  const auto size_before = std::filesystem::file_size(path);
  {
    BulkWriteScope outer(*db);
    {
      BulkWriteScope inner(*db);  // nests: restores the outer value
      // Declared after inner and so released before it, which leaves the writer free when inner
      // ends.
      auto w = db->lock_writer();
      EXPECT_EQ(pragma(**w, "wal_autocheckpoint"), std::to_string(BulkWriteScope::BULK_AUTOCHECKPOINT_PAGES));
    }
    {
      auto w = db->lock_writer();
      EXPECT_EQ(pragma(**w, "wal_autocheckpoint"), std::to_string(BulkWriteScope::BULK_AUTOCHECKPOINT_PAGES));
      auto r = db->checkout_reader();  // readers keep the engine's default
      EXPECT_EQ(pragma(**r, "wal_autocheckpoint"), "1000");
    }
    write_pages(*db);
    // No checkpoint inside the scope: the file has not taken the pages yet.
    EXPECT_EQ(std::filesystem::file_size(path), size_before);
  }
  EXPECT_GT(std::filesystem::file_size(path), size_before + 4000u * 2000u);  // checkpointed at the end
  auto w = db->lock_writer();
  EXPECT_EQ(pragma(**w, "wal_autocheckpoint"), "700");
}

TEST(BulkWriteScope, WithoutItTheSameWritesAreCheckpointedAtOnce) {
  test::TempDir dir;
  const auto path = dir.path() / "db.sqlite";
  auto db = open_with_empty_log(path);
  const auto size_before = std::filesystem::file_size(path);
  write_pages(*db);
  // Counterpart to the scope test: the commit passes 1,000 pages and checkpoints by itself, so the
  // unchanged file size there is the scope's doing.
  EXPECT_GT(std::filesystem::file_size(path), size_before + 4000u * 2000u);
}

TEST(BulkWriteScope, APoisonedWriterIsLoggedAndLeftAlone) {
  test::TempDir dir;
  auto db = *WorkspaceDb::open(dir.path() / "db.sqlite");
  std::thread([&] {
    try {
      auto g = db->lock_writer();
      throw std::runtime_error("boom");
    } catch (const std::exception&) {
    }
  }).join();
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  { BulkWriteScope scope(*db); }
  log::set_test_sink({});
  ASSERT_EQ(lines.size(), 1u);  // nothing to restore at the end
  // rfind with position 0 tests for a prefix, which leaves the error text after it open.
  EXPECT_EQ(lines[0].rfind("[DB] bulk write settings skipped: ", 0), 0u) << lines[0];
}

TEST(WorkspaceDb, StagedRepairTablesAtOpen) {
  // The open's own fallback, without the repair steps an application set-up
  // earlier in this process may have installed.
  set_post_migration_repairs({});
  test::TempDir dir;
  const auto path = dir.path() / "db.sqlite";
  { auto db = *WorkspaceDb::open(path); }
  {
    // A bare Connection runs none of the steps of WorkspaceDb::open, so the staged tables stay as
    // created until the next open.
    auto c = Connection::open(path).value();
    ASSERT_TRUE(c.exec("CREATE TABLE _dedupe_audit_pending (survivor_id TEXT, loser_id TEXT);"
                       "CREATE TABLE _group_dedupe_audit_pending (event TEXT);"));
  }
  auto db = WorkspaceDb::open(path);
  ASSERT_TRUE(db);
  {
    auto w = (*db)->lock_writer();
    EXPECT_EQ(scalar(**w, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                         "('_dedupe_audit_pending', '_group_dedupe_audit_pending')"), 0);
  }
  {
    // Reports are kept per database path. An entry must exist even though the staged tables were
    // empty, and it equals a default report.
    auto g = last_dedupe_reports().lock();
    ASSERT_TRUE(g->count(path.string()));
    EXPECT_EQ(g->at(path.string()), DedupePostReport{});
  }
  EXPECT_EQ(last_group_dedupe_report(path.string()), GroupDedupeReport{});
  db = Err<DbError>{DbError::other("closed")};  // closes it

  // Staged rows stay for the repair step that owns them.
  {
    auto c = Connection::open(path).value();
    ASSERT_TRUE(c.exec("CREATE TABLE _dedupe_audit_pending (survivor_id TEXT, loser_id TEXT);"
                       "INSERT INTO _dedupe_audit_pending VALUES ('a','b');"));
  }
  auto db2 = WorkspaceDb::open(path);
  ASSERT_TRUE(db2);
  auto w = (*db2)->lock_writer();
  // The tables dropped above were empty; with a row staged and no repair step installed, the table
  // and its row survive the open.
  EXPECT_EQ(scalar(**w, "SELECT COUNT(*) FROM _dedupe_audit_pending"), 1);
}

TEST(WorkspaceDb, HealBeforeV15ClearsDanglingReferences) {
  test::TempDir dir;
  const auto path = dir.path() / "db.sqlite";
  {
    auto c = Connection::open(path).value();
    // Stops at version 14, where entities still has derivedFromId, so the next open runs V15 over
    // these rows.
    ASSERT_TRUE(run_migrations(c.raw(), 14));
    // 'a' points to 'gone', which has no row, and is cleared; 'b' points to 'a', which exists, and
    // becomes the one derived-from link counted at the end.
    ASSERT_TRUE(c.exec(
        "INSERT INTO entities (id, kind, workspaceId, createdAt, updatedAt, derivedFromId, derivedFromType) VALUES "
        "('a','file','w','c','u','gone','crop'), ('b','file','w','c','u','a','crop')"));
  }
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  auto db = WorkspaceDb::open(path);
  log::set_test_sink({});
  ASSERT_TRUE(db) << db.error().debug();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[DB][PRE-V15] cleared 1 dangling derivedFromId references before V15 backfill"),
            lines.end());
  auto w = (*db)->lock_writer();
  EXPECT_EQ(scalar(**w, "SELECT COUNT(*) FROM entity_link WHERE kind = 'derived-from'"), 1);
}

TEST(DbHelpers, AnswersAndLogging) {
  WorkspaceDbState ws;
  ProfileDbState ps;
  int calls = 0;
  auto count = [&](WorkspaceDb&) -> Result<int, DbError> { return ++calls; };
  EXPECT_EQ(commands::with_workspace_db(ws, count).error(), "no workspace open");
  EXPECT_EQ(commands::with_profile_db(ps, count).error(), "no profile db open");
  EXPECT_EQ(calls, 0);

  test::TempDir dir;
  *ws.cell->lock() = *WorkspaceDb::open(dir.path() / "w.sqlite");
  *ps.cell->lock() = *WorkspaceDb::open(dir.path() / "p.sqlite");
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level, std::string_view t, std::string_view m) {
    lines.push_back(std::string(t) + " " + std::string(m));
  });
  EXPECT_EQ(*commands::with_workspace_db(ws, count), 1);
  EXPECT_TRUE(lines.empty());

  auto engine = [](WorkspaceDb& db) -> Result<void, DbError> {
    auto w = db.lock_writer();
    if (!w) return Err<DbError>{w.error()};
    return (*w)->exec("SELECT * FROM no_such_table");
  };
  // Engine errors are answered with a general sentence, and their detail goes to the log, tagged
  // [workspace] or [profile].
  EXPECT_EQ(commands::with_workspace_db(ws, engine).error(), "workspace database operation failed");
  EXPECT_EQ(commands::with_profile_db(ps, engine).error(), "profile database operation failed");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("lumora_lib::db::commands::helpers [db][workspace] Sqlite(SqliteFailure(", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("lumora_lib::db::commands::helpers [db][profile] Sqlite(SqliteFailure(", 0), 0u) << lines[1];
  lines.clear();
  auto other = [](WorkspaceDb&) -> Result<int, DbError> { return Err<DbError>{DbError::other("said as is")}; };
  // Text made with DbError::other reaches the caller unchanged, yet the failure is still logged
  // once.
  EXPECT_EQ(commands::with_workspace_db(ws, other).error(), "said as is");
  EXPECT_EQ(lines.size(), 1u);
  log::set_test_sink({});

  // A function that throws passes it on and leaves the state usable.
  auto thrower = [](WorkspaceDb&) -> Result<int, DbError> { throw std::runtime_error("x"); };
  EXPECT_THROW((void)commands::with_workspace_db(ws, thrower), std::runtime_error);
  EXPECT_EQ(*commands::with_workspace_db(ws, count), 2);

  // A poisoned state lock answers the same on every later call.
  try {
    auto g = ws.cell->lock();
    throw std::runtime_error("poison");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(commands::with_workspace_db(ws, count).error(), "db lock poisoned");
  *ws.cell->lock() = nullptr;
  // The cell now holds no handle, but the poison is reported ahead of "no workspace open".
  EXPECT_EQ(commands::with_workspace_db(ws, count).error(), "db lock poisoned");
  EXPECT_EQ(calls, 2);
}

TEST(DbHelpers, AHandleOutlivesItsStateWhileInUse) {
  test::TempDir dir;
  WorkspaceDbState ws;
  *ws.cell->lock() = *WorkspaceDb::open(dir.path() / "w.sqlite");
  std::weak_ptr<WorkspaceDb> weak = *ws.cell->lock();
  // The function locks the cell itself, which works because the helper runs it with its own shared
  // handle and without holding that lock.
  auto r = commands::with_workspace_db(ws, [&](WorkspaceDb&) -> Result<bool, DbError> {
    *ws.cell->lock() = nullptr;  // a switch while the command runs
    return !weak.expired();
  });
  EXPECT_TRUE(*r);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace lumora::db
