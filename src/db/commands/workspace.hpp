// Which databases are open, and the workspace-row reads many commands share:
// open with recovery, the profile open, switch, close, the identity probes
// and the count refresh.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/states.hpp"
#include <nlohmann/json_fwd.hpp>

#include "dispatch/registry.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

enum class PipelineState : std::uint8_t { None, Scanning, Thumbs, Done, Reconciling, Rescan };
std::string_view pipeline_state_text(PipelineState s) noexcept;
// Exact, case-sensitive; else "unknown pipeline state: <text>".
Result<PipelineState, std::string> parse_pipeline_state(std::string_view text);

// UPDATE of the workspace row's pipelineState and updatedAt on the writer.
Result<void, DbError> set_pipeline_state(WorkspaceDb& profile, const std::string& workspace_id,
                                             PipelineState state);

struct WorkspaceCounts {
  std::int64_t directories = 0;
  std::int64_t files = 0;
};
// Counts the live folders and files of `workspace_id` in its database and
// stores them, with updatedAt, on its row of the profile: the figures the
// selector shows. Refused (nothing written) when another workspace is open,
// since its database would count this one as empty.
Result<WorkspaceCounts, std::string> store_workspace_counts(WorkspaceDb& workspace, WorkspaceDb& profile,
                                                            const std::string& workspace_id);

// Codes the interface looks for in error texts.
inline constexpr std::string_view DATA_FOLDER_UNAVAILABLE = "DATA_FOLDER_UNAVAILABLE";
inline constexpr std::string_view DB_INACCESSIBLE = "DB_INACCESSIBLE";
inline constexpr std::string_view CONTENT_ROOT_OFFLINE = "CONTENT_ROOT_OFFLINE";

// The id of the workspace the last successful switch opened.
Mutex<std::optional<std::string>>& current_workspace_id();
void set_current_workspace_id(const std::optional<std::string>& id);
// Fails unless `workspace_id` is the open workspace.
Result<void, std::string> require_open_workspace(const std::string& workspace_id);

Result<std::optional<std::string>, DbError> read_workspace_data_path(WorkspaceDb& profile,
                                                                     const std::string& workspace_id);
// NULL, a missing row and an unknown text read as absent.
Result<std::optional<PipelineState>, DbError> read_pipeline_state(WorkspaceDb& profile,
                                                                            const std::string& workspace_id);
Result<std::string, std::string> read_workspace_root_path(WorkspaceDb& profile, const std::string& workspace_id);

// "<data folder>/lumora-thumbnails" of every live workspace of the open
// profile (the data folder is dataPath, else rootPath); none when no
// profile is open. The thumb route serves files only inside these.
std::vector<std::filesystem::path> registered_thumbnail_folders(ProfileDbState& profile);

enum class OpenOutcome : std::uint8_t { OpenedAsIs, Restored, FreshInit };

// Decides whether a database file may be opened as it is, must first be
// restored from its newest usable snapshot, may be created fresh, or must
// not be touched. Never opens it for use and never creates it.
// `headerless_is_damage`: the workspace is known to have been indexed, so a
// file that is empty or lacks the database header is damage, not a database
// to start afresh (the engine reads an empty file as a new one).
Result<OpenOutcome, std::string> open_workspace_db_with_recovery(const std::filesystem::path& db_path,
                                                                 const std::filesystem::path& backups_dir,
                                                                 const std::optional<std::string>& workspace_id,
                                                                 bool deep_assess, bool custom_data_folder,
                                                                 bool never_indexed,
                                                                 bool headerless_is_damage = false);

// True when `db_path` is a file that is empty or does not begin with the
// database header; false for a missing or unreadable file.
bool database_file_headerless(const std::filesystem::path& db_path);

struct WorkspaceIdPeek {
  std::string workspaceId;
  std::int64_t itemCount = 0;
  bool multipleUuids = false;
};
std::optional<WorkspaceIdPeek> peek_workspace_id(const std::filesystem::path& db_file);

struct RootMatchSample {
  std::int64_t sampled = 0;
  std::int64_t matched = 0;
};
std::optional<RootMatchSample> sample_root_match(const std::filesystem::path& db_file, const std::string& workspace_id,
                                                 const std::optional<std::string>& root_id,
                                                 const std::string& candidate_root);

void to_json(nlohmann::ordered_json& j, const WorkspaceIdPeek& p);
void to_json(nlohmann::ordered_json& j, const RootMatchSample& s);

void register_workspace_commands(dispatch::CommandRegistry& reg);
// db_open_profile_db and db_switch_workspace.
void register_workspace_open_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands
