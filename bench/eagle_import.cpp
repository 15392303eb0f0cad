// Eagle library import on a generated library, one operation per process so
// each reports its own peak RSS.
//
//   eagle_import generate <dir> <items>
//       a library: metadata.json with 40 folders (8 under each of 5 top
//       folders), tags.json, and images/<13 letters>.info/ per item with its
//       metadata.json (two tags, one folder, a rating, a note), a 1x1 PNG
//       and its thumbnail. The same arguments give the same bytes.
//   eagle_import import <library> <work dir> [again]
//       the whole import (folders, tags, copies, rows, thumbnails) into the
//       workspace under <work dir>; a new one unless "again" is given, which
//       imports into the one left by the run before (every item done)
// Prints "<op> <ms> ms, peak RSS <MiB> MiB, ...". bench/eagle_import.sh runs
// them beside cp -r, a bare insert and python3's json.load in one run.
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "db/connection.hpp"
#include "eagle_import/commands.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using nlohmann::json;

namespace {

void put_chunk(std::string& out, const char* type, const std::string& data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((n >> s) & 0xFF);
  const std::string body = std::string(type, 4) + data;
  out += body;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((crc >> s) & 0xFF);
}

// A 1x1 RGB PNG (one grey pixel).
std::string png_1x1() {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  put_chunk(out, "IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13));
  const std::string raw("\0\x80\x80\x80", 4);
  uLongf size = compressBound(raw.size());
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(size);
  put_chunk(out, "IDAT", z);
  put_chunk(out, "IEND", "");
  return out;
}

constexpr int TOP_FOLDERS = 5;
constexpr int SUB_FOLDERS = 8;

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void write_file(const fs::path& p, const void* data, std::size_t size) {
  std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
void write_file(const fs::path& p, const std::string& text) { write_file(p, text.data(), text.size()); }

std::string folder_id(int top, int sub) { return sub < 0 ? fmt::format("FT{:02d}", top) : fmt::format("FS{:02d}{:02d}", top, sub); }

int generate(const fs::path& dir, long items) {
  fs::create_directories(dir / "images");
  const std::string png = png_1x1();
  json folders = json::array();
  for (int t = 0; t < TOP_FOLDERS; ++t) {
    json children = json::array();
    for (int s = 0; s < SUB_FOLDERS; ++s)
      children.push_back({{"id", folder_id(t, s)}, {"name", fmt::format("Set {}", s + 1)}, {"children", json::array()}});
    folders.push_back({{"id", folder_id(t, -1)}, {"name", fmt::format("Collection {}", t + 1)}, {"children", children}});
  }
  write_file(dir / "metadata.json",
             json{{"folders", folders}, {"smartFolders", json::array()}, {"quickAccess", json::array()},
                  {"tagsGroups", json::array()}, {"modificationTime", 1700000000000LL}, {"applicationVersion", "4.0.0"}}
                 .dump());
  write_file(dir / "tags.json", R"({"historyTags":[],"starredTags":[]})");
  for (long i = 0; i < items; ++i) {
    const std::string id = fmt::format("K{:012d}", i);
    const std::string name = fmt::format("picture {}", i);
    const fs::path info = dir / "images" / (id + ".info");
    fs::create_directory(info);
    const int folder = static_cast<int>(i % (TOP_FOLDERS * SUB_FOLDERS));
    const json meta = {{"id", id},
                       {"name", name},
                       {"size", png.size()},
                       {"btime", 1600000000000LL + i},
                       {"mtime", 1600000000000LL + i},
                       {"modificationTime", 1700000000000LL + i},
                       {"ext", "png"},
                       {"tags", {fmt::format("tag {}", i % 200), fmt::format("group {}", i % 7)}},
                       {"folders", {folder_id(folder / SUB_FOLDERS, folder % SUB_FOLDERS)}},
                       {"isDeleted", false},
                       {"url", ""},
                       {"annotation", i % 10 == 0 ? "a note" : ""},
                       {"star", static_cast<int>(i % 6)},
                       {"width", 1},
                       {"height", 1},
                       {"lastModified", 1700000000000LL + i}};
    write_file(info / "metadata.json", meta.dump());
    write_file(info / (name + ".png"), png);
    write_file(info / (name + "_thumbnail.png"), png);
  }
  std::printf("generated %ld items under %s\n", items, dir.c_str());
  return 0;
}

// When the thumbnail phase began and ended, from the import's own log lines.
std::atomic<std::int64_t> thumbs_start_ns{0}, thumbs_end_ns{0};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int import(const fs::path& library, const fs::path& work, bool again) {
  log::set_test_sink([](log::Level, std::string_view, std::string_view message) {
    if (message.find("Thumbnail phase starting") != std::string_view::npos) thumbs_start_ns = now_ns();
    if (message.find("Thumbnail phase complete") != std::string_view::npos) thumbs_end_ns = now_ns();
    if (message.find("stage times") != std::string_view::npos)
      std::printf("  %.*s\n", static_cast<int>(message.size()), message.data());
  });
  if (!again) {
    fs::remove_all(work);
    fs::create_directories(work / "content");
  }
  auto profile = db::WorkspaceDb::open(work / "profile.sqlite");
  auto workspace = db::WorkspaceDb::open(work / "workspace.sqlite");
  if (!profile || !workspace) return 1;
  Mutex<pipeline::PipelineProgress> progress;
  pipeline::AdmissionState admission;
  const pipeline::CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  const eagle_import::EagleImportInputs in{library.string(), false, "U", "W", (work / "content").string()};
  const std::int64_t t0 = now_ns();
  auto r = eagle_import::run_eagle_import(**profile, **workspace, in, progress, admission, cancel);
  const std::int64_t t1 = now_ns();
  if (!r) {
    std::fprintf(stderr, "import failed: %s\n", r.error().c_str());
    return 1;
  }
  const auto ms = [](std::int64_t ns) { return static_cast<long long>(ns / 1'000'000); };
  const std::int64_t ts = thumbs_start_ns ? thumbs_start_ns.load() : t1, te = thumbs_end_ns ? thumbs_end_ns.load() : t1;
  const double items = std::max(1.0, (*r)["imageCount"].get<double>());
  std::printf("%s %lld ms, peak RSS %.1f MiB, imported %s, already imported %s, errored %s\n",
              again ? "resumed import" : "import", ms(t1 - t0), peak_rss_mib(), (*r)["imageCount"].dump().c_str(),
              (*r)["skippedAlreadyImported"].dump().c_str(), (*r)["errored"].dump().c_str());
  std::printf("  stages: read, copy and insert %lld ms (%.1f us/item), thumbnails %lld ms (%.1f us/item), "
              "the rest %lld ms\n",
              ms(ts - t0), (ts - t0) / 1e3 / items, ms(te - ts), (te - ts) / 1e3 / items, ms(t1 - te));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "generate" && argc == 4) return generate(argv[2], std::stol(argv[3]));
  if (op == "import" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "again")))
    return import(argv[2], argv[3], argc == 5);
  std::fprintf(stderr, "usage: eagle_import generate <dir> <items> | import <library> <work dir> [again]\n");
  return 2;
}
