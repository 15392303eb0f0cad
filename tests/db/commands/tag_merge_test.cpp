/*
 * Checks the merge helpers that add tags to stored data without taking anything valid away:
 * finding or creating a hierarchy, merging its node tree and child order, and appending content
 * tags to an entity. Each helper gets a writer connection inside a transaction that the fixture
 * opens and commits, and the result is then read back as raw text through a reader. Text is
 * compared byte for byte, so key order and spacing are part of what is tested. A last test checks
 * the form of generated ids.
 */
#include "db/commands/tag_merge.hpp"
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "db/connection.hpp"
#include "support/command_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::db::commands {
namespace {

// Two tag ids in UUID form; both sort before "root".
const std::string A = "0a0a0a0a-0000-4000-8000-00000000000a";
const std::string B = "0b0b0b0b-0000-4000-8000-00000000000b";
const std::string C = "0c0c0c0c-0000-4000-8000-00000000000c";
// Used only as a parent that is already stored, to show that it wins over the different parent a
// merge brings.
const std::string X = "0f0f0f0f-0000-4000-8000-00000000000f";
constexpr const char* TS = "2026-05-05T10:00:00.000Z";

// The directory is declared before the database handle, so the handle is released first when
// members are destroyed in reverse order.
struct TagMergeTest : ::testing::Test {
  test::TempDir dir;
  WorkspaceDbHandle db = WorkspaceDb::open(dir.path() / "lumora-db.sqlite").value();

  // The tree is stored as the given text without parsing, which lets tests plant broken or wrongly
  // shaped JSON.
  void put_hierarchy(const std::string& id, std::optional<std::string> tree, std::string name = "H") {
    auto e = test::minimal_entity(id, EntityKind::TagHierarchy);
    e.workspaceId = "w1";
    e.name = std::move(name);
    e.customMetadata = std::move(tree);
    test::insert_entity(*db, e);
  }
  void exec(const std::string& sql) {
    auto w = db->lock_writer();
    auto r = (*w)->exec(sql);
    ASSERT_TRUE(r) << r.error().debug();
  }
  // Returns the first column of the first row. "<no row>" and "<null>" keep a missing row apart
  // from an empty column, and the value is copied into a string before the statement and reader go
  // away.
  std::string text(const std::string& sql) {
    auto r = db->checkout_reader();
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st) << st.error().debug();
    if (!*st->step()) return "<no row>";
    auto v = *st->get_optional_text(0);
    return v ? std::string(*v) : "<null>";
  }
  // Runs `f(conn)` in a committed transaction.
  template <class F>
  auto in_tx(F f) {
    // The writer stays locked from before the begin until after the commit. The commit happens
    // even when f returns an error, so a row found unchanged after a failed merge shows that the
    // helper wrote nothing, not that a rollback hid it.
    auto w = db->lock_writer();
    auto tx = Transaction::begin(**w);
    auto r = f(**w);
    EXPECT_TRUE(tx->commit());
    return r;
  }
  Result<void, DbError> merge(const std::string& id, const TagNodes& nodes, const TagChildOrder& order,
                              const std::string& ts = TS) {
    return in_tx([&](Connection& c) { return merge_custom_metadata(c, id, nodes, order, ts); });
  }
};

// A new hierarchy starts with "nodes" before "childOrder"; the first merge rewrites the text with
// sorted keys, so the two change places.
TEST_F(TagMergeTest, NewHierarchyTreeIsCompactAndSortedByteForByte) {
  auto id = in_tx([&](Connection& c) { return ensure_tag_hierarchy(c, "w1", "Animals", "u1", TS); });
  ASSERT_TRUE(id);
  EXPECT_EQ(text("SELECT customMetadata FROM entities WHERE id='" + *id + "'"), R"({"nodes":{},"childOrder":{}})");
  EXPECT_EQ(text("SELECT nameLower || '|' || userId || '|' || createdAt FROM entities WHERE id='" + *id + "'"),
            std::string("animals|u1|") + TS);

  // Each node pairs an id with its parent, and no parent is stored as null. The empty key in the
  // child order stands for the top level and is stored as "root", so {"": [A], A: [B]} becomes a
  // "root" list with A and an A list with B.
  ASSERT_TRUE(merge(*id, {{A, std::nullopt}, {B, A}}, {{"", {A}}, {A, {B}}}));
  EXPECT_EQ(text("SELECT customMetadata FROM entities WHERE id='" + *id + "'"),
            R"({"childOrder":{")" + A + R"(":[")" + B + R"("],"root":[")" + A + R"("]},"nodes":{")" + A +
                R"(":null,")" + B + R"(":")" + A + R"("}})");
}

TEST_F(TagMergeTest, StoredEntriesWinAndListsOnlyGrow) {
  // B is stored under X and the merge offers A as its parent: X stays. The root list [A] merged
  // with [A, C] becomes [A, C], without a second A. The unrelated "keep" entry survives, but its
  // keys are sorted too.
  put_hierarchy("h", R"({"keep":{"z":1,"a":[2]},"nodes":{")" + B + R"(":")" + X + R"("},"childOrder":{"root":[")" +
                         A + R"("]}})");
  ASSERT_TRUE(merge("h", {{B, A}}, {{"", {A, C}}}));
  const std::string once = text("SELECT customMetadata FROM entities WHERE id='h'");
  EXPECT_EQ(once, R"({"childOrder":{"root":[")" + A + R"(",")" + C + R"("]},"keep":{"a":[2],"z":1},"nodes":{")" + B +
                      R"(":")" + X + R"("}})");
  // An identical merge changes nothing but still stamps the row.
  ASSERT_TRUE(merge("h", {{B, A}}, {{"", {A, C}}}, "2026-06-06T00:00:00.000Z"));
  EXPECT_EQ(text("SELECT customMetadata FROM entities WHERE id='h'"), once);
  EXPECT_EQ(text("SELECT updatedAt FROM entities WHERE id='h'"), "2026-06-06T00:00:00.000Z");
}

// Text that doesn't parse, or NULL, counts as an empty tree and is replaced by the merged one.
// JSON that parses but has the wrong shape is refused, so its content isn't overwritten.
TEST_F(TagMergeTest, StoredTreeShapes) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::string error;   // "" for success
    std::string result;  // stored text after a successful merge
  };
  const std::string fresh = R"({"childOrder":{"root":[")" + A + R"("]},"nodes":{")" + A + R"(":null}})";
  // A "root" that is present but null is refused like any other value that isn't a list; it
  // doesn't count as a missing list.
  const Case cases[] = {
      {"not JSON", "{nodes", "", fresh},
      {"NULL", std::nullopt, "", fresh},
      {"array", "[1,2]", "hierarchy tree malformed (no nodes object)", ""},
      {"nodes is an array", R"({"nodes":[],"childOrder":{}})", "hierarchy tree malformed (no nodes object)", ""},
      {"no childOrder", R"({"nodes":{}})", "hierarchy tree malformed (no childOrder object)", ""},
      {"root is a string", R"({"nodes":{},"childOrder":{"root":"x"}})", "hierarchy childOrder entry not an array", ""},
      {"root is null", R"({"nodes":{},"childOrder":{"root":null}})", "hierarchy childOrder entry not an array", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM entities");
    put_hierarchy("h", c.stored);
    auto r = merge("h", {{A, std::nullopt}}, {{"", {A}}}, "2026-07-07T00:00:00.000Z");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().debug();
      EXPECT_EQ(text("SELECT customMetadata FROM entities WHERE id='h'"), c.result);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), DbError::Kind::Other);
      EXPECT_EQ(r.error().text(), c.error);
      // The refused merge carried a July timestamp, so the seeded January value proves that the
      // row wasn't even stamped.
      EXPECT_EQ(text("SELECT updatedAt FROM entities WHERE id='h'"), "2026-01-02T00:00:00.000Z");
    }
  }
}

TEST_F(TagMergeTest, HierarchyLookupTrimsSpacesOnlyAndSkipsTrash) {
  put_hierarchy("h1", std::nullopt, "Animals");
  put_hierarchy("gone", std::nullopt, "Trash");
  exec("UPDATE entities SET deletedAt = 'x' WHERE id = 'gone'");
  // Returns the id of the hierarchy found or created, so comparing it with a known id tells the
  // two outcomes apart.
  auto find = [&](const std::string& name) {
    return in_tx([&](Connection& c) { return ensure_tag_hierarchy(c, "w1", name, std::nullopt, TS); }).value();
  };
  EXPECT_EQ(find(" animals"), "h1");
  EXPECT_EQ(find("ANIMALS  "), "h1");
  // A tab isn't trimmed, so this name matches nothing and a new hierarchy is stored with the tab
  // still in it. quote() turns the missing user id into the text NULL; joining a bare NULL would
  // make the whole result NULL.
  const std::string tabbed = find("\tAnimals");
  EXPECT_NE(tabbed, "h1");
  EXPECT_EQ(text("SELECT name || '|' || quote(userId) FROM entities WHERE id='" + tabbed + "'"), "\tAnimals|NULL");
  EXPECT_NE(find("Trash"), "gone");
  auto w = db->checkout_reader();
  auto st = (*w)->prepare("SELECT COUNT(*) FROM entities WHERE kind='tagHierarchy' AND deletedAt IS NULL");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->get_int64(0), 3);  // h1, the tabbed one, the new Trash
}

// The helper returns the tags it really added, in the order they were offered, which can be fewer
// than the caller passed.
TEST_F(TagMergeTest, ContentTagsAppendOnlyWhatIsMissing) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::vector<std::string> add;
    std::vector<std::string> appended;
    std::string after;  // stored text afterwards
  };
  // With c, a stored and b, a, d offered, a is skipped and b, d go to the end: c, a, b, d. A list
  // with one entry that isn't a string is dropped as a whole, so its "a" counts as newly appended.
  const Case cases[] = {
      {"NULL", std::nullopt, {"a", "b"}, {"a", "b"}, R"(["a","b"])"},
      {"already there", R"(["a"])", {"a"}, {}, R"(["a"])"},
      {"stored order kept", R"([ "c", "a" ])", {"b", "a", "d"}, {"b", "d"}, R"(["c","a","b","d"])"},
      {"not an array of strings", R"(["a",1])", {"a"}, {"a"}, R"(["a"])"},
      {"not JSON", "a,b", {"b"}, {"b"}, R"(["b"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM entities");
    auto e = test::minimal_entity("e");
    e.contentTags = c.stored;
    test::insert_entity(*db, e);
    auto r = in_tx([&](Connection& conn) { return merge_content_tags(conn, "e", c.add, TS); });
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(*r, c.appended);
    EXPECT_EQ(text("SELECT contentTags FROM entities WHERE id='e'"), c.after);
    // When nothing is appended the row keeps its old timestamp, unlike the tree merge, which
    // stamps the row even without a change.
    EXPECT_EQ(text("SELECT updatedAt FROM entities WHERE id='e'"), c.appended.empty() ? "2026-01-02T00:00:00.000Z" : TS);
  }
  // An id without a row: everything reads as appended, nothing is written.
  auto r = in_tx([&](Connection& conn) { return merge_content_tags(conn, "nobody", std::vector<std::string>{"a"}, TS); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<std::string>{"a"});
  EXPECT_EQ(text("SELECT id FROM entities WHERE id='nobody'"), "<no row>");
  // FTS5 takes its integrity check in the form of an insert, so it has to run on the writer
  // connection.
  auto w = db->lock_writer();
  EXPECT_TRUE((*w)->exec("INSERT INTO entities_fts(entities_fts) VALUES('integrity-check')"));
}

TEST(NewUuid, IsALowerCaseVersion4Uuid) {
  // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
  // variant marker of a random UUID. Capital letters don't match.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string a = new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, new_uuid_v4());
}

}  // namespace
}  // namespace lumora::db::commands
