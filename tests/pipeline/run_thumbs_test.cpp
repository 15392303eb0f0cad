// The run commands over trees with images: the thumbnail phase runs for
// real, so these carry the phase's own counts into the progress record.
#include <gtest/gtest.h>

#include "pipeline/run_commands.hpp"
#include "pipeline/run_support.hpp"
#include "support/image_builders.hpp"

namespace lumora::pipeline {
namespace {

using test::put_file;
using test::reply_of;
using test::RunFixture;

void put_png(const std::filesystem::path& p, std::uint8_t shade) {
  auto bytes = test::make_png(test::gradient_image(64 + shade % 7, 48));
  put_file(p, std::string(bytes.begin(), bytes.end()));
}

// Three images, one document, two folders.
void write_image_tree(const std::filesystem::path& root) {
  put_png(root / "a.png", 1);
  put_png(root / "shots/b.png", 2);
  put_png(root / "shots/old/c.png", 3);
  put_file(root / "shots/board.lumora-canvas", "{}");
}

nlohmann::json progress_without_disk(ProgressState& s) {
  nlohmann::ordered_json j = snapshot_progress(s);
  auto p = nlohmann::json::parse(j.dump());
  p.erase("diskMode");
  p.erase("diskAuto");
  p.erase("readConcurrency");
  return p;
}

std::size_t hashed_rows(db::WorkspaceDb& db) {
  std::size_t n = 0;
  for (auto& [k, row] : test::read_rows(db))
    if (row.phash && !row.phash->empty()) ++n;
  return n;
}

TEST(RunThumbnails, IndexEndsDoneWithThePhasesCounts) {
  RunFixture f;
  f.add_workspace();
  write_image_tree(f.content);
  auto r = f.fx.call("db_index_workspace_streaming", f.index_args());
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["scanned"], 6);
  EXPECT_EQ(r.value["inserted"], 6);
  EXPECT_EQ(r.value["thumbsProcessed"], 3);
  EXPECT_EQ(f.stored_state(), "done");
  EXPECT_EQ(progress_without_disk(*f.fx.progress),
            nlohmann::json::parse(R"({"phase":"done","scanned":6,"inserted":6,"thumbsDone":3,"thumbsTotal":3,
              "rssMb":77,"etaSeconds":null,"metadataTagsApplied":0,"metadataTagsCreated":0,
              "metadataSidecarApplied":0})"));
  EXPECT_EQ(hashed_rows(*f.ws), 3u);

  // Nothing left to do: the second run processes nothing.
  auto again = f.fx.call("db_index_workspace_streaming", f.index_args());
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["thumbsProcessed"], 0);
}

TEST(RunThumbnails, ResumeFromThumbsSkipsTheScanAndMakesTheThumbnails) {
  RunFixture f;
  f.add_workspace(f.content, f.data, "thumbs");
  write_image_tree(f.content);
  Mutex<PipelineProgress> scratch;
  ASSERT_TRUE(index_root(*f.ws, "w1", "w1", "u1", f.content, scratch, std::make_shared<std::atomic<bool>>(false)));
  put_png(f.t / "content/late.png", 4);  // on disk, but no scan will find it

  auto r = f.fx.call("db_index_workspace_streaming", f.index_args());
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["scanned"], 0);
  EXPECT_EQ(r.value["inserted"], 0);
  EXPECT_EQ(r.value["skippedExisting"], 0);
  EXPECT_EQ(r.value["thumbsProcessed"], 3);
  EXPECT_EQ(f.stored_state(), "done");
  EXPECT_EQ(hashed_rows(*f.ws), 3u);
  EXPECT_EQ(test::read_rows(*f.ws).count("/|late.png"), 0u);

  // The thumbnails-only command over the same rows finds nothing left.
  auto alone = f.fx.call("db_process_thumbnails_streaming", {{"workspaceRoot", f.content}, {"workspaceId", "w1"}});
  ASSERT_TRUE(alone.ok) << alone.error();
  EXPECT_EQ(alone.value["thumbsProcessed"], 0);
}

// With the thumbnail folder in place and the stored state "thumbs" the run
// goes straight to the phase, whose result writer then waits on the
// writer the test holds.
TEST(RunThumbnails, CancelDuringThumbnailsLeavesThumbs) {
  {
    test::TempDir t;
    auto db = test::open_workspace_db(t / "probe.sqlite");
    ThumbnailPhaseInputs in;
    in.workspace_id = "w";
    in.data_folder = t.path().string();
    Mutex<PipelineProgress> p;
    AdmissionState a;
    auto probe = run_thumbnail_phase(*db, in, p, a, std::make_shared<std::atomic<bool>>(false));
    if (!probe && probe.error() == "thumbnail phase not built") GTEST_SKIP() << "the thumbnail phase is not built yet";
  }
  RunFixture f;
  f.add_workspace(f.content, f.data, "thumbs");
  write_image_tree(f.content);
  Mutex<PipelineProgress> scratch;
  ASSERT_TRUE(index_root(*f.ws, "w1", "w1", "u1", f.content, scratch, std::make_shared<std::atomic<bool>>(false)));
  std::filesystem::create_directories(f.t / "data/lumora-thumbnails");
  std::optional<db::WorkspaceDb::Guard> writer;
  {
    auto w = f.ws->lock_writer();
    ASSERT_TRUE(w);
    writer.emplace(std::move(w).value());
  }
  auto run = f.send("db_index_workspace_streaming", f.index_args());
  ASSERT_TRUE(f.wait_for_phase("thumbs"));
  ASSERT_TRUE(f.fx.call("db_cancel_pipeline").ok);
  writer.reset();
  auto r = reply_of(run);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_EQ(f.stored_state(), "thumbs");
  EXPECT_EQ(snapshot_progress(*f.fx.progress).phase, "thumbs");
  // The run lock is free again and a new run finishes the work.
  EXPECT_TRUE(f.fx.progress->admission->try_acquire().has_value());
  auto resumed = f.fx.call("db_index_workspace_streaming", f.index_args());
  ASSERT_TRUE(resumed.ok) << resumed.error();
  EXPECT_EQ(hashed_rows(*f.ws), 3u);
  EXPECT_EQ(f.stored_state(), "done");
}

}  // namespace
}  // namespace lumora::pipeline
