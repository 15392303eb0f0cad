// The backup's tag tree as workspace tags and the "Allusion Tags" hierarchy.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "allusion_import/reader.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace lumora::allusion_import {

inline constexpr std::string_view ALLUSION_HIERARCHY_NAME = "Allusion Tags";
inline constexpr std::string_view ALLUSION_ROOT_TAG_ID = "root";

struct AllusionTagsResult {
  std::unordered_map<std::string, std::string> entityIdByTagId;
  std::uint64_t tagsCreated = 0;
  // Tags whose name a live tag of the workspace already has: they join it,
  // and it keeps its own colours.
  std::uint64_t tagsMerged = 0;
  // Sub-tag links that would have made a tag its own ancestor.
  std::uint64_t cyclicLinksDropped = 0;
};

using AllusionTagById = std::unordered_map<std::string, const AllusionTag*>;

// Appends, depth first in pre-order, every tag reachable from `from` through
// sub-tags and not yet visited. An explicit stack: a chain as long as the
// backup allows cannot overflow the call stack.
void walk_allusion_tag_tree(std::string_view from, const AllusionTagById& by_id,
                            std::unordered_set<std::string>& visited, std::vector<const AllusionTag*>& order);

// The import order: the tree under "root", then the tags it does not reach.
std::vector<const AllusionTag*> allusion_tag_order(const std::vector<AllusionTag>& tags, AllusionTagById& by_id);

struct AllusionTagColors {
  std::string background;
  std::string text;
};
// "#rgb" or "#rrggbb" (any case), else grey with white text.
AllusionTagColors allusion_tag_colors(const std::optional<std::string>& color);

// A colour of "inherit" takes the nearest ancestor's: the walk goes up the
// parents and ends at the root, an unset colour or a loop.
std::optional<std::string> resolve_inherited_color(const AllusionTag& tag, const AllusionTagById& by_id,
                                                   const std::unordered_map<std::string, std::string>& parent_of);

// A tag entity to be written: its new id, name and colours.
struct AllusionTagRow {
  std::string id;
  std::string name;
  std::string background;
  std::string text;
};
AllusionTagRow allusion_tag_row(const std::string& name, const std::optional<std::string>& color);
// The rows in their order, as insert_allusion_tag writes one.
Result<void, db::DbError> insert_allusion_tag_rows(db::Connection& tx, const std::string& workspace_id,
                                                   const std::string& user_id, std::span<const AllusionTagRow> rows,
                                                   const std::string& timestamp);

Result<std::string, db::DbError> insert_allusion_tag(db::Connection& tx, const std::string& workspace_id,
                                                     const std::string& user_id, const std::string& name,
                                                     const std::optional<std::string>& color,
                                                     const std::string& timestamp);

// Tags reused by name or created, and the hierarchy merged, in one write
// transaction.
Result<AllusionTagsResult, db::DbError> create_allusion_tags(db::WorkspaceDb& db, const std::string& workspace_id,
                                                             const std::string& user_id, const std::string& timestamp,
                                                             const std::vector<AllusionTag>& tags);

}  // namespace lumora::allusion_import
