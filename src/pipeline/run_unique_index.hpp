// The database-wide unique index over the place of live files and folders,
// keyed by root: two roots may then hold the same relative paths, while one
// root can never hold two live rows at one place.
//
// Log target: lumora_lib::pipeline::commands.
#pragma once
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace lumora::pipeline {

inline constexpr std::string_view DBWIDE_UNIQUE_INDEX = "entities_dbwide_path_unique_live";

// On the writer connection, under its lock. An index that already names
// rootId is kept; an older one without it is dropped and made again; a
// missing one is made. Fails with the database error when it cannot be
// made (two live rows share kind, rootId, path and name).
db::DbStatus install_dbwide_unique_index(db::Connection& writer);

}  // namespace lumora::pipeline
