// Users and workspaces: rows of the profile database. Their creates, and the
// read-only check whether a set of folders (content roots and a data folder)
// is free of every other live workspace's folders and of each other.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/entity_json.hpp"  // binds Entity arguments
#include "db/schema.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

// Stores the user row as sent; an id that exists already fails the call.
Result<dispatch::RawJson, std::string> db_create_one_user(ProfileDbState& state, Entity entity);

// Stores the workspace row as sent unless its rootPath and dataPath collide
// with another live workspace's folders or with each other: then null, a
// warning, and nothing written. A row without rootPath is stored unchecked.
Result<std::optional<dispatch::RawJson>, std::string> db_create_one_workspace(ProfileDbState& state, Entity entity);

// {"available": bool, "collision"?: {...}} on a pooled reader, no lock held:
// the answer may be stale by the time it is acted on.
Result<nlohmann::ordered_json, std::string> db_check_workspace_paths_available(
    ProfileDbState& state, std::string root_path, std::optional<std::string> data_path,
    std::optional<std::string> exclude_workspace_id, std::optional<std::vector<std::string>> extra_roots);

void register_profile_create_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands
