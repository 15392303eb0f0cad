// The tagging run through its commands, on a fixture workspace of two
// roots with the generated models.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ai_tagging/run_fixture.hpp"
#include "ai_tagging/aggregate.hpp"
#include "ai_tagging/run.hpp"
#include "ai_tagging/storage.hpp"
#include "support/image_builders.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::ai_tagging {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(AiTaggingRun, TagsEveryCandidateStoresResultsAndSummarisesFolders) {
  RunFixture f;
  f.fill();
  EXPECT_EQ(f.progress(), json::parse(R"({"state":"idle","processed":0,"total":0,"containersProcessed":0,
    "containersTotal":0,"failed":0,"tagsGenerated":0,"currentName":"","etaSeconds":null,"error":null,"experts":[]})"));
  auto counts = f.fx.call("ai_get_candidate_counts", {{"params", f.params()}});
  ASSERT_TRUE(counts.ok) << counts.error();
  EXPECT_EQ(counts.value, json::parse(R"({"untaggedImages":5,"staleContainers":1,"pendingReview":0})"));

  auto r = f.fx.call("ai_start_pipeline", {{"params", f.params()}});
  ASSERT_TRUE(r.ok) << r.error();
  auto p = f.wait_state({"done", "error", "cancelled"});
  f.wait_stopped();
  EXPECT_EQ(p["state"], "done") << p.dump();
  EXPECT_EQ(p["total"], 5);
  EXPECT_EQ(p["processed"], 3);
  EXPECT_EQ(p["failed"], 2);  // no file, and a FIFO
  EXPECT_EQ(p["containersTotal"], 1);
  EXPECT_EQ(p["containersProcessed"], 1);
  EXPECT_EQ(p["experts"], json({"wd", "clip"}));
  EXPECT_EQ(p["etaSeconds"], nullptr);
  EXPECT_FALSE(f.fx.app.states().get<ai::ResidentState>()->pipelineActive->load());

  // Every candidate is stamped and no longer untagged; the failed ones have
  // no candidate list.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entities WHERE kind = 'file' AND inferredAt IS NOT NULL AND "
                     "inferredStamp = '{\"experts\":{\"clip\":\"siglip2-large-1\",\"wd\":\"caformer-b36-dbv4-1\"}}'"),
            5);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entities WHERE id IN ('i4', 'i5') AND inferredTags IS NULL"), 2);
  const auto lines = [&](const char* id) {
    auto t = f.text(fmt::format("SELECT inferredTagsText FROM entities WHERE id = '{}'", id));
    return t ? tag_lines(*t) : std::vector<std::string>{};
  };
  const auto has = [](const std::vector<std::string>& l, const char* t) {
    return std::find(l.begin(), l.end(), t) != l.end();
  };
  EXPECT_TRUE(has(lines("i1"), "red"));
  // The second root's row was read from its own root (green), not from the
  // primary root's file at the same place (red).
  EXPECT_TRUE(has(lines("i3"), "green"));
  EXPECT_FALSE(has(lines("i3"), "red"));
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding WHERE model = 'siglip2-large' AND dim = 4"), 3);
  EXPECT_EQ(f.text("SELECT hex(vector) FROM entity_embedding WHERE entityId = 'i3'"), "007F0000");
  EXPECT_EQ(f.text("SELECT inferredDescription FROM entities WHERE id = 'd1'"), "Folder with 1 images.");
  EXPECT_EQ(f.text("SELECT json_extract(inferredStamp, '$.fp') FROM entities WHERE id = 'd1'")->rfind("1:u:", 0), 0u);

  counts = f.fx.call("ai_get_candidate_counts", {{"params", f.params()}});
  EXPECT_EQ(counts.value, json::parse(R"({"untaggedImages":0,"staleContainers":0,"pendingReview":4})"));
  // Outdated: an expert the stamps lack makes every row a candidate again.
  counts = f.fx.call("ai_get_candidate_counts", {{"params", f.params({{"refreshOutdated", true},
                                                                      {"experts", {"wd", "ocr"}}})}});
  EXPECT_EQ(counts.value["untaggedImages"], 5);
  counts = f.fx.call("ai_get_candidate_counts",
                     {{"params", f.params({{"refreshOutdated", true}, {"experts", {"wd", "x\") OR 1=1 --"}}})}});
  ASSERT_TRUE(counts.ok) << counts.error();
  EXPECT_EQ(counts.value["untaggedImages"], 5);  // an unknown id is a member no stamp holds
}

TEST(AiTaggingRun, CandidateCountsOverFolderScopesOfBothRoots) {
  RunFixture f;
  f.fill();
  f.image("i6", nullptr, "/sub/deeper", "c.png");
  f.image("i7", nullptr, "/subway", "d.png");
  f.image("i8", nullptr, "/50%_off", "e.png");
  f.image("i9", nullptr, "/50xxoff", "f.png");
  struct Case {
    const char* scopes;
    const char* excludes;
    int count;
  } cases[] = {
      {"null", "null", 9},
      {"[]", "[]", 9},
      {R"([{"rootId":"W","path":"/sub"}])", "null", 2},  // the folder and below, not /subway
      {R"([["R2"]])", "null", 1},
      {R"([["W"]])", "null", 8},                          // NULL and "W" rows both
      {R"([["W","/50%_off"]])", "null", 1},              // % and _ literally
      {R"([["R2"],["W","/sub"]])", "null", 3},
      {"null", R"([["W","/sub"]])", 7},
      // Another root's exclusion keeps the primary root's rows at that path.
      {"null", R"([["R2","/"]])", 8},
      {"null", R"([["R2"]])", 8},
      {R"([["W","/"]])", "null", 3},
  };
  for (const auto& c : cases) {
    auto r = f.fx.call("ai_get_candidate_counts",
                       {{"params", f.params({{"folderScopes", json::parse(c.scopes)},
                                             {"excludeScopes", json::parse(c.excludes)}})}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value["untaggedImages"], c.count) << c.scopes << " / " << c.excludes;
  }
  // The array form with six fields; refused shapes name the argument.
  auto arr = f.fx.call("ai_get_candidate_counts",
                       {{"params", {"W", f.root.string(), nullptr, {"wd"}, 1, false}}});
  ASSERT_TRUE(arr.ok) << arr.error();
  EXPECT_EQ(arr.value["untaggedImages"], 9);
  for (const json& bad : {json({"W", "r", nullptr, {"wd"}, 1, false, false, nullptr, nullptr, 1}), json(5),
                          json({{"workspaceId", "W"}}), f.params({{"refreshOutdated", nullptr}}),
                          f.params({{"folderScopes", {{"a", "b", "c"}}}})}) {
    auto r = f.fx.call("ai_get_candidate_counts", {{"params", bad}});
    EXPECT_FALSE(r.ok) << bad.dump();
  }
}

TEST(AiTaggingRun, StartRefusesWithTheFirstFailingCheck) {
  RunFixture f;
  struct Case {
    json experts;
    const char* error;
  } cases[] = {{{"wd", "foo"}, "unknown expert: foo"},
               {{"cap", "wd"}, "model not installed: Descriptions"},
               {json::array(), "enable at least one model"}};
  for (const auto& c : cases) {
    auto r = f.fx.call("ai_start_pipeline", {{"params", f.params({{"experts", c.experts}})}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), c.error);
  }
  *f.fx.workspace->cell->lock() = nullptr;
  auto r = f.fx.call("ai_start_pipeline", {{"params", f.params()}});
  EXPECT_EQ(r.error(), "no workspace open");
  EXPECT_FALSE(f.ai_state().running->load());
  EXPECT_EQ(f.progress()["state"], "idle");
  EXPECT_TRUE(f.fx.call("ai_cancel_pipeline").ok);  // nothing to cancel
}

TEST(AiTaggingRun, PausesOnlyWhileIndexingHoldsItsSlotAndCancelsFromAPause) {
  RunFixture f;
  f.fill();
  f.fx.progress->progress->lock()->phase = "scanning";
  // A phase left behind without a run holding the slot does not pause.
  ASSERT_TRUE(f.fx.call("ai_start_pipeline", {{"params", f.params()}}).ok);
  EXPECT_EQ(f.wait_state({"done", "error", "cancelled"})["state"], "done");
  f.wait_stopped();

  {
    auto permit = f.fx.progress->admission->acquire();
    ASSERT_TRUE(f.fx.call("ai_start_pipeline", {{"params", f.params({{"retagTagged", true}})}}).ok);
    EXPECT_EQ(f.wait_state({"paused", "done", "error"})["state"], "paused");
    auto again = f.fx.call("ai_start_pipeline", {{"params", f.params()}});
    EXPECT_EQ(again.error(), "Tagging is already running");
    EXPECT_EQ(f.progress()["state"], "paused");
  }
  // The slot released: the run resumes and finishes.
  EXPECT_EQ(f.wait_state({"done", "error", "cancelled"})["state"], "done");
  f.wait_stopped();

  auto permit = f.fx.progress->admission->acquire();
  ASSERT_TRUE(f.fx.call("ai_start_pipeline", {{"params", f.params({{"retagTagged", true}})}}).ok);
  EXPECT_EQ(f.wait_state({"paused"})["state"], "paused");
  ASSERT_TRUE(f.fx.call("ai_cancel_pipeline").ok);
  auto p = f.wait_state({"cancelled", "done", "error"});
  EXPECT_EQ(p["state"], "cancelled");
  EXPECT_LE(p["processed"].get<int>(), 1);  // the message at hand, then the stop
  EXPECT_EQ(p["containersProcessed"], 0);
  f.wait_stopped();
}

TEST(AiTaggingRun, ADecodeThreadThatCannotStartEndsTheRunInError) {
  RunFixture f;
  f.fill();
  refuse_decode_threads_for_tests(true);
  ASSERT_TRUE(f.fx.call("ai_start_pipeline", {{"params", f.params()}}).ok);
  auto p = f.wait_state({"error", "done"});
  f.wait_stopped();
  EXPECT_EQ(p["state"], "error");
  EXPECT_EQ(p["error"], "start decode threads: refused");
  EXPECT_FALSE(f.fx.app.states().get<ai::ResidentState>()->pipelineActive->load());
  // A failed run admits the next one.
  refuse_decode_threads_for_tests(false);
  ASSERT_TRUE(f.fx.call("ai_start_pipeline", {{"params", f.params()}}).ok);
  EXPECT_EQ(f.wait_state({"done", "error"})["state"], "done");
}

TEST(AiTaggingStorage, ARowDeletedMeanwhileDoesNotFailItsBatch) {
  RunFixture f;
  f.fill();
  std::vector<InferredResult> batch(2);
  batch[0].id = "i1";
  batch[0].embedding = std::vector<float>{1.0f, -1.0f, 0.5f, 0.004f, 0.0039f, 1.2f, std::nanf("")};
  batch[0].inferredStamp = "{}";
  batch[1].id = "gone";
  batch[1].embedding = std::vector<float>{1.0f};
  batch[1].inferredStamp = "{}";
  auto r = flush_results(*f.ws, batch);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(f.text("SELECT hex(vector) FROM entity_embedding WHERE entityId = 'i1'"), "7F814001007F00");
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding"), 1);
}

// Decode failures count toward a batch like decoded images: 71 images
// without a file go out 32 at a time, so a write refused for the last one
// met (the lowest id) keeps the two whole batches before it.
TEST(AiTaggingRun, DecodeFailuresAreWrittenInBatchesOf32) {
  RunFixture f;
  for (int i = 0; i < 70; ++i) f.image(fmt::format("x{:03}", i), nullptr, "/", fmt::format("gone{:03}.png", i));
  f.image("a000", nullptr, "/", "gone.png");
  f.exec("CREATE TRIGGER refuse_a000 BEFORE UPDATE OF inferredAt ON entities WHEN NEW.id = 'a000' "
         "BEGIN SELECT RAISE(ABORT, 'refused here'); END");
  ASSERT_TRUE(f.fx.call("ai_start_pipeline", {{"params", f.params()}}).ok);
  auto p = f.wait_state({"done", "error", "cancelled"});
  f.wait_stopped();
  EXPECT_EQ(p["state"], "error") << p.dump();
  EXPECT_NE(p["error"].dump().find("refused here"), std::string::npos) << p.dump();
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entities WHERE inferredAt IS NOT NULL"), 64);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entities WHERE id = 'a000' AND inferredAt IS NULL"), 1);
}

// A canvas is summarised over the images placed in it (a removed placement
// does not count), and is stale again once a member is added.
TEST(AiTaggingRun, CanvasSummaryCountsItsPlacedImages) {
  RunFixture f;
  f.fill();
  f.image("i6", nullptr, "/", "red2.png");
  RunFixture::png(f.root / "red2.png", 250, 0, 0);
  f.exec("INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, fileType, name, path) VALUES "
         "('cv', 'file', 'c', 'u', 'W', 'canvas', 'Board.lumora-canvas', '/')");
  const auto place = [&](const char* id, const char* from, const char* deleted) {
    f.exec(fmt::format("INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt, deletedAt) "
                       "VALUES ('{}', 'W', '{}', 'cv', 'placed-in-canvas', 'c', 'u', {})",
                       id, from, deleted));
  };
  place("l1", "i1", "NULL");
  place("l2", "i6", "NULL");
  place("l3", "i3", "NULL");
  place("l4", "i2", "'d'");
  auto counts = f.fx.call("ai_get_candidate_counts", {{"params", f.params()}});
  EXPECT_EQ(counts.value["staleContainers"], 2);

  ASSERT_TRUE(f.fx.call("ai_start_pipeline", {{"params", f.params()}}).ok);
  EXPECT_EQ(f.wait_state({"done", "error", "cancelled"})["containersProcessed"], 2);
  f.wait_stopped();
  const auto description = f.text("SELECT inferredDescription FROM entities WHERE id = 'cv'").value_or("");
  EXPECT_EQ(description.rfind("Canvas with 3 images. Common themes: ", 0), 0u) << description;
  EXPECT_NE(description.find("red"), std::string::npos) << description;
  EXPECT_EQ(description.find("blue"), std::string::npos) << description;  // the removed placement
  const auto tags = tag_lines(f.text("SELECT inferredTagsText FROM entities WHERE id = 'cv'").value_or(""));
  EXPECT_NE(std::find(tags.begin(), tags.end(), "red"), tags.end());
  EXPECT_EQ(std::find(tags.begin(), tags.end(), "green"), tags.end());  // one member of three: no theme
  EXPECT_EQ(f.fx.call("ai_get_candidate_counts", {{"params", f.params()}}).value["staleContainers"], 0);

  place("l5", "i2", "NULL");
  EXPECT_EQ(f.fx.call("ai_get_candidate_counts", {{"params", f.params()}}).value["staleContainers"], 1);
}

// A run in a child process killed at several points: only whole batches of
// results are committed, the database stays whole, and each later run takes
// exactly the candidates still left.
TEST(AiTaggingRunCrash, AKilledRunLeavesWholeBatchesAndTheNextTakesTheRest) {
  RunFixture f;
  constexpr int IMAGES = 128;
  for (int i = 0; i < IMAGES; ++i) {
    const std::string name = fmt::format("p{:03}.png", i);
    f.image(fmt::format("c{:03}", i), nullptr, "/", name);
    RunFixture::png(f.root / name, static_cast<std::uint8_t>(i * 2), 40, static_cast<std::uint8_t>(255 - i));
  }
  const auto params = read_ai_run_params(f.params()).value();
  const auto context = [&](db::WorkspaceDbHandle db) {
    return RunContext{std::move(db),
                      f.data,
                      params,
                      RootFolders{"W", f.root, {}},
                      std::make_shared<Mutex<ai::AiPipelineProgress>>(),
                      std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<Mutex<pipeline::PipelineProgress>>(),
                      std::make_shared<pipeline::RunLock>()};
  };
  const auto stamped = [&] {
    return f.scalar("SELECT COUNT(*) FROM entities WHERE kind = 'file' AND inferredAt IS NOT NULL");
  };
  std::int64_t before = 0;
  std::string trail;
  // Each kill comes just after the child's newest batch is seen committed,
  // so it lands while the run is under way.
  for (int delay : {0, 100}) {
    const pid_t pid = ::lumora::test::fork_quiet();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Its own connection; the parent's is never used here.
      auto db = db::WorkspaceDb::open(f.wsdata / "lumora-db.sqlite");
      ::_exit(db && run_pipeline(context(*db)) ? 0 : 3);
    }
    for (int i = 0; i < 12000 && stamped() == before; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

    EXPECT_EQ(f.text("PRAGMA integrity_check"), "ok");
    const auto now = stamped();
    EXPECT_GT(now, before);
    EXPECT_TRUE(now % static_cast<std::int64_t>(RESULT_BATCH) == 0 || now == IMAGES) << now;
    // A row's stamp and its embedding land in the same transaction.
    EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding"), now);
    EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding e JOIN entities x ON x.id = e.entityId "
                       "WHERE x.inferredAt IS NULL"),
              0);
    before = now;
    trail += fmt::format("{} ", now);
  }
  // What the kills left, for a reader of a slow or odd run.
  ::testing::Test::RecordProperty("stamped_after_each_kill", trail);
  ASSERT_LT(before, IMAGES);
  auto ctx = context(f.ws);
  ASSERT_TRUE(run_pipeline(ctx));
  EXPECT_EQ(ctx.progress->lock()->total, static_cast<std::uint64_t>(IMAGES - before));
  EXPECT_EQ(stamped(), IMAGES);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding"), IMAGES);
}

}  // namespace
}  // namespace lumora::ai_tagging
