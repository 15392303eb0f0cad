/*
 * Groups images whose stored phash is equal or nearly so, and turns the result into a condition
 * for entity queries. load_duplicate_groups returns the cached snapshot of a workspace while it
 * still matches the database; otherwise it reads the hashed rows, passes them to
 * group_duplicate_rows and stores a new snapshot. duplicate_plan joins a snapshot with an include
 * or exclude choice, and duplicate_group_lookup writes that choice as SQL. The cache is shared
 * under its own lock, which is not held while the database is read.
 */
#include "db/commands/duplicates.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "db/commands/helpers.hpp"
#include "db/entity_json.hpp"

namespace lumora::db::commands {

namespace {

// Trashed rows are counted here although HASHED_SQL leaves them out. Trashing a row keeps the
// count but raises its updatedAt, so the signature still moves. With no rows the answer is 0 and
// an empty text.
constexpr std::string_view SIGNATURE_SQL =
    "SELECT COUNT(*), COALESCE(MAX(updatedAt), '') FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND "
    "fileType = 'image' AND phash IS NOT NULL AND phash != 'FAILED'";
constexpr std::string_view HASHED_SQL =
    "SELECT id, phash, COALESCE(sizeInBytes, 0), COALESCE(createdAt, '') FROM entities WHERE workspaceId = ?1 AND "
    "kind = 'file' AND fileType = 'image' AND phash IS NOT NULL AND phash != 'FAILED' AND deletedAt IS NULL";

// Folds both halves into one number so that keys one bit apart land in unrelated slots. The shifts
// to the right matter because slot() keeps only the low bits.
std::uint64_t mix(std::uint64_t hi, std::uint64_t lo) {
  std::uint64_t x = hi ^ (lo * 0x9E3779B97F4A7C15ull);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

// Hash key -> the rows carrying it, sized for the row count up front. The
// keys are copied out of the rows, end to end, so a probe's compare reads a
// small array instead of a row.
class KeyIndex {
 public:
  // The table size is a power of two and at least twice the row count: 8 rows get 16 slots, 9 get
  // 32. So the mask can replace a division, and a probe always meets an empty slot and ends. keys_
  // and mask_ must be set before the first call of slot(), which reads both.
  explicit KeyIndex(const std::vector<HashedImageRow>& rows) : keys_(rows.size()), next_(rows.size(), -1) {
    for (std::size_t i = 0; i < rows.size(); ++i) keys_[i] = {rows[i].key_high, rows[i].key_low};
    std::size_t cap = 16;
    while (cap < rows.size() * 2) cap <<= 1;
    slots_.assign(cap, -1);
    mask_ = cap - 1;
    // Last row of each chain, needed only while building. Appending there keeps rows with equal
    // keys in row order.
    std::vector<std::int32_t> tail(cap, -1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::size_t s = slot(rows[i].key_high, rows[i].key_low);
      if (slots_[s] < 0) {
        slots_[s] = static_cast<std::int32_t>(i);
      } else {
        next_[static_cast<std::size_t>(tail[s])] = static_cast<std::int32_t>(i);
      }
      tail[s] = static_cast<std::int32_t>(i);
    }
  }
  // First row with this key, or -1; next(row) walks the others.
  std::int32_t find(std::uint64_t hi, std::uint64_t lo) const { return slots_[slot(hi, lo)]; }
  std::int32_t next(std::int32_t row) const { return next_[static_cast<std::size_t>(row)]; }

 private:
  // Linear probing: returns the slot that holds this key, or the empty slot where it would go.
  // Different keys can share a starting slot, so the whole key is compared before a match counts.
  std::size_t slot(std::uint64_t hi, std::uint64_t lo) const {
    std::size_t s = static_cast<std::size_t>(mix(hi, lo)) & mask_;
    for (;;) {
      const std::int32_t r = slots_[s];
      if (r < 0) return s;
      const auto& key = keys_[static_cast<std::size_t>(r)];
      if (key.first == hi && key.second == lo) return s;
      s = (s + 1) & mask_;
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys_;
  std::vector<std::int32_t> slots_;
  // For each row the next one with the same key, or -1 at the end of the chain.
  std::vector<std::int32_t> next_;
  std::size_t mask_ = 0;
};

// Disjoint sets with path halving and union by size (ties: the second set
// goes under the first).
struct Forest {
  // size is kept up only for roots; for other members it is out of date.
  std::vector<std::uint32_t> parent, size;
  explicit Forest(std::size_t n) : parent(n), size(n, 1) { std::iota(parent.begin(), parent.end(), 0u); }
  std::uint32_t find(std::uint32_t x) {
    while (parent[x] != x) {
      // Points x at its grandparent while walking up. In the chain 3, 2, 1, 0 a find(3) hangs 3
      // under 1 and then reaches the root 0, so later walks are shorter.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = find(a), b = find(b);
    if (a == b) return;
    if (size[a] < size[b]) std::swap(a, b);
    parent[b] = a;
    size[a] += size[b];
  }
};

// Logs the detailed form of the error and returns the shorter text meant for the caller.
std::string failure_text(const DbError& e) {
  log::error(DUPLICATES_TARGET, "[db][duplicates] {}", e.debug());
  return "duplicate detection failed: " + e.display();
}

// Flattens the groups into the forms the filters need: an ordered list, a set and one JSON array,
// all with the same ids. The stamp is left unset for the caller to fill in.
DuplicateSnapshot build_entry(const std::string& workspace_id, std::int64_t count, std::string latest,
                              const std::vector<HashedImageRow>& rows) {
  auto entry = std::make_shared<DuplicateCacheEntry>();
  entry->workspaceId = workspace_id;
  entry->hashedCount = count;
  entry->latestUpdatedAt = std::move(latest);
  auto groups = group_duplicate_rows(rows);
  std::size_t members = 0;
  for (const auto& g : groups) members += g.size();
  entry->groups.reserve(groups.size());
  entry->memberIds.reserve(members);
  entry->memberIdSet.reserve(members);
  entry->memberIdsJson.reserve(members * 40 + 2);
  entry->memberIdsJson += '[';
  for (const auto& g : groups) {
    std::vector<std::string> ids;
    ids.reserve(g.size());
    for (std::size_t r : g) {
      ids.push_back(rows[r].id);
      entry->memberIds.push_back(rows[r].id);
      entry->memberIdSet.insert(rows[r].id);
      // Size 1 means only the opening bracket is there, so the first id gets no comma. Without
      // members the text ends up as [].
      if (entry->memberIdsJson.size() > 1) entry->memberIdsJson += ',';
      append_json_string(rows[r].id, entry->memberIdsJson);
    }
    entry->groups.push_back(std::move(ids));
  }
  entry->memberIdsJson += ']';
  return entry;
}

}  // namespace

void invalidate_duplicate_cache(DuplicateState& state, const std::string& workspace_id) {
  auto guard = state.cache->lock();
  if (guard.poisoned()) return;
  // Only the cache's reference goes; a caller still holding the snapshot keeps it alive.
  guard->erase(workspace_id);
}

Result<std::pair<std::int64_t, std::string>, DbError> read_duplicate_signature(WorkspaceDb& db,
                                                                               std::string_view workspace_id) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  auto st = (*reader)->prepare_cached(SIGNATURE_SQL);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, workspace_id); !r) return Err<DbError>{std::move(r).error()};
  auto more = st->step();
  if (!more) return Err<DbError>{std::move(more).error()};
  // An aggregate without GROUP BY yields one row even over an empty table, so no row at all is
  // reported as an error.
  if (!*more)
    return Err<DbError>{DbError::sqlite(SqliteError::condition(SqliteError::Kind::QueryReturnedNoRows,
                                                               "query returned no rows"))};
  auto count = st->get_int64(0);
  if (!count) return Err<DbError>{std::move(count).error()};
  auto latest = st->get_optional_text(1);
  if (!latest) return Err<DbError>{std::move(latest).error()};
  return std::make_pair(*count, latest->has_value() ? std::string(**latest) : std::string());
}

Result<std::vector<HashedImageRow>, DbError> read_hashed_images(WorkspaceDb& db, std::string_view workspace_id) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  auto st = (*reader)->prepare_cached(HASHED_SQL);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, workspace_id); !r) return Err<DbError>{std::move(r).error()};
  std::vector<HashedImageRow> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) return rows;
    auto id = st->get_text(0);
    if (!id) return Err<DbError>{std::move(id).error()};
    auto phash = st->get_text(1);
    if (!phash) return Err<DbError>{std::move(phash).error()};
    auto size = st->get_int64(2);
    if (!size) return Err<DbError>{std::move(size).error()};
    auto created = st->get_text(3);
    if (!created) return Err<DbError>{std::move(created).error()};
    // Zeroed anew for each row, so no bytes carry over from the row before.
    std::array<std::uint8_t, 16> key{};
    auto n = base64_decode_into(*phash, key);
    // A phash that does not decode, or decodes to nothing, drops its row from the comparison
    // without failing the read.
    if (!n || *n == 0) continue;
    HashedImageRow row;
    // The first byte becomes the highest: bytes 01 02 at the front give a key_high that starts
    // 0x0102.
    for (int b = 0; b < 8; ++b) row.key_high = row.key_high << 8 | key[b];
    for (int b = 8; b < 16; ++b) row.key_low = row.key_low << 8 | key[b];
    row.id = std::string(*id);
    row.createdAt = std::string(*created);
    row.sizeInBytes = *size;
    rows.push_back(std::move(row));
  }
}

// Joins rows whose keys are equal or differ in one bit. Joins chain: 0000, 0001 and 0011 form one
// group although the first and last differ in two bits. Instead of comparing every pair, each row
// looks up its own key and its one-bit neighbours in the index. The result holds positions in
// rows, not ids.
std::vector<std::vector<std::size_t>> group_duplicate_rows(const std::vector<HashedImageRow>& rows) {
  std::vector<std::vector<std::size_t>> groups;
  if (rows.size() < 2) return groups;
  const KeyIndex index(rows);
  Forest forest(rows.size());
  // A flipped bit that no key ever sets cannot lead to a key that exists,
  // so only the bits some key sets are tried: the same joins as all 128.
  std::uint64_t seen_high = 0, seen_low = 0;
  for (const auto& r : rows) seen_high |= r.key_high, seen_low |= r.key_low;
  std::vector<std::uint64_t> flips_high, flips_low;
  // Example: with keys 0100 and 0110 only bits 1 and 2 are tried. Flipping bit 1 of 0100 gives
  // 0110, which the index finds.
  for (int b = 0; b < 64; ++b) {
    if (seen_high >> b & 1) flips_high.push_back(std::uint64_t{1} << b);
    if (seen_low >> b & 1) flips_low.push_back(std::uint64_t{1} << b);
  }
  // Walks all rows sharing the key found. A row's own key leads back to itself, which is skipped;
  // an index miss gives -1 and the loop does not start.
  const auto join_all = [&](std::uint32_t p, std::int32_t q) {
    for (; q >= 0; q = index.next(q))
      if (static_cast<std::uint32_t>(q) != p) forest.join(p, static_cast<std::uint32_t>(q));
  };
  for (std::uint32_t p = 0; p < rows.size(); ++p) {
    const auto hi = rows[p].key_high, lo = rows[p].key_low;
    join_all(p, index.find(hi, lo));
    for (auto f : flips_high) join_all(p, index.find(hi ^ f, lo));
    for (auto f : flips_low) join_all(p, index.find(hi, lo ^ f));
  }
  // A list only for each set of two or more, in the order of their roots,
  // each filled in row order.
  std::vector<std::int32_t> list_of(rows.size(), -1);
  std::size_t sets = 0;
  for (std::uint32_t p = 0; p < rows.size(); ++p)
    if (forest.parent[p] == p && forest.size[p] >= 2) list_of[p] = static_cast<std::int32_t>(sets++);
  std::vector<std::vector<std::size_t>> lists(sets);
  for (std::uint32_t p = 0; p < rows.size(); ++p) {
    // Rows alone in their set have a root with list number -1 and are left out.
    const std::int32_t l = list_of[forest.find(p)];
    if (l >= 0) lists[static_cast<std::size_t>(l)].push_back(p);
  }
  for (auto& l : lists) {
    // Within a group the largest file comes first, then the earliest createdAt, then row order.
    // Sizes 500, 900, 900 put both 900s ahead, the older of them first. A missing createdAt was
    // read as empty text and so sorts as the earliest.
    std::stable_sort(l.begin(), l.end(), [&](std::size_t a, std::size_t b) {
      if (rows[a].sizeInBytes != rows[b].sizeInBytes) return rows[a].sizeInBytes > rows[b].sizeInBytes;
      return rows[a].createdAt < rows[b].createdAt;
    });
    groups.push_back(std::move(l));
  }
  // Returns a reference into rows, so the sort compares without copying strings. g[0] is valid
  // because each list has at least two rows.
  const auto oldest = [&](const std::vector<std::size_t>& g) -> const std::string& {
    const std::string* best = &rows[g[0]].createdAt;
    for (std::size_t r : g)
      if (rows[r].createdAt < *best) best = &rows[r].createdAt;
    return *best;
  };
  // Groups with more members come first; equal sizes are ordered by their oldest member.
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return oldest(a) < oldest(b);
  });
  return groups;
}

// Two ways to tell whether a cached entry is current. If the database offers a write stamp, an
// equal stamp is enough and no query runs; otherwise the count and latest updatedAt are compared.
// The cache lock is released before the rows are read, so two callers may build the same entry and
// the later store wins.
Result<DuplicateSnapshot, std::string> load_duplicate_groups(WorkspaceDbState& db_state, DuplicateState& state,
                                                             const std::string& workspace_id) {
  auto handle = take_handle(*db_state.cell, WORKSPACE_TEXTS);
  if (!handle) return err(std::move(handle).error());
  WorkspaceDb& db = **handle;
  // Taken before the rows are read: a commit after it moves the stamp, so
  // an entry never outlives rows it did not see.
  if (const auto stamp = db.write_stamp()) {
    {
      auto guard = state.cache->lock();
      if (guard.poisoned()) return err(failure_text(DbError::other("duplicate cache lock poisoned")));
      auto it = guard->find(workspace_id);
      if (it != guard->end() && it->second->stamp == stamp) return it->second;
    }
    auto rows = read_hashed_images(db, workspace_id);
    if (!rows) return err(failure_text(rows.error()));
    auto built = build_entry(workspace_id, 0, std::string(), *rows);
    // build_entry hands out a read-only view of an object made non-const, so the cast may write to
    // it. The stamp is set before the entry enters the cache, where other threads can see it.
    auto entry = std::const_pointer_cast<DuplicateCacheEntry>(built);
    entry->stamp = stamp;
    auto guard = state.cache->lock();
    if (guard.poisoned()) return err(failure_text(DbError::other("duplicate cache lock poisoned")));
    (*guard)[workspace_id] = entry;
    return DuplicateSnapshot(entry);
  }
  // Read before the rows: if a commit falls between, the newer rows are stored under the older
  // signature, and the next call sees the difference and rebuilds.
  auto signature = read_duplicate_signature(db, workspace_id);
  if (!signature) return err(failure_text(signature.error()));
  {
    auto guard = state.cache->lock();
    if (guard.poisoned()) return err(failure_text(DbError::other("duplicate cache lock poisoned")));
    auto it = guard->find(workspace_id);
    // Entries built with a stamp carry a count of 0 and an empty time, which would equal the
    // signature of a workspace without hashed images. The test for no stamp keeps them from
    // matching here.
    if (it != guard->end() && !it->second->stamp && it->second->hashedCount == signature->first &&
        it->second->latestUpdatedAt == signature->second)
      return it->second;
  }
  auto rows = read_hashed_images(db, workspace_id);
  if (!rows) return err(failure_text(rows.error()));
  DuplicateSnapshot entry = build_entry(workspace_id, signature->first, std::move(signature->second), *rows);
  auto guard = state.cache->lock();
  if (guard.poisoned()) return err(failure_text(DbError::other("duplicate cache lock poisoned")));
  (*guard)[workspace_id] = entry;
  return entry;
}

// No value means no filter, and the plan stays at its defaults. A missing or empty snapshot is not
// kept, but the mode is, so the lookup can still tell include from exclude. Only Include gets
// positions, which maps an id to its place in memberIds.
DuplicatePlan duplicate_plan(std::optional<bool> last_value, DuplicateSnapshot snapshot) {
  DuplicatePlan plan;
  if (!last_value) return plan;
  plan.mode = *last_value ? DuplicatePlan::Mode::Include : DuplicatePlan::Mode::Exclude;
  if (snapshot && !snapshot->memberIds.empty()) {
    if (plan.mode == DuplicatePlan::Mode::Include) {
      auto positions = std::make_shared<std::unordered_map<std::string, std::size_t>>();
      positions->reserve(snapshot->memberIds.size());
      for (std::size_t i = 0; i < snapshot->memberIds.size(); ++i) positions->emplace(snapshot->memberIds[i], i);
      plan.positions = std::move(positions);
    }
    // Moved last, because the loop above still reads memberIds through it.
    plan.snapshot = std::move(snapshot);
  }
  return plan;
}

// Both modes keep to images. With alias "e", Include gives (e.id IN (SELECT value FROM
// json_each(?)) AND e.fileType = 'image'). The ids travel as one JSON text in one parameter, so
// their number never meets SQLite's limit on bound variables.
std::optional<SqlCondition> duplicate_group_lookup(const DuplicatePlan& plan, std::string_view alias) {
  if (plan.mode == DuplicatePlan::Mode::None) return std::nullopt;
  const std::string prefix = alias.empty() ? std::string() : std::string(alias) + ".";
  const std::string id = prefix + "id", type = prefix + "fileType";
  const bool ids = plan.snapshot && !plan.snapshot->memberIds.empty();
  SqlCondition c;
  if (plan.mode == DuplicatePlan::Mode::Include) {
    if (!ids) {
      // No duplicates are known, so Include must match nothing; the constant false needs no
      // parameter.
      c.text = "1 = 0";
      return c;
    }
    c.text = "(" + id + " IN (SELECT value FROM json_each(?)) AND " + type + " = 'image')";
  } else {
    if (!ids) {
      // With nothing to leave out, Exclude comes down to all images, again without a parameter.
      c.text = type + " = 'image'";
      return c;
    }
    c.text = "(" + id + " NOT IN (SELECT value FROM json_each(?)) AND " + type + " = 'image')";
  }
  c.params.emplace_back(plan.snapshot->memberIdsJson);
  return c;
}

}  // namespace lumora::db::commands
