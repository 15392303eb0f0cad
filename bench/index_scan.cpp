// Scan and first-index figures over generated trees: N small files with
// image extensions in 1,000 folders, against `find` (the walk) and a bare
// prepared INSERT of N rows in one transaction (the write).
//
//   build/release/index_scan [BASE_DIR ...]   (default: $TMPDIR or /tmp, and /dev/shm)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "index_scan_tree.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/resolver.hpp"
#include "pipeline/scanner.hpp"
#include "base/time.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using lumora::bench::Clock;
using lumora::bench::median;
using lumora::bench::ms_since;

namespace {

constexpr int FOLDERS = lumora::bench::TREE_FOLDERS;
// INDEX_SCAN_RUNS sets the runs per size (medians; default 3).
int runs_per_size() {
  const char* v = std::getenv("INDEX_SCAN_RUNS");
  // atoi gives 0 for text without a leading number, so an unset, zero, negative or unreadable
  // value falls back to 3.
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 3;
}
using lumora::bench::fresh_db;
using lumora::bench::make_tree;

// Size and mtime in the format make find stat each entry, not just list names. The time includes
// starting the shell and the process, and is returned even when find fails.
double time_find(const fs::path& root) {
  const std::string cmd = "find '" + root.string() + "' -printf '%p %s %T@\\n' > /dev/null";
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "find failed\n");
  return ms_since(t0);
}

// Scanner alone, no database: scan_root runs on its own thread while this one takes the batches
// and drops them, so the figure is the walk plus the hand-over through the channel.
double time_scan(const fs::path& root) {
  Mutex<pipeline::PipelineProgress> progress;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = pipeline::make_channel<pipeline::ScanBatch>(pipeline::SCAN_CHANNEL_CAPACITY);
  auto t0 = Clock::now();
  // The sender moves into the thread and on into scan_root, which is why the lambda is mutable: a
  // const capture could not be moved from.
  std::thread t([&, tx = std::move(tx)]() mutable { (void)pipeline::scan_root(root.string(), std::move(tx), progress, cancel); });
  while (rx.recv()) {
  }
  t.join();
  return ms_since(t0);
}

// Inserts file rows only: there are no folder rows, and each row goes in without a parent id.
double time_bare_insert(const fs::path& dir, int rows) {
  auto db = fresh_db(dir);
  std::vector<db::Entity> es;
  const std::string now = time::now_iso();
  for (int i = 0; i < rows; ++i) {
    pipeline::ScannedEntry e;
    // i = 1234 gives d = 234 and the path /d2/f234, which is tree_folder(234) with a leading
    // slash.
    const int d = i % FOLDERS;
    e.path = "/d" + std::to_string(d / 100) + "/f" + std::to_string(d);
    e.name = "img" + std::to_string(i) + ".jpg";
    e.extension = "jpg";
    e.kind = "image";
    e.sizeInBytes = 4;
    e.modifiedMs = 1'700'000'000'000;
    es.push_back(pipeline::build_scanned_row(e, "ws", "ws", "u", std::nullopt, now));
  }
  // The clock starts after the database is open and the rows are built, so it covers the writer
  // lock, the one prepare, the inserts and the commit.
  auto t0 = Clock::now();
  auto w = db->lock_writer();
  auto tx = db::Transaction::begin(**w);
  // Prepared once for all rows; SQLite needs the reset after each step before new values can be
  // bound.
  auto st = (*w)->prepare(db::insert_entity_sql());
  for (const auto& e : es) {
    (void)db::bind_entity_values(*st, e);
    (void)st->step();
    (void)st->reset();
  }
  (void)tx->commit();
  return ms_since(t0);
}

// User + system time of the whole process: on a shared machine it moves
// less than the wall clock, so the growth is also given in it.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// All in milliseconds: first and again are the wall times of the run on an empty database and of
// its repeat, first_cpu is the process time of the first run only.
struct IndexTimes {
  double first, again, first_cpu;
};
IndexTimes time_index(const fs::path& root, const fs::path& dir) {
  auto db = fresh_db(dir);
  Mutex<pipeline::PipelineProgress> progress;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const double c0 = cpu_ms();
  auto t0 = Clock::now();
  auto r = pipeline::index_root(*db, "ws", "ws", "u", root.string(), progress, cancel);
  const double first = ms_since(t0);
  const double first_cpu = cpu_ms() - c0;
  if (!r) std::fprintf(stderr, "index: %s\n", r.error().c_str());
  t0 = Clock::now();
  // Same database, unchanged tree: the repeat is expected to insert nothing. The message also
  // appears when the repeat fails, and the times are returned either way.
  auto again = pipeline::index_root(*db, "ws", "ws", "u", root.string(), progress, cancel);
  const double second = ms_since(t0);
  if (!again || again->resolver.inserted != 0) std::fprintf(stderr, "re-index wrote rows\n");
  return {first, second, first_cpu};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> bases;
  for (int i = 1; i < argc; ++i) bases.emplace_back(argv[i]);
  if (bases.empty()) {
    bases.emplace_back(bench::temp_base());
    if (fs::is_directory("/dev/shm")) bases.emplace_back("/dev/shm");
  }
  std::printf("%-28s %8s %9s %9s %9s %9s %9s %9s %7s %9s\n", "base", "files", "find ms", "scan ms", "insert", "index",
              "re-index", "idx/ref", "re/walk", "index cpu");
  // Both sizes are measured in turns (10,000 then 100,000, then the other
  // way round), so that drift on a shared disk hits both alike; the growth
  // is the ratio of the medians, and beside it the median of each turn's
  // own ratio.
  constexpr int SIZES[2] = {10'000, 100'000};
  struct Series {
    std::vector<double> find, scan, insert, first, again, cpu;
  };
  for (const auto& base : bases) {
    const fs::path work = base / ("lumora-index-bench-" + std::to_string(::getpid()));
    fs::path roots[2];
    Series series[2];
    // Trees are made once per base and shared by its runs; only the databases are made anew, since
    // fresh_db deletes their directory first.
    for (int k = 0; k < 2; ++k) {
      roots[k] = work / ("tree-" + std::to_string(SIZES[k]));
      make_tree(roots[k], SIZES[k]);
      (void)time_find(roots[k]);  // warm the caches
    }
    std::vector<double> turn_growth, turn_cpu_growth;
    for (int run = 0, runs = runs_per_size(); run < runs; ++run) {
      for (int step = 0; step < 2; ++step) {
        const int k = run % 2 == 0 ? step : 1 - step;
        Series& z = series[k];
        z.find.push_back(time_find(roots[k]));
        z.scan.push_back(time_scan(roots[k]));
        z.insert.push_back(time_bare_insert(work / "bare", SIZES[k]));
        auto t = time_index(roots[k], work / "db");
        z.first.push_back(t.first);
        z.again.push_back(t.again);
        z.cpu.push_back(t.first_cpu);
      }
      // Both sizes have been pushed by now, whichever came first, so back() pairs figures of the
      // same turn: 4400 ms over 400 ms is a growth of 11.
      turn_growth.push_back(series[1].first.back() / series[0].first.back());
      turn_cpu_growth.push_back(series[1].cpu.back() / series[0].cpu.back());
    }
    for (int k = 0; k < 2; ++k) {
      const Series& z = series[k];
      const double f = median(z.find), sc = median(z.scan), ins = median(z.insert), ix = median(z.first),
                   re = median(z.again), c = median(z.cpu);
      // idx/ref sets the first index against walk plus bare insert: 300 / (50 + 150) = 1.50.
      // re/walk sets the repeat against find alone: 100 / 50 = 2.00.
      std::printf("%-28s %8d %9.1f %9.1f %9.1f %9.1f %9.1f %9.2f %7.2f %9.1f", base.c_str(), SIZES[k], f, sc, ins, ix,
                  re, ix / (f + ins), re / f, c);
      std::printf("  index runs:");
      for (double x : z.first) std::printf(" %.0f", x);
      // Growth needs both series, so it goes on the 100,000 line, where ix, c and ins are the
      // medians of the larger size. With ten times the files, 10x means linear growth.
      if (k == 1) {
        std::printf("  growth %.1fx (cpu %.1fx; insert %.1fx)", ix / median(series[0].first),
                    c / median(series[0].cpu), ins / median(series[0].insert));
        std::printf("  per turn: median %.1fx (cpu %.1fx), range %.1f..%.1fx", median(turn_growth),
                    median(turn_cpu_growth), *std::min_element(turn_growth.begin(), turn_growth.end()),
                    *std::max_element(turn_growth.begin(), turn_growth.end()));
      }
      std::printf("\n");
    }
    fs::remove_all(work);
  }
  return 0;
}
