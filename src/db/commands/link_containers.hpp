// Link containers (groups): the rule that drops a group once it has lost
// its members. Shared by the link commands, the folder-locality pass, the
// entity soft delete and root removal: the one path that removes a group.
#pragma once
#include <string>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

// Inside the caller's write transaction: when `id` is a link container row
// (live or soft-deleted) with at most one live link of any kind pointing at
// it, soft-deletes that link (at `now`) and deletes the container row, whose
// cascade removes every link row into it. True exactly when the row was
// deleted; any other id is left alone (false). Statements are cached on the
// connection: callers run this in loops.
Result<bool, DbError> abandon_container_if_sparse(Connection& tx, const std::string& id, const std::string& now);

}  // namespace lumora::db::commands
