/*
 * Checks the two directions between Entity and JSON: the writer, whose exact text and key order
 * matter, and the reader, whose accepted forms and refusal messages are compared word for word.
 * Both lean on one table of 72 field names, which also gives the positions for the array form and
 * the key list of a generated TypeScript file. Many inputs are built from the four required
 * members, id, kind, createdAt and updatedAt, so that a case differs in one point.
 */
#include "db/entity_json.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "dispatch/registry.hpp"
#include "support/entity_builders.hpp"

namespace lumora::db {
namespace {

using nlohmann::json;
using test::full_entity;
using test::minimal_entity;

std::string write(const Entity& e) {
  std::string out;
  // entity_to_json appends to its string, so out has to start empty.
  entity_to_json(e, out);
  return out;
}

std::string read_error(std::string_view text) {
  // json::parse throws on malformed text, so callers pass valid JSON. An accepted entity gives
  // "ok", which matches no expected message.
  auto r = entity_from_json(json::parse(text));
  return r ? std::string("ok") : r.error();
}

// The four required members without braces, so that a test can add a comma and more members before
// closing the object.
const char* const BASE = R"("id":"a","kind":"file","createdAt":"c","updatedAt":"u")";

TEST(EntityRecord, FieldOrderIsTheWrittenKeyOrder) {
  // The writer's key order, as the interface receives it.
  const std::vector<std::string_view> literal = {
      "id", "kind", "workspaceId", "userId", "parentId", "path", "name", "fileType", "extension", "isDir",
      "isSymlink", "isHidden", "readonly", "sizeInBytes", "width", "height", "phash", "visualFeatures",
      "backgroundColor", "textColor", "weight", "description", "rootPath", "username", "durationSeconds",
      "directoryCount", "fileCount", "deletedAt", "createdAt", "updatedAt", "preferences", "folderSortOrder",
      "customFolderOrder", "folderSortOrders", "gridSettings", "notes", "contentTags", "favourite", "rating",
      "sourceName", "sourceUrl", "creator", "colorLabel", "customMetadata", "url", "metadataPreset",
      "thumbnailExt", "thumbnailHashed", "backgroundImageId", "directoryPreferences", "coverImageId",
      "defaultImportFolderId", "isNSFW", "smartFolders", "lastSyncedAt", "imageAdjustments", "colorPalette",
      "parentPath", "nameLower", "pipelineState", "customization", "linkBackfillCompleted", "inferredTags",
      "inferredTagsText", "inferredDescription", "inferredOcrText", "inferredAt", "inferredReviewedAt",
      "inferredStamp", "dataPath", "rootId", "roots"};
  // Must hold before the loop, which indexes the table by the list's length.
  ASSERT_EQ(literal.size(), ENTITY_FIELD_COUNT);
  for (std::size_t i = 0; i < literal.size(); ++i) EXPECT_EQ(ENTITY_FIELD_NAMES[i], literal[i]) << i;

  auto full = json::parse(write(full_entity()));
  // nlohmann sorts keys; check the order in the text.
  std::string text = write(full_entity());
  std::size_t at = 0;
  for (auto k : literal) {
    // Each search begins at the previous hit, so a key written before its predecessor is not
    // found. Searching for the quotes and colon as well keeps "path" from matching "dataPath" or
    // "parentPath".
    auto p = text.find("\"" + std::string(k) + "\":", at);
    ASSERT_NE(p, std::string::npos) << k;
    at = p;
  }
  // The search above would pass over an extra key; the count of 72 excludes one.
  EXPECT_EQ(full.size(), 72u);
}

TEST(EntityRecord, FieldIndexAndKinds) {
  EXPECT_EQ(entity_field_index("id"), 0u);
  EXPECT_EQ(entity_field_index("kind"), 1u);
  EXPECT_EQ(entity_field_index("folderSortOrders"), 33u);
  EXPECT_EQ(entity_field_index("roots"), 71u);
  // 72 is one past the last index and means not found. Matching is exact: no case folding, no
  // trimming.
  for (auto k : {"Id", "ID", "isNsfw", "", "id "}) EXPECT_EQ(entity_field_index(k), 72u) << k;

  for (std::size_t i = 0; i < ENTITY_KIND_COUNT; ++i) {
    auto k = static_cast<EntityKind>(i);
    EXPECT_EQ(entity_kind_from_str(entity_kind_as_str(k)), k);
  }
  EXPECT_EQ(entity_kind_as_str(EntityKind::TagColorGroup), "tagColorGroup");
  EXPECT_EQ(entity_kind_as_str(EntityKind::LinkContainer), "linkContainer");
  EXPECT_EQ(entity_kind_debug_name(EntityKind::TagHierarchy), "TagHierarchy");
  for (auto t : {"Tag", "TAG", " tag", "tag ", "canvas", "4", ""}) EXPECT_FALSE(entity_kind_from_str(t)) << t;
}

TEST(EntityRecord, CloneSharesNothing) {
  Entity a = full_entity();
  Entity b = entity_clone(a);
  EXPECT_EQ(a, b);
  // Both fields are changed in the copy; a must still have its own text, which the literal below
  // checks rather than mere inequality.
  b.name->append("x");
  b.id += "y";
  EXPECT_NE(a.name, b.name);
  EXPECT_EQ(*a.name, "[\"text 6\"]");
}

TEST(EntityJsonWriter, ValueForms) {
  Entity e = minimal_entity("a");
  // Absent optional fields leave no key at all, not a null.
  EXPECT_EQ(write(e), R"({"id":"a","kind":"file","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-02T00:00:00.000Z"})");

  // Empty, false and 0 are values and are written, unlike absent fields. NaN has no JSON number,
  // so it becomes null, which reads back as absent.
  e.createdAt.clear();
  e.description = "";
  e.favourite = false;
  e.rating = 0;
  e.sizeInBytes = -1;
  e.weight = 1.0;
  e.durationSeconds = std::nan("");
  e.name = std::string("q\"t\t\x01 é/");
  // Keys follow the field order, not the order of assignment above. 1.0 keeps its ".0", the
  // control byte 0x01 is escaped, and é and / stay as they are.
  EXPECT_EQ(write(e),
            R"({"id":"a","kind":"file","name":"q\"t\t\u0001 é/","sizeInBytes":-1,"weight":1.0,)"
            R"("description":"","durationSeconds":null,"createdAt":"","updatedAt":"2026-01-02T00:00:00.000Z",)"
            R"("favourite":false,"rating":0})");

  e = minimal_entity("b");
  e.weight = 1e16;
  e.durationSeconds = 0.5;
  EXPECT_NE(write(e).find(R"("weight":1e16,)"), std::string::npos);
  EXPECT_NE(write(e).find(R"("durationSeconds":0.5,)"), std::string::npos);

  std::string list;
  entities_to_json({}, list);
  EXPECT_EQ(list, "[]");
}

TEST(EntityJsonReader, RoundTripOfAllFields) {
  const Entity full = full_entity();
  auto back = entity_from_json(json::parse(write(full)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);

  const Entity min = minimal_entity("m");
  auto back_min = entity_from_json(json::parse(write(min)));
  ASSERT_TRUE(back_min);
  EXPECT_EQ(*back_min, min);
}

TEST(EntityJsonReader, RefusalTable) {
  struct Case {
    std::string members;  // added to the four required ones unless `bare`
    std::string message;
    bool bare = false;
  };
  const std::string kinds =
      "one of `user`, `workspace`, `directory`, `file`, `tag`, `creator`, `tagHierarchy`, `tagGroup`, "
      "`tagLink`, `tagColorGroup`, `linkContainer`";
  // Two cases fix the order of checking. With id alone present, kind is named because it is the
  // first missing field in field order. With width and favourite both wrong, favourite is
  // reported: nlohmann stores keys sorted, and the reader meets it first. 9223372036854775808 is
  // 2^63, one above the int64 maximum, so its type is right but its value is not.
  for (const auto& c : std::vector<Case>{
           {"{}", "missing field `id`", true},
           {R"({"id":"a"})", "missing field `kind`", true},
           {R"({"id":"a","kind":"file","createdAt":"c"})", "missing field `updatedAt`", true},
           {R"({"id":null,"kind":"file","createdAt":"c","updatedAt":"u"})", "invalid type: null, expected a string", true},
           {R"({"id":"a","kind":null,"createdAt":"c","updatedAt":"u"})", "invalid type: null, expected string or map", true},
           {R"({"ID":"a","kind":"file","createdAt":"c","updatedAt":"u"})", "missing field `id`", true},
           {R"("width":3.0)", "invalid type: floating point `3.0`, expected i64"},
           {R"("width":9223372036854775808)", "invalid value: integer `9223372036854775808`, expected i64"},
           {R"("favourite":1)", "invalid type: integer `1`, expected a boolean"},
           {R"("favourite":"true")", "invalid type: string \"true\", expected a boolean"},
           {R"("customMetadata":{})", "invalid type: map, expected a string"},
           {R"("contentTags":[])", "invalid type: sequence, expected a string"},
           {R"("width":true,"favourite":2)", "invalid type: integer `2`, expected a boolean"},
           {R"("notes":5)", "invalid type: integer `5`, expected a string"},
           {R"("kind":3)", "invalid type: integer `3`, expected string or map"},
           {R"("kind":"Tag")", "unknown variant `Tag`, expected " + kinds},
           {R"("kind":{"file":1})", "invalid type: integer `1`, expected unit"},
           {R"("kind":{})", "invalid value: map, expected map with a single key"},
           {R"("kind":{"file":null,"tag":null})", "invalid value: map, expected map with a single key"},
           {R"("kind":{"folder":null})", "unknown variant `folder`, expected " + kinds},
           {"5", "invalid type: integer `5`, expected struct Entity", true},
           {"null", "invalid type: null, expected struct Entity", true},
       }) {
    // BASE comes first, so in a case such as "kind":3 the case's member is the later of the two
    // and replaces "file".
    std::string text = c.bare ? c.members : "{" + std::string(BASE) + "," + c.members + "}";
    if (!c.bare) {
      // A repeated "kind" is resolved by the JSON parser (last one wins).
      auto v = json::parse(text);
      EXPECT_EQ(read_error(v.dump()), c.message) << text;
    } else {
      EXPECT_EQ(read_error(text), c.message) << text;
    }
  }
}

TEST(EntityJsonReader, AcceptedForms) {
  auto ok = [](std::string_view members) {
    auto r = entity_from_json(json::parse("{" + std::string(BASE) + "," + std::string(members) + "}"));
    EXPECT_TRUE(r) << members << ": " << (r ? "" : r.error());
    return r ? *r : Entity{};
  };
  EXPECT_EQ(ok(R"("width":-1)").width, -1);
  // A whole number is accepted for a floating field, while the refusal table rejects 3.0 for the
  // integer field width.
  EXPECT_EQ(ok(R"("weight":3)").weight, 3.0);
  EXPECT_FALSE(ok(R"("notes":null)").notes);
  EXPECT_EQ(ok(R"("notes":"")").notes, "");
  EXPECT_EQ(ok(R"("kind":{"tag":null})").kind, EntityKind::Tag);
  EXPECT_EQ(ok(R"("unknownKey":{"deep":[[[1]]]})").id, "a");
  auto r = entity_from_json(json::parse(R"({"id":"a","kind":"file","createdAt":"c","updatedAt":"u"})"));
  ASSERT_TRUE(r);
  // Comparing whole entities also proves that every field not named here stayed absent.
  EXPECT_EQ(*r, (Entity{.id = "a", .kind = EntityKind::File, .createdAt = "c", .updatedAt = "u"}));
}

// Builds n nulls with the required fields filled in at their table positions: id 0, kind 1,
// createdAt 28, updatedAt 29. The checks on n let short arrays be built too.
json positional(std::size_t n) {
  auto a = json::array();
  for (std::size_t i = 0; i < n; ++i) a.push_back(nullptr);
  if (n > 0) a[0] = "id1";
  if (n > 1) a[1] = "file";
  if (n > 28) a[28] = "c";
  if (n > 29) a[29] = "u";
  return a;
}

TEST(EntityJsonReader, PositionalForm) {
  auto r = entity_from_json(positional(72));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Entity{.id = "id1", .kind = EntityKind::File, .createdAt = "c", .updatedAt = "u"}));

  // The full entity's fields in order read back to the same entity.
  const Entity full = full_entity();
  auto obj = json::parse(write(full));
  auto arr = json::array();
  // obj sorts its keys, so the array is rebuilt in table order by name.
  for (auto name : ENTITY_FIELD_NAMES) arr.push_back(obj[std::string(name)]);
  auto back = entity_from_json(arr);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);

  struct Case {
    json value;
    std::string message;
  };
  auto with = [](std::size_t pos, json v) {
    auto a = positional(72);
    a[pos] = std::move(v);
    return a;
  };
  // The wrong type at position 2 is reported, not the length of 3, because elements are read in
  // order before the end is reached.
  auto three = json::array({"a", "file", 5});
  auto long_array = positional(73);
  long_array[72] = "anything";
  // Too short names the length and the 72 expected; too long is a different message. null is fine
  // at optional positions but refused at 28, since createdAt is required.
  for (const auto& c : std::vector<Case>{
           {json::array(), "invalid length 0, expected struct Entity with 72 elements"},
           {positional(71), "invalid length 71, expected struct Entity with 72 elements"},
           {long_array, "invalid length 73, expected fewer elements in array"},
           {three, "invalid type: integer `5`, expected a string"},
           {with(1, json::object()), "invalid value: map, expected map with a single key"},
           {with(13, 1.5), "invalid type: floating point `1.5`, expected i64"},
           {with(30, json::object()), "invalid type: map, expected a string"},
           {with(28, nullptr), "invalid type: null, expected a string"},
           {with(9, 1), "invalid type: integer `1`, expected a boolean"},
       }) {
    auto got = entity_from_json(c.value);
    ASSERT_FALSE(got) << c.value.dump();
    EXPECT_EQ(got.error(), c.message) << c.value.dump();
  }
  EXPECT_EQ(entity_from_json(with(1, json{{"file", nullptr}}))->kind, EntityKind::File);
  EXPECT_EQ(entity_from_json(with(13, -5))->sizeInBytes, -5);
  EXPECT_EQ(entity_from_json(with(20, 7))->weight, 7.0);
  EXPECT_EQ(entity_from_json(with(20, 1.5))->weight, 1.5);
  // An empty id passes: the reader checks the type, not the content.
  EXPECT_EQ(entity_from_json(with(0, ""))->id, "");
}

TEST(EntityJsonReader, CommandArgumentTexts) {
  dispatch::ArgBinder<Entity> binder{"entity"};
  auto call = [&](const json* payload) {
    dispatch::Call c;
    c.command = "db_create_one_tag";
    c.payload = payload;
    auto r = binder.read(c);
    return r ? std::string("ok") : r.error();
  };
  // A missing key and a null value are told apart: the first is the binder's error, the second
  // comes from the entity reader.
  json no_entity = json::object();
  json null_entity = {{"entity", nullptr}};
  json no_id = {{"entity", {{"kind", "tag"}, {"createdAt", "c"}, {"updatedAt", "u"}}}};
  EXPECT_EQ(call(&no_entity),
            "invalid args `entity` for command `db_create_one_tag`: command db_create_one_tag missing required key entity");
  EXPECT_EQ(call(&null_entity),
            "invalid args `entity` for command `db_create_one_tag`: invalid type: null, expected struct Entity");
  EXPECT_EQ(call(&no_id), "invalid args `entity` for command `db_create_one_tag`: missing field `id`");
  EXPECT_EQ(call(nullptr),
            "invalid args `entity` for command `db_create_one_tag`: command db_create_one_tag expected a value for key entity but the IPC call used a bytes payload");
}

// The interface's data layer gets its key list from the same table.
TEST(EntityRecord, GeneratedInterfaceKeyList) {
  std::string want =
      "// Generated from the back end's entity field table; a test keeps it in step.\n"
      "export const ENTITY_KEYS = [\n";
  for (auto name : ENTITY_FIELD_NAMES) want += "  '" + std::string(name) + "',\n";
  want += "] as const;\n\nexport type EntityKey = (typeof ENTITY_KEYS)[number];\n";
  const std::string path = std::string(LUMORA_SOURCE_DIR) + "/web/src/libs/db/entity-keys.generated.ts";
  if (std::getenv("LUMORA_UPDATE_GOLDEN")) {
    // The temporary stream closes at the end of the statement, so the read below sees the new file
    // and the test passes in the same run. Binary mode keeps line ends as written.
    std::ofstream(path, std::ios::binary) << want;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream have;
  have << in.rdbuf();
  // A file that cannot be opened leaves have empty, so it fails here as a mismatch.
  EXPECT_EQ(have.str(), want) << "run with LUMORA_UPDATE_GOLDEN=1 to regenerate " << path;
}

}  // namespace
}  // namespace lumora::db
