#include "legacy/json_migration_run.hpp"

#include <future>
#include <regex>
#include <stdexcept>


#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/json_migration.hpp"
#include "legacy/json_migration_batch.hpp"
#include "legacy/json_migration_test_store.hpp"
#include "base/log.hpp"
#include "support/temp_dir.hpp"

namespace lumora::legacy {
namespace {

namespace fs = std::filesystem;
using test::legacy_store;
using test::write_text;

std::int64_t count_rows(const fs::path& db_file, const std::string& where = "1") {
  auto c = Connection::open(db_file, SQLITE_OPEN_READONLY);
  EXPECT_TRUE(c);
  auto st = c->prepare("SELECT COUNT(*) FROM entities WHERE " + where);
  EXPECT_TRUE(st);
  EXPECT_TRUE(*st->step());
  return *st->get_int64(0);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

JsonMigrationProgress progress_of(const JsonMigrationState& s) { return *read_json_migration_progress(s); }

class LegacyMigrationRun : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path folder = dir / "ws";
  fs::path source = folder / "lumora-db.json";
  fs::path target = folder / "lumora-db.sqlite";
  fs::path temp = folder / "lumora-db.sqlite.tmp";
  fs::path backups = folder / "lumora-thumbnails" / ".backups";
  JsonMigrationState state = new_json_migration_state();

  void SetUp() override { fs::create_directories(folder); }
  void TearDown() override { set_json_migration_probe({}); }

  Result<MigrationResult, MigrationError> run(bool force = false, DatabaseInUse in_use = {}) {
    return migrate_workspace_json(folder.string(), force, state, std::move(in_use));
  }
  std::string run_error(bool force = false, DatabaseInUse in_use = {}) {
    auto r = run(force, std::move(in_use));
    return r ? std::string("ok") : json_migration_error_text(r.error());
  }
  void expect_no_temp_files() {
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(temp.string() + suffix)) << suffix;
  }
  std::size_t backup_count() {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(backups, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  // An existing database with one marker row.
  void make_old_database() {
    auto db = WorkspaceDb::open(target);
    ASSERT_TRUE(db);
    auto w = (*db)->lock_writer();
    ASSERT_TRUE((*w)->exec("INSERT INTO entities (id, kind, createdAt, updatedAt) VALUES ('old', 'tag', 'c', 'u')"));
  }
};

TEST_F(LegacyMigrationRun, MigratesAStore) {
  const std::string text = legacy_store(7);
  write_text(source, text);
  auto r = run();
  ASSERT_TRUE(r) << json_migration_error_text(r.error());
  EXPECT_EQ(r->entitiesMigrated, 7u);
  EXPECT_EQ(r->entitiesSkipped, 0u);
  EXPECT_TRUE(r->errors.empty());
  EXPECT_EQ(r->sourceSizeBytes, text.size());
  EXPECT_EQ(r->sqliteSizeBytes, fs::file_size(target));
  EXPECT_FALSE(r->requiresReindex);
  EXPECT_FALSE(r->skippedReason);
  ASSERT_TRUE(r->backupPath);
  const fs::path backup(*r->backupPath);
  EXPECT_EQ(backup.parent_path(), backups);
  EXPECT_TRUE(std::regex_match(backup.filename().string(),
                               std::regex(R"(lumora-db-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.json\.bak)")));
  EXPECT_EQ(read_file(backup), text);
  EXPECT_EQ(read_file(source), text);  // the source stays
  EXPECT_FALSE(fs::exists(target.string() + "-wal"));
  EXPECT_FALSE(fs::exists(target.string() + "-shm"));
  expect_no_temp_files();
  EXPECT_EQ(count_rows(target), 7);
  auto p = progress_of(state);
  EXPECT_EQ(p.phase, "done");
  EXPECT_EQ(p.current, 7u);
  EXPECT_EQ(p.total, 7u);

  nlohmann::ordered_json j = *r;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"entitiesMigrated", "entitiesSkipped", "errors", "sourceSizeBytes",
                                            "sqliteSizeBytes", "durationMs", "requiresReindex", "skippedReason",
                                            "backupPath"}));
  EXPECT_TRUE(j["skippedReason"].is_null());
}

TEST_F(LegacyMigrationRun, SkipsAnExistingDatabase) {
  make_old_database();
  write_text(source, legacy_store(3));
  const auto size = fs::file_size(target);
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->skippedReason, "sqlite already exists");
  EXPECT_EQ(r->sqliteSizeBytes, size);
  EXPECT_EQ(r->entitiesMigrated, 0u);
  EXPECT_FALSE(r->backupPath);
  EXPECT_EQ(count_rows(target, "id = 'old'"), 1);
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_EQ(progress_of(state).phase, "done");
}

TEST_F(LegacyMigrationRun, NoUsableSourceSeedsAnEmptyDatabase) {
  const std::optional<std::string> sources[] = {std::nullopt, "", std::string(256, ' ') + "[{\"id\":\"x\"}]",
                                                " \t\r\n\f"};
  for (const auto& s : sources) {
    fs::remove(target);
    fs::remove(source);
    if (s) write_text(source, *s);
    auto r = run();
    ASSERT_TRUE(r) << json_migration_error_text(r.error());
    EXPECT_TRUE(r->requiresReindex);
    EXPECT_FALSE(r->backupPath);
    EXPECT_EQ(count_rows(target), 0);  // the full schema is there
    expect_no_temp_files();
    EXPECT_EQ(backup_count(), 0u);
  }
}

TEST_F(LegacyMigrationRun, RunsStartedTogetherTakeTurns) {
  // Two windows starting at once both ask for the conversion.
  auto first = std::async(std::launch::async, [&] { return run(); });
  auto second = std::async(std::launch::async, [&] { return run(); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << json_migration_error_text(a.error());
  ASSERT_TRUE(b) << json_migration_error_text(b.error());
  EXPECT_NE(a->skippedReason.has_value(), b->skippedReason.has_value());  // one made it, one found it
  EXPECT_EQ(count_rows(target), 0);
  expect_no_temp_files();
}

TEST_F(LegacyMigrationRun, LeftoversOfAnInterruptedRunGo) {
  write_text(temp, "junk");
  write_text(temp.string() + "-wal", "junk");
  write_text(source, legacy_store(2));
  ASSERT_TRUE(run());
  expect_no_temp_files();
  EXPECT_EQ(count_rows(target), 2);
}

TEST_F(LegacyMigrationRun, ForceReplacesTheDatabaseAndItsStaleCompanions) {
  make_old_database();
  write_text(target.string() + "-wal", "stale");
  write_text(target.string() + "-shm", "stale");
  write_text(source, legacy_store(4));
  auto r = run(true);
  ASSERT_TRUE(r) << json_migration_error_text(r.error());
  EXPECT_FALSE(fs::exists(target.string() + "-wal"));
  EXPECT_FALSE(fs::exists(target.string() + "-shm"));
  EXPECT_EQ(count_rows(target), 4);
  EXPECT_EQ(count_rows(target, "id = 'old'"), 0);
}

TEST_F(LegacyMigrationRun, FailedOrCancelledForcedRunKeepsTheOldDatabase) {
  make_old_database();
  write_text(source, "{\"not\":\"an array\"}");
  EXPECT_EQ(run_error(true), "json parse error: invalid type: map, expected a JSON array at line 1 column 1");
  EXPECT_EQ(count_rows(target, "id = 'old'"), 1);
  EXPECT_EQ(progress_of(state).phase, "counting");

  write_text(source, legacy_store(5001));
  set_json_migration_probe([this](std::string_view point) {
    if (point == "batch") state.cancel->store(true);
  });
  EXPECT_EQ(run_error(true), "migration cancelled by user");
  EXPECT_EQ(count_rows(target), 1);
  EXPECT_EQ(count_rows(target, "id = 'old'"), 1);
  expect_no_temp_files();
  EXPECT_EQ(backup_count(), 0u);
}

TEST_F(LegacyMigrationRun, ForceRefusedWhileTheDatabaseIsOpen) {
  make_old_database();
  write_text(source, legacy_store(2));
  auto open_here = [this](const fs::path& p) { return p == target; };
  EXPECT_EQ(run_error(true, open_here),
            "database error: " + target.string() + " is open; close it before converting again");
  EXPECT_EQ(count_rows(target, "id = 'old'"), 1);
}

TEST_F(LegacyMigrationRun, OnlyAMissingTargetCountsAsAbsent) {
  fs::create_symlink("lumora-db.sqlite", target);  // a loop: stat fails with ELOOP
  write_text(source, legacy_store(2));
  EXPECT_EQ(run_error(), "io error: " + std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
  EXPECT_TRUE(fs::is_symlink(target));
}

TEST_F(LegacyMigrationRun, CancelledRunLeavesNothing) {
  write_text(source, legacy_store(5001));
  set_json_migration_probe([this](std::string_view point) {
    if (point == "batch") state.cancel->store(true);
  });
  EXPECT_EQ(run_error(), "migration cancelled by user");
  EXPECT_FALSE(fs::exists(target));
  expect_no_temp_files();
  EXPECT_EQ(read_file(source), legacy_store(5001));
}

TEST_F(LegacyMigrationRun, CancelBeforeTheRunIsForgotten) {
  state.cancel->store(true);
  write_text(source, legacy_store(1500));
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entitiesMigrated, 1500u);
}

TEST_F(LegacyMigrationRun, ImportFailureAfterBatchesLeavesNothing) {
  std::string text = legacy_store(5001);
  text.insert(text.size() - 3, "\xFF");  // inside the last element's name
  write_text(source, text);
  auto e = run_error();
  EXPECT_EQ(e.rfind("json parse error: invalid unicode code point", 0), 0u) << e;
  EXPECT_FALSE(fs::exists(target));
  expect_no_temp_files();
}

struct PanicCase {
  std::function<void()> thrower;
  std::string message;
  const char* point;
};

TEST_F(LegacyMigrationRun, ACrashBecomesAnIoError) {
  const PanicCase cases[] = {
      {[] { throw std::runtime_error("boom"); }, "io error: migration panicked: boom", "batch"},
      {[] { throw "static text"; }, "io error: migration panicked: static text", "counted"},
      {[] { throw std::string("owned text"); }, "io error: migration panicked: owned text", "counted"},
      {[] { throw 42; }, "io error: migration panicked with unknown payload", "counted"},
  };
  write_text(source, legacy_store(5001));
  for (const auto& c : cases) {
    set_json_migration_probe([&c](std::string_view point) {
      if (point == c.point) c.thrower();
    });
    EXPECT_EQ(run_error(), c.message);
    auto p = progress_of(state);
    EXPECT_EQ(p.phase, "error");
    EXPECT_EQ(p.current, 0u);
    expect_no_temp_files();
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(LegacyMigrationRun, ProfileStoreConvertsEveryKind) {
  std::string text = "[";
  const char* kinds[] = {"user", "workspace", "directory", "file", "tag", "creator", "tagHierarchy", "tagGroup",
                         "tagLink", "tagColorGroup"};
  for (std::size_t i = 0; i < 10; ++i) {
    if (i) text += ",";
    text += R"({"id":"k)" + std::to_string(i) + R"(","kind":")" + kinds[i] + R"(","createdAt":"c","updatedAt":"u"})";
  }
  text += "]";
  write_text(dir / "app" / "save.json", text);
  auto r = migrate_profile_json((dir / "app").string(), false, state);
  ASSERT_TRUE(r) << json_migration_error_text(r.error());
  EXPECT_EQ(r->entitiesMigrated, 10u);
  EXPECT_EQ(count_rows(dir / "app" / "save.sqlite"), 10);
  ASSERT_TRUE(r->backupPath);
  EXPECT_EQ(fs::path(*r->backupPath).parent_path(), dir / "app" / ".backups");
  EXPECT_EQ(fs::path(*r->backupPath).filename().string().rfind("save-", 0), 0u);
}

// ---- state and errors ------------------------------------------------------

TEST(JsonMigrationStateTest, FreshStateAndErrorTexts) {
  auto s = new_json_migration_state();
  EXPECT_FALSE(s.cancel->load());
  nlohmann::ordered_json j = progress_of(s);
  EXPECT_EQ(j.dump(), R"({"phase":"idle","current":0,"total":0})");
  EXPECT_EQ(json_migration_error_text(MigrationError::cancelled()), "migration cancelled by user");
  EXPECT_EQ(json_migration_error_text(MigrationError::db(DbError::lock_poisoned())), "database error: mutex poisoned");
  EXPECT_EQ(json_migration_error_text(MigrationError::io("x")), "io error: x");
  EXPECT_EQ(json_migration_error_text(MigrationError::json("y")), "json parse error: y");
}

TEST(JsonMigrationStateTest, PoisonedProgressDropsUpdates) {
  auto s = new_json_migration_state();
  set_json_migration_progress(s, "counting", 1, 2);
  try {
    auto g = s.progress->lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  set_json_migration_progress(s, "done", 5, 5);  // no failure, no change
  EXPECT_FALSE(read_json_migration_progress(s));
  s.progress->clear_poison();
  EXPECT_EQ(read_json_migration_progress(s)->phase, "counting");
}

// ---- backups ---------------------------------------------------------------

TEST(JsonBackupPrune, AgeAndNameRules) {
  test::TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  using std::chrono::seconds;
  struct File {
    const char* name;
    fs::file_time_type::duration age;
    bool removed;
  };
  const File files[] = {
      {"lumora-db-2024-03-05T09-07-02Z.json.bak", seconds(31 * 86400), true},
      {"save-2024-03-05T09-07-02Z.json.bak", seconds(29 * 86400), false},
      {"exact.json.bak", seconds(2'592'000), false},
      {"one-more.json.bak", seconds(2'592'001), true},
      {"anything.json.bak", seconds(40 * 86400), true},
      {"notes.json", seconds(40 * 86400), false},
      {"x.JSON.BAK", seconds(40 * 86400), false},
      {"x.json.bak.old", seconds(40 * 86400), false},
      {"future.json.bak", -seconds(3600), false},
  };
  for (const auto& f : files) {
    write_text(dir / f.name, "x");
    fs::last_write_time(dir / f.name, now - f.age);
  }
  std::vector<std::string> logged;
  log::set_test_sink([&](log::Level, std::string_view target, std::string_view m) {
    if (target == "lumora_lib::db::json_migration") logged.emplace_back(m);
  });
  json_migration::prune_old_json_backups(dir.path(), now);
  json_migration::prune_old_json_backups(dir / "missing", now);
  log::set_test_sink({});
  for (const auto& f : files) EXPECT_EQ(!fs::exists(dir / f.name), f.removed) << f.name;
  EXPECT_EQ(logged.size(), 3u);
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "[MIGRATION] Removed old backup " + (dir / files[0].name).string()),
            logged.end());
}

TEST(JsonBackupStamp, Form) {
  EXPECT_TRUE(std::regex_match(json_migration::json_backup_stamp(),
                               std::regex(R"(\d{4}-(0[1-9]|1[0-2])-[0-3]\dT[0-2]\d-[0-5]\d-[0-6]\dZ)")));
}

}  // namespace
}  // namespace lumora::legacy
