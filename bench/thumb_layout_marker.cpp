// Detection of an old thumbnail layout on a sharded folder, against what
// the file system costs anyway, interleaved round by round:
//   - unchanged folder (the marker trusted): needs_thumbnail_migration
//     against a lone stat of the folder and of its marker;
//   - after a change (the folder newer than the marker, so it is listed and
//     the marker touched): needs_thumbnail_migration against `ls -f` of the
//     same folder, and against an in-process readdir of it;
//   - the same after a change with canvas previews flat in the folder and
//     their rows in the workspace database beside it.
//
//   thumb_layout_marker [thumbnails] [rounds]   (100000, 41)
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "thumbnail/layout.hpp"
#include "thumbnail/migration.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using bench::Clock;

namespace {

std::string hex_id(std::mt19937_64& rng) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id = "00000000-0000-4000-8000-000000000000";
  for (char& c : id)
    if (c != '-') c = HEX[rng() & 15];
  return id;
}

void touch_file(const fs::path& p) {
  std::ofstream(p, std::ios::binary) << "thumb";
}

// Sets the marker's time back, so the folder is newer than it.
void age_marker(const fs::path& thumbs) {
  const timespec t[2] = {{1000, 0}, {1000, 0}};
  if (::utimensat(AT_FDCWD, (thumbs / thumbnail::MIGRATED_MARKER).c_str(), t, AT_SYMLINK_NOFOLLOW) != 0) {
    std::perror("utimensat");
    std::exit(1);
  }
}

double lone_stat(const fs::path& thumbs) {
  const auto t0 = Clock::now();
  struct stat a, b;
  const int r = ::stat(thumbs.c_str(), &a) + ::lstat((thumbs / thumbnail::MIGRATED_MARKER).c_str(), &b);
  const double ms = bench::ms_since(t0);
  if (r != 0) std::exit(1);
  return ms;
}

double detect(const fs::path& root, bool aged, bool expect) {
  if (aged) age_marker(root / thumbnail::THUMBNAIL_FOLDER_NAME);
  const auto t0 = Clock::now();
  const bool r = thumbnail::needs_thumbnail_migration(root);
  const double ms = bench::ms_since(t0);
  if (r != expect) {
    std::fprintf(stderr, "unexpected answer %d\n", int(r));
    std::exit(1);
  }
  return ms;
}

double ls_f(const fs::path& thumbs) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const std::string dir = thumbs.string();
  const char* argv[] = {"ls", "-f", dir.c_str(), nullptr};
  pid_t pid;
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, "ls", &fa, nullptr, const_cast<char**>(argv), environ) != 0) std::exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = bench::ms_since(t0);
  posix_spawn_file_actions_destroy(&fa);
  return ms;
}

double readdir_only(const fs::path& thumbs) {
  const auto t0 = Clock::now();
  DIR* d = ::opendir(thumbs.c_str());
  std::size_t n = 0;
  while (::readdir(d)) ++n;
  ::closedir(d);
  const double ms = bench::ms_since(t0);
  if (n == 0) std::exit(1);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_log();
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 41;
  const fs::path root = bench::temp_base() / "lumora-bench-thumb-marker";
  const fs::path thumbs = root / thumbnail::THUMBNAIL_FOLDER_NAME;
  const fs::path canvases = bench::temp_base() / "lumora-bench-thumb-marker-canvas";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(canvases, ec);
  std::mt19937_64 rng(7);
  for (int i = 0; i < count; ++i) {
    const std::string id = hex_id(rng);
    const fs::path shard = thumbnail::thumbnail_path(thumbs, id);
    fs::create_directories(shard);
    touch_file(shard / (id + ".webp"));
  }
  // The second folder: the same shards (hard to tell apart in a listing)
  // with 50 canvas previews flat and their canvas rows.
  const fs::path cthumbs = canvases / thumbnail::THUMBNAIL_FOLDER_NAME;
  fs::create_directories(cthumbs);
  for (const auto& e : fs::directory_iterator(thumbs)) fs::create_directories(cthumbs / e.path().filename());
  {
    auto db = db::WorkspaceDb::open(canvases / db::WORKSPACE_DB_FILE);
    if (!db) return 1;
    auto w = (*db)->lock_writer();
    auto st = (*w)->prepare(db::insert_entity_sql());
    for (int i = 0; i < 50; ++i) {
      db::Entity e = bench::bench_image(i);
      e.fileType = "canvas";
      e.id = hex_id(rng);
      touch_file(cthumbs / (e.id + ".jpg"));
      if (!st->reset() || !db::bind_entity_values(*st, e) || !st->step()) return 1;
    }
  }
  if (thumbnail::needs_thumbnail_migration(root) || thumbnail::needs_thumbnail_migration(canvases)) return 1;
  std::size_t top = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(thumbs)) ++top;

  std::vector<double> stat_ms, trusted_ms, listed_ms, ls_ms, readdir_ms, canvas_ms;
  for (int r = 0; r < rounds; ++r) {
    stat_ms.push_back(lone_stat(thumbs));
    trusted_ms.push_back(detect(root, false, false));
    ls_ms.push_back(ls_f(thumbs));
    listed_ms.push_back(detect(root, true, false));
    readdir_ms.push_back(readdir_only(thumbs));
    canvas_ms.push_back(detect(canvases, true, false));
  }
  const auto us = [](const std::vector<double>& v) { return bench::median(v) * 1000.0; };
  std::printf("%d sharded thumbnails, %zu top-level entries, %d rounds interleaved, medians\n", count, top, rounds);
  std::printf("unchanged: detection %.1f us, lone stat of folder and marker %.1f us, ratio %.2fx\n", us(trusted_ms),
              us(stat_ms), us(trusted_ms) / us(stat_ms));
  std::printf("changed:   detection %.1f us, ls -f %.1f us, ratio %.2fx; in-process readdir %.1f us\n", us(listed_ms),
              us(ls_ms), us(listed_ms) / us(ls_ms), us(readdir_ms));
  std::printf("changed, 50 canvas previews: detection %.1f us (%.2fx ls -f)\n", us(canvas_ms),
              us(canvas_ms) / us(ls_ms));
  fs::remove_all(root, ec);
  fs::remove_all(canvases, ec);
  return 0;
}
