/*
 * Stores a batch of entities by deleting what each one replaces and inserting it anew, using three
 * statements compiled once and reset between items. db_bulk_upsert checks the kinds and supplies
 * the write transaction; upsert_entities relies on its caller for both. Items are handled in
 * order, so a later item with the same id replaces an earlier one of the same batch.
 */
#include "db/commands/upsert.hpp"

#include "db/commands/entity_create.hpp"
#include "db/commands/folder_parents.hpp"
#include "db/commands/helpers.hpp"
#include "db/entity_row.hpp"

namespace lumora::db::commands {
namespace {

constexpr const char* DELETE_BY_ID_SQL = "DELETE FROM entities WHERE id = ?1";
// The key of entities_path_unique_live; `=` never matches NULL, as there.
constexpr const char* DELETE_LIVE_PLACE_SQL =
    "DELETE FROM entities WHERE workspaceId = ?1 AND kind = ?2 AND rootId = ?3 AND path = ?4 AND name = ?5 "
    "AND deletedAt IS NULL";

// User and workspace rows belong to the profile database, while the command below writes to the
// workspace database.
bool tier_ok(const Entity& e) { return e.kind != EntityKind::User && e.kind != EntityKind::Workspace; }

// The reset after the step leaves the statement ready for the next item's bindings.
DbStatus run(Statement& st) {
  auto done = st.step();
  if (!done) return Err<DbError>{std::move(done).error()};
  return st.reset();
}

}  // namespace

Result<void, DbError> upsert_entities(Connection& tx, const std::vector<Entity>& items) {
  if (items.empty()) return {};
  if (auto r = check_folder_parents(tx, items); !r) return r;
  auto by_id = tx.prepare(DELETE_BY_ID_SQL);
  if (!by_id) return Err<DbError>{std::move(by_id).error()};
  auto by_place = tx.prepare(DELETE_LIVE_PLACE_SQL);
  if (!by_place) return Err<DbError>{std::move(by_place).error()};
  auto insert = tx.prepare(insert_entity_sql());
  if (!insert) return Err<DbError>{std::move(insert).error()};

  for (const Entity& e : items) {
    // Removes the item's older row wherever it was and whether or not it was trashed. Without this
    // the INSERT would collide on the id.
    if (auto b = by_id->bind_text(1, e.id); !b) return b;
    if (auto r = run(*by_id); !r) return r;
    const bool placed = (e.kind == EntityKind::File || e.kind == EntityKind::Directory) && !e.deletedAt;
    // The stored rootId: the item's own, else its workspace (files and folders).
    const std::optional<std::string>& root = e.rootId ? e.rootId : e.workspaceId;
    if (placed && e.workspaceId && root && e.path && e.name) {
      // Each bind runs only if the one before it succeeded, so b ends up holding the first
      // failure.
      DbStatus b = by_place->bind_text(1, *e.workspaceId);
      if (b) b = by_place->bind_text(2, entity_kind_as_str(e.kind));
      if (b) b = by_place->bind_text(3, *root);
      if (b) b = by_place->bind_text(4, *e.path);
      if (b) b = by_place->bind_text(5, *e.name);
      if (!b) return b;
      if (auto r = run(*by_place); !r) return r;
    }
    if (auto b = bind_entity_values(*insert, e); !b) return b;
    if (auto r = run(*insert); !r) return r;
  }
  return {};
}

Result<std::uint64_t, std::string> db_bulk_upsert(WorkspaceDbState& state, std::vector<Entity> items) {
  // The kinds are tested before the database is touched, so one wrong item refuses the list with
  // nothing written.
  for (const Entity& e : items)
    if (!tier_ok(e)) return err("bulk upsert must be kind-homogeneous within a single DB tier");
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) {
    return in_write_transaction(db, [&](Connection& tx) { return upsert_entities(tx, items); });
  });
  if (!r) return err(std::move(r).error());
  // Counts the items sent, not the rows left: two items with the same id answer 2 although one row
  // remains.
  return static_cast<std::uint64_t>(items.size());
}

void register_upsert_commands(dispatch::CommandRegistry& reg) {
  reg.add(dispatch::Mode::Async, "db_bulk_upsert", db_bulk_upsert, dispatch::inject<WorkspaceDbState>("state"),
          dispatch::arg<std::vector<Entity>>("items"));
}

}  // namespace lumora::db::commands
