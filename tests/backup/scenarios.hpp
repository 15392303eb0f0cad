// The whole-file operations of the backup layer as scenarios over one
// folder: a fixture, the action, and what must hold afterwards whatever
// happened in between (a failed file operation or a process that died).
#pragma once
#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <set>

#include "archive_fixtures.hpp"
#include "backup/ndjson.hpp"
#include "backup/recovery.hpp"
#include "backup/retention.hpp"
#include "backup/snapshot_take.hpp"
#include "db/migrations.hpp"

namespace lumora::backup::test {

// Each scenario bundles three callables that work on one folder passed in by the caller: prepare
// lays down the starting files, action runs one backup operation and reduces its result to a bool,
// and check inspects what is left. They must run in that order on the same folder. The bool
// decides how strict a check is: success demands the new state, while a failure or a crash also
// allows the old one. Large fixtures come from one shared Templates object, whose files are copied
// and whose row sets serve as the expected values.
struct Scenario {
  std::string name;
  std::function<void(const fs::path& dir)> prepare;
  // True when the operation reported success.
  std::function<bool(const fs::path& dir)> action;
  // completed: the action ran to its end (crash runs) or reported success.
  std::function<void(const fs::path& dir, bool succeeded)> check;
};

inline fs::path live_db(const fs::path& dir) { return dir / "ws" / "lumora-db.sqlite"; }

// Files of the fixtures, built once per test process and copied per run.
struct Templates {
  // Declared first because the paths below are initialised from it, and members are initialised in
  // order of declaration. It is also destroyed last.
  lumora::test::TempDir dir;
  fs::path db = dir / "db.sqlite";          // a few MB: rows with embeddings
  fs::path archive = dir / "export.zip";    // an export of another database
  std::map<std::string, std::vector<std::string>> db_rows, archive_rows;
  Templates() {
    make_workspace_db(db, 1200, true, false);
    db_rows = table_rows(db);
    // 300 against 1200 above makes the two row sets differ, so the import check can tell the old
    // database from the new one.
    const fs::path other = dir / "other.sqlite";
    make_workspace_db(other, 300, false, false);
    ExportRequest e;
    e.source_db = other;
    e.destination = archive;
    e.staging_dir = dir / "staging";
    auto r = export_workspace_ndjson(e);
    // A constructor cannot use ASSERT, which returns from the function. The throw also leaves the
    // static in templates() unset, so the next call tries to build it again.
    if (!r) throw std::runtime_error(r.error().display());
    // The expected rows are read from an imported copy rather than from the exported source, so
    // they are what a completed import really yields.
    const fs::path back = dir / "imported" / "lumora-db.sqlite";
    auto i = import_workspace_ndjson({archive, back, static_cast<std::uint32_t>(db::latest_schema_version()), {}});
    if (!i) throw std::runtime_error(i.error().display());
    archive_rows = table_rows(back);
  }
};

// Built on the first call and shared by reference from then on, so callers must copy the files and
// not change them. The restore and retention scenarios do not touch it and so do not pay for the
// build.
inline Templates& templates() {
  static Templates t;
  return t;
}

// Copies the main database file alone, so the template must not depend on a -wal beside it.
// Overwriting lets a folder be prepared again.
inline void copy_live(const fs::path& dir) {
  fs::create_directories(dir / "ws");
  fs::copy_file(templates().db, live_db(dir), fs::copy_options::overwrite_existing);
}

// Every file in the backups folder belongs to a listed, verified pair;
// after a crash a copy may also wait without its sidecar (never listed,
// removed by a later sweep).
inline void expect_only_verified_pairs(const fs::path& backups, const std::string& what, bool allow_lone_copy = false) {
  // A failed ASSERT returns from this helper and not from the check that called it, which carries
  // on with its own expectations.
  auto listed = list_backups(backups);
  ASSERT_TRUE(listed) << what;
  std::set<fs::path> owned;
  for (const auto& e : *listed) {
    EXPECT_EQ(integrity(e.backupPath), "ok") << what;
    // Hashes the file again instead of relying on the listing, so a copy that no longer matches
    // its manifest is caught here.
    EXPECT_EQ(*sha256_file_hex(e.backupPath), e.manifest.sha256) << what;
    owned.insert(e.backupPath);
    owned.insert(e.manifestPath);
  }
  // With an error code, a missing folder gives an empty loop instead of an exception, which
  // matters when the action died before creating it.
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(backups, ec))
    if (f.path().filename().string()[0] != '.') {
      // The exception covers a .sqlite file without its sidecar. The reverse, a sidecar without
      // its copy, is still reported as stray.
      const bool lone_copy = allow_lone_copy && f.path().extension() == ".sqlite" &&
                             !fs::exists(path_with_suffix(f.path(), ".meta.json"));
      EXPECT_TRUE(owned.count(f.path()) || lone_copy) << what << ": stray " << f.path();
    }
}

// The lambdas capture nothing and take every path from dir, so one scenario can be run repeatedly
// over different folders.
inline std::vector<Scenario> whole_file_scenarios() {
  std::vector<Scenario> s;
  s.push_back({"snapshot", copy_live,
               [](const fs::path& dir) {
                 SnapshotRequest r;
                 r.source_db_path = live_db(dir);
                 r.backups_dir = dir / "ws" / WORKSPACE_BACKUPS_DIR;
                 r.staging_dir = dir / "app" / "lumora-backup-staging";
                 r.device_id = "1a2b3c4d5e6f7a8b";
                 return static_cast<bool>(take_snapshot(r));
               },
               [](const fs::path& dir, bool ok) {
                 EXPECT_EQ(table_rows(live_db(dir)), templates().db_rows);
                 // A lone copy is tolerated only when the action did not succeed; a reported
                 // success must leave complete pairs.
                 expect_only_verified_pairs(dir / "ws" / WORKSPACE_BACKUPS_DIR, "snapshot", !ok);
                 if (ok) {
                   EXPECT_EQ(list_backups(dir / "ws" / WORKSPACE_BACKUPS_DIR)->size(), 1u);
                 }
               }});
  s.push_back({"export", copy_live,
               [](const fs::path& dir) {
                 ExportRequest e;
                 e.source_db = live_db(dir);
                 e.destination = dir / "out" / "backup.zip";
                 e.staging_dir = dir / "app" / "lumora-backup-staging";
                 return static_cast<bool>(export_workspace_ndjson(e));
               },
               [](const fs::path& dir, bool ok) {
                 EXPECT_EQ(table_rows(live_db(dir)), templates().db_rows);
                 const fs::path dest = dir / "out" / "backup.zip";
                 if (ok) {
                   EXPECT_TRUE(fs::exists(path_with_suffix(dest, ".meta.json")));
                 }
                 // Whatever is at the destination is a whole archive with its
                 // sidecar.
                 if (fs::exists(dest)) {
                   EXPECT_TRUE(read_export_manifest(dest)) << "export: torn archive";
                   EXPECT_TRUE(fs::exists(path_with_suffix(dest, ".meta.json"))) << "export: archive without its sidecar";
                 }
                 // The destination folder may not exist if the export stopped early. If it does,
                 // no .part- file may remain in it, whatever the outcome.
                 std::error_code ec;
                 for (const auto& f : fs::directory_iterator(dir / "out", ec))
                   EXPECT_EQ(f.path().filename().string().find(".part-"), std::string::npos) << f.path();
               }});
  s.push_back({"import",
               [](const fs::path& dir) {
                 copy_live(dir);
                 fs::copy_file(templates().archive, dir / "in.zip", fs::copy_options::overwrite_existing);
               },
               [](const fs::path& dir) {
                 return static_cast<bool>(import_workspace_ndjson(
                     {dir / "in.zip", live_db(dir), static_cast<std::uint32_t>(db::latest_schema_version()), {}}));
               },
               [](const fs::path& dir, bool ok) {
                 ASSERT_EQ(integrity(live_db(dir)), "ok") << "import";
                 const auto rows = table_rows(live_db(dir));
                 // Rows from both sides, or a partly filled database, equal neither set and fail.
                 // After a failure either set is accepted, since the action may have stopped just
                 // after the swap.
                 const bool before = rows == templates().db_rows, after = rows == templates().archive_rows;
                 EXPECT_TRUE(before || after) << "import: rows are neither before nor after";
                 if (ok) {
                   EXPECT_TRUE(after);
                 }
                 // The previous database is kept whenever it was replaced.
                 bool kept = false;
                 for (const auto& f : fs::directory_iterator(dir / "ws")) {
                   const std::string n = f.path().filename().string();
                   // Companion files and partial copies carry the same name part but are not
                   // databases to be read by themselves, so they are passed over.
                   if (n.find(".corrupt-pre-import-") != std::string::npos && n.find("-wal") == std::string::npos &&
                       n.find("-shm") == std::string::npos && n.find(".part-") == std::string::npos)
                     kept = kept || table_rows(f.path()) == templates().db_rows;
                 }
                 // Tests for the new rows and not for ok, so the old database must also survive a
                 // run that died after replacing it.
                 if (after) {
                   EXPECT_TRUE(kept) << "import: the replaced database is gone";
                 }
               }});
  s.push_back({"restore",
               [](const fs::path& dir) {
                 fs::create_directories(dir / "ws");
                 make_db(live_db(dir), "live");
                 make_snapshot(dir / "ws" / WORKSPACE_BACKUPS_DIR, "db-s1", 1000, 21, "snap");
               },
               [](const fs::path& dir) {
                 return static_cast<bool>(
                     execute_restore(live_db(dir), dir / "ws" / WORKSPACE_BACKUPS_DIR / "db-s1.sqlite"));
               },
               [](const fs::path& dir, bool ok) {
                 ASSERT_EQ(integrity(live_db(dir)), "ok") << "restore";
                 const std::string m = read_marker(live_db(dir));
                 EXPECT_TRUE(m == "live" || m == "snap") << m;
                 if (ok) {
                   EXPECT_EQ(m, "snap");
                 }
               }});
  s.push_back({"retention",
               [](const fs::path& dir) {
                 const fs::path b = dir / "ws" / WORKSPACE_BACKUPS_DIR;
                 fs::create_directories(b);
                 for (int i = 1; i <= 8; ++i) {
                   const fs::path p = b / ("db-s" + std::to_string(i) + ".sqlite");
                   // The content is plain text and not a database, so this scenario's check cannot
                   // use expect_only_verified_pairs, which runs an integrity check on every listed
                   // file.
                   write_text(p, "db");
                   (void)write_backup_manifest(path_with_suffix(p, ".meta.json"), manifest_for(p, i, 1, "d"));
                 }
                 const fs::path orphan = b / "db-orphan.sqlite";
                 write_text(orphan, "x");
                 // 7200 seconds puts both file times two hours back, so the orphan looks like an
                 // old leftover and not a copy still being written.
                 struct utimbuf old{std::time(nullptr) - 7200, std::time(nullptr) - 7200};
                 ::utime(orphan.c_str(), &old);
               },
               [](const fs::path& dir) { return static_cast<bool>(enforce_retention(dir / "ws" / WORKSPACE_BACKUPS_DIR)); },
               [](const fs::path& dir, bool ok) {
                 auto listed = list_backups(dir / "ws" / WORKSPACE_BACKUPS_DIR);
                 ASSERT_TRUE(listed);
                 ASSERT_GE(listed->size(), 5u);
                 // The five newest must survive every outcome: i = 0 expects db-s8 and i = 4
                 // expects db-s4. The size assertion above keeps the indexing in range.
                 for (int i = 0; i < 5; ++i)
                   EXPECT_EQ((*listed)[static_cast<std::size_t>(i)].backupPath.filename().string(),
                             "db-s" + std::to_string(8 - i) + ".sqlite");
                 if (ok) {
                   // The exact count is left open: the three older pairs may stay or go.
                   EXPECT_LE(listed->size(), 8u);
                 }
               }});
  return s;
}

}  // namespace lumora::backup::test
