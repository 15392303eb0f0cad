/*
 * Imports JSON stores into a fresh SQLite workspace and checks the rows, the counts, the error
 * texts and the reported progress. import() writes the text to a file, opens it as a source and
 * passes it to the batch insert together with the fixture's state. A probe installed in SetUp
 * copies that state at each "batch" point, which gives the list of progress reports. The tests
 * then read the database back with scalar() and text(), and ask the search index to check itself.
 * State and database are new for each test, so a cancel flag or a trigger must be set before
 * import() is called.
 */
#include "legacy/json_migration_batch.hpp"

#include <gtest/gtest.h>

#include "legacy/json_migration_test_store.hpp"
#include "support/temp_dir.hpp"

namespace lumora::legacy {
namespace {

using test::legacy_store;
using test::legacy_tag;

// One progress report. The defaulted comparison lets a test compare a whole list of reports at
// once, order included.
struct Progress {
  std::string phase;
  std::uint64_t current, total;
  bool operator==(const Progress&) const = default;
};

class EntityBatchInsert : public ::testing::Test {
 protected:
  test::TempDir dir;
  JsonMigrationState state = new_json_migration_state();
  WorkspaceDbHandle db;
  std::vector<Progress> progress;

  // A failed ASSERT here keeps the test body from running, so the tests can use `db` without
  // checking it.
  void SetUp() override {
    auto opened = WorkspaceDb::open(dir / "new.sqlite");
    ASSERT_TRUE(opened) << opened.error().debug();
    db = *opened;
    // The probe is called at named points, and only "batch" counts here. The values are copied at
    // once, since the state changes as the import goes on.
    set_json_migration_probe([this](std::string_view point) {
      if (point != "batch") return;
      auto p = read_json_migration_progress(state);
      progress.push_back({p->phase, p->current, p->total});
    });
  }
  // The probe outlives the fixture unless it is cleared, and its lambda holds `this`. Leaving it
  // set would let a later import write into a destroyed object.
  void TearDown() override { set_json_migration_probe({}); }

  // `total` is not counted here: it comes from the caller and shows up as the total in the
  // progress reports. Each call overwrites the same store.json.
  Result<ImportOutcome, std::string> import(const std::string& text, std::uint64_t total) {
    test::write_text(dir / "store.json", text);
    auto src = StoreSource::open(dir / "store.json");
    EXPECT_TRUE(src);
    return insert_json_entity_batch(**src, *db, build_entity_insert_sql(), state, total);
  }
  // For queries that give a single integer, such as COUNT(*). The reader is declared before the
  // statement, so the statement is destroyed first, while its connection is still held.
  std::int64_t scalar(const std::string& sql) {
    auto r = db->checkout_reader();
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st) << sql;
    auto more = st->step();
    EXPECT_TRUE(more && *more) << sql;
    return *st->get_int64(0);
  }
  // Reads the first column of the first row. SQL NULL comes back as the text "NULL", which lets
  // one comparison cover both missing and present values.
  std::string text(const std::string& sql) {
    auto r = db->checkout_reader();
    auto st = (*r)->prepare(sql);
    auto more = st->step();
    EXPECT_TRUE(more && *more) << sql;
    auto t = st->get_optional_text(0);
    return t && *t ? std::string(**t) : "NULL";
  }
  // This special insert adds no row; it makes the full-text index check itself and fails if the
  // index is damaged. As it has the form of a write, it needs the writer.
  void expect_fts_intact() {
    auto w = db->lock_writer();
    ASSERT_TRUE(w);
    auto r = (*w)->exec("INSERT INTO entities_fts(entities_fts) VALUES('integrity-check')");
    EXPECT_TRUE(r) << r.error().debug();
  }
};

TEST_F(EntityBatchInsert, BatchEdges) {
  struct Case {
    std::uint64_t n;
    std::vector<Progress> expected;
  };
  // The batch size is 5000. One less gives a single short batch, exactly 5000 gives one full batch
  // with no empty one after it, and 5001 gives a full batch and then a batch of one.
  const Case cases[] = {
      {4999, {{"importing", 4999, 4999}}},
      {5000, {{"importing", 5000, 5000}}},
      {5001, {{"importing", 5000, 5001}, {"importing", 5001, 5001}}},
  };
  for (const auto& c : cases) {
    // Reports and rows are cleared for each case, as the database is shared by the loop and the
    // final count would otherwise include earlier rows.
    progress.clear();
    {
      // The inner braces give the writer back before import() needs it.
      auto w = db->lock_writer();
      ASSERT_TRUE((*w)->exec("DELETE FROM entities"));
    }
    auto r = import(legacy_store(c.n), c.n);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->migrated, c.n);
    EXPECT_EQ(r->skipped, 0u);
    EXPECT_FALSE(r->cancelled);
    EXPECT_EQ(progress, c.expected) << c.n;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities"), static_cast<std::int64_t>(c.n));
  }
}

TEST_F(EntityBatchInsert, SkippedElementsAndTheErrorCap) {
  // Each element is the bare number of its row, so none can be read as an entity.
  auto r = import(legacy_store(150, [](std::uint64_t i) { return std::to_string(i); }), 150);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->skipped, 150u);
  EXPECT_EQ(r->migrated, 0u);
  // Only the first 100 errors are kept, while `skipped` still counts all 150. Rows are numbered
  // from 1, so the last kept error is for row 100.
  ASSERT_EQ(r->errors.size(), 100u);
  EXPECT_EQ(r->errors[0], "row 1: parse error: invalid type: integer `1`, expected struct JsonEntity");
  EXPECT_EQ(r->errors[99], "row 100: parse error: invalid type: integer `100`, expected struct JsonEntity");
  EXPECT_TRUE(progress.empty());  // nothing committed, nothing reported
}

TEST_F(EntityBatchInsert, KindChecksAndFieldErrorsSkipTheirRow) {
  // The first row lacks an id and has a bad kind as well, and the missing id is what gets
  // reported. The last row shows that empty texts count as present: it is the one row that is
  // stored.
  const std::string store = R"([
    {"kind":"nope"},
    {"id":"b","kind":"tag"},
    {"id":"a","kind":"Tag","createdAt":"c","updatedAt":"u"},
    {"id":"w","kind":"file","createdAt":"c","updatedAt":"u","width":1.5},
    {"id":"","kind":"tag","createdAt":"","updatedAt":"","weight":2}
  ])";
  auto r = import(store, 5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->migrated, 1u);
  EXPECT_EQ(r->skipped, 4u);
  // A row that cannot be parsed is named by its number alone, while later checks can add the id.
  // Kinds are case-sensitive, so "Tag" is unknown although "tag" is valid.
  const std::vector<std::string> expected = {
      "row 1: missing id",
      "row 2 (id=b): missing createdAt",
      "row 3 (id=a): unknown kind \"Tag\"",
      "row 4: parse error: invalid type: floating point `1.5`, expected i64",
  };
  EXPECT_EQ(r->errors, expected);
  // The weight was given as the integer 2 but must be stored as a floating point value.
  EXPECT_EQ(text("SELECT typeof(weight) FROM entities WHERE id = ''"), "real");
}

TEST_F(EntityBatchInsert, DerivedColumns) {
  const std::string store = R"([
    {"id":"f","kind":"file","createdAt":"c","updatedAt":"u","workspaceId":"w","path":"/photos","name":"Ärger.PNG"},
    {"id":"r","kind":"directory","createdAt":"c","updatedAt":"u","workspaceId":"w","path":"/","name":"x"},
    {"id":"t","kind":"tag","createdAt":"c","updatedAt":"u","workspaceId":"w","path":"","name":"t",
     "preferences":{"b":1,"a":2},"gridSettings":true,"notes":null}
  ])";
  auto r = import(store, 3);
  ASSERT_TRUE(r) << r.error();
  // Lower-casing has to go beyond ASCII: the leading Ä changes as well.
  EXPECT_EQ(text("SELECT nameLower FROM entities WHERE id = 'f'"), "ärger.png");
  EXPECT_EQ(text("SELECT parentPath FROM entities WHERE id = 'f'"), "/photos");
  // A directory at "/" gets no parent, and neither does the tag with its empty path.
  EXPECT_EQ(text("SELECT parentPath FROM entities WHERE id = 'r'"), "NULL");
  EXPECT_EQ(text("SELECT parentPath FROM entities WHERE id = 't'"), "NULL");
  EXPECT_EQ(text("SELECT rootId FROM entities WHERE id = 'f'"), "w");
  // The tag has a workspaceId too, but only the file's is expected to become a rootId.
  EXPECT_EQ(text("SELECT rootId FROM entities WHERE id = 't'"), "NULL");
  // Objects are stored as compact JSON with sorted keys, so {"b":1,"a":2} comes back with a first.
  // A JSON null, as in notes, becomes SQL NULL.
  EXPECT_EQ(text("SELECT preferences FROM entities WHERE id = 't'"), "{\"a\":2,\"b\":1}");
  EXPECT_EQ(text("SELECT gridSettings FROM entities WHERE id = 't'"), "true");
  EXPECT_EQ(text("SELECT notes FROM entities WHERE id = 't'"), "NULL");
}

// Long texts are bound in place; they must be stored and indexed whole,
// and a replaced row must leave the index as well.
TEST_F(EntityBatchInsert, LongTextsStoredAndSearchable) {
  // The word "omega" stands at the very end of about 4000 characters, so a search finds it only if
  // the whole text was indexed.
  const std::string notes = "alpha " + std::string(4000, 'x') + " omega";
  const std::string description(2000, 'd');
  const std::string store = R"([
    {"id":"a","kind":"file","createdAt":"c","updatedAt":"u","workspaceId":"w","path":"/p","name":"a.png",
     "notes":")" + notes + R"(","description":")" + description + R"(","contentTags":[")" + description + R"("]},
    {"id":"b","kind":"tag","createdAt":"c","updatedAt":"u","notes":")" + notes + R"("},
    {"id":"b","kind":"tag","createdAt":"c","updatedAt":"u","notes":"replaced"}
  ])";
  auto r = import(store, 3);
  ASSERT_TRUE(r) << r.error();
  // Counts the elements written and not the rows left: the second "b" replaces the first, so three
  // writes leave two rows.
  EXPECT_EQ(r->migrated, 3u);
  EXPECT_EQ(text("SELECT notes FROM entities WHERE id = 'a'"), notes);
  EXPECT_EQ(text("SELECT description FROM entities WHERE id = 'a'"), description);
  EXPECT_EQ(text("SELECT contentTags FROM entities WHERE id = 'a'"), "[\"" + description + "\"]");
  EXPECT_EQ(text("SELECT notes FROM entities WHERE id = 'b'"), "replaced");
  // Only "a" may match. A count of 2 would mean that the replaced version of "b" is still in the
  // index.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH 'omega'"), 1);
  expect_fts_intact();
}

TEST_F(EntityBatchInsert, RowsComeBackUnchangedFromTheirWrite) {
  Entity e;
  e.id = "x";
  e.kind = EntityKind::Tag;
  e.createdAt = "c";
  e.updatedAt = "u";
  e.notes = std::string(3000, 'n');
  e.visualFeatures = std::string(2000, 'v');
  e.name = std::string(2000, 'm');
  std::vector<Entity> rows{e, e};
  rows[1].id = "y";
  // The writer is given the caller's own rows, so a copy is taken first to show that they come
  // back unchanged, long texts included.
  const std::vector<Entity> before = rows;
  ASSERT_TRUE(write_entity_batch(*db, build_entity_insert_sql(), rows));
  EXPECT_EQ(rows, before);
  EXPECT_EQ(text("SELECT visualFeatures FROM entities WHERE id = 'y'"), *e.visualFeatures);
  // The name is all lower case already, so nameLower must equal it. Reading the second row shows
  // that the long texts were bound anew for each row.
  EXPECT_EQ(text("SELECT nameLower FROM entities WHERE id = 'y'"), *e.name);
}

// Two kinds of clash are covered: the same id ("d"), and different ids with the same workspace,
// path and name ("p1" and "p2"). In both the later row wins.
TEST_F(EntityBatchInsert, LaterRowsReplaceEarlierOnesAndSearchStaysIntact) {
  const std::string store = R"([
    {"id":"d","kind":"tag","createdAt":"c","updatedAt":"u","name":"first"},
    {"id":"d","kind":"tag","createdAt":"c","updatedAt":"u","name":"second"},
    {"id":"p1","kind":"file","createdAt":"c","updatedAt":"u","workspaceId":"w","path":"/a","name":"x.png"},
    {"id":"p2","kind":"file","createdAt":"c","updatedAt":"u","workspaceId":"w","path":"/a","name":"x.png"},
    {"id":"gone","kind":"file","createdAt":"c","updatedAt":"u","workspaceId":"w","path":"/a","name":"y.png",
     "deletedAt":"2024"},
    {"id":"kept","kind":"file","createdAt":"c","updatedAt":"u","workspaceId":"w","path":"/a","name":"y.png"}
  ])";
  auto r = import(store, 6);
  ASSERT_TRUE(r) << r.error();
  // All six elements count as migrated, although only d, p2, gone and kept remain as rows.
  EXPECT_EQ(r->migrated, 6u);
  EXPECT_EQ(text("SELECT name FROM entities WHERE id = 'd'"), "second");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities WHERE id IN ('p1', 'p2')"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities WHERE id = 'p2'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities WHERE id IN ('gone', 'kept')"), 2);  // a deleted row holds no place
  expect_fts_intact();
}

TEST_F(EntityBatchInsert, CancelNoticedAtElementThousand) {
  // The flag is set before the import starts, yet 999 rows still go in: it is looked at when
  // element 1000 comes up. Those 999 are far below the batch size of 5000, so they are still
  // pending then.
  state.cancel->store(true);
  auto r = import(legacy_store(2500), 2500);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->migrated, 999u);  // the pending batch is written, element 1000 is not read
  EXPECT_EQ(progress, (std::vector<Progress>{{"idle", 0, 0}}));  // that write reports no progress
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities"), 999);
}

// With 999 elements the import ends before the point where the flag is checked, so it completes as
// if no cancel had been asked for.
TEST_F(EntityBatchInsert, CancelIgnoredInASmallStore) {
  state.cancel->store(true);
  auto r = import(legacy_store(999), 999);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->cancelled);
  EXPECT_EQ(r->migrated, 999u);
}

TEST_F(EntityBatchInsert, FailedThirdBatchKeepsTheFirstTwo) {
  {
    auto w = db->lock_writer();
    // The trigger aborts the insert of one id. With 10001 elements the batches hold 5000, 5000 and
    // 1, so the refused row is alone in the third.
    ASSERT_TRUE((*w)->exec("CREATE TRIGGER refuse BEFORE INSERT ON entities WHEN NEW.id = 'e10001' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  auto r = import(legacy_store(10001), 10001);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix. The checks after it look for the database's own
  // reason and for the place in the JSON text.
  EXPECT_EQ(r.error().rfind("database error: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find(" at line 10001 column"), std::string::npos) << r.error();
  // Each batch is committed by itself, so the failure undoes only the third and the first 10000
  // rows stay.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities"), 10000);
}

}  // namespace
}  // namespace lumora::legacy
