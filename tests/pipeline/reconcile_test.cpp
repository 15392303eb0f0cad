/*
 * Compares a folder on disk with the rows recorded by an earlier index run, then checks what the
 * pass writes and what it merely reports. New and resized entries are written, while vanished ones
 * come back as candidates that a separate deletion call marks later. Tests therefore index first,
 * change the tree, and reconcile after that. Several of them install SQLite triggers that force a
 * write to fail, to show that a batch leaves nothing behind.
 */
#include "pipeline/reconcile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/rows_support.hpp"
#include "pipeline/scan_support.hpp"
#include "support/temp_dir.hpp"

namespace lumora::pipeline {
namespace {

namespace fs = std::filesystem;
using test::put_file;
using test::read_rows;

constexpr const char* WS = "ws-1";

// Member order matters: tree and db are built from dir, and destruction in reverse closes the
// database before its folder is removed.
struct Env {
  test::TempDir dir;
  fs::path tree = dir / "tree";
  db::WorkspaceDbHandle db = test::open_workspace_db(dir / "data/lumora-db.sqlite");
  Mutex<PipelineProgress> progress;
  CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  // A failed assertion in here returns from this helper only; the calling test carries on.
  void index() {
    auto r = index_root(*db, WS, WS, "u", tree.string(), progress, cancel);
    ASSERT_TRUE(r) << r.error();
  }
  Result<ReconcileResult, std::string> reconcile(const std::string& folder = "") {
    return run_reconcile(*db, WS, WS, "u", folder.empty() ? tree.string() : folder, progress, cancel);
  }
};

TEST(PipelineReconcile, NewGrownAndMissingFiles) {
  Env env;
  put_file(env.tree / "keep.png", "aa");
  put_file(env.tree / "grow.png", "aa");
  put_file(env.tree / "gone.png", "aa");
  put_file(env.tree / "old/x.png", "aa");
  put_file(env.tree / "notes.txt", "aa");
  env.index();
  // A text row the scan never reports, whose file is still there.
  test::exec_sql(*env.db,
                 "INSERT INTO entities (id, kind, workspaceId, path, name, rootId, createdAt, updatedAt) VALUES "
                 "('txt', 'file', 'ws-1', '/', 'notes.txt', 'ws-1', 'x', 'x')");
  // Made-up analysis values, so that clearing them after a size change can be seen.
  test::exec_sql(*env.db, "UPDATE entities SET phash = 'p', visualFeatures = 'v', colorPalette = 'c' WHERE name = 'grow.png'");
  put_file(env.tree / "grow.png", "aaaa");
  fs::remove(env.tree / "gone.png");
  fs::remove_all(env.tree / "old");
  put_file(env.tree / "fresh/new.png", "n");

  auto r = env.reconcile();
  ASSERT_TRUE(r) << r.error();
  // The folder fresh and the file inside it are counted separately.
  EXPECT_EQ(r->newFiles, 2u);
  EXPECT_EQ(r->updatedFiles, 1u);
  std::vector<std::string> missing;
  for (auto& c : r->missingCandidates) {
    missing.push_back(c.path + "|" + c.name + "|" + c.kind);
    EXPECT_EQ(c.rootId, WS);
  }
  // The order of candidates is not part of the contract. After sorting, /old comes before /|
  // because the letter o has a lower code than the bar.
  std::sort(missing.begin(), missing.end());
  // The removed folder is listed along with its file. The text row is not, although the scan never
  // saw it: a row must also be gone from disk to become a candidate.
  EXPECT_EQ(missing, (std::vector<std::string>{"/old|x.png|file", "/|gone.png|file", "/|old|directory"}));

  auto rows = read_rows(*env.db);
  const auto& grown = rows["/|grow.png"];
  EXPECT_EQ(grown.size, 4);
  EXPECT_FALSE(grown.phash);
  EXPECT_NE(grown.updatedAt, rows["/|keep.png"].updatedAt);
  ASSERT_EQ(r->newEntities.size(), 2u);
  // Either order is accepted, so each entry is recognised by its id before its parent is checked.
  for (auto& n : r->newEntities) {
    if (n.id == rows["/fresh|new.png"].id) EXPECT_EQ(n.parentId, rows["/|fresh"].id);
    else EXPECT_EQ(n.id, rows["/|fresh"].id);
  }
  EXPECT_EQ(rows["/fresh|new.png"].parentId, rows["/|fresh"].id);

  // Nothing changed since: a second pass finds nothing.
  auto again = env.reconcile();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->newFiles, 0u);
  EXPECT_EQ(again->updatedFiles, 0u);
  // Candidates are reported and not marked deleted, so the same three turn up again on the second
  // pass.
  EXPECT_EQ(again->missingCandidates.size(), 3u);
  EXPECT_TRUE(again->newEntities.empty());
}

TEST(PipelineReconcile, EmptyScanOverTrackedRowsIsRefusedAndWritesNothing) {
  Env env;
  // Five files directly under the root give the five tracked rows named in the log line.
  for (int i = 0; i < 5; ++i) put_file(env.tree / ("f" + std::to_string(i) + ".png"));
  env.index();
  const auto before = read_rows(*env.db);
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  // This folder is never created, which looks the same as an unplugged drive. Treating it as an
  // ordinary empty scan would turn all tracked rows into deletion candidates.
  const std::string offline = (env.dir / "unplugged").string();
  auto r = env.reconcile(offline);
  // The sink refers to the local vector, so it is removed before the first assertion that could
  // leave the test early.
  log::set_test_sink(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "CONTENT_ROOT_OFFLINE: your content folder is empty or not available at " + offline);
  EXPECT_EQ(read_rows(*env.db).size(), before.size());
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [&](auto& l) { return l.find("reconcile scanned 0 entries at " + offline + " but the DB has 5 tracked rows") != std::string::npos; }),
            lines.end());

  Env fresh;  // nothing tracked: an empty scan is an ordinary pass
  auto ok = fresh.reconcile((fresh.dir / "unplugged").string());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->missingCandidates.empty());
}

TEST(PipelineReconcile, FailedSizeUpdateRollsTheBatchBack) {
  Env env;
  put_file(env.tree / "grow.png", "aa");
  env.index();
  // The trigger aborts only updates of the size column, so inserts in the same batch still succeed
  // first.
  test::exec_sql(*env.db,
                 "CREATE TRIGGER refuse_size BEFORE UPDATE OF sizeInBytes ON entities "
                 "BEGIN SELECT RAISE(ABORT, 'size frozen'); END");
  put_file(env.tree / "grow.png", "aaaa");
  put_file(env.tree / "new.png", "n");  // inserted earlier in the same batch
  const auto before = read_rows(*env.db);

  auto r = env.reconcile();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "reconcile batch txn: update changed: size frozen");
  auto rows = read_rows(*env.db);
  // The row for new.png was undone together with the failed update, so the count is back where it
  // was.
  EXPECT_EQ(rows.size(), before.size());
  EXPECT_EQ(rows["/|grow.png"].size, 2);
}

TEST(PipelineReconcile, CancelledPassListsNoCandidatesAndEnds) {
  Env env;
  put_file(env.tree / "a.png");
  env.index();
  fs::remove(env.tree / "a.png");
  for (int i = 0; i < 1200; ++i) put_file(env.tree / ("n" + std::to_string(i) + ".png"));
  env.cancel->store(true);
  auto r = env.reconcile();
  // Cancelling is not an error here: the pass returns normally with what it has.
  ASSERT_TRUE(r) << r.error();
  // a.png really is gone, yet it is not listed. After an incomplete walk, unvisited files cannot
  // be told from missing ones.
  EXPECT_TRUE(r->missingCandidates.empty());
  EXPECT_EQ(r->newFiles, 0u);
}

TEST(PipelineReconcile, DeletionsAreAllOrNothingWithOneTimestamp) {
  Env env;
  put_file(env.tree / "a.png");
  put_file(env.tree / "b.png");
  put_file(env.tree / "c.png");
  env.index();
  auto rows = read_rows(*env.db);
  test::exec_sql(*env.db, "UPDATE entities SET deletedAt = 'earlier' WHERE name = 'c.png'");
  auto n = apply_reconcile_deletions(*env.db, {rows["/|a.png"].id, "no-such-id", rows["/|a.png"].id, rows["/|c.png"].id},
                                     "2026-02-02T00:00:00.000Z");
  ASSERT_TRUE(n);
  // The count is of updates, not of distinct rows: a.png is given twice and c.png once, which
  // makes three, and the unknown id adds none. The already deleted c.png is stamped again.
  EXPECT_EQ(*n, 3u);
  rows = read_rows(*env.db);
  EXPECT_EQ(rows["/|a.png"].deletedAt, "2026-02-02T00:00:00.000Z");
  EXPECT_EQ(rows["/|a.png"].updatedAt, "2026-02-02T00:00:00.000Z");
  EXPECT_EQ(rows["/|c.png"].deletedAt, "2026-02-02T00:00:00.000Z");
  EXPECT_FALSE(rows["/|b.png"].deletedAt);

  // A failure in the middle leaves every row as it was.
  test::exec_sql(*env.db,
                 "CREATE TRIGGER refuse BEFORE UPDATE ON entities WHEN NEW.name = 'c.png' BEGIN "
                 "SELECT RAISE(ABORT, 'refused'); END");
  // b.png comes first and its update passes the trigger; the failure on c.png must then take it
  // back.
  auto failed = apply_reconcile_deletions(*env.db, {rows["/|b.png"].id, rows["/|c.png"].id}, "later");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(read_rows(*env.db)["/|b.png"].deletedAt);
}

TEST(PipelineReconcile, ResultJsonKeepsItsKeyOrder) {
  ReconcileResult r;
  r.newFiles = 1;
  r.missingCandidates.push_back({"i", "/", "n", "file", "r"});
  r.newEntities.push_back({"i", std::nullopt});
  // JSON has no infinity, and the library writes a non-finite number as null.
  r.elapsedSecs = std::numeric_limits<double>::infinity();
  // ordered_json keeps insertion order; plain json would sort the keys and hide a change in their
  // order.
  nlohmann::ordered_json j = r;
  EXPECT_EQ(j.dump(),
            R"({"newFiles":1,"updatedFiles":0,"missingCandidates":[{"id":"i","path":"/","name":"n","kind":"file","rootId":"r"}],"newEntities":[{"id":"i","parentId":null}],"elapsedSecs":null})");
}

}  // namespace
}  // namespace lumora::pipeline
