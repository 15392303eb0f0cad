// Making one entity's thumbnail again outside an indexing run, and storing
// its new hash, colour features and thumbnail fields in the row.
//
// Log target: lumora_lib::thumbnail_command.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/states.hpp"
#include "base/result.hpp"
#include "dispatch/registry.hpp"
#include "thumbnail/work_item.hpp"

namespace lumora::pipeline {

// The thumbnail work of db_regenerate_thumbnail: the workspace's folders from
// the profile, the entity's file under its own root (the workspace root
// when the root is gone), with `force` the cached files deleted first (never
// the poster), then the item steps on a blocking worker. An "ok" or
// "skipped" result is written to the row; every result is returned.
Result<thumbnail::ThumbnailResult> regenerate_thumbnail(db::WorkspaceDbState& workspace, db::ProfileDbState& profile,
                                             const std::string& workspace_id, const std::string& entity_id,
                                             bool force);

void register_regenerate_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::pipeline
