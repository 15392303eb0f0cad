/*
 * Drives the scan and resolve stage against a temporary folder tree and a workspace database, then
 * reads the rows back to check parents, counts and skipped places. Tests enter by one of two
 * doors: Env::index walks real files through index_root, while resolve_batches hands made-up
 * batches to run_resolver, so entry order, batch borders and absent folders can be chosen freely.
 * Both write through the database, progress and cancel token kept in Env. Rows are then looked up
 * by "path|name" keys.
 */
#include "pipeline/resolver.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/rows_support.hpp"
#include "pipeline/scan_support.hpp"
#include "support/temp_dir.hpp"

namespace lumora::pipeline {
namespace resolver_test {

using test::put_file;
using test::read_rows;

// Serves as workspace id and as default root id. A root whose id equals the workspace id is the
// workspace's own root, which the test on null root ids relies on.
constexpr const char* WS = "ws-1";

// The temp folder is declared first because tree and db are built from it; members are destroyed
// in reverse order, so the database handle is released before the folder object goes.
struct Env {
  test::TempDir dir;
  std::filesystem::path tree = dir / "tree";
  db::WorkspaceDbHandle db = test::open_workspace_db(dir / "data/lumora-db.sqlite");
  Mutex<PipelineProgress> progress;
  CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  // Passing another root id indexes the same tree as if it were a different root.
  Result<RootIndexCounts, std::string> index(const std::string& root_id = WS, ResolverOptions o = {}) {
    return index_root(*db, WS, root_id, "user-1", tree.string(), progress, cancel, o);
  }
};

// Nothing is read from disk. Any entry that is no folder counts as a png image, whatever its name
// says.
ScannedEntry entry(std::string path, std::string name, bool dir) {
  ScannedEntry e;
  e.path = std::move(path);
  e.name = std::move(name);
  e.isDir = dir;
  e.kind = dir ? "directory" : "image";
  e.extension = dir ? std::nullopt : std::optional<std::string>("png");
  return e;
}

Result<ResolverStats, std::string> resolve_batches(Env& env, std::vector<ScanBatch> batches, ResolverOptions o = {}) {
  // All batches are queued on this thread before run_resolver starts reading, so the capacity has
  // to hold every one of them; the extra slot keeps it above zero for an empty list.
  auto [tx, rx] = make_channel<ScanBatch>(batches.size() + 1);
  for (auto& b : batches) tx.send(std::move(b));
  tx.close();
  return run_resolver(*env.db, WS, WS, "user-1", rx, env.progress, env.cancel, o);
}

TEST(PipelineResolver, FreshTreeGetsRowsWithParentsAndDerivedColumns) {
  Env env;
  put_file(env.tree / "a/b/deep.png", "12345");
  put_file(env.tree / "top.JPG");
  auto r = env.index();
  ASSERT_TRUE(r) << r.error();
  // Folders a and a/b plus the two files make four; the tree's own top folder gets no row.
  EXPECT_EQ(r->scanned, 4u);
  EXPECT_EQ(r->resolver.inserted, 4u);
  EXPECT_EQ(r->resolver.dirs, 2u);
  EXPECT_EQ(r->resolver.files, 2u);
  auto rows = read_rows(*env.db);
  ASSERT_EQ(rows.size(), 4u);
  const auto& a = rows["/|a"];
  const auto& b = rows["/a|b"];
  const auto& deep = rows["/a/b|deep.png"];
  const auto& top = rows["/|top.JPG"];
  EXPECT_EQ(a.kind, "directory");
  // A top-level entry has path "/" but no parent id and no parent path, because no row stands for
  // the root itself.
  EXPECT_FALSE(a.parentId);
  EXPECT_FALSE(a.parentPath);
  EXPECT_EQ(b.parentId, a.id);
  EXPECT_EQ(deep.parentId, b.id);
  EXPECT_EQ(deep.parentPath, "/a/b");
  EXPECT_EQ(deep.size, 5);
  EXPECT_EQ(deep.fileType, "image");
  EXPECT_FALSE(a.fileType);
  EXPECT_EQ(top.nameLower, "top.jpg");
  EXPECT_EQ(top.rootId, WS);
  EXPECT_EQ(top.userId, "user-1");
  // A version 4 UUID in text form: groups of 8-4-4-4-12 with hyphens give 36 characters, and the
  // version digit sits at 8+1+4+1 = index 14.
  EXPECT_EQ(deep.id.size(), 36u);
  EXPECT_EQ(deep.id[14], '4');
  EXPECT_EQ(env.progress.lock()->inserted, 4u);
}

TEST(PipelineResolver, ReindexWritesNothingAndMapsExistingFolders) {
  Env env;
  put_file(env.tree / "a/one.png");
  ASSERT_TRUE(env.index());
  put_file(env.tree / "a/two.png");
  auto r = env.index();
  ASSERT_TRUE(r);
  // Folder a and one.png are found again; two.png is the one new place.
  EXPECT_EQ(r->resolver.skipped_existing, 2u);
  EXPECT_EQ(r->resolver.inserted, 1u);
  auto rows = read_rows(*env.db);
  // This run inserts no folder, so the parent id has to come from the row the first run wrote.
  EXPECT_EQ(rows["/a|two.png"].parentId, rows["/|a"].id);
  auto again = env.index();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->resolver.inserted, 0u);
  EXPECT_EQ(again->resolver.skipped_existing, 3u);
}

TEST(PipelineResolver, TrashedPlaceIsSkippedAndItsChildrenGetNoParent) {
  Env env;
  put_file(env.tree / "gone/old.png");
  ASSERT_TRUE(env.index());
  // Trashes the folder row alone; old.png below it stays live.
  test::exec_sql(*env.db, "UPDATE entities SET deletedAt = '2026-01-01T00:00:00.000Z' WHERE name = 'gone'");
  put_file(env.tree / "gone/new.png");
  auto r = env.index();
  ASSERT_TRUE(r);
  // The trashed folder and old.png are both skipped. A trashed row still holds its place, so the
  // folder is not inserted anew although it exists on disk.
  EXPECT_EQ(r->resolver.skipped_existing, 2u);
  auto rows = read_rows(*env.db);
  // A trashed folder is not handed out as a parent, so new.png is written without one.
  EXPECT_FALSE(rows["/gone|new.png"].parentId);
  EXPECT_TRUE(rows["/|gone"].deletedAt);
}

TEST(PipelineResolver, RowsWithoutRootIdBelongToTheWorkspacesOwnRootOnly) {
  Env env;
  put_file(env.tree / "x.png");
  ASSERT_TRUE(env.index());
  test::exec_sql(*env.db, "UPDATE entities SET rootId = NULL");
  auto own = env.index(WS);
  ASSERT_TRUE(own);
  // A null root id is read as the workspace's own root, so the row is found.
  EXPECT_EQ(own->resolver.skipped_existing, 1u);
  auto other = env.index("root-2");
  ASSERT_TRUE(other);
  // For any other root the same row does not count as existing, and x.png gets a second row under
  // "root-2".
  EXPECT_EQ(other->resolver.skipped_existing, 0u);
  EXPECT_EQ(other->resolver.inserted, 1u);
}

TEST(PipelineResolver, BatchIsSortedSoFoldersComeFirst) {
  Env env;
  // The first batch arrives deepest entry first. Taken in that order, pic.png would be written
  // before the ids of g and f are known. The second batch holds no folder, so later.png needs the
  // id of f remembered across batches.
  auto r = resolve_batches(env, {{entry("/f/g", "pic.png", false), entry("/f", "g", true), entry("/", "f", true)},
                                 {entry("/f", "later.png", false)}});
  ASSERT_TRUE(r);
  auto rows = read_rows(*env.db);
  EXPECT_EQ(rows["/f|g"].parentId, rows["/|f"].id);
  EXPECT_EQ(rows["/f/g|pic.png"].parentId, rows["/f|g"].id);
  EXPECT_EQ(rows["/f|later.png"].parentId, rows["/|f"].id);
}

TEST(PipelineResolver, FallbackPastTheMapLimitStillFindsEveryParent) {
  Env env;
  ScanBatch b;
  for (int i = 0; i < 5; ++i) b.push_back(entry("/", "d" + std::to_string(i), true));
  for (int i = 0; i < 5; ++i) b.push_back(entry("/d" + std::to_string(i), "f.png", false));
  // A folder below the top level, so the fallback also has to resolve a parent path with more than
  // one part.
  b.push_back(entry("/d1", "X", true));
  b.push_back(entry("/d1/X", "in.png", false));
  std::vector<std::string> lines;
  // The sink refers to the local list, so it is removed right after the run, before the first
  // ASSERT that could leave the test.
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  // The map may hold 3 folders and the batch brings 6 (d0 to d4 and /d1/X), which forces the
  // switch to the fallback.
  auto r = resolve_batches(env, {b}, ResolverOptions{3});
  log::set_test_sink(nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->fallback);
  auto rows = read_rows(*env.db);
  for (int i = 0; i < 5; ++i) {
    const std::string d = "d" + std::to_string(i);
    EXPECT_EQ(rows["/" + d + "|f.png"].parentId, rows["/|" + d].id) << d;
  }
  EXPECT_EQ(rows["/d1/X|in.png"].parentId, rows["/d1|X"].id);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[PIPELINE] Dir map exceeded 3 entries — switching to parent_path fallback resolution"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[PIPELINE] Fallback parent-path fixup done"), lines.end());
}

TEST(PipelineResolver, FixupMatchesTheConcatenatingFormAndPrefersTheTopLevelFolder) {
  Env env;
  ScanBatch b;
  // Two folders share the name X, one at the top and one under A. Matching by name alone would mix
  // up "/X" and "/A/X".
  b.push_back(entry("/", "X", true));
  b.push_back(entry("/", "A", true));
  b.push_back(entry("/A", "X", true));
  for (int i = 0; i < 30; ++i) b.push_back(entry("/A/X", "s" + std::to_string(i), true));
  for (int i = 0; i < 30; ++i) b.push_back(entry("/A/X/s" + std::to_string(i), "f.png", false));
  b.push_back(entry("/X", "top.png", false));
  b.push_back(entry("/A/X", "nested.png", false));
  // No folder row exists for this parent path, so the parent has to stay empty in every variant.
  b.push_back(entry("/nowhere", "orphan.png", false));
  ASSERT_TRUE(resolve_batches(env, {b}));
  // The parents as the resolver set them during the run, kept as the first of two references.
  auto expected = read_rows(*env.db);
  // Clears every parent, so the fixup has to rebuild them from parentPath alone.
  test::exec_sql(*env.db, "UPDATE entities SET parentId = NULL");
  ASSERT_TRUE(fixup_parent_ids(*env.db, WS, WS));
  auto fixed = read_rows(*env.db);
  // The same answers as the statement that concatenates path and name.
  test::exec_sql(*env.db, "UPDATE entities SET parentId = NULL");
  // A folder's full path is its path, a slash and its name: "/A" and "X" give "/A/X". For a
  // top-level folder that would yield "//X", so the second arm leaves out the path and matches
  // "/X".
  test::exec_sql(*env.db,
                 "UPDATE entities SET parentId = (SELECT d.id FROM entities d WHERE d.deletedAt IS NULL AND d.kind = "
                 "'directory' AND d.workspaceId = entities.workspaceId AND d.rootId IS entities.rootId AND "
                 "(d.path || '/' || d.name = entities.parentPath OR (d.path = '/' AND '/' || d.name = "
                 "entities.parentPath)) LIMIT 1) WHERE workspaceId = 'ws-1' AND rootId IS 'ws-1' AND parentId IS NULL "
                 "AND parentPath IS NOT NULL");
  auto reference = read_rows(*env.db);
  for (auto& [k, row] : fixed) {
    EXPECT_EQ(row.parentId, reference[k].parentId) << k;
    EXPECT_EQ(row.parentId, expected[k].parentId) << k;
  }
  EXPECT_EQ(fixed["/X|top.png"].parentId, fixed["/|X"].id);
  EXPECT_EQ(fixed["/A/X|nested.png"].parentId, fixed["/A|X"].id);
  EXPECT_FALSE(fixed["/nowhere|orphan.png"].parentId);
}

TEST(PipelineResolver, FixupUsesThePlaceIndex) {
  Env env;
  auto r = env.db->checkout_reader();
  ASSERT_TRUE(r);
  // The path and name columns are compared bare, with the cutting done on the parameter; wrapping
  // the columns in an expression would keep an ordinary index on them from being used. The cut
  // positions are arbitrary and nothing is bound, since the plan is all that is read.
  auto st = (*r)->prepare(
      "EXPLAIN QUERY PLAN SELECT d.id FROM entities d WHERE d.workspaceId = ?1 AND d.path = substr(?2, 1, 3) AND "
      "d.name = substr(?2, 4) AND d.kind = 'directory' AND d.deletedAt IS NULL LIMIT 1");
  ASSERT_TRUE(st);
  std::string plan;
  // Column 3 of EXPLAIN QUERY PLAN holds the readable detail text, where the index name appears.
  while (auto row = st->step()) {
    if (!*row) break;
    plan += std::string(*st->get_text(3)) + "\n";
  }
  EXPECT_NE(plan.find("idx_entities_place"), std::string::npos) << plan;
}

TEST(PipelineResolver, CancelSeenAtTheNextBatchStillWritesThePendingRows) {
  Env env;
  ScanBatch first;
  for (int i = 0; i < 3500; ++i) first.push_back(entry("/", "f" + std::to_string(i) + ".png", false));
  auto [tx, rx] = make_channel<ScanBatch>(4);
  tx.send(std::move(first));
  // The first 2000 rows are written and published; 1500 are pending when
  // the token is set, and the next batch is sent only after that.
  std::thread feeder([&, tx = std::move(tx)]() mutable {
    while (env.progress.lock()->inserted < 2000) std::this_thread::yield();
    // The token has to be set before the send. The other way round, the resolver could take
    // never.png while the run still counts as live, and write it.
    env.cancel->store(true);
    tx.send(ScanBatch{entry("/", "never.png", false)});
    tx.send(ScanBatch{entry("/", "dropped.png", false)});
  });
  auto r = run_resolver(*env.db, WS, WS, "u", rx, env.progress, env.cancel);
  // Joined before the first ASSERT, because leaving the test with a joinable std::thread would
  // terminate the process.
  feeder.join();
  ASSERT_TRUE(r);
  // The 2000 rows already written plus the 1500 pending ones; the cancel drops later batches, not
  // rows already taken in.
  EXPECT_EQ(r->inserted, 3500u);
  auto rows = read_rows(*env.db);
  EXPECT_EQ(rows.size(), 3500u);
  EXPECT_FALSE(rows.count("/|never.png"));
}

TEST(PipelineResolver, CancelledRootEndsWithNoThreadLeft) {
  Env env;
  for (int i = 0; i < 3000; ++i) put_file(env.tree / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".png"));
  // Set before the run starts, so the scanner and resolver see it from the beginning.
  env.cancel->store(true);
  auto r = env.index();  // joins its scanner before answering
  // At this level a cancelled run is a success with small counts. Of the 3007 entries (3000 files,
  // 7 folders) at most 500 may have been counted, and no row is written.
  ASSERT_TRUE(r) << r.error();
  EXPECT_LE(r->scanned, 500u);
  EXPECT_EQ(r->resolver.inserted, 0u);
}

TEST(PipelineResolver, ScanTimes) {
  struct Case {
    std::optional<std::int64_t> ms;
    const char* want;
  };
  // A missing time and times too far out to format give the fallback text. Negative times must
  // round down: -1 ms is second -1 plus 999 ms, the last millisecond of 1969.
  for (Case c : {Case{std::nullopt, "START"}, Case{-1, "1969-12-31T23:59:59.999Z"}, Case{0, "1970-01-01T00:00:00.000Z"},
                 Case{1'700'000'000'123, "2023-11-14T22:13:20.123Z"}, Case{INT64_MAX, "START"},
                 Case{INT64_MIN, "START"}})
    EXPECT_EQ(format_scan_time(c.ms, "START"), c.want);
}

TEST(PipelineResolver, EmptyBatchListTouchesNothing) {
  Env env;
  // An empty list is a success with zero rows, not an error.
  auto n = insert_entity_batch(*env.db, {});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

// The run's writer settings end with the run, whether it succeeds or a
// batch fails, and its rows are checkpointed into the file.
TEST(PipelineResolver, AnIndexRunRestoresTheWriterSettings) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    Env env;
    for (int i = 0; i < 300; ++i) put_file(env.tree / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".png"));
    const auto file = env.dir / "data/lumora-db.sqlite";
    {
      // The block gives the writer back before the run, which needs it for its own writes.
      auto w = env.db->lock_writer();
      // Moves everything written so far into the main file and empties the log, so that growth
      // measured later can come from the run alone.
      ASSERT_TRUE((*w)->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
      if (failing) {
        // Makes any insert into entities abort, so the run fails while writing and has to restore
        // its settings on the error path.
        ASSERT_TRUE((*w)->exec("CREATE TRIGGER refuse BEFORE INSERT ON entities BEGIN SELECT RAISE(ABORT, 'no'); END"));
      }
    }
    const auto size_before = std::filesystem::file_size(file);
    auto r = env.index();
    EXPECT_EQ(static_cast<bool>(r), !failing);
    auto w = env.db->lock_writer();
    // The setting belongs to a connection, so it is read through the writer and not through a
    // reader. 1000 pages is SQLite's default.
    auto st = (*w)->prepare("PRAGMA wal_autocheckpoint");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(*st->get_int64(0), 1000);
    if (!failing) {
      // Rows still waiting in the write-ahead log would leave the main file's size as it was.
      EXPECT_GT(std::filesystem::file_size(file), size_before);
    }
  }
}

}  // namespace resolver_test
}  // namespace lumora::pipeline
