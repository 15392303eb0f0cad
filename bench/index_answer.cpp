// Whether commands stay answered while a root is indexed: a 100,000-file
// first index (scanner thread and resolver, 2000-row transactions) runs on
// one thread while the main thread asks every 10 ms for a page of 100 image
// rows as db_get_many_image does (the command's handler: the workspace
// cell, then the listing with kind "file" and fileType "image") and times
// each answer.
//
//   build/release/index_answer [BASE_DIR] [FILES]   (default: $TMPDIR or /tmp, 100000)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "db/commands/get.hpp"
#include "db/commands/helpers.hpp"
#include "db/states.hpp"
#include "index_scan_tree.hpp"
#include "base/log.hpp"
#include "pipeline/index_run.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using lumora::bench::Clock;
using lumora::bench::ms_since;

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : bench::temp_base();
  const int files = argc > 2 ? std::atoi(argv[2]) : 100'000;
  bench::quiet_log();

  const fs::path work = base / ("lumora-index-answer-" + std::to_string(::getpid()));
  bench::make_tree(work / "tree", files);
  auto db = bench::fresh_db(work / "db");

  db::WorkspaceDbState state;
  *state.cell->lock() = db;
  db::Filter filter;
  filter.workspaceId = db::FilterValue::text("ws");
  filter.kind = db::FilterValue::text("file");
  filter.fileType = db::FilterValue::text("image");
  const db::Pagination page{100, 0};
  auto ask = [&] {
    auto r = db::commands::with_workspace_db(
        state, [&](db::WorkspaceDb& d) { return db::get_many_entities(d, filter, page, {}, {}); });
    if (!r) {
      std::fprintf(stderr, "listing: %s\n", r.error().c_str());
      std::exit(1);
    }
  };

  std::atomic<bool> done{false};
  double index_ms = 0;
  std::thread indexer([&] {
    Mutex<pipeline::PipelineProgress> progress;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto t0 = Clock::now();
    auto r = pipeline::index_root(*db, "ws", "ws", "u", (work / "tree").string(), progress, cancel);
    index_ms = ms_since(t0);
    if (!r) std::fprintf(stderr, "index: %s\n", r.error().c_str());
    done = true;
  });
  std::vector<double> answers;
  while (!done) {
    auto t0 = Clock::now();
    ask();
    answers.push_back(ms_since(t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  indexer.join();
  std::sort(answers.begin(), answers.end());
  auto at = [&](double q) { return answers[std::min(answers.size() - 1, static_cast<std::size_t>(q * answers.size()))]; };
  std::printf("%d files indexed in %.1f ms; %zu answers of db_get_many_image (100 rows) meanwhile\n", files, index_ms,
              answers.size());
  if (!answers.empty())
    std::printf("p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", at(0.5), at(0.9), at(0.99), answers.back());
  *state.cell->lock() = nullptr;
  db.reset();
  fs::remove_all(work);
  return 0;
}
