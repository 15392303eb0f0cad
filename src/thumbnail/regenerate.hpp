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
#include "result.hpp"
#include "thumbnail/work_item.hpp"

namespace lumora::thumbnail {

// Unix milliseconds of an RFC 3339 date-time ("2026-01-02T03:04:05.678Z",
// "t" or a blank as separator, any fraction, "Z" or "+hh:mm"); nothing for
// anything else.
std::optional<std::int64_t> rfc3339_to_unix_ms(std::string_view text);

// root / folder without its leading '/' characters / name, as text.
std::string entity_source_path(const std::string& root, const std::string& folder, const std::string& name);

// The thumbnail work of db_regenerate_thumbnail: the workspace's folders from
// the profile, the entity's file under its own root (the workspace root
// when the root is gone), with `force` the cached files deleted first (never
// the poster), then the item steps on a blocking worker. An "ok" or
// "skipped" result is written to the row; every result is returned.
Result<ThumbnailResult> regenerate_thumbnail(db::WorkspaceDbState& workspace, db::ProfileDbState& profile,
                                             const std::string& workspace_id, const std::string& entity_id,
                                             bool force);

}  // namespace lumora::thumbnail
