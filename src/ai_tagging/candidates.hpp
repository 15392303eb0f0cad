// Which rows a tagging run works on: the run's parameters, the folders a
// user picks and the SQL they become, the candidate rule and its count, and
// where a candidate's file lies on disk.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_read.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/sqlite.hpp"

namespace lumora::ai_tagging {

struct FolderScope {
  std::string rootId;               // the workspace id stands for the primary root
  std::optional<std::string> path;  // "/a/b"; absent: the whole root
};

struct AiRunParams {
  std::string workspaceId;
  std::string workspaceRoot;
  std::optional<std::string> dataDir;
  std::vector<std::string> experts;
  float threshold = 0.0f;
  bool refreshOutdated = false;
  bool retagTagged = false;
  std::optional<std::vector<FolderScope>> folderScopes;
  std::optional<std::vector<FolderScope>> excludeScopes;
};

Result<FolderScope, std::string> read_folder_scope(json_strict::Cursor& c);
Result<AiRunParams, std::string> read_ai_run_params(json_strict::Cursor& c);
Result<AiRunParams, std::string> read_ai_run_params(const nlohmann::json& v);

// SQL text and the values its "?" take, in order.
struct ScopeFragment {
  std::string sql;
  std::vector<db::Value> values;
  bool empty() const { return sql.empty(); }
};

// A folder (or root) and everything below it. `alias` names the table of
// the root column ("" for none); `path_expr` is the folder path expression.
ScopeFragment scope_filter_sql(const std::optional<std::vector<FolderScope>>& scopes, std::string_view alias,
                               std::string_view path_expr, std::string_view workspace_id);
// " AND (...)" for an include list; " AND NOT IFNULL((...), 0)" for an
// exclude list, so a row for which the clause is NULL (a primary-root row
// against another root's scope) is not excluded. Empty for no list.
void append_include(std::string& sql, std::vector<db::Value>& values, ScopeFragment f);
void append_exclude(std::string& sql, std::vector<db::Value>& values, ScopeFragment f);
// Exactly one folder (no subfolders); begins with " AND (".
ScopeFragment folder_scope_sql(const std::optional<std::vector<FolderScope>>& scopes, std::string_view workspace_id);

struct CandidateWhere {
  std::string sql;  // without the word WHERE
  std::vector<db::Value> values;
};
CandidateWhere candidate_where(const AiRunParams& params);
// "count candidates: {}" on failure.
Result<std::uint64_t, std::string> count_candidates(db::WorkspaceDb& db, const AiRunParams& params);

struct Candidate {
  std::string id;
  std::string name;
  std::optional<std::string> path;
  std::optional<std::string> thumbnailExt;
  std::optional<std::string> inferredTagsText;
  std::optional<std::string> rootId;  // NULL for the primary root
};
// The candidate columns with the row's root, as every candidate query
// selects them.
inline constexpr std::string_view CANDIDATE_COLUMNS = "id, name, path, thumbnailExt, inferredTagsText, rootId";
Result<Candidate, db::DbError> read_candidate(const db::Statement& st);

// root / path (without its outer "/") / name.
std::filesystem::path image_file_path(const std::filesystem::path& root, const std::optional<std::string>& path,
                                      std::string_view name);

// The folder of each content root: the primary root (NULL or the workspace
// id) at `workspaceRoot`, the others as the workspace's roots list says.
struct RootFolders {
  std::string workspaceId;
  std::filesystem::path primary;
  std::unordered_map<std::string, std::filesystem::path> others;
  // Nothing for a root the list does not know.
  std::optional<std::filesystem::path> folder_of(const std::optional<std::string>& root_id) const;
};

}  // namespace lumora::ai_tagging

namespace lumora::json_read {
template <>
struct Reader<ai_tagging::AiRunParams> {
  static std::string expected() { return "struct AiRunParams"; }
  static Result<ai_tagging::AiRunParams> read(const nlohmann::json& v) { return ai_tagging::read_ai_run_params(v); }
};
}  // namespace lumora::json_read
