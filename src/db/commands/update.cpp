/*
 * Overwrites existing entity rows with full records while keeping two live rows from sharing one
 * place. Both update paths take the writer, open a transaction, check folder parents, look for a
 * live twin and then run the same UPDATE through run_update. They differ in how they clear the
 * way: the single update first purges trashed rows at the place, while the batch remembers the
 * places its earlier items claimed. Error returns leave without a completed commit, which is how a
 * failed call stores nothing.
 */
#include "db/commands/update.hpp"

#include <set>
#include <tuple>

#include "db/commands/apply_metadata.hpp"
#include "db/commands/create.hpp"
#include "db/commands/folder_parents.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/insert.hpp"
#include "db/entity_json.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/log.hpp"

namespace lumora::db::commands {
namespace {

// Only rows with all three take part in the place rules.
bool has_place(const Entity& e) { return e.workspaceId && e.path && e.name; }

// The reset comes first so that one prepared statement can serve item after item: SQLite refuses
// new bindings on a statement that was stepped and not reset. On a fresh statement it changes
// nothing.
Result<bool, DbError> run_update(Connection& tx, Statement& st, const Entity& e) {
  if (auto r = st.reset(); !r) return Err<DbError>{r.error()};
  if (auto b = bind_entity_values(st, e, /*id_last=*/true); !b) return Err<DbError>{b.error()};
  auto done = st.step();
  if (!done) return Err<DbError>{std::move(done).error()};
  // The change count belongs to the latest write on the connection, so it is read right after the
  // step. SQLite counts a row rewritten with identical values too, so 0 means that no row has the
  // id.
  return tx.changes() != 0;
}

bool is_profile_kind(EntityKind k) { return k == EntityKind::User || k == EntityKind::Workspace; }

Result<dispatch::RawJson, std::string> db_update_one(WorkspaceDbState& ws_state, ProfileDbState& profile_state, Entity entity) {
  // The same work runs against either database; only the choice of state depends on the kind.
  auto work = [&](WorkspaceDb& db) { return update_one_entity(db, entity); };
  auto r = is_profile_kind(entity.kind) ? with_profile_db(profile_state, work) : with_workspace_db(ws_state, work);
  if (!r) return err(std::move(r).error());
  dispatch::RawJson out;
  // An empty answer becomes JSON null, and the caller cannot tell from it whether the row was
  // missing or its place was taken.
  if (*r) entity_to_json(**r, out.text);
  else out.text = "null";
  return out;
}

Result<std::vector<std::string>, std::string> db_update_many(WorkspaceDbState& state, std::vector<Entity> entities) {
  return with_workspace_db(state, [&](WorkspaceDb& db) { return update_many_entities(db, entities); });
}

}  // namespace

// Makes no parent or twin check of its own. Callers that may move a row have to do both first, as
// update_one_entity does.
Result<bool, DbError> update_entity(Connection& tx, const Entity& e) {
  auto st = tx.prepare(update_entity_sql());
  if (!st) return Err<DbError>{std::move(st).error()};
  return run_update(tx, *st, e);
}

Result<std::optional<Entity>, DbError> update_one_entity(WorkspaceDb& db, const Entity& e) {
  auto writer = db.lock_writer();
  if (!writer) return Err<DbError>{std::move(writer).error()};
  Connection& conn = **writer;
  auto tx = Transaction::begin(conn);
  if (!tx) return Err<DbError>{std::move(tx).error()};
  // Runs before the purge, so a rejected parent ends the call before anything is deleted.
  if (auto r = check_folder_parents(conn, std::span(&e, 1)); !r) return Err<DbError>{r.error()};

  // An entity without a workspace, path or name skips both the purge and the probe and goes
  // straight to the rewrite.
  if (has_place(e)) {
    const EntityPlace place = entity_place(e);
    // The row itself may be trashed at that very place: it is never purged.
    auto purged =
        purge_deleted_path_twin(conn, place.workspace_id, place.root_id, place.path, place.name, e.kind, e.id);
    if (!purged) return Err<DbError>{std::move(purged).error()};
    // The entity's own id is passed so that its present row does not count as a twin; otherwise an
    // update that leaves the place unchanged would block itself.
    auto twin = find_live_path_twin(conn, place, e.id);
    if (!twin) return Err<DbError>{std::move(twin).error()};
    if (*twin) {
      log::warn(UPDATE_TARGET, "[db_update_one] collision blocked: {}/{}", place.path, place.name);
      if (auto c = tx->commit(); !c) return Err<DbError>{c.error()};  // keeps the purge
      return std::optional<Entity>{};
    }
  }
  auto changed = update_entity(conn, e);
  if (!changed) return Err<DbError>{std::move(changed).error()};
  // Commits even when no row matched the id, so a purge done above stands in that case as well.
  if (auto c = tx->commit(); !c) return Err<DbError>{c.error()};
  if (!*changed) return std::optional<Entity>{};
  return std::optional<Entity>{entity_clone(e)};
}

Result<std::vector<std::string>, DbError> update_many_entities(WorkspaceDb& db, std::span<const Entity> entities) {
  auto writer = db.lock_writer();
  if (!writer) return Err<DbError>{std::move(writer).error()};
  Connection& conn = **writer;
  auto tx = Transaction::begin(conn);
  if (!tx) return Err<DbError>{std::move(tx).error()};
  // The whole list is checked before the first write, so one rejected parent refuses the batch.
  if (auto r = check_folder_parents(conn, entities); !r) return Err<DbError>{r.error()};
  auto st = conn.prepare(update_entity_sql());
  if (!st) return Err<DbError>{std::move(st).error()};

  // The kind is not part of the key, so a file and a folder with the same name in the same path
  // count as duplicates within the batch.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
  std::vector<std::string> updated;
  // Order matters, since each probe sees the writes before it. With A at x and B at y, sending A
  // to y and then B to z skips A, because B still holds y. Sending B first frees y, and both are
  // stored.
  for (const Entity& e : entities) {
    if (has_place(e)) {
      const EntityPlace place = entity_place(e);
      // Claimed before the probe: a row skipped for a stored twin still
      // holds its place against the rows after it.
      if (!seen.emplace(place.workspace_id, place.root_id, place.path, place.name).second) {
        log::warn(UPDATE_TARGET, "[db_update_many] intra-batch duplicate: {}/{}", place.path, place.name);
        continue;
      }
      auto twin = find_live_path_twin(conn, place, e.id);
      if (!twin) return Err<DbError>{std::move(twin).error()};
      if (*twin) {
        log::warn(UPDATE_TARGET, "[db_update_many] db-side collision: {}/{}", place.path, place.name);
        continue;
      }
    }
    auto changed = run_update(conn, *st, e);
    if (!changed) return Err<DbError>{std::move(changed).error()};
    // An id without a row is no error. It is left out of the answer like the skipped ones, so the
    // answer can be shorter than the list.
    if (*changed) updated.push_back(e.id);
  }
  if (auto c = tx->commit(); !c) return Err<DbError>{c.error()};
  return updated;
}

void register_update_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  // The entries after the handler line up with its parameters in order, so a change to the
  // handler's signature has to be repeated here.
  reg.add(Mode::Async, "db_update_one", db_update_one, inject<WorkspaceDbState>("wsState"),
          inject<ProfileDbState>("profileState"), arg<Entity>("entity"));
  reg.add(Mode::Async, "db_update_many", db_update_many, inject<WorkspaceDbState>("state"),
          arg<std::vector<Entity>>("entities"));
  register_apply_metadata_commands(reg);
}

}  // namespace lumora::db::commands
