// Link containers (groups): the rule that drops a group once it has lost
// its members.
#pragma once
#include <string>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

// Inside the caller's write transaction: when `id` is a link container with
// at most one live link pointing at it, soft-deletes those links (at `now`)
// and deletes the container row. Any other id is left alone.
Result<void, DbError> abandon_container_if_sparse(Connection& tx, const std::string& id, const std::string& now);

}  // namespace lumora::db::commands
