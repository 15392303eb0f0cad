// The embedded migrations and their runner, on real SQLite databases.
#include "db/migrations.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/temp_dir.hpp"

namespace lumora::db {
namespace {

// Compared with latest_schema_version() below. A new migration also changes NAMES, the golden
// schema, the history count of 21 and the V22 refusal case.
constexpr int LATEST = 21;

// A connection with the settings the migrations rely on (foreign keys on).
struct Db {
  // Owned by this struct: opened in the constructor and closed in the destructor, so statements
  // must be finalized before the Db goes out of scope.
  sqlite3* db = nullptr;
  explicit Db(const std::string& path = ":memory:") {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // SQLite keeps this setting per connection and not in the database file, so each open has to
    // set it again. The cascade that removes link l1 in a later test depends on it.
    exec("PRAGMA foreign_keys = ON");
  }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (msg ? msg : "");
    // msg stays null on success, which sqlite3_free accepts. It is freed only after the
    // expectation above has read it.
    sqlite3_free(msg);
  }
  // Rows joined by "\n", columns by "|"; NULL as "NULL".
  std::string query(const std::string& sql) {
    // The statement is finalized before returning, so no query holds the database open. A result
    // without rows gives an empty string.
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += '\n';
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) out += '|';
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        out += t ? t : "NULL";
      }
    }
    sqlite3_finalize(st);
    return out;
  }
  void migrate(int to) {
    auto r = run_migrations(db, to);
    // A failed ASSERT returns from this helper only, so the calling test goes on and its later
    // checks may fail as well.
    ASSERT_TRUE(r.ok()) << r.error();
  }
  std::string schema() {
    // Sorting by type and name makes the dump independent of the order in which objects were
    // created, so databases migrated by different routes can be compared as text.
    return query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  }
  // max() over an empty table still returns one row, holding NULL, so a history without entries
  // reads as "NULL".
  std::string max_version() { return query("SELECT max(version) FROM migration_history"); }
};

std::string read_file(const std::string& path) {
  // Binary mode keeps line endings as stored, since the golden comparison is byte for byte. A file
  // that can't be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(MigrationList, IsV1ToV21InVersionOrderWithDistinctChecksums) {
  static constexpr std::string_view NAMES[] = {
      "create_entities", "create_fts", "add_color_palette", "streaming_pipeline",
      "directory_customization", "workspace_count_indexes", "broaden_count_indexes",
      "add_parent_to_live_count_index", "add_derived_from_id", "add_derived_from_type",
      "dedupe_entity_paths", "entities_path_unique", "entities_dbwide_path_unique",
      "parent_orphan_repair", "entity_link_foundation", "one_group_per_image",
      "inferred_metadata", "normalize_inferred_tags", "add_data_path", "multi_root",
      "add_folder_sort_orders"};
  const auto list = embedded_migrations();
  ASSERT_EQ(list.size(), std::size(NAMES));
  std::set<std::uint64_t> sums;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Versions run without gaps from 1, so index 0 holds V1 and index 20 holds V21.
    EXPECT_EQ(list[i].version, static_cast<int>(i) + 1);
    EXPECT_EQ(list[i].name, NAMES[i]);
    EXPECT_FALSE(list[i].sql.empty());
    sums.insert(migration_checksum(list[i]));
  }
  // The set drops repeated values, so equal sizes mean that no two migrations share a checksum.
  EXPECT_EQ(sums.size(), list.size());
  EXPECT_EQ(latest_schema_version(), LATEST);
}

TEST(MigrationRun, FreshDatabaseGetsTheGoldenSchema) {
  Db d;
  d.migrate(LATEST);
  const std::string golden_path = LUMORA_SOURCE_DIR "/tests/db/schema_v21.golden";
  const std::string dump = d.schema() + "\n";
  // With the variable set, the current dump replaces the golden file, and the comparison below
  // then passes against what was just written. The temporary stream closes at the end of this
  // statement, so the read sees the whole file.
  if (std::getenv("LUMORA_UPDATE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << dump;
  EXPECT_EQ(dump, read_file(golden_path));

  EXPECT_EQ(d.query("SELECT count(*) FROM pragma_table_info('entities')"), "72");
  EXPECT_EQ(d.query("SELECT count(*) FROM sqlite_temp_master"), "0");  // V11's and V16's are dropped
  // Pins column positions as well as names. With 72 columns the ids run from 0 to 71, so
  // folderSortOrders has to be the last one.
  EXPECT_EQ(d.query("SELECT name FROM pragma_table_info('entities') WHERE cid IN (0, 54, 55, 71) "
                    "ORDER BY cid"),
            "id\nimageAdjustments\ncolorPalette\nfolderSortOrders");
  // These two columns still exist at V10, where another test fills them, and must be gone at the
  // latest version.
  EXPECT_EQ(d.query("SELECT count(*) FROM pragma_table_info('entities') "
                    "WHERE name IN ('derivedFromId', 'derivedFromType')"),
            "0");
  // Every history row carries the compiled checksum.
  std::string expected;
  // Builds the expected text in the format of query(), one version|name|checksum line per
  // migration, so all history rows are compared in one go.
  for (const auto& m : embedded_migrations())
    expected += (expected.empty() ? "" : "\n") + std::to_string(m.version) + "|" +
                std::string(m.name) + "|" + std::to_string(migration_checksum(m));
  EXPECT_EQ(d.query("SELECT version, name, checksum FROM migration_history ORDER BY version"),
            expected);
}

TEST(MigrationRun, FullTextIndexStaysConsistentAcrossTheRebuild) {
  Db d;
  d.migrate(5);  // rows indexed by the seven-column table, then rebuilt by V17
  d.exec("INSERT INTO entities (id, kind, name, path, createdAt, updatedAt) VALUES "
         "('a', 'file', 'Crème brûlée', '/desserts', 't', 't'), "
         "('b', 'file', 'Tarte', '/desserts', 't', 't')");
  d.migrate(LATEST);
  // An update, an insert and a delete after the rebuild show that later writes still reach the
  // index. The search for x then has to find nothing, because row c was deleted.
  d.exec("UPDATE entities SET inferredOcrText = 'caramel' WHERE id = 'b'");
  d.exec("INSERT INTO entities (id, kind, name, createdAt, updatedAt) VALUES ('c', 'tag', 'x', 't', 't')");
  d.exec("DELETE FROM entities WHERE id = 'c'");
  // FTS5 runs this command as an insert. The rank value 1 also compares the index with the content
  // table, and a mismatch comes back as an SQL error, which exec reports.
  d.exec("INSERT INTO entities_fts(entities_fts, rank) VALUES ('integrity-check', 1)");

  static constexpr struct {
    const char* match;
    const char* ids;
  } CASES[] = {{"creme", "a"}, {"desserts", "a\nb"}, {"caramel", "b"}, {"x", ""}};
  // creme has to find the accented name of row a, desserts matches both rows through their path,
  // and caramel only the text added after the rebuild.
  for (const auto& c : CASES)
    EXPECT_EQ(d.query(std::string("SELECT e.id FROM entities e JOIN entities_fts f ON e.rowid = "
                                  "f.rowid WHERE entities_fts MATCH '") +
                      c.match + "' ORDER BY e.id"),
              c.ids)
        << c.match;
}

TEST(MigrationRun, DataStatementsRepairRowsOnTheWay) {
  Db d;
  // Stops just before V11, so the duplicates are in place when the deduplication runs.
  d.migrate(10);
  // Two live duplicates with equal scores: the older survives and takes the other's width.
  d.exec("INSERT INTO entities (id, kind, workspaceId, path, name, width, createdAt, updatedAt, "
         "derivedFromId, derivedFromType) VALUES "
         "('f1', 'file', 'w', '/', 'a.png', 100, '2', '2', NULL, NULL), "
         "('f2', 'file', 'w', '/', 'a.png', NULL, '1', '1', NULL, NULL), "
         "('c', 'file', 'w', '/', 'crop.png', NULL, '3', '3', 'f2', 'crop'), "
         "('k1', 'linkContainer', 'w', NULL, 'g1', NULL, '4', '4', NULL, NULL), "
         "('k2', 'linkContainer', 'w', NULL, 'g2', NULL, '4', '4', NULL, NULL)");
  d.migrate(11);
  // The runner records the pair as survivor|loser: f2 has the earlier timestamps, 1 against 2, so
  // f1 loses.
  EXPECT_EQ(d.query("SELECT survivor_id, loser_id FROM _dedupe_audit_pending"), "f2|f1");
  EXPECT_EQ(d.query("SELECT width FROM entities WHERE id = 'f2'"), "100");
  d.exec("DELETE FROM entities WHERE id = 'f1'");  // the repair step's part
  d.migrate(15);
  // The derivedFromId of c has become a link row from c to f2, with a generated id of 32
  // characters.
  EXPECT_EQ(d.query("SELECT fromId, toId, kind, length(id) FROM entity_link"), "c|f2|derived-from|32");
  // Two live groups for one image: the older link loses, its emptied group goes with a cascade.
  d.exec("INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) VALUES "
         "('l1', 'w', 'f2', 'k1', 'member-of', '1', '1'), ('l2', 'w', 'f2', 'k2', 'member-of', '2', '2')");
  // The links had to be inserted at V15, where entity_link exists, and before V16, which allows an
  // image one group. Link l1 dates from 1 and l2 from 2, so l2 and its group k2 stay.
  d.migrate(LATEST);
  EXPECT_EQ(d.query("SELECT event, link_id, container_id FROM _group_dedupe_audit_pending ORDER BY event"),
            "container-dropped|NULL|k1\nlink-soft-deleted|l1|NULL");
  // l1, soft-deleted, went with k1 by the cascade.
  EXPECT_EQ(d.query("SELECT kind, fromId, toId, deletedAt IS NULL FROM entity_link ORDER BY kind"),
            "derived-from|c|f2|1\nmember-of|f2|k2|1");
  // Files get their workspace id w as rootId, while the link container k2 keeps NULL although it
  // also belongs to w.
  EXPECT_EQ(d.query("SELECT id, rootId FROM entities ORDER BY id"), "c|w\nf2|w\nk2|NULL");
}

TEST(MigrationRun, V18JoinsInferredTagWordsWithHyphens) {
  Db d;
  // Stops at V17, where the inferred columns exist but the tags are not yet rewritten.
  d.migrate(17);
  d.exec("INSERT INTO entities (id, kind, createdAt, updatedAt, inferredTags, inferredTagsText) VALUES "
         "('a', 'file', 'c', 'u', '[{\"t\":\"blue sky\",\"c\":0.9,\"s\":[\"wd\"]}]', 'blue sky\nsea'), "
         "('b', 'file', 'c', 'u', '[]', 'plain')");
  d.migrate(18);
  // The space in "blue sky" becomes a hyphen in both the JSON and the plain text, while the
  // newline between tags stays. Row b has nothing to join and comes through unchanged.
  EXPECT_EQ(d.query("SELECT inferredTags, inferredTagsText FROM entities ORDER BY id"),
            "[{\"t\":\"blue-sky\",\"c\":0.9,\"s\":[\"wd\"]}]|blue-sky\nsea\n[]|plain");
}

TEST(MigrationRun, SecondRunChangesNothing) {
  Db d;
  d.migrate(LATEST);
  const std::string before = d.schema();
  // This counter adds up all rows written since the connection opened, so an equal value after the
  // second run means that not even the history was rewritten.
  const int changes = sqlite3_total_changes(d.db);
  d.migrate(LATEST);
  EXPECT_EQ(sqlite3_total_changes(d.db), changes);
  EXPECT_EQ(d.schema(), before);
  EXPECT_EQ(d.query("SELECT count(*) FROM migration_history"), "21");
}

TEST(MigrationRun, StepwiseUpgradeEqualsDirectRun) {
  Db direct;
  direct.migrate(LATEST);
  // Each list is a series of targets for one database. Target 0 applies no migration but still
  // creates the history table, which is why max_version() can be asked and gives "NULL".
  const std::vector<std::vector<int>> STEPS = {{11, 21}, {5, 13, 21}, {1, 2, 3, 15, 21}, {0, 21}};
  for (const auto& steps : STEPS) {
    Db d;
    for (int to : steps) {
      d.migrate(to);
      EXPECT_EQ(d.max_version(), to == 0 ? "NULL" : std::to_string(to));
    }
    EXPECT_EQ(d.schema(), direct.schema()) << "steps ending at " << steps.back();
  }
}

TEST(MigrationRun, RefusesHistoryItCannotExplain) {
  static constexpr struct {
    const char* tamper;
    const char* message;
  } CASES[] = {
      {"INSERT INTO migration_history VALUES (22, 'from_the_future', 't', '1')",
       "database is newer than this lumora: it records migration V22 (from_the_future), the "
       "newest known is V21"},
      {"DELETE FROM migration_history WHERE version = 2",
       "migration V2 (create_fts) was never applied, yet the database records V5"},
  };
  for (const auto& c : CASES) {
    Db d;
    // Stopping at V5 leaves migrations to apply, so an unchanged schema shows that the refusal
    // came before any of them ran.
    d.migrate(5);
    d.exec(c.tamper);
    const std::string before = d.schema();
    auto r = run_migrations(d.db, LATEST);
    ASSERT_FALSE(r.ok()) << c.tamper;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(d.schema(), before) << "nothing applied after: " << c.tamper;
  }
}

TEST(MigrationRun, FailingMigrationLeavesNoTraceAndKeepsEarlierOnes) {
  Db d;
  d.migrate(12);
  // Takes a name that V15 creates halfway through its script.
  d.exec("CREATE INDEX idx_entity_link_from ON entities(kind)");
  auto r = run_migrations(d.db, LATEST);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "migration V15 (entity_link_foundation) failed: index idx_entity_link_from already exists");
  // V13 and V14 had already succeeded in the same run and stay recorded; only the failing V15 is
  // undone.
  EXPECT_EQ(d.max_version(), "14");
  EXPECT_EQ(d.query("SELECT count(*) FROM sqlite_master WHERE name = 'entity_link'"), "0");
  EXPECT_EQ(d.query("SELECT count(*) FROM pragma_table_info('entities') WHERE name = 'derivedFromId'"),
            "1");
  // Autocommit is back on, so the failed run has left no transaction open on the connection.
  EXPECT_EQ(sqlite3_get_autocommit(d.db), 1);
}

TEST(MigrationDivergence, ReportedOncePerDatabaseAndVersion) {
  test::TempDir tmp;
  const std::string a = (tmp / "a.sqlite").string(), b = (tmp / "b.sqlite").string();
  int warnings = 0;
  log::set_test_sink([&](log::Level level, std::string_view target, std::string_view msg) {
    // Only warnings with this exact target and opening text are counted, so other log output from
    // the runs doesn't affect the total.
    if (level == log::Level::Warn && target == "lumora_lib::db::connection" &&
        msg.find("[DB] divergent migration V3 (add_color_palette) \u2014 applied checksum 42 != "
                 "embedded ") == 0)
      ++warnings;
  });
  {
    Db da(a), db(b);
    da.migrate(LATEST);
    db.migrate(LATEST);
    da.exec("UPDATE migration_history SET checksum = '42' WHERE version = 3");
    db.exec("UPDATE migration_history SET checksum = '42' WHERE version = 3");
    const auto changes = sqlite3_total_changes(da.db);
    // A target below the recorded V21 has nothing to apply, yet the run still compares the V3
    // checksum and warns.
    da.migrate(11);
    da.migrate(LATEST);
    db.migrate(LATEST);
    EXPECT_EQ(sqlite3_total_changes(da.db), changes);  // divergence applies nothing
  }
  // The sink captures the local counter by reference, so it has to be removed before this test
  // returns.
  log::set_test_sink(nullptr);
  // Each run over a changed history warns: two for a and one for b. The list checked below holds
  // one record per database instead.
  EXPECT_EQ(warnings, 3);

  int for_a = 0, for_b = 0;
  for (const auto& rec : divergent_migrations()) {
    // The list isn't tied to one connection and may hold databases from other tests, so only these
    // two paths are counted.
    if (rec.db_path != a && rec.db_path != b) continue;
    EXPECT_EQ(rec, (DivergentMigration{rec.db_path, 3, "add_color_palette"}));
    ++(rec.db_path == a ? for_a : for_b);
  }
  EXPECT_EQ(for_a, 1);
  EXPECT_EQ(for_b, 1);
}

}  // namespace
}  // namespace lumora::db
