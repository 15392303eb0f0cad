/*
 * Runs the create commands for tags, tag groups, hierarchies, links, colour groups and creators
 * against a workspace database and checks which row each call ends with. The tag family matches a
 * new name on kind, workspace and lower-cased name, and answers the stored row on a match;
 * creators match the exact name and answer null. Tests seed rows through the commands, or write
 * them directly when they need a state such as trashed or stale, then compare the answered id with
 * the ids left in the table.
 */
#include "db/commands/tag_create.hpp"

#include <gtest/gtest.h>

#include "db/commands/create_fixture.hpp"

namespace lumora::db::commands {
namespace {

using json = nlohmann::json;
using test::entity_json;

// An absent name or workspace leaves its key out of the JSON instead of writing null or "". The
// identity cases depend on that difference: an absent name matches nothing, while an empty one
// matches another empty one.
json named(const std::string& id, const std::string& kind, std::optional<std::string> name,
           std::optional<std::string> workspace = "w1") {
  auto j = entity_json(id, kind);
  if (workspace) j["workspaceId"] = *workspace;
  if (name) j["name"] = *name;
  return j;
}

struct TagCreate : test::CreateFixture {
  void SetUp() override {
    CreateFixture::SetUp();
    open_workspace();
  }
  // The answer's id: which row the call ended with.
  std::string create(const char* command, const json& entity) {
    // Three outcomes fold into one string: the answered id, "<null>" for a successful null answer,
    // and "<error>" for a failure. The check above the return is non-fatal, because a fatal gtest
    // assertion can't be used in a function that returns a value.
    auto r = fx.call(command, {{"entity", entity}});
    EXPECT_TRUE(r.ok) << r.error();
    if (!r.ok || r.value.is_null()) return r.ok ? "<null>" : "<error>";
    return r.value["id"].get<std::string>();
  }
};

TEST_F(TagCreate, SecondNameIgnoringCaseAnswersTheStoredEntity) {
  json sky = named("t1", "tag", "Sky");
  auto first = fx.call("db_create_one_tag", {{"entity", sky}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value, sky);  // as sent: no nameLower in the answer
  EXPECT_EQ(text("SELECT nameLower FROM entities WHERE id = 't1'"), "sky");

  // A different id and a different case of the same name: the answer is the whole stored row, so
  // the id is t1 and the spelling "Sky", while the log line quotes the name as it was sent.
  auto second = fx.call("db_create_one_tag", {{"entity", named("t2", "tag", "SKY")}});
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["id"], "t1");
  EXPECT_EQ(second.value["name"], "Sky");
  EXPECT_EQ(second.value["nameLower"], "sky");  // read back from the row
  EXPECT_EQ(infos.back(), "[db_create_one_tag] returning existing entity for name: SKY");
  EXPECT_EQ(ids(), std::vector<std::string>{"t1"});
  // The same entity twice: found by name, no key error.
  EXPECT_EQ(create("db_create_one_tag", sky), "t1");
  fts_ok();
}

// The pairs share one database that is not cleared in between, so each pair has ids and names of
// its own; a reused name would match a row from an earlier pair.
TEST_F(TagCreate, IdentityIsKindWorkspaceAndFullLowerCase) {
  struct Case {
    const char* what;
    const char* command;
    json first;
    json second;
    bool same;  // the second call answers the first row
  };
  // The sigma pair needs lower-casing that looks at the position in the word: a capital sigma at
  // the end becomes the final form, as in the second name. A letter-by-letter mapping would give
  // the other small sigma and miss the stored row. The trailing space stays part of the name, so
  // "Sea" and "Sea " are two tags.
  const Case cases[] = {
      {"non-ASCII case", "db_create_one_tag", named("a1", "tag", "Äther"), named("a2", "tag", "äther"), true},
      {"final sigma", "db_create_one_tag", named("s1", "tag", "ΟΔΟΣ"), named("s2", "tag", "οδος"), true},
      {"trailing space", "db_create_one_tag", named("b1", "tag", "Sea"), named("b2", "tag", "Sea "), false},
      {"other workspace", "db_create_one_tag", named("c1", "tag", "Sun"), named("c2", "tag", "Sun", "w2"), false},
      {"no workspace id", "db_create_one_tag", named("d1", "tag", "Moon", std::nullopt),
       named("d2", "tag", "Moon", std::nullopt), false},
      {"no name", "db_create_one_tag", named("e1", "tag", std::nullopt), named("e2", "tag", std::nullopt), false},
      {"empty name", "db_create_one_tag", named("f1", "tag", ""), named("f2", "tag", ""), true},
      {"group", "db_create_one_tag_group", named("g1", "tagGroup", "Pals"), named("g2", "tagGroup", "PALS"), true},
      {"hierarchy", "db_create_one_tag_hierarchy", named("h1", "tagHierarchy", "H"), named("h2", "tagHierarchy", "h"),
       true},
      {"link", "db_create_one_tag_link", named("l1", "tagLink", "L"), named("l2", "tagLink", "l"), true},
      {"colour group", "db_create_one_tag_color_group", named("k1", "tagColorGroup", "Red"),
       named("k2", "tagColorGroup", "red"), true},
  };
  for (const auto& c : cases) {
    const std::string first = c.first["id"];
    // The first call must answer its own id, which proves that the name was still free before the
    // second call tries it.
    EXPECT_EQ(create(c.command, c.first), first) << c.what;
    EXPECT_EQ(create(c.command, c.second), c.same ? first : c.second["id"].get<std::string>()) << c.what;
  }
  // Per kind: a tag and a group of one name are two rows.
  EXPECT_EQ(create("db_create_one_tag", named("p1", "tag", "pals")), "p1");
  fts_ok();
}

TEST_F(TagCreate, TrashedAndStaleRowsAreNotFound) {
  json trashed = named("old", "tag", "Sky");
  trashed["deletedAt"] = "2026-01-03T00:00:00.000Z";
  // Written directly, so the row is in the trash before the command looks for the name. The lookup
  // passes over it, and "new" becomes a second row beside "old".
  test::insert_entity(*ws, db::entity_from_json(trashed).value());
  EXPECT_EQ(create("db_create_one_tag", named("new", "tag", "Sky")), "new");
  EXPECT_EQ(ids("deletedAt IS NOT NULL"), std::vector<std::string>{"old"});
  // An ASCII-only lower case from an old upgrade misses the full form.
  test::insert_entity(*ws, db::entity_from_json(named("ascii", "tag", "ÄPFEL")).value());
  // Lower-casing only the ASCII letters of "ÄPFEL" gives "Äpfel", with the capital umlaut left.
  // The lookup compares the full form "äpfel" with the stored column, so this row isn't found and
  // a new one is created.
  exec("UPDATE entities SET nameLower = 'Äpfel' WHERE id = 'ascii'");
  EXPECT_EQ(create("db_create_one_tag", named("full", "tag", "äpfel")), "full");
}

TEST_F(TagCreate, WrongKindAndEngineFailures) {
  // The command fixes the kind it accepts, and the message gives the expected kind first and the
  // received one second.
  EXPECT_EQ(fx.call("db_create_one_tag", {{"entity", named("x", "tagGroup", "a")}}).error(),
            "expected kind Tag, got TagGroup");
  EXPECT_EQ(fx.call("db_create_one_tag_group", {{"entity", named("x", "tag", "a")}}).error(),
            "expected kind TagGroup, got Tag");
  EXPECT_EQ(fx.call("db_create_one_creator", {{"entity", named("x", "tag", "a")}}).error(),
            "expected kind Creator, got Tag");
  // A new name with an existing id fails on the key.
  EXPECT_EQ(create("db_create_one_tag", named("t1", "tag", "one")), "t1");
  // "two" matches no stored name, so the call goes on to the insert, where id t1 is already in
  // use. The caller gets a general message without the engine's own text.
  EXPECT_EQ(fx.call("db_create_one_tag", {{"entity", named("t1", "tag", "two")}}).error(),
            "workspace database operation failed");
  // A bad stored value costs its own field: the row is still found by its
  // name, so the name is still taken and the existing tag answers.
  exec("UPDATE entities SET createdAt = x'41' WHERE id = 't1'");
  EXPECT_EQ(create("db_create_one_tag", named("t3", "tag", "ONE")), "t1");
  EXPECT_EQ(ids(), std::vector<std::string>{"t1"});
  // A real engine failure is still an error, not a free name.
  exec("CREATE TRIGGER no_tags BEFORE INSERT ON entities BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger refuses each insert, so the lookup finds nothing and the write then fails. It is
  // dropped afterwards, and the id list shows that t4 left no row.
  EXPECT_EQ(fx.call("db_create_one_tag", {{"entity", named("t4", "tag", "four")}}).error(),
            "workspace database operation failed");
  exec("DROP TRIGGER no_tags");
  EXPECT_EQ(ids(), std::vector<std::string>{"t1"});
  *fx.workspace->cell->lock() = nullptr;
  // With the workspace handle cleared, a wrong kind still gets the kind message, so the kind is
  // checked before the database is needed. Only an entity of the right kind reaches "no workspace
  // open".
  EXPECT_EQ(fx.call("db_create_one_tag", {{"entity", named("x", "tagGroup", "a")}}).error(),
            "expected kind Tag, got TagGroup");
  EXPECT_EQ(fx.call("db_create_one_tag", {{"entity", named("x", "tag", "a")}}).error(), "no workspace open");
}

TEST_F(TagCreate, CreatorNamesAreExact) {
  EXPECT_EQ(create("db_create_one_creator", named("c1", "creator", "Ann")), "c1");
  // Unlike a tag, a repeated creator name answers null and logs a warning, so the caller doesn't
  // learn the stored id. "ann" and the same name in w2 are both free.
  EXPECT_EQ(create("db_create_one_creator", named("c2", "creator", "Ann")), "<null>");
  EXPECT_EQ(warnings.back(), "[db_create_one_creator] duplicate blocked: Ann");
  EXPECT_EQ(create("db_create_one_creator", named("c3", "creator", "ann")), "c3");
  EXPECT_EQ(create("db_create_one_creator", named("c4", "creator", "Ann", "w2")), "c4");
  exec("UPDATE entities SET deletedAt = '2026-01-03T00:00:00.000Z' WHERE id = 'c1'");
  EXPECT_EQ(create("db_create_one_creator", named("c5", "creator", "Ann")), "c5");
  // c2 was blocked and never stored. c1 is listed although it was trashed above, because ids()
  // without a condition also returns trashed rows.
  EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c3", "c4", "c5"}));
  fts_ok();
}

}  // namespace
}  // namespace lumora::db::commands
