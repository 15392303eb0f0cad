// Tagging a few selected images at once with the experts kept resident
// between calls: each image merged as the batch run merges it and written
// in a transaction of its own, the written results answered.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/resident.hpp"
#include "ai_tagging/aggregate.hpp"
#include "ai_tagging/candidates.hpp"
#include "ai_tagging/tag_rules.hpp"
#include "db/connection.hpp"
#include "dispatch/registry.hpp"

namespace lumora::ai_tagging {

inline constexpr std::size_t TAG_ENTITIES_MAX = 64;

// The live image files among the ids, each once, in the database's order.
Result<std::vector<Candidate>, db::DbError> load_entities_for_tagging(db::WorkspaceDb& db,
                                                                      const std::vector<std::string>& ids);

struct TagEntitiesCall {
  std::vector<Candidate> rows;
  RootFolders roots;  // each row's original is found under its own root
  std::filesystem::path dataDir;
  float threshold = 0.0f;
  CompiledTagRules rules;
  db::WorkspaceDbHandle db;
};

// Holds the pool lock for the whole call; refuses while a batch run is
// admitted. "write auto-fill result: {}" ends it at the first failed write.
Result<std::vector<InferredResult>, std::string> resident_tag_entities(ai::ResidentState& resident,
                                                                       const std::filesystem::path& app_data,
                                                                       const std::vector<std::string>& experts,
                                                                       int threads, const TagEntitiesCall& call);
db::DbStatus write_auto_fill_result(db::WorkspaceDb& db, const InferredResult& r, const std::string& inferred_at);

// {"id", "inferredTags", "inferredTagsText", "inferredDescription", "inferredOcrText"}.
nlohmann::ordered_json auto_fill_json(const InferredResult& r);

void register_tag_entities_command(dispatch::CommandRegistry& reg);

}  // namespace lumora::ai_tagging
