#include "legacy/json_migration_batch.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <type_traits>

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/entity_row.hpp"
#include "legacy/json_migration_entity.hpp"

namespace lumora::legacy {

using namespace db;

namespace {

std::mutex probe_mu;
std::function<void(std::string_view)> probe_fn;

// Matches the partial unique index on live files and folders, so the
// planner can use it.
constexpr std::string_view DELETE_BY_PLACE_SQL =
    "DELETE FROM entities WHERE deletedAt IS NULL AND kind IN ('file', 'directory') AND kind = ?1 "
    "AND workspaceId = ?2 AND rootId = ?3 AND path = ?4 AND name = ?5 AND id <> ?6";

// Plain text fields that no derived column reads: a long one is lent to
// the insert (bound in place, not copied) instead of going through the
// shared 72 values.
constexpr std::size_t LEND_BIND_BYTES = 1024;
constexpr std::array<bool, ENTITY_FIELD_COUNT> LENDABLE = [] {
  std::array<bool, ENTITY_FIELD_COUNT> out{};
#define LUMORA_X(num, name, cls) out[num] = std::is_same_v<field_class::cls, field_class::OptText>;
  LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  for (std::string_view source : {"workspaceId", "path", "name", "parentPath", "nameLower", "rootId"})
    for (std::size_t f = 0; f < ENTITY_FIELD_COUNT; ++f)
      if (ENTITY_FIELD_NAMES[f] == source) out[f] = false;
  return out;
}();

// Table column of record field `field` (the inverse of field_of_column).
constexpr std::size_t column_of_field(std::size_t field) {
  if (field == FOLDER_SORT_ORDERS_FIELD) return ENTITY_FIELD_COUNT - 1;
  return field < FOLDER_SORT_ORDERS_FIELD ? field : field - 1;
}
static_assert(column_of_field(field_of_column(40)) == 40 && column_of_field(field_of_column(71)) == 71);

template <class T>
std::optional<std::string>* as_text(T&) {
  return nullptr;
}
std::optional<std::string>* as_text(std::optional<std::string>& v) { return &v; }

std::optional<std::string>* text_field(Entity& e, std::size_t field) {
  switch (field) {
#define LUMORA_X(num, name, cls) \
  case num: return as_text(e.name);
    LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
    default: return nullptr;
  }
}

// Binds the 72 values of e to the insert. Long lendable texts are taken
// out of e for the shared values and bound in place from `lent`, which
// must outlive the step; unbind_lent drops those bindings after it.
struct LentText {
  int parameter;
  std::optional<std::string>* field;
  std::string text;
};
DbStatus bind_insert_values(Statement& st, Entity& e, std::vector<LentText>& lent) {
  lent.clear();
  for (std::size_t f = 0; f < ENTITY_FIELD_COUNT; ++f) {
    if (!LENDABLE[f]) continue;
    std::optional<std::string>* v = text_field(e, f);
    if (!v || !*v || (*v)->size() < LEND_BIND_BYTES) continue;
    lent.push_back({static_cast<int>(column_of_field(f)) + 1, v, std::move(**v)});
    (*v)->clear();
  }
  DbStatus bound = bind_entity_values(st, e);
  for (LentText& l : lent) {
    if (bound) {
      const int rc = sqlite3_bind_text64(st.raw(), l.parameter, l.text.data(), l.text.size(), SQLITE_STATIC,
                                         SQLITE_UTF8);
      if (rc != SQLITE_OK) bound = Err{DbError::from_sqlite(sqlite3_db_handle(st.raw()), rc)};
    }
  }
  return bound;
}
// Whatever the step did, e gets its texts back.
void unbind_lent(Statement& st, std::vector<LentText>& lent) {
  for (LentText& l : lent) {
    (void)st.bind_null(l.parameter);
    **l.field = std::move(l.text);
  }
  lent.clear();
}

DbStatus run_once(Statement& st) {
  auto r = st.step();
  DbStatus out;
  if (!r) out = Err{std::move(r.error())};
  if (auto z = st.reset(); !z && out.ok()) out = Err{std::move(z.error())};
  return out;
}

}  // namespace

void set_json_migration_probe(std::function<void(std::string_view)> probe) {
  std::lock_guard lk(probe_mu);
  probe_fn = std::move(probe);
}

void json_migration_probe(std::string_view point) {
  std::function<void(std::string_view)> f;
  {
    std::lock_guard lk(probe_mu);
    f = probe_fn;
  }
  if (f) f(point);
}

const std::string& build_entity_insert_sql() { return insert_entity_sql(); }

Result<EntityReplaceStatements, DbError> EntityReplaceStatements::prepare(Connection& c,
                                                                          const std::string& insert_sql) {
  auto by_id = c.prepare("DELETE FROM entities WHERE id = ?1");
  if (!by_id) return Err{std::move(by_id.error())};
  auto by_place = c.prepare(DELETE_BY_PLACE_SQL);
  if (!by_place) return Err{std::move(by_place.error())};
  auto ins = c.prepare(insert_sql);
  if (!ins) return Err{std::move(ins.error())};
  return EntityReplaceStatements{std::move(*by_id), std::move(*by_place), std::move(*ins)};
}

DbStatus replace_entity_row(EntityReplaceStatements& st, Entity& e) {
  if (auto b = st.delete_by_id.bind_text(1, e.id); !b) return b;
  if (auto r = run_once(st.delete_by_id); !r) return r;
  const bool placed = (e.kind == EntityKind::File || e.kind == EntityKind::Directory) && !e.deletedAt;
  // The root a stored file or folder gets when it has none of its own.
  const std::optional<std::string>& root = e.rootId ? e.rootId : e.workspaceId;
  if (placed && e.workspaceId && root && e.path && e.name) {
    Statement& d = st.delete_by_place;
    DbStatus b = d.bind_text(1, entity_kind_as_str(e.kind));
    if (b) b = d.bind_text(2, *e.workspaceId);
    if (b) b = d.bind_text(3, *root);
    if (b) b = d.bind_text(4, *e.path);
    if (b) b = d.bind_text(5, *e.name);
    if (b) b = d.bind_text(6, e.id);
    if (!b) return b;
    if (auto r = run_once(d); !r) return r;
  }
  std::vector<LentText> lent;
  DbStatus out = bind_insert_values(st.insert, e, lent);
  if (out) out = run_once(st.insert);
  unbind_lent(st.insert, lent);
  return out;
}

DbStatus write_entity_batch(WorkspaceDb& db, const std::string& sql, std::vector<Entity>& rows) {
  auto w = db.lock_writer();
  if (!w) return Err{std::move(w.error())};
  Connection& c = **w;
  auto tx = Transaction::begin(c);
  if (!tx) return Err{std::move(tx.error())};
  {
    // Finalised before COMMIT; an early return rolls the transaction back.
    auto st = EntityReplaceStatements::prepare(c, sql);
    if (!st) return Err{std::move(st.error())};
    for (Entity& e : rows) {
      if (auto r = replace_entity_row(*st, e); !r) return r;
    }
  }
  return tx->commit();
}

Result<ImportOutcome, std::string> insert_json_entity_batch(StoreSource& source, WorkspaceDb& db,
                                                            const std::string& sql, const JsonMigrationState& state,
                                                            std::uint64_t total) {
  ImportOutcome out;
  std::vector<Entity> batch;
  batch.reserve(IMPORT_BATCH_ROWS);

  auto note = [&out](std::string text) {
    if (out.errors.size() < IMPORT_MAX_ERRORS) out.errors.push_back(std::move(text));
  };
  auto flush = [&](bool report) -> Result<void, std::string> {
    if (auto w = write_entity_batch(db, sql, batch); !w)
      return err(json_migration_error_text(MigrationError::db(std::move(w.error()))));
    out.migrated += static_cast<std::uint32_t>(batch.size());
    batch.clear();
    if (report) set_json_migration_progress(state, "importing", std::uint64_t{out.migrated} + out.skipped, total);
    json_migration_probe("batch");
    return {};
  };

  ElementHandler on_element = [&](nlohmann::json value, std::uint64_t n) -> Result<WalkStep, std::string> {
    if (n % IMPORT_CANCEL_EVERY == 0 && state.cancel->load()) {
      if (!batch.empty()) {
        if (auto f = flush(false); !f) return err(std::move(f.error()));
      }
      out.cancelled = true;
      return WalkStep::Stop;
    }
    auto entity = json_entity_from_value(std::move(value));
    if (!entity) {
      ++out.skipped;
      note(fmt::format("row {}: parse error: {}", n, entity.error()));
      return WalkStep::Continue;
    }
    if (auto problem = check_json_entity_kind(*entity, n)) {
      ++out.skipped;
      note(std::move(*problem));
      return WalkStep::Continue;
    }
    batch.push_back(entity_row_values(std::move(*entity)));
    if (batch.size() == IMPORT_BATCH_ROWS) {
      if (auto f = flush(true); !f) return err(std::move(f.error()));
      if (state.cancel->load()) {
        out.cancelled = true;
        return WalkStep::Stop;
      }
    }
    return WalkStep::Continue;
  };
  EndHandler on_end = [&]() -> Result<void, std::string> {
    if (batch.empty()) return {};
    return flush(true);
  };

  auto walked = walk_store_elements(source, on_element, on_end);
  if (!walked) return err(std::move(walked.error()));
  return out;
}

}  // namespace lumora::legacy
