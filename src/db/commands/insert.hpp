// Whole-row inserts into `entities` and the live path-twin rule that keeps
// two live rows from holding one place. None of these open, commit or roll
// back a transaction: the caller holds the writer and its transaction.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/commands/helpers.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {


// Where a row lives: (workspaceId, effective root, path, name), absent texts
// taken as "". The effective root is rootId, else workspaceId; `legacy` is
// true when those two are equal, and then rows without a rootId count too.
struct EntityPlace {
  std::string workspace_id;
  std::string root_id;
  std::string path;
  std::string name;
  bool legacy() const { return root_id == workspace_id; }
};
EntityPlace entity_place(const Entity& e);

// The 72-column insert of the entity as given (derived columns aside).
Result<void, DbError> insert_entity(Connection& conn, const Entity& e);

// Whether a live row of any kind holds the place, ignoring `exclude_id`.
Result<bool, DbError> find_live_path_twin(Connection& conn, const EntityPlace& place,
                                          const std::optional<std::string>& exclude_id = std::nullopt);

// Purges trashed rows of the same kind at the place, then inserts unless a
// live twin holds it. nullopt: blocked (logged, not an error).
Result<std::optional<Entity>, DbError> insert_entity_unless_twin(Connection& tx, const Entity& e,
                                                                 std::string_view command);

// Inserts each item whose place is free of live rows and of earlier items;
// the first engine error ends the batch. Answers the rows inserted.
Result<std::uint64_t, DbError> insert_entities_skipping_twins(Connection& tx, std::span<const Entity> items,
                                                              std::string_view command);

}  // namespace lumora::db::commands
