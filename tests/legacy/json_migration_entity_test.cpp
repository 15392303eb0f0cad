#include "legacy/json_migration_entity.hpp"

#include <gtest/gtest.h>

namespace lumora::legacy {
namespace {

using nlohmann::json;

std::string read_error(const json& v) {
  auto r = json_entity_from_value(v);
  return r ? std::string("ok") : r.error();
}

JsonEntity read_ok(const json& v) {
  auto r = json_entity_from_value(v);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::move(r).value() : JsonEntity{};
}

json nulls(std::size_t n) { return json(std::vector<json>(n, nullptr)); }

TEST(JsonEntityRead, EmptyObjectAndNullArrayAreAllAbsent) {
  for (const json& v : {json::object(), nulls(55)}) {
    JsonEntity e = read_ok(v);
    EXPECT_FALSE(e.id);
    EXPECT_FALSE(e.kind);
    EXPECT_FALSE(e.preferences);
    EXPECT_FALSE(e.imageAdjustments);
    EXPECT_FALSE(e.weight);
  }
}

TEST(JsonEntityRead, NullMembersEqualMissingOnes) {
  json v = json::object();
  for (auto k : JSON_ENTITY_KEYS) v[std::string(k)] = nullptr;
  JsonEntity e = read_ok(v);
  EXPECT_FALSE(e.id);
  EXPECT_FALSE(e.isNSFW);
  EXPECT_FALSE(e.contentTags);
}

TEST(JsonEntityRead, KeysAreCaseSensitiveAndUnknownOnesSkipped) {
  JsonEntity e = read_ok(json::parse(R"({"Id":"x","isnsfw":true,"extra":{"a":[1,2]},"more":[{}],"name":"n"})"));
  EXPECT_FALSE(e.id);
  EXPECT_FALSE(e.isNSFW);
  EXPECT_EQ(e.name, "n");
}

struct ErrorCase {
  const char* input;
  const char* message;
};

TEST(JsonEntityRead, ErrorTexts) {
  const ErrorCase cases[] = {
      {R"({"createdAt":1700000000000})", "invalid type: integer `1700000000000`, expected a string"},
      {R"({"updatedAt":5})", "invalid type: integer `5`, expected a string"},
      {R"({"deletedAt":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"lastSyncedAt":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"isDir":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"isDir":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"width":100.0})", "invalid type: floating point `100.0`, expected i64"},
      {R"({"height":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"sizeInBytes":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"weight":"3"})", "invalid type: string \"3\", expected f64"},
      {R"({"rating":[]})", "invalid type: sequence, expected i64"},
      {R"({"name":{}})", "invalid type: map, expected a string"},
      {R"({"width":1.5,"kind":3})", "invalid type: integer `3`, expected a string"},
      {"null", "invalid type: null, expected struct JsonEntity"},
      {R"("x")", "invalid type: string \"x\", expected struct JsonEntity"},
      {"12", "invalid type: integer `12`, expected struct JsonEntity"},
      {"[]", "invalid length 0, expected struct JsonEntity with 55 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(json::parse(c.input)), c.message) << c.input;
  EXPECT_EQ(read_error(nulls(54)), "invalid length 54, expected struct JsonEntity with 55 elements");
  EXPECT_EQ(read_error(nulls(56)), "invalid length 56, expected fewer elements in array");
  json short_bad = nulls(3);
  short_bad[1] = 5;  // a wrong element before the end reports itself first
  EXPECT_EQ(read_error(short_bad), "invalid type: integer `5`, expected a string");
}

TEST(JsonEntityRead, NumbersByKind) {
  JsonEntity e = read_ok(json::parse(
      R"({"width":-5,"sizeInBytes":9223372036854775807,"weight":3,"durationSeconds":-2,"rating":0})"));
  EXPECT_EQ(e.width, -5);
  EXPECT_EQ(e.sizeInBytes, 9223372036854775807LL);
  ASSERT_TRUE(e.weight);
  EXPECT_EQ(*e.weight, 3.0);
  EXPECT_EQ(e.durationSeconds, -2.0);
  EXPECT_EQ(e.rating, 0);
}

TEST(JsonEntityRead, JsonValuesKeptWhole) {
  JsonEntity e =
      read_ok(json::parse(R"({"contentTags":"[\"a\"]","preferences":{},"smartFolders":[],"customMetadata":false})"));
  ASSERT_TRUE(e.contentTags && e.preferences && e.smartFolders && e.customMetadata);
  EXPECT_EQ(*e.contentTags, json("[\"a\"]"));
  EXPECT_TRUE(e.preferences->is_object());
  EXPECT_TRUE(e.smartFolders->is_array());
}

TEST(JsonEntityRead, ArrayFormTakesTimesFromElementsThreeAndFour) {
  json v = nulls(55);
  v[0] = "id1";
  v[1] = "tag";
  v[2] = "created";
  v[3] = "updated";
  v[29] = "deleted";
  v[54] = json::parse(R"({"b":1})");
  JsonEntity e = read_ok(v);
  EXPECT_EQ(e.id, "id1");
  EXPECT_EQ(e.createdAt, "created");
  EXPECT_EQ(e.updatedAt, "updated");
  EXPECT_EQ(e.deletedAt, "deleted");
  ASSERT_TRUE(e.imageAdjustments);
}

// Long texts and JSON values are taken over from the element rather than
// copied; what is read must not change with their length.
TEST(JsonEntityRead, LongTextsAndValuesArriveWhole) {
  const std::string long_text(5000, 'n');
  const std::string long_tag(3000, 't');
  json object = {{"id", "i"}, {"notes", long_text}, {"description", "short"}, {"customMetadata", long_text},
                 {"contentTags", json::array({long_tag, "b"})}, {"preferences", {{"k", long_tag}}}};
  json array = nulls(55);
  array[0] = "i";
  array[23] = "short";
  array[34] = long_text;
  array[35] = json::array({long_tag, "b"});
  array[42] = long_text;
  array[30] = {{"k", long_tag}};
  for (const json& v : {object, array}) {
    JsonEntity e = read_ok(v);
    EXPECT_EQ(e.id, "i");
    EXPECT_EQ(e.notes, long_text);
    EXPECT_EQ(e.description, "short");
    EXPECT_EQ(e.customMetadata, json(long_text));
    EXPECT_EQ(e.contentTags, json::array({long_tag, "b"}));
    EXPECT_EQ(e.preferences, json({{"k", long_tag}}));
    Entity row = entity_row_values(std::move(e));
    EXPECT_EQ(row.notes, long_text);
    EXPECT_EQ(row.customMetadata, long_text);
    EXPECT_EQ(row.contentTags, "[\"" + long_tag + "\",\"b\"]");
    EXPECT_EQ(row.preferences, "{\"k\":\"" + long_tag + "\"}");
  }
  // A long value of the wrong kind is still refused, and reported first
  // by key order as before.
  EXPECT_EQ(read_error(json{{"width", long_text}, {"notes", long_text}}),
            "invalid type: string \"" + long_text + "\", expected i64");
  EXPECT_EQ(read_error(json{{"notes", long_text}, {"rating", 1.5}}),
            "invalid type: floating point `1.5`, expected i64");
}

JsonEntity with(std::optional<std::string> id, std::optional<std::string> kind, bool times = true) {
  JsonEntity e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  if (times) {
    e.createdAt = "c";
    e.updatedAt = "u";
  }
  return e;
}

TEST(JsonEntityKindCheck, FirstProblemInOrder) {
  EXPECT_EQ(check_json_entity_kind(with(std::nullopt, "Nope"), 1), "row 1: missing id");
  EXPECT_EQ(check_json_entity_kind(with("a", std::nullopt), 2), "row 2 (id=a): missing kind");
  EXPECT_EQ(check_json_entity_kind(with("a", "Tag"), 3), "row 3 (id=a): unknown kind \"Tag\"");
  EXPECT_EQ(check_json_entity_kind(with("a", "linkContainer"), 3), "row 3 (id=a): unknown kind \"linkContainer\"");
  EXPECT_EQ(check_json_entity_kind(with("a", ""), 4), "row 4 (id=a): unknown kind \"\"");
  EXPECT_EQ(check_json_entity_kind(with("a", "tag", false), 2), "row 2 (id=a): missing createdAt");
  JsonEntity no_update = with("a", "tag");
  no_update.updatedAt.reset();
  EXPECT_EQ(check_json_entity_kind(no_update, 5), "row 5 (id=a): missing updatedAt");
  for (const char* k : {"user", "workspace", "directory", "file", "tag", "creator", "tagHierarchy", "tagGroup",
                        "tagLink", "tagColorGroup"})
    EXPECT_EQ(check_json_entity_kind(with("a", k), 1), std::nullopt) << k;
  JsonEntity empty = with("", "file");
  empty.createdAt = "";
  empty.updatedAt = "";
  EXPECT_EQ(check_json_entity_kind(empty, 1), std::nullopt);
}

TEST(JsonEntityRowValues, ConvertsFields) {
  JsonEntity e = read_ok(json::parse(R"({
    "id":"f1","kind":"file","createdAt":"c","updatedAt":"u","workspaceId":"w","name":"Ärger.PNG","path":"/photos",
    "preferences":"{\"b\":1,\"a\":2}","gridSettings":{"b":1,"a":[2.5,1e21,-3,true,null]},"customMetadata":true,
    "contentTags":"","weight":2,"favourite":false,"isNSFW":true})"));
  Entity row = entity_row_values(e);
  EXPECT_EQ(row.id, "f1");
  EXPECT_EQ(row.kind, EntityKind::File);
  EXPECT_EQ(row.nameLower, "ärger.png");
  EXPECT_EQ(row.preferences, "{\"b\":1,\"a\":2}");  // a string keeps its own content
  EXPECT_EQ(row.gridSettings, "{\"a\":[2.5,1e21,-3,true,null],\"b\":1}");
  EXPECT_EQ(row.customMetadata, "true");
  EXPECT_EQ(row.contentTags, "");
  EXPECT_EQ(row.weight, 2.0);
  EXPECT_EQ(row.favourite, false);
  EXPECT_EQ(row.isNSFW, true);
  EXPECT_FALSE(row.rootId);
  EXPECT_FALSE(row.parentPath);
  EXPECT_FALSE(row.pipelineState);
  EXPECT_FALSE(row.folderSortOrders);
}

TEST(JsonEntityRowValues, ObjectTextAndStringTextAgree) {
  JsonEntity a = read_ok(json::parse(R"({"preferences":{"b":1,"a":2}})"));
  JsonEntity b = read_ok(json::parse(R"({"preferences":"{\"a\":2,\"b\":1}"})"));
  a.id = b.id = "x";
  a.kind = b.kind = "tag";
  EXPECT_EQ(entity_row_values(a).preferences, entity_row_values(b).preferences);
}

}  // namespace
}  // namespace lumora::legacy
