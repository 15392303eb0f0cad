// Converting a generated legacy JSON store: rows per second against a bare
// insert of the same rows (plain INSERT, 5000 per transaction, rows built
// beforehand), and the peak resident memory of each, measured in a child
// process so the store generation does not count.
//
//   build/release/legacy_migration [entities=200000] [work folder] [big element MiB=16]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_common.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/json_migration_batch.hpp"
#include "db/json_migration_entity.hpp"
#include "db/json_migration_run.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace lumora;

namespace {

std::size_t big_element_bytes = 16u << 20;  // one element this large tests the streaming bound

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
  if (i == big && big_element_bytes > 0) e["notes"] = std::string(big_element_bytes, 'n');
  return e;
}

struct Child {
  double ms = 0;
  long max_rss_kib = 0;
};

// Runs fn in a child; it writes its milliseconds to the pipe.
template <class F>
Child in_child(F fn) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double ms = fn();
    if (write(fds[1], &ms, sizeof ms) != sizeof ms) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Child c;
  if (read(fds[0], &c.ms, sizeof c.ms) != sizeof c.ms) {
    std::fprintf(stderr, "child failed\n");
    std::exit(1);
  }
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  c.max_rss_kib = ru.ru_maxrss;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "lumora-legacy-bench";
  fs::remove_all(work);
  fs::create_directories(work / "ws");
  if (argc > 3) big_element_bytes = std::strtoull(argv[3], nullptr, 10) << 20;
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

  const Child migration = in_child([&] {
    auto state = db::new_json_migration_state();
    const auto t0 = bench::Clock::now();
    auto r = db::migrate_workspace_json((work / "ws").string(), true, state);
    const double ms = bench::ms_since(t0);
    if (!r || r->entitiesMigrated != n) {
      std::fprintf(stderr, "migration failed: %s\n", r ? "count" : db::json_migration_error_text(r.error()).c_str());
      _exit(1);
    }
    return ms;
  });

  const Child bare = in_child([&] {
    auto db = db::WorkspaceDb::open(work / "bare.sqlite");
    if (!db) _exit(1);
    double ms = 0;
    std::vector<db::Entity> rows;
    rows.reserve(db::IMPORT_BATCH_ROWS);
    for (std::uint64_t i = 1; i <= n;) {
      rows.clear();
      for (; i <= n && rows.size() < db::IMPORT_BATCH_ROWS; ++i)
        rows.push_back(db::entity_row_values(*db::json_entity_from_value(element(i, big))));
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
    return ms;
  });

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
