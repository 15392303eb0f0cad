// Writes tagging results into the workspace database: the inferred columns
// of the entity rows and the image embeddings (one signed byte a component).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ai_tagging/aggregate.hpp"
#include "db/connection.hpp"

namespace lumora::ai_tagging {

inline constexpr const char* EMBEDDING_MODEL = "siglip2-large";
inline constexpr double EMBEDDING_SCALE = 1.0 / 127.0;

// round(v * 127), halves away from zero, clamped to -127..127; NaN gives 0.
std::vector<std::uint8_t> quantize_embedding(std::span<const float> v);

// Inside an open transaction. The embedding is written only when the row
// update changed a row: an image deleted meanwhile has no row to hang it on
// and must not fail the batch.
db::DbStatus write_inferred_result(db::Connection& conn, const InferredResult& r, const std::string& inferred_at);
db::DbStatus upsert_embedding(db::Connection& conn, const std::string& entity_id, std::span<const float> v,
                              const std::string& updated_at);
// The whole batch in one write transaction; emptied on success.
// "write inferred results: {}" on failure (the batch kept).
Result<void, std::string> flush_results(db::WorkspaceDb& db, std::vector<InferredResult>& batch);

}  // namespace lumora::ai_tagging
