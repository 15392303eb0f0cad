// Snapshot, NDJSON export and NDJSON import on a generated workspace
// database, one operation per process so each reports its own peak RSS.
//
//   backup_archive generate <db> <entities>   migrated database, entities with 512-float embeddings
//   backup_archive snapshot <db> <work dir>    take_snapshot into <work dir>
//   backup_archive export <db> <zip>           export_workspace_ndjson
//   backup_archive import <zip> <db>           import_workspace_ndjson
// Prints one line: "<operation> <ms> ms, peak RSS <MiB> MiB". bench/backup_archive.sh
// runs them beside sqlite3 .backup, .dump | gzip -6 and loading the dump.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "backup/ndjson.hpp"
#include "backup/snapshot_take.hpp"
#include "base/log.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

// ru_maxrss is in KiB on Linux, so 524288 comes back as 512.0. It is a high-water mark that never
// falls and counts everything since the process started, set-up included.
double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Fills the database in three stages: create the schema, insert the rows with index work put off,
// then restore that work and fold the WAL in. Returns 1 at the first checked step that fails,
// leaving the partial file behind.
int generate(const fs::path& path, long entities) {
  {
    // Opened only for its effect on the file: the inserts below need its tables, and nothing else
    // here creates them. The block closes this handle before the plain connection opens the same
    // path.
    auto db = db::WorkspaceDb::open(path);
    if (!db) {
      std::fprintf(stderr, "open: %s\n", db.error().display().c_str());
      return 1;
    }
  }
  auto c = db::Connection::open(path);
  // With synchronous off a power cut could damage the file, which is acceptable for data that can
  // be generated again. A negative cache_size is in KiB, so this is 256 MiB.
  if (!c || !c->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144")) return 1;
  // Built once after the rows, not kept up row by row (as the import does).
  auto deferred = backup::defer_bulk_load_work(*c);
  // The value must live until the end, as restore_bulk_load_work takes it to put back what was
  // deferred.
  if (!deferred) return 1;
  auto ins = c->prepare(
      "INSERT INTO entities (id, kind, workspaceId, rootId, parentId, path, name, fileType, extension, sizeInBytes, "
      "width, height, phash, description, notes, contentTags, rating, createdAt, updatedAt) VALUES (?1, 'file', 'ws', "
      "'root', ?2, ?3, ?4, 'image', 'jpg', ?5, 4000, 3000, ?6, ?7, ?8, '[\"tag-a\",\"tag-b\"]', 3, "
      "'2026-01-01T00:00:00.000Z', '2026-01-02T00:00:00.000Z')");
  auto emb = c->prepare(
      "INSERT INTO entity_embedding (entityId, model, dim, scale, vector, updatedAt) VALUES (?1, 'clip-vit-b32', 512, "
      "0.0123, ?2, '2026-01-02T00:00:00.000Z')");
  if (!ins || !emb) return 1;
  // The fixed seed makes one build write the same rows for the same count, so runs can be
  // compared.
  std::mt19937_64 rng(42);
  // 512 floats of 4 bytes each, matching the dim of 512 in the statement above.
  std::vector<std::uint8_t> vec(2048);
  (void)c->exec("BEGIN");
  for (long i = 0; i < entities; ++i) {
    // Shaped like a version 4 UUID: the literal 4 and 8 fill the version and variant digits, and
    // each mask keeps a number within its field's width, such as 0xfff for three hex digits.
    const std::string id = fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", rng() & 0xffffffff, rng() & 0xffff,
                                       rng() & 0xfff, rng() & 0xfff, rng() & 0xffffffffffffull);
    (void)ins->bind_text(1, id);
    (void)ins->bind_text(2, fmt::format("folder-{}", i / 500));
    (void)ins->bind_text(3, fmt::format("/library/shoots/{}/{}", i / 5000, i / 500));
    (void)ins->bind_text(4, fmt::format("IMG_{:07}.jpg", i));
    (void)ins->bind_int64(5, static_cast<std::int64_t>(rng() % 30'000'000));
    (void)ins->bind_text(6, fmt::format("{:016x}", rng()));
    (void)ins->bind_text(7, fmt::format("Reference image {} of a study set, lighting from the left", i));
    (void)ins->bind_text(8, i % 7 ? std::string() : std::string("pose reference, check the hands"));
    if (!ins->step()) return 1;
    (void)ins->reset();
    // Random bytes barely compress, so the vectors make up much of an archive's size.
    for (auto& b : vec) b = static_cast<std::uint8_t>(rng());
    (void)emb->bind_text(1, id);
    (void)emb->bind_blob(2, vec);
    if (!emb->step()) return 1;
    (void)emb->reset();
    // Commits after rows 19999, 39999 and so on, which bounds each transaction. The COMMIT after
    // the loop closes whatever is open, even an empty one.
    if (i % 20000 == 19999) (void)c->exec("COMMIT; BEGIN");
  }
  (void)c->exec("COMMIT");
  // The full-text index is rebuilt from the finished rows. The checkpoint comes last, so that the
  // main file holds everything and the WAL is cut to zero length.
  if (!backup::restore_bulk_load_work(*c, *deferred) ||
      !c->exec("INSERT INTO entities_fts(entities_fts) VALUES('rebuild'); PRAGMA wal_checkpoint(TRUNCATE)"))
    return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
  if (argc < 4) {
    std::fprintf(stderr, "usage: backup_archive generate|snapshot|export|import <a> <b>\n");
    return 2;
  }
  const std::string op = argv[1];
  const fs::path a = argv[2], b = argv[3];
  // Leaves before the clock starts, so generate prints no timing line.
  if (op == "generate") return generate(a, std::stol(argv[3]));
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  if (op == "snapshot") {
    backup::SnapshotRequest r;
    r.source_db_path = a;
    r.backups_dir = b / "backups";
    r.staging_dir = b / "staging";
    r.device_id = "0123456789abcdef";
    // Each branch leaves its failure text in error; an empty string means success at the shared
    // check below.
    if (auto s = backup::take_snapshot(r); !s) error = s.error().display();
  } else if (op == "export") {
    backup::ExportRequest r;
    r.source_db = a;
    r.destination = b;
    // Staging sits beside the archive; a bare file name has an empty parent, which gives "staging"
    // in the current directory.
    r.staging_dir = b.parent_path() / "staging";
    if (auto s = backup::export_workspace_ndjson(r); !s) error = s.error().display();
  } else if (op == "import") {
    // Here a is the archive and b the database, the reverse of export.
    if (auto s = backup::import_workspace_ndjson({a, b, static_cast<std::uint32_t>(db::latest_schema_version()), {}}); !s)
      error = s.error().display();
  } else {
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s failed: %s\n", op.c_str(), error.c_str());
    return 1;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %lld ms, peak RSS %.1f MiB\n", op.c_str(), static_cast<long long>(ms), peak_rss_mib());
  return 0;
}
