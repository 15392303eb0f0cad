/*
 * Drives the pipeline commands through the dispatcher and checks their replies, error texts and
 * stored effects. Progress and cancellation work on state shared by the fixture, pipeline state
 * lives in the profile database, and entity rows live in the workspace database. The last test
 * calls the scan phase directly with both databases, since its outcome depends on the state stored
 * by the previous call.
 */
#include "pipeline/commands.hpp"

#include <gtest/gtest.h>

#include "db/commands/workspace.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/rows_support.hpp"
#include "pipeline/scan_support.hpp"
#include "support/command_fixture.hpp"

namespace lumora::pipeline {
namespace {

using test::CommandFixture;

TEST(PipelineCommands, ProgressBeforeAnyRunHasTheResetValuesInOrder) {
  CommandFixture fx;
  auto r = fx.call("db_get_pipeline_progress");
  ASSERT_TRUE(r.ok) << r.error();
  // Parsing the expected text into plain json sorts its keys, so this compares values only. The
  // raw reply body further down checks the order.
  EXPECT_EQ(r.value.dump(), nlohmann::json::parse(R"({"phase":"idle","scanned":0,"inserted":0,"thumbsDone":0,
    "thumbsTotal":0,"rssMb":0,"etaSeconds":null,"metadataTagsApplied":0,"metadataTagsCreated":0,
    "metadataSidecarApplied":0,"diskMode":"ssd","diskAuto":true,"readConcurrency":0})").dump());
  fx.progress->progress->lock()->scanned = 7;
  // Key order as written to the interface.
  std::promise<dispatch::Answer> p;
  auto f = p.get_future();
  dispatch::CommandRequest req{"db_get_pipeline_progress", nlohmann::json::object(), "main",
                               [&p](dispatch::Answer a) { p.set_value(std::move(a)); }};
  ASSERT_TRUE(fx.dispatcher.dispatch(req));
  fx.host.drain();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // get call blocks until the reply callback has set the promise.
  EXPECT_EQ(f.get().body.rfind(R"({"phase":"idle","scanned":7,"inserted":0,"thumbsDone":0,)", 0), 0u);
}

TEST(PipelineCommands, CancelReachesOnlyTheCurrentRun) {
  CommandFixture fx;
  EXPECT_TRUE(fx.call("db_cancel_pipeline").ok);  // no run: nothing to reach
  auto first = begin_pipeline_run(*fx.progress);
  EXPECT_FALSE(first->load());
  auto r = fx.call("db_cancel_pipeline");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(first->load());
  // A new run needs a fresh token. Reusing the first one, whose flag is now set, would cancel the
  // second run before it did anything.
  auto second = begin_pipeline_run(*fx.progress);
  EXPECT_FALSE(second->load());
}

TEST(PipelineCommands, GetAndSetTheStoredState) {
  CommandFixture fx;
  test::TempDir t;
  auto& profile = fx.open_profile(t / "save.sqlite");
  test::insert_workspace(profile, {.id = "w1", .pipelineState = "Thumbs"});
  struct Case {
    const char* id;
    const char* want;
  };
  // The stored Thumbs has a capital letter and is not a known state name, so it reads as none,
  // just as a workspace without a row does.
  for (Case c : {Case{"w1", "none"}, Case{"nobody", "none"}}) {
    auto r = fx.call("db_get_pipeline_state", {{"workspaceId", c.id}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, c.want);
  }
  // Names are matched exactly, with no trimming and no case folding.
  for (const char* bad : {"Done", " done", ""}) {
    auto r = fx.call("db_set_pipeline_state", {{"workspaceId", "w1"}, {"state", bad}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), std::string("invalid pipeline state: unknown pipeline state: ") + bad);
  }
  auto set = fx.call("db_set_pipeline_state", {{"workspaceId", "w1"}, {"state", "reconciling"}});
  ASSERT_TRUE(set.ok) << set.error();
  EXPECT_TRUE(set.value.is_null());
  EXPECT_EQ(fx.call("db_get_pipeline_state", {{"workspaceId", "w1"}}).value, "reconciling");
  // An id without a row is not an error here; the reply does not tell the caller that nothing was
  // updated.
  EXPECT_TRUE(fx.call("db_set_pipeline_state", {{"workspaceId", "nobody"}, {"state", "done"}}).ok);
}

TEST(PipelineCommands, StateCommandsWithoutAProfile) {
  CommandFixture fx;
  auto r = fx.call("db_get_pipeline_state", {{"workspaceId", "w"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "no profile db open");
}

TEST(PipelineCommands, ApplyReconcileDeletions) {
  CommandFixture fx;
  // An empty list is answered before the workspace is looked up, so it succeeds with none open. A
  // list with one id in it already needs an open workspace.
  auto empty = fx.call("db_apply_reconcile_deletions", {{"ids", nlohmann::json::array()}});
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value, 0);
  auto none = fx.call("db_apply_reconcile_deletions", {{"ids", {"a"}}});
  ASSERT_FALSE(none.ok);
  EXPECT_EQ(none.error(), "no workspace open");

  test::TempDir t;
  auto db = test::open_workspace_db(t / "lumora-db.sqlite");
  test::put_file(t / "tree/a.png");
  test::put_file(t / "tree/b.png");
  Mutex<PipelineProgress> progress;
  ASSERT_TRUE(index_root(*db, "w", "w", "u", (t / "tree").string(), progress, std::make_shared<std::atomic<bool>>(false)));
  *fx.workspace->cell->lock() = db;
  // Rows are keyed by path, a bar and the name, so a.png at the top of the root is found under
  // /|a.png.
  auto rows = test::read_rows(*db);
  auto r = fx.call("db_apply_reconcile_deletions", {{"ids", {rows["/|a.png"].id, rows["/|b.png"].id, "zz"}}});
  ASSERT_TRUE(r.ok) << r.error();
  // The unknown id zz matches no row and adds nothing to the count.
  EXPECT_EQ(r.value, 2);
  rows = test::read_rows(*db);
  EXPECT_TRUE(rows["/|a.png"].deletedAt);
  // Equal stamps show that one time is used for the whole call, not one per row.
  EXPECT_EQ(rows["/|a.png"].deletedAt, rows["/|b.png"].deletedAt);
}

TEST(PipelineCommands, ScanPhaseIndexesEveryRootAndResumesAtThumbs) {
  test::TempDir t;
  auto profile = test::open_workspace_db(t / "save.sqlite");
  auto ws = test::open_workspace_db(t / "data/lumora-db.sqlite");
  test::put_file(t / "one/a.png");
  test::put_file(t / "two/sub/b.png");
  // The first root carries the workspace's own id and the second has its own, which is how the
  // rows are told apart below.
  const std::string roots = nlohmann::json::array({{{"id", "w1"}, {"path", (t / "one").string()}, {"alias", nullptr}},
                                                   {{"id", "r2"}, {"path", (t / "two").string()}, {"alias", nullptr}}})
                                .dump();
  test::insert_workspace(*profile, {.id = "w1", .rootPath = (t / "one").string(), .roots = roots});
  Mutex<PipelineProgress> progress;
  AdmissionState admission([] { return std::optional<std::uint64_t>(64u << 20); });
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto r = run_index_scan_phase(progress, cancel, admission, *profile, *ws, (t / "one").string(), "w1", "u");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->resumed_at_thumbs);
  // Directories count as entries too: a.png, the folder sub and b.png make three across the two
  // roots.
  EXPECT_EQ(r->counts.scanned, 3u);
  EXPECT_EQ(r->counts.inserted, 3u);
  EXPECT_EQ(progress.lock()->rssMb, 64u);
  auto rows = test::read_rows(*ws);
  EXPECT_EQ(rows["/|a.png"].rootId, "w1");
  EXPECT_EQ(rows["/sub|b.png"].rootId, "r2");
  auto state = db::commands::read_pipeline_state(*profile, "w1");
  ASSERT_TRUE(state);
  // A finished scan leaves the state at scanning and does not move it on, so the next step stores
  // thumbs by hand.
  EXPECT_EQ(*state, PipelineState::Scanning);

  ASSERT_TRUE(set_pipeline_state(*profile, "w1", PipelineState::Thumbs));
  auto resumed = run_index_scan_phase(progress, cancel, admission, *profile, *ws, (t / "one").string(), "w1", "u");
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->resumed_at_thumbs);
  // Resuming skips the walk entirely, which leaves the counts at zero.
  EXPECT_EQ(resumed->counts.scanned, 0u);

  // Done does not take the resume path: the scan starts again, meets the raised flag and returns
  // an error.
  ASSERT_TRUE(set_pipeline_state(*profile, "w1", PipelineState::Done));
  cancel->store(true);
  auto cancelled = run_index_scan_phase(progress, cancel, admission, *profile, *ws, (t / "one").string(), "w1", "u");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
}

}  // namespace
}  // namespace lumora::pipeline
