// Allusion backup import on a generated backup, one operation per process so
// each reports its own peak RSS.
//
//   allusion_import generate <dir> <files> <tags> <locations>
//       <dir>/pictures/loc<i>/... (one tiny PNG per file), <dir>/backup.json
//       naming them, and <dir>/indexed/: a profile and a workspace whose
//       content root is <dir>/pictures with every picture indexed and its
//       thumbnail made (in <dir>/pictures/lumora-thumbnails), for the import
//       in place
//   allusion_import peek <backup>
//   allusion_import import <backup> <profile> <workspace db> <root> <reuse 0|1>
// Prints "<op> <ms> ms, peak RSS <MiB> MiB, ...". bench/allusion_import.sh runs
// them beside python3's json.load, a bare insert and cp in one run.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "allusion_import/commands.hpp"
#include "allusion_import/reader.hpp"
#include "base/log.hpp"
#include "db/commands/roots.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "import_common/common.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using nlohmann::json;

namespace {

// Linux gives ru_maxrss in kB and as the highest value of the process's whole life. It cannot be
// reset here, which is why each operation needs its own process.
double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A 1x1 PNG.
const std::string& tiny_png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
      0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05,
      0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42,
      0x60, 0x82};
  // The length is given because the data contains zero bytes, where a string built from a plain
  // pointer would end.
  static const std::string png(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return png;
}

// Describes one set of pictures twice, as backup rows and as indexed entities, so an import can
// find its files already in the workspace. tags and locations must be at least 1 when there are
// files, since both are used as divisors.
int generate(const fs::path& dir, int files, int tags, int locations) {
  fs::create_directories(dir / "indexed");
  json tag_rows = json::array();
  json root_subs = json::array();
  for (int t = 0; t < tags; ++t) {
    json subs = json::array();
    // Tag t has the children 4t+1 to 4t+4, as far as they exist, so each tag but t0 has exactly
    // one parent. With 6 tags, t0 holds t1 to t4 and t1 holds t5.
    for (int c = 1; c <= 4 && t * 4 + c < tags; ++c) subs.push_back("t" + std::to_string(t * 4 + c));
    // Only t0 hangs directly from the root row; the others are reached through it.
    if (t == 0) root_subs.push_back("t0");
    tag_rows.push_back({{"id", "t" + std::to_string(t)}, {"name", "Tag " + std::to_string(t)},
                        {"color", t % 3 ? "#3366ff" : "inherit"}, {"subTags", subs}, {"isHidden", false},
                        {"dateAdded", 1700000000000LL}, {"$types", {{"dateAdded", "date"}}}});
  }
  tag_rows.push_back({{"id", "root"}, {"name", "Root"}, {"subTags", root_subs}});
  json loc_rows = json::array();
  for (int l = 0; l < locations; ++l)
    loc_rows.push_back({{"id", "L" + std::to_string(l)}, {"path", (dir / "pictures" / ("loc" + std::to_string(l))).string()},
                        {"dateAdded", 1700000000000LL}, {"subLocations", json::array()}, {"index", l}});
  json file_rows = json::array();
  auto profile = db::WorkspaceDb::open(dir / "indexed/profile.sqlite").value();
  auto ws = db::WorkspaceDb::open(dir / "indexed/ws.sqlite").value();
  {
    // The id W ties things together: the root written below, the workspaceId of each picture and
    // the id main() passes to the import all use it.
    db::Entity w;
    w.id = "W";
    w.kind = db::EntityKind::Workspace;
    w.createdAt = w.updatedAt = "2026-01-01T00:00:00.000Z";
    w.rootPath = (dir / "pictures").string();
    // The block ends the hold on the profile's writer before write_workspace_roots() is given the
    // same database.
    auto conn = profile->lock_writer().value();
    auto st = conn->prepare(db::insert_entity_sql()).value();
    (void)db::bind_entity_values(st, w);
    (void)st.step();
  }
  (void)db::commands::write_workspace_roots(*profile, "W", {{"W", (dir / "pictures").string(), std::nullopt}});
  {
  // One transaction holds all the inserts, as SQLite would otherwise commit each row on its own.
  // The enclosing block also releases the writer before the thumbnail pass works on this database.
  auto conn = ws->lock_writer().value();
  (void)conn->exec("BEGIN");
  // Prepared once and reset for each picture, so the SQL is not parsed again per row.
  auto st = conn->prepare(db::insert_entity_sql()).value();
  for (int i = 0; i < files; ++i) {
    // Files go round the locations first and then round ten subfolders. With 3 locations, file 31
    // lands in loc1 and, as 31 / 3 is 10 and 10 % 10 is 0, in s0: loc1/s0/p31.png.
    const int l = i % locations;
    const std::string sub = "s" + std::to_string((i / locations) % 10);
    const std::string name = "p" + std::to_string(i) + ".png";
    const fs::path p = dir / "pictures" / ("loc" + std::to_string(l)) / sub / name;
    // The first locations * 10 files meet each pair of location and subfolder exactly once, so
    // later files find their folder already there.
    if (i < locations * 10) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << tiny_png();
    // The two tags can be the same one: file 5 with 10 tags gets t5 twice, since 35 % 10 is 5. The
    // importer therefore also meets repeated tags on a file.
    file_rows.push_back({{"id", "f" + std::to_string(i)}, {"locationId", "L" + std::to_string(l)},
                         {"relativePath", sub + "/" + name}, {"absolutePath", p.string()},
                         {"tags", {"t" + std::to_string(i % tags), "t" + std::to_string((i * 7) % tags)}},
                         {"name", name}, {"extension", "png"}, {"size", 67}, {"width", 1}, {"height", 1},
                         {"dateAdded", 1700000000000LL + i}, {"dateModified", 1700000000000LL},
                         {"dateCreated", 1600000000000LL}, {"dateLastIndexed", 1700000000000LL}, {"ino", std::to_string(i)},
                         {"$types", {{"dateAdded", "date"}, {"dateModified", "date"}, {"dateCreated", "date"},
                                     {"dateLastIndexed", "date"}}}});
    // The id differs from the backup's "f" id for the same picture, so the two records agree on
    // the file's location and name, not on an id.
    db::Entity e;
    e.id = "img" + std::to_string(i);
    e.kind = db::EntityKind::File;
    e.workspaceId = "W";
    e.fileType = "image";
    // The folder below the content root, with a leading slash and without the file name:
    // "/loc1/s0" for p31.png.
    e.path = "/loc" + std::to_string(l) + "/" + sub;
    e.name = name;
    e.createdAt = e.updatedAt = "2026-01-01T00:00:00.000Z";
    (void)st.reset();
    (void)db::bind_entity_values(st, e);
    (void)st.step();
  }
  (void)conn->exec("COMMIT");
  }
  // Indexed means thumbnailed too, as an index run leaves the workspace.
  {
    pipeline::AdmissionState admission;
    Mutex<pipeline::PipelineProgress> progress;
    // Runs after the commit, when the picture rows are visible to other connections.
    // hardware_concurrency() may return 0, hence the lower bound of 1 on the read concurrency.
    import_common::run_import_thumbnail_pass(*profile, *ws,
                                             {.workspaceId = "W",
                                              .workspaceRoot = (dir / "pictures").string(),
                                              .readConcurrency = std::max(1u, std::thread::hardware_concurrency())},
                                             progress, admission, std::make_shared<std::atomic<bool>>(false),
                                             "allusion_bench", "BENCH");
  }
  // The rows are copied into one document and dumped as one string, so memory grows with the file
  // count. As generating is an operation of its own, none of that enters the peaks of peek or
  // import.
  const json backup = {{"formatName", "dexie"},
                       {"formatVersion", 1},
                       {"data",
                        {{"databaseName", "Allusion"}, {"databaseVersion", 9}, {"tables", json::array()},
                         {"data", json::array({{{"tableName", "files"}, {"inbound", true}, {"rows", file_rows}},
                                               {{"tableName", "tags"}, {"inbound", true}, {"rows", tag_rows}},
                                               {{"tableName", "locations"}, {"inbound", true}, {"rows", loc_rows}},
                                               {{"tableName", "searches"}, {"inbound", true}, {"rows", json::array()}}})}}}};
  std::ofstream(dir / "backup.json") << backup.dump();
  std::printf("generated %d files, %d tags, %d locations\n", files, tags, locations);
  return 0;
}

}  // namespace

// Each operation wants its exact number of arguments; anything else falls through to the usage
// line and returns 2. stoi throws if a count is not a number.
int main(int argc, char** argv) {
  // An empty sink keeps log lines out of the output and the cost of writing them out of the times.
  log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "generate" && argc == 6) return generate(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
  if (op == "peek" && argc == 3) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = allusion_import::peek_allusion_backup(argv[2]);
    if (!r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
    // The elapsed time is taken while the arguments are evaluated, so it ends after the peek and
    // before anything is printed.
    std::printf("peek %.0f ms, peak RSS %.0f MiB, files %llu, tags %llu\n", ms_since(t0), peak_rss_mib(),
                static_cast<unsigned long long>(r->fileCount), static_cast<unsigned long long>(r->tagCount));
    return 0;
  }
  if (op == "import" && argc == 7) {
    // Both databases are opened before the clock starts, so the import time leaves out opening
    // them, though the peak covers the whole process.
    auto profile = db::WorkspaceDb::open(argv[3]).value();
    auto ws = db::WorkspaceDb::open(argv[4]).value();
    pipeline::AdmissionState admission;
    Mutex<pipeline::PipelineProgress> progress;
    // W has to match the workspace id that generate() wrote. Only the exact text 1 turns reuse on;
    // any other value leaves it off.
    const allusion_import::AllusionImportInputs in{argv[2], "U", "W", argv[5], std::string(argv[6]) == "1"};
    const auto t0 = std::chrono::steady_clock::now();
    auto r = allusion_import::run_allusion_import(*profile, *ws, in, progress, admission,
                                                  std::make_shared<std::atomic<bool>>(false));
    if (!r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
    // The result is a JSON object, and get() throws if one of these counts is not a number.
    std::printf("import %.0f ms, peak RSS %.0f MiB, imported %llu, reused %llu, already %llu\n", ms_since(t0),
                peak_rss_mib(), (*r)["imageCount"].get<unsigned long long>(),
                (*r)["reusedInPlace"].get<unsigned long long>(),
                (*r)["skippedAlreadyImported"].get<unsigned long long>());
    return 0;
  }
  std::fprintf(stderr, "usage: see the head of bench/allusion_import.cpp\n");
  return 2;
}
