// Where the write time of a first index goes as the file grows: the rows of
// a generated N-file tree (as the resolver builds them) written in 2000-row
// transactions on a fresh workspace database, with per-batch figures.
//
//   build/release/index_scan_probe BASE_DIR FILES [option ...]
//     cache=KIB        cache_size of the writer during the writes (default: as opened)
//     autockpt=PAGES   wal_autocheckpoint during the writes (default: as opened)
//     nofts            drop the full-text triggers first (diagnosis only)
//     drop=INDEX       drop one index first (diagnosis only; repeatable)
//     seqid            ids in insert order (diagnosis only)
//     endckpt          a passive checkpoint after the last batch, timed with the writes
//     quiet            only the summary line
//
// Per 10 batches: elapsed ms of those batches, WAL bytes, the writer's page
// cache hits/misses/writes/spills since the previous line.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "index_scan_tree.hpp"
#include "db/entity_row.hpp"
#include "pipeline/resolver.hpp"
#include "base/time.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using lumora::bench::Clock;
using lumora::bench::ms_since;

namespace {

long long bytes_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

int status(sqlite3* db, int op) {
  int cur = 0, hi = 0;
  sqlite3_db_status(db, op, &cur, &hi, 1);
  return cur;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BASE_DIR FILES [cache=KIB] [autockpt=PAGES] [nofts] [drop=INDEX] [quiet]\n", argv[0]);
    return 2;
  }
  const fs::path base = argv[1];
  const int files = std::atoi(argv[2]);
  long cache = 0, autockpt = -1;
  bool nofts = false, quiet = false, seqid = false, endckpt = false;
  std::vector<std::string> drops;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("cache=", 0) == 0) cache = std::atol(a.c_str() + 6);
    else if (a.rfind("autockpt=", 0) == 0) autockpt = std::atol(a.c_str() + 9);
    else if (a == "nofts") nofts = true;
    else if (a == "quiet") quiet = true;
    else if (a == "seqid") seqid = true;
    else if (a == "endckpt") endckpt = true;
    else if (a.rfind("drop=", 0) == 0) drops.push_back(a.substr(5));
  }
  const fs::path dir = base / ("lumora-probe-" + std::to_string(::getpid()));
  auto db = lumora::bench::fresh_db(dir);
  const fs::path file = dir / "lumora-db.sqlite";
  const fs::path wal = dir / "lumora-db.sqlite-wal";

  // Rows as the resolver builds them for the generated tree, folders first.
  const std::string now = time::now_iso();
  std::vector<db::Entity> rows;
  constexpr int FOLDERS = lumora::bench::TREE_FOLDERS;
  for (int d = 0; d < FOLDERS; ++d) {
    pipeline::ScannedEntry e;
    const std::string f = lumora::bench::tree_folder(d);
    e.path = "/" + f.substr(0, f.find('/'));
    e.name = f.substr(f.find('/') + 1);
    e.isDir = true;
    rows.push_back(pipeline::build_scanned_row(e, "ws", "ws", "u", std::nullopt, now));
  }
  for (int d = 0; d < FOLDERS; ++d) {
    for (int i = d; i < files; i += FOLDERS) {
      pipeline::ScannedEntry e;
      e.path = "/" + lumora::bench::tree_folder(d);
      e.name = "img" + std::to_string(i) + ".jpg";
      e.extension = "jpg";
      e.kind = "image";
      e.sizeInBytes = 4;
      e.modifiedMs = 1'700'000'000'000;
      rows.push_back(pipeline::build_scanned_row(e, "ws", "ws", "u", rows[static_cast<std::size_t>(d)].id, now));
    }
  }

  if (seqid) {
    std::size_t n = 0;
    for (auto& r : rows) {
      char id[40];
      std::snprintf(id, sizeof id, "%08zx-%04x-4%03x-8%03x-%012x", n++, 0u, 0u, 0u, 0u);
      r.id = id;
    }
    for (auto& r : rows)
      if (r.parentId) {
        const int d = std::atoi(r.path->c_str() + r.path->rfind('f') + 1);
        r.parentId = rows[static_cast<std::size_t>(d)].id;
      }
  }
  {
    auto w = db->lock_writer();
    auto& c = **w;
    if (nofts) (void)c.exec("DROP TRIGGER entities_ai");
    for (const auto& d : drops) (void)c.exec("DROP INDEX " + d);
    if (cache) (void)c.exec("PRAGMA cache_size = -" + std::to_string(cache));
    if (autockpt >= 0) (void)c.exec("PRAGMA wal_autocheckpoint = " + std::to_string(autockpt));
  }

  sqlite3* raw = (**db->lock_writer()).raw();
  (void)status(raw, SQLITE_DBSTATUS_CACHE_HIT);
  (void)status(raw, SQLITE_DBSTATUS_CACHE_MISS);
  (void)status(raw, SQLITE_DBSTATUS_CACHE_WRITE);
  (void)status(raw, SQLITE_DBSTATUS_CACHE_SPILL);
  if (!quiet) std::printf("%8s %9s %12s %12s %9s %9s %9s %9s\n", "rows", "ms/10b", "wal bytes", "db bytes", "hit", "miss", "write", "spill");
  const auto t_all = Clock::now();
  auto t = Clock::now();
  std::size_t batches = 0;
  for (std::size_t at = 0; at < rows.size(); at += pipeline::RESOLVER_BATCH_SIZE) {
    const std::size_t end = std::min(rows.size(), at + pipeline::RESOLVER_BATCH_SIZE);
    std::vector<db::Entity> batch(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.begin() + static_cast<std::ptrdiff_t>(end));
    if (auto r = pipeline::insert_entity_batch(*db, batch); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    if (++batches % 10 == 0 || end == rows.size()) {
      if (!quiet)
        std::printf("%8zu %9.1f %12lld %12lld %9d %9d %9d %9d\n", end, ms_since(t), bytes_of(wal), bytes_of(file),
                    status(raw, SQLITE_DBSTATUS_CACHE_HIT), status(raw, SQLITE_DBSTATUS_CACHE_MISS),
                    status(raw, SQLITE_DBSTATUS_CACHE_WRITE), status(raw, SQLITE_DBSTATUS_CACHE_SPILL));
      t = Clock::now();
    }
  }
  if (endckpt) (void)(**db->lock_writer()).exec("PRAGMA wal_checkpoint(PASSIVE)");
  std::printf("%s files=%d total %.1f ms, db %lld bytes\n", base.c_str(), files, ms_since(t_all), bytes_of(file));
  db.reset();
  fs::remove_all(dir);
  return 0;
}
