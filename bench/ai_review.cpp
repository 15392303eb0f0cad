// Reviewing and searching a tagging run's results at scale: semantic search
// and similar images over 100,000 stored vectors of dimension 1024 against a
// plain dot-product scan of the same blobs in the same order (time and peak
// size), and the first review-queue page and accept-all over 10,000 pending
// rows against the same statements in the sqlite3 shell.
//
//   build/release/ai_review [rows=100000] [test-models folder]
//
// With the generated test models' folder (build/debug/test-models) and the
// runtime scripts/setup installs, also: tagging 64 selected images with the
// resident experts against 64 single decodes and expert runs alone.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <queue>
#include <string>
#include <vector>

#include "ai/catalogue.hpp"
#include "ai/experts/loaders.hpp"
#include "ai/preprocess.hpp"
#include "ai/resident.hpp"
#include "ai/runtime.hpp"
#include "ai_tagging/review.hpp"
#include "ai_tagging/tag_entities.hpp"
#include "intake/png_encode.hpp"
#include "ai_tagging/semantic.hpp"
#include "bench_common.hpp"
#include "db/connection.hpp"

using namespace lumora;
using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

// The literal 1024 in fill's embedding INSERT repeats this number, and reference_scan skips a blob
// whose byte count differs from the query's length, so the two must change together.
constexpr int DIM = 1024;
constexpr std::uint32_t LIMIT = 100;
// The reference binds the workspace first and the model second, and reads id and vector as columns
// 0 and 1, so the order of both is part of its contract.
const char* SCAN_SQL =
    "SELECT ee.entityId, ee.vector FROM entity_embedding ee JOIN entities e ON e.id = ee.entityId WHERE "
    "e.workspaceId = ? AND e.deletedAt IS NULL AND ee.model = ?";

// Xorshift step: it updates the caller's state in place, so a fixed seed reproduces the same data
// on each run. The state must not be zero, because zero maps to itself for good.
std::uint32_t next(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Writes entities e0000000 upwards, each with one vector, and leaves the first `pending` of them
// unreviewed. The accept-all script in main rebuilds the same ids from the same format string.
void fill(db::WorkspaceDb& db, int rows, int pending) {
  auto w = db.lock_writer().value();
  // One transaction around all the inserts; without it each row would be its own commit and
  // generating 100,000 rows would take far longer.
  auto tx = db::Transaction::begin(*w, db::Transaction::Mode::Immediate).value();
  auto ent = w->prepare(
                  "INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, fileType, name, path, "
                  "inferredAt, inferredTags, inferredTagsText, inferredReviewedAt) VALUES (?1, 'file', 'c', 'u', 'W', "
                  "'image', ?2, '/p', ?3, ?4, ?5, ?6)")
                 .value();
  // The scale 0.007874 is 1/127 rounded; the reference divides by 127 itself and does not read
  // this column.
  auto emb = w->prepare(
                  "INSERT INTO entity_embedding (entityId, model, dim, scale, vector, updatedAt) VALUES (?1, "
                  "'siglip2-large', 1024, 0.007874, ?2, 'u')")
                 .value();
  std::uint32_t s = 12345;
  std::vector<std::uint8_t> v(DIM);
  for (int i = 0; i < rows; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "e%07d", i);
    const bool open = i < pending;
    // In the order of ?1 to ?6. The milliseconds run from 100 to 999, so the stamp keeps three
    // digits and sorts correctly as text; rows 0 and 900 share one stamp, which leaves the id to
    // break the tie in the queue's ORDER BY. A null last value marks the row as pending.
    const std::vector<db::Value> values{
        std::string(id), std::string(id) + ".png", "2026-12-19T08:00:00." + std::to_string(100 + i % 900) + "Z",
        std::string(R"([{"t":"sky","c":0.91,"s":["wd"]},{"t":"sea","c":0.62,"s":["clip"]},{"t":"boat","c":0.3,"s":["wd"]}])"),
        std::string("sky"), open ? db::Value() : db::Value(std::string("r"))};
    (void)ent.bind_all(values);
    (void)ent.step();
    (void)ent.reset();
    // The remainder 0 to 254 less 127 gives -127 to 127, so -128 never occurs and a byte divided
    // by 127 stays within -1 to 1.
    for (auto& b : v) b = static_cast<std::uint8_t>(static_cast<std::int8_t>(static_cast<int>(next(s) % 255) - 127));
    (void)emb.bind_all(std::vector<db::Value>{std::string(id), v});
    (void)emb.step();
    (void)emb.reset();
  }
  (void)tx.commit();
}

struct RefHit {
  float score;
  std::string id;
};
// Reversed on purpose: std::priority_queue puts its greatest element on top, and with this order
// that is the lowest score, the one to drop when the heap is over its limit.
struct RefSmaller {
  bool operator()(const RefHit& a, const RefHit& b) const { return a.score > b.score; }
};

// The reference: the same statement through the bare C API, each blob's
// signed bytes times the query in index order, a min-heap of `limit`.
std::vector<RefHit> reference_scan(sqlite3* conn, const std::vector<float>& q, const char* exclude) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn, SCAN_SQL, -1, &st, nullptr);
  sqlite3_bind_text(st, 1, "W", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, "siglip2-large", -1, SQLITE_STATIC);
  std::priority_queue<RefHit, std::vector<RefHit>, RefSmaller> heap;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // SQLite owns this text and may reuse it at the next step; the RefHit pushed below takes its
    // own copy as a std::string.
    const char* id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // Similar images passes the picture's own id here, which would otherwise compete as a match
    // with itself; the plain search passes null.
    if (exclude && std::strcmp(id, exclude) == 0) continue;
    const auto* b = static_cast<const std::int8_t*>(sqlite3_column_blob(st, 1));
    const int n = sqlite3_column_bytes(st, 1);
    // One byte is one component, so the byte count is the dimension. The check also keeps q[i]
    // below within the query.
    if (n != static_cast<int>(q.size())) continue;
    // Negative zero is the exact identity of float addition: -0.0 + x gives x even when x is -0.0,
    // whereas a sum started at +0.0 would lose that sign.
    float sum = -0.0f;
    for (int i = 0; i < n; ++i) sum += static_cast<float>(b[i]) * q[i];
    // The scale is applied once to the finished sum. Dividing each component instead would round
    // differently, and main compares the best score for exact equality.
    heap.push(RefHit{sum / 127.0f, id});
    // The heap reaches 101 entries for a moment, then loses its lowest, so the 100 best so far
    // remain.
    if (heap.size() > LIMIT) heap.pop();
  }
  sqlite3_finalize(st);
  std::vector<RefHit> out;
  // Popping yields the lowest score first, so the result is ascending and the best hit is at the
  // back.
  while (!heap.empty()) {
    out.push_back(heap.top());
    heap.pop();
  }
  return out;
}

// Turns the stored bytes back into floats by dividing by 127. An id with no row gives an empty
// vector, and the scan then skips every non-empty blob for its length.
std::vector<float> reference_load(sqlite3* conn, const char* id) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn, "SELECT vector FROM entity_embedding WHERE entityId = ?1 AND model = ?2", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, id, -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, "siglip2-large", -1, SQLITE_STATIC);
  std::vector<float> v;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const auto* b = static_cast<const std::int8_t*>(sqlite3_column_blob(st, 0));
    for (int i = 0; i < sqlite3_column_bytes(st, 0); ++i) v.push_back(static_cast<float>(b[i]) / 127.0f);
  }
  sqlite3_finalize(st);
  return v;
}

// Times each run separately and returns the median in milliseconds, so a single slow run does not
// move the figure as it would a mean.
double timed(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    t.push_back(ms_since(t0));
  }
  return median(t);
}

// The on-demand tagging of 64 images against the experts alone.
void tag_entities_section(const std::filesystem::path& dir, const std::filesystem::path& models) {
  namespace fs = std::filesystem;
  const char* cache = std::getenv("LUMORA_SETUP_CACHE");
  // A variable set to an empty string counts as unset and falls back to the folder under HOME.
  const fs::path setup = cache && *cache ? fs::path(cache) : fs::path(std::getenv("HOME")) / ".cache/lumora";
  const fs::path lib =
      setup / "onnxruntime-node-1.30.0/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
  const fs::path app = dir / "app";
  fs::create_directories(ai::runtime_library_path(app).parent_path());
  // The library has to be in place before ensure_onnx_runtime is called on the same app folder
  // further down.
  fs::copy_file(lib, ai::runtime_library_path(app), fs::copy_options::overwrite_existing);
  const auto tagger = app / "models/tagger-art", clip = app / "models/embeddings";
  fs::create_directories(tagger);
  fs::create_directories(clip);
  // Unlike the library's copy, these throw if the target exists; they rely on main's folder being
  // new for this process.
  fs::copy_file(models / "tagger.onnx", tagger / "model.onnx");
  std::ofstream(tagger / "selected_tags.csv") << "tag_id,name,category,count\n1,long_hair,0,1\n2,hero,4,1\n3,general,9,1\n";
  std::ofstream(tagger / "revision.txt") << "1";
  fs::copy_file(models / "clip_vision.onnx", clip / "vision_model.onnx");
  fs::copy_file(models / "clip_text.onnx", clip / "text_model.onnx");
  fs::copy_file(models / "clip_tokenizer.json", clip / "tokenizer.json");
  fs::copy_file(models / "clip_config.json", clip / "model_config.json");
  std::ofstream(clip / "revision.txt") << "1";
  std::ofstream(clip / "general_tags.txt") << "red\ngreen\nblue\n";
  ai::experts::register_expert_loaders();
  // Without a runtime only this section is skipped: main still goes on to remove the scratch
  // folder.
  if (auto rt = ai::ensure_onnx_runtime(app); !rt) {
    std::printf("tagging selected images: no runtime (%s)\n", rt.error().c_str());
    return;
  }
  const fs::path root = dir / "images";
  fs::create_directories(root);
  auto db = db::WorkspaceDb::open(dir / "tag.sqlite").value();
  std::vector<std::string> ids;
  {
    // The writer is held for this block only and released before the tagging, which writes to the
    // same database.
    auto w = db->lock_writer().value();
    for (int i = 0; i < 64; ++i) {
      thumbnail::Raster r;
      r.width = r.height = 512;
      r.layout = thumbnail::PixelLayout::Rgb8;
      // The loop index is the seed, so the pictures differ from each other but are the same from
      // run to run.
      r.data = bench::grainy_rgb(512, 512, static_cast<std::uint32_t>(i));
      const auto png = intake::encode_png_bytes(r, 1).value();
      char idbuf[16];
      std::snprintf(idbuf, sizeof idbuf, "t%03d", 100 + i);
      const std::string id = idbuf;
      std::ofstream(root / (id + ".png"), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                   static_cast<std::streamsize>(png.size()));
      (void)w->exec("INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, fileType, name, path) VALUES ('" +
                    id + "', 'file', 'c', 'u', 'W', 'image', '" + id + ".png', '/')");
      ids.push_back(id);
    }
  }
  const std::vector<std::string> experts{"wd", "clip"};
  const int threads = ai::inference_thread_count();
  // Lives across all the calls below, so the experts loaded by the first one can serve the later
  // ones.
  ai::ResidentState resident;
  // Entities are read from the database again in each call, so that lookup is part of the measured
  // time.
  const auto call = [&] {
    ai_tagging::TagEntitiesCall c{ai_tagging::load_entities_for_tagging(*db, ids).value(),
                                  ai_tagging::RootFolders{"W", root, {}}, dir / "no-thumbnails", 0.5f, {}, db};
    auto r = ai_tagging::resident_tag_entities(resident, app, experts, threads, c);
    if (!r || r->size() != 64) std::printf("MISMATCH: tagging answered %s\n", r ? "fewer" : r.error().c_str());
  };
  // Timed apart from the rounds below because it includes loading the experts.
  auto t0 = Clock::now();
  call();
  const double first = ms_since(t0);
  // The reference gets its own set of experts, loaded outside the timing and independent of the
  // resident state.
  auto loaded = ai::load_experts(app, experts, threads).value();
  const auto alone = [&] {
    // Each picture is decoded once and that decode is given to both experts in turn. Nothing is
    // written, which is why the write cost is measured separately.
    for (const auto& id : ids) {
      auto img = ai::decode_rgb(root / (id + ".png")).value();
      for (auto& e : loaded) (void)e->run(img);
    }
  };
  // The part of a call that writes: 64 transactions of one row each.
  const auto writes = [&] {
    ai_tagging::InferredResult r;
    r.inferredTags = R"([{"t":"red","c":0.9,"s":["clip"]}])";
    r.inferredTagsText = "red";
    r.embedding = std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f};
    r.inferredStamp = "{}";
    for (const auto& id : ids) {
      r.id = id;
      (void)ai_tagging::write_auto_fill_result(*db, r, "2026-12-19T09:00:00.000Z");
    }
  };
  for (int round = 0; round < 2; ++round) {
    std::printf("  of a call: 64 one-row write transactions %.1f ms\n", timed(3, writes));
    const double mine = timed(3, call);
    const double ref = timed(3, alone);
    std::printf("tagging 64 selected images (first call, loading: %.0f ms): lumora %.1f ms, 64 decodes and expert runs "
                "alone %.1f ms, time ratio %.2f\n",
                first, mine, ref, mine / ref);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_log();
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  // The pending rows are a subset of all rows: with 500 rows, all 500 are pending rather than
  // 10,000.
  const int pending = std::min(rows, 10000);
  const auto dir = bench::temp_base() / ("lumora-ai-review-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "lumora-db.sqlite";
  {
    auto db = db::WorkspaceDb::open(file).value();
    const auto t0 = Clock::now();
    fill(*db, rows, pending);
    std::printf("generated %d rows with vectors of %d (%d pending) in %.0f ms\n", rows, DIM, pending, ms_since(t0));
  }
  auto db = db::WorkspaceDb::open(file).value();
  sqlite3* ref = nullptr;
  sqlite3_open_v2(file.c_str(), &ref, SQLITE_OPEN_READONLY, nullptr);
  // The reader settings lumora's own connections use, so that the scan is
  // what is compared.
  sqlite3_exec(ref, "PRAGMA mmap_size = 268435456; PRAGMA cache_size = -16000;", nullptr, nullptr, nullptr);

  std::vector<float> query(DIM);
  std::uint32_t s = 777;
  float norm = 0;
  for (auto& x : query) {
    // The remainder 0 to 2000 less 1000, over 1000, gives components from -1 to 1.
    x = static_cast<float>(static_cast<int>(next(s) % 2001) - 1000) / 1000.0f;
    norm += x * x;
  }
  // Needs the complete sum of squares, hence a second loop; it brings the query to unit length.
  for (auto& x : query) x /= std::sqrt(norm);

  // Warm both readers and the page cache.
  (void)ai_tagging::semantic_scan(*db, "W", std::nullopt, LIMIT, std::nullopt, query);
  (void)reference_scan(ref, query, nullptr);
  const auto mine = ai_tagging::semantic_scan(*db, "W", std::nullopt, LIMIT, std::nullopt, query).value();
  const auto theirs = reference_scan(ref, query, nullptr);
  float best_ref = -2;
  for (const auto& h : theirs) best_ref = std::max(best_ref, h.score);
  // Compared exactly, with no tolerance, so a change in summation order or in where the scale is
  // applied on either side can trip it.
  if (mine.empty() || mine.front().score != best_ref) std::printf("MISMATCH: best scores differ\n");

  const int runs = 7;
  for (int round = 0; round < 2; ++round) {
    const double a = timed(runs, [&] { (void)ai_tagging::semantic_scan(*db, "W", std::nullopt, LIMIT, std::nullopt, query); });
    const double b = timed(runs, [&] { (void)reference_scan(ref, query, nullptr); });
    // Speed ratios are reference over lumora: 20 ms against 30 ms prints 1.50, and higher is
    // better for lumora. The time ratios further down are the other way round.
    std::printf("semantic search, %d vectors: lumora %.1f ms, reference %.1f ms, speed ratio %.2f\n", rows, a, b, b / a);
    // Loading the picture's own vector is timed on both sides, as the reference does it inside its
    // lambda too.
    const double c = timed(runs, [&] {
      auto q = ai_tagging::load_embedding(*db, "e0000042").value().value();
      (void)ai_tagging::semantic_scan(*db, "W", std::nullopt, LIMIT, std::string("e0000042"), q);
    });
    const double d = timed(runs, [&] { (void)reference_scan(ref, reference_load(ref, "e0000042"), "e0000042"); });
    std::printf("similar images: lumora %.1f ms, reference %.1f ms, speed ratio %.2f\n", c, d, d / c);
  }
  const double peak_mine = bench::peak_anon_mb_beyond(
      [] {}, [&] { (void)ai_tagging::semantic_scan(*db, "W", std::nullopt, LIMIT, std::nullopt, query); });
  const double peak_ref = bench::peak_anon_mb_beyond([] {}, [&] { (void)reference_scan(ref, query, nullptr); });
  std::printf("semantic search peak anonymous memory beyond the open database: lumora %.2f MB, reference %.2f MB\n",
              peak_mine, peak_ref);
  // Database pages read through the memory map are file-backed, so they count here but not in the
  // anonymous figure above. The default 100,000 vectors are about 102 MB of blobs, within the
  // reference's 256 MiB map.
  const double hwm_mine = bench::peak_mb_beyond(
      [] {}, [&] { (void)ai_tagging::semantic_scan(*db, "W", std::nullopt, LIMIT, std::nullopt, query); });
  const double hwm_ref = bench::peak_mb_beyond([] {}, [&] { (void)reference_scan(ref, query, nullptr); });
  std::printf("semantic search peak resident size beyond the open database (mapped pages included): lumora %.1f MB, "
              "reference %.1f MB\n",
              hwm_mine, hwm_ref);

  // The review queue's first page and accept-all, each against the shell.
  const std::string queue_sql =
      "SELECT id, kind, name, fileType, thumbnailExt, width, height, inferredTags, inferredTagsText, "
      "inferredDescription, inferredOcrText, inferredAt FROM entities WHERE workspaceId = 'W' AND deletedAt IS NULL "
      "AND inferredAt IS NOT NULL AND inferredReviewedAt IS NULL AND (inferredTags IS NOT NULL OR inferredDescription "
      "IS NOT NULL OR inferredOcrText IS NOT NULL) ORDER BY inferredAt ASC, id ASC LIMIT 100 OFFSET 0;";
  for (int round = 0; round < 2; ++round) {
    // The dump is included because the shell's -json output is finished text as well.
    const double q_mine = timed(runs, [&] {
      auto j = ai_tagging::review_queue(*db, "W", 100, 0, std::nullopt).value();
      (void)j.dump();
    });
    const double q_shell = timed(runs, [&] { (void)bench::run_shell(file, {"-json", "-readonly"}, {queue_sql}); });
    std::printf("review queue first page of %d pending: lumora %.2f ms, sqlite3 -json %.2f ms, time ratio %.2f\n",
                pending, q_mine, q_shell, q_mine / q_shell);
  }
  // Both connections close before the file is copied. In WAL mode the last close moves the log
  // into the main file, and the copies below take only that file.
  sqlite3_close(ref);
  db.reset();

  // Accept-all changes the rows: each side on its own copy.
  std::vector<double> mine_ms, shell_ms;
  // The statements accept-all runs, as one script in one transaction.
  const auto script = dir / "accept.sql";
  {
    std::ofstream out(script);
    out << "BEGIN IMMEDIATE;\n";
    for (int i = 0; i < pending; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "e%07d", i);
      // The text matches the generated tags at the 0.5 threshold passed to accept_all_pending: sky
      // at 0.91 and sea at 0.62 stay, boat at 0.3 is left out, and a newline joins the two.
      out << "UPDATE entities SET inferredTagsText = 'sky' || char(10) || 'sea', inferredReviewedAt = "
             "'2026-12-19T09:00:00.000Z', updatedAt = '2026-12-19T09:00:00.000Z' WHERE id = '"
          << id << "';\n";
    }
    out << "COMMIT;\n";
  }
  for (int i = 0; i < 3; ++i) {
    const auto copy = dir / ("copy-" + std::to_string(i) + ".sqlite");
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    {
      // Opening the copy is not timed, and the block closes it before the file is overwritten for
      // the shell.
      auto c = db::WorkspaceDb::open(copy).value();
      const auto t0 = Clock::now();
      const auto n = ai_tagging::accept_all_pending(*c, "W", 0.5f, std::nullopt).value();
      mine_ms.push_back(ms_since(t0));
      if (n != static_cast<std::uint64_t>(pending)) std::printf("MISMATCH: accepted %llu\n", (unsigned long long)n);
    }
    // Accepting leaves nothing pending in the copy, so the shell needs the rows restored to do the
    // same work.
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    // A log left from the previous use of this name would not belong to the fresh file, and SQLite
    // could try to apply it.
    std::filesystem::remove(copy.string() + "-wal");
    shell_ms.push_back(bench::run_shell(copy, {}, {".read " + script.string()}));
    std::filesystem::remove(copy);
  }
  std::printf("accept all over %d pending: lumora %.1f ms, its UPDATEs in one transaction in sqlite3 %.1f ms, time ratio %.2f\n", pending,
              median(mine_ms), median(shell_ms), median(mine_ms) / median(shell_ms));
  if (argc > 2) tag_entities_section(dir, argv[2]);
  std::filesystem::remove_all(dir);
  return 0;
}
