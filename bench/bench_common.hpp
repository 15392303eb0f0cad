// Small pieces the database benchmarks share: timing, medians, generated
// base64 texts, and timing the sqlite3 shell on the same file.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/schema.hpp"

extern char** environ;

namespace lumora::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A base64-looking text of the length that encodes n bytes.
inline std::string base64_of(std::size_t n, unsigned seed) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  s.reserve((n + 2) / 3 * 4);
  for (std::size_t i = 0; i < (n + 2) / 3 * 4; ++i) s += A[(seed * 2654435761u + i * 40503u) % 64];
  return s;
}

// Runs `sqlite3 <args> FILE <after>` with its output to /dev/null; the
// milliseconds it took.
inline double run_shell(const std::filesystem::path& file, const std::vector<std::string>& args,
                        const std::vector<std::string>& after = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string f = file.string();
  std::vector<const char*> argv{"sqlite3"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(f.c_str());
  for (const auto& a : after) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid;
  auto t0 = Clock::now();
  if (posix_spawnp(&pid, "sqlite3", &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
    std::fprintf(stderr, "cannot start sqlite3\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = ms_since(t0);
  posix_spawn_file_actions_destroy(&fa);
  return ms;
}

// Image row i of a generated library: the columns an indexed image carries
// (analysis columns aside).
inline db::Entity bench_image(int i) {
  db::Entity e;
  e.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  e.kind = db::EntityKind::File;
  e.workspaceId = "ws-1";
  e.userId = "user-1";
  e.path = "/Photos/" + std::to_string(i / 500);
  e.name = "IMG_" + std::to_string(i) + ".jpg";
  e.fileType = "image";
  e.extension = "jpg";
  e.isDir = false;
  e.isSymlink = false;
  e.isHidden = false;
  e.readonly = false;
  e.sizeInBytes = 2'000'000 + i;
  e.width = 4000;
  e.height = 3000;
  e.phash = base64_of(8, static_cast<unsigned>(i));
  e.colorPalette = "[\"#1A2B3C\",\"#445566\",\"#778899\"]";
  e.thumbnailExt = "webp";
  e.thumbnailHashed = false;
  e.createdAt = "2026-01-01T00:00:00.000Z";
  e.updatedAt = "2026-01-02T00:00:00.000Z";
  if (i % 7 == 0) e.contentTags = "[\"tag-1\",\"tag-2\"]";
  if (i % 11 == 0) e.rating = i % 5 + 1;
  return e;
}

}  // namespace lumora::bench
