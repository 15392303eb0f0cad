/*
 * Tests the commands that edit many entities at once, report which field values a selection
 * shares, and take a tag off all content. Each test seeds rows, calls a command by name through
 * the shared write fixture, and reads columns back as text. Edits and field states stage the
 * selected ids in a temporary table on the writer connection, so several tests check that it is
 * left empty or that an earlier selection does not leak into the next call. The last test covers
 * the tag list parsers on their own.
 */
#include "db/commands/bulk_metadata.hpp"

#include <gtest/gtest.h>

#include "db/commands/write_fixture.hpp"

namespace lumora::db::commands {
namespace {

using nlohmann::json;

struct BulkMetadata : test::WriteFixture {
  json bulk(json ids, json fields, json mode = nullptr) {
    json args = {{"ids", std::move(ids)}, {"fields", std::move(fields)}};
    // A null mode leaves the argument out altogether, so these calls exercise the command's
    // default.
    if (!mode.is_null()) args["contentTagsMode"] = std::move(mode);
    return ok("db_bulk_update_metadata", std::move(args));
  }
  json states(json ids) { return ok("db_get_bulk_field_states", {{"ids", std::move(ids)}}); }
  // Temporary tables belong to one connection, so the count has to go through the writer. It gives
  // -1 when the table does not exist, so a result of 0 also proves that staging took place.
  std::int64_t staged_ids() {
    auto w = ws->lock_writer();
    auto st = (*w)->prepare("SELECT COUNT(*) FROM temp._bulk_ids");
    if (!st) return -1;
    EXPECT_TRUE(*st->step());
    return *st->get_int64(0);
  }
  // The value is pasted in as SQL, so callers pass NULL bare and put their own quotes around
  // texts.
  void set_tags(const std::string& id, const std::string& sql_value) {
    exec("UPDATE entities SET contentTags = " + sql_value + " WHERE id = '" + id + "'");
  }
};

TEST_F(BulkMetadata, WritesEverySelectedRowWithOneStampAndCountsTheIdsGiven) {
  put_rows({"a", "b", "c", "other"});
  auto trashed = row("d");
  trashed.deletedAt = "2026-01-05T00:00:00.000Z";
  put(trashed);
  // The result is the number of ids given, not of rows changed: "a" counts twice and "missing"
  // counts too, which makes 6 for four updated rows. The trashed "d" is edited like the others.
  EXPECT_EQ(bulk({"a", "b", "c", "a", "d", "missing"}, {{"rating", 4}}), 6);
  for (const char* id : {"a", "b", "c", "d"}) EXPECT_EQ(col("rating", id), "4") << id;
  EXPECT_EQ(col("rating", "other"), "<null>");
  // One distinct value means the stamp is taken once for the whole edit, not once per row.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT updatedAt) FROM entities WHERE id IN ('a','b','c','d')"), 1);
  EXPECT_NE(col("updatedAt", "a"), "2026-01-02T00:00:00.000Z");
  EXPECT_EQ(col("updatedAt", "other"), "2026-01-02T00:00:00.000Z");
  EXPECT_EQ(staged_ids(), 0);
}

TEST_F(BulkMetadata, EachFieldRuleTurnsTheJsonValueIntoItsColumnValue) {
  struct Case {
    json fields;
    const char* column;
    const char* stored;  // quote() of the column
  } cases[] = {
      {{{"rating", "4"}}, "rating", "NULL"},
      {{{"rating", 2.5}}, "rating", "NULL"},
      {{{"rating", true}}, "rating", "NULL"},
      {{{"rating", -3}}, "rating", "-3"},
      {{{"rating", 18446744073709551615ull}}, "rating", "NULL"},
      {{{"favourite", true}}, "favourite", "1"},
      {{{"favourite", false}}, "favourite", "0"},
      {{{"favourite", 1}}, "favourite", "1"},
      {{{"isNSFW", 7}}, "isNSFW", "7"},
      {{{"isNSFW", "yes"}}, "isNSFW", "NULL"},
      {{{"notes", 5}}, "notes", "'5'"},
      {{{"description", true}}, "description", "'true'"},
      {{{"sourceUrl", nullptr}}, "sourceUrl", "NULL"},
      {{{"customMetadata", {{"k", 1}}}}, "customMetadata", "'{\"k\":1}'"},
      {{{"contentTags", {"a", "b"}}}, "contentTags", "'[\"a\",\"b\"]'"},
      {{{"colorLabel", "red"}}, "colorLabel", "'red'"},
  };
  put_rows({"a"});
  for (const auto& c : cases) {
    // Starting from a marker text shows that a NULL result was really written and not just left
    // over. Rating takes any integer that fits, even -3, while a string, a fraction, a boolean or
    // a number beyond 64-bit signed range becomes NULL. Text columns keep other JSON values as
    // their JSON text, so 5 becomes '5'.
    exec(std::string("UPDATE entities SET ") + c.column + " = 'before' WHERE id = 'a'");
    EXPECT_EQ(bulk({"a"}, c.fields), 1);
    EXPECT_EQ(text(std::string("SELECT quote(") + c.column + ") FROM entities WHERE id = 'a'"), c.stored)
        << c.fields.dump();
  }
}

TEST_F(BulkMetadata, TagModesReplaceAddAndRemove) {
  struct Case {
    const char* stored;  // SQL value before
    json tags;
    json mode;
    const char* after;
  } cases[] = {
      {"'[\"x\"]'", {"a", "b"}, nullptr, "[\"a\",\"b\"]"},
      {"'[\"x\"]'", {"a"}, "replace", "[\"a\"]"},
      {"'[\"a\",\"b\"]'", {"b", "c"}, "add", "[\"a\",\"b\",\"c\"]"},
      {"NULL", {"b", "c"}, "add", "[\"b\",\"c\"]"},
      {"'not json'", {"b"}, "add", "[\"b\"]"},
      {"'[\"a\"]'", "[\"b\",\"c\"]", "add", "[\"a\",\"b\",\"c\"]"},  // a list sent as text
      {"'[\"a\"]'", {"b", 3, "b"}, "add", "[\"a\",\"b\"]"},  // non-strings passed over, b attached once
      {"'[\"a\",\"b\"]'", {"a"}, "remove", "[\"b\"]"},
      {"'[\"a\",\"b\",\"a\"]'", {"a", "z"}, "remove", "[\"b\"]"},
      {"'[\"b\"]'", {"a"}, "remove", "[\"b\"]"},
  };
  // With no mode the list is replaced. Adding keeps the stored order and appends what is new, and
  // a stored value that can't be read counts as an empty list. Removing drops every occurrence of
  // the tag and ignores tags that are not there.
  for (const auto& c : cases) {
    put(row("r"));
    set_tags("r", c.stored);
    EXPECT_EQ(bulk({"r"}, {{"contentTags", c.tags}}, c.mode), 1);
    EXPECT_EQ(col("contentTags", "r"), c.after) << c.stored << " " << c.tags.dump() << " " << c.mode.dump();
    // Every merged row is rewritten and stamped, changed or not.
    EXPECT_NE(col("updatedAt", "r"), "2026-01-02T00:00:00.000Z");
    // The next round needs a fresh row with the seeded timestamp, or the stamp check would pass on
    // the previous round's value.
    exec("DELETE FROM entities WHERE id = 'r'");
  }
}

TEST_F(BulkMetadata, MergeWithNoUsableListOrAnUnknownModeStillWritesTheOtherFields) {
  struct Case {
    json tags;
    json mode;
  } cases[] = {{json::array(), "add"}, {5, "add"}, {"not a list", "remove"}, {{"z"}, "ADD"}, {{"z"}, "merge"}};
  // An unusable list or an unknown mode drops only the tag change. Modes are case-sensitive, and
  // "ADD" must not fall back to replacing, which would leave ["z"] here.
  for (const auto& c : cases) {
    put(row("r"));
    set_tags("r", "'[\"a\"]'");
    EXPECT_EQ(bulk({"r"}, {{"contentTags", c.tags}, {"rating", 2}}, c.mode), 1);
    EXPECT_EQ(col("contentTags", "r"), "[\"a\"]") << c.tags.dump() << " " << c.mode.dump();
    EXPECT_EQ(col("rating", "r"), "2");
    exec("DELETE FROM entities WHERE id = 'r'");
  }
}

TEST_F(BulkMetadata, AnyKeyOutsideTheElevenFieldsWritesNothing) {
  put_rows({"a"});
  // The whole key has to equal a listed field, so one that merely starts with "rating" is refused,
  // and so are real columns such as name and updatedAt. The valid rating beside it must not be
  // written either.
  for (const char* key : {"title", "Rating", "rating = 1, name", "updatedAt", "name"}) {
    EXPECT_EQ(fails("db_bulk_update_metadata", {{"ids", {"a"}}, {"fields", {{key, 1}, {"rating", 5}}}}),
              std::string("invalid bulk metadata field: ") + key);
  }
  EXPECT_EQ(col("rating", "a"), "<null>");
  EXPECT_EQ(col("updatedAt", "a"), "2026-01-02T00:00:00.000Z");
}

TEST_F(BulkMetadata, NothingToDoAnswersZeroWithoutOpeningTheDatabase) {
  // With the workspace closed, an answer of 0 can only come from a check made before the database
  // is asked for. The last call has both ids and fields, so it gets as far as the missing
  // workspace.
  close_workspace();
  EXPECT_EQ(bulk(json::array(), {{"rating", 1}}), 0);
  EXPECT_EQ(bulk({"a"}, json::object()), 0);
  EXPECT_EQ(fails("db_bulk_update_metadata", {{"ids", {"a"}}, {"fields", {{"rating", 1}}}}), "no workspace open");
}

TEST_F(BulkMetadata, ArgumentsOfTheWrongShapeAreArgumentErrors) {
  EXPECT_EQ(fails("db_bulk_update_metadata", {{"ids", {"a"}}, {"fields", {1, 2}}}),
            "invalid args `fields` for command `db_bulk_update_metadata`: invalid type: sequence, expected a map");
  EXPECT_EQ(fails("db_bulk_update_metadata", {{"ids", {1}}, {"fields", {{"rating", 1}}}}),
            "invalid args `ids` for command `db_bulk_update_metadata`: invalid type: integer `1`, expected a string");
}

TEST_F(BulkMetadata, AFailingRowRollsTheWholeEditBack) {
  put_rows({"a", "b", "c"});
  // Only the row "c" is made to fail. The updates of "a" and "b" are fine by themselves, so they
  // stay NULL only because the whole edit is one transaction.
  fail_when("BEFORE UPDATE", "NEW.id = 'c'");
  EXPECT_EQ(fails("db_bulk_update_metadata", {{"ids", {"a", "b", "c"}}, {"fields", {{"rating", 4}}}}),
            "workspace database operation failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE rating IS NOT NULL"), 0);
  exec("DROP TRIGGER temp.inject_failure");
  // The next call starts from an empty selection.
  EXPECT_EQ(bulk({"b"}, {{"rating", 1}}), 1);
  // Had the failed call left its ids staged, this edit would have rated "a" as well.
  EXPECT_EQ(col("rating", "a"), "<null>");
}

TEST_F(BulkMetadata, FieldStatesTellCommonFromMixed) {
  struct Case {
    const char* column;
    const char* first;  // SQL values
    const char* second;
    json state;
  } cases[] = {
      {"rating", "3", "3", {{"type", "common"}, {"value", 3}}},
      {"rating", "3", "NULL", {{"type", "mixed"}}},
      {"rating", "3", "4", {{"type", "mixed"}}},
      {"rating", "NULL", "NULL", {{"type", "common"}, {"value", nullptr}}},
      {"favourite", "1", "1", {{"type", "common"}, {"value", true}}},
      {"isNSFW", "0", "0", {{"type", "common"}, {"value", false}}},
      {"favourite", "2", "2", {{"type", "common"}, {"value", nullptr}}},
      {"contentTags", "'[\"a\"]'", "'[\"a\"]'", {{"type", "common"}, {"value", "[\"a\"]"}}},
      {"notes", "'n'", "'m'", {{"type", "mixed"}}},
  };
  // NULL is compared like any other value: two NULLs are common, but NULL beside 3 is mixed. The
  // flag columns come back as booleans for 0 and 1 and as null for anything else, such as 2. Tags
  // come back as their stored text, not as an array.
  for (const auto& c : cases) {
    put_rows({"x", "y"});
    exec(std::string("UPDATE entities SET ") + c.column + " = " + c.first + " WHERE id = 'x'");
    exec(std::string("UPDATE entities SET ") + c.column + " = " + c.second + " WHERE id = 'y'");
    auto s = states({"x", "y"});
    // Every field gets a state, including those no row has set; description stands for these
    // below.
    EXPECT_EQ(s.size(), 11u);
    EXPECT_EQ(s[c.column], c.state) << c.column << " " << c.first << " " << c.second;
    EXPECT_EQ(s["description"], json({{"type", "common"}, {"value", nullptr}}));
    exec("DELETE FROM entities");
  }
  EXPECT_EQ(staged_ids(), 0);
}

TEST_F(BulkMetadata, FieldStatesWriteTypeFirst) {
  put_rows({"x"});
  exec("UPDATE entities SET rating = 2 WHERE id = 'x'");
  const json payload = {{"ids", {"x"}}};
  const auto* entry = fx.reg.find("db_get_bulk_field_states");
  ASSERT_NE(entry, nullptr);
  auto a = entry->run(dispatch::Call{"db_get_bulk_field_states", &payload, &fx.app, "main"});
  ASSERT_TRUE(a.ok) << a.body;
  // Matching the body's text from its first character fixes description as the first field, and
  // type ahead of value within it.
  EXPECT_EQ(a.body.rfind("{\"description\":{\"type\":\"common\",\"value\":null},", 0), 0u) << a.body;
  EXPECT_NE(a.body.find("\"rating\":{\"type\":\"common\",\"value\":2}"), std::string::npos) << a.body;
}

TEST_F(BulkMetadata, FieldStatesOfNoRowsAreCommonNull) {
  const json common_null = {{"type", "common"}, {"value", nullptr}};
  put_rows({"x"});
  // Ids that match no row and an empty selection must give the same answer.
  for (const json& ids : {json::array({"missing", "gone"}), json::array()}) {
    auto s = states(ids);
    ASSERT_EQ(s.size(), 11u) << ids.dump();
    for (auto f : BULK_FIELDS) EXPECT_EQ(s[std::string(f)], common_null) << f << " " << ids.dump();
  }
  close_workspace();
  // An empty selection is answered without a database, so it works even after the workspace is
  // closed.
  EXPECT_EQ(states(json::array()).size(), 11u);
}

TEST_F(BulkMetadata, RemovingATagRewritesOnlyTheListsHoldingIt) {
  put_rows({"a", "b", "c", "d", "e"});
  auto trashed = row("t");
  trashed.deletedAt = "2026-01-05T00:00:00.000Z";
  put(trashed);
  auto elsewhere = row("o");
  elsewhere.workspaceId = "w2";
  put(elsewhere);
  set_tags("a", "'[\"t1\",\"t2\"]'");
  set_tags("b", "'[\"t2\"]'");
  // This text contains the quoted id but is not a JSON list, so it must be left exactly as it is
  // and not replaced by an empty one.
  set_tags("c", "'not json but \"t1\"'");
  set_tags("d", "'[\"T1\",\"xt1\"]'");  // the pattern matches case-blind; the ids do not
  set_tags("e", "'[\"t1\",\"t1\"]'");
  set_tags("t", "'[\"t1\"]'");
  set_tags("o", "'[\"t1\"]'");
  // The three rewritten rows are "a", "e" and the trashed "t". "b" does not hold the tag, "c" and
  // "d" only look as if they do, and "o" lies in another workspace.
  EXPECT_EQ(ok("db_remove_tag_from_all_content", {{"workspaceId", "w1"}, {"tagId", "t1"}}), 3);
  EXPECT_EQ(col("contentTags", "a"), "[\"t2\"]");
  // Both occurrences go, and a list that runs empty is stored as [] and not as NULL.
  EXPECT_EQ(col("contentTags", "e"), "[]");
  EXPECT_EQ(col("contentTags", "t"), "[]");
  EXPECT_EQ(col("contentTags", "o"), "[\"t1\"]");
  // Rows without a real match keep their old timestamp, so a rewrite with the same content would
  // be caught too.
  for (const char* id : {"b", "c", "d", "o"}) EXPECT_EQ(col("updatedAt", id), "2026-01-02T00:00:00.000Z") << id;
  EXPECT_EQ(col("contentTags", "c"), "not json but \"t1\"");
}

TEST(BulkFieldValue, ParsersOfTagLists) {
  // The argument is a JSON string holding a list, not a list. One number inside such a text voids
  // all of it, whereas a real array, as in the next check, just loses its non-string members.
  EXPECT_EQ(parse_tag_list(json("[\"a\",1]")), std::vector<std::string>{});  // a text must be a list of strings
  EXPECT_EQ(parse_tag_list(json::array({"a", 1, "b"})), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parse_tag_list(json({{"a", 1}})), std::vector<std::string>{});
  // No value, an empty text and a JSON object all read as no tags, so callers need no separate
  // error path for old or odd column contents.
  EXPECT_EQ(parse_stored_tags(std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(parse_stored_tags(""), std::vector<std::string>{});
  EXPECT_EQ(parse_stored_tags("{\"a\":1}"), std::vector<std::string>{});
  // A quote inside a tag is escaped, so the text written to the column can be parsed again.
  EXPECT_EQ(tag_list_text({"a", "b\"c"}), "[\"a\",\"b\\\"c\"]");
}

}  // namespace
}  // namespace lumora::db::commands
