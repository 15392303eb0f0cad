/*
 * Measures how far apart two images look and runs the visual and the hash search. Each search
 * first tries the arrays held in memory and falls back on its _rows function, which reads the
 * database. Both ways share the same distance code and put smaller distances first, with ties in
 * row order. A target that is missing or does not decode gives an empty list, not an error. The
 * results can then be written out as JSON.
 */
#include "search/similarity.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "base/base64.hpp"
#include "db/entity_json.hpp"
#include "search/signature_arrays.hpp"
#include "thumbnail/features.hpp"

namespace lumora::search {

using db::DbError;
using db::Value;

namespace {

// Sums (t - c)² / (t + c) over the bins, divides by twice the target's total and caps the result
// at 1 before weighting. For t = {4, 0} and c = {0, 4} the sum is 4 + 4 = 8, and 8 / (2 * 4) = 1
// gives the full weight. Only the target's total divides, so swapping the arguments can change the
// result.
template <std::size_t N>
double chi_term(const std::array<std::uint16_t, N>& t, const std::array<std::uint16_t, N>& c, double weight) {
  double chi = 0.0;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < N; ++i) {
    total += t[i];
    const double s = double(t[i]) + double(c[i]);
    // A bin that is empty on both sides would divide zero by zero.
    if (s > 0) {
      const double d = double(t[i]) - double(c[i]);
      chi += d * d / s;
    }
  }
  // An empty target histogram adds no distance, whatever the candidate holds; this also keeps the
  // division below from meeting zero.
  if (total == 0) return 0.0;
  // The cap matters when the candidate's counts are far larger: t = {1} and c = {9} give 6.4 / 2 =
  // 3.2, which becomes 1.
  return weight * std::min(chi / (2.0 * double(total)), 1.0);
}

}  // namespace

// The stable sort leaves rows of equal distance in the order they were read. The array scans get
// the same effect by comparing row indexes.
Result<std::vector<SimilarImage>, DbError> rank_similar(std::vector<SimilarImage> kept, std::uint32_t limit) {
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.distance < b.distance; });
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

Result<db::Statement, DbError> prepare_bound(db::Connection& conn, std::string_view sql, const std::vector<Value>& params) {
  auto st = conn.prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  // SQL parameters are numbered from 1. The first bind that fails ends the loop and its error is
  // returned.
  int i = 1;
  for (const auto& v : params)
    if (auto r = st->bind(i++, v); !r) return Err<DbError>{std::move(r).error()};
  return std::move(st).value();
}

// Candidates of the colour and visual searches: (id, visualFeatures) rows.
Result<void, DbError> each_signature(db::Statement& st,
                                     const std::function<void(std::string_view, std::string_view)>& f) {
  for (;;) {
    auto more = st.step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) return {};
    auto id = st.get_text(0);
    if (!id) return Err<DbError>{std::move(id).error()};
    auto text = st.get_text(1);
    if (!text) return Err<DbError>{std::move(text).error()};
    f(*id, *text);
  }
}

// Ends inside its WHERE clause so that callers can append further AND conditions. The workspace
// placeholder comes first, so its value must lead the parameter list. visual_set_sql replaces the
// opening column list by length, so a change there has to be made in both places.
const std::string_view CANDIDATES_SQL =
    "SELECT id, visualFeatures FROM entities WHERE kind = 'file' AND fileType = 'image' AND visualFeatures IS NOT "
    "NULL AND workspaceId = ? AND deletedAt IS NULL";

const std::string_view PHASH_CANDIDATES_SQL =
    "SELECT id, phash FROM entities WHERE kind = 'file' AND fileType = 'image' AND phash IS NOT NULL AND phash != "
    "'FAILED' AND workspaceId = ?1 AND deletedAt IS NULL";

// The four weights, 0.35 histogram, 0.25 palette, 0.2 grid and 0.2 edges, add up to 1, and smaller
// means more alike.
double visual_distance(const VisualFeatures& t, const VisualFeatures& c) {
  // Hue starts at 0, saturation at 32 and value at 48 in one array, so the three are normalised by
  // one common total rather than separately.
  std::array<std::uint16_t, 64> th{}, ch{};
  std::copy(t.hue.begin(), t.hue.end(), th.begin());
  std::copy(t.saturation.begin(), t.saturation.end(), th.begin() + 32);
  std::copy(t.value.begin(), t.value.end(), th.begin() + 48);
  std::copy(c.hue.begin(), c.hue.end(), ch.begin());
  std::copy(c.saturation.begin(), c.saturation.end(), ch.begin() + 32);
  std::copy(c.value.begin(), c.value.end(), ch.begin() + 48);
  const double histogram = chi_term(th, ch, 0.35);

  // The full palette share stands when either side has no palette weight. The check below also
  // keeps wt from being a zero divisor.
  double palette = 0.25;
  std::int64_t wt = 0, wc = 0;
  for (const auto& e : t.palette) wt += e.weight;
  for (const auto& e : c.palette) wc += e.weight;
  if (wt != 0 && wc != 0) {
    double sum = 0.0;
    // Each target colour is matched to its nearest candidate colour, and one candidate colour may
    // serve several. With target weights 3 and 1 and nearest distances 0 and 181, the sum is 0.25
    // * 181 / 362 = 0.125, which adds 0.25 * 0.125 = 0.03125.
    for (const auto& te : t.palette) {
      double best = std::numeric_limits<double>::infinity();
      for (const auto& ce : c.palette) {
        const double dh = hue_difference(te.h, ce.h);
        const double ds = std::abs(int(te.s) - int(ce.s));
        const double dv = std::abs(int(te.v) - int(ce.v));
        best = std::min(best, std::sqrt(dv * dv + ds * ds + 2.0 * dh * dh));
      }
      sum += (double(te.weight) / double(wt)) * (best / 362.0);
    }
    palette = 0.25 * std::min(sum, 1.0);
  }

  std::int64_t g = 0;
  for (std::size_t i = 0; i < 192; ++i) g += std::abs(int(t.grid[i]) - int(c.grid[i]));
  // 48960 is 192 * 255, the largest possible sum for cells of 0 to 255, so this term stays within
  // 0.2.
  const double grid = 0.2 * double(g) / 48960.0;
  const double edges = chi_term(t.edges, c.edges, 0.2);
  // Floating-point addition is not associative: another grouping could change the last bits, and
  // with them which rows tie or come first.
  return grid + (histogram + palette) + edges;
}

namespace {

// The target's live signature in its workspace. Any failure to read it
// answers nothing, as a missing target does.
Result<std::optional<VisualFeatures>, DbError> read_target_signature(db::WorkspaceDb& db, std::string_view target_id,
                                                           std::string_view workspace_id) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  auto st = (*reader)->prepare(
      "SELECT visualFeatures FROM entities WHERE id = ?1 AND workspaceId = ?2 AND deletedAt IS NULL");
  if (!st) return Err<DbError>{std::move(st).error()};
  std::optional<VisualFeatures> none;
  // Failing to get a reader or to prepare the statement is returned as an error above; from the
  // binds on, a failure counts as no signature.
  if (!st->bind_text(1, target_id) || !st->bind_text(2, workspace_id)) return none;
  auto more = st->step();
  if (!more || !*more) return none;
  auto text = st->get_text(0);
  if (!text) return none;
  return decode_visual_features(*text);
}

}  // namespace

Result<std::vector<SimilarImage>, DbError> find_visually_similar(db::WorkspaceDb& db, std::string_view target_id,
                                                                 std::string_view workspace_id, std::uint32_t limit,
                                                                 const std::optional<std::string>& exclude_id,
                                                                 const std::optional<SearchScope>& scope) {
  if (auto set = visual_signatures(db, workspace_id)) {
    std::optional<VisualFeatures> target;
    if (auto at = find_signature(*set, target_id)) {
      target = set->features[*at];
    } else {
      // The set holds live images only, while this query asks for neither kind nor file type, so a
      // target outside the set may still have a signature.
      auto read = read_target_signature(db, target_id, workspace_id);
      if (!read) return Err<DbError>{std::move(read).error()};
      target = *read;
    }
    if (!target) return std::vector<SimilarImage>{};
    if (auto found = visual_scan(*set, *target, target_id, exclude_id, scope, limit)) return std::move(*found);
  }
  // Reached when no set could be had, or when the scan declined because a scoped answer held a
  // tie.
  return find_visually_similar_rows(db, target_id, workspace_id, limit, exclude_id, scope);
}

Result<std::vector<SimilarImage>, DbError> find_visually_similar_rows(db::WorkspaceDb& db, std::string_view target_id,
                                                                      std::string_view workspace_id,
                                                                      std::uint32_t limit,
                                                                      const std::optional<std::string>& exclude_id,
                                                                      const std::optional<SearchScope>& scope) {
  auto target_read = read_target_signature(db, target_id, workspace_id);
  if (!target_read) return Err<DbError>{std::move(target_read).error()};
  const std::optional<VisualFeatures>& target = *target_read;
  if (!target) return std::vector<SimilarImage>{};
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  db::Connection& conn = **reader;
  std::string sql(CANDIDATES_SQL);
  // Values are pushed in the order their placeholders are appended, the workspace first. Only the
  // parent and the root narrow the rows, the same two fields that visual_scan tests.
  std::vector<Value> params{Value(std::string(workspace_id))};
  if (scope) {
    if (scope->top_level()) {
      sql += " AND parentId IS NULL";
    } else if (scope->folder()) {
      sql += " AND parentId = ?";
      params.emplace_back(*scope->folder());
    }
    if (scope->rootId) {
      // Both forms hold one placeholder, so one push serves either.
      sql += *scope->rootId == workspace_id ? " AND (rootId = ? OR rootId IS NULL)" : " AND rootId = ?";
      params.emplace_back(*scope->rootId);
    }
  }
  auto st = prepare_bound(conn, sql, params);
  if (!st) return Err<DbError>{std::move(st).error()};
  std::vector<SimilarImage> kept;
  auto r = each_signature(*st, [&](std::string_view id, std::string_view text) {
    if (id == target_id) return;
    if (exclude_id && *exclude_id == id) return;
    auto f = decode_visual_features(text);
    if (!f) return;
    kept.push_back({std::string(id), visual_distance(*target, *f)});
  });
  if (!r) return Err<DbError>{std::move(r).error()};
  return rank_similar(std::move(kept), limit);
}

Result<std::vector<SimilarImage>, DbError> find_similar_by_phash(db::WorkspaceDb& db, const PhashQuery& q) {
  auto target = base64_decode(q.targetPhash);
  if (!target) return std::vector<SimilarImage>{};
  // No fallback is needed after the scan: it has no scope to apply and so gives an answer whenever
  // there is a set.
  if (auto set = hash_signatures(db, q.workspaceId)) return hash_scan(*set, *target, q);
  return find_similar_by_phash_rows(db, q);
}

// Uses the same hash_scan as the cached search, so the two differ only in where the rows come
// from. A failed read is returned as an error here, since there is nothing further to fall back
// on.
Result<std::vector<SimilarImage>, DbError> find_similar_by_phash_rows(db::WorkspaceDb& db, const PhashQuery& q) {
  auto target = base64_decode(q.targetPhash);
  if (!target) return std::vector<SimilarImage>{};
  // The statement's rows read afresh, past any held arrays.
  auto set = read_hash_signatures(db, q.workspaceId);
  if (!set) return Err<DbError>{std::move(set).error()};
  return hash_scan(**set, *target, q);
}

// Writes an array of objects with the id and the distance under the given key; an empty list gives
// []. The key goes in unescaped, so it has to be a plain name, while the ids are written as JSON
// strings.
std::string similar_images_json(const std::vector<SimilarImage>& list, std::string_view key, bool whole) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += "{\"id\":";
    db::append_json_string(list[i].id, out);
    out += ",\"";
    out += key;
    out += "\":";
    // Hash distances are bit counts held in a double, so the cast loses nothing for them: 12.0 is
    // written as 12. A fractional distance would be cut off, and needs whole to be false.
    if (whole) out += std::to_string(static_cast<std::uint64_t>(list[i].distance));
    else db::append_json_float(list[i].distance, out);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace lumora::search
