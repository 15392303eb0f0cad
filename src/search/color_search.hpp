// Colour search: the live images of a workspace whose colours come closer
// to a typed colour than COLOR_MATCH_THRESHOLD, nearest first.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "search/search_scope.hpp"
#include "search/similarity.hpp"

namespace lumora::search {

// Other "invalid hex color" for a target that does not parse. The scope's
// parent (or, without one, its path prefix) and ids apply; its root and
// depth do not. Each result carries the distance as its score.
Result<std::vector<SimilarImage>, db::DbError> find_images_by_color(db::WorkspaceDb& db, std::string_view target_hex,
                                                                    std::string_view workspace_id, std::uint32_t limit,
                                                                    const std::optional<SearchScope>& scope);
// The same answer from the statement's rows.
Result<std::vector<SimilarImage>, db::DbError> find_images_by_color_rows(db::WorkspaceDb& db,
                                                                         std::string_view target_hex,
                                                                         std::string_view workspace_id,
                                                                         std::uint32_t limit,
                                                                         const std::optional<SearchScope>& scope);

}  // namespace lumora::search
