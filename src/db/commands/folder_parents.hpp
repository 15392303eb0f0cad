// The one rule of folder moves the table cannot hold: a folder is never its
// own parent or ancestor. A cycle would make every subtree walk and every
// path of ancestors endless.
#pragma once
#include <span>

#include "db/schema.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace lumora::db::commands {

// Refuses the whole batch (DbError::other naming both ids) when writing it
// over what is stored would put a folder inside itself. Only folders whose
// parent changes are followed; the batch's own rows count as written.
DbStatus check_folder_parents(Connection& c, std::span<const Entity> writes);

}  // namespace lumora::db::commands
