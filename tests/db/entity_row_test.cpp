/*
 * Checks how an Entity moves in and out of the entities table: the values bound on write, the
 * tolerant reading of stored rows, projections, the statement texts and the direct path from row
 * to JSON. The fixture gives each test its own in-memory database at the latest schema; insert and
 * fetch are the round trip the tests build on. Column order in the SQL differs from field order in
 * the record: folderSortOrders is the last column, index 71, which matters wherever a test indexes
 * the bound values.
 */
#include "db/entity_row.hpp"

#include <gtest/gtest.h>

#include "db/entity_json.hpp"
#include "db/migrations.hpp"
#include "support/entity_builders.hpp"

namespace lumora::db {
namespace {

using test::full_entity;
using test::minimal_entity;

class EntityRow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so tests may use conn without
    // checking it.
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    conn = std::move(*c);
    auto r = run_migrations(conn.raw(), latest_schema_version());
    ASSERT_TRUE(r) << r.error();
  }

  // sql may be any statement with the same 72 parameters in the same order, such as the ignore and
  // replace forms.
  void insert(const Entity& e, const std::string& sql = insert_entity_sql()) {
    auto st = conn.prepare(sql);
    ASSERT_TRUE(st);
    ASSERT_TRUE(bind_entity_values(*st, e));
    auto r = st->step();
    ASSERT_TRUE(r) << r.error().debug();
  }

  Result<Entity, DbError> fetch(const std::string& id, const std::string& select = "SELECT * FROM entities") {
    // The WHERE clause is appended, so select must not bring its own. A missing row fails the
    // test, while engine and conversion errors are returned to the caller.
    auto st = conn.prepare(select + " WHERE id = ?1");
    if (!st) return Err<DbError>{st.error()};
    (void)st->bind_text(1, id);
    auto row = st->step();
    if (!row) return Err<DbError>{row.error()};
    EXPECT_TRUE(*row);
    return entity_from_row(*st);
  }

  Connection conn;
};

TEST_F(EntityRow, WriteAndReadBackWithDerivedColumns) {
  Entity e = full_entity();
  e.kind = EntityKind::File;
  e.path = "/Photos";
  e.name = "ÉTÉ.JPG";
  e.rootId.reset();
  e.deletedAt.reset();
  insert(e);
  auto back = fetch(e.id);
  ASSERT_TRUE(back) << back.error().debug();
  Entity want = e;
  // full_entity fills parentPath and nameLower too, but the writer derives both from path and name
  // and drops what was set. Lower-casing covers non-ASCII letters. rootId was absent and takes the
  // workspace.
  want.parentPath = "/Photos";
  want.nameLower = "été.jpg";
  want.rootId = e.workspaceId;
  EXPECT_EQ(*back, want);
}

TEST_F(EntityRow, DerivationsOfTheWrittenValues) {
  auto values = [](Entity e) { return entity_sql_values(e); };
  auto text = [](const Value& v) { return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "NULL"; };
  Entity e = minimal_entity();
  e.parentPath = "ignored";
  e.nameLower = "ignored";
  for (auto [path, want] : std::initializer_list<std::pair<std::optional<std::string>, std::string>>{
           {"/", "NULL"}, {"", "NULL"}, {"/Photos", "/Photos"}, {std::nullopt, "NULL"}}) {
    e.path = path;
    // Index 56 is the column position. parentPath is a copy of path, except that "/" and the empty
    // string give NULL.
    EXPECT_EQ(text(values(e)[56]), want);  // parentPath
  }
  e.name = "ΟΔΟΣ";
  // The capital sigma at the end of the word becomes the final form ς, so lower-casing looks at
  // position, not just at single letters.
  EXPECT_EQ(text(values(e)[57]), "οδος");
  e.name.reset();
  EXPECT_EQ(text(values(e)[57]), "NULL");

  // For a file, rootId falls back to workspaceId; an explicit value wins, and a tag gets no
  // fallback even with a workspace.
  e.workspaceId = "W";
  EXPECT_EQ(text(values(e)[69]), "W");
  e.rootId = "R";
  EXPECT_EQ(text(values(e)[69]), "R");
  Entity tag = minimal_entity("t", EntityKind::Tag);
  tag.workspaceId = "W";
  EXPECT_EQ(text(values(tag)[69]), "NULL");

  Entity f = minimal_entity();
  f.folderSortOrders = "{\"r\":\"name-asc\"}";
  f.gridSettings = "{}";
  auto v = values(f);
  // In the record folderSortOrders is field 33; as a column it comes last, so 33 holds
  // gridSettings here.
  ASSERT_EQ(v.size(), 72u);
  EXPECT_EQ(text(v[71]), "{\"r\":\"name-asc\"}");
  EXPECT_EQ(text(v[33]), "{}");
  f.favourite = true;
  f.isNSFW = false;
  v = values(f);
  EXPECT_EQ(std::get<std::int64_t>(v[36]), 1);
  EXPECT_EQ(std::get<std::int64_t>(v[51]), 0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(v[46]));  // thumbnailHashed absent
}

TEST_F(EntityRow, StoredValueConversions) {
  insert(minimal_entity("x"));
  struct Case {
    std::string set;
    bool ok;
    std::string check;  // field to look at when ok
  };
  // Every call updates the same row, so changes add up: width stays 'wide' until a later call sets
  // it back to NULL.
  auto read_after = [&](const std::string& set) {
    EXPECT_TRUE(conn.exec("UPDATE entities SET " + set + " WHERE id = 'x'")) << set;
    return fetch("x");
  };
  EXPECT_EQ(read_after("isDir = NULL")->isDir, std::nullopt);
  EXPECT_EQ(read_after("isDir = 0")->isDir, false);
  EXPECT_EQ(read_after("isDir = 7")->isDir, true);
  EXPECT_EQ(read_after("isDir = -1")->isDir, true);
  // A stored value of another type, or text that is no UTF-8, costs its
  // own field (read as absent), never the row.
  EXPECT_EQ(read_after("isDir = 1.5")->isDir, std::nullopt);
  EXPECT_EQ(read_after("isDir = 'yes'")->isDir, std::nullopt);
  (void)read_after("isDir = NULL");
  EXPECT_EQ(read_after("weight = 3")->weight, 3.0);
  {
    auto wide = read_after("width = 'wide'");
    ASSERT_TRUE(wide) << wide.error().debug();
    EXPECT_EQ(wide->width, std::nullopt);
    EXPECT_EQ(wide->id, "x");
    // C3 28 is not valid UTF-8: the lead byte C3 needs a continuation byte, and 28 is none.
    EXPECT_EQ(read_after("name = X'C328'")->name, std::nullopt);
    EXPECT_EQ(read_after("description = X'00'")->description, std::nullopt);
    auto created = read_after("createdAt = X'41'");
    ASSERT_TRUE(created);
    // createdAt has no absent state, so an unreadable value falls back to an empty string.
    EXPECT_EQ(created->createdAt, "");
    EXPECT_EQ(created->width, std::nullopt);
  }
  (void)read_after("width = NULL, name = NULL, description = NULL, createdAt = '2026-01-01T00:00:00.000Z'");
  EXPECT_EQ(read_after("kind = 'tagColorGroup'")->kind, EntityKind::TagColorGroup);

  // NOT NULL keeps NULL out of kind and createdAt in the table, so check
  // the reader on a select that produces them.
  auto bad = [&](const std::string& select) {
    auto st = conn.prepare(select);
    EXPECT_TRUE(st);
    EXPECT_TRUE(*st->step());
    return entity_from_row(*st);
  };
  auto r = bad("SELECT *, 1 FROM (SELECT * FROM entities) LIMIT 1");
  EXPECT_TRUE(r);
  // Kind names match exactly, so 'Tag' is no kind, and the whole row fails.
  auto tagged = read_after("kind = 'Tag'");
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error().as_sqlite()->kind, SqliteError::Kind::ConversionFailure);
  EXPECT_NE(tagged.error().display().find("unknown kind discriminator: Tag"), std::string::npos);
  (void)read_after("kind = 'file'");
  // The full column list is spelled out because entity_from_row needs each of the 72 names; NULL
  // replaces createdAt alone.
  auto null_created = bad(
      "SELECT id, kind, workspaceId, userId, parentId, path, name, fileType, extension, isDir, isSymlink, isHidden, "
      "readonly, sizeInBytes, width, height, phash, visualFeatures, backgroundColor, textColor, weight, description, "
      "rootPath, username, durationSeconds, directoryCount, fileCount, deletedAt, NULL AS createdAt, updatedAt, "
      "preferences, folderSortOrder, customFolderOrder, gridSettings, notes, contentTags, favourite, rating, "
      "sourceName, sourceUrl, creator, colorLabel, customMetadata, url, metadataPreset, thumbnailExt, "
      "thumbnailHashed, backgroundImageId, directoryPreferences, coverImageId, defaultImportFolderId, isNSFW, "
      "smartFolders, lastSyncedAt, imageAdjustments, colorPalette, parentPath, nameLower, pipelineState, "
      "customization, linkBackfillCompleted, inferredTags, inferredTagsText, inferredDescription, inferredOcrText, "
      "inferredAt, inferredReviewedAt, inferredStamp, dataPath, rootId, roots, folderSortOrders FROM entities");
  ASSERT_TRUE(null_created);
  EXPECT_EQ(null_created->createdAt, "");
  // The id and the kind make the row what it is: those still fail it.
  auto no_id = bad("SELECT X'00' AS id, * FROM entities");
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().as_sqlite()->kind, SqliteError::Kind::InvalidColumnType);
}

// A whole row goes straight into the answer's JSON: the same bytes as the
// entity reader and writer give, the same error for a row they refuse.
TEST_F(EntityRow, RowsWrittenAsJsonAsTheEntityReaderWritesThem) {
  // Each entry is a SET clause applied to a full entity. They cover characters that JSON escapes,
  // broken UTF-8 inside and at the end of text, values of the wrong type, the smallest int64 and a
  // negative zero. The last four damage id or kind, the two fields that can fail a row.
  const char* sets[] = {
      "",
      "name = 'a\"b\\c' || char(1, 127, 233, 128512) || ' and ' || char(10, 9, 13, 8, 12, 31)",
      "description = 'abcdefgh\"ijklmnopqrstuvwxyz0123456789\\', notes = 'twelve chars'",
      "description = 'abcdefghijklmnop' || CAST(X'C328' AS TEXT) || 'tail', notes = CAST(X'E282' AS TEXT)",
      "isDir = 1.5, width = 'wide', weight = 3, durationSeconds = 'x', rating = X'00', favourite = -2",
      "createdAt = X'41', updatedAt = CAST(X'FF' AS TEXT), path = NULL, isNSFW = NULL",
      "sizeInBytes = -9223372036854775808, weight = 1e300, height = 0, durationSeconds = -0.0",
      "kind = 'Tag'",
      "kind = 5",
      "id = X'00'",
      "id = CAST(X'C0AF' AS TEXT)",
  };
  for (const char* set : sets) {
    SCOPED_TRACE(set);
    ASSERT_TRUE(conn.exec("DELETE FROM entities"));
    insert(full_entity());
    if (*set) {
      ASSERT_TRUE(conn.exec(std::string("UPDATE entities SET ") + set));
    }
    auto st = conn.prepare("SELECT * FROM entities");
    ASSERT_TRUE(st && *st->step());
    auto cols = EntityColumns::resolve(*st);
    ASSERT_TRUE(cols);
    Entity e;
    auto read = entity_read_row(*st, *cols, e);
    // Starting from "[" shows that both writers append and leave existing text alone.
    std::string direct = "[";
    auto written = entity_row_to_json(*st, *cols, direct);
    // Both must agree on accepting or refusing the row; after a refusal only the error text is
    // compared.
    ASSERT_EQ(static_cast<bool>(read), static_cast<bool>(written));
    if (!read) {
      EXPECT_EQ(written.error().display(), read.error().display());
      continue;
    }
    std::string want = "[";
    entity_to_json(e, want);
    EXPECT_EQ(direct, want);
  }
}

TEST_F(EntityRow, ColumnsAreFoundByName) {
  insert(minimal_entity("x"));
  // Missing roots: the first missing field in record order is named.
  auto st = conn.prepare("SELECT id, kind, createdAt, updatedAt FROM entities");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  auto r = entity_from_row(*st);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().as_sqlite()->kind, SqliteError::Kind::InvalidColumnName);
  // Sixty-eight fields are missing; workspaceId is the one named because it follows id and kind in
  // record order.
  EXPECT_NE(r.error().display().find("workspaceId"), std::string::npos);

  // Duplicate names: the first wins; letter case of the result is folded.
  auto st2 = conn.prepare("SELECT 'first' AS ID, * FROM entities");
  ASSERT_TRUE(st2);
  ASSERT_TRUE(*st2->step());
  auto r2 = entity_from_row(*st2);
  ASSERT_TRUE(r2) << r2.error().debug();
  EXPECT_EQ(r2->id, "first");
}

TEST_F(EntityRow, Projections) {
  auto p = [](std::vector<std::string> names) {
    auto r = select_projection(names);
    std::string out;
    if (!r) return r.error().display();
    for (auto& n : *r) out += (out.empty() ? "" : ",") + n;
    return out;
  };
  // An empty request still selects the four required fields; further names follow in request
  // order, with repeats dropped.
  EXPECT_EQ(p({}), "id,kind,createdAt,updatedAt");
  EXPECT_EQ(p({"name", "id", "name", "path"}), "id,kind,createdAt,updatedAt,name,path");
  for (std::string bad : {"Name", "*", "", "name "})
    EXPECT_EQ(p({bad}), "unknown projection column: " + bad);
  std::vector<std::string> all(ENTITY_COLUMNS.begin(), ENTITY_COLUMNS.end());
  EXPECT_EQ(select_projection(all)->size(), 72u);

  Entity e = minimal_entity("x");
  e.rating = 4;
  insert(e);
  std::vector<std::string> names = {"id", "kind", "createdAt", "updatedAt", "rating"};
  auto read = [&](const std::string& set) {
    EXPECT_TRUE(conn.exec("UPDATE entities SET " + set));
    auto st = conn.prepare("SELECT id, kind, createdAt, updatedAt, rating FROM entities");
    EXPECT_TRUE(*st->step());
    return entity_from_projected_row(*st, names);
  };
  EXPECT_EQ(read("rating = 4")->rating, 4);
  EXPECT_EQ(read("rating = NULL")->rating, std::nullopt);
  EXPECT_EQ(read("rating = 4.5")->rating, std::nullopt);
  EXPECT_EQ(read("rating = 4.5")->id, "x");
  auto st = conn.prepare("SELECT name FROM entities");
  ASSERT_TRUE(*st->step());
  std::vector<std::string> only_name = {"name"};
  auto r = entity_from_projected_row(*st, only_name);
  ASSERT_TRUE(r);
  // Unlike entity_from_row, a projected read does not insist on id or kind: fields outside the
  // projection keep their defaults, File and the empty string.
  EXPECT_EQ(r->kind, EntityKind::File);
  EXPECT_EQ(r->id, "");
}

TEST_F(EntityRow, StatementTexts) {
  const auto& ins = insert_entity_sql();
  EXPECT_EQ(ins.rfind("INSERT INTO entities (id, kind, workspaceId, ", 0), 0u);
  EXPECT_NE(ins.find("roots, folderSortOrders) VALUES (?1, ?2, "), std::string::npos);
  EXPECT_NE(ins.find("?71, ?72)"), std::string::npos);
  const auto& upd = update_entity_sql();
  EXPECT_EQ(upd.rfind("UPDATE entities SET kind = ?, workspaceId = ?, ", 0), 0u);
  // id is the key in the WHERE clause and is not set. The search is case-sensitive, so
  // "workspaceId = ?," is no false hit.
  EXPECT_EQ(upd.find("id = ?,"), std::string::npos);
  EXPECT_NE(upd.find("roots = ?, folderSortOrders = ? WHERE id = ?"), std::string::npos);

  Entity a = minimal_entity("x");
  a.name = "one";
  insert(a);
  {
    auto st = conn.prepare(insert_entity_sql());
    ASSERT_TRUE(bind_entity_values(*st, a));
    EXPECT_FALSE(st->step());  // primary key
  }
  a.name = "two";
  // The ignored duplicate is not an error, so the insert helper passes and the old name remains.
  insert(a, insert_or_ignore_entity_sql());
  EXPECT_EQ(fetch("x")->name, "one");
  insert(a, insert_or_replace_entity_sql());
  EXPECT_EQ(fetch("x")->name, "two");

  a.name = "three";
  auto st = conn.prepare(update_entity_sql());
  // The third argument binds for the update text, where id is the last parameter instead of the
  // first.
  ASSERT_TRUE(bind_entity_values(*st, a, true));
  ASSERT_TRUE(st->step());
  EXPECT_EQ(fetch("x")->name, "three");
  Entity ghost = minimal_entity("ghost");
  auto st2 = conn.prepare(update_entity_sql());
  ASSERT_TRUE(bind_entity_values(*st2, ghost, true));
  // An update that matches no row succeeds; conn.changes() is the way to notice.
  EXPECT_TRUE(st2->step());
  EXPECT_EQ(conn.changes(), 0);
}

TEST_F(EntityRow, TextPairs) {
  auto none = conn.prepare("SELECT id, name FROM entities");
  // No rows give an empty list, not an error.
  EXPECT_TRUE(collect_text_pairs(*none)->empty());
  Entity a = minimal_entity("a");
  a.name = "n";
  insert(a);
  insert(minimal_entity("b"));
  auto one = conn.prepare("SELECT id, name FROM entities WHERE id = 'a'");
  auto pairs = collect_text_pairs(*one);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "n"}}));
  auto with_null = conn.prepare("SELECT id, name FROM entities ORDER BY id");
  // 'b' has no name, and one NULL makes the whole call fail instead of dropping the pair.
  EXPECT_FALSE(collect_text_pairs(*with_null));
  auto narrow = conn.prepare("SELECT id FROM entities");
  EXPECT_FALSE(collect_text_pairs(*narrow));
}

}  // namespace
}  // namespace lumora::db
