// A workspace database in a scratch folder behind the real dispatcher, with
// builders for the rows the search tests need: files, folders, links and
// colour signatures.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "support/command_fixture.hpp"
#include "thumbnail/features.hpp"

namespace lumora::test {

// Opens a workspace database under a temporary folder and places its handle where the dispatcher's
// commands look for it, so a test can write rows directly and read them back through commands.
// put(), exec() and link() reach the database through ws, while ok() and fails() go through
// call(). The free functions build entities for put(), and Signature packs colour data into the
// text an entity carries in visualFeatures.
struct SearchFixture : ::testing::Test, CommandFixture {
  TempDir dir;
  db::WorkspaceDbHandle ws;

  SearchFixture() {
    auto db = db::WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite");
    EXPECT_TRUE(db) << (db ? "" : db.error().debug());
    ws = *db;
    *workspace->cell->lock() = ws;
  }
  // Empties the commands' cell and leaves ws set, so put() and exec() still work while commands
  // find no open workspace.
  void close_workspace() { *workspace->cell->lock() = nullptr; }

  void put(const db::Entity& e) { insert_entity(*ws, e); }
  // Holds the writer until it returns. A failed ASSERT ends exec() itself and not the test that
  // called it.
  void exec(const std::string& sql) {
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    auto r = (*w)->exec(sql);
    ASSERT_TRUE(r) << r.error().debug();
  }
  void link(const std::string& id, const std::string& from, const std::string& to, const std::string& kind,
            std::optional<int> position = std::nullopt, const std::string& created = "2026-01-01T00:00:00.000Z",
            bool deleted = false) {
    // A deleted link is still a row, marked by a time in deletedAt; updatedAt repeats the created
    // time.
    exec("INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, position, createdAt, updatedAt, deletedAt) "
         "VALUES ('" + id + "', 'w1', '" + from + "', '" + to + "', '" + kind + "', " +
         (position ? std::to_string(*position) : "NULL") + ", '" + created + "', '" + created + "', " +
         (deleted ? "'2026-02-01T00:00:00.000Z'" : "NULL") + ")");
  }

  nlohmann::json ok(const std::string& name, const nlohmann::json& payload) {
    auto r = call(name, payload);
    EXPECT_TRUE(r.ok) << name << ": " << r.error();
    return r.value;
  }
  // Gives back the error text for exact comparison. A call that succeeds is the failure here, and
  // its value is printed.
  std::string fails(const std::string& name, const nlohmann::json& payload) {
    auto r = call(name, payload);
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump();
    return r.error();
  }
};

inline db::Entity file(std::string id, std::string name, std::string file_type = "image",
                       std::optional<std::string> parent = std::nullopt) {
  db::Entity e = minimal_entity(std::move(id), db::EntityKind::File);
  e.workspaceId = "w1";
  e.name = std::move(name);
  e.fileType = std::move(file_type);
  e.parentId = std::move(parent);
  e.path = "/lib";
  return e;
}

inline db::Entity folder(std::string id, std::string name, std::optional<std::string> parent = std::nullopt,
                         std::string path = "/lib") {
  db::Entity e = minimal_entity(std::move(id), db::EntityKind::Directory);
  e.workspaceId = "w1";
  e.name = std::move(name);
  e.parentId = std::move(parent);
  e.path = std::move(path);
  return e;
}

// Keeps the answer's order; at() throws on a row without an id, so such a row cannot go unnoticed.
inline std::vector<std::string> ids(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.at("id").get<std::string>());
  return out;
}

// A 512-byte colour signature: the three histograms, palette, grid and
// edges set by the caller, base64 as the thumbnail stage stores it.
struct Signature {
  std::array<std::uint16_t, 64> histograms{};  // hue 0..31, saturation 32..47, value 48..63
  struct Entry { std::uint8_t h = 0, s = 0, v = 0, w = 0; std::uint16_t count = 0; };
  std::array<Entry, 5> palette{};
  std::array<std::uint8_t, 192> grid{};
  std::array<std::uint16_t, 80> edges{};

  // Lays the fields out by offset: histograms from 0, palette from 128, two filler bytes at 158,
  // grid from 160 and edges from 352 up to 511.
  std::array<std::uint8_t, 512> bytes() const {
    std::array<std::uint8_t, 512> b{};
    // Low byte first: 10000, or 0x2710, is stored as 0x10, 0x27.
    for (std::size_t i = 0; i < 64; ++i) b[i * 2] = std::uint8_t(histograms[i]), b[i * 2 + 1] = std::uint8_t(histograms[i] >> 8);
    for (std::size_t i = 0; i < 5; ++i) {
      auto* p = &b[128 + i * 6];
      p[0] = palette[i].h, p[1] = palette[i].s, p[2] = palette[i].v, p[3] = palette[i].w;
      // High byte first here, unlike the histograms and edges: a count of 100 is stored as 0x00,
      // 0x64.
      p[4] = std::uint8_t(palette[i].count >> 8), p[5] = std::uint8_t(palette[i].count);
    }
    b[158] = 0xAB, b[159] = 0xCD;  // unused by readers
    for (std::size_t i = 0; i < 192; ++i) b[160 + i] = grid[i];
    for (std::size_t i = 0; i < 80; ++i) b[352 + i * 2] = std::uint8_t(edges[i]), b[353 + i * 2] = std::uint8_t(edges[i] >> 8);
    return b;
  }
  std::string text() const {
    auto b = bytes();
    return base64_encode(b);
  }
  // Every grid cell the same YCbCr colour.
  void fill_grid(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    for (std::size_t c = 0; c < 64; ++c) grid[c * 3] = y, grid[c * 3 + 1] = cb, grid[c * 3 + 2] = cr;
  }
};

}  // namespace lumora::test
