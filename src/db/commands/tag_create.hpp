// Named, pathless creates: the five tag-family kinds (tag, tag group, tag
// hierarchy, tag link, tag colour group) and creators.
//
// Tag-family creates are idempotent by name ignoring case: a live row of the
// same kind and workspace whose nameLower equals the full Unicode lower case
// of the sent name is answered instead, and nothing is written. A creator is
// refused (null) when a live creator of exactly that name exists. The
// look-up and the insert run in one transaction under the writer lock, so
// concurrent creates of one name give one row.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/entity_json.hpp"  // binds Entity arguments
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

// The live row of `kind` in `workspace_id` whose nameLower is the Unicode
// lower case of `name` (no trimming). Any engine or mapping failure is an
// error, never a free name. With several matches, whichever the engine
// yields first.
Result<std::optional<Entity>, DbError> find_tag_family_by_name(Connection& tx, EntityKind kind,
                                                               std::string_view workspace_id, std::string_view name);

// True when no live creator in `workspace_id` has exactly `name`.
Result<bool, DbError> creator_name_available(Connection& tx, std::string_view workspace_id, std::string_view name);

// The shared body of the five tag-family commands: the kind check, then the
// stored row with that name, else the entity as sent once inserted.
Result<dispatch::RawJson, std::string> create_tag_family_entity(WorkspaceDbState& state, const Entity& entity,
                                                                EntityKind kind, std::string_view command);

Result<std::optional<dispatch::RawJson>, std::string> db_create_one_creator(WorkspaceDbState& state, Entity entity);

void register_tag_create_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands
