// Entity reads: the filter readers and their texts, the statements the
// compiler builds, and the get-many, get-one, trash and thumbnail commands
// on real database files.
#include "db/commands/get.hpp"

#include <gtest/gtest.h>

#include "db/commands/read_fixture.hpp"

namespace lumora::db {
namespace {

using nlohmann::json;
using test::ids_of;
using test::insert;
using test::row;

// Reads a filter that must be refused and returns the error text. An accepted filter is reported
// as a test failure and gives an empty string, so error() is not called on a result that holds a
// value.
std::string filter_error(const json& j) {
  auto r = read_filter(j);
  EXPECT_FALSE(r) << j.dump();
  return r ? std::string() : r.error();
}

TEST(ReadFilter, ValueFormsAndTheirFailures) {
  struct Case {
    json value;
    std::string error;  // empty: accepted
  };
  const std::string expected = "null, string, integer, boolean, or { $prefix } / { $notNull: true } object";
  // 9223372036854775807 is the largest signed 64-bit integer and passes; one more gets an overflow
  // error of its own instead of a type error. A false $notNull asks for nothing, so alone it is
  // refused like an empty object, but next to a $prefix it does no harm.
  const Case cases[] = {
      {json::parse("9223372036854775807"), ""},
      {json::parse("9223372036854775808"), "integer overflow in filter value"},
      {json::parse("1.5"), "invalid type: floating point `1.5`, expected " + expected},
      {json::array({1}), "invalid type: sequence, expected " + expected},
      {json{{"$prefix", 1}}, "invalid type: integer `1`, expected a string"},
      {json{{"$notNull", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {json{{"$notNull", false}}, "filter object must contain $prefix or $notNull: true"},
      {json::object(), "filter object must contain $prefix or $notNull: true"},
      {json{{"other", 1}}, "filter object must contain $prefix or $notNull: true"},
      {json{{"$prefix", "a"}, {"$notNull", false}}, ""},
  };
  for (const auto& c : cases) {
    auto r = read_filter(json{{"path", c.value}});
    // The streamed text is evaluated only when the check fails, so r.error() is not read for an
    // accepted value.
    if (c.error.empty()) EXPECT_TRUE(r) << c.value.dump() << ": " << r.error();
    else EXPECT_EQ(filter_error(json{{"path", c.value}}), c.error) << c.value.dump();
  }
  // With both keys present the prefix is the value that is kept.
  auto r = read_filter(json{{"path", {{"$prefix", "a"}, {"$notNull", false}}}, {"rating", true}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<FilterValue::Prefix>(r->path.v));
  auto b = read_filter(json{{"name", true}, {"kind", false}});
  // Booleans are stored as the integers 1 and 0, because SQLite has no boolean type to compare
  // with.
  EXPECT_EQ(std::get<FilterValue::Integer>(b->name.v).value, 1);
  EXPECT_EQ(std::get<FilterValue::Integer>(b->kind.v).value, 0);
}

TEST(ReadFilter, RecordFormsAndTheirFailures) {
  EXPECT_EQ(filter_error(json("x")), "invalid type: string \"x\", expected struct Filter");
  // A positional filter may be short, like the nine-element one below, but twelve elements are
  // refused by their number.
  EXPECT_EQ(filter_error(json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, false, nullptr})),
            "invalid length 12, expected fewer elements in array");
  EXPECT_EQ(filter_error(json{{"ids", {1}}}), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(filter_error(json{{"ids", "a"}}), "invalid type: string \"a\", expected a sequence");
  // includeDeleted is a plain boolean and takes no null, whereas null for a field such as parentId
  // is a condition of its own.
  EXPECT_EQ(filter_error(json{{"includeDeleted", nullptr}}), "invalid type: null, expected a boolean");

  // Positional: a null FilterValue is Null, a null ids is no ids, the rest default.
  auto p = read_filter(json::array({nullptr, "u", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(std::holds_alternative<FilterValue::Null>(p->workspaceId.v));
  EXPECT_EQ(std::get<FilterValue::Text>(p->userId.v).value, "u");
  EXPECT_FALSE(p->ids);
  // The nine elements end before deletedAt, which therefore stays unset. Unset and Null must not
  // be mixed up: with includeDeleted true, an unset deletedAt adds no condition, while Null still
  // gives deletedAt IS NULL.
  EXPECT_TRUE(p->deletedAt.is_unset());
  // Keyed: unknown keys ignored, null is Null, an empty list stays a list.
  auto k = read_filter(json{{"unknown", 1}, {"parentId", nullptr}, {"ids", json::array()}});
  ASSERT_TRUE(k);
  EXPECT_TRUE(std::holds_alternative<FilterValue::Null>(k->parentId.v));
  ASSERT_TRUE(k->ids);
  // An empty list must not turn into no list. The query builder makes 1 = 0 of it, which matches
  // nothing, while a filter without ids is not limited by id at all.
  EXPECT_TRUE(k->ids->empty());
}

TEST(ReadSortAndPage, FormsAndFailures) {
  struct Case {
    json value;
    std::string error;
  };
  // The direction is matched in exact lower case. Both parts are required, whether the order is
  // given by key or by position.
  const Case sorts[] = {
      {json{{"field", "name"}}, "missing field `direction`"},
      {json{{"field", "name"}, {"direction", "up"}}, "unknown variant `up`, expected `asc` or `desc`"},
      {json{{"field", "name"}, {"direction", "ASC"}}, "unknown variant `ASC`, expected `asc` or `desc`"},
      {json{{"field", 3}, {"direction", "asc"}}, "invalid type: integer `3`, expected a string"},
      {json::array({"name"}), "invalid length 1, expected struct SortOrder with 2 elements"},
  };
  for (const auto& c : sorts) {
    auto r = read_sort_order(c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // The inner braces build the object {"desc": null}, which is read like the plain string "desc".
  auto s = read_sort_order(json::array({"name", {{"desc", nullptr}}}));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->field, "name");
  EXPECT_EQ(s->direction, SortDirection::Desc);

  // Both numbers must fit an unsigned 32-bit integer, so -1 and 4294967296 lie just outside the
  // range on either side. The positional form needs both elements, even if one is null.
  const Case pages[] = {
      {json{{"limit", -1}}, "invalid value: integer `-1`, expected u32"},
      {json{{"limit", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
      {json{{"offset", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
      {json::array({5}), "invalid length 1, expected struct Pagination with 2 elements"},
  };
  for (const auto& c : pages) {
    auto r = read_pagination(c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // A null limit means no limit, and the offset is the largest value that fits.
  auto p = read_pagination(json::array({nullptr, 4294967295u}));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->limit);
  EXPECT_EQ(p->offset, 4294967295u);
}

// The builder adds deletedAt IS NULL by itself unless includeDeleted is true or the filter has its
// own deletedAt condition. In the $notNull case the added condition would contradict the caller's
// and nothing could match.
TEST(BuildEntityQuery, StatementTextsAndParameters) {
  auto parse = [](const json& j) { return read_filter(j).value(); };
  struct Case {
    Filter filter;
    std::optional<Pagination> page;
    std::optional<SortOrder> sort;
    Projection projection;
    std::string sql;
    std::vector<Value> params;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, "SELECT * FROM entities WHERE deletedAt IS NULL", {}},
      {parse({{"workspaceId", "w1"}, {"parentId", nullptr}, {"kind", "file"}, {"fileType", "image"}}),
       {}, {}, {},
       "SELECT * FROM entities WHERE workspaceId = ? AND parentId IS NULL AND fileType = ? AND kind = ? AND "
       "deletedAt IS NULL",
       {std::string("w1"), std::string("image"), std::string("file")}},
      {parse({{"ids", {"a", "b"}}, {"includeDeleted", true}}), Pagination{50, 100},
       SortOrder{"name", SortDirection::Desc}, std::vector<std::string>{"name", "path"},
       "SELECT id, kind, createdAt, updatedAt, name, path FROM entities WHERE id IN (SELECT value FROM json_each(?)) "
       "ORDER BY name DESC LIMIT 50 OFFSET 100",
       {std::string(R"(["a","b"])")}},
      {parse({{"includeDeleted", true}}), Pagination{std::nullopt, 7}, {}, {},
       "SELECT * FROM entities  LIMIT -1 OFFSET 7", {}},
      {parse({{"ids", json::array()}}), Pagination{3, std::nullopt}, SortOrder{"rating", SortDirection::Asc}, {},
       "SELECT * FROM entities WHERE 1 = 0 AND deletedAt IS NULL ORDER BY rating ASC LIMIT 3", {}},
      {parse({{"deletedAt", {{"$notNull", true}}}, {"includeDeleted", false}}), {}, {}, {},
       "SELECT * FROM entities WHERE deletedAt IS NOT NULL", {}},
      {parse({{"deletedAt", nullptr}, {"includeDeleted", true}}), {}, {}, {},
       "SELECT * FROM entities WHERE deletedAt IS NULL", {}},
      {parse({{"path", {{"$prefix", "/a*b?c[d]/"}}}, {"rating", true}, {"name", 5}}), {}, {}, std::vector<std::string>{},
       "SELECT id, kind, createdAt, updatedAt FROM entities WHERE path GLOB ? AND name = ? AND deletedAt IS NULL",
       {std::string("/a[*]b[?]c[[]d]/*"), std::int64_t{5}}},
  };
  for (const auto& c : cases) {
    auto q = build_entity_query(c.filter, c.page, c.sort, c.projection);
    ASSERT_TRUE(q) << q.error().debug();
    EXPECT_EQ(q->sql, c.sql);
    // Parameters are bound by position, so their order has to follow the question marks in the
    // text.
    EXPECT_EQ(q->params, c.params) << c.sql;
  }
}

TEST(BuildEntityQuery, SortFieldIsCheckedBeforeTheProjection) {
  // A column name cannot be bound as a parameter and goes into ORDER BY as text, so it must be on
  // a list of accepted fields. kind is a real column and is still refused; Name fails on its case.
  // The bogus projection would fail as well, but the sort error comes first.
  for (std::string field : {"Name", "kind", "name; DROP TABLE entities"}) {
    auto q = build_entity_query({}, {}, SortOrder{field, SortDirection::Asc}, std::vector<std::string>{"bogus"});
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().kind(), DbError::Kind::Other);
    EXPECT_EQ(q.error().text(), "invalid sort field: " + field);
  }
  // name is accepted, so the error is about Path, which differs from the real column only in case.
  auto q = build_entity_query({}, {}, {}, std::vector<std::string>{"name", "Path"});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text(), "unknown projection column: Path");
}

// Fills the workspace with six live rows and one deleted row, and the profile with one user. Each
// workspace row's name equals its id, so a sort by name gives an order that can be read off the
// ids.
struct GetMany : ::testing::Test {
  test::ReadFixture fx;
  void SetUp() override {
    auto put = [&](const char* id, EntityKind kind, const char* type, const char* path) {
      auto e = row(id, kind, std::nullopt, type ? std::optional<std::string>(type) : std::nullopt);
      e.path = path;
      e.name = id;
      insert(*fx.ws, e);
    };
    put("img1", EntityKind::File, "image", "/Photos/a");
    put("img2", EntityKind::File, "image", "/photos/b");
    // vid1 and can1 tell a literal percent sign from a wildcard: as a LIKE pattern, /Photos/100%/
    // followed by % would match /Photos/1000/y too.
    put("vid1", EntityKind::File, "video", "/Photos/100%/x");
    put("can1", EntityKind::File, "canvas", "/Photos/1000/y");
    put("dir1", EntityKind::Directory, nullptr, "/Photos");
    put("tag1", EntityKind::Tag, nullptr, "/t");
    // The deleted row should show up only where a query asks for deleted rows.
    auto gone = row("tag2", EntityKind::Tag);
    gone.deletedAt = "2026-03-01T00:00:00.000Z";
    gone.name = "tag2";
    insert(*fx.ws, gone);
    // Users live in the profile database, so the user commands work without a workspace.
    auto user = test::minimal_entity("user1", EntityKind::User);
    insert(*fx.profile, user);
  }
};

TEST_F(GetMany, ForcedKindsAndFileTypesOverrideTheCaller) {
  struct Case {
    std::string command;
    json args;
    std::vector<std::string> ids;
  };
  const json sorted = {{"field", "name"}, {"direction", "asc"}};
  // The command's own kind and fileType replace the caller's, even a null or a prefix.
  // db_get_many_file forces the kind alone, so a fileType of video still narrows its list to vid1.
  const Case cases[] = {
      {"db_get_many_any", json::object(), {"can1", "dir1", "img1", "img2", "tag1", "vid1"}},
      {"db_get_many_image", {{"filter", {{"kind", "directory"}, {"fileType", "video"}}}}, {"img1", "img2"}},
      {"db_get_many_image", {{"filter", {{"kind", nullptr}, {"fileType", {{"$prefix", "v"}}}}}}, {"img1", "img2"}},
      {"db_get_many_canvas", {{"filter", {{"fileType", "image"}}}}, {"can1"}},
      {"db_get_many_file", {{"filter", {{"fileType", "video"}}}}, {"vid1"}},
      {"db_get_many_file", {{"filter", nullptr}}, {"can1", "img1", "img2", "vid1"}},
      {"db_get_many_directory", json::object(), {"dir1"}},
      {"db_get_many_tag", json::object(), {"tag1"}},
      {"db_get_many_tag", {{"filter", {{"includeDeleted", true}}}}, {"tag1", "tag2"}},
      {"db_get_many_tag", {{"filter", {{"deletedAt", {{"$notNull", true}}}}}}, {"tag2"}},
      {"db_get_many_creator", json::object(), {}},
      {"db_get_many_user", json::object(), {"user1"}},
      {"db_get_many_workspace", json::object(), {}},
  };
  for (const auto& c : cases) {
    json args = c.args;
    // Without ORDER BY, SQLite promises no row order, and the ids are compared as ordered lists.
    args["sort"] = sorted;
    EXPECT_EQ(ids_of(fx.ok(c.command, args)), c.ids) << c.command << " " << c.args.dump();
  }
}

TEST_F(GetMany, PrefixesMatchCaseAndMetacharactersExactly) {
  struct Case {
    std::string prefix;
    std::vector<std::string> ids;
  };
  // Under LIKE, 1_00 would match the 1000 in can1's path, and under an unescaped GLOB /P* would
  // match the /Photos rows. Both must find nothing. dir1 is missing from the first case because
  // its path has no trailing slash.
  const Case cases[] = {
      {"/Photos/", {"can1", "img1", "vid1"}},
      {"/photos/", {"img2"}},  // ASCII case counts on Linux
      {"/Photos/100%/", {"vid1"}},
      {"/Photos/1_00/", {}},
      {"/P*", {}},
      {"/Photos/1000/", {"can1"}},
  };
  for (const auto& c : cases) {
    json args = {{"filter", {{"path", {{"$prefix", c.prefix}}}}}, {"sort", {{"field", "name"}, {"direction", "asc"}}}};
    EXPECT_EQ(ids_of(fx.ok("db_get_many_any", args)), c.ids) << c.prefix;
  }
}

TEST_F(GetMany, PagesSortsAndProjections) {
  // By descending name the files are vid1, img2, img1, can1. Offset 1 with limit 2 leaves img2 and
  // img1.
  json args = {{"sort", {"name", "desc"}}, {"pagination", {{"limit", 2}, {"offset", 1}}}, {"projection", {"name", "name", "id"}}};
  auto list = fx.ok("db_get_many_file", args);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"img2", "img1"}));
  std::vector<std::string> keys;
  for (auto& [k, v] : list[0].items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  // The repeated name is dropped, and id, kind, createdAt and updatedAt come along whether they
  // were asked for or not.
  EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "id", "kind", "name", "updatedAt"}));
  // Limit 0 is an empty page, not the absence of a limit.
  EXPECT_EQ(fx.ok("db_get_many_any", {{"pagination", {{"limit", 0}}}}), json::array());
  EXPECT_EQ(fx.fails("db_get_many_any", {{"sort", {"kind", "asc"}}}), "invalid sort field: kind");
  EXPECT_EQ(fx.fails("db_get_many_any", {{"projection", {"Name"}}}), "unknown projection column: Name");
}

TEST_F(GetMany, ArgumentsAreReadBeforeTheDatabaseIsLookedAt) {
  fx.open_workspace(false);
  // The workspace is already closed here, yet the malformed argument is what gets reported.
  EXPECT_EQ(fx.fails("db_get_many_any", {{"filter", {{"path", {{"$notNull", false}}}}}}),
            "invalid args `filter` for command `db_get_many_any`: filter object must contain $prefix or $notNull: true");
  EXPECT_EQ(fx.fails("db_get_many_any", {{"pagination", {{"limit", -1}}}}),
            "invalid args `pagination` for command `db_get_many_any`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(fx.fails("db_get_many_any", json::object()), "no workspace open");
  EXPECT_EQ(ids_of(fx.ok("db_get_many_user", json::object())), (std::vector<std::string>{"user1"}));
  fx.open_profile(false);
  EXPECT_EQ(fx.fails("db_get_many_user", json::object()), "no profile db open");
}

// Before 2026-12-18 one row the mapper refused (an unknown kind) failed the
// whole list with "workspace database operation failed"; it is left out now.
TEST_F(GetMany, ARowTheMapperRefusesIsLeftOutOfTheList) {
  const json before = fx.ok("db_get_many_any", json::object());
  ASSERT_FALSE(before.empty());
  // Raw SQL is needed because the insert helper takes an EntityKind, which cannot carry the text
  // bogus.
  test::exec(*fx.ws,
             "INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId) VALUES ('bad', 'bogus', 'a', 'b', 'w1')");
  EXPECT_EQ(fx.ok("db_get_many_any", json::object()), before);
}

TEST_F(GetMany, CompilerReturnsEntities) {
  auto reader = fx.ws->checkout_reader();
  ASSERT_TRUE(reader);
  // IN tests membership, so img1 is listed twice but returned once. tag2 is deleted and comes back
  // only through includeDeleted.
  auto f = read_filter(json{{"ids", {"img1", "tag2", "img1"}}, {"includeDeleted", true}}).value();
  auto list = compile_entity_filter(**reader, f, {}, SortOrder{"name", SortDirection::Asc}, {});
  ASSERT_TRUE(list) << list.error().debug();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "img1");
  EXPECT_EQ((*list)[0].fileType, "image");
  EXPECT_EQ((*list)[1].deletedAt, "2026-03-01T00:00:00.000Z");
}

// Before 2026-12-17 the refusal was "workspace database operation failed",
// which named neither the text nor the cap.
TEST_F(GetMany, PrefixLongerThanThePatternLimitNamesTheCap) {
  // The cap applies to the finished pattern, which has a closing star. 50000 characters make 50001
  // bytes and are refused; 49999 make exactly 50000 and run, finding nothing.
  json args = {{"filter", {{"path", {{"$prefix", std::string(50000, 'a')}}}}}};
  EXPECT_EQ(fx.fails("db_get_many_any", args), "a text to match is too long: its pattern passes 50000 bytes");
  args = {{"filter", {{"path", {{"$prefix", std::string(49999, 'a')}}}}}};
  EXPECT_EQ(fx.ok("db_get_many_any", args), json::array());
}

// ---- get one -------------------------------------------------------------------

struct GetOne : GetMany {};

TEST_F(GetOne, TypedCommandsAnswerOnlyTheirKindAndFileType) {
  // img3 holds the type in capitals and file0 holds none. Both are files, but neither may be
  // answered as an image.
  auto shout = row("img3", EntityKind::File, std::nullopt, "IMAGE");
  insert(*fx.ws, shout);
  insert(*fx.ws, row("file0", EntityKind::File));
  for (auto [k, id] : std::vector<std::pair<EntityKind, std::string>>{{EntityKind::Creator, "cr1"},
                                                                       {EntityKind::TagHierarchy, "th1"},
                                                                       {EntityKind::TagGroup, "tg1"},
                                                                       {EntityKind::TagLink, "tl1"},
                                                                       {EntityKind::TagColorGroup, "tc1"}})
    insert(*fx.ws, row(id, k));
  struct Case {
    std::string command;
    std::string id;
    bool found;
  };
  // A row of another kind or type is answered with null, not an error, exactly like an unknown id
  // or the deleted tag2.
  const Case cases[] = {
      {"db_get_one_image", "img1", true},        {"db_get_one_image", "can1", false},
      {"db_get_one_image", "vid1", false},       {"db_get_one_image", "dir1", false},
      {"db_get_one_image", "img3", false},       {"db_get_one_image", "file0", false},
      {"db_get_one_canvas", "can1", true},       {"db_get_one_canvas", "img1", false},
      {"db_get_one_canvas", "file0", false},     {"db_get_one_directory", "dir1", true},
      {"db_get_one_directory", "img1", false},   {"db_get_one_tag", "tag1", true},
      {"db_get_one_tag", "tag2", false},         {"db_get_one_creator", "cr1", true},
      {"db_get_one_tag_hierarchy", "th1", true}, {"db_get_one_tag_group", "tg1", true},
      {"db_get_one_tag_link", "tl1", true},      {"db_get_one_tag_color_group", "tc1", true},
      {"db_get_one_tag_color_group", "tl1", false}, {"db_get_one_tag", "nope", false},
  };
  for (const auto& c : cases) {
    auto v = fx.ok(c.command, {{"id", c.id}});
    if (c.found) EXPECT_EQ(v.value("id", ""), c.id) << c.command;
    else EXPECT_TRUE(v.is_null()) << c.command << " " << c.id;
    // The untyped lookup finds the row in the cases where the typed command answers null for a
    // mismatch; only the deleted and the unknown id stay null.
    auto any = fx.ok("db_get_one_by_id", {{"id", c.id}});
    EXPECT_EQ(any.is_null(), c.id == "tag2" || c.id == "nope") << c.id;
  }
  auto full = fx.ok("db_get_one_image", {{"id", "img1"}});
  EXPECT_EQ(full.at("path"), "/Photos/a");
  EXPECT_FALSE(full.contains("rating"));  // NULL columns are left out
}

TEST_F(GetOne, ByIdLooksInTheWorkspaceThenTheProfile) {
  auto shadow = test::minimal_entity("img1", EntityKind::User);  // same id in the profile
  insert(*fx.profile, shadow);
  // The workspace row hides the profile row with the same id.
  EXPECT_EQ(fx.ok("db_get_one_by_id", {{"id", "img1"}}).at("kind"), "file");
  EXPECT_EQ(fx.ok("db_get_one_by_id", {{"id", "user1"}}).at("kind"), "user");

  fx.open_workspace(false);
  EXPECT_EQ(fx.fails("db_get_one_image", {{"id", "img1"}}), "no workspace open");
  // A closed workspace is skipped here instead of being an error as in the typed command, so the
  // profile's row of that id comes into view.
  EXPECT_EQ(fx.ok("db_get_one_by_id", {{"id", "img1"}}).at("kind"), "user");
  EXPECT_TRUE(fx.ok("db_get_one_by_id", {{"id", "dir1"}}).is_null());
  fx.open_profile(false);
  // With both databases closed the lookup still answers null.
  EXPECT_TRUE(fx.ok("db_get_one_by_id", {{"id", "user1"}}).is_null());
  EXPECT_EQ(fx.fails("db_get_one_by_id", json::object()),
            "invalid args `id` for command `db_get_one_by_id`: command db_get_one_by_id missing required key id");
}

TEST_F(GetOne, AWorkspaceFailureAnswersLookupFailedWithoutTheProfile) {
  // Without the table the workspace query fails. user1 exists in the profile, but a failed query
  // does not count as not found, so the lookup stops there.
  test::exec(*fx.ws, "DROP TABLE entities");
  EXPECT_EQ(fx.fails("db_get_one_by_id", {{"id", "user1"}}), "lookup failed");
  EXPECT_EQ(fx.fails("db_get_one_tag", {{"id", "user1"}}), "workspace database operation failed");
}

TEST_F(GetOne, PoisonedStateLocksAnswerLockPoisoned) {
  // Throws while the guard is held, so unwinding releases the lock and leaves the cell marked as
  // poisoned. The exception is swallowed here because only that mark is wanted.
  auto poison = [](DbCell& cell) {
    try {
      auto g = cell.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  };
  poison(*fx.profile_state().cell);
  EXPECT_EQ(fx.ok("db_get_one_by_id", {{"id", "img1"}}).at("id"), "img1");  // found before the profile
  // user1 is not in the workspace, so this lookup has to go on to the poisoned profile cell.
  EXPECT_EQ(fx.fails("db_get_one_by_id", {{"id", "user1"}}), "db lock poisoned");
  poison(*fx.ws_state().cell);
  EXPECT_EQ(fx.fails("db_get_one_by_id", {{"id", "img1"}}), "db lock poisoned");
  EXPECT_EQ(fx.fails("db_get_one_image", {{"id", "img1"}}), "db lock poisoned");
}

// ---- trash ---------------------------------------------------------------------

TEST_F(GetMany, TrashListsDeletedRowsOfEveryKindForOneWorkspace) {
  // Together with tag2 from SetUp, w1 has four deleted rows. tother belongs to w2 and must stay
  // out of its list.
  for (auto [id, kind, ws] : std::vector<std::tuple<std::string, EntityKind, std::string>>{
           {"tdir", EntityKind::Directory, "w1"},
           {"timg", EntityKind::File, "w1"},
           {"tother", EntityKind::File, "w2"},
           {"tlc", EntityKind::LinkContainer, "w1"}}) {
    auto e = row(id, kind);
    e.workspaceId = ws;
    e.deletedAt = "2026-04-01T00:00:00.000Z";
    insert(*fx.ws, e);
  }
  auto all = fx.ok("db_get_trash", {{"workspaceId", "w1"}});
  auto ids = ids_of(all);
  // The command is given no sort, so the ids are put in order here before the comparison.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"tag2", "tdir", "timg", "tlc"}));
  for (const auto& e : all) EXPECT_FALSE(e.contains("parentId"));
  EXPECT_EQ(fx.ok("db_get_trash", {{"workspaceId", "w9"}}), json::array());

  auto projected = fx.ok("db_get_trash", {{"workspaceId", "w2"}, {"projection", {"name", "kind", "name"}}});
  ASSERT_EQ(projected.size(), 1u);
  // tother has no name, so the column is left out of the answer even though the projection asks
  // for it.
  EXPECT_EQ(projected[0], (json{{"id", "tother"}, {"kind", "file"}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                                {"updatedAt", "2026-01-02T00:00:00.000Z"}}));
  EXPECT_EQ(fx.fails("db_get_trash", {{"workspaceId", "w1"}, {"projection", {"Name"}}}),
            "unknown projection column: Name");
  EXPECT_EQ(fx.fails("db_get_trash", {{"workspaceId", 3}}),
            "invalid args `workspaceId` for command `db_get_trash`: invalid type: integer `3`, expected a string");
  fx.open_workspace(false);
  EXPECT_EQ(fx.fails("db_get_trash", {{"workspaceId", "w1"}}), "no workspace open");
}

// ---- thumbnail extensions ----------------------------------------------------------

TEST_F(GetMany, ThumbnailExtensionsOfLiveRows) {
  auto e = row("thumb", EntityKind::Directory);
  e.thumbnailExt = "webp";
  insert(*fx.ws, e);
  auto gone = row("thumbgone", EntityKind::File);
  gone.thumbnailExt = "jpg";
  gone.deletedAt = "2026-04-01T00:00:00.000Z";
  insert(*fx.ws, gone);
  // A live row gives its extension, a live row without one gives null, and an unknown or deleted
  // id gets no key. The repeated id yields one key.
  EXPECT_EQ(fx.ok("db_get_thumbnail_exts", {{"ids", {"thumb", "img1", "thumb", "missing", "thumbgone"}}}),
            (json{{"thumb", "webp"}, {"img1", nullptr}}));

  std::vector<std::string> many(32766, "missing");
  // The one real id sits in the last place, so a list cut short would lose it.
  many[32765] = "thumb";
  EXPECT_EQ(fx.ok("db_get_thumbnail_exts", {{"ids", many}}), (json{{"thumb", "webp"}}));
  // Past SQLite's parameter limit the list is still one value.
  many.resize(100'000, "missing");
  // thumb is still at index 32765 after the resize and img1 now ends the list, so both have to be
  // found for the answer to match.
  many.back() = "img1";
  EXPECT_EQ(fx.ok("db_get_thumbnail_exts", {{"ids", many}}), (json{{"thumb", "webp"}, {"img1", nullptr}}));

  fx.open_workspace(false);
  // An empty list is answered without a database; a single id is enough to need one.
  EXPECT_EQ(fx.ok("db_get_thumbnail_exts", {{"ids", json::array()}}), json::object());
  EXPECT_EQ(fx.fails("db_get_thumbnail_exts", {{"ids", {"thumb"}}}), "no workspace open");
}

}  // namespace
}  // namespace lumora::db

namespace lumora::test {
namespace {

// A listing long enough to be sized from its first rows answers exactly
// what the paged form (never sized) answers.
TEST(GetManyLong, SizedAnswerMatchesThePagedOne) {
  ReadFixture fx;
  {
    // The block ends before the reads below, which releases the writer lock and finishes the
    // transaction first.
    auto w = fx.ws->lock_writer();
    // One transaction spares a commit for each of the 700 rows.
    auto tx = db::Transaction::begin(**w);
    auto st = (**w).prepare(db::insert_entity_sql());
    for (int i = 0; i < 700; ++i) {
      auto e = row("img" + std::to_string(1000 + i), db::EntityKind::File, std::nullopt, "image");
      e.name = "n" + std::to_string(i);
      // Lengths run from 0 to 96 and then start over, so i = 97 gives 0 again. Rows of uneven size
      // keep an estimate made from the first ones from being exact for the rest.
      e.description = std::string(static_cast<std::size_t>(i % 97), 'd');
      // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
      // comes before the new values.
      ASSERT_TRUE(st->reset());
      ASSERT_TRUE(db::bind_entity_values(*st, e));
      ASSERT_TRUE(st->step());
    }
    ASSERT_TRUE(tx->commit());
  }
  auto whole = fx.call("db_get_many_image", {{"filter", {{"workspaceId", "w1"}}}});
  // The limit is far above the number of rows, so this page holds the whole list and should differ
  // from the first call only in how it is built.
  auto paged = fx.call("db_get_many_image", {{"filter", {{"workspaceId", "w1"}}}, {"pagination", {{"limit", 5000}}}});
  ASSERT_TRUE(whole.ok && paged.ok);
  // The bodies are compared as text, so row order, key order and formatting have to agree as well
  // as the values.
  EXPECT_EQ(whole.body, paged.body);
  // Two answers that are equally short would pass the comparison above; this makes sure the rows
  // are really there.
  EXPECT_GE(nlohmann::json::parse(whole.body).size(), 700u);
}

}  // namespace
}  // namespace lumora::test
