// End-to-end thumbnail indexing: pending image rows of a fresh workspace go
// through the thumbnail phase (feeder, reader pool, decode pool, writer,
// byte budget) over a warm JPEG tree. Compared with thumbbench, which runs
// the bare per-image work on K threads over the same files.
//
//   index_thumbs generate <dir> <count> [distinct]  write `distinct` (40)
//                         4000x3000 q90 JPEGs and hard-link them up to `count`
//   index_thumbs run <dir> [read_concurrency]       index every *.jpg of dir
//
// Prints images per second, the decode thread count, the byte budget and
// the peak RSS sampled every 20 ms.
#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "thumb_tree.hpp"
#include "db/connection.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/byte_budget.hpp"
#include "pipeline/thumbnail_phase.hpp"
#include "platform/process_info.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using lumora::bench::grainy_rgb;

namespace {


int generate(const fs::path& dir, int count, int distinct) {
  fs::create_directories(dir);
  // Keeps distinct between 1 and count, so the modulo in the link loop has a nonzero divisor.
  distinct = std::max(1, std::min(distinct, count));
  std::vector<std::thread> workers;
  std::atomic<int> next{0};
  // hardware_concurrency may return 0 when the number is unknown.
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t)
    workers.emplace_back([&] {
      // One handle per thread: a TurboJPEG compressor must not be used by two threads at once.
      tjhandle tj = tjInitCompress();
      // fetch_add gives each index to exactly one worker; a worker stops when it draws one past
      // the end.
      for (int i; (i = next.fetch_add(1)) < distinct;) {
        const auto px = grainy_rgb(4000, 3000, std::uint32_t(i + 1));
        // A null buffer makes tjCompress2 allocate one itself, which tjFree releases after the
        // write.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(tj, px.data(), 4000, 0, 3000, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0) {
          std::fprintf(stderr, "encode failed: %s\n", tjGetErrorStr2(tj));
          // Ends the whole process, the other workers included.
          std::exit(1);
        }
        char name[32];
        std::snprintf(name, sizeof name, "img%05d.jpg", i);
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), std::streamsize(size));
        tjFree(jpeg);
      }
      tjDestroy(tj);
    });
  for (auto& w : workers) w.join();
  // Runs after the join because the sources must exist: with 40 distinct, img00083 links to
  // img00003. A failed link falls back to a full copy.
  for (int i = distinct; i < count; ++i) {
    char src[32], dst[32];
    std::snprintf(src, sizeof src, "img%05d.jpg", i % distinct);
    std::snprintf(dst, sizeof dst, "img%05d.jpg", i);
    std::error_code ec;
    fs::create_hard_link(dir / src, dir / dst, ec);
    if (ec) fs::copy_file(dir / src, dir / dst, fs::copy_options::overwrite_existing);
  }
  std::printf("%d files (%d distinct) in %s\n", count, distinct, dir.c_str());
  return 0;
}

int run(const fs::path& dir, std::uint32_t read_concurrency) {
  const std::vector<std::string> names = bench::jpg_names(dir);
  // Warm the page cache, as thumbbench does.
  bench::warm_files(dir, names);
  const fs::path work = fs::temp_directory_path() / ("index-thumbs-" + std::to_string(::getpid()));
  fs::create_directories(work / "data");
  // Declared outside the block so that it outlives it: the database, held by opened, is closed at
  // the block's end, before remove_all takes its directory away.
  int rc = 0;
  {
    auto opened = db::WorkspaceDb::open(work / "lumora-db.sqlite");
    if (!opened) {
      std::fprintf(stderr, "open: %s\n", opened.error().display().c_str());
      return 1;
    }
    db::WorkspaceDb& db = **opened;
    // The same workspace name goes into in.workspace_id below; the two must change together.
    bench::insert_pending_images(db, names, "bench");
    pipeline::ThumbnailPhaseInputs in;
    in.workspace_id = "bench";
    in.workspace_root = dir.string();
    // Under work, so it is deleted along with the database at the end.
    in.data_folder = (work / "data").string();
    in.read_concurrency = read_concurrency;
    Mutex<pipeline::PipelineProgress> progress;
    pipeline::AdmissionState admission;
    auto cancel = std::make_shared<std::atomic<bool>>(false);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> peak{0};
    // Only this thread stores peak, so the separate load and store lose nothing. A failed reading
    // is skipped, and a spike shorter than the 20 ms sleep can be missed.
    std::thread sampler([&] {
      while (!stop.load()) {
        if (auto rss = platform::current_rss_bytes()) peak.store(std::max(peak.load(), *rss));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const auto t0 = bench::Clock::now();
    auto stats = pipeline::run_thumbnail_phase(db, in, progress, admission, cancel);
    // Taken before the sampler is joined, whose last sleep could add some 20 ms.
    const double ms = bench::ms_since(t0);
    stop.store(true);
    sampler.join();
    if (!stats) {
      std::fprintf(stderr, "phase: %s\n", stats.error().c_str());
      rc = 1;
    } else {
      const auto mem = platform::read_memory_status();
      // Worked out here for the report; if the memory status can't be read, the total counts as 0.
      const std::uint64_t budget = pipeline::byte_budget_capacity(mem ? mem->total_bytes : 0);
      // The rate counts all listed files, failed ones too: 600 in 4000 ms is 150 img/s. The shift
      // by 20 turns the budget from bytes into units of 1,048,576, the same unit as the RSS.
      std::printf(
          "files %zu decoders %zu readers %u processed %llu failed %llu: %.1f img/s, peak RSS %.1f MB "
          "(byte budget %llu MB)\n",
          names.size(), pipeline::thumbnail_decoder_threads(std::thread::hardware_concurrency()),
          std::max(1u, read_concurrency), static_cast<unsigned long long>(stats->processed),
          static_cast<unsigned long long>(stats->failed), double(names.size()) / (ms / 1000.0),
          double(peak.load()) / 1048576.0, static_cast<unsigned long long>(budget >> 20));
      // The figures are printed even then, but the exit code tells a calling script that images
      // failed.
      if (stats->failed) rc = 1;
    }
  }
  fs::remove_all(work);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "generate")
    return generate(argv[2], std::atoi(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 40);
  if (argc >= 3 && std::string(argv[1]) == "run") {
    // Without an argument, one reader per hardware thread. The phase gets the number as given,
    // while the printed count is at least 1.
    const unsigned readers = argc >= 4 ? unsigned(std::atoi(argv[3])) : std::thread::hardware_concurrency();
    return run(argv[2], readers);
  }
  std::fprintf(stderr, "usage: index_thumbs generate <dir> <count> [distinct] | run <dir> [read_concurrency]\n");
  return 2;
}
