// Board import on a generated board, one operation per process so each
// reports its own peak RSS.
//
//   board_import generate <dir> <pictures> <KiB per picture>
//       <dir>/board.pur (a 2.x board: a 10,000-byte header, then the
//       database from that byte on, then its first 10,000 bytes), with one
//       embedded picture per image item; <dir>/embedded.sqlite, the same
//       database as a file of its own; <dir>/pictures/, the pictures' bytes
//       one file each
//   board_import read <board>
//       the page reading alone, through the mapping the import uses: the
//       scene from the board's tables, then every picture's bytes
//       assembled from its cell
//   board_import import <board> <work dir>
//       the whole import (folder, pictures, canvas, thumbnails) into a new
//       workspace under <work dir>
// Prints "<op> <ms> ms, peak RSS <MiB> MiB, ...". bench/board_import.sh runs
// them beside cat, a bare insert, cp and the sqlite3 shell in one run.
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "db/connection.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"
#include "pur_import/board_file.hpp"
#include "pur_import/commands.hpp"
#include "pur_import/scene.hpp"
#include "pur_import/sqlite.hpp"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

constexpr std::size_t BOARD_HEADER_BYTES = 10'000;

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

long long ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

std::string be_doubles(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
  }
  return out;
}

bool exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  std::fprintf(stderr, "sql: %s\n", msg ? msg : "?");
  sqlite3_free(msg);
  return false;
}

int generate(const fs::path& dir, long pictures, long kib) {
  fs::create_directories(dir / "pictures");
  const fs::path dbp = dir / "embedded.sqlite";
  fs::remove(dbp);
  sqlite3* db = nullptr;
  if (sqlite3_open(dbp.c_str(), &db) != SQLITE_OK) return 1;
  const char* schema =
      "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;"
      "CREATE TABLE images (id INTEGER PRIMARY KEY, source_type INT, source TEXT, format TEXT, hash TEXT, data BLOB, "
      "width REAL, height REAL);"
      "CREATE TABLE metadata (key TEXT, value TEXT);"
      "CREATE TABLE items (id INTEGER PRIMARY KEY, parent_id INT, name TEXT, transform BLOB, z REAL, opacity REAL);"
      "CREATE TABLE items_images (id INTEGER PRIMARY KEY, image_id INT, transform BLOB, clip_path BLOB);"
      "CREATE TABLE items_drawings (id INTEGER PRIMARY KEY, strokes BLOB);"
      "CREATE TABLE items_notes (id INTEGER PRIMARY KEY, size BLOB, background_color TEXT, html TEXT);"
      "CREATE TABLE items_groups (id INTEGER PRIMARY KEY, color TEXT);"
      "BEGIN;";
  if (!exec(db, schema)) return 1;
  sqlite3_stmt* img = nullptr;
  sqlite3_stmt* item = nullptr;
  sqlite3_stmt* kind = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO images VALUES (?1, 1, NULL, 'png', ?2, ?3, 512, 512)", -1, &img, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO items VALUES (?1, NULL, ?2, ?3, ?1, 1)", -1, &item, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO items_images VALUES (?1, ?1, ?2, x'')", -1, &kind, nullptr);
  std::mt19937_64 rng(7);
  std::string bytes(static_cast<std::size_t>(kib) * 1024, '\0');
  for (long i = 1; i <= pictures; ++i) {
    for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      const std::uint64_t r = rng();
      std::memcpy(bytes.data() + k, &r, 8);
    }
    std::memcpy(bytes.data(), "\x89PNG\r\n\x1a\n", 8);
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032lx", static_cast<unsigned long>(i));
    sqlite3_bind_int64(img, 1, i);
    sqlite3_bind_text(img, 2, hash, 32, SQLITE_TRANSIENT);
    sqlite3_bind_blob(img, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    const std::string xf = std::string(2, '\0') + be_doubles({1, 0, 0, 0, 1, 0, double(i % 50) * 600.0,
                                                              double(i / 50) * 600.0, 1});
    const std::string inner = be_doubles({1, 0, 0, 0, 1, 0, -256, -256, 1});
    const std::string name = "picture " + std::to_string(i);
    sqlite3_bind_int64(item, 1, i);
    sqlite3_bind_text(item, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(item, 3, xf.data(), static_cast<int>(xf.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(kind, 1, i);
    sqlite3_bind_blob(kind, 2, inner.data(), static_cast<int>(inner.size()), SQLITE_TRANSIENT);
    for (sqlite3_stmt* st : {img, item, kind}) {
      if (sqlite3_step(st) != SQLITE_DONE) return 1;
      sqlite3_reset(st);
    }
    std::ofstream(dir / "pictures" / (std::string(hash) + ".png"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  for (sqlite3_stmt* st : {img, item, kind}) sqlite3_finalize(st);
  if (!exec(db, "COMMIT;")) return 1;
  sqlite3_close(db);

  // The 2.x layout, streamed: header, database from H on, its first H bytes.
  std::ifstream in(dbp, std::ios::binary);
  std::string first(BOARD_HEADER_BYTES, '\0');
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  std::ofstream out(dir / "board.pur", std::ios::binary);
  std::string header(BOARD_HEADER_BYTES, '\0');
  std::memcpy(header.data(), "PUREREF-BOARD-HEADER", 20);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out << in.rdbuf();
  out.write(first.data(), static_cast<std::streamsize>(first.size()));
  std::printf("generated %ld pictures of %ld KiB: board %.1f MiB\n", pictures, kib,
              static_cast<double>(fs::file_size(dir / "board.pur")) / (1024.0 * 1024.0));
  return 0;
}

int read(const fs::path& board) {
  const auto t0 = std::chrono::steady_clock::now();
  // Mapped, as the import reads it.
  auto mapped = pur_import::MappedBoard::open(board);
  if (!mapped) return 1;
  const auto file = mapped->bytes();
  auto db = pur_import::locate_sqlite_database(file, [&] { mapped->drop_resident_pages(); });
  if (!db) return 1;
  auto scene = pur_import::build_pur_scene(file, [&] { mapped->drop_resident_pages(); });
  if (!scene) return 1;
  std::uint64_t bytes = 0;
  for (const auto& [id, data] : scene->images)
    if (auto blob = pur_import::read_sqlite_blob_column(*db, data.cellOffset, data.dataColumn)) {
      bytes += blob->size();
      mapped->drop_resident_pages();
    }
  std::printf("read %lld ms, peak RSS %.1f MiB, %zu items, %zu pictures, %.1f MiB of picture bytes\n", ms_since(t0),
              peak_rss_mib(), scene->items.size(), scene->images.size(), static_cast<double>(bytes) / 1048576.0);
  return 0;
}

int import(const fs::path& board, const fs::path& work) {
  log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
  fs::remove_all(work);
  fs::create_directories(work / "content");
  auto profile = db::WorkspaceDb::open(work / "profile.sqlite");
  auto workspace = db::WorkspaceDb::open(work / "workspace.sqlite");
  if (!profile || !workspace) return 1;
  Mutex<pipeline::PipelineProgress> progress;
  pipeline::AdmissionState admission;
  const pipeline::CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  const pur_import::PurImportInputs in{board.string(), "U", "W", (work / "content").string(), false};
  const auto t0 = std::chrono::steady_clock::now();
  auto r = pur_import::run_pur_import(**profile, **workspace, in, progress, admission, cancel);
  const long long ms = ms_since(t0);
  if (!r) {
    std::fprintf(stderr, "import failed: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("import %lld ms, peak RSS %.1f MiB, imported %s\n", ms, peak_rss_mib(), (*r)["imported"].dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "generate" && argc == 5) return generate(argv[2], std::stol(argv[3]), std::stol(argv[4]));
  if (op == "read" && argc == 3) return read(argv[2]);
  if (op == "import" && argc == 4) return import(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: board_import generate <dir> <pictures> <KiB> | read <board> | import <board> <work dir>\n");
  return 2;
}
