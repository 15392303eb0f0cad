// Board import on a generated board, one operation per process so each
// reports its own peak RSS.
//
//   board_import generate <dir> <pictures> <KiB per picture>
//       <dir>/board.pur (a 2.x board: a 10,000-byte header, then the
//       database from that byte on, then its first 10,000 bytes), its tables
//       under their real names and columns, with one embedded picture per
//       image item (an RGB PNG of random pixels, about KiB in size); <dir>/embedded.sqlite, the same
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
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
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

void put_u32(std::string& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
}

// A serialised value as the board program stores it: TEXT whose code points
// U+0000..U+00FF are the bytes.
std::string qt_text(const std::string& bytes) {
  std::string utf8;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

std::string variant_head(std::uint32_t type, std::string_view name = {}) {
  std::string b;
  put_u32(b, type);
  b += '\0';
  if (!name.empty()) {
    put_u32(b, static_cast<std::uint32_t>(name.size() + 1));
    b += name;
    b += '\0';
  }
  return b;
}

std::string qtransform(double dx, double dy) { return variant_head(80) + be_doubles({1, 0, 0, 0, 1, 0, dx, dy, 1}); }

std::string qpath_rect(double x, double y, double w, double h) {
  std::string b = variant_head(1024, "QPainterPath");
  put_u32(b, 5);
  const double pts[5][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
  for (int i = 0; i < 5; ++i) {
    put_u32(b, i == 0 ? 0 : 1);
    b += be_doubles({pts[i][0], pts[i][1]});
  }
  put_u32(b, 0);
  put_u32(b, 0);
  return b;
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An RGB PNG of random pixels (stored with little compression, so about
// 3 x side x side bytes): a picture each decoder really decodes.
std::string noise_png(std::uint32_t side, std::mt19937_64& rng) {
  std::string raw;
  raw.reserve(std::size_t(side) * (side * 3 + 1));
  for (std::uint32_t y = 0; y < side; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < side * 3; x += 8) {
      const std::uint64_t r = rng();
      for (std::uint32_t k = 0; k < 8 && x + k < side * 3; ++k) raw += static_cast<char>((r >> (8 * k)) & 0xFF);
    }
  }
  uLongf size = compressBound(raw.size());
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1);
  z.resize(size);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, side);
  put_u32(ihdr, side);
  ihdr += std::string("\x08\x02\0\0\0", 5);
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", z);
  put_chunk(out, "IEND", "");
  return out;
}

// The tables under their real names and columns, in one build's order.
int generate(const fs::path& dir, long pictures, long kib) {
  fs::create_directories(dir / "pictures");
  const fs::path dbp = dir / "embedded.sqlite";
  fs::remove(dbp);
  sqlite3* db = nullptr;
  if (sqlite3_open(dbp.c_str(), &db) != SQLITE_OK) return 1;
  const char* schema =
      "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;"
      "CREATE TABLE images (id INTEGER PRIMARY KEY, source_type INTEGER, origin TEXT, source TEXT, format TEXT, "
      "checksum TEXT, data BLOB, width INTEGER, height INTEGER);"
      "CREATE TABLE items (parent INTEGER, id INTEGER PRIMARY KEY, name TEXT, transform BLOB, sort_order BLOB, "
      "z REAL, opacity REAL, locked INTEGER, comment INTEGER);"
      "CREATE TABLE items_images (image INTEGER, playback_speed REAL, id INTEGER PRIMARY KEY, playback_state INTEGER, "
      "image_transform BLOB, image_bounds BLOB, playback_frame INTEGER, flags INTEGER);"
      "CREATE TABLE items_notes (text_color TEXT, id INTEGER PRIMARY KEY, fixed_size BLOB, background_color TEXT, "
      "text TEXT, style INTEGER);"
      "CREATE TABLE items_groups (id INTEGER PRIMARY KEY, background_color TEXT, lock_mode INTEGER);"
      "CREATE TABLE items_drawings (id INTEGER PRIMARY KEY, strokes BLOB);"
      "CREATE TABLE metadata (id INTEGER PRIMARY KEY, scene_rect BLOB, application_version TEXT, view_transform BLOB, "
      "thumbnail BLOB, horizontal_scroll INTEGER, vertical_scroll INTEGER, last_save_path TEXT, last_load_path TEXT, "
      "last_load_checksum TEXT, saved INTEGER);"
      "BEGIN;";
  if (!exec(db, schema)) return 1;
  sqlite3_stmt* img = nullptr;
  sqlite3_stmt* item = nullptr;
  sqlite3_stmt* kind = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO images VALUES (?1, 1, NULL, NULL, 'png', ?2, ?3, ?4, ?4)", -1, &img, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO items VALUES (-1, ?1, ?2, ?3, ?4, ?1, 1.0, 0, '')", -1, &item, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO items_images VALUES (?1, 1.0, ?1, 0, ?2, ?3, 0, 1)", -1, &kind, nullptr);
  std::mt19937_64 rng(7);
  const auto side = static_cast<std::uint32_t>(std::sqrt(double(kib) * 1024.0 / 3.0));
  const std::string order = qt_text(variant_head(1024, "BigRational"));
  const std::string inner = qt_text(qtransform(-double(side) / 2, -double(side) / 2));
  const std::string bounds = qt_text(qpath_rect(-double(side) / 2, -double(side) / 2, side, side));
  for (long i = 1; i <= pictures; ++i) {
    const std::string bytes = noise_png(side, rng);
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032lx", static_cast<unsigned long>(i));
    sqlite3_bind_int64(img, 1, i);
    sqlite3_bind_text(img, 2, hash, 32, SQLITE_TRANSIENT);
    sqlite3_bind_blob(img, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int64(img, 4, side);
    const std::string xf = qt_text(qtransform(double(i % 50) * (side + 88.0), double(i / 50) * (side + 88.0)));
    const std::string name = "picture " + std::to_string(i);
    sqlite3_bind_int64(item, 1, i);
    sqlite3_bind_text(item, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(item, 3, xf.data(), static_cast<int>(xf.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(item, 4, order.data(), static_cast<int>(order.size()), SQLITE_STATIC);
    sqlite3_bind_int64(kind, 1, i);
    sqlite3_bind_text(kind, 2, inner.data(), static_cast<int>(inner.size()), SQLITE_STATIC);
    sqlite3_bind_text(kind, 3, bounds.data(), static_cast<int>(bounds.size()), SQLITE_STATIC);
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

// When the thumbnail phase began and ended, from the import's own log lines.
std::atomic<long long> thumbs_start_ms{0}, thumbs_end_ms{0};

int import(const fs::path& board, const fs::path& work) {
  static const auto t_start = std::chrono::steady_clock::now();
  log::set_test_sink([](log::Level, std::string_view, std::string_view message) {
    if (message.find("Thumbnail phase starting") != std::string_view::npos) thumbs_start_ms = ms_since(t_start);
    if (message.find("Thumbnail phase complete") != std::string_view::npos) thumbs_end_ms = ms_since(t_start);
  });
  fs::remove_all(work);
  fs::create_directories(work / "content");
  auto profile = db::WorkspaceDb::open(work / "profile.sqlite");
  auto workspace = db::WorkspaceDb::open(work / "workspace.sqlite");
  if (!profile || !workspace) return 1;
  Mutex<pipeline::PipelineProgress> progress;
  pipeline::AdmissionState admission;
  const pipeline::CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  const pur_import::PurImportInputs in{board.string(), "U", "W", (work / "content").string(), false};
  const long long begin = ms_since(t_start);
  auto r = pur_import::run_pur_import(**profile, **workspace, in, progress, admission, cancel);
  const long long end = ms_since(t_start);
  if (!r) {
    std::fprintf(stderr, "import failed: %s\n", r.error().c_str());
    return 1;
  }
  const long long ts = thumbs_start_ms ? thumbs_start_ms.load() : end, te = thumbs_end_ms ? thumbs_end_ms.load() : end;
  std::printf("import %lld ms, peak RSS %.1f MiB, imported %s\n", end - begin, peak_rss_mib(),
              (*r)["imported"].dump().c_str());
  std::printf("  stages: reading, pictures and canvas %lld ms, thumbnails %lld ms, the rest %lld ms\n", ts - begin,
              te - ts, end - te);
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
