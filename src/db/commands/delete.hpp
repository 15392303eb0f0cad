// Soft delete, restore and hard delete of entities.
//
// The one-id commands try the open workspace database first and the profile
// database (users, workspaces) only when the workspace changed nothing;
// each runs one self-committing statement under one writer lock at a time.
// The list commands act on the workspace database only, in one transaction.
//
// What is deliberately not done:
//   1. No descendants are looked for: only the rows named change.
//   2. Only the list soft delete touches links: it trashes the live links
//      leaving the rows and lets groups left with one member or none go.
//   3. A restore never brings links back.
//   4. A hard delete leaves links and embeddings to the schema's cascades;
//      files on disk and thumbnails are never touched.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/commands/helpers.hpp"
#include "db/error.hpp"
#include "base/result.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::db::commands {


// "DELETE FROM entities WHERE id = ?1", live or trashed; the rows deleted.
Result<std::int64_t, DbError> delete_entity_by_id(Connection& c, std::string_view id);

// Self-committing row operations of the one-id commands, each under the
// database's writer lock; the rows changed.
Result<std::int64_t, DbError> soft_delete_entity_row(WorkspaceDb& db, const std::string& id, const std::string& now);
// Blocked (0 rows) while another live row of the same kind holds the same
// workspaceId, rootId, path and name (NULL matching NULL).
Result<std::int64_t, DbError> restore_entity_row(WorkspaceDb& db, const std::string& id, const std::string& now);
Result<std::int64_t, DbError> hard_delete_entity_row(WorkspaceDb& db, const std::string& id);

// Inside the caller's transaction: trashes each listed row (counted per
// execution, so repeats and already-trashed rows count), trashes the live
// links that leave them, then dissolves the groups those links pointed at
// when they are left with one live member or none. Id lists longer than
// one statement can bind are split, all within the caller's transaction.
// The full-text update trigger is set aside for the row updates (none of
// the columns they write is indexed) and is back before it returns.
Result<std::uint64_t, DbError> soft_delete_cascade(Connection& tx, std::span<const std::string> ids,
                                                   const std::string& now);

// The six delete, restore and hard-delete commands.
void register_delete_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands
