// The commands of the tagging run and of the tag rules.
#pragma once
#include <nlohmann/json.hpp>

#include "ai/ai_state.hpp"
#include "ai_tagging/candidates.hpp"
#include "db/connection.hpp"
#include "dispatch/registry.hpp"

namespace lumora::ai_tagging {

nlohmann::ordered_json to_json(const ai::AiPipelineProgress& p);

struct AiCandidateCounts {
  std::uint64_t untaggedImages = 0;
  std::uint64_t staleContainers = 0;
  std::uint64_t pendingReview = 0;
};
Result<AiCandidateCounts, std::string> candidate_counts(db::WorkspaceDb& db, const AiRunParams& params);

// Each expert id known, its component listed and installed; "unknown
// expert: {}", "model not installed: {}", or "enable at least one model".
Status check_experts(const std::vector<std::string>& ids, const std::filesystem::path& app_data);

// Every content root's folder: the primary at `workspace_root`, the others
// from the profile database; without it only the primary's originals are found.
RootFolders root_folders(platform::App& app, const std::string& workspace_id, const std::string& workspace_root);

void register_ai_tagging_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::ai_tagging
