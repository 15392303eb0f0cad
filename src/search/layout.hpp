// The grid's feed: one small descriptor per cell (folders, canvases, other
// files, and groups folded into one cell), then the entities and group
// members of the cells in view. Read-only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "db/commands/duplicates.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "search/request.hpp"
#include "search/search.hpp"
#include "search/search_scope.hpp"

namespace lumora::search {

inline constexpr std::uint32_t LAYOUT_LIMIT = 50000;

struct LayoutRequest {
  std::string workspaceId;
  std::optional<std::string> query;
  std::vector<SearchFilter> filters;
  SearchSort sort;
  std::optional<SearchScope> scope;
  std::optional<std::string> contentFilter;  // "folders", "images", "canvas"; anything else: all
  bool trash = false;
  std::optional<std::uint32_t> limit;
  bool flattenLinks = false;
  std::vector<std::string> freeTextTagIds;
};

struct LayoutRow {
  std::string id;
  std::string itemType;
  std::optional<std::int64_t> width, height;
  std::optional<std::string> primaryColor;
  bool hasDerivedFromLink = false, hasAnyLink = false, hasPlacedInCanvasLink = false;
  std::optional<std::string> containerId;
};

// The conditions of a layout statement: the search filters (the first one
// flipped to the trash test when asked), the content filter, the free-text
// exclusion of a query of negated words only, and the duplicate plan.
SearchConditions build_layout_where(const std::vector<SearchFilter>& filters, std::string_view workspace_id,
                                    const std::optional<SearchScope>& scope, bool trash,
                                    const std::optional<std::string>& content_filter,
                                    const FullTextPart& full_text, const db::commands::DuplicatePlan& plan,
                                    std::string_view alias);

// The four link-flag columns.
// The columns of a cell as a select list, in the order the rows are read.
std::string layout_select_list(std::string_view alias);
std::string derived_from_column(std::string_view id_expr);
std::string any_link_column(std::string_view id_expr);
std::string placed_in_canvas_column(std::string_view id_expr);
std::string container_column(std::string_view id_expr);

// The cells as a JSON array.
// Newest first without filters walks the speed index when there is one
// (SearchForm::Fastest); SearchForm::Statement keeps the sorting statement.
Result<std::string, db::DbError> run_layout(db::WorkspaceDb& db, const LayoutRequest& request,
                                            db::commands::DuplicateSnapshot snapshot,
                                            SearchForm form = SearchForm::Fastest);

// Entities by id: `projection` (even empty) wins over `omit`; neither: all
// columns. One statement, placeholders ?1..?N, the engine's row order.
Result<std::string, db::DbError> get_entities_by_ids(db::WorkspaceDb& db, const std::vector<std::string>& ids,
                                                     const std::optional<std::vector<std::string>>& projection,
                                                     const std::optional<std::vector<std::string>>& omit);

// Live link containers among the ids with their ordered member ids and up
// to three previews; at most three statements.
Result<std::string, db::DbError> get_link_container_items(db::WorkspaceDb& db, const std::vector<std::string>& ids);

}  // namespace lumora::search
