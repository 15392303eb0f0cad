// Small pieces the database benchmarks share: timing, medians, generated
// base64 texts, and timing the sqlite3 shell on the same file.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"

extern char** environ;

namespace lumora::bench {

using Clock = std::chrono::steady_clock;

/** $TMPDIR, else /tmp: where benchmarks put their generated files. */
inline std::filesystem::path temp_base() {
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp && *tmp ? tmp : "/tmp");
}

/** Benchmarks print their own figures: the log stays off the console. */
inline void quiet_log() {
  log::Settings ls;
  ls.console = log::Console::None;
  (void)log::init(ls);
}

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

inline long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

// Peak resident memory of `work` beyond what the process held before it, in
// a forked child so that measurements do not inherit each other's heap.
// Runs `measure` in a forked child and hands back what it returns (-1 when
// the child could not be made). Only the calling thread lives on in the
// child: what it runs must not need others.
inline double in_child(const std::function<double()>& measure) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double mb = measure();
    (void)!write(fds[1], &mb, sizeof mb);
    _exit(0);
  }
  close(fds[1]);
  double mb = -1;
  (void)!read(fds[0], &mb, sizeof mb);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return mb;
}

inline double peak_mb_beyond(const std::function<void()>& warm, const std::function<void()>& work) {
  return in_child([&] {
    warm();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS:");
    work();
    const long peak = status_kb("VmHWM:");
    return double(peak - before) / 1024.0;
  });
}

// The same for anonymous memory alone (heap and stacks), sampled every half
// millisecond: the file-backed pages of a memory-mapped database are the open
// database's, and each read connection maps the file for itself.
inline double peak_anon_mb_beyond(const std::function<void()>& warm, const std::function<void()>& work) {
  return in_child([&] {
    warm();
    const long before = status_kb("RssAnon:");
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
      while (!done.load()) {
        const long now = status_kb("RssAnon:");
        if (now > peak.load()) peak.store(now);
        usleep(500);
      }
    });
    work();
    const long after = status_kb("RssAnon:");
    done = true;
    sampler.join();
    return double(std::max(peak.load(), after) - before) / 1024.0;
  });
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

// The shell with lumora's connection settings.
inline const std::vector<std::string> SHELL_SETTINGS = {"-cmd", "PRAGMA cache_size = -16000", "-cmd",
                                                        "PRAGMA mmap_size = 268435456", "-cmd",
                                                        "PRAGMA temp_store = MEMORY"};

// A value as an SQL literal, for statements written out for the shell.
inline std::string sql_literal(const db::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::string q = "'";
    for (char c : *s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  return "NULL";
}

// The statement with its parameters written in, for the shell. `first` is
// the value of ?1 when the statement has one.
inline std::string inline_params(const std::string& sql, const std::vector<db::Value>& anonymous,
                                 const std::optional<db::Value>& first) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '?') {
      out += sql[i];
      continue;
    }
    std::size_t j = i + 1;
    while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
    if (j > i + 1 && sql.compare(i + 1, j - i - 1, "1") == 0 && first) out += sql_literal(*first);
    else out += sql_literal(anonymous[next++]);
    i = j - 1;
  }
  return out;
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

// Soft diagonal bands plus per-pixel grain: about the size of a photo at q90.
inline std::vector<unsigned char> grainy_rgb(int w, int h, std::uint32_t seed) {
  std::vector<unsigned char> px(std::size_t(w) * h * 3);
  std::uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      const int g = int(s & 31) - 16;
      const int base = ((x + y + int(seed) * 97) / 7) % 256;
      unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(std::clamp(base + g, 0, 255));
      p[1] = static_cast<unsigned char>(std::clamp((base * 3 + y / 11) % 256 + g, 0, 255));
      p[2] = static_cast<unsigned char>(std::clamp((255 - base) + g, 0, 255));
    }
  return px;
}

}  // namespace lumora::bench
