// Converting a generated legacy JSON store: rows per second against a bare
// insert of the same rows (plain INSERT, 5000 per transaction, rows built
// beforehand), and the peak resident memory of each, measured in a fresh
// process (this program started again) so the store generation does not
// count, not even through memory a forked child would share.
//
//   build/release/legacy_migration [entities=200000] [work folder] [big element MiB=16] [run|words]
//
// LEGACY_BENCH_TRACE=1 prints the migration's peak RSS at each probe point.
//
// The big element's note is one run of a single letter (one 16 MiB search
// term, the worst case for the full-text index) or words of four letters.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_common.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "legacy/json_migration_batch.hpp"
#include "legacy/json_migration_entity.hpp"
#include "legacy/json_migration_run.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace lumora;

namespace {

std::size_t big_element_bytes = 16u << 20;  // one element this large tests the streaming bound
bool big_in_words = false;

std::string big_note() {
  if (!big_in_words) return std::string(big_element_bytes, 'n');
  std::string out;
  out.reserve(big_element_bytes);
  while (out.size() + 5 <= big_element_bytes) out += "word ";
  out.resize(big_element_bytes, 'w');
  return out;
}

// A file entity of a typical legacy library; element `big` carries a huge note.
json element(std::uint64_t i, std::uint64_t big) {
  const std::string id = "f" + std::to_string(i);
  json e = {{"id", id},
            {"kind", i % 50 == 0 ? "directory" : "file"},
            {"createdAt", "2023-05-01T10:00:00.000Z"},
            {"updatedAt", "2023-05-02T10:00:00.000Z"},
            {"workspaceId", "ws1"},
            {"parentId", "d" + std::to_string(i / 50)},
            {"path", "/library/folder-" + std::to_string(i / 50)},
            {"name", "Picture_" + std::to_string(i) + ".JPG"},
            {"fileType", "image"},
            {"extension", "jpg"},
            {"isDir", false},
            {"sizeInBytes", 1'000'000 + i},
            {"width", 4000},
            {"height", 3000},
            {"phash", "a1b2c3d4e5f60718"},
            {"weight", 0.5},
            {"rating", static_cast<int>(i % 6)},
            {"favourite", i % 7 == 0},
            {"contentTags", json::array({"tag" + std::to_string(i % 100), "tag" + std::to_string(i % 37)})},
            {"customMetadata", {{"camera", "X100"}, {"iso", 200}}},
            {"sourceUrl", "https://example.org/p/" + id},
            {"thumbnailExt", "webp"},
            {"notes", "notes for picture " + std::to_string(i)}};
  if (i == big && big_element_bytes > 0) e["notes"] = big_note();
  return e;
}

struct Child {
  double ms = 0;
  long max_rss_kib = 0;
};

// Starts this program again with `args`; it prints its milliseconds.
Child in_fresh_process(std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  std::vector<char*> argv;
  std::string self = "/proc/self/exe";
  argv.push_back(self.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  Child c;
  char buf[64] = {};
  const ssize_t got = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args.front().c_str());
    std::exit(1);
  }
  c.ms = std::strtod(buf, nullptr);
  c.max_rss_kib = ru.ru_maxrss;
  return c;
}

// "VmHWM" or "VmRSS" of this process in KiB, from /proc/self/status.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return 0;
}

int migrate_side(const fs::path& work, std::uint64_t n) {
  auto state = legacy::new_json_migration_state();
  // LEGACY_BENCH_TRACE=1: where the peak grows, on stderr (probe points of the run).
  if (std::getenv("LEGACY_BENCH_TRACE") != nullptr) {
    // The run calls a copy of the probe: the last figure lives outside it.
    legacy::set_json_migration_probe([last = std::make_shared<long>(0)](std::string_view point) {
      const long hwm = status_kib("VmHWM");
      if (hwm == *last && point == "batch") return;
      *last = hwm;
      std::fprintf(stderr, "%-8.*s peak %6.1f MiB  now %6.1f MiB\n", static_cast<int>(point.size()), point.data(),
                   hwm / 1024.0, status_kib("VmRSS") / 1024.0);
    });
  }
  const auto t0 = bench::Clock::now();
  auto r = legacy::migrate_workspace_json((work / "ws").string(), true, state);
  const double ms = bench::ms_since(t0);
  if (std::getenv("LEGACY_BENCH_TRACE") != nullptr)
    std::fprintf(stderr, "end      peak %6.1f MiB  now %6.1f MiB\n", status_kib("VmHWM") / 1024.0,
                 status_kib("VmRSS") / 1024.0);
  if (!r || r->entitiesMigrated != n) {
    std::fprintf(stderr, "migration failed: %s\n", r ? "count" : legacy::json_migration_error_text(r.error()).c_str());
    return 1;
  }
  std::printf("%f\n", ms);
  return 0;
}

int bare_side(const fs::path& work, std::uint64_t n) {
  const std::uint64_t big = n / 2;
  auto db = db::WorkspaceDb::open(work / "bare.sqlite");
  if (!db) return 1;
  double ms = 0;
  std::vector<db::Entity> rows;
  rows.reserve(legacy::IMPORT_BATCH_ROWS);
  for (std::uint64_t i = 1; i <= n;) {
    rows.clear();
    for (; i <= n && rows.size() < legacy::IMPORT_BATCH_ROWS; ++i)
      rows.push_back(legacy::entity_row_values(std::move(*legacy::json_entity_from_value(element(i, big)))));
    const auto t0 = bench::Clock::now();
    auto w = (*db)->lock_writer();
    auto tx = db::Transaction::begin(**w);
    {
      auto st = (*w)->prepare(db::insert_entity_sql());
      for (const auto& e : rows) {
        (void)db::bind_entity_values(*st, e);
        (void)st->step();
        (void)st->reset();
      }
    }
    (void)tx->commit();
    ms += bench::ms_since(t0);
  }
  std::printf("%f\n", ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 6 && argv[1] == std::string("--side")) {
    const fs::path work = argv[3];
    const std::uint64_t n = std::strtoull(argv[4], nullptr, 10);
    big_element_bytes = std::strtoull(argv[5], nullptr, 10);
    big_in_words = argv[6] == std::string("words");
    return argv[2] == std::string("migrate") ? migrate_side(work, n) : bare_side(work, n);
  }
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "lumora-legacy-bench";
  fs::remove_all(work);
  fs::create_directories(work / "ws");
  if (argc > 3) big_element_bytes = std::strtoull(argv[3], nullptr, 10) << 20;
  big_in_words = argc > 4 && std::string(argv[4]) == "words";
  const std::uint64_t big = n / 2;

  std::size_t largest = 0;
  {
    std::ofstream out(work / "ws" / "lumora-db.json", std::ios::binary);
    out << "[";
    for (std::uint64_t i = 1; i <= n; ++i) {
      const std::string text = element(i, big).dump();
      largest = std::max(largest, text.size());
      out << (i > 1 ? ",\n" : "\n") << text;
    }
    out << "\n]\n";
  }
  const auto store_bytes = fs::file_size(work / "ws" / "lumora-db.json");

  auto side = [&](const char* which) {
    return in_fresh_process({"--side", which, work.string(), std::to_string(n), std::to_string(big_element_bytes),
                             big_in_words ? "words" : "run"});
  };
  const Child migration = side("migrate");
  const Child bare = side("bare");

  const double bound_mib = 1.5 * static_cast<double>(largest) / (1 << 20) + 64;
  std::printf("entities %llu, store %.1f MiB, largest element %.1f MiB\n", static_cast<unsigned long long>(n),
              static_cast<double>(store_bytes) / (1 << 20), static_cast<double>(largest) / (1 << 20));
  std::printf("migration   %8.0f ms  %8.0f rows/s  peak RSS %6.1f MiB (bound %.1f MiB)\n", migration.ms,
              static_cast<double>(n) / migration.ms * 1000, migration.max_rss_kib / 1024.0, bound_mib);
  std::printf("bare insert %8.0f ms  %8.0f rows/s  peak RSS %6.1f MiB\n", bare.ms,
              static_cast<double>(n) / bare.ms * 1000, bare.max_rss_kib / 1024.0);
  std::printf("migration rate / bare insert rate: %.0f%%\n", bare.ms / migration.ms * 100);
  fs::remove_all(work);
  return 0;
}
