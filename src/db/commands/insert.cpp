/*
 * Writes entities while keeping one live row per place, that is per workspace, root, path and
 * name. Both the single and the batch insert derive the place from the entity, probe for a live
 * twin and treat a hit as a skip, not an error. The single insert purges deleted twins first and
 * writes directly; the batch purges nothing and gathers its rows in a temp table before one copy.
 * Both run on the connection passed in and neither begins nor commits a transaction, so that is
 * the caller's part.
 */
#include "db/commands/insert.hpp"

#include <set>
#include <tuple>

#include "db/commands/create.hpp"
#include "db/entity_row.hpp"
#include "db/schema.hpp"
#include "base/log.hpp"

namespace lumora::db::commands {
namespace {

// A NULL rootId never equals ?4 in SQL, so rows without a root need the second branch, which ?5 =
// 1 switches on.
constexpr const char* TWIN_SQL =
    "SELECT 1 FROM entities WHERE workspaceId = ?1 AND path = ?2 AND name = ?3 AND deletedAt IS NULL "
    "AND (rootId = ?4 OR (?5 = 1 AND rootId IS NULL)) LIMIT 1";
constexpr const char* TWIN_EXCLUDING_SQL =
    "SELECT 1 FROM entities WHERE workspaceId = ?1 AND path = ?2 AND name = ?3 AND deletedAt IS NULL "
    "AND (rootId = ?4 OR (?5 = 1 AND rootId IS NULL)) AND id != ?6 LIMIT 1";

// True means a twin exists. Parameter 6 exists only in the excluding text, so exclude_id must be
// set exactly when the statement was prepared from that text.
Result<bool, DbError> probe(Statement& st, const EntityPlace& p, const std::optional<std::string>& exclude_id) {
  // The batch reuses one statement, and SQLite refuses new bindings on a stepped statement until
  // it is reset.
  if (auto r = st.reset(); !r) return Err<DbError>{r.error()};
  DbStatus b = st.bind_text(1, p.workspace_id);
  if (b) b = st.bind_text(2, p.path);
  if (b) b = st.bind_text(3, p.name);
  if (b) b = st.bind_text(4, p.root_id);
  if (b) b = st.bind_int64(5, p.legacy() ? 1 : 0);
  if (b && exclude_id) b = st.bind_text(6, *exclude_id);
  if (!b) return Err<DbError>{b.error()};
  return st.step();
}

Result<void, DbError> run_insert(Statement& st, const Entity& e) {
  if (auto r = st.reset(); !r) return Err<DbError>{r.error()};
  if (auto b = bind_entity_values(st, e); !b) return Err<DbError>{b.error()};
  auto done = st.step();
  if (!done) return Err<DbError>{std::move(done).error()};
  return {};
}

}  // namespace

EntityPlace entity_place(const Entity& e) {
  EntityPlace p;
  p.workspace_id = e.workspaceId.value_or("");
  // An entity without a root takes its workspace id: workspace "w1" and no rootId give root_id
  // "w1".
  p.root_id = e.rootId ? *e.rootId : p.workspace_id;
  p.path = e.path.value_or("");
  p.name = e.name.value_or("");
  return p;
}

Result<void, DbError> insert_entity(Connection& conn, const Entity& e) {
  auto st = conn.prepare_cached(insert_entity_sql());
  if (!st) return Err<DbError>{std::move(st).error()};
  return run_insert(*st, e);
}

Result<bool, DbError> find_live_path_twin(Connection& conn, const EntityPlace& place,
                                          const std::optional<std::string>& exclude_id) {
  auto st = conn.prepare_cached(exclude_id ? TWIN_EXCLUDING_SQL : TWIN_SQL);
  if (!st) return Err<DbError>{std::move(st).error()};
  return probe(*st, place, exclude_id);
}

// An empty optional means a live twin blocked the insert; an error means a statement failed. On
// success the caller gets a copy of the entity as passed in, not a row read back.
Result<std::optional<Entity>, DbError> insert_entity_unless_twin(Connection& tx, const Entity& e,
                                                                 std::string_view command) {
  const EntityPlace place = entity_place(e);
  // The purge stands even when the create is then blocked.
  auto purged = purge_deleted_path_twin(tx, place.workspace_id, place.root_id, place.path, place.name, e.kind,
                                        std::nullopt);
  if (!purged) return Err<DbError>{std::move(purged).error()};
  auto twin = find_live_path_twin(tx, place);
  if (!twin) return Err<DbError>{std::move(twin).error()};
  if (*twin) {
    log::warn(CREATE_TARGET, "[{}] duplicate blocked: {}/{}", command, place.path, place.name);
    return std::optional<Entity>{};
  }
  if (auto r = insert_entity(tx, e); !r) return Err<DbError>{r.error()};
  return std::optional<Entity>{entity_clone(e)};
}

namespace {

// The batch's rows go into a scratch table of the same columns first and
// then into entities by one statement: every insert statement on entities
// pays a full-text index flush of its own, which cost more than the row.
const std::string& stage_insert_sql() {
  static const std::string s = [] {
    // The cut goes by length alone, so insert_entity_sql() must begin with exactly the text in
    // `from`.
    std::string sql = insert_entity_sql();
    const std::string_view from = "INSERT INTO entities (";
    return "INSERT INTO temp._entity_stage (" + sql.substr(from.size());
  }();
  return s;
}

const std::string& stage_copy_sql() {
  static const std::string s = [] {
    std::string cols;
    for (std::string_view c : ENTITY_COLUMNS) {
      if (!cols.empty()) cols += ", ";
      cols += c;
    }
    // Naming the columns on both sides pairs them by name, and the rowid order keeps the order of
    // the items.
    return "INSERT INTO main.entities (" + cols + ") SELECT " + cols + " FROM temp._entity_stage ORDER BY rowid";
  }();
  return s;
}

}  // namespace

Result<std::uint64_t, DbError> insert_entities_skipping_twins(Connection& tx, std::span<const Entity> items,
                                                              std::string_view command) {
  if (items.empty()) return std::uint64_t{0};
  // The same column types, so a value lands in entities as it would directly.
  if (auto r = tx.exec("CREATE TEMP TABLE IF NOT EXISTS _entity_stage AS SELECT * FROM main.entities WHERE 0"); !r)
    return Err<DbError>{r.error()};
  // The temp table outlives the call on its connection, so rows left by an earlier batch would
  // otherwise be copied again.
  if (auto r = tx.exec("DELETE FROM temp._entity_stage"); !r) return Err<DbError>{r.error()};
  // One compiled probe and staging insert for the whole batch.
  auto twin_st = tx.prepare(TWIN_SQL);
  if (!twin_st) return Err<DbError>{std::move(twin_st).error()};
  auto insert_st = tx.prepare(stage_insert_sql());
  if (!insert_st) return Err<DbError>{std::move(insert_st).error()};

  // Earlier items of the batch are not in entities yet: `seen` keeps them
  // apart, as the probe does for rows already written.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
  std::uint64_t inserted = 0;
  for (const Entity& e : items) {
    EntityPlace place = entity_place(e);
    // The place is recorded before the probe, so a repeat counts as a batch duplicate even if its
    // first item was skipped. With items A, A, B and B already live, only the first A is staged
    // and the result is 1.
    auto [it, fresh] = seen.emplace(place.workspace_id, place.root_id, place.path, place.name);
    if (!fresh) {
      log::warn(CREATE_TARGET, "[{}] intra-batch duplicate: {}/{}", command, place.path, place.name);
      continue;
    }
    auto twin = probe(*twin_st, place, std::nullopt);
    if (!twin) return Err<DbError>{std::move(twin).error()};
    if (*twin) {
      log::warn(CREATE_TARGET, "[{}] db-side duplicate: {}/{}", command, place.path, place.name);
      continue;
    }
    if (auto r = run_insert(*insert_st, e); !r) return Err<DbError>{r.error()};
    ++inserted;
  }
  (void)twin_st->reset();
  (void)insert_st->reset();
  // A table made by CREATE TABLE AS carries no constraints, so a violation of those on entities
  // first shows in this copy, not while staging.
  if (inserted > 0)
    if (auto r = tx.exec(stage_copy_sql()); !r) return Err<DbError>{r.error()};
  if (auto r = tx.exec("DELETE FROM temp._entity_stage"); !r) return Err<DbError>{r.error()};
  return inserted;
}

}  // namespace lumora::db::commands
