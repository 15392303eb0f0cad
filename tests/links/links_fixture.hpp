// A workspace database in the command fixture, with builders for images,
// folders and groups, and direct reads of link rows.
#pragma once
#include <string>

#include "support/command_fixture.hpp"

namespace lumora::test {

// Links are created at T0 and changed at NOW, a day later, so the two times can be told apart.
inline constexpr const char* WS = "ws1";
inline constexpr const char* T0 = "2026-03-01T00:00:00.000Z";
inline constexpr const char* NOW = "2026-03-02T10:00:00.000Z";

struct LinksFixture : ::testing::Test, CommandFixture {
  TempDir dir;
  // Borrowed from the shared owner placed in the workspace cell; this fixture keeps no owner of
  // its own, so a test that empties the cell must not use ws afterwards.
  db::WorkspaceDb* ws = nullptr;

  LinksFixture() {
    auto db = db::WorkspaceDb::open(dir.path() / "data" / "lumora-db.sqlite");
    EXPECT_TRUE(db) << (db ? "" : db.error().debug());
    ws = db->get();
    *workspace->cell->lock() = *db;
  }

  void entity(const std::string& id, db::EntityKind kind, std::optional<std::string> file_type = {},
              std::optional<std::string> parent = {}, std::string workspace_id = WS, bool deleted = false) {
    db::Entity e = minimal_entity(id, kind);
    e.workspaceId = workspace_id;
    e.fileType = file_type;
    e.parentId = parent;
    e.name = id;
    if (deleted) e.deletedAt = T0;
    insert_entity(*ws, e);
  }
  void image(const std::string& id, std::optional<std::string> parent = {}, bool deleted = false) {
    entity(id, db::EntityKind::File, "image", parent, WS, deleted);
  }
  void container(const std::string& id) {
    db::Entity e = minimal_entity(id, db::EntityKind::LinkContainer);
    e.workspaceId = WS;
    insert_entity(*ws, e);
  }

  static nlohmann::json link(const std::string& id, const std::string& from, const std::string& to,
                             const std::string& kind = "cross-ref", std::string workspace_id = WS) {
    // No position key is set, so a test that wants one adds it to the returned object.
    return {{"id", id},     {"workspaceId", workspace_id}, {"fromId", from},   {"toId", to},
            {"kind", kind}, {"createdAt", T0},             {"updatedAt", T0}};
  }

  Reply add(const nlohmann::json& l) { return call("db_create_link", {{"link", l}}); }
  // A group of images, linked through the command.
  void group(const std::string& id, std::initializer_list<std::string> members) {
    // The container must exist first, since each link below names it as an endpoint.
    container(id);
    for (const auto& m : members) {
      // Ids join group and member, so group("G5", {"a"}) makes the link "G5-a", which tests can
      // delete by name. A failed ASSERT leaves this helper only, not the calling test.
      auto r = add(link(id + "-" + m, m, id, "member-of"));
      ASSERT_TRUE(r.ok) << r.error();
    }
  }

  std::int64_t scalar(const std::string& sql) {
    auto r = ws->checkout_reader();
    EXPECT_TRUE(r);
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st) << sql;
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    auto v = st->get_int64(0);
    // A failed read gives -1, which no COUNT query can return.
    return v ? *v : -1;
  }
  std::int64_t live_links_to(const std::string& to) {
    // The id is pasted into the SQL text as it stands, so it must not contain a single quote.
    return scalar("SELECT COUNT(*) FROM entity_link WHERE deletedAt IS NULL AND toId = '" + to + "'");
  }
  // Soft-deleted rows count here too, so false means the row itself is gone; live_entity below
  // also requires that it is not marked deleted.
  bool row_exists(const std::string& id) { return scalar("SELECT COUNT(*) FROM entities WHERE id = '" + id + "'") == 1; }
  bool live_entity(const std::string& id) {
    return scalar("SELECT COUNT(*) FROM entities WHERE deletedAt IS NULL AND id = '" + id + "'") == 1;
  }
};

}  // namespace lumora::test
