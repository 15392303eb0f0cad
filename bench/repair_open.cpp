// Opening an upgraded workspace database: the path dedupe after V11 at
// open, then the parent-orphan heal the interface runs next, to the first
// answer; and the read-only dedupe dry run. bench/repair_open.sh runs it
// against the same repairs as set-based SQL in the sqlite3 shell.
//
//   repair_open generate <db> <entities> <duplicates> <orphans>   (schema V10)
//   repair_open open <db>      open + heal + first count; prints ms, peak RSS,
//                              and the peaks of anonymous and file-backed
//                              resident memory sampled meanwhile
//   repair_open audit <db>     the dry run on a V10 copy; prints ms
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "repair/group_dedupe_recovery.hpp"
#include "repair/parent_orphan_recovery.hpp"
#include "repair/path_dedupe_recovery.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

long peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// RssAnon and RssFile of /proc/self/status, in KiB. The database file is
// memory-mapped by every connection, so its pages are file-backed and land
// in RssFile; what the repair itself allocates (page caches, pairs, JSON,
// the snapshot's copy buffers) is anonymous.
struct Rss {
  long anon_kib = 0, file_kib = 0;
};
Rss read_rss() {
  Rss r;
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return r;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "RssAnon:", 8) == 0) r.anon_kib = std::atol(line + 8);
    else if (std::strncmp(line, "RssFile:", 8) == 0) r.file_kib = std::atol(line + 8);
  }
  std::fclose(f);
  return r;
}

// Samples every millisecond until stopped; keeps the peaks.
class RssSampler {
 public:
  RssSampler() : thread_([this] {
      while (!stop_.load()) {
        const Rss r = read_rss();
        if (r.anon_kib > peak_.anon_kib) peak_.anon_kib = r.anon_kib;
        if (r.file_kib > peak_.file_kib) peak_.file_kib = r.file_kib;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }) {}
  Rss stop() {
    stop_.store(true);
    thread_.join();
    const Rss r = read_rss();
    if (r.anon_kib > peak_.anon_kib) peak_.anon_kib = r.anon_kib;
    if (r.file_kib > peak_.file_kib) peak_.file_kib = r.file_kib;
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  Rss peak_;
  std::thread thread_;
};

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

void exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", msg ? msg : "sqlite error");
    std::exit(1);
  }
}

// Folders /d0../d999, files spread over them; `dups` files get a second
// live row (the loser, with a tag of its own); `orphans` files name a
// parent that is gone but carry their folder's path.
int generate(const fs::path& path, long n, long dups, long orphans) {
  fs::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  exec(db, "PRAGMA journal_mode = WAL");
  if (auto r = lumora::db::run_migrations(db, 10); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  exec(db, "BEGIN");
  const char* ins =
      "INSERT INTO entities (id, kind, workspaceId, parentId, path, name, parentPath, rating, contentTags, createdAt, "
      "updatedAt) VALUES (?1, ?2, 'w', ?3, ?4, ?5, ?6, ?7, ?8, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, ins, -1, &st, nullptr);
  auto put = [&](const std::string& id, const char* kind, const std::string& parent, const std::string& p,
                 const std::string& name, const char* tags, int rating) {
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, kind, -1, SQLITE_STATIC);
    if (parent.empty()) sqlite3_bind_null(st, 3); else sqlite3_bind_text(st, 3, parent.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, p.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, p.c_str(), -1, SQLITE_TRANSIENT);
    if (rating) sqlite3_bind_int(st, 7, rating); else sqlite3_bind_null(st, 7);
    if (tags) sqlite3_bind_text(st, 8, tags, -1, SQLITE_STATIC); else sqlite3_bind_null(st, 8);
    sqlite3_step(st);
    sqlite3_reset(st);
  };
  const long folders = 1000;
  for (long d = 0; d < folders; ++d) put("dir" + std::to_string(d), "directory", "", "/", "d" + std::to_string(d), nullptr, 0);
  for (long i = 0; i < n - folders; ++i) {
    const std::string dir = "/d" + std::to_string(i % folders);
    const bool orphan = i < orphans;
    put("f" + std::to_string(i), "file", orphan ? "gone" + std::to_string(i) : "dir" + std::to_string(i % folders), dir,
        "f" + std::to_string(i) + ".jpg", "[\"a\"]", i % 5 == 0 ? 3 : 0);
    if (i >= orphans && i < orphans + dups)
      put("x" + std::to_string(i), "file", "dir" + std::to_string(i % folders), dir, "f" + std::to_string(i) + ".jpg",
          "[\"b\"]", 0);
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  sqlite3_close(db);
  return 0;
}

int open_and_answer(const fs::path& path) {
  lumora::log::set_test_sink([](lumora::log::Level, std::string_view, std::string_view) {});
  lumora::repair::install_post_migration_repairs();
  const long rss0 = peak_rss_mib();
  const Rss before = read_rss();
  RssSampler sampler;
  const auto t0 = Clock::now();
  auto h = lumora::db::WorkspaceDb::open(path);
  if (!h) {
    std::fprintf(stderr, "open: %s\n", h.error().display().c_str());
    return 1;
  }
  const double opened = ms_since(t0);
  std::uint64_t healed = 0;
  {
    auto w = (*h)->lock_writer();
    auto r = lumora::repair::run_post_v14(**w, path.parent_path());
    if (!r) {
      std::fprintf(stderr, "heal: %s\n", r.error().display().c_str());
      return 1;
    }
    if (*r) healed = (*r)->healedCount;
  }
  long live = 0;
  {
    auto r = (*h)->checkout_reader();
    auto st = (**r).prepare("SELECT count(*) FROM entities WHERE deletedAt IS NULL");
    (void)st->step();
    live = static_cast<long>(*st->get_int64(0));
  }
  const double total = ms_since(t0);
  const Rss peak = sampler.stop();
  const Rss after = read_rss();
  auto rep = lumora::repair::last_dedupe_report(path);
  std::printf("open %.0f ms, open+heal+first answer %.0f ms; removed %lld duplicates, healed %llu orphans, %ld live rows; "
              "peak RSS %ld MiB (%ld MiB before open)\n",
              opened, total, rep ? static_cast<long long>(rep->removedRowCount) : -1LL,
              static_cast<unsigned long long>(healed), live, peak_rss_mib(), rss0);
  std::printf("  anonymous resident: %.1f MiB before the open, peak %.1f MiB (+%.1f), %.1f MiB at the first answer; "
              "file-backed resident: %.1f MiB before, peak %.1f MiB\n",
              mib(before.anon_kib), mib(peak.anon_kib), mib(peak.anon_kib - before.anon_kib), mib(after.anon_kib),
              mib(before.file_kib), mib(peak.file_kib));
  return 0;
}

int audit(const fs::path& path) {
  auto c = lumora::db::Connection::open(path);
  if (!c) return 1;
  const auto t0 = Clock::now();
  auto r = lumora::repair::dedupe_audit_dry_run(*c);
  const double ms = ms_since(t0);
  if (!r) {
    std::fprintf(stderr, "audit: %s\n", r.error().display().c_str());
    return 1;
  }
  std::printf("dry run %.0f ms: %s groups, %s rows\n", ms, (*r)["groupCount"].dump().c_str(),
              (*r)["removedRowCount"].dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 6) return generate(argv[2], std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]));
  if (mode == "open" && argc == 3) return open_and_answer(argv[2]);
  if (mode == "audit" && argc == 3) return audit(argv[2]);
  std::fprintf(stderr, "usage: repair_open generate <db> <n> <dups> <orphans> | open <db> | audit <db>\n");
  return 2;
}
