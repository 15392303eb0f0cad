/*
 * Runs db_update_one and db_update_many against two databases, one for the workspace and one for
 * the profile, and checks both the reply and the rows left behind. An update replaces the whole
 * row of an existing id and never inserts one. Before writing, a row with a path must find its
 * place free, a place being path, name and root; blocked rows are skipped with a warning instead
 * of failing the call. The single update sends users and workspaces to the profile database, while
 * the list update works on the workspace database alone and stores nothing if the engine fails.
 */
#include "db/commands/update.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/entity_json.hpp"
#include "base/log.hpp"
#include "support/command_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::db::commands {
namespace {

using nlohmann::json;
using test::CommandFixture;

// Both handles are put into the command fixture's cells during setup, and later tests clear a cell
// to act as if that database were closed.
struct UpdateTest : ::testing::Test {
  test::TempDir dir;
  CommandFixture fx;
  WorkspaceDbHandle ws = WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite").value();
  WorkspaceDbHandle profile = WorkspaceDb::open(dir.path() / "save.sqlite").value();
  std::vector<std::string> warnings;

  void SetUp() override {
    *fx.workspace->cell->lock() = ws;
    *fx.profile->cell->lock() = profile;
    // The sink keeps only warnings of the update target, so tests can compare the whole list. It
    // holds a pointer to this fixture, so it must be removed in TearDown before the fixture is
    // destroyed.
    log::set_test_sink([this](log::Level level, std::string_view target, std::string_view msg) {
      if (level == log::Level::Warn && target == UPDATE_TARGET) warnings.emplace_back(msg);
    });
  }
  void TearDown() override { log::set_test_sink(nullptr); }

  // Builds an entity at a place in workspace w1. Without a root the field stays unset, which the
  // commands treat as the workspace's own root.
  static Entity at(std::string id, EntityKind kind, std::string path, std::string name,
                   std::optional<std::string> root = std::nullopt) {
    auto e = test::minimal_entity(std::move(id), kind);
    e.workspaceId = "w1";
    e.path = std::move(path);
    e.name = std::move(name);
    e.rootId = std::move(root);
    return e;
  }
  static Entity trashed(Entity e) {
    e.deletedAt = "2026-01-03T00:00:00.000Z";
    return e;
  }
  // Goes through the real entity writer and parses its output, so requests and expected replies
  // have the same form and unset fields look the same on both sides.
  static json as_json(const Entity& e) {
    std::string out;
    entity_to_json(e, out);
    return json::parse(out);
  }
  void exec(WorkspaceDb& db, const std::string& sql) {
    auto w = db.lock_writer();
    auto r = (*w)->exec(sql);
    ASSERT_TRUE(r) << r.error().debug();
  }
  // Collects the first column of each row, in query order; callers that compare several rows sort
  // by id to make the result fixed.
  std::vector<std::string> texts(WorkspaceDb& db, const std::string& sql) {
    auto r = db.checkout_reader();
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st) << st.error().debug();
    std::vector<std::string> out;
    while (*st->step()) {
      auto v = *st->get_optional_text(0);
      out.emplace_back(v ? std::string(*v) : "<null>");
    }
    return out;
  }
  std::string text(const std::string& sql) {
    auto all = texts(*ws, sql);
    return all.empty() ? "<no row>" : all.front();
  }
  void fts_ok(WorkspaceDb& db) {
    auto w = db.lock_writer();
    auto r = (*w)->exec("INSERT INTO entities_fts(entities_fts) VALUES('integrity-check')");
    ASSERT_TRUE(r) << r.error().debug();
  }
  CommandFixture::Reply one(const Entity& e) { return fx.call("db_update_one", {{"entity", as_json(e)}}); }
  CommandFixture::Reply many(const std::vector<Entity>& list) {
    // Starts as an array, because a default json value is null and an empty list would then be
    // sent as null.
    json arr = json::array();
    for (const auto& e : list) arr.push_back(as_json(e));
    return fx.call("db_update_many", {{"entities", arr}});
  }
};

TEST_F(UpdateTest, WholeRowIsReplacedAndTheReplyIsTheEntityAsSent) {
  // The stored row starts with its optional fields filled, so any column the update forgets to
  // clear would show. The trash mark is removed to make it a live row.
  auto stored = test::full_entity();
  stored.id = "a";
  stored.kind = EntityKind::File;
  stored.workspaceId = "w1";
  stored.deletedAt.reset();
  test::insert_entity(*ws, stored);

  auto sent = at("a", EntityKind::File, "/art/", "Photo.JPG");
  sent.updatedAt = "2030-01-01T00:00:00.000Z";
  auto r = one(sent);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, as_json(sent));  // no nameLower, parentPath or rootId added
  // The row gets derived values that the reply leaves out: "Photo.JPG" gives nameLower
  // "photo.jpg", and the unset root falls back to the workspace id w1. The timestamp is the one
  // sent, not the time of the call.
  EXPECT_EQ(text("SELECT nameLower || '|' || parentPath || '|' || rootId || '|' || updatedAt FROM entities"),
            "photo.jpg|/art/|w1|2030-01-01T00:00:00.000Z");
  // Every other optional column was cleared.
  EXPECT_EQ(text("SELECT quote(description) || quote(rating) || quote(contentTags) || quote(folderSortOrders) "
                 "FROM entities"),
            "NULLNULLNULLNULL");
  fts_ok(*ws);
}

TEST_F(UpdateTest, AnIdWithoutARowChangesNothing) {
  auto r = one(at("ghost", EntityKind::File, "/p", "n"));
  ASSERT_TRUE(r.ok) << r.error();
  // An unknown id isn't an error: the single update answers null and the list update an empty
  // array. The count of zero shows that neither one inserted the row.
  EXPECT_TRUE(r.value.is_null());
  auto m = many({at("ghost", EntityKind::File, "/p", "n")});
  ASSERT_TRUE(m.ok) << m.error();
  EXPECT_EQ(m.value, json::array());
  EXPECT_EQ(text("SELECT COUNT(*) || '' FROM entities"), "0");
}

TEST_F(UpdateTest, PlaceRulesOfTheSingleUpdate) {
  struct Case {
    const char* what;
    std::vector<Entity> existing;
    Entity sent;
    bool stored;                    // the row took the sent values
    std::vector<std::string> left;  // ids afterwards
  };
  // The row as stored in these cases; each sent entity keeps its id and usually tries to move it
  // to the name "new".
  const Entity moving = at("a", EntityKind::File, "/p", "old");
  // A live row blocks the place whatever its kind, so a folder stops a file. A trashed row never
  // blocks, but only one of the same kind is deleted to make room; a trashed folder stays when a
  // file moves in. The updated row itself doesn't count, even when it is in the trash.
  const Case cases[] = {
      {"live sibling blocks", {moving, at("b", EntityKind::File, "/p", "new")}, at("a", EntityKind::File, "/p", "new"),
       false, {"a", "b"}},
      {"live folder blocks a file", {moving, at("b", EntityKind::Directory, "/p", "new")},
       at("a", EntityKind::File, "/p", "new"), false, {"a", "b"}},
      {"trashed file of the kind is purged", {moving, trashed(at("b", EntityKind::File, "/p", "new"))},
       at("a", EntityKind::File, "/p", "new"), true, {"a"}},
      {"trashed folder stays and does not block", {moving, trashed(at("b", EntityKind::Directory, "/p", "new"))},
       at("a", EntityKind::File, "/p", "new"), true, {"a", "b"}},
      {"other root does not block", {moving, at("b", EntityKind::File, "/p", "new", "r2")},
       at("a", EntityKind::File, "/p", "new", "r1"), true, {"a", "b"}},
      {"the row's own trashed self is kept", {trashed(moving)}, trashed(at("a", EntityKind::File, "/p", "old")), true,
       {"a"}},
      {"no path: no place check", {moving, at("b", EntityKind::File, "/p", "new")},
       [] {
         // The helper always sets a path, so it is cleared here. Without a path there is no place
         // to compare, and the shared name doesn't matter.
         auto e = at("a", EntityKind::File, "", "new");
         e.path.reset();
         return e;
       }(),
       true, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Ids repeat from case to case, so rows and warnings are cleared to keep the cases apart.
    exec(*ws, "DELETE FROM entities");
    warnings.clear();
    for (const auto& e : c.existing) test::insert_entity(*ws, e);
    Entity sent = entity_clone(c.sent);
    // Seeded rows carry a 2026 timestamp, so this later one shows afterwards whether the update
    // was written or blocked.
    sent.updatedAt = "2031-01-01T00:00:00.000Z";
    auto r = one(sent);
    ASSERT_TRUE(r.ok) << r.error();
    // A blocked update answers null, so the interface refetches the row.
    EXPECT_EQ(r.value, c.stored ? as_json(sent) : json(nullptr));
    EXPECT_EQ(text("SELECT updatedAt FROM entities WHERE id='a'"),
              c.stored ? "2031-01-01T00:00:00.000Z" : "2026-01-02T00:00:00.000Z");
    EXPECT_EQ(texts(*ws, "SELECT id FROM entities ORDER BY id"), c.left);
    if (c.stored) {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{"[db_update_one] collision blocked: /p/new"});
    }
    fts_ok(*ws);
  }
}

TEST_F(UpdateTest, RowsWithoutRootIdCountForTheLegacyRoot) {
  test::insert_entity(*ws, at("a", EntityKind::File, "/p", "a"));
  test::insert_entity(*ws, at("b", EntityKind::File, "/p", "b"));
  // Clears the column directly to get a row with no stored root. Such a row counts as part of the
  // workspace's own root, so it blocks a, which is sent without a root.
  exec(*ws, "UPDATE entities SET rootId = NULL WHERE id = 'b'");
  auto r = one(at("a", EntityKind::File, "/p", "b"));  // no rootId: the workspace's own root
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(text("SELECT name FROM entities WHERE id='a'"), "a");
  // The same path and name under root r9 is a different place, so this update goes through
  // although b still has that name.
  r = one(at("a", EntityKind::File, "/p", "b", "r9"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(text("SELECT name FROM entities WHERE id='a'"), "b");
}

// One list covers each outcome: a takes "same", b repeats it, c meets a live row, d meets only a
// trashed one, ghost has no row, and e has no path.
TEST_F(UpdateTest, ManySkipsClaimedAndTakenPlaces) {
  test::insert_entity(*ws, at("a", EntityKind::File, "/p", "a"));
  test::insert_entity(*ws, at("b", EntityKind::File, "/p", "b"));
  test::insert_entity(*ws, at("c", EntityKind::File, "/p", "c"));
  test::insert_entity(*ws, at("d", EntityKind::File, "/p", "d"));
  test::insert_entity(*ws, at("live", EntityKind::File, "/p", "taken"));
  test::insert_entity(*ws, trashed(at("old", EntityKind::File, "/p", "free")));
  auto path_less = at("e", EntityKind::Tag, "", "tag");
  path_less.path.reset();
  test::insert_entity(*ws, path_less);

  auto r = many({at("a", EntityKind::File, "/p", "same"), at("b", EntityKind::File, "/p", "same"),
                 at("c", EntityKind::File, "/p", "taken"), at("d", EntityKind::File, "/p", "free"),
                 at("ghost", EntityKind::File, "/p", "g"), path_less});
  ASSERT_TRUE(r.ok) << r.error();
  // The reply holds the ids that were written, in list order, not the entities. Skipped ones are
  // simply absent, and ghost is dropped without a warning.
  EXPECT_EQ(r.value, (json{"a", "d", "e"}));
  // The trashed row "old" is still there although d took its name; the list update doesn't purge
  // it as the single update would.
  EXPECT_EQ(texts(*ws, "SELECT id || '=' || name FROM entities ORDER BY id"),
            (std::vector<std::string>{"a=same", "b=b", "c=c", "d=free", "e=tag", "live=taken", "old=free"}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"[db_update_many] intra-batch duplicate: /p/same",
                                                "[db_update_many] db-side collision: /p/taken"}));
  fts_ok(*ws);
}

TEST_F(UpdateTest, ManyClaimsAPlaceEvenWhenTheStoredTwinSkipsIt) {
  test::insert_entity(*ws, at("a", EntityKind::File, "/p", "a"));
  test::insert_entity(*ws, at("b", EntityKind::File, "/p", "b"));
  test::insert_entity(*ws, at("x", EntityKind::File, "/p", "x"));
  // a is refused by x; b, moving to the same place, is refused as a repeat.
  auto r = many({at("a", EntityKind::File, "/p", "x"), at("b", EntityKind::File, "/p", "x")});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, json::array());
  EXPECT_EQ(warnings, (std::vector<std::string>{"[db_update_many] db-side collision: /p/x",
                                                "[db_update_many] intra-batch duplicate: /p/x"}));
}

TEST_F(UpdateTest, AnEngineFailureStoresNoneOfTheList) {
  test::insert_entity(*ws, at("a", EntityKind::File, "/p", "a"));
  test::insert_entity(*ws, at("b", EntityKind::File, "/p", "b"));
  // A trigger on the writer connection only, refusing one value.
  exec(*ws, "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON entities WHEN NEW.name = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The first row can be written before the second hits the trigger, so finding both old names
  // afterwards shows that the list shares one transaction and was rolled back as a whole.
  auto r = many({at("a", EntityKind::File, "/p", "a2"), at("b", EntityKind::File, "/p", "boom")});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "workspace database operation failed");
  EXPECT_EQ(texts(*ws, "SELECT name FROM entities ORDER BY id"), (std::vector<std::string>{"a", "b"}));
  auto one_r = one(at("b", EntityKind::File, "/p", "boom"));
  ASSERT_FALSE(one_r.ok);
  EXPECT_EQ(one_r.error(), "workspace database operation failed");
  fts_ok(*ws);
}

TEST_F(UpdateTest, UserAndWorkspaceRowsLiveInTheProfileDatabase) {
  test::insert_workspace(*profile, {.id = "w1", .name = "Old", .rootPath = "/old", .pipelineState = "idle"});
  auto user = test::minimal_entity("u1", EntityKind::User);
  user.name = "ann";
  test::insert_entity(*profile, user);

  // The new entity has roots but no rootPath. Since the whole row is replaced, the stored "/old"
  // becomes NULL instead of being kept beside the new roots.
  auto w = test::minimal_entity("w1", EntityKind::Workspace);
  w.name = "New";
  w.roots = R"([{"id":"r1","path":"/new"}])";
  w.dataPath = "/data";
  w.pipelineState = "done";
  auto r = one(w);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, as_json(w));
  EXPECT_EQ(texts(*profile, "SELECT name || '|' || roots || '|' || dataPath || '|' || pipelineState || '|' || "
                            "quote(rootPath) FROM entities WHERE id='w1'"),
            std::vector<std::string>{R"(New|[{"id":"r1","path":"/new"}]|/data|done|NULL)"});

  user.name = "bo";
  r = one(user);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(texts(*profile, "SELECT name FROM entities WHERE id='u1'"), std::vector<std::string>{"bo"});
  fts_ok(*profile);

  // The many-update never goes to the profile database.
  w.name = "Other";
  // Workspace w1 exists only in the profile database. The list update looks in the workspace
  // database, finds no such id and answers an empty list, and the profile row keeps the name
  // "New".
  auto m = many({w});
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.value, json::array());
  EXPECT_EQ(texts(*profile, "SELECT name FROM entities WHERE id='w1'"), std::vector<std::string>{"New"});

  *fx.profile->cell->lock() = nullptr;
  // Only the profile cell is empty here, so the message shows which database a workspace entity
  // needs. The file below gets the other message once the workspace cell is cleared too.
  r = one(w);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "no profile db open");
  *fx.workspace->cell->lock() = nullptr;
  r = one(at("a", EntityKind::File, "/p", "a"));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "no workspace open");
}

TEST_F(UpdateTest, MalformedArgumentsNameTheKey) {
  // An entity with nothing but an id can't be read. Finding the text at position 0 makes this a
  // prefix check, so the parser's own words after the colon may change freely.
  auto r = fx.call("db_update_one", {{"entity", {{"id", "a"}}}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error().rfind("invalid args `entity` for command `db_update_one`: ", 0), 0u) << r.error();
  // An object where a list is expected fails for the whole argument, and the message names the key
  // "entities".
  r = fx.call("db_update_many", {{"entities", json::object()}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error().rfind("invalid args `entities` for command `db_update_many`: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace lumora::db::commands
