// Search by meaning over the stored image vectors: a sentence encoded by
// the text side of the embedding model, or one image's own vector, scored
// against every stored vector of the workspace in one pass.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "dispatch/registry.hpp"
#include "search/search_scope.hpp"

namespace lumora::ai_tagging {

struct SemanticHit {
  std::string id;
  float score = 0.0f;
};
nlohmann::ordered_json to_json(const std::vector<SemanticHit>& hits);

inline constexpr std::uint32_t SEMANTIC_DEFAULT_LIMIT = 100;
inline constexpr std::uint32_t SEMANTIC_MAX_LIMIT = 2000;
std::uint32_t semantic_limit(const std::optional<std::uint32_t>& limit);

// What a scan passed over: vectors of another length than the query.
struct ScanSkips {
  std::uint64_t wrongLength = 0;
};

// Sum over i of (signed byte i) * query[i], in order of i, from -0.0f; then / 127.
float score_vector(std::span<const std::uint8_t> stored, std::span<const float> query);

// Best `limit` hits, highest score first. Only `parentId` and `rootId` of
// the scope act. Vectors whose length differs from the query are skipped
// and counted in `skips`.
Result<std::vector<SemanticHit>, db::DbError> semantic_scan(db::WorkspaceDb& db, const std::string& workspace_id,
                                                            const std::optional<search::SearchScope>& scope,
                                                            std::uint32_t limit,
                                                            const std::optional<std::string>& excluded,
                                                            std::span<const float> query, ScanSkips* skips = nullptr);
// The entity's stored vector as floats (byte / 127); none without a row or
// with a value that is not a blob.
Result<std::optional<std::vector<float>>, db::DbError> load_embedding(db::WorkspaceDb& db,
                                                                      const std::string& entity_id);
Result<std::int64_t, db::DbError> count_embeddings(db::WorkspaceDb& db, const std::string& workspace_id);

void register_semantic_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::ai_tagging
