/*
 * Answers a colour query by one of two routes. The first scans the workspace's signature set; if
 * that gives no answer, the second selects candidate rows by SQL, decodes each signature and
 * scores it. Both take the same target, scope and limit, so a change to the matching rule has to
 * hold for both.
 */
#include "search/color_search.hpp"

#include "search/color_match.hpp"
#include "search/signature_arrays.hpp"

namespace lumora::search {

using db::DbError;
using db::Value;

Result<std::vector<SimilarImage>, DbError> find_images_by_color(db::WorkspaceDb& db, std::string_view target_hex,
                                                                std::string_view workspace_id, std::uint32_t limit,
                                                                const std::optional<SearchScope>& scope) {
  auto target = parse_target_hex(target_hex);
  if (!target) return Err<DbError>{DbError::other("invalid hex color")};
  // A missing set or a scan without a result is not an error here; control falls through to the
  // rows.
  if (auto set = visual_signatures(db, workspace_id))
    if (auto found = colour_scan(*set, *target, scope, limit)) return std::move(*found);
  return find_images_by_color_rows(db, target_hex, workspace_id, limit, scope);
}

Result<std::vector<SimilarImage>, DbError> find_images_by_color_rows(db::WorkspaceDb& db, std::string_view target_hex,
                                                                     std::string_view workspace_id,
                                                                     std::uint32_t limit,
                                                                     const std::optional<SearchScope>& scope) {
  auto target = parse_target_hex(target_hex);
  if (!target) return Err<DbError>{DbError::other("invalid hex color")};
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  std::string sql(CANDIDATES_SQL);
  // Plain placeholders take values by position, so each clause must add its text and its value in
  // the same order.
  std::vector<Value> params{Value(std::string(workspace_id))};
  if (scope) {
    // Top level wins over a parent folder, and the path prefix counts when neither is set.
    if (scope->top_level()) {
      sql += " AND parentId IS NULL";
    } else if (scope->folder()) {
      sql += " AND parentId = ?";
      params.emplace_back(*scope->folder());
    } else if (scope->path) {
      sql += " AND path LIKE ? || '%'";
      params.emplace_back(*scope->path);
    }
    if (scope->ids) {
      // An empty id list matches nothing, whereas an absent one sets no limit.
      if (scope->ids->empty()) {
        sql += " AND 1=0";
      } else {
        sql += " AND " + in_json_list("id", *scope->ids, params);
      }
    }
  }
  auto st = prepare_bound(**reader, sql, params);
  if (!st) return Err<DbError>{std::move(st).error()};
  std::vector<SimilarImage> kept;
  auto r = each_signature(*st, [&](std::string_view id, std::string_view text) {
    auto f = decode_visual_features(text);
    // A signature that does not decode drops its row, not the search.
    if (!f) return;
    const double d = color_match_distance(*target, *f);
    if (d < COLOR_MATCH_THRESHOLD) kept.push_back({std::string(id), d});
  });
  if (!r) return Err<DbError>{std::move(r).error()};
  // The limit comes last, since the nearest image may be the last row read.
  return rank_similar(std::move(kept), limit);
}

}  // namespace lumora::search
