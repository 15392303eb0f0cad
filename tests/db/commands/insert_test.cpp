/*
 * Runs the entity insert functions against a database file in a scratch folder: the plain insert,
 * the single create that a live twin blocks, and the batch that leaves twins out. Tests build
 * entities with at(), seed them with put(), create through single() or the batch call, and read
 * the rows back through a reader. A blocked row is not an error: it shows as an empty answer or a
 * lower count, plus a warning that the fixture's log sink collects. Writes take the writer lock,
 * so a test must let go of its own guard before it calls a helper that locks again.
 */
#include "db/commands/insert.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema.hpp"
#include "base/log.hpp"
#include "support/entity_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::db::commands {
namespace {

using test::minimal_entity;

struct InsertFixture : ::testing::Test {
  test::TempDir dir;
  // Declared after dir because members are built in order and destroyed in reverse: the folder
  // exists before the open and outlives the handle.
  WorkspaceDbHandle db = WorkspaceDb::open(dir.path() / "lumora-db.sqlite").value();
  // Holds the text of Warn messages only, in the order logged. The batch test compares the whole
  // vector, so one extra warning fails it.
  std::vector<std::string> warnings;

  void SetUp() override {
    log::set_test_sink([this](log::Level level, std::string_view, std::string_view msg) {
      if (level == log::Level::Warn) warnings.emplace_back(msg);
    });
  }
  // The sink captures this, so it has to be dropped before the fixture dies; a later log call
  // would otherwise write into a destroyed vector.
  void TearDown() override { log::set_test_sink(nullptr); }

  // Without a root the entity keeps an empty rootId, and the insert stores the workspace id "w1"
  // in its place. Passing "w1" therefore names the same root explicitly.
  static Entity at(std::string id, EntityKind kind, std::string path, std::string name,
                   std::optional<std::string> root = std::nullopt) {
    auto e = minimal_entity(std::move(id), kind);
    e.workspaceId = "w1";
    e.path = std::move(path);
    e.name = std::move(name);
    e.rootId = std::move(root);
    return e;
  }
  // The assertions return from put() alone: a failed insert marks the test as failed, but the
  // caller's next line still runs.
  void put(const Entity& e) {
    auto w = db->lock_writer();
    ASSERT_TRUE(w);
    auto r = insert_entity(**w, e);
    ASSERT_TRUE(r) << r.error().debug();
  }
  // The default "1" is true for every row, so trashed rows are listed too. The condition is pasted
  // into the SQL as it stands, and sorting by id makes the result independent of insert order.
  std::vector<std::string> ids(const std::string& where = "1") {
    auto r = db->checkout_reader();
    auto st = (*r)->prepare("SELECT id FROM entities WHERE " + where + " ORDER BY id");
    std::vector<std::string> out;
    while (*st->step()) out.emplace_back(*st->get_text(0));
    return out;
  }
  // Gives the first column of the first row, with separate markers for a missing row and a NULL
  // value so that a test can tell them apart. Counts are cast to TEXT by the callers because the
  // value is read as text.
  std::string text(const std::string& sql) {
    auto r = db->checkout_reader();
    auto st = (*r)->prepare(sql);
    if (!*st->step()) return "<no row>";
    auto v = *st->get_optional_text(0);
    return v ? std::string(*v) : "<null>";
  }
  // An insert into the column named after the table is the full-text engine's command form: it
  // stores no row and fails when the index is found inconsistent.
  void fts_ok() {
    auto w = db->lock_writer();
    auto r = (*w)->exec("INSERT INTO entities_fts(entities_fts) VALUES('integrity-check')");
    ASSERT_TRUE(r) << r.error().debug();
  }
  // The result has three outcomes: an error, an empty optional for a blocked create, or the stored
  // entity. The transaction is declared after the writer guard, so it ends before the lock is
  // released.
  Result<std::optional<Entity>, DbError> single(const Entity& e) {
    auto w = db->lock_writer();
    auto tx = Transaction::begin(**w);
    auto r = insert_entity_unless_twin(**w, e, "db_create_one_image");
    // True for a blocked create as well, so its purge of a trashed twin is committed. After an
    // error nothing is committed.
    if (r) {
      EXPECT_TRUE(tx->commit());
    }
    return r;
  }
};

TEST_F(InsertFixture, StoresDerivedColumnsButAnswersTheEntityAsGiven) {
  auto e = at("a", EntityKind::File, "/", "Photo.JPG");
  auto r = single(e);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, e);  // no nameLower, parentPath or default rootId in the answer
  // Derived values are checked in the table because the answer leaves them out. The parent path is
  // the entity's own path, with "/" and "" both stored as NULL, while "/art" stays "/art".
  EXPECT_EQ(text("SELECT nameLower FROM entities WHERE id='a'"), "photo.jpg");
  EXPECT_EQ(text("SELECT parentPath FROM entities WHERE id='a'"), "<null>");
  EXPECT_EQ(text("SELECT rootId FROM entities WHERE id='a'"), "w1");
  put(at("b", EntityKind::File, "", "x"));
  EXPECT_EQ(text("SELECT parentPath FROM entities WHERE id='b'"), "<null>");
  put(at("c", EntityKind::File, "/art", "x"));
  EXPECT_EQ(text("SELECT parentPath FROM entities WHERE id='c'"), "/art");
  fts_ok();
}

// Twins share workspace, root, path and exact name. The kind plays no part, so a folder blocks a
// file and the reverse, while "n" and "N" can live side by side.
TEST_F(InsertFixture, LiveTwinRuleTable) {
  struct Case {
    const char* what;
    Entity existing;
    Entity created;
    bool blocked;
  };
  auto legacy_null_root = at("old", EntityKind::File, "/p", "n");
  const Case cases[] = {
      {"no rootId probes rows with rootId W", at("old", EntityKind::File, "/p", "n", "w1"),
       at("new", EntityKind::File, "/p", "n"), true},
      {"folder blocks file", at("old", EntityKind::Directory, "/p", "n"), at("new", EntityKind::File, "/p", "n"), true},
      {"file blocks folder", at("old", EntityKind::File, "/p", "n"), at("new", EntityKind::Directory, "/p", "n"),
       true},
      {"other root does not block", at("old", EntityKind::File, "/p", "n", "r1"),
       at("new", EntityKind::File, "/p", "n", "r2"), false},
      {"name differs", at("old", EntityKind::File, "/p", "n"), at("new", EntityKind::File, "/p", "N"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Each case reuses the ids "old" and "new", so rows left from the case before would clash or
      // act as twins. The block ends the writer guard before put() locks again.
      auto w = db->lock_writer();
      ASSERT_TRUE((*w)->exec("DELETE FROM entities"));
    }
    put(c.existing);
    auto r = single(c.created);
    ASSERT_TRUE(r);
    EXPECT_EQ(!r->has_value(), c.blocked);
  }
  // A NULL rootId row counts for the legacy root only.
  {
    auto w = db->lock_writer();
    ASSERT_TRUE((*w)->exec("DELETE FROM entities"));
  }
  put(legacy_null_root);
  {
    auto w = db->lock_writer();
    // The insert fills an empty rootId with the workspace id, so a NULL can only be put there by a
    // direct update.
    ASSERT_TRUE((*w)->exec("UPDATE entities SET rootId = NULL"));
  }
  // Root "r9" is not the workspace's own id "w1", so the NULL row does not count and "r" is
  // stored. The next create has no root, probes as "w1" and meets the NULL row.
  auto other_root = single(at("r", EntityKind::File, "/p", "n", "r9"));
  ASSERT_TRUE(other_root);
  EXPECT_TRUE(other_root->has_value());
  auto legacy = single(at("l", EntityKind::File, "/p", "n"));
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(legacy->has_value());
  EXPECT_EQ(warnings.back(), "[db_create_one_image] duplicate blocked: /p/n");
}

TEST_F(InsertFixture, SingleCreatePurgesTrashedTwinOfTheSameKindEvenWhenBlocked) {
  auto trashed = at("t", EntityKind::File, "/p", "n");
  trashed.deletedAt = "2026-01-03T00:00:00.000Z";
  auto trashed_dir = at("td", EntityKind::Directory, "/p", "n");
  trashed_dir.deletedAt = "2026-01-03T00:00:00.000Z";
  put(trashed);
  put(trashed_dir);
  // This folder has the same path and name but lies in root "r2", so it blocks neither create
  // below.
  put(at("live", EntityKind::Directory, "/p", "n", "r2"));
  {
    auto w = db->lock_writer();
    // The link hangs on the trashed file "t" at one end and on a row that stays at the other, so
    // its disappearance can only come from the purge of "t".
    ASSERT_TRUE((*w)->exec("INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) "
                           "VALUES ('l1', 'w1', 't', 'live', 'related', 'x', 'x')"));
  }
  // The trashed file's id is free again once it is purged.
  auto r = single(at("t", EntityKind::File, "/p", "n"));
  ASSERT_TRUE(r && *r);
  // The trashed folder stays because the purge, unlike the live-twin rule, compares the kind.
  EXPECT_EQ(ids("deletedAt IS NOT NULL"), std::vector<std::string>{"td"});
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM entity_link"), "0");  // cascaded with the purge
  // Blocked create: the trashed twin still goes.
  auto again = at("t2", EntityKind::Directory, "/p", "n");
  // The live file "t" now blocks this folder, since live twins are matched without the kind. The
  // trashed folder "td" has the same kind as the new row and is purged although nothing is
  // inserted.
  auto blocked = single(again);
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(blocked->has_value());
  EXPECT_TRUE(ids("deletedAt IS NOT NULL").empty());
  // Any other existing id fails with the engine's key error.
  auto clash = single(at("live", EntityKind::File, "/q", "m"));
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().debug().find("ConstraintViolation"), std::string::npos) << clash.error().debug();
  fts_ok();
}

TEST_F(InsertFixture, BatchSkipsIntraBatchAndDatabaseTwins) {
  put(at("held", EntityKind::File, "/p", "taken"));
  // "a" and "d" are stored, giving 2. "b" repeats "a" within the batch, and "c" meets the stored
  // "held" although one is a folder and the other a file.
  std::vector<Entity> items = {at("a", EntityKind::File, "/p", "one"), at("b", EntityKind::File, "/p", "one"),
                               at("c", EntityKind::Directory, "/p", "taken"), at("d", EntityKind::File, "/p", "two")};
  auto w = db->lock_writer();
  auto tx = Transaction::begin(**w);
  auto n = insert_entities_skipping_twins(**w, items, "db_create_many_image");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(warnings, (std::vector<std::string>{"[db_create_many_image] intra-batch duplicate: /p/one",
                                                "[db_create_many_image] db-side duplicate: /p/taken"}));
  // An empty batch is a success with count 0, and here it runs after the commit, outside a
  // transaction.
  auto empty = insert_entities_skipping_twins(**w, {}, "db_create_many_image");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
}

TEST_F(InsertFixture, BatchFailsWholeOnAnEngineError) {
  // The names differ, so neither item is dropped as a twin and the repeated id reaches the
  // engine's key check. The transaction ends uncommitted, so the first item is not kept either.
  std::vector<Entity> items = {at("same", EntityKind::File, "/p", "one"), at("same", EntityKind::File, "/p", "two")};
  {
    auto w = db->lock_writer();
    auto tx = Transaction::begin(**w);
    auto n = insert_entities_skipping_twins(**w, items, "db_create_many_image");
    EXPECT_FALSE(n);
  }
  EXPECT_TRUE(ids().empty());
}


// The batch stages its rows and writes them by one statement: each stored
// column is what the single insert stores, in the batch's order, and the
// full-text index holds every row.
TEST_F(InsertFixture, BatchStoresWhatTheSingleInsertStores) {
  Entity one = test::full_entity();
  one.id = "single";
  one.workspaceId = "w1";
  one.path = "/p";
  one.name = "single";
  // With no root given, both insert paths have to fill in the default themselves, so the
  // comparison covers that step too.
  one.rootId = std::nullopt;
  put(one);
  std::vector<Entity> items;
  for (int i = 0; i < 3; ++i) {
    Entity e = test::full_entity();
    e.id = "batch" + std::to_string(i);
    e.workspaceId = "w1";
    e.path = "/p";
    e.name = "batch" + std::to_string(i);
    e.rootId = std::nullopt;
    items.push_back(std::move(e));
  }
  {
    auto w = db->lock_writer();
    auto tx = Transaction::begin(**w);
    auto n = insert_entities_skipping_twins(**w, items, "db_create_many_image");
    ASSERT_TRUE(n) << n.error().debug();
    EXPECT_EQ(*n, 3u);
    ASSERT_TRUE(tx->commit());
  }
  // Every column but the three that differ on purpose, by value and type.
  std::string cols;
  for (std::string_view c : ENTITY_COLUMNS) {
    // nameLower is derived from the name, so it differs along with it.
    if (c == "id" || c == "name" || c == "nameLower") continue;
    if (!cols.empty()) cols += " || '|' || ";
    // In SQL, joining with NULL makes the whole string NULL, hence the coalesce. The type prefix
    // keeps apart what coalesce would merge: NULL gives "null:" and empty text gives "text:".
    cols += "typeof(" + std::string(c) + ") || ':' || coalesce(" + std::string(c) + ", '')";
  }
  const std::string want = text("SELECT " + cols + " FROM entities WHERE id = 'single'");
  for (const auto& e : items) EXPECT_EQ(text("SELECT " + cols + " FROM entities WHERE id = '" + e.id + "'"), want);
  // The inner query sorts by rowid, which shows the order in which the rows were written; sorting
  // by id would hide a changed order.
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM entities WHERE id LIKE 'batch%' ORDER BY rowid)"),
            "batch0,batch1,batch2");
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM entities_fts WHERE entities_fts MATCH 'batch1'"), "1");
  fts_ok();
}

}  // namespace
}  // namespace lumora::db::commands
