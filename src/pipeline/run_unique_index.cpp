/*
 * Makes sure the live-entry index is keyed by root, judging an existing one by the SQL text stored
 * in SQLite's schema table. Calling it again after success changes nothing.
 */
#include "pipeline/run_unique_index.hpp"

#include <string>

#include <fmt/format.h>

#include "base/log.hpp"

namespace lumora::pipeline {

namespace {
constexpr std::string_view UNIQUE_INDEX_TARGET = "lumora_lib::pipeline::commands";
}

db::DbStatus install_dbwide_unique_index(db::Connection& writer) {
  std::optional<std::string> existing;
  {
    // The inner block ends this statement before the DROP below, which SQLite refuses while a read
    // is still open.
    auto st = writer.prepare("SELECT sql FROM sqlite_master WHERE type='index' AND name=?1");
    if (!st) return Err<db::DbError>{std::move(st).error()};
    if (auto b = st->bind_text(1, DBWIDE_UNIQUE_INDEX); !b) return b;
    auto row = st->step();
    if (!row) return Err<db::DbError>{std::move(row).error()};
    if (*row) {
      auto sql = st->get_optional_text(0);
      if (!sql) return Err<db::DbError>{std::move(sql).error()};
      // A NULL definition becomes an empty string, which lacks rootId and so leads to a rebuild.
      existing = sql->has_value() ? std::string(**sql) : std::string();
    }
  }
  if (existing) {
    if (existing->find("rootId") != std::string::npos) return {};
    if (auto r = writer.exec(fmt::format("DROP INDEX IF EXISTS {}", DBWIDE_UNIQUE_INDEX)); !r) return r;
    log::warn(UNIQUE_INDEX_TARGET, "[ORPHAN-MERGE] dropped stale narrow {} to re-key with rootId", DBWIDE_UNIQUE_INDEX);
  }
  // Rows with deletedAt set stay outside the index, so a deleted file does not block a new one at
  // its place.
  if (auto r = writer.exec(fmt::format("CREATE UNIQUE INDEX {} ON entities(kind, rootId, path, name) "
                                       "WHERE deletedAt IS NULL AND kind IN ('file', 'directory')",
                                       DBWIDE_UNIQUE_INDEX));
      !r)
    return r;
  log::info(UNIQUE_INDEX_TARGET, "[ORPHAN-MERGE] installed UNIQUE INDEX {}", DBWIDE_UNIQUE_INDEX);
  return {};
}

}  // namespace lumora::pipeline
