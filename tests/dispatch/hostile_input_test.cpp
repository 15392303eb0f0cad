// Hostile input through the real server: writes that would break every later
// read are refused with the field or ids they name, and reads stay bounded
// whatever is stored (a folder cycle from an older build, a runaway query).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "db/commands/helpers.hpp"
#include "db/entity_json.hpp"
#include "support/workspace_server.hpp"

namespace lumora {
namespace hostile_input_test {

using nlohmann::json;
using test::WorkspaceServer;

// These tests drive a running WorkspaceServer from outside: rows go straight into the workspace
// database through test::insert or raw SQL, a command is posted as JSON, and the status, the body
// and sometimes the stored columns are checked. A refused command is expected to answer 422 with a
// bare JSON string as its body. The small builders here make the payloads, while stored_parent and
// stored_text read columns back past the command layer, which shows that a refused write changed
// nothing. The last two tests add a command of their own whose query never ends, and share two
// globals with it to learn how it was stopped.
json entity_json(const db::Entity& e) {
  std::string text;
  db::entity_to_json(e, text);
  return json::parse(text);
}

// Sets both the Directory kind and the isDir flag, since the row carries the two separately.
// Without a parent the folder sits at the top level, stored as a NULL parentId.
db::Entity folder(const std::string& id, std::optional<std::string> parent = std::nullopt) {
  auto e = test::row(id, db::EntityKind::Directory, std::move(parent));
  e.isDir = true;
  return e;
}

// Reads parentId straight from the table, so the answer does not depend on any command under test.
// A missing row fails the EXPECT, while a NULL parent comes back as nullopt. The text is copied
// into a std::string while the statement is still alive.
std::optional<std::string> stored_parent(db::WorkspaceDb& db, const std::string& id) {
  auto r = db.checkout_reader();
  auto st = (*r)->prepare("SELECT parentId FROM entities WHERE id = ?1");
  EXPECT_TRUE(st && st->bind_text(1, id) && *st->step());
  auto p = st->get_optional_text(0);
  return *p ? std::optional<std::string>(std::string(**p)) : std::nullopt;
}

// Shared body for db_search and db_get_layout_descriptors. Tests that want the whole workspace
// pass an empty object and then erase "scope". The filters use json::array() because an empty pair
// of braces would not make a JSON array.
json search_body(json scope) {
  return {{"query", ""}, {"filters", json::array()}, {"sort", {{"field", "name"}, {"direction", "asc"}}},
          {"workspaceId", "w1"}, {"scope", std::move(scope)}};
}

// Starts from the chain A > B > C, with A at the top level, so A can be offered itself, its child
// B and its grandchild C as a parent.
TEST(HostileInput, AFolderIsNeverPlacedInsideItself) {
  WorkspaceServer s;
  test::insert(*s.ws, folder("A"));
  test::insert(*s.ws, folder("B", "A"));
  test::insert(*s.ws, folder("C", "B"));
  struct Case {
    const char* command;
    json body;
  };
  // Covers a folder under itself, under its grandchild, and inside batches. In the third case a
  // harmless new folder X comes before the bad move, so the check must reach past the first item.
  // In the fourth, C goes to the top level, A goes under C, and C then goes under B, which gives C
  // > A > B > C. The refusal is expected to name A there too, although the last write moves C.
  const Case cases[] = {
      {"db_update_one", {{"entity", entity_json(folder("A", "A"))}}},
      {"db_update_one", {{"entity", entity_json(folder("A", "C"))}}},
      {"db_update_many", {{"entities", {entity_json(folder("X")), entity_json(folder("A", "C"))}}}},
      // Each move alone is sound; together they close a cycle.
      {"db_update_many", {{"entities", {entity_json(folder("C")), entity_json(folder("A", "C")),
                                        entity_json(folder("C", "B"))}}}},
      {"db_bulk_upsert", {{"items", {entity_json(folder("A", "B"))}}}},
  };
  // All cases run on one server and one tree, so each relies on the earlier ones having written
  // nothing.
  for (const Case& c : cases) {
    auto r = s.post(c.command, c.body.dump());
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->status, 422) << c.command << " " << r->body;
    const std::string text = json::parse(r->body).get<std::string>();
    EXPECT_NE(text.find("folder A cannot be placed under "), std::string::npos) << text;
    EXPECT_NE(text.find("own parent or ancestor"), std::string::npos) << text;
    EXPECT_EQ(stored_parent(*s.ws, "A"), std::nullopt) << c.command << ": nothing written";
    // This matters most for the batch that first lifts C to the top level: if that first item had
    // been kept, C's parent would now be NULL instead of B.
    EXPECT_EQ(stored_parent(*s.ws, "C"), "B") << c.command << ": nothing written";
  }
  // A sound move still goes through.
  auto r = s.post("db_update_one", json{{"entity", entity_json(folder("C", "A"))}}.dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(stored_parent(*s.ws, "C"), "A");
}

// The cycle is made with a direct UPDATE because db_update_one and its batch forms refuse such a
// move. The image under B gives the walk something to find beyond the folders themselves.
TEST(HostileInput, AStoredFolderCycleIsWalkedOnce) {
  WorkspaceServer s;
  test::insert(*s.ws, folder("A"));
  test::insert(*s.ws, folder("B", "A"));
  test::insert(*s.ws, test::row("img", db::EntityKind::File, "B", "image"));
  // As an older build could leave it: A under B under A.
  test::exec(*s.ws, "UPDATE entities SET parentId = 'B' WHERE id = 'A'");
  // The depth of 4000000000 still fits an unsigned 32-bit number but is far too large to act as a
  // bound, so the walk has to end by noticing folders it has already visited.
  for (const char* command : {"db_search", "db_get_layout_descriptors"}) {
    // Before 2026-12-17 the walk went round the cycle to the depth asked.
    auto r = s.post(command, search_body({{"parentId", "A"}, {"subfolderDepth", 4000000000u}}).dump(), 60);
    ASSERT_TRUE(r) << command << " did not answer";
    EXPECT_EQ(r->status, 200) << command << ": " << r->body;
  }
  auto r = s.post("db_search", search_body({{"parentId", "A"}, {"subfolderDepth", 4000000000u}}).dump(), 60);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // B and img each appear once. A is the folder searched from and is not listed, even though the
  // cycle also makes it a child of B.
  EXPECT_EQ(test::ids_of(json::parse(r->body)), (std::vector<std::string>{"B", "img"}));
}

// A column name cannot be bound as a parameter, so it is joined into the SQL text; pass only fixed
// column names. The id is bound. Both a NULL column and a failed column read give nullopt.
std::optional<std::string> stored_text(db::WorkspaceDb& db, const std::string& id, const std::string& column) {
  auto r = db.checkout_reader();
  auto st = (*r)->prepare("SELECT " + column + " FROM entities WHERE id = ?1");
  EXPECT_TRUE(st && st->bind_text(1, id) && *st->step());
  auto p = st->get_optional_text(0);
  return p && *p ? std::optional<std::string>(std::string(**p)) : std::nullopt;
}

// The image starts with valid contentTags and no other JSON field set, so a refused write can be
// told from one that replaced or cleared the old value.
TEST(HostileInput, AJsonFieldThatIsNotJsonIsRefusedByName) {
  WorkspaceServer s;
  auto image = test::row("i1", db::EntityKind::File, std::nullopt, "image");
  image.contentTags = R"(["t1"])";
  test::insert(*s.ws, image);
  // Before 2026-12-17 each was stored, and the workspace's graph failed from then on.
  const std::pair<const char*, const char*> cases[] = {
      {"contentTags", "{{{"}, {"colorPalette", "[["}, {"customMetadata", "{\"a\":"}, {"roots", ""}};
  for (const auto& [field, value] : cases) {
    json e = entity_json(image);
    e[field] = value;
    for (const char* command : {"db_update_one", "db_bulk_upsert"}) {
      // The two commands wrap the entity differently: one object under "entity", or a list under
      // "items". The braces around e make a one-element array, because e is an object and not a
      // key and value pair.
      const json body = std::string(command) == "db_update_one" ? json{{"entity", e}} : json{{"items", {e}}};
      auto r = s.post(command, body.dump());
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 422) << command << " " << field << " " << r->body;
      EXPECT_NE(json::parse(r->body).get<std::string>().find(std::string("field `") + field + "` of entity i1 is not valid JSON"),
                std::string::npos)
          << r->body;
    }
    EXPECT_EQ(stored_text(*s.ws, "i1", "contentTags"), R"(["t1"])") << field << ": nothing written";
    // Checks that the refused field is still NULL. contentTags had a value from the start and is
    // compared above, so for that case colorPalette is looked at instead.
    EXPECT_EQ(stored_text(*s.ws, "i1", field == std::string("contentTags") ? "colorPalette" : field), std::nullopt);
  }
}

TEST(HostileInput, ATextPastTheRecordsCapIsRefusedByName) {
  WorkspaceServer s;
  auto image = test::row("i1", db::EntityKind::File, std::nullopt, "image");
  test::insert(*s.ws, image);
  struct Case {
    const char* field;
    std::size_t bytes;
    int status;
  };
  // Tests both sides of the limit: a text of exactly the cap is accepted and one byte more is
  // refused. The notes case, 10u << 20, is 10485760 bytes, ten times the cap.
  const Case cases[] = {{"description", db::MAX_ENTITY_TEXT_BYTES, 200},
                        {"description", db::MAX_ENTITY_TEXT_BYTES + 1, 422},
                        {"notes", 10u << 20, 422},
                        {"name", db::MAX_ENTITY_TEXT_BYTES + 1, 422}};
  for (const Case& c : cases) {
    json e = entity_json(image);
    e[c.field] = std::string(c.bytes, 'd');
    auto r = s.post("db_update_one", json{{"entity", e}}.dump(), 60);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.field << " " << c.bytes;
    if (c.status == 422) {
      // The whole message is compared, including the field name, the entity id and the real
      // length. The limit is written out as a number, so changing the cap means changing this text
      // as well.
      EXPECT_EQ(json::parse(r->body),
                fmt::format("invalid args `entity` for command `db_update_one`: field `{}` of entity i1 is too long: {} "
                            "bytes, at most 1048576",
                            c.field, c.bytes));
    }
  }
  EXPECT_EQ(stored_text(*s.ws, "i1", "notes"), std::nullopt) << "nothing written";
}

// As an older build or an archive could leave them: before 2026-12-17 each
// made every layout of the workspace fail, and a palette that is not JSON
// every entity list.
TEST(HostileInput, AStoredValueOfTheWrongTypeCostsItsOwnCell) {
  WorkspaceServer s;
  for (const char* id : {"i1", "i2", "i3"}) test::insert(*s.ws, test::row(id, db::EntityKind::File, std::nullopt, "image"));
  test::exec(*s.ws, "UPDATE entities SET description = randomblob(10 * 1024 * 1024) WHERE id = 'i1'");
  // SQLite keeps these as they are whatever the column's declared type: text that does not look
  // like a number stays text, and a blob is never converted. The bad types therefore really reach
  // the reader.
  test::exec(*s.ws, "UPDATE entities SET width = 'wide', colorPalette = X'00' WHERE id = 'i2'");
  test::exec(*s.ws, "UPDATE entities SET id = NULL WHERE id = 'i3'");
  json body = search_body(json::object());
  body.erase("scope");
  auto r = s.post("db_get_layout_descriptors", body.dump(), 60);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
  const json cells = json::parse(r->body);
  ASSERT_TRUE(cells.is_array());
  // Of the three rows only i3, whose id is now NULL, drops out. i1 and i2 keep their cells despite
  // the bad values in them.
  ASSERT_EQ(cells.size(), 2u) << "the row without an id has no cell";
  for (const json& c : cells) {
    EXPECT_TRUE(c["width"].is_null()) << c.dump();
    EXPECT_TRUE(c["primaryColor"].is_null()) << c.dump();
  }
  // A palette that is not JSON costs nothing but its own colour.
  test::exec(*s.ws, "UPDATE entities SET description = NULL, width = NULL, colorPalette = '[[' WHERE id IN ('i1', 'i2')");
  // Takes out the row without an id, so the list read below depends only on how the malformed
  // palette is handled.
  test::exec(*s.ws, "DELETE FROM entities WHERE id IS NULL");
  r = s.post("db_get_many_image", "{}", 60);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body.substr(0, 300);
}

// Before 2026-12-18 one such row made db_get_many_image, db_search and the
// graph skeleton answer "workspace database operation failed" for every row
// of the workspace; now the bad value is read as absent and each field's
// first is logged, once.
TEST(HostileInput, AStoredValueOfTheWrongTypeCostsItsOwnField) {
  std::vector<std::string> logged;
  std::mutex logged_mu;
  // The sink can be called from server threads, so the list is filled under a mutex. Only messages
  // about values read as absent are kept; other log lines would disturb the counts.
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) {
    std::lock_guard lock(logged_mu);
    if (m.find("is read as absent") != std::string_view::npos) logged.emplace_back(m);
  });
  WorkspaceServer s;
  for (const char* id : {"i1", "i2", "i3", "i4", "i5"})
    test::insert(*s.ws, test::row(id, db::EntityKind::File, std::nullopt, "image"));
  test::exec(*s.ws, "UPDATE entities SET description = randomblob(10 * 1024 * 1024) WHERE id = 'i1'");
  // Two rows get the same three bad fields on purpose: a log line per row would then show up as
  // more than one for a field.
  test::exec(*s.ws, "UPDATE entities SET width = 'wide', isDir = 'yes', colorPalette = X'00' WHERE id IN ('i2', 'i3')");
  test::exec(*s.ws, "UPDATE entities SET name = X'C328', createdAt = X'41' WHERE id = 'i4'");
  test::exec(*s.ws, "UPDATE entities SET id = X'6935' WHERE id = 'i5'");
  json search = search_body(json::object());
  search.erase("scope");
  for (int round = 0; round < 2; ++round)
    for (const char* command : {"db_get_many_image", "db_search"}) {
      auto r = s.post(command, std::string(command) == "db_search" ? search.dump() : "{}", 60);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << command << ": " << r->body.substr(0, 300);
      json rows = json::parse(r->body);
      // Accepts a bare array as well as an object that holds the rows under "items" or "entities".
      if (rows.is_object()) rows = rows.contains("items") ? rows["items"] : rows["entities"];
      ASSERT_TRUE(rows.is_array()) << command << ": " << r->body.substr(0, 300);
      std::map<std::string, json> by_id;
      // Keyed by id, so the size below counts distinct ids. A row whose id came back as null would
      // throw here, as null does not convert to a string.
      for (const json& e : rows) by_id[e["id"]] = e;
      // Five rows were inserted and i5's id was turned into a blob, which leaves four.
      ASSERT_EQ(by_id.size(), 4u) << command << ": the row without a text id is left out";
      EXPECT_TRUE(by_id["i1"]["description"].is_null()) << command;
      EXPECT_TRUE(by_id["i2"]["width"].is_null()) << command;
      EXPECT_TRUE(by_id["i3"]["isDir"].is_null()) << command;
      EXPECT_EQ(by_id["i3"]["colorPalette"], nullptr) << command;
      EXPECT_TRUE(by_id["i4"]["name"].is_null()) << command;
    }
  auto sk = s.post("db_get_workspace_graph_skeleton", json{{"args", {{"workspaceId", "w1"}}}}.dump(), 60);
  ASSERT_TRUE(sk);
  EXPECT_EQ(sk->status, 200) << sk->body.substr(0, 300);
  log::set_test_sink({});
  for (const char* field : {"description", "width", "isDir", "colorPalette", "name", "createdAt"}) {
    const auto n = std::count_if(logged.begin(), logged.end(), [&](const std::string& m) {
      return m.find(fmt::format("field {} is", field)) != std::string::npos;
    });
    // width is bad in two rows and both commands run twice, so logging per row and per read could
    // give 2 x 4 = 8 lines. The check sets an upper bound only: a field with no line at all also
    // passes.
    EXPECT_LE(n, 1) << field << ": logged once, not per row or per read";
  }
}

// Before 2026-12-17 a pattern past the engine's ceiling answered
// "workspace database operation failed".
TEST(HostileInput, APatternPastTheEnginesCeilingNamesIt) {
  WorkspaceServer s;
  test::insert(*s.ws, test::row("i1", db::EntityKind::File, std::nullopt, "image"));
  // Two inputs end up as match patterns, a filter's value and a scope's path, and both must give
  // the same refusal. 50000 bytes is SQLite's default ceiling for a LIKE or GLOB pattern.
  json by_source = search_body(json::object());
  by_source.erase("scope");
  by_source["filters"] = json::array({{{"type", "source"}, {"value", std::string(60000, 's')}}});
  json by_path = search_body({{"path", "/" + std::string(60000, 'p')}});
  for (const json& body : {by_source, by_path}) {
    auto r = s.post("db_search", body.dump(), 60);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    EXPECT_EQ(json::parse(r->body), "a text to match is too long: its pattern passes 50000 bytes");
  }
  // Below the ceiling it still answers.
  by_source["filters"][0]["value"] = std::string(40000, 's');
  auto r = s.post("db_search", by_source.dump(), 60);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

// 100,000 ids in one request: before 2026-12-17 anything past the engine's
// 32,766 parameters answered "workspace database operation failed".
TEST(HostileInput, ListsOfAHundredThousandIdsAreAnswered) {
  // One recursive INSERT makes the 50,000 rows i0 to i49999, all of them red image files, which
  // avoids as many single inserts.
  WorkspaceServer s;
  test::exec(*s.ws,
             "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 49999) INSERT INTO entities "
             "(id, kind, workspaceId, fileType, colorLabel, createdAt, updatedAt) SELECT 'i' || x, 'file', 'w1', "
             "'image', 'red', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n");
  json ids = json::array();
  // Known and unknown ids alternate: 0 gives i0, 1 gives missing0, 99998 gives i49999 and 99999
  // gives missing49999. Exactly half of the 100,000 exist, hence the 50000 expected below.
  for (int i = 0; i < 100000; ++i) ids.push_back((i % 2 ? "missing" : "i") + std::to_string(i / 2));
  json labels = json::array();
  // Only the first label, red, matches any row, and it matches all of them. The filter thus
  // removes nothing, but its 40,000 values pass the parameter ceiling on their own, next to the id
  // list.
  for (int i = 0; i < 40000; ++i) labels.push_back(i ? "label" + std::to_string(i) : "red");

  json search = search_body({{"ids", ids}});
  search["projection"] = {"id"};
  // Must be at least 50000, or the limit would cut the result that is counted below.
  search["limit"] = 100000;
  search["filters"] = json::array({{{"type", "colorLabel"}, {"values", labels}}});
  auto r = s.post("db_search", search.dump(), 120);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 200);
  EXPECT_EQ(json::parse(r->body).size(), 50000u);

  r = s.post("db_get_entities_by_ids", json{{"ids", ids}, {"projection", {"id"}}}.dump(), 120);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 200);
  EXPECT_EQ(json::parse(r->body).size(), 50000u);

  r = s.post("db_get_link_container_items_by_ids", json{{"containerIds", ids}}.dump(), 120);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
  // Every stored row is a plain file, so no id stands for a link container. The answer is an empty
  // list, not an error.
  EXPECT_EQ(json::parse(r->body), json::array());
}

// Before 2026-12-17 a term repeated 1,000 times took 0.4 s, 8,000 times 22 s.
TEST(HostileInput, RepeatedTermsGoOnceAndLongQueriesAreRefused) {
  WorkspaceServer s;
  for (const char* id : {"i1", "i2"}) {
    auto e = test::row(id, db::EntityKind::File, std::nullopt, "image");
    e.name = std::string(id) == "i1" ? "img one" : "other";
    test::insert(*s.ws, e);
  }
  const auto search = [&](const std::string& query) {
    json body = search_body(json::object());
    body.erase("scope");
    body["query"] = query;
    return s.post("db_search", body.dump(), 60);
  };
  std::string repeated;
  // 1000 times 4 bytes is 4000, just under the 4096-byte limit on the search text, so the query is
  // accepted and the repeats themselves are put to the test.
  for (int i = 0; i < 1000; ++i) repeated += "img ";
  auto r = search(repeated);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(test::ids_of(json::parse(r->body)), (std::vector<std::string>{"i1"}));

  std::string many;
  // 65 different words, w0 to w64, take only 250 bytes, so the word limit alone can refuse this
  // query.
  for (int i = 0; i < 65; ++i) many += "w" + std::to_string(i) + " ";
  std::string too_long;
  // 1100 times 5 bytes is 5500, past the length limit, while the text repeats just two different
  // words. The refusal must therefore come from the length.
  for (int i = 0; i < 1100; ++i) too_long += "a OR ";
  r = search(too_long);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body), "the search text is too long: 5500 bytes, at most 4096");
  r = search(many);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body), "the search text has too many words: 65 different ones, at most 64");
}

// Before 2026-12-17 the assessment answered openAsIs and integrityOk for an
// empty file that the workspace switch refuses as corrupt.
TEST(HostileInput, AnEmptyDatabaseIsAssessedAsTheSwitchSeesIt) {
  WorkspaceServer s;
  test::TempDir root;
  // Creates a file of zero bytes. SQLite opens such a file as a valid empty database, so a plain
  // open or integrity check would not report it; the assessment has to notice the emptiness
  // itself.
  std::ofstream(root.path() / "lumora-db.sqlite").close();
  auto r = s.post("backup_assess_workspace_db", json{{"workspaceRoot", root.path().string()}}.dump());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const json a = json::parse(r->body);
  EXPECT_EQ(a["action"]["type"], "noBackupAvailable");
  EXPECT_EQ(a["diagnostics"]["dbPresent"], true);
  EXPECT_EQ(a["diagnostics"]["integrityOk"], false);
  EXPECT_EQ(a["diagnostics"]["integrityError"], "file is empty or not a database");
}

// A read that never ends on its own, and what it answered.
std::atomic<int> endless_reads_done{0};
// A plain string without a lock: endless_read writes it before it raises the atomic counter, so a
// test may read it only after it has seen the counter go up.
std::string endless_read_answer;

// The recursive query has no end condition, and count(*) must consume every row before it can
// return one, so a single step() blocks until it is interrupted from outside. The interruption
// comes back as an error from step(), and with_workspace_db hands it on as the text that the tests
// compare.
Result<std::string, std::string> endless_read(db::WorkspaceDbState& state) {
  auto r = db::commands::with_workspace_db(state, [](db::WorkspaceDb& db) -> Result<std::string, db::DbError> {
    auto reader = db.checkout_reader();
    if (!reader) return Err<db::DbError>{std::move(reader).error()};
    auto st = (*reader)->prepare("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    if (!st) return Err<db::DbError>{std::move(st).error()};
    auto row = st->step();
    if (!row) return Err<db::DbError>{std::move(row).error()};
    return std::string("finished");
  });
  endless_read_answer = r ? *r : r.error();
  ++endless_reads_done;
  return r;
}

// Passed to the WorkspaceServer constructor to add the command to its registry. The state is
// injected and not read from the request, which is why the tests can post an empty object.
void add_endless_read(dispatch::CommandRegistry& reg) {
  reg.add(dispatch::Mode::Async, "endless_read", endless_read, dispatch::inject<db::WorkspaceDbState>("state"));
}

// The client waits up to 120 seconds, far longer than the 300 ms deadline, so it is the server
// that ends the request. The configured value appears in the expected message.
TEST(HostileInput, AReadPastItsDeadlineIsStoppedAndSaysWhy) {
  platform::TransportOptions options;
  options.read_deadline = std::chrono::milliseconds(300);
  WorkspaceServer s(options, add_endless_read);
  auto r = s.post("endless_read", "{}", 120);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body), "the request was stopped: it ran past its 300 ms deadline");
  // Its reader came back: every reader still answers.
  for (std::size_t i = 0; i < s.ws->reader_count() + 1; ++i) {
    // The loop sends one request more than there are readers, one after another, so a pool that
    // hands them out in turn is gone through completely.
    auto again = s.post("db_get_many_image", "{}");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
  }
}

TEST(HostileInput, AReadWhoseClientHasGoneIsStopped) {
  WorkspaceServer s(platform::TransportOptions{}, add_endless_read);
  // The counter is global and other tests in the same process raise it too, so the wait compares
  // against its value at the start and not against zero.
  const int before = endless_reads_done.load();
  EXPECT_FALSE(s.post("endless_read", "{}", 1)) << "the client gives up after a second";
  // Well inside the 30 s deadline.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The request has already failed on the client's side, so the counter is the only sign that the
  // handler has returned. The 20-second limit keeps a stop by the default deadline from passing
  // for this one.
  while (endless_reads_done.load() == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Has to be an ASSERT: if the read were still running, endless_read_answer could be written
  // while the next line reads it.
  ASSERT_EQ(endless_reads_done.load(), before + 1);
  EXPECT_EQ(endless_read_answer, "the request was stopped: its client has gone");
}

}  // namespace hostile_input_test
}  // namespace lumora
