// The import pass of a legacy store: each element read as a JsonEntity,
// checked, turned into a row record and written in transactions of 5000.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "legacy/json_migration_scanner.hpp"
#include "legacy/json_migration_state.hpp"
#include "db/schema.hpp"
#include "base/result.hpp"

namespace lumora::legacy {

using namespace db;

inline constexpr std::size_t IMPORT_BATCH_ROWS = 5000;
// The cancel flag is read before elements 1000, 2000, ... and after every
// full batch.
inline constexpr std::uint64_t IMPORT_CANCEL_EVERY = 1000;
inline constexpr std::size_t IMPORT_MAX_ERRORS = 100;

struct ImportOutcome {
  std::vector<std::string> errors;  // skipped elements, in order, at most 100
  std::uint32_t migrated = 0;       // rows in committed batches
  std::uint32_t skipped = 0;
  bool cancelled = false;
};

// The plain 72-column insert. Rows that an INSERT OR REPLACE would displace
// are deleted first by replace_entity_row instead, so the full-text index
// loses their entries too.
const std::string& build_entity_insert_sql();

// Statements of one batch, prepared once per batch on the writer.
struct EntityReplaceStatements {
  Statement delete_by_id;
  Statement delete_by_place;
  Statement insert;
  static Result<EntityReplaceStatements, DbError> prepare(Connection& c, const std::string& insert_sql);
};

// Inside the caller's transaction: deletes the row with the same id and,
// for a live file or folder, the live row of the same kind at the same
// place (workspaceId, rootId, path, name compared with =), then inserts e.
// Long texts are bound in place, not copied: e is lent to the statement
// for the step and comes back unchanged.
DbStatus replace_entity_row(EntityReplaceStatements& st, Entity& e);

// All rows in one transaction under the writer lock, or none; the rows
// come back unchanged.
DbStatus write_entity_batch(WorkspaceDb& db, const std::string& sql, std::vector<Entity>& rows);

// The import pass over an opened store. Progress ("importing", migrated +
// skipped, total) after each committed batch. A failed batch write ends
// the pass with "database error: <text>" and the reader's position; so does
// any reader error. Cancellation returns normally with `cancelled` set.
Result<ImportOutcome, std::string> insert_json_entity_batch(StoreSource& source, WorkspaceDb& db,
                                                            const std::string& sql, const JsonMigrationState& state,
                                                            std::uint64_t total);

}  // namespace lumora::legacy

namespace lumora::legacy {

// Test seam: a function called at named points of a conversion
// ("counted" after the counting pass, "batch" after each committed batch).
// Empty by default; tests use it to cancel or crash a run at a known place.
void set_json_migration_probe(std::function<void(std::string_view point)> probe);
void json_migration_probe(std::string_view point);

}  // namespace lumora::legacy
