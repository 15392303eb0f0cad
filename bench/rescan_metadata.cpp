// The metadata rescan over a generated workspace: N live image rows whose
// files are tiny JPEGs carrying an XMP packet (two keywords out of 40 and a
// rating), in 1,000 folders. While db_rescan_metadata runs, another thread
// asks for pages of 100 image rows (what db_get_many_image does) and times
// each answer.
//
//   build/release/rescan_metadata [BASE_DIR] [ROWS]   (default $TMPDIR or /tmp, 100000)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "db/commands/get.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "base/log.hpp"
#include "pipeline/rescan_command.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using lumora::bench::Clock;
using lumora::bench::ms_since;

namespace {

// Times the metadata rescan on generated JPEGs while the main thread keeps reading pages from the
// same workspace database. It writes the image files and a matching row for each, then a profile
// database with one workspace and one user, and places both database handles in the states that
// the rescan takes. The rescan runs twice over the same rows, each time on its own thread, and an
// atomic flag tells the reading loop when to stop. Files and databases live in one folder named
// after the process id, which is deleted at the end.
constexpr int FOLDERS = 1000;

std::string xmp_jpeg(int i) {
  // Rating and keywords follow from the number: image 1 gets rating 2, keyword1 and keyword10. The
  // two keyword numbers differ by 6i + 3, which is odd, so modulo 40 they cannot coincide and
  // every image carries two distinct keywords.
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
      std::to_string(1 + i % 5) + "\"><dc:subject><rdf:Bag><rdf:li>keyword" + std::to_string(i % 40) +
      "</rdf:li><rdf:li>keyword" + std::to_string((i * 7 + 3) % 40) +
      "</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
  std::string payload = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
  std::string out = "\xFF\xD8\xFF\xE1";
  // A JPEG segment length is big-endian and counts its own two bytes: a payload of 600 bytes is
  // written as 602, bytes 02 and 5A. The payload must therefore stay within 65533 bytes.
  out += char((payload.size() + 2) >> 8);
  out += char((payload.size() + 2) & 0xFF);
  out += payload;
  out += "\xFF\xDA";
  // The length is passed explicitly because the bytes include zeros, at which a plain C string
  // would end.
  out += std::string("\x00\x08\x01\x01\x00\x00\x3F\x00", 8);
  out += "\x12\x34\xFF\xD9";
  return out;
}

db::WorkspaceDbHandle open_db(const fs::path& file) {
  auto db = db::WorkspaceDb::open(file);
  if (!db) {
    std::fprintf(stderr, "open %s: %s\n", file.c_str(), db.error().display().c_str());
    std::exit(1);
  }
  return *db;
}

void insert_all(db::WorkspaceDb& db, const std::vector<db::Entity>& rows) {
  auto w = db.lock_writer();
  // One transaction and one prepared statement serve the whole batch, which spares a commit per
  // row.
  auto tx = db::Transaction::begin(**w);
  auto st = (*w)->prepare(db::insert_entity_sql());
  for (const auto& e : rows) {
    (void)db::bind_entity_values(*st, e);
    (void)st->step();
    (void)st->reset();
  }
  (void)tx->commit();
}

// Takes the vector by value because it sorts it. The index is q times the size, capped at the last
// element: of 10 values, 0.5 picks the sixth smallest and 1.0 the largest.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : bench::temp_base();
  const int rows = argc > 2 ? std::atoi(argv[2]) : 100'000;
  log::Settings quiet;
  quiet.console = log::Console::None;
  quiet.max_level = log::Level::Warn;
  (void)log::init(quiet);

  const fs::path work = base / ("lumora-rescan-bench-" + std::to_string(::getpid()));
  const fs::path root = work / "tree";
  fs::remove_all(work);
  for (int d = 0; d < FOLDERS; ++d) fs::create_directories(root / ("f" + std::to_string(d)));
  std::vector<db::Entity> entities;
  entities.reserve(std::size_t(rows));
  for (int i = 0; i < rows; ++i) {
    const int d = i % FOLDERS;
    char id[16];
    std::snprintf(id, sizeof id, "img%07d", i);
    const std::string name = std::string(id) + ".jpg";
    std::ofstream(root / ("f" + std::to_string(d)) / name, std::ios::binary) << xmp_jpeg(i);
    db::Entity e;
    e.id = id;
    e.kind = db::EntityKind::File;
    e.createdAt = e.updatedAt = "2026-01-01T00:00:00.000Z";
    e.workspaceId = "W";
    e.rootId = "W";
    e.fileType = "image";
    // Path and name together must lead to the file written above when joined to the workspace's
    // rootPath: image 1002 is /f2 plus img0001002.jpg.
    e.path = "/f" + std::to_string(d);
    e.name = name;
    entities.push_back(std::move(e));
  }

  auto profile = open_db(work / "app" / "save.sqlite");
  {
    db::Entity w;
    w.id = "W";
    w.kind = db::EntityKind::Workspace;
    w.createdAt = w.updatedAt = "2026-01-01T00:00:00.000Z";
    w.rootPath = root.string();
    db::Entity u;
    u.id = "U";
    u.kind = db::EntityKind::User;
    u.createdAt = u.updatedAt = w.createdAt;
    insert_all(*profile, {w, u});
  }
  auto workspace = open_db(work / "data" / "lumora-db.sqlite");
  insert_all(*workspace, entities);

  pipeline::ProgressState progress;
  pipeline::AdmissionState admission;
  db::ProfileDbState profile_state;
  db::WorkspaceDbState workspace_state;
  *profile_state.cell->lock() = profile;
  *workspace_state.cell->lock() = workspace;

  std::printf("%-8s %8s %10s %9s %10s %10s %10s %10s %8s %7s\n", "run", "rows", "rescan ms", "img/s", "tags",
              "ratings", "reads", "p50 ms", "p99 ms", "max ms");
  for (const char* run : {"first", "again"}) {
    std::atomic<bool> done{false};
    // Written by the rescan thread and read here only after the join, so it needs no lock.
    Result<pipeline::RescanResult> result = err("not run");
    auto t0 = Clock::now();
    std::thread rescan([&] {
      result = pipeline::rescan_metadata(progress, admission, profile_state, workspace_state, root.string(), "W");
      done = true;
    });
    std::vector<double> latencies;
    std::mt19937 rng(7);
    db::Filter filter;
    filter.workspaceId = db::FilterValue::text("W");
    filter.kind = db::FilterValue::text("file");
    filter.fileType = db::FilterValue::text("image");
    while (!done) {
      // The offset stays below rows - 100, so with more than 100 rows a page comes back full.
      // Smaller workspaces read from offset 0.
      db::Pagination page{100, std::uint32_t(rng() % std::uint32_t(std::max(rows - 100, 1)))};
      auto q0 = Clock::now();
      auto r = db::get_many_entities(*workspace, filter, page, std::nullopt, {});
      latencies.push_back(ms_since(q0));
      if (!r) std::fprintf(stderr, "read: %s\n", r.error().display().c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rescan.join();
    // The loop notices the end only after its current read and 5 ms pause, so that tail is part of
    // the figure.
    const double ms = ms_since(t0);
    if (!result) {
      std::fprintf(stderr, "rescan: %s\n", result.error().c_str());
      return 1;
    }
    std::printf("%-8s %8d %10.1f %9.0f %10llu %10llu %10zu %10.2f %8.2f %7.2f\n", run, rows, ms,
                double(result->scanned) / (ms / 1000.0), (unsigned long long)result->tagsApplied,
                (unsigned long long)result->ratingsApplied, latencies.size(), percentile(latencies, 0.5),
                percentile(latencies, 0.99), percentile(latencies, 1.0));
  }
  fs::remove_all(work);
  return 0;
}
