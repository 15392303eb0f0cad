/*
 * Runs the metadata command against a real database in a temporary directory and checks both the
 * reply and the rows it leaves. Tests seed entities, send a JSON payload through the command
 * fixture, then read the tables back with plain SQL. The fixture's database handle is also placed
 * in the command's workspace cell, so both sides work on the same data. Most cases turn on one of
 * three rules: tags are matched by a normalised name, stored values are not overwritten, and a
 * failed call leaves nothing behind.
 */
#include "db/commands/apply_metadata.hpp"

#include <gtest/gtest.h>

#include <map>

#include "db/connection.hpp"
#include "support/command_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::db::commands {
namespace {

using nlohmann::json;
using test::CommandFixture;

// Hierarchical paths as JSON (a braced list of pairs would read as an object).
json paths(std::vector<std::vector<std::string>> p) { return json(std::move(p)); }

constexpr const char* CMD = "db_apply_extracted_metadata";
// Compared as raw text, because nlohmann::json sorts object keys and would hide a change in their
// order.
constexpr const char* EMPTY_RESULT =
    R"({"createdTagIds":[],"appliedTagIds":[],"tagNamesApplied":[],"appliedRating":false,)"
    R"("appliedDescription":false,"appliedCreator":false,"appliedSourceName":false})";

// Member order matters: dir must exist before db opens a file in it, and as the first member it is
// destroyed last, after the handle is released.
struct ApplyMetadataTest : ::testing::Test {
  test::TempDir dir;
  CommandFixture fx;
  WorkspaceDbHandle db = WorkspaceDb::open(dir.path() / "lumora-db.sqlite").value();

  ApplyMetadataTest() {
    *fx.workspace->cell->lock() = db;
    put(entity("img", EntityKind::File));
  }

  static Entity entity(std::string id, EntityKind kind, std::optional<std::string> name = std::nullopt,
                       std::string workspace = "w1") {
    auto e = test::minimal_entity(std::move(id), kind);
    e.workspaceId = std::move(workspace);
    e.name = std::move(name);
    return e;
  }
  void put(const Entity& e) { test::insert_entity(*db, e); }
  // The writer lock is held only until this returns, so a command called next can take it. A
  // failed ASSERT leaves this helper but does not stop the calling test.
  void exec(const std::string& sql) {
    auto w = db->lock_writer();
    auto r = (*w)->exec(sql);
    ASSERT_TRUE(r) << r.error().debug();
  }
  // Every row of a one-column text query, NULL as "<null>".
  std::vector<std::string> texts(const std::string& sql) {
    auto r = db->checkout_reader();
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st) << st.error().debug();
    std::vector<std::string> out;
    while (*st->step()) {
      auto v = *st->get_optional_text(0);
      out.emplace_back(v ? std::string(*v) : "<null>");
    }
    return out;
  }
  // Gives the first row only. "<no row>" means the query matched nothing, whereas "<null>" from
  // texts means a row was there and its column was NULL.
  std::string text(const std::string& sql) {
    auto all = texts(sql);
    return all.empty() ? "<no row>" : all.front();
  }
  // FTS5 takes commands as inserts into the column named after the table, which is why a check
  // needs the writer. The insert fails if the index is found to be inconsistent.
  void fts_ok() {
    auto w = db->lock_writer();
    auto r = (*w)->exec("INSERT INTO entities_fts(entities_fts) VALUES('integrity-check')");
    ASSERT_TRUE(r) << r.error().debug();
  }

  json args(json extracted, bool tags = true, bool sidecar = true, std::string entity_id = "img") {
    return {{"workspaceId", "w1"}, {"entityId", entity_id}, {"extracted", std::move(extracted)},
            {"applyTags", tags},   {"applySidecar", sidecar}};
  }
  // The command takes a single argument named args, so the record is wrapped once more before the
  // call.
  CommandFixture::Reply apply(json extracted, bool tags = true, bool sidecar = true, std::string entity_id = "img") {
    return fx.call(CMD, {{"args", args(std::move(extracted), tags, sidecar, std::move(entity_id))}});
  }
  // The reply's text as the transport sends it, key order included.
  std::string raw(const json& payload) {
    // Skips the fixture's JSON reply and runs the registered entry directly, since only the body
    // text still shows the key order.
    auto* e = fx.reg.find(CMD);
    auto a = e->run(dispatch::Call{CMD, &payload, &fx.app, "main"});
    return a.body;
  }
  // The id of the live tag with this name.
  std::string tag_id(const std::string& name) {
    // Trashed tags are left out. If two live tags share the name, the query does not say which one
    // comes back, so a test with such a pair must select by id.
    return text("SELECT id FROM entities WHERE kind='tag' AND deletedAt IS NULL AND name='" + name + "'");
  }
};

TEST_F(ApplyMetadataTest, FlatTagsMeetingOneKeyMakeOneTag) {
  // All three spellings trim and lower-case to "cat", so one row is made and the first spelling,
  // "Cat", becomes its name.
  auto r = apply({{"flatTags", {"Cat", " cat ", "CAT"}}});
  ASSERT_TRUE(r.ok) << r.error();
  ASSERT_EQ(texts("SELECT id FROM entities WHERE kind='tag'").size(), 1u);
  const std::string id = tag_id("Cat");
  EXPECT_EQ(r.value["createdTagIds"], json::array({id}));
  EXPECT_EQ(r.value["appliedTagIds"], json::array({id}));
  EXPECT_EQ(r.value["tagNamesApplied"], json::array({"Cat"}));
  // In SQL, joining NULL to a text makes the whole result NULL, so userId goes through quote() to
  // show up as the word NULL. The final 1 says both timestamps are equal.
  EXPECT_EQ(text("SELECT nameLower || '|' || backgroundColor || '|' || textColor || '|' || weight || '|' || "
                 "quote(userId) || '|' || (createdAt = updatedAt) FROM entities WHERE id='" + id + "'"),
            "cat|#808080|#ffffff|0.0|NULL|1");
  EXPECT_EQ(text("SELECT contentTags FROM entities WHERE id='img'"), R"([")" + id + R"("])");
  fts_ok();
}

TEST_F(ApplyMetadataTest, PathsSharingARootBuildOneHierarchyByteForByte) {
  // Paths are worked through before flat tags. "animals" meets the tag made for "Animals", the
  // flat "cats" meets the one made for "Cats", and only "Bird" is new after the paths.
  auto r = apply({{"hierarchicalTags", paths({{"Animals", "Cats"}, {"animals", "Dogs"}})}, {"flatTags", {"cats", "Bird"}}});
  ASSERT_TRUE(r.ok) << r.error();
  const std::string animals = tag_id("Animals"), cats = tag_id("Cats"), dogs = tag_id("Dogs"), bird = tag_id("Bird");
  EXPECT_EQ(r.value["createdTagIds"], json::array({animals, cats, dogs, bird}));
  EXPECT_EQ(r.value["appliedTagIds"], json::array({animals, cats, dogs, bird}));
  EXPECT_EQ(r.value["tagNamesApplied"], json::array({"Animals", "Cats", "Dogs", "Bird"}));
  EXPECT_EQ(texts("SELECT name FROM entities WHERE kind='tag' ORDER BY name"),
            (std::vector<std::string>{"Animals", "Bird", "Cats", "Dogs"}));

  ASSERT_EQ(texts("SELECT name FROM entities WHERE kind='tagHierarchy'"), std::vector<std::string>{"Animals"});
  // Members in byte order of their names: tag ids first, then "root".
  std::map<std::string, std::string> nodes = {
      {animals, "null"}, {cats, "\"" + animals + "\""}, {dogs, "\"" + animals + "\""}};
  // The ids are new on each run, so the expected text can't be written out in advance. A std::map
  // iterates in byte order of its keys, which is the order the stored tree must have.
  std::string nodes_text;
  for (const auto& [k, v] : nodes) nodes_text += (nodes_text.empty() ? "" : ",") + ("\"" + k + "\":" + v);
  const std::string tree = R"({"childOrder":{")" + animals + R"(":[")" + cats + R"(",")" + dogs + R"("],"root":[")" +
                           animals + R"("]},"nodes":{)" + nodes_text + "}}";
  EXPECT_EQ(text("SELECT customMetadata FROM entities WHERE kind='tagHierarchy'"), tree);
  // The image gets every tag along a path, the root included, not just the last one.
  EXPECT_EQ(text("SELECT contentTags FROM entities WHERE id='img'"),
            R"([")" + animals + R"(",")" + cats + R"(",")" + dogs + R"(",")" + bird + R"("])");
  fts_ok();
}

TEST_F(ApplyMetadataTest, TreeShapesFromPaths) {
  // A tag met under two parents keeps the first in nodes but is listed
  // under both; blank segments are skipped.
  ASSERT_TRUE(apply({{"hierarchicalTags", paths({{"A", "B", "C"}, {"A", "X", "C"}, {"Q", "   ", "R"}, {" ", ""}, {"Solo"}})}})
                  .ok);
  const std::string a = tag_id("A"), b = tag_id("B"), c = tag_id("C"), x = tag_id("X");
  const std::string q = tag_id("Q"), rr = tag_id("R");
  // Parsing the tree makes these comparisons independent of key order, though the order inside
  // each child list still counts.
  auto tree_of = [&](const std::string& name) {
    return json::parse(text("SELECT customMetadata FROM entities WHERE kind='tagHierarchy' AND name='" + name + "'"));
  };
  const json ta = tree_of("A");
  EXPECT_EQ(ta["nodes"], (json{{a, nullptr}, {b, a}, {x, a}, {c, b}}));
  // C comes first under B, so its parent in nodes is B. The second path adds it to X's children
  // without changing that parent.
  EXPECT_EQ(ta["childOrder"], (json{{"root", {a}}, {a, {b, x}}, {b, {c}}, {x, {c}}}));
  const json tq = tree_of("Q");
  EXPECT_EQ(tq["nodes"], (json{{q, nullptr}, {rr, q}}));
  // "Solo" alone is a plain tag; the blank path adds nothing.
  EXPECT_EQ(texts("SELECT name FROM entities WHERE kind='tagHierarchy' ORDER BY name"),
            (std::vector<std::string>{"A", "Q"}));
  EXPECT_EQ(texts("SELECT name FROM entities WHERE kind='tag' ORDER BY name"),
            (std::vector<std::string>{"A", "B", "C", "Q", "R", "Solo", "X"}));
}

TEST_F(ApplyMetadataTest, ExistingTagsAreFoundByNameLower) {
  auto sky = entity("sky", EntityKind::Tag, "Sky");
  put(sky);
  // A trashed tag with the wanted name must not be picked up or revived: "Cats" gets a new row and
  // this one keeps its deletedAt.
  auto trashed = entity("old-cats", EntityKind::Tag, "cats");
  trashed.deletedAt = "2026-01-03T00:00:00.000Z";
  put(trashed);
  put(entity("nolower", EntityKind::Tag, "Sun"));
  // The lookup reads nameLower and does not fall back to name. With NULL there this tag can't be
  // found, so a second live "Sun" is created.
  exec("UPDATE entities SET nameLower = NULL WHERE id = 'nolower'");
  put(entity("sea", EntityKind::Tag, "Sea"));
  exec(R"(UPDATE entities SET contentTags = '["sea"]' WHERE id = 'img')");

  auto r = apply({{"hierarchicalTags", paths({{"SKY", "Blue"}})}, {"flatTags", {"sky", "Cats", "Sun", "SEA"}}});
  ASSERT_TRUE(r.ok) << r.error();
  const std::string blue = tag_id("Blue");
  const std::string cats = tag_id("Cats");
  // Two live tags are now called "Sun", so the seeded one is excluded by id.
  const std::string sun = text("SELECT id FROM entities WHERE name='Sun' AND id != 'nolower'");
  EXPECT_NE(cats, "<no row>");
  EXPECT_NE(sun, "<no row>");
  EXPECT_EQ(r.value["createdTagIds"], json::array({blue, cats, sun}));
  EXPECT_EQ(r.value["appliedTagIds"], json::array({"sky", blue, cats, sun}));  // sea was already there
  // These are the stored names, not the incoming spellings: "SKY" and "sky" are both reported as
  // "Sky".
  EXPECT_EQ(r.value["tagNamesApplied"], json::array({"Sky", "Blue", "Cats", "Sun"}));
  // The hierarchy takes the stored name of its root tag.
  EXPECT_EQ(text("SELECT name FROM entities WHERE kind='tagHierarchy'"), "Sky");
  EXPECT_EQ(text("SELECT deletedAt FROM entities WHERE id='old-cats'"), "2026-01-03T00:00:00.000Z");
  // The ids already on the image keep their place at the front and the new ones are appended.
  // "SEA" finds the tag that is there and adds nothing.
  EXPECT_EQ(text("SELECT contentTags FROM entities WHERE id='img'"),
            R"(["sea","sky",")" + blue + R"(",")" + cats + R"(",")" + sun + R"("])");
}

TEST_F(ApplyMetadataTest, RatingOnlyFromOneToFiveAndOnlyOverNull) {
  struct Case {
    json extracted;
    std::optional<int> stored;
    bool written;
  };
  // A stored 0 counts as a rating, so 4 over 0 is refused although 4 over NULL is written.
  // Out-of-range values are passed over without an error.
  const Case cases[] = {{0, std::nullopt, false}, {6, std::nullopt, false}, {-1, std::nullopt, false},
                        {4, 0, false},            {4, std::nullopt, true},  {5, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extracted.dump() + " over " + (c.stored ? std::to_string(*c.stored) : "NULL"));
    exec("UPDATE entities SET rating = " + (c.stored ? std::to_string(*c.stored) : "NULL") + " WHERE id = 'img'");
    auto r = apply({{"rating", c.extracted}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value["appliedRating"], c.written);
    // quote() turns NULL into the text NULL, so one string comparison serves both the rated and
    // the unrated rows.
    EXPECT_EQ(text("SELECT quote(rating) FROM entities WHERE id='img'"),
              c.written ? c.extracted.dump() : (c.stored ? std::to_string(*c.stored) : "NULL"));
  }
}

TEST_F(ApplyMetadataTest, TextsOnlyWhereEmpty) {
  struct Case {
    const char* key;
    std::optional<std::string> stored;
    std::string extracted;
    bool written;
  };
  // Only NULL and the empty string count as empty. A stored text of two spaces blocks the write,
  // and an extracted empty string over NULL is itself written and reported as applied.
  const Case cases[] = {
      {"description", "", "new", true},          {"description", "  ", "new", false},
      {"description", std::nullopt, "", true},   {"description", "kept", "new", false},
      {"creator", std::nullopt, " Ann ", true},  {"creator", "Bo", "Ann", false},
      {"sourceName", "", "site", true},          {"sourceName", "x", "site", false},
  };
  const std::map<std::string, std::string> flag = {
      {"description", "appliedDescription"}, {"creator", "appliedCreator"}, {"sourceName", "appliedSourceName"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " over " + (c.stored ? "'" + *c.stored + "'" : "NULL"));
    // The marker in updatedAt shows whether the row was touched: it must survive a refused write
    // and be replaced by a real one.
    exec(std::string("UPDATE entities SET ") + c.key + " = " + (c.stored ? "'" + *c.stored + "'" : "NULL") +
         ", updatedAt = 'before' WHERE id = 'img'");
    auto r = apply({{c.key, c.extracted}});
    ASSERT_TRUE(r.ok) << r.error();
    // Looks at all three flags each time, so a write to one field that also reported another would
    // fail.
    for (const auto& [key, name] : flag) EXPECT_EQ(r.value[name], key == c.key && c.written) << name;
    EXPECT_EQ(text(std::string("SELECT ") + c.key + " FROM entities WHERE id='img'"),
              c.written ? c.extracted : c.stored.value_or("<null>"));  // written untrimmed
    EXPECT_EQ(text("SELECT updatedAt FROM entities WHERE id='img'") != "before", c.written);
  }
  fts_ok();
}

TEST_F(ApplyMetadataTest, SwitchesAndEmptyRecordsWriteNothing) {
  const json tags_and_text = {{"flatTags", {"Cat"}}, {"description", "d"}, {"rating", 3}};
  struct Case {
    const char* what;
    json extracted;
    bool tags, sidecar;
  };
  // The record may be an object or an array, and either may be empty. In the last row the sidecar
  // switch is on, but the record holds only tags, so there is still nothing to write.
  const Case cases[] = {
      {"both off", tags_and_text, false, false},
      {"empty object", json::object(), true, true},
      {"empty array form", json::array(), true, true},
      {"only tags, tags off", {{"flatTags", {"Cat"}}, {"hierarchicalTags", paths({{"A", "B"}})}}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = raw({{"args", args(c.extracted, c.tags, c.sidecar)}});
    EXPECT_EQ(body, EMPTY_RESULT);
    // One row means no tag or hierarchy was added, and the seeded timestamp means the image was
    // not stamped either.
    EXPECT_EQ(text("SELECT COUNT(*) || '|' || MAX(updatedAt) FROM entities"), "1|2026-01-02T00:00:00.000Z");
  }
}

TEST_F(ApplyMetadataTest, ResultKeysInOrder) {
  const std::string body = raw({{"args", args({{"creator", "Ann"}})}});
  EXPECT_EQ(body, R"({"createdTagIds":[],"appliedTagIds":[],"tagNamesApplied":[],"appliedRating":false,)"
                  R"("appliedDescription":false,"appliedCreator":true,"appliedSourceName":false})");
}

TEST_F(ApplyMetadataTest, EntityOutsideTheWorkspaceFailsBeforeAnyWrite) {
  auto trashed = entity("gone", EntityKind::File);
  trashed.deletedAt = "2026-01-03T00:00:00.000Z";
  put(trashed);
  put(entity("other", EntityKind::File, std::nullopt, "w2"));
  put(entity("nows", EntityKind::File, std::nullopt, ""));
  // entity() takes a plain string for the workspace, so the NULL has to be set by SQL. Such a row
  // is reported as not found, while one in another workspace is reported with that workspace's id.
  exec("UPDATE entities SET workspaceId = NULL WHERE id = 'nows'");
  const std::pair<const char*, const char*> cases[] = {
      {"gone", "workspace mismatch: entityId=gone not found in workspace w1"},
      {"missing", "workspace mismatch: entityId=missing not found in workspace w1"},
      {"nows", "workspace mismatch: entityId=nows not found in workspace w1"},
      {"other", "workspace mismatch: entityId=other belongs to workspaceId=w2, expected w1"},
  };
  for (const auto& [id, message] : cases) {
    // With both switches off there would be nothing to write, yet the call must still fail: the
    // workspace check does not depend on them.
    for (bool on : {true, false}) {
      SCOPED_TRACE(std::string(id) + (on ? " with switches" : " switches off"));
      auto r = apply({{"flatTags", {"Cat"}}, {"rating", 2}}, on, on, id);
      ASSERT_FALSE(r.ok);
      EXPECT_EQ(r.error(), message);
      EXPECT_TRUE(texts("SELECT id FROM entities WHERE kind='tag'").empty());
    }
  }
}

TEST_F(ApplyMetadataTest, FailureHalfwayRollsBackEveryWrite) {
  auto h = entity("h", EntityKind::TagHierarchy, "Animals");
  // Valid JSON but an array, so the tree has no nodes object. The incoming path has the same root
  // name and has to extend this hierarchy, which makes the call fail.
  h.customMetadata = "[1]";
  put(h);
  auto r = apply({{"hierarchicalTags", paths({{"Animals", "Cats"}})}, {"description", "d"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "hierarchy tree malformed (no nodes object)");
  EXPECT_TRUE(texts("SELECT id FROM entities WHERE kind='tag'").empty());
  // With quote() each NULL becomes a word, so "NULLNULL" means that neither column was written.
  EXPECT_EQ(text("SELECT quote(contentTags) || quote(description) FROM entities WHERE id='img'"), "NULLNULL");
  fts_ok();
}

TEST_F(ApplyMetadataTest, UserIdGoesIntoCreatedRows) {
  auto a = args({{"hierarchicalTags", paths({{"P", "Q"}})}});
  a["userId"] = "u7";
  ASSERT_TRUE(fx.call(CMD, {{"args", a}}).ok);
  // DISTINCT must leave a single value, which shows that the tags and the hierarchy row all carry
  // the same user.
  EXPECT_EQ(texts("SELECT DISTINCT quote(userId) FROM entities WHERE kind IN ('tag','tagHierarchy')"),
            std::vector<std::string>{"'u7'"});
  // Without this the second call would find P and Q and create no tag rows, so the NULL case would
  // go untested.
  exec("DELETE FROM entities WHERE kind IN ('tag','tagHierarchy')");
  a["userId"] = nullptr;
  ASSERT_TRUE(fx.call(CMD, {{"args", a}}).ok);
  EXPECT_EQ(texts("SELECT DISTINCT quote(userId) FROM entities WHERE kind IN ('tag','tagHierarchy')"),
            std::vector<std::string>{"NULL"});
}

TEST_F(ApplyMetadataTest, ArgumentForms) {
  const std::string prefix = std::string("invalid args `args` for command `") + CMD + "`: ";
  json no_sidecar = args(json::object());
  no_sidecar.erase("applySidecar");
  // Leaving flatTags out is allowed, but an explicit null is not read as an empty list.
  json null_flat = args({{"flatTags", nullptr}});
  json null_element = args({{"flatTags", {"a", nullptr}}});
  json fractional = args({{"rating", 4.0}});
  // One more than the largest 32-bit signed integer, 2147483647.
  json too_big = args({{"rating", 2147483648LL}});
  json null_bool = args(json::object());
  null_bool["applyTags"] = nullptr;
  struct Case {
    const char* what;
    json value;
    std::string error;  // "" for success; else the start of the detail
  };
  // The arguments can also come as an array read by position. The user id is last and optional, so
  // five or six elements pass while four or seven fail. A rating of 4.0 is refused though its
  // value is whole, and -1 is a valid argument even though the command will not store it.
  // "ApplyTags" differs in case from the real key, so it counts as unknown and its text value does
  // no harm.
  const Case cases[] = {
      {"missing applySidecar", no_sidecar, "missing field `applySidecar`"},
      {"null flatTags", null_flat, "invalid type: null, expected a sequence"},
      {"null tag", null_element, "invalid type: null, expected a string"},
      {"fractional rating", fractional, "invalid type: floating point `4.0`, expected i32"},
      {"rating past 32 bits", too_big, "invalid value: integer `2147483648`, expected i32"},
      {"null boolean", null_bool, "invalid type: null, expected a boolean"},
      {"five elements", json::array({"w1", "img", json::object(), true, true}), ""},
      {"six elements, null user", json::array({"w1", "img", json::array({json::array({"x"})}), true, true, nullptr}), ""},
      {"four elements", json::array({"w1", "img", json::object(), true}), "invalid length 4"},
      {"seven elements", json::array({"w1", "img", json::object(), true, true, "u", 1}),
       "invalid length 7, expected fewer elements in array"},
      {"seven extracted elements", args(json::array({json::array(), json::array(), nullptr, nullptr, nullptr, nullptr, 1})),
       "invalid length 7, expected fewer elements in array"},
      {"negative rating reads", args({{"rating", -1}}), ""},
      {"unknown keys ignored", [] {
         json j = {{"workspaceId", "w1"}, {"entityId", "img"}, {"extracted", {{"other", 1}}},
                   {"applyTags", true},   {"applySidecar", true}, {"ApplyTags", "x"}};
         return j;
       }(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = fx.call(CMD, {{"args", c.value}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << r.error();
    } else {
      ASSERT_FALSE(r.ok);
      // A match at position 0 means the message starts with this text; whatever follows it is not
      // compared.
      EXPECT_EQ(r.error().rfind(prefix + c.error, 0), 0u) << r.error();
    }
  }
  // Only the six-element case brings a tag, whose list is the first element of the array-form
  // record. The "a" sent next to a null must not have been stored.
  EXPECT_EQ(texts("SELECT name FROM entities WHERE kind='tag'"), std::vector<std::string>{"x"});
}

TEST_F(ApplyMetadataTest, BadArgumentsAreReportedBeforeTheMissingWorkspace) {
  *fx.workspace->cell->lock() = nullptr;
  json bad = args(json::object());
  bad.erase("applyTags");
  // Two things are wrong with this call, and the argument error has to win. The valid call after
  // it shows the workspace error.
  auto r = fx.call(CMD, {{"args", bad}});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.error().find("missing field `applyTags`"), std::string::npos) << r.error();
  r = apply(json::object());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "no workspace open");
}

TEST_F(ApplyMetadataTest, SecondImageInOneTransactionFindsTheFirstOnesTag) {
  put(entity("img2", EntityKind::File));
  metadata::ExtractedMetadata m;
  m.flatTags = {"Fresh"};
  auto w = db->lock_writer();
  auto tx = Transaction::begin(**w);
  // Calls the function directly because the transaction belongs to the caller here. The second
  // call must see a tag that is written but not yet committed, or it would create "Fresh" twice.
  auto first = apply_extracted_metadata(**w, "w1", "img", m, true, false, std::nullopt);
  auto second = apply_extracted_metadata(**w, "w1", "img2", m, true, false, std::nullopt);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(tx->commit());
  ASSERT_EQ(first->createdTagIds.size(), 1u);
  EXPECT_TRUE(second->createdTagIds.empty());
  EXPECT_EQ(second->appliedTagIds, first->createdTagIds);
  EXPECT_EQ(second->tagNamesApplied, std::vector<std::string>{"Fresh"});
}

}  // namespace
}  // namespace lumora::db::commands
