// Whole-row entity updates: the interface sends the full record back (its
// updatedAt already stamped) and every column but id is rewritten from it;
// only parentPath, nameLower and the default rootId are derived. No update
// may move a row onto a place (workspace, root, path, name) that another
// live row holds.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/commands/helpers.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "base/result.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::db::commands {


// Rewrites the row with the entity's id inside the caller's transaction.
// True when a row had that id.
Result<bool, DbError> update_entity(Connection& tx, const Entity& e);

// One entity in one transaction on `db`: trashed rows of its kind at its
// place (other than itself) are purged for good, then the row is rewritten
// unless a live row with another id holds the place. Answers the entity as
// sent when stored; nullopt when no row has its id, or when a live twin
// blocked it (logged as a warning, the purge kept) so the caller refetches.
Result<std::optional<Entity>, DbError> update_one_entity(WorkspaceDb& db, const Entity& e);

// The list in one transaction, in order; an entity whose place an earlier
// one took or a live row holds is skipped with a warning. No purge. Answers
// the ids of the rows rewritten; an engine error stores none of the list.
Result<std::vector<std::string>, DbError> update_many_entities(WorkspaceDb& db, std::span<const Entity> entities);

// db_update_one (user and workspace rows in the profile database, every
// other kind in the workspace database) and db_update_many, with the
// metadata apply command beside them.
void register_update_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands
