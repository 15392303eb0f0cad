// A profile database with one user and one workspace, for the benchmarks
// that start the extension server's routes against real databases.
#pragma once
#include <filesystem>
#include <string>
#include <utility>

#include "db/connection.hpp"
#include "db/entity_row.hpp"

namespace lumora::bench {

inline void insert_row(db::WorkspaceDb& db, const db::Entity& e) {
  auto w = db.lock_writer();
  auto st = (*w)->prepare(db::insert_entity_sql());
  (void)db::bind_entity_values(*st, e);
  (void)st->step();
}

inline db::Entity row(std::string id, db::EntityKind kind) {
  db::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.createdAt = e.updatedAt = "2026-12-17T00:00:00.000Z";
  return e;
}

// save.sqlite with one user and workspace W1 whose data folder is dir/data.
inline void make_profile(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "root");
  auto profile = db::WorkspaceDb::open(dir / "save.sqlite").value();
  auto ws = db::WorkspaceDb::open(dir / "data" / "lumora-db.sqlite").value();
  auto user = row("u1", db::EntityKind::User);
  user.name = "Bench";
  insert_row(*profile, user);
  auto w = row("W1", db::EntityKind::Workspace);
  w.name = "Bench workspace";
  w.rootPath = (dir / "root").string();
  w.dataPath = (dir / "data").string();
  insert_row(*profile, w);
}

}  // namespace lumora::bench
