// The error of the reconcile step's changed-file update.
#pragma once
#include "db/error.hpp"

namespace lumora::metadata {

// DbError Other "update changed: {engine text}". A wrapper error that is not
// an engine failure contributes its display text.
db::DbError map_update_changed_error(const db::SqliteError& engine);
db::DbError map_update_changed_error(const db::DbError& error);

}  // namespace lumora::metadata
