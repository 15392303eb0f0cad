// Builders for backup tests: migrated databases, snapshot pairs, a sleep
// that only counts.
#pragma once
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/helpers.hpp"
#include "backup/snapshot.hpp"
#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace lumora::backup::test {

namespace fs = std::filesystem;

// Records the pauses instead of sleeping.
inline std::vector<std::chrono::milliseconds>& recorded_sleeps() {
  // A static inside an inline function is one object for the whole program, so every source file
  // that includes this header sees the same list.
  static std::vector<std::chrono::milliseconds> v;
  return v;
}
inline void record_sleep(std::chrono::milliseconds d) { recorded_sleeps().push_back(d); }

// Swaps the backup code's sleep for the recorder during a test and gives the test its own folder.
// A subclass that overrides SetUp or TearDown must call these versions too, or real pauses return
// or the recorder stays installed.
class NoSleep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list outlives a single test, so pauses from an earlier one would otherwise be counted
    // here.
    recorded_sleeps().clear();
    previous_ = set_sleep_for_tests(&record_sleep);
  }
  void TearDown() override { set_sleep_for_tests(previous_); }
  SleepFn previous_ = nullptr;
  lumora::test::TempDir tmp_;
};

// Replaces any earlier content. The parent folder must exist, since an output stream does not
// create it.
inline void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A missing file reads as an empty string, so a test that must tell the two apart also checks
// fs::exists.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One migrated database per test process; tests copy it (migrating every
// fixture from scratch would dominate the run time).
inline const fs::path& migrated_template() {
  static lumora::test::TempDir dir;
  static const fs::path path = [] {
    const fs::path p = dir / "template.sqlite";
    // The connection goes out of scope when the lambda returns, before any caller copies the file.
    // Failures throw because the gtest ASSERT macros need a void function; a throw also leaves
    // path uninitialised, so the next call tries again.
    auto conn = db::Connection::open(p);
    if (!conn) throw std::runtime_error(conn.error().display());
    auto m = db::run_migrations(conn->raw(), db::latest_schema_version());
    if (!m) throw std::runtime_error(m.error());
    return p;
  }();
  return path;
}

// A database migrated to the latest schema, with one marker row so copies
// can be told apart.
inline void make_db(const fs::path& p, std::string_view marker = "live", bool wal = false) {
  fs::copy_file(migrated_template(), p, fs::copy_options::overwrite_existing);
  auto conn = db::Connection::open(p);
  // A failed ASSERT returns from make_db only; the calling test carries on.
  ASSERT_TRUE(conn) << conn.error().display();
  if (wal) {
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL"));
  }
  // Emptying the table first leaves exactly one marker row after the insert. The marker is pasted
  // into the SQL text, so it must not contain a single quote.
  ASSERT_TRUE(conn->exec("CREATE TABLE IF NOT EXISTS test_marker(v TEXT); DELETE FROM test_marker"));
  ASSERT_TRUE(conn->exec(std::string("INSERT INTO test_marker VALUES ('") + std::string(marker) + "')"));
}

// Failures come back as bracketed texts, so a failed comparison shows which stage went wrong.
// Opening read-only keeps a missing database from being created.
inline std::string read_marker(const fs::path& p) {
  auto conn = db::Connection::open(p, SQLITE_OPEN_READONLY);
  if (!conn) return "<open failed>";
  auto st = conn->prepare("SELECT v FROM test_marker");
  if (!st) return "<no marker>";
  auto row = st->step();
  if (!row || !*row) return "<no row>";
  return std::string(*st->get_text(0));
}

// Size and hash are taken from the file as it is now, so call this after the last write to it. The
// schema and creation time are whatever the caller claims and are not read from the database.
inline BackupManifest manifest_for(const fs::path& db_file, std::int64_t created, std::uint32_t schema,
                                   std::string device = "dev1") {
  BackupManifest m;
  m.schemaVersion = schema;
  m.sourceDb = SourceDb::Workspace;
  m.sourceDbByteSize = fs::exists(db_file) ? fs::file_size(db_file) : 0;
  m.rowCounts = {{"entities", 0}};
  auto h = sha256_file_hex(db_file);
  m.sha256 = h ? *h : std::string(64, '0');
  m.deviceId = std::move(device);
  m.hostname = "host";
  m.createdAtMs = created;
  m.monotonicCounter = 1;
  m.appVersion = "1.0.0";
  m.backupFormatVersion = 1;
  return m;
}

// A snapshot pair in dir: a migrated copy plus its manifest.
inline fs::path make_snapshot(const fs::path& dir, std::string_view name, std::int64_t created,
                              std::uint32_t schema, std::string_view marker = "snapshot",
                              std::string device = "dev1") {
  fs::create_directories(dir);
  const fs::path p = dir / (std::string(name) + ".sqlite");
  make_db(p, marker);
  // The manifest comes second because it hashes the finished database. For db-a the pair is
  // db-a.sqlite and db-a.sqlite.meta.json.
  auto w = write_backup_manifest(path_with_suffix(p, ".meta.json"), manifest_for(p, created, schema, device));
  EXPECT_TRUE(w) << w.error().display();
  return p;
}

}  // namespace lumora::backup::test
