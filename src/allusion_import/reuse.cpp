/*
 * Finds live images that already stand for a backup file's path and writes the file's tags and id
 * onto them. The lookup answers an image id, which an AllusionReuseItem carries to the marking
 * functions. A single mark reads and updates its entities row directly, while batches and groups
 * work marks out in memory, stage them in a temp table and copy them over with one UPDATE. Both
 * ways go through apply_mark, so they merge tags and metadata alike. The staging helpers need the
 * open write transaction and emptied table that begin_marks provides.
 */
#include "allusion_import/reuse.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/path_safety.hpp"
#include "db/commands/tag_merge.hpp"
#include "db/path.hpp"
#include "import_common/common.hpp"
#include "pipeline/state.hpp"

namespace lumora::allusion_import {

Result<std::optional<std::string>, std::string> find_reuse_image(db::Connection& reader, std::string_view workspace_id,
                                                                 std::span<const db::commands::RootEntry> roots,
                                                                 std::string_view absolute_path) {
  // Without a containing root there is nothing to look up, and the answer is an empty optional
  // rather than an error.
  auto match = import_common::find_containing_root(roots, workspace_id, absolute_path);
  if (!match) return std::optional<std::string>{};
  // The match compares texts; the file must also lie inside that root once
  // "." and ".." are taken into account, or it is copied like any other.
  auto root = std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.id == match->rootId; });
  const std::string file = db::normalize_path(absolute_path);
  // The order of the tests matters: `root` is dereferenced only once it is known to exist, and
  // front() is called only on a non-empty text. With root /pics, the path /pics/../other/a.jpg can
  // match as text but lies in /other, so it is refused here.
  if (root == roots.end() || file.empty() || file.front() != '/' ||
      !is_strictly_inside(db::normalize_path(root->path), file))
    return std::optional<std::string>{};
  // The lookup takes the match itself; the normalized `file` serves the check above and nothing
  // else.
  auto found = import_common::find_existing_image(reader, workspace_id, *match);
  if (!found) return err("find existing image: " + found.error().display());
  // Two layers: the outer result tells a failed query, the inner optional tells that no image
  // stands at this path.
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>{(*found)->id};
}

// Tags without an entry in the map are skipped, and two tags mapped to one entity give one id.
// With a and b both mapped to 1 and c unmapped, [a, b, c] gives [1].
std::vector<std::string> allusion_tag_entity_ids(const std::vector<std::string>& tags, const AllusionTagIdMap& map) {
  std::vector<std::string> out;
  if (map.empty()) return out;
  for (const std::string& t : tags) {
    auto it = map.find(t);
    if (it == map.end()) continue;
    if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  }
  return out;
}

namespace {

// An image's two columns as a mark leaves them.
struct MarkedColumns {
  // Empty stands for SQL NULL and is written back as NULL unless a merge supplies text.
  std::optional<std::string> contentTags;
  nlohmann::json customMetadata;  // members sort themselves by name
};

// The two columns of the row `sql` selects by id; nothing when it has none.
Result<std::optional<MarkedColumns>, db::DbError> read_columns(db::Connection& tx, std::string_view sql,
                                                               const std::string& id) {
  // `sql` must take the id as ?1 and select contentTags first and customMetadata second, since the
  // columns are read by position below.
  auto read = tx.prepare_cached(sql);
  if (!read) return Err{std::move(read).error()};
  if (auto s = read->bind_text(1, id); !s) return Err{std::move(s).error()};
  auto row = read->step();
  if (!row) return Err{std::move(row).error()};
  if (!*row) return std::optional<MarkedColumns>{};
  MarkedColumns out{std::nullopt, nlohmann::json::object()};
  auto tags = read->get_optional_text(0);
  if (!tags) return Err{std::move(tags).error()};
  // Copied into a string of its own, so the record can outlive the statement it was read from.
  if (*tags) out.contentTags = std::string(**tags);
  auto meta = read->get_optional_text(1);
  if (!meta) return Err{std::move(meta).error()};
  if (*meta) {
    // Parsed with exceptions off. Broken JSON, or valid JSON that is not an object such as [1],
    // leaves the empty object in place, so apply_mark can set a member by name without throwing.
    auto parsed = nlohmann::json::parse(**meta, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) out.customMetadata = std::move(parsed);
  }
  return std::optional<MarkedColumns>{std::move(out)};
}

// The image's columns; nothing when it has no row.
Result<std::optional<MarkedColumns>, db::DbError> read_marked_columns(db::Connection& tx, const std::string& id) {
  return read_columns(tx, "SELECT contentTags, customMetadata FROM entities WHERE id = ?1", id);
}

// The file's tags merged into the list and its id written.
Result<void, db::DbError> apply_mark(MarkedColumns& c, const AllusionReuseItem& item, const AllusionTagIdMap& tag_ids) {
  const std::vector<std::string> ids = allusion_tag_entity_ids(item.file.tags, tag_ids);
  try {
    // `stored` is a view into c.contentTags, so it must not be read again once the merged text has
    // been moved in below.
    const std::optional<std::string_view> stored =
        c.contentTags ? std::optional<std::string_view>(*c.contentTags) : std::nullopt;
    // Without a merged text the stored value stays as it was, NULL included.
    if (auto merged = db::commands::merged_content_tags(stored, ids).text) c.contentTags = std::move(merged);
  } catch (const std::exception& e) {
    // A throw from the merge becomes a database error, so callers have one way to see failure and
    // leave their transaction uncommitted.
    return Err{db::DbError::other(std::string("contentTags serialize: ") + e.what())};
  }
  // Assignment replaces an earlier id: when two files fall on one image their tags add up, but the
  // last file's id stays.
  c.customMetadata["allusionFileId"] = item.file.id;
  return {};
}

// Compact output with non-ASCII characters kept as they are. Invalid UTF-8 is replaced instead of
// making dump throw, which matters because no caller here catches exceptions.
std::string metadata_text(const MarkedColumns& c) {
  return c.customMetadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Read, change and write are separate steps, so the caller must hold a write transaction around
// the call, as mark_allusion_reuse_one does.
Result<void, db::DbError> mark_allusion_reuse(db::Connection& tx, const AllusionReuseItem& item,
                                              const AllusionTagIdMap& tag_ids, const std::string& now) {
  auto columns = read_marked_columns(tx, item.existingImageId);
  if (!columns) return Err{std::move(columns).error()};
  if (!*columns) return {};  // no row: nothing to mark
  if (auto a = apply_mark(**columns, item, tag_ids); !a) return a;
  auto write = tx.prepare_cached("UPDATE entities SET contentTags = ?1, customMetadata = ?2, updatedAt = ?3 WHERE id = ?4");
  if (!write) return Err{std::move(write).error()};
  // The braced list runs all four binds before the loop looks at the first result; the loop then
  // returns the first failure in parameter order.
  for (auto s : {(*columns)->contentTags ? write->bind_text(1, *(*columns)->contentTags) : write->bind_null(1),
                 write->bind_text(2, metadata_text(**columns)), write->bind_text(3, now),
                 write->bind_text(4, item.existingImageId)})
    if (!s) return Err{std::move(s).error()};
  if (auto r = write->step(); !r) return Err{std::move(r).error()};
  return {};
}

namespace {

// Marks staged in the open write transaction, one row per image, then
// written by one statement: every update statement on entities pays a
// full-text index flush of its own.
Result<void, db::DbError> ensure_marks_table(db::Connection& tx) {
  // A temp table belongs to the connection and outlives the transaction that made it, hence IF NOT
  // EXISTS here and the separate emptying in begin_marks. The primary key is what lets stage_marks
  // replace a row by id.
  return tx.exec(
      "CREATE TEMP TABLE IF NOT EXISTS _allusion_marks (id TEXT PRIMARY KEY, contentTags TEXT, customMetadata TEXT, "
      "updatedAt TEXT)");
}

// A mark staged earlier in this transaction, which the next one builds on.
Result<std::optional<MarkedColumns>, db::DbError> read_staged_columns(db::Connection& tx, const std::string& id) {
  return read_columns(tx, "SELECT contentTags, customMetadata FROM temp._allusion_marks WHERE id = ?1", id);
}

// One group's marks worked out in memory (a later item on the same image
// sees the earlier one's) and staged with the group's time stamp.
Result<void, db::DbError> stage_marks(db::Connection& tx, std::span<const AllusionReuseItem> items,
                                      const AllusionTagIdMap& tag_ids, const std::string& now) {
  // Keeps the images in first-seen order for the staging loop, since the hash map has no order of
  // its own.
  std::vector<std::string> order;
  std::unordered_map<std::string, MarkedColumns> marks;
  for (const AllusionReuseItem& item : items) {
    auto it = marks.find(item.existingImageId);
    if (it == marks.end()) {
      // The staged row must be tried before entities, which keeps its old values until
      // write_staged_marks runs. If group one adds tag A to an image and group two adds B,
      // starting again from entities would stage B alone and lose A.
      auto columns = read_staged_columns(tx, item.existingImageId);
      if (!columns) return Err{std::move(columns).error()};
      if (!*columns) columns = read_marked_columns(tx, item.existingImageId);
      if (!columns) return Err{std::move(columns).error()};
      // An image without a row is passed over, not treated as a failure; a later item naming it is
      // looked up again.
      if (!*columns) continue;
      it = marks.emplace(item.existingImageId, std::move(**columns)).first;
      order.push_back(item.existingImageId);
    }
    if (auto a = apply_mark(it->second, item, tag_ids); !a) return a;
  }
  // OR REPLACE because an earlier group may have staged the same image. The new row already
  // contains that group's tags, and its later time stamp takes over.
  auto put = tx.prepare_cached(
      "INSERT OR REPLACE INTO temp._allusion_marks (id, contentTags, customMetadata, updatedAt) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!put) return Err{std::move(put).error()};
  for (const std::string& id : order) {
    const MarkedColumns& c = marks.at(id);
    // The statement was stepped in the previous round, and SQLite refuses new bindings until it is
    // reset.
    if (auto r = put->reset(); !r) return Err{std::move(r).error()};
    for (auto s : {put->bind_text(1, id), c.contentTags ? put->bind_text(2, *c.contentTags) : put->bind_null(2),
                   put->bind_text(3, metadata_text(c)), put->bind_text(4, now)})
      if (!s) return Err{std::move(s).error()};
    if (auto r = put->step(); !r) return Err{std::move(r).error()};
  }
  return {};
}

// Joins by id, so images without a staged row stay untouched. Each row brings its own updatedAt,
// which is how the groups' separate time stamps survive a single statement.
Result<void, db::DbError> write_staged_marks(db::Connection& tx) {
  {
    // The inner block ends the statement handle's life before the DELETE on the table it reads.
    auto write = tx.prepare_cached(
        "UPDATE entities SET contentTags = m.contentTags, customMetadata = m.customMetadata, updatedAt = m.updatedAt "
        "FROM temp._allusion_marks AS m WHERE entities.id = m.id");
    if (!write) return Err{std::move(write).error()};
    if (auto r = write->step(); !r) return Err{std::move(r).error()};
  }
  return tx.exec("DELETE FROM temp._allusion_marks");
}

// The writer's transaction with an empty scratch table.
Result<db::Transaction, db::DbError> begin_marks(db::Connection& tx) {
  // Immediate mode takes the write lock at the start, so no other connection can change a row
  // between reading its columns and writing the mark.
  auto txn = db::Transaction::begin(tx, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  if (auto r = ensure_marks_table(tx); !r) return Err{std::move(r).error()};
  // Rows left on this connection would be taken by read_staged_columns for marks of this
  // transaction and copied into entities.
  if (auto r = tx.exec("DELETE FROM temp._allusion_marks"); !r) return Err{std::move(r).error()};
  return std::move(txn).value();
}

}  // namespace

Result<void, db::DbError> mark_allusion_reuse_batch(db::WorkspaceDb& db, std::span<const AllusionReuseItem> items,
                                                    const AllusionTagIdMap& tag_ids, const std::string& now) {
  // `writer` is declared before `txn`, so on an early return the transaction ends before the lock
  // is released.
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  db::Connection& tx = **writer;
  auto txn = begin_marks(tx);
  if (!txn) return Err{std::move(txn).error()};
  if (auto r = stage_marks(tx, items, tag_ids, now); !r) return r;
  if (auto r = write_staged_marks(tx); !r) return r;
  return txn->commit();
}

Result<std::size_t, db::DbError> mark_allusion_reuse_groups(db::WorkspaceDb& db,
                                                            std::span<const AllusionReuseItem> items,
                                                            std::size_t group, const AllusionTagIdMap& tag_ids,
                                                            const pipeline::CancelToken& cancel) {
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  db::Connection& tx = **writer;
  auto txn = begin_marks(tx);
  if (!txn) return Err{std::move(txn).error()};
  std::size_t staged = 0;
  // Cancelling is looked at between groups and is not an error: groups staged so far are still
  // written and committed below.
  while (staged < items.size() && !pipeline::is_cancelled(cancel)) {
    // A group of 0 is raised to 1, or the loop would never advance. Ten items in groups of 4 are
    // staged as 4, 4 and 2.
    const std::size_t n = std::min(std::max<std::size_t>(group, 1), items.size() - staged);
    if (auto r = stage_marks(tx, items.subspan(staged, n), tag_ids, import_common::now_iso()); !r)
      return Err{std::move(r).error()};
    staged += n;
  }
  if (auto r = write_staged_marks(tx); !r) return Err{std::move(r).error()};
  if (auto c = txn->commit(); !c) return Err{std::move(c).error()};
  return staged;
}

// One item needs no staging, so the row is updated directly and the temp table is not touched.
Result<void, db::DbError> mark_allusion_reuse_one(db::WorkspaceDb& db, const AllusionReuseItem& item,
                                                  const AllusionTagIdMap& tag_ids, const std::string& now) {
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  if (auto r = mark_allusion_reuse(**writer, item, tag_ids, now); !r) return r;
  return txn->commit();
}

}  // namespace lumora::allusion_import
