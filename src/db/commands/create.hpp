// Path-set relations and the conflict checks between workspaces' folders:
// no content root or data folder of one workspace may equal, lie inside or
// around a folder of another, nor may the folders of one proposed set
// overlap each other. Paths are compared as normalised bytes (Linux paths
// are case-sensitive); "/" is an ancestor of every other absolute path.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/connection.hpp"
#include "db/schema.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

enum class PathRelation : std::uint8_t { Equal, Ancestor, Descendant, Disjoint };
std::string_view path_relation_word(PathRelation r) noexcept;  // "equal", ...
std::string_view path_relation_name(PathRelation r) noexcept;  // "Equal", ...

// The relation of a to b (both normalised).
PathRelation path_relation(std::string_view a, std::string_view b) noexcept;

struct PathConflict {
  std::string candidate;  // "rootPath" or "dataPath"
  PathRelation relation = PathRelation::Equal;
  std::string conflictingPath;
  std::optional<std::string> conflictingWorkspaceId;
  std::optional<std::string> conflictingWorkspaceName;
};
void to_json(nlohmann::ordered_json& j, const PathConflict& c);

struct WorkspacePathEntry {
  std::string workspaceId;
  std::string path;
  std::optional<std::string> name;
};

std::vector<std::string> normalize_path_list(const std::vector<std::string>& paths);

Result<std::vector<WorkspacePathEntry>, DbError> load_workspace_path_entries(
    Connection& c, const std::optional<std::string>& exclude_workspace_id);

Result<std::optional<PathConflict>, DbError> check_path_set_available(
    Connection& c, const std::vector<std::string>& roots, const std::optional<std::string>& data_path,
    const std::optional<std::string>& exclude_workspace_id);

Result<std::optional<PathConflict>, DbError> check_workspace_path_conflicts(
    Connection& c, const std::string& root_path, const std::optional<std::string>& data_path,
    const std::optional<std::string>& exclude_workspace_id);

// On a pooled reader of the profile database: the new root against every
// other workspace's folders, then against this workspace's data folder.
Result<std::optional<PathConflict>, DbError> check_repoint_root_conflicts(
    WorkspaceDb& profile, const std::string& new_root, const std::string& workspace_id,
    const std::optional<std::string>& data_path);

// The new root alone, nothing excluded (the workspace's own folders count).
Result<std::optional<PathConflict>, DbError> check_root_path_conflicts(WorkspaceDb& profile,
                                                                       const std::string& root_path);

// Deletes the trashed rows at a place an update is about to take. The row
// being updated is never one of them (`exclude_id`).
Result<std::int64_t, DbError> purge_deleted_path_twin(Connection& tx, const std::string& workspace_id,
                                                      const std::string& root_id, const std::string& path,
                                                      const std::string& name, EntityKind kind,
                                                      const std::optional<std::string>& exclude_id);

}  // namespace lumora::db::commands
