/*
 * Holds a workspace's signatures and hashes as parallel arrays and answers searches by scanning
 * them. The two cached getters go through current, which returns the held set while its stamp and
 * workspace match and otherwise reads a new one. Index i means the same row in all arrays of a
 * set. A scan collects (distance, row) pairs, then calls rank, then tests for ties where a scope
 * applies, then builds the answer; the later steps rely on the front that rank has sorted.
 */
#include "search/signature_arrays.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/base64.hpp"
#include "search/similarity.hpp"

namespace lumora::search {

using db::DbError;

// Named, not anonymous: the unity build joins this file with the other
// search sources.
namespace signature_scan {

// Each kind of set needs its own key: held casts the stored pointer without a check, so the key
// alone tells which type lies behind it.
constexpr std::string_view VISUAL_KEY = "search.visual_signatures";
constexpr std::string_view HASH_KEY = "search.hash_signatures";

// The candidates statement with the two place columns added: the same
// conditions, so the same plan and row order.
const std::string& visual_set_sql() {
  // The replacement overwrites as many characters as head has, without comparing them, so
  // CANDIDATES_SQL has to begin with exactly this text. read_visual_signatures reads the four
  // columns by position, 0 to 3.
  static const std::string sql = [] {
    std::string s(CANDIDATES_SQL);
    const std::string_view head = "SELECT id, visualFeatures";
    return s.replace(0, head.size(), "SELECT id, visualFeatures, parentId, rootId");
  }();
  return sql;
}

// (distance, row index) of the rows kept.
using Scored = std::vector<std::pair<double, std::uint32_t>>;

// The first limit + 1 in the order of a stable sort by distance (the row
// index breaks ties, as stability would): the answer and the row at its cut.
void rank(Scored& kept, std::uint32_t limit) {
  // The limit is widened before 1 is added, since the largest 32-bit limit would otherwise wrap to
  // 0. With limit 2 and five rows kept, the first three end up sorted and the other two stay
  // behind them in no set order.
  const std::size_t n = std::min<std::size_t>(std::size_t(limit) + 1, kept.size());
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n), kept.end());
}

// Rows of equal distance inside the answer, or at its cut.
bool tie_in_answer(const Scored& sorted, std::uint32_t limit) {
  // With limit 2 and distances 0.1, 0.2, 0.2, the second row is compared with the third, just past
  // the cut, and counts as a tie: either could take the last place. The loop reads no further than
  // index limit, which is as far as rank has sorted.
  const std::size_t n = std::min<std::size_t>(limit, sorted.size());
  for (std::size_t i = 0; i + 1 < sorted.size() && i < n; ++i)
    if (sorted[i + 1].first == sorted[i].first) return true;
  return false;
}

// The ids are copied into strings of their own, so the answer stays valid after the set is let go.
std::vector<SimilarImage> answer(const PackedIds& ids, const Scored& sorted, std::uint32_t limit) {
  const std::size_t n = std::min<std::size_t>(limit, sorted.size());
  std::vector<SimilarImage> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({std::string(ids.at(sorted[i].second)), sorted[i].first});
  return out;
}

// A linear search, run once per scope field before the scan, so that the rows can then be compared
// by number. No result means that no row of the set has this id as parent or root.
std::optional<std::uint32_t> place_of(const VisualSignatures& set, std::string_view id) {
  for (std::size_t i = 0; i < set.places.size(); ++i)
    if (set.places[i] == id) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// Which rows a scope keeps, as the statements' conditions read them.
struct PlaceTest {
  // parent_set with parent left at NO_PLACE asks for rows without a parent. none says that the
  // scope can match nothing, and the scans then skip their loop.
  bool parent_set = false, root_set = false, root_or_null = false, none = false;
  std::uint32_t parent = NO_PLACE, root = NO_PLACE;
  bool scoped() const { return parent_set || root_set || none; }
  bool keeps(const VisualSignatures& s, std::size_t i) const {
    if (parent_set && s.parent[i] != parent) return false;
    if (root_set && s.root[i] != root && !(root_or_null && s.root[i] == NO_PLACE)) return false;
    return true;
  }
};

// "parentId IS NULL" or "parentId = ?".
void parent_test(const VisualSignatures& set, const SearchScope& scope, PlaceTest& t) {
  if (scope.top_level()) {
    t.parent_set = true;
  } else if (const std::string* folder = scope.folder()) {
    t.parent_set = true;
    // A folder unknown to the set must raise none. Leaving parent at NO_PLACE would select the
    // top-level rows instead.
    if (auto p = place_of(set, *folder)) t.parent = *p;
    else t.none = true;
  }
}

template <class Row>
std::shared_ptr<const Row> held(db::WorkspaceDb& db, std::string_view key, std::string_view workspace_id,
                                const db::WorkspaceDb::WriteStamp& stamp) {
  // Both tests are needed: the stamp shows whether the file has moved, and the workspace id
  // whether the one slot under this key belongs to another workspace.
  auto v = std::static_pointer_cast<const Row>(db.derived(key));
  if (v && v->stamp == stamp && v->workspaceId == workspace_id) return v;
  return nullptr;
}

template <class Row, class Read>
std::shared_ptr<const Row> current(db::WorkspaceDb& db, std::string_view key, std::string_view workspace_id,
                                   Read&& read) {
  // Taken before the rows are read: a commit after it moves the stamp, so
  // a set never outlives rows it did not see.
  const auto stamp = db.write_stamp();
  if (!stamp) return nullptr;
  if (auto v = held<Row>(db, key, workspace_id, *stamp)) return v;
  db.set_derived(key, nullptr);  // the old set goes before the new one is read
  auto built = read(db, workspace_id);
  // The read error is dropped and the caller gets null. The slot was emptied above, so the next
  // call tries the read again.
  if (!built) return nullptr;
  (*built)->stamp = *stamp;
  // The stamp is written before the set becomes const and is shared; after this point holders can
  // only read it.
  std::shared_ptr<const Row> v = std::move(*built);
  db.set_derived(key, v);
  return v;
}

}  // namespace signature_scan


// Counts reserved capacity rather than used size, since that is what the set occupies.
std::size_t VisualSignatures::bytes() const {
  std::size_t n = ids.chars.capacity() + ids.end.capacity() * sizeof(std::uint32_t) +
                  features.capacity() * sizeof(VisualFeatures) +
                  (parent.capacity() + root.capacity()) * sizeof(std::uint32_t);
  for (const auto& p : places) n += sizeof(std::string) + p.capacity();
  return n;
}

std::size_t HashSignatures::bytes() const {
  return ids.chars.capacity() + ids.end.capacity() * sizeof(std::uint32_t) + hashes.capacity() +
         hashEnd.capacity() * sizeof(std::uint32_t);
}

Result<std::shared_ptr<VisualSignatures>, DbError> read_visual_signatures(db::WorkspaceDb& db,
                                                                          std::string_view workspace_id) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  auto st = (*reader)->prepare(signature_scan::visual_set_sql());
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, workspace_id); !r) return Err<DbError>{std::move(r).error()};
  auto set = std::make_shared<VisualSignatures>();
  set->workspaceId = std::string(workspace_id);
  std::unordered_map<std::string, std::uint32_t> places;
  // Parents and roots share one table, numbered as they first appear. A first row with parent F
  // and root R gets 0 and 1; a later row with parent F and a NULL root gets 0 and NO_PLACE. The
  // table size is taken before the push, so it equals the new entry's index.
  const auto place = [&](std::optional<std::string_view> id) -> std::uint32_t {
    if (!id) return NO_PLACE;
    auto [it, fresh] = places.try_emplace(std::string(*id), static_cast<std::uint32_t>(set->places.size()));
    if (fresh) set->places.push_back(it->first);
    return it->second;
  };
  // The features come in chunks and move into one array of the exact size
  // at the end: a doubling array, shrunk to fit, held about twice the final
  // 48 MiB (90,000 signatures) for a moment.
  constexpr std::size_t CHUNK = 4096;
  std::vector<std::vector<VisualFeatures>> chunks;
  std::size_t total = 0;
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) break;
    auto id = st->get_text(0);
    if (!id) return Err<DbError>{std::move(id).error()};
    auto text = st->get_text(1);
    if (!text) return Err<DbError>{std::move(text).error()};
    auto parent = st->get_optional_text(2);
    if (!parent) return Err<DbError>{std::move(parent).error()};
    auto root = st->get_optional_text(3);
    if (!root) return Err<DbError>{std::move(root).error()};
    // Every search skips a signature that does not decode.
    auto f = decode_visual_features(*text);
    if (!f) continue;
    // Nothing is stored for a row until its signature has decoded. A push made before that check
    // would shift the arrays against one another.
    set->ids.push(*id);
    if (chunks.empty() || chunks.back().size() == CHUNK) chunks.emplace_back().reserve(CHUNK);
    chunks.back().push_back(*f);
    ++total;
    set->parent.push_back(place(*parent));
    set->root.push_back(place(*root));
  }
  set->features.reserve(total);
  for (auto& c : chunks) {
    set->features.insert(set->features.end(), c.begin(), c.end());
    // Swapping with an empty vector gives the chunk's memory back at once, which clear would not
    // do, so copied chunks do not pile up beside the final array.
    std::vector<VisualFeatures>().swap(c);
  }
  set->ids.chars.shrink_to_fit();
  return set;
}

Result<std::shared_ptr<HashSignatures>, DbError> read_hash_signatures(db::WorkspaceDb& db,
                                                                      std::string_view workspace_id) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  auto st = (*reader)->prepare(PHASH_CANDIDATES_SQL);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, workspace_id); !r) return Err<DbError>{std::move(r).error()};
  auto set = std::make_shared<HashSignatures>();
  set->workspaceId = std::string(workspace_id);
  std::vector<std::uint8_t> bytes;
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) break;
    auto id = st->get_text(0);
    if (!id) return Err<DbError>{std::move(id).error()};
    auto text = st->get_text(1);
    if (!text) return Err<DbError>{std::move(text).error()};
    // Four base64 characters carry at most three bytes, so this is an upper bound. Text of 12
    // characters with one padding sign gets 9 bytes of room and decodes to 8; the append below
    // therefore goes by the decoded count.
    bytes.resize(text->size() / 4 * 3);
    auto n = base64_decode_into(*text, bytes);
    if (!n) continue;
    set->ids.push(*id);
    set->hashes.insert(set->hashes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*n));
    // Hashes may differ in length, so the end offset is kept per row. Row i starts where row i - 1
    // ends, and the first row at 0.
    set->hashEnd.push_back(static_cast<std::uint32_t>(set->hashes.size()));
  }
  set->hashes.shrink_to_fit();
  set->ids.chars.shrink_to_fit();
  return set;
}

VisualSet visual_signatures(db::WorkspaceDb& db, std::string_view workspace_id) {
  return signature_scan::current<VisualSignatures>(db, signature_scan::VISUAL_KEY, workspace_id,
                                                   read_visual_signatures);
}

HashSet hash_signatures(db::WorkspaceDb& db, std::string_view workspace_id) {
  return signature_scan::current<HashSignatures>(db, signature_scan::HASH_KEY, workspace_id, read_hash_signatures);
}

// The rows stand in statement order, not sorted by id, hence the linear search. The index fits the
// arrays of this set only; a set read later may number its rows differently.
std::optional<std::size_t> find_signature(const VisualSignatures& set, std::string_view id) {
  for (std::size_t i = 0; i < set.ids.size(); ++i)
    if (set.ids.at(i) == id) return i;
  return std::nullopt;
}

// Filters by place and id before measuring, so a distance is computed just for rows that can be in
// the answer.
std::optional<std::vector<SimilarImage>> visual_scan(const VisualSignatures& set, const VisualFeatures& target,
                                                     std::string_view target_id,
                                                     const std::optional<std::string>& exclude_id,
                                                     const std::optional<SearchScope>& scope, std::uint32_t limit) {
  signature_scan::PlaceTest test;
  if (scope) {
    signature_scan::parent_test(set, *scope, test);
    if (scope->rootId) {
      test.root_set = true;
      // When the root is the workspace itself, rows with a NULL root match too. An id missing from
      // places then does not rule everything out: root stays NO_PLACE and those rows are still
      // found.
      test.root_or_null = *scope->rootId == set.workspaceId;
      if (auto p = signature_scan::place_of(set, *scope->rootId)) test.root = *p;
      else if (!test.root_or_null) test.none = true;
    }
  }
  signature_scan::Scored kept;
  if (!test.none) {
    for (std::size_t i = 0; i < set.ids.size(); ++i) {
      if (!test.keeps(set, i)) continue;
      const auto id = set.ids.at(i);
      if (id == target_id || (exclude_id && *exclude_id == id)) continue;
      kept.emplace_back(visual_distance(target, set.features[i]), static_cast<std::uint32_t>(i));
    }
  }
  signature_scan::rank(kept, limit);
  // Has to follow rank, as it looks at neighbours in sorted order. An empty result holds no tie,
  // so a scope that matches nothing is answered here with an empty list.
  if (test.scoped() && signature_scan::tie_in_answer(kept, limit)) return std::nullopt;
  return signature_scan::answer(set.ids, kept, limit);
}

std::optional<std::vector<SimilarImage>> colour_scan(const VisualSignatures& set, const Hsv8& target,
                                                     const std::optional<SearchScope>& scope, std::uint32_t limit) {
  signature_scan::PlaceTest test;
  std::optional<std::unordered_set<std::string_view>> ids;
  if (scope) {
    signature_scan::parent_test(set, *scope, test);
    // As in compile_scope, the path matters only when no parent is set, so a scope with both is
    // still scanned here.
    if (!test.parent_set && scope->path) return std::nullopt;  // LIKE is the statement's to read
    if (scope->ids) {
      if (scope->ids->empty()) test.none = true;
      // The set holds views into the scope's own strings, which outlive this call. An id listed
      // twice counts once.
      ids.emplace(scope->ids->begin(), scope->ids->end());
    }
  }
  signature_scan::Scored kept;
  if (!test.none) {
    for (std::size_t i = 0; i < set.ids.size(); ++i) {
      if (!test.keeps(set, i)) continue;
      if (ids && !ids->contains(set.ids.at(i))) continue;
      const double d = color_match_distance(target, set.features[i]);
      // The bound is strict: a distance equal to the threshold is left out.
      if (d < COLOR_MATCH_THRESHOLD) kept.emplace_back(d, static_cast<std::uint32_t>(i));
    }
  }
  signature_scan::rank(kept, limit);
  // An id list counts as a scope here, although PlaceTest does not know of it, because it too
  // changes the statement that would be run.
  if ((test.scoped() || ids) && signature_scan::tie_in_answer(kept, limit)) return std::nullopt;
  return signature_scan::answer(set.ids, kept, limit);
}

std::vector<SimilarImage> hash_scan(const HashSignatures& set, std::span<const std::uint8_t> target,
                                    const PhashQuery& q) {
  signature_scan::Scored kept;
  for (std::size_t i = 0; i < set.ids.size(); ++i) {
    if (q.excludeId && *q.excludeId == set.ids.at(i)) continue;
    const std::uint32_t from = i ? set.hashEnd[i - 1] : 0;
    // Hashes are compared over their shared length; bytes past the end of the shorter one add
    // nothing. Each byte adds the number of differing bits: 0xF0 against 0xFF leaves 0x0F and adds
    // 4.
    const std::size_t common = std::min<std::size_t>(set.hashEnd[i] - from, target.size());
    std::uint32_t distance = 0;
    for (std::size_t b = 0; b < common; ++b)
      distance += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(set.hashes[from + b] ^ target[b])));
    // Both bounds are inclusive. A row whose hash equals the target's has distance 0, so a
    // minDistance of 1 leaves out exact copies.
    if (distance >= q.minDistance && distance <= q.threshold)
      kept.emplace_back(double(distance), static_cast<std::uint32_t>(i));
  }
  signature_scan::rank(kept, q.limit);
  return signature_scan::answer(set.ids, kept, q.limit);
}

}  // namespace lumora::search
