// Ranking images by likeness: the visual signature distance and the
// perceptual-hash band, plus the colour search. Each command scores its
// candidates, sorts ascending (stable: ties keep the candidate statement's
// order) and cuts to `limit`; a stored signature or hash that does not
// decode is skipped. The candidates come from the workspace's signature
// arrays (search/signature_arrays.hpp) when they can give the answer, else
// from the statement's rows on one read connection (the `_rows` forms,
// which give the same answers).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "search/color_match.hpp"
#include "search/search_scope.hpp"

namespace lumora::search {

// In [0, 1], 0 for identical signatures; the target's totals and weights
// normalise, so it is not symmetric. Allocates nothing.
double visual_distance(const VisualFeatures& target, const VisualFeatures& candidate);

struct SimilarImage {
  std::string id;
  double distance = 0.0;
};

// Empty when the target is missing, deleted, elsewhere or undecodable.
Result<std::vector<SimilarImage>, db::DbError> find_visually_similar(db::WorkspaceDb& db, std::string_view target_id,
                                                                     std::string_view workspace_id, std::uint32_t limit,
                                                                     const std::optional<std::string>& exclude_id,
                                                                     const std::optional<SearchScope>& scope);
Result<std::vector<SimilarImage>, db::DbError> find_visually_similar_rows(
    db::WorkspaceDb& db, std::string_view target_id, std::string_view workspace_id, std::uint32_t limit,
    const std::optional<std::string>& exclude_id, const std::optional<SearchScope>& scope);

struct PhashQuery {
  std::string targetPhash;
  std::string workspaceId;
  std::uint32_t threshold = 0, limit = 0, minDistance = 0;
  std::optional<std::string> excludeId;
};
// Hamming distance over the shorter of the two decoded hashes.
Result<std::vector<SimilarImage>, db::DbError> find_similar_by_phash(db::WorkspaceDb& db, const PhashQuery& q);
Result<std::vector<SimilarImage>, db::DbError> find_similar_by_phash_rows(db::WorkspaceDb& db, const PhashQuery& q);

// `[{"id":..,"<key>":..},...]`; `whole`: distances written as integers.
std::string similar_images_json(const std::vector<SimilarImage>& list, std::string_view distance_key, bool whole);

// Shared by the colour and visual searches.
// Stable ascending sort by distance, then the first `limit`.
Result<std::vector<SimilarImage>, db::DbError> rank_similar(std::vector<SimilarImage> kept, std::uint32_t limit);
Result<db::Statement, db::DbError> prepare_bound(db::Connection& conn, std::string_view sql,
                                                 const std::vector<db::Value>& params);
// Each (id, visualFeatures) row, both read as text.
Result<void, db::DbError> each_signature(db::Statement& st,
                                         const std::function<void(std::string_view, std::string_view)>& f);
// Live images of a workspace (parameter 1) that carry a signature.
extern const std::string_view CANDIDATES_SQL;
// Live images of a workspace (parameter 1) with a usable hash: (id, phash).
extern const std::string_view PHASH_CANDIDATES_SQL;

}  // namespace lumora::search
