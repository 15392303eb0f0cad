// The library's folder tree as folders under a new "Eagle Library" folder of
// the workspace root, written with the folders' tags in one transaction, and
// the item tags of each batch.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "eagle_import/reader.hpp"
#include "eagle_import/records.hpp"

namespace lumora::eagle_import {

inline constexpr std::string_view EAGLE_ROOT_FOLDER_NAME = "Eagle Library";

struct EagleFolderTree {
  std::string rootId;
  std::string rootPath;
  std::string rootName;
  // Eagle folder id -> (entity id, the folder's own path in the workspace).
  std::unordered_map<std::string, std::pair<std::string, std::string>> foldersByEagleId;
  std::uint64_t folderCount = 0;
  std::uint64_t lockedFolderCount = 0;
};

struct EagleFolderRow {
  std::string id;
  std::string name;
  std::string path;
  std::string parentId;
  std::vector<std::string> tags;
  std::optional<std::string> description;
  std::optional<std::string> colorLabel;
};

// `name` cleaned for a folder or file name (controls become "_" too); when
// nothing is left, `fallback` cleaned the same way, else `last_resort`.
std::string clean_outside_name(std::string_view name, std::string_view fallback, std::string_view last_resort);

// The colour label of an icon colour; none outside the table (logged once
// per value).
std::optional<std::string> eagle_color_label(const std::optional<std::string>& icon_color);

Result<EagleFolderTree, std::string> create_eagle_folder_tree(db::WorkspaceDb& db,
                                                              const std::vector<EagleFolderEntry>& folders,
                                                              const std::filesystem::path& workspace_root,
                                                              const std::string& workspace_id,
                                                              const std::string& user_id, EagleTagCache& tags,
                                                              const std::string& timestamp,
                                                              const EagleItemCount& count);

Result<std::string, std::string> unique_folder_name(db::WorkspaceDb& db, const std::string& workspace_id,
                                                    const std::filesystem::path& workspace_root,
                                                    const std::string& parent_path, const std::string& base);
Result<bool, db::DbError> directory_name_taken(db::WorkspaceDb& db, const std::string& workspace_id,
                                               const std::string& parent_path, const std::string& name);

// Tag ids of `names` (trimmed, blank ones passed over, one id per lower-cased
// name), inserting the tags the cache does not know.
Result<std::vector<std::string>, db::DbError> insert_eagle_tag(db::Connection& tx, EagleTagCache& cache,
                                                               const std::vector<std::string>& names,
                                                               const std::string& workspace_id,
                                                               const std::string& user_id,
                                                               const std::string& timestamp);
Result<std::vector<std::vector<std::string>>, db::DbError> resolve_eagle_item_tags(
    db::WorkspaceDb& db, const std::vector<const std::vector<std::string>*>& item_tags, EagleTagCache& cache,
    const std::string& workspace_id, const std::string& user_id, const std::string& timestamp);

// Compact JSON array of the ids; none for an empty list.
std::optional<std::string> tag_ids_json(const std::vector<std::string>& ids);

// The workspace's live tags by lower-cased name.
Result<std::unordered_map<std::string, std::string>, db::DbError> preload_workspace_tags(
    db::WorkspaceDb& db, const std::string& workspace_id);

}  // namespace lumora::eagle_import
