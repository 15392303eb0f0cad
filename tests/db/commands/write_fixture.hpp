// An open workspace database behind the real dispatcher, with helpers to
// lay out rows and links and to read columns back. Every test ends with the
// full-text index's own integrity check.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/command_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::test {

struct WriteFixture : ::testing::Test {
  TempDir dir;
  CommandFixture fx;
  db::WorkspaceDbHandle ws;

  WriteFixture() {
    auto db = db::WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite");
    EXPECT_TRUE(db) << (db ? "" : db.error().debug());
    ws = *db;
    *fx.workspace->cell->lock() = ws;
  }

  void TearDown() override {
    if (ws) fts_ok();
  }

  void close_workspace() { *fx.workspace->cell->lock() = nullptr; }

  CommandFixture::Reply call(std::string name, nlohmann::json payload) {
    return fx.call(std::move(name), std::move(payload));
  }
  // The answer of a call that must succeed.
  nlohmann::json ok(std::string name, nlohmann::json payload) {
    auto r = fx.call(name, std::move(payload));
    EXPECT_TRUE(r.ok) << name << ": " << r.error();
    return r.value;
  }
  std::string fails(std::string name, nlohmann::json payload) {
    auto r = fx.call(name, std::move(payload));
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.error();
  }

  // A row of workspace w1, named after its id.
  static db::Entity row(std::string id, db::EntityKind kind = db::EntityKind::File) {
    auto e = minimal_entity(id, kind);
    e.workspaceId = "w1";
    e.name = std::move(id);  // so no two test rows are restore twins
    if (kind == db::EntityKind::File) e.fileType = "image";
    return e;
  }
  void put(const db::Entity& e, db::WorkspaceDb* into = nullptr) { insert_entity(into ? *into : *ws, e); }
  void put_rows(std::initializer_list<std::string> ids) {
    for (const auto& id : ids) put(row(id));
  }
  void exec(const std::string& sql, db::WorkspaceDb* on = nullptr) {
    auto w = (on ? *on : *ws).lock_writer();
    ASSERT_TRUE(w);
    auto r = (*w)->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().debug();
  }
  // A live link from -> to.
  void link(const std::string& id, const std::string& from, const std::string& to,
            const std::string& kind = "member-of") {
    exec("INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) VALUES ('" + id +
         "', 'w1', '" + from + "', '" + to + "', '" + kind + "', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  }

  // The first column of the first row as text ("<null>" for NULL, "<none>"
  // for no row); other storage classes through the engine's quote().
  std::string text(const std::string& sql, db::WorkspaceDb* on = nullptr) {
    auto r = (on ? *on : *ws).checkout_reader();
    EXPECT_TRUE(r);
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return "<bad sql>";
    auto more = st->step();
    EXPECT_TRUE(more) << sql;
    if (!more || !*more) return "<none>";
    auto v = st->get_value(0);
    if (!v) return "<unreadable>";
    if (std::holds_alternative<std::monostate>(*v)) return "<null>";
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
    return "<other>";
  }
  std::string col(const std::string& column, const std::string& id, db::WorkspaceDb* on = nullptr) {
    return text("SELECT " + column + " FROM entities WHERE id = '" + id + "'", on);
  }
  std::string link_deleted(const std::string& id) {
    return text("SELECT deletedAt FROM entity_link WHERE id = '" + id + "'");
  }
  std::int64_t count(const std::string& sql, db::WorkspaceDb* on = nullptr) { return std::stoll(text(sql, on)); }
  bool exists(const std::string& id) { return count("SELECT COUNT(*) FROM entities WHERE id = '" + id + "'") == 1; }

  void fts_ok() {
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    auto r = (*w)->exec("INSERT INTO entities_fts(entities_fts) VALUES('integrity-check')");
    EXPECT_TRUE(r) << r.error().debug();
  }

  // A temporary trigger on the writer connection that aborts the statement
  // it fires in, for rollback tests.
  void fail_when(const std::string& timing_and_event, const std::string& condition) {
    exec("CREATE TEMP TRIGGER inject_failure " + timing_and_event + " ON main.entities WHEN " + condition +
         " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  }
};

}  // namespace lumora::test
