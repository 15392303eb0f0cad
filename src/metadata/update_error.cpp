/*
 * Prefixes the text of a failed update with "update changed: ", using the engine's own message
 * where there is one.
 */
#include "metadata/update_error.hpp"

namespace lumora::metadata {

db::DbError map_update_changed_error(const db::SqliteError& engine) {
  return db::DbError::other("update changed: " + engine.message);
}

db::DbError map_update_changed_error(const db::DbError& error) {
  if (const db::SqliteError* e = error.as_sqlite()) return map_update_changed_error(*e);
  return db::DbError::other("update changed: " + error.display());
}

}  // namespace lumora::metadata
