/*
 * Tests the pass that reads embedded metadata from indexed images again and applies tags and
 * ratings to their rows. Some tests go through the command, which checks the stored pipeline
 * state, reads preferences and finishes by storing done. Others call the run directly to choose
 * its limits and inspect its chunk count. Rows live in the workspace database, while the state and
 * preferences live in the profile. Worker threads read files in parallel, so the cancel and queue
 * tests hold them at a known point instead of relying on timing alone.
 */
#include "pipeline/rescan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "db/commands/get.hpp"
#include "metadata/builders.hpp"
#include "pipeline/rescan_command.hpp"
#include "support/command_fixture.hpp"
#include "support/image_builders.hpp"
#include "support/slow_files.hpp"
#include "thumbnail/fixture_files.hpp"

namespace lumora::pipeline {

using namespace metadata;
namespace {

namespace fs = std::filesystem;
namespace fixtures = metadata::fixtures;
using nlohmann::json;
using test::ByteVec;
using thumbnail::fixtures::write_bytes;

// Log records from any thread.
struct SharedLog {
  std::mutex mu;
  std::vector<std::string> lines;
  // The sink is global and captures this, so only one SharedLog can be active at a time and it
  // must not move.
  SharedLog() {
    log::set_test_sink([this](log::Level, std::string_view, std::string_view m) {
      std::lock_guard lk(mu);
      lines.emplace_back(m);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is gone before the
  // mutex and the vector it uses.
  ~SharedLog() { log::set_test_sink({}); }
  int count(std::string_view s) {
    std::lock_guard lk(mu);
    int n = 0;
    // Adds one per matching line, however often the text occurs within it.
    for (const auto& l : lines) n += l.find(s) != std::string::npos;
    return n;
  }
};

// A tiny JPEG whose XMP carries the keywords and, when given, a rating.
ByteVec xmp_jpeg(const std::vector<std::string>& keywords, std::optional<int> rating = std::nullopt) {
  const std::string attrs = rating ? "xmp:Rating=\"" + std::to_string(*rating) + "\"" : "";
  // Without keywords the subject element is left out altogether, not written as an empty list.
  const std::string body = keywords.empty() ? "" : "<dc:subject>" + fixtures::rdf_list("Bag", keywords) + "</dc:subject>";
  return fixtures::jpeg_file({fixtures::xmp_app1(fixtures::xmp_packet(attrs, body))});
}

// dir comes first so that it outlives the databases opened inside it. profile and admission are
// borrowed from fx and stay valid only as long as it does.
class Rescan : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandFixture fx;
  db::WorkspaceDbHandle ws;
  db::WorkspaceDb* profile = nullptr;
  pipeline::AdmissionState* admission = nullptr;
  fs::path root1, root2;

  void SetUp() override {
    // The state has to be registered before the first command call, since the fixture does not
    // bring one of its own.
    fx.app.states().emplace<pipeline::AdmissionState>();
    admission = fx.app.states().get<pipeline::AdmissionState>();
    profile = &fx.open_profile(dir / "app" / "save.sqlite");
    root1 = dir / "first";
    root2 = dir / "second";
    fs::create_directories(root1);
    fs::create_directories(root2);
    test::insert_workspace(*profile, {.id = "W", .rootPath = root1.string(), .dataPath = (dir / "data").string(),
                                      .roots = R"([{"id":"W","path":")" + root1.string() +
                                               R"(","alias":null},{"id":"R2","path":")" + root2.string() +
                                               R"(","alias":null}])"});
    // With this preference the command uses four readers, which the log check and the cancel test
    // below count on.
    set_prefs(R"({"diskOptimization":"hdd"})");
    ws = db::WorkspaceDb::open(dir / "data" / "lumora-db.sqlite").value();
    *fx.workspace->cell->lock() = ws;
  }

  void set_prefs(const std::optional<std::string>& prefs) {
    {
      // Old user rows are removed first so that exactly one set of preferences exists. The block
      // ends before the insert, which needs the writer itself.
      auto w = profile->lock_writer().value();
      ASSERT_TRUE(w->exec("DELETE FROM entities WHERE kind = 'user'"));
    }
    db::Entity u = test::minimal_entity("U1", db::EntityKind::User);
    u.preferences = prefs;
    test::insert_entity(*profile, u);
  }

  static db::Entity image(const std::string& id, const std::string& path, const std::string& name,
                          std::optional<std::string> root = std::string("W")) {
    db::Entity e = test::minimal_entity(id);
    e.workspaceId = "W";
    e.fileType = "image";
    e.path = path;
    e.name = name;
    e.rootId = std::move(root);
    return e;
  }
  void put(const db::Entity& e) { test::insert_entity(*ws, e); }
  db::Entity row(const std::string& id) { return db::read_entity_by_id(*ws, id).value().value(); }
  // Trashed rows included.
  std::optional<std::int64_t> rating_of(const std::string& id) {
    auto r = ws->checkout_reader().value();
    auto st = r->prepare("SELECT rating FROM entities WHERE id = ?1").value();
    EXPECT_TRUE(st.bind_text(1, id));
    // The row must exist; stepping to no row fails here instead of passing as an absent rating.
    EXPECT_TRUE(*st.step());
    return st.get_optional_int64(0).value();
  }
  std::string state() {
    auto r = profile->checkout_reader().value();
    auto st = r->prepare("SELECT pipelineState FROM entities WHERE id = 'W'").value();
    EXPECT_TRUE(*st.step());
    auto v = st.get_optional_text(0).value();
    // A marker for SQL null keeps a state that was never written apart from the stored word none.
    return v ? std::string(*v) : "<null>";
  }
  void set_state(const char* s) {
    auto w = profile->lock_writer().value();
    ASSERT_TRUE(w->exec(std::string("UPDATE entities SET pipelineState = '") + s + "' WHERE id = 'W'"));
  }
  test::CommandFixture::Reply rescan() {
    return fx.call("db_rescan_metadata", {{"workspaceRoot", root1.string()}, {"workspaceId", "W"}});
  }
  // For calling the run without the command around it: readers and decoders are fixed at two, and
  // nothing here reads preferences or stores a pipeline state. The database pointer is borrowed
  // from ws.
  RescanInputs inputs(std::uint64_t count) {
    RescanInputs in;
    in.db = ws.get();
    in.workspace_id = "W";
    in.workspace_root = root1.string();
    in.roots = {{"W", root1.string()}, {"R2", root2.string()}};
    in.image_count = count;
    in.read_concurrency = 2;
    in.decode_threads = 2;
    return in;
  }
};

TEST(RescanPaths, RowsResolveUnderTheirOwnRoot) {
  const std::map<std::string, std::string> roots = {{"W", "/r1"}, {"R2", "/r2"}};
  struct Case {
    RescanRow row;
    std::string path, ext;
  } cases[] = {
      {{"a", "/", "x.JPG", std::string("W")}, "/r1/x.JPG", "jpg"},
      {{"b", "", "x.png", std::string("R2")}, "/r2/x.png", "png"},
      {{"c", "/a/b", "x.jpeg", std::string("R2")}, "/r2/a/b/x.jpeg", "jpeg"},
      {{"d", "//a", "noext", std::nullopt}, "/r1/a/noext", ""},
      {{"e", "/a", "y.gif", std::string("GONE")}, "/r1/a/y.gif", "gif"},
  };
  for (const auto& c : cases) {
    // Row d has no root and row e names one that is not in the map, so both use the fallback /r1.
    // Repeated slashes collapse, so //a gives /r1/a. The extension is lowered for later
    // comparisons, while the path keeps x.JPG as it is on disk.
    const RescanWork w = rescan_work_for(c.row, roots, "/r1");
    EXPECT_EQ(w.id, c.row.id);
    EXPECT_EQ(w.path, c.path);
    EXPECT_EQ(w.extension, c.ext);
  }
}

TEST_F(Rescan, BusyStatesAreRefusedAndChangeNothing) {
  for (const char* busy : {"scanning", "thumbs", "reconciling", "rescan"}) {
    set_state(busy);
    // A begun run would overwrite this phase, so finding it unchanged proves that the refusal came
    // first.
    fx.progress->progress->lock()->phase = "marker";
    auto r = rescan();
    ASSERT_FALSE(r.ok) << busy;
    // rescan is among the busy states, so a second pass cannot start while the stored state still
    // names an earlier one.
    EXPECT_EQ(r.error(), std::string("workspace pipeline is busy (state = ") + busy + ")");
    EXPECT_EQ(state(), busy);
    EXPECT_EQ(fx.progress->progress->lock()->phase, "marker");  // no run was begun
  }
  for (const char* idle : {"done", "none"}) {
    set_state(idle);
    auto r = rescan();
    ASSERT_TRUE(r.ok) << idle << ": " << r.error();
    // Both idle states end at done, even though there are no images to work on.
    EXPECT_EQ(state(), "done");
  }
}

TEST_F(Rescan, FastPathsReadNothing) {
  // No images: all zeros, state and phase done.
  auto empty = rescan();
  ASSERT_TRUE(empty.ok) << empty.error();
  for (const char* k : {"scanned", "tagsApplied", "tagsCreated", "ratingsApplied", "descriptionsApplied",
                        "creatorsApplied", "sourcesApplied", "errors"})
    EXPECT_EQ(empty.value[k], 0) << k;
  // Elapsed time varies between runs, so only its type is checked.
  EXPECT_TRUE(empty.value["elapsedSecs"].is_number());
  EXPECT_EQ(state(), "done");
  EXPECT_EQ(fx.progress->progress->lock()->phase, "done");

  // Both switches off: a readable tagged file and a missing one stay unread.
  write_bytes(root1 / "t.jpg", xmp_jpeg({"alpha"}, 4));
  put(image("i1", "/", "t.jpg"));
  put(image("i2", "/", "gone.jpg"));
  // Both switches have to be off for this shortcut; a pass with either one on still has something
  // to import.
  set_prefs(R"({"metadataAutoImport":false,"metadataAutoImportSidecar":false})");
  auto off = rescan();
  ASSERT_TRUE(off.ok) << off.error();
  // Two rows exist, so zero shows that the pass ended before counting them as work.
  EXPECT_EQ(off.value["scanned"], 0);
  EXPECT_EQ(off.value["errors"], 0);  // the missing file was never looked at
  EXPECT_EQ(row("i1").rating, std::nullopt);
  EXPECT_EQ(state(), "done");
}

TEST_F(Rescan, AppliesEveryRootsFilesAndCountsWhatItSees) {
  write_bytes(root1 / "a.jpg", xmp_jpeg({"sky", "sea"}, 5));
  write_bytes(root2 / "deep" / "er" / "b.jpg", xmp_jpeg({"forest"}, 3));  // second root
  write_bytes(root2 / "c.png", test::make_png(test::gradient_image(4, 4)));   // PNG without metadata
  write_bytes(root1 / "d.gif", test::make_gif(2, 2, 1));                      // never read
  write_bytes(root1 / "plain.jpg", test::make_jpeg(test::gradient_image(8, 8), 90));
  put(image("i1", "/", "a.jpg"));
  put(image("i2", "/deep/er", "b.jpg", std::string("R2")));
  put(image("i3", "", "c.png", std::string("R2")));
  put(image("i4", "/", "d.gif"));
  put(image("i5", "/", "plain.jpg"));
  put(image("i6", "/", "vanished.jpg"));
  // Shares a.jpg with i1, so a rating of 5 would appear on this row if trashed images were not
  // left out. The row from the other workspace uses the same file for the same reason.
  db::Entity trashed = image("i7", "/", "a.jpg");
  trashed.deletedAt = "2026-01-05T00:00:00.000Z";
  put(trashed);
  db::Entity other = image("i8", "/", "a.jpg");
  other.workspaceId = "OTHER";
  put(other);

  SharedLog logs;
  auto r = rescan();
  ASSERT_TRUE(r.ok) << r.error();
  // i1 to i6 count, including the GIF that is not read and the file that is gone. The trashed row
  // and the one from the other workspace do not.
  EXPECT_EQ(r.value["scanned"], 6);
  // sky and sea come from the first file and forest from the second; all three names are new, so
  // applied and created agree.
  EXPECT_EQ(r.value["tagsApplied"], 3);
  EXPECT_EQ(r.value["tagsCreated"], 3);
  EXPECT_EQ(r.value["ratingsApplied"], 2);
  // Images without metadata and types that are not read are ordinary outcomes, not errors.
  EXPECT_EQ(r.value["errors"], 1);  // only the vanished file
  EXPECT_EQ(row("i1").rating, 5);
  EXPECT_EQ(row("i2").rating, 3);  // resolved under the second root
  ASSERT_TRUE(row("i2").contentTags.has_value());
  EXPECT_EQ(rating_of("i7"), std::nullopt);
  EXPECT_EQ(rating_of("i8"), std::nullopt);
  EXPECT_EQ(state(), "done");
  const auto progress = pipeline::snapshot_progress(*fx.progress);
  EXPECT_EQ(progress.phase, "done");
  // The thumbnail counters are reused for this pass and count rows handled, so the vanished file
  // is included.
  EXPECT_EQ(progress.thumbsDone, 6u);
  EXPECT_EQ(progress.metadataSidecarApplied, 2u);
  EXPECT_EQ(logs.count("[RESCAN] disk optimization: pref=hdd"), 1);
  EXPECT_EQ(logs.count("read_concurrency=4"), 2);
  EXPECT_EQ(logs.count("[RESCAN] complete — scanned=6, tags_applied=3 (3 new), ratings=2"), 1);
}

TEST_F(Rescan, ThreeKeywordsOneNew) {
  for (const char* t : {"old1", "old2"}) {
    db::Entity tag = test::minimal_entity(std::string("tag-") + t, db::EntityKind::Tag);
    tag.workspaceId = "W";
    tag.name = t;
    // Existing tags are matched by the lowered name, so it has to be filled in for the seeded
    // ones.
    tag.nameLower = t;
    put(tag);
  }
  write_bytes(root1 / "k.jpg", xmp_jpeg({"Old1", "old2", "brandnew"}));
  put(image("k1", "/", "k.jpg"));
  auto r = rescan();
  ASSERT_TRUE(r.ok) << r.error();
  // Old1 in the file meets the existing old1 after lowering. All three keywords are applied, but
  // only brandnew needs a new tag.
  EXPECT_EQ(r.value["tagsApplied"], 3);
  EXPECT_EQ(r.value["tagsCreated"], 1);
}

TEST_F(Rescan, FailedApplyLeavesNoPartialWrites) {
  write_bytes(root1 / "ok.jpg", xmp_jpeg({"kept"}, 2));
  write_bytes(root1 / "victim.jpg", xmp_jpeg({"orphan"}, 4));
  put(image("a-ok", "/", "ok.jpg"));
  put(image("b-victim", "/", "victim.jpg"));
  {
    // The victim's tag is created first; its row update then fails.
    auto w = ws->lock_writer().value();
    // A temporary trigger exists only on the connection that made it. It takes effect because the
    // rescan writes through this same writer.
    ASSERT_TRUE(w->exec("CREATE TEMP TRIGGER refuse_victim BEFORE UPDATE ON main.entities WHEN OLD.id = 'b-victim' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  SharedLog logs;
  auto r = rescan();
  ASSERT_TRUE(r.ok) << r.error();
  // A row that cannot be written is counted as an error, and the pass goes on and still succeeds.
  EXPECT_EQ(r.value["errors"], 1);
  // Only kept is counted; the tag of the failed image must not stay in the totals after its
  // rollback.
  EXPECT_EQ(r.value["tagsApplied"], 1);
  EXPECT_EQ(logs.count("[RESCAN] apply failed for b-victim in ws W"), 1);
  auto reader = ws->checkout_reader().value();
  auto st = reader->prepare("SELECT COUNT(*) FROM entities WHERE kind = 'tag' AND nameLower = 'orphan'").value();
  ASSERT_TRUE(*st.step());
  EXPECT_EQ(st.get_int64(0).value(), 0);  // rolled back with its image
  EXPECT_EQ(row("a-ok").rating, 2);       // the rest of the chunk committed
  EXPECT_EQ(row("b-victim").rating, std::nullopt);
}

TEST_F(Rescan, ChunksOfFiveThousand) {
  // Files that do not exist: one existence check each, no log line.
  {
    auto w = ws->lock_writer().value();
    // The sequence runs from 0 to 120000 inclusive, which makes 120,001 rows, one more than a
    // multiple of the chunk size.
    ASSERT_TRUE(w->exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 120000) "
        "INSERT INTO entities (id, kind, workspaceId, rootId, fileType, path, name, createdAt, updatedAt) "
        "SELECT printf('r%06d', i), 'file', 'W', 'W', 'image', '/', printf('r%06d.gif', i), "
        "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n"));
  }
  auto count = count_rescan_images(*ws, "W");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 120'001u);
  const pipeline::CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  auto run = run_metadata_rescan(inputs(*count), *fx.progress->progress, *admission, cancel);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->result.scanned, 120'001u);
  // A missing file counts as scanned and as an error at once.
  EXPECT_EQ(run->result.errors, 120'001u);
  // 24 full chunks of 5,000 cover 120,000 rows, and the single row left over needs a 25th.
  // Stopping at the last full chunk would lose it.
  EXPECT_EQ(run->chunksCommitted, 25u);
  const auto p = pipeline::snapshot_progress(*fx.progress);
  EXPECT_EQ(p.phase, "rescan");  // the command, not the run, says done
  EXPECT_EQ(p.thumbsDone, 120'001u);
  EXPECT_EQ(p.thumbsTotal, 120'001u);
}

TEST_F(Rescan, FileLargerThanTheBudgetIsStillRead) {
  ByteVec big = xmp_jpeg({"huge"}, 1);
  // The end marker is the last two bytes, so inserting in front of it keeps the file's closing
  // marker in place.
  big.insert(big.end() - 2, 64 * 1024, 0x00);  // padding before EOI
  write_bytes(root1 / "big.jpg", big);
  put(image("g1", "/", "big.jpg"));
  RescanInputs in = inputs(1);
  // Far below the file's 64 KiB of padding. A reader that insisted on its full size could never be
  // admitted, and the run would hang instead of failing.
  in.budget_bytes = 4096;
  const pipeline::CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  auto run = run_metadata_rescan(in, *fx.progress->progress, *admission, cancel);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->result.scanned, 1u);
  EXPECT_EQ(run->result.ratingsApplied, 1u);
  EXPECT_EQ(run->result.errors, 0u);
}

TEST_F(Rescan, CancelDropsQueuedWorkAndEndsDone) {
  // Four readers (the "hdd" rule), each held in the open of a slow file;
  // forty more rows queue behind them.
  std::set<std::string> slow;
  // Each slow file blocks one reader, so four of them occupy the whole pool. Their ids start with
  // a, ahead of the queued rows that start with q.
  for (int i = 0; i < 4; ++i) {
    const std::string name = "f" + std::to_string(i) + ".jpg";
    write_bytes(root1 / name, xmp_jpeg({"slow"}, 3));
    put(image("a" + std::to_string(i), "/", name));
    slow.insert(name);
  }
  for (int i = 0; i < 40; ++i) {
    write_bytes(root1 / ("q" + std::to_string(i) + ".jpg"), xmp_jpeg({"late"}, 2));
    put(image("q" + std::to_string(i), "/", "q" + std::to_string(i) + ".jpg"));
  }
  SharedLog logs;
  // In place before the thread starts, so no reader can get past its slow file unnoticed.
  test::SlowFiles held(slow);
  // Begins as an error, so the assertion after the join fails if the thread never assigns a
  // result.
  Result<RescanResult> result = err("not run");
  std::thread run([&] {
    result = rescan_metadata(*fx.progress, *admission, *fx.profile, *fx.workspace, root1.string(), "W");
  });
  // Cancelling reaches only a run that has begun. Waiting until all four readers are held makes
  // sure that this one has, and that the other rows are still queued.
  EXPECT_TRUE(held.wait_for_held(4));
  pipeline::cancel_pipeline_run(*fx.progress);
  // Released only after the flag is set, so the four reads finish into a run that is already
  // cancelled.
  held.release();
  run.join();
  ASSERT_TRUE(result) << result.error();
  // Even the files that were already being opened are not applied or counted.
  EXPECT_EQ(result->scanned, 0u);
  EXPECT_EQ(row("a0").rating, std::nullopt);
  EXPECT_EQ(row("q0").rating, std::nullopt);
  EXPECT_EQ(logs.count("[RESCAN] cancelled — scanned=0, tags_applied=0, errors=0"), 1);
  // The state must not stay at rescan after a cancel, because the busy check would then refuse the
  // next attempt.
  EXPECT_EQ(state(), "done");
  EXPECT_EQ(pipeline::snapshot_progress(*fx.progress).phase, "done");
}

TEST_F(Rescan, QueuedBehindARunningRun) {
  // Taking the permit by hand stands in for another pipeline run that is still going.
  auto permit = fx.progress->admission->acquire();
  std::atomic<bool> finished{false};
  std::thread run([&] {
    (void)rescan_metadata(*fx.progress, *admission, *fx.profile, *fx.workspace, root1.string(), "W");
    finished = true;
  });
  // A rescan that ignored the permit would have this long to finish and be caught. A slow start
  // cannot make the check fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished.load());  // waits for the permit
  // Nothing is stored while waiting, so a queued rescan does not mark the workspace busy before
  // its turn.
  EXPECT_EQ(state(), "<null>");
  { auto released = std::move(permit); }
  // The permit has been given back just above; joining while still holding it would wait forever.
  run.join();
  EXPECT_EQ(state(), "done");
}

}  // namespace
}  // namespace lumora::pipeline
