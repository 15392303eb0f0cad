// Indexes that only make reads faster: created when a database opens, after
// the migrations, and never needed for an answer to be right. Snapshots,
// archives, integrity checks and repairs take them as they find them, there
// or not; a read that uses one checks first and keeps a form without it.
#pragma once
#include <string_view>

namespace lumora::db {

// The result group every search and layout order starts with: folders,
// canvases, then everything else. The walk statements must spell it exactly
// so, unqualified, or the engine does not see the indexed expression.
inline constexpr std::string_view SEARCH_GROUP_EXPR =
    "(CASE WHEN kind = 'directory' THEN 0 WHEN fileType = 'canvas' THEN 1 ELSE 2 END)";

// The newest-first order of a workspace's live files and folders, per group.
// Walking it forward gives (group, createdAt DESC, rowid ASC). A walk that
// must order equal times otherwise (as a sorting statement met them) names
// that order after createdAt, and the engine sorts each run of equal times
// alone, still stopping at the cap.
inline constexpr std::string_view SPEED_CREATED_INDEX = "speed_entities_created";
inline constexpr std::string_view SPEED_CREATED_SQL =
    "CREATE INDEX IF NOT EXISTS speed_entities_created ON entities(workspaceId, "
    "(CASE WHEN kind = 'directory' THEN 0 WHEN fileType = 'canvas' THEN 1 ELSE 2 END), createdAt DESC) "
    "WHERE deletedAt IS NULL AND kind IN ('directory', 'file')";

// The partial index's own condition, written the same way in the statements
// that walk it: the engine only takes a partial index whose condition the
// statement states. The list is in an order no other statement writes
// ("kind = 'file' OR kind = 'directory'" reads as ('file', 'directory')),
// so the statements of before keep their plans, and with them the order of
// their ties.
inline constexpr std::string_view SPEED_LIVE_CONTENT = "deletedAt IS NULL AND kind IN ('directory', 'file')";

}  // namespace lumora::db
