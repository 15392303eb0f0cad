// The bulk upsert: every item ends up stored exactly as sent, replacing the
// row with its id and, for a live file or folder, the live row of the same
// kind at its place (workspaceId, kind, stored rootId, path, name). No twin
// guard and no skipping; only user and workspace items are refused.
//
// The replaced rows are deleted with plain DELETEs before a plain INSERT
// (not INSERT OR REPLACE, whose implicit deletes skip the delete trigger
// and leave stale full-text entries). Their links and embeddings cascade.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/entity_json.hpp"  // binds Entity arguments
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

// Writes the items in order inside the caller's transaction; the first
// engine error ends it. Statements are compiled once per call.
Result<void, DbError> upsert_entities(Connection& tx, const std::vector<Entity>& items);

// Answers the number of items; all of them are stored or none.
Result<std::uint64_t, std::string> db_bulk_upsert(WorkspaceDbState& state, std::vector<Entity> items);

void register_upsert_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands
