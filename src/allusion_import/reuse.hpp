// Files of the backup that already lie inside one of the workspace's content
// roots as live images: found there and marked as imported instead of being
// copied again.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "allusion_import/reader.hpp"
#include "base/result.hpp"
#include "db/commands/roots.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "pipeline/state.hpp"

namespace lumora::allusion_import {

struct AllusionReuseItem {
  AllusionFile file;
  std::string existingImageId;
};

using AllusionTagIdMap = std::unordered_map<std::string, std::string>;

// The live image that stands for `absolute_path`: only a path strictly
// inside a root (by components, letter case kept) is looked up. Nothing
// when there is none; the lookup's failure as "find existing image: ...".
Result<std::optional<std::string>, std::string> find_reuse_image(db::Connection& reader, std::string_view workspace_id,
                                                                 std::span<const db::commands::RootEntry> roots,
                                                                 std::string_view absolute_path);

// The file's tags added to the image and "allusionFileId" written into its
// customMetadata (other members kept, members ordered by name).
Result<void, db::DbError> mark_allusion_reuse(db::Connection& tx, const AllusionReuseItem& item,
                                              const AllusionTagIdMap& tag_ids, const std::string& now);
// One write transaction for all; the first failure leaves none marked.
Result<void, db::DbError> mark_allusion_reuse_batch(db::WorkspaceDb& db, std::span<const AllusionReuseItem> items,
                                                    const AllusionTagIdMap& tag_ids, const std::string& now);
// Consecutive groups of `group` items in one write transaction, each group
// with its own time stamp, until the items end or `cancel` is set before a
// group; answers how many items were marked. A failure leaves none marked.
Result<std::size_t, db::DbError> mark_allusion_reuse_groups(db::WorkspaceDb& db,
                                                            std::span<const AllusionReuseItem> items,
                                                            std::size_t group, const AllusionTagIdMap& tag_ids,
                                                            const pipeline::CancelToken& cancel);
Result<void, db::DbError> mark_allusion_reuse_one(db::WorkspaceDb& db, const AllusionReuseItem& item,
                                                  const AllusionTagIdMap& tag_ids, const std::string& now);

// The entity ids of the file's tags, each once, in the file's order.
std::vector<std::string> allusion_tag_entity_ids(const std::vector<std::string>& tags, const AllusionTagIdMap& map);

}  // namespace lumora::allusion_import
