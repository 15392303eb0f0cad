// Removal of permanently deleted entities' files: the source file or folder
// and every thumbnail file named by the entity id.
//
// Two guards decide what may go:
//   1. A trashed row whose file now belongs to a live twin (same workspace,
//      kind, root, folder path and name) keeps its file; only its own
//      thumbnails go.
//   2. A source path is removed only when it lies strictly inside a content
//      root of the open workspace, is no root itself, holds no root, and is
//      neither the data folder, the thumbnail folder nor a folder holding
//      them; paths with control bytes are refused. The check is made on the
//      path as given and again with its parent's links resolved.
// Ids become thumbnail file names only when is_safe_id accepts them.
//
// Log target: lumora_lib::file_processor_command.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/states.hpp"
#include "base/json_read.hpp"
#include "base/result.hpp"

namespace lumora::thumbnail {

struct HardDeleteItem {
  std::string path;
  std::string entityId;
  bool isDir = false;
};

// Strict reader of one item: the keys "path", "entityId", "isDir", all
// required, duplicates refused.
Result<HardDeleteItem, std::string> read_hard_delete_item(const nlohmann::json& v);

// Thumbnail file suffixes of one id, in removal order.
inline constexpr std::string_view HARD_DELETE_THUMB_SUFFIXES[] = {".webp", ".gif",    ".jpg",
                                                                  ".png",  "_hq.jpg", "_poster.webp"};

// Ids per live-twin query.
inline constexpr std::size_t LIVE_OWNER_CHUNK = 500;

// The trashed ids among `ids` that have a live twin; one query per
// LIVE_OWNER_CHUNK ids, on a pooled reader.
Result<std::unordered_set<std::string>, db::DbError> live_owners_of_paths(db::WorkspaceDb& db,
                                                                          const std::vector<std::string>& ids);

// The folders of the open workspace that bound a hard delete.
struct DeleteScope {
  std::vector<std::filesystem::path> roots;
  std::optional<std::filesystem::path> data_folder;  // holds "lumora-thumbnails"
};

// Reads the open workspace's roots and data folder (dataPath, else rootPath)
// from the profile database. Fails when no profile is open or no workspace
// has been switched to.
Result<DeleteScope, std::string> open_workspace_delete_scope(db::ProfileDbState& profile);

// Where the command takes its scope from. Unset: every source removal is
// refused (thumbnails are still removed).
using DeleteScopeProvider = std::function<Result<DeleteScope, std::string>()>;
void set_delete_scope_provider(DeleteScopeProvider provider);

// Why `path` may not be removed, or nothing when it may.
std::optional<std::string> content_removal_refusal(const DeleteScope& scope, std::string_view path);

// The blocking part: removes each item's source (unless its id is in
// `ghosts` or the scope refuses it) and then its thumbnails, in item
// order. Failures are logged and never stop the loop.
void remove_hard_deleted_files(const std::vector<HardDeleteItem>& items, const std::filesystem::path& thumb_base,
                               const std::unordered_set<std::string>& ghosts, const DeleteScope& scope);

// The command: null, or "db lock poisoned", "no workspace open", the mapped
// database error, "hard_delete_files_from_disk join error: {}".
Status hard_delete_files_from_disk(db::WorkspaceDbState& state, const std::vector<HardDeleteItem>& items,
                                   const std::string& thumb_base);

}  // namespace lumora::thumbnail

namespace lumora::json_read {
template <>
struct Reader<thumbnail::HardDeleteItem> {
  static std::string expected() { return "struct HardDeleteItem"; }
  static Result<thumbnail::HardDeleteItem> read(const nlohmann::json& v) { return thumbnail::read_hard_delete_item(v); }
};
}  // namespace lumora::json_read
