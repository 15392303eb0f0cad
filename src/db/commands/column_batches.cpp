/*
 * Turns JSON update lists into prepared UPDATE statements on the entities table. The JSON readers
 * build one record per list item; a command takes the time once and passes the records through
 * with_workspace_db to a function that holds the writer lock while it writes. Most lists go
 * through write_each, which reruns one statement per item; the metadata list has its own loop
 * because it picks between two statements, and the workspace re-stamp is a single statement. Hash
 * updates also gather the touched workspaces before the commit, so that their duplicate cache can
 * be dropped after it.
 */
#include "db/commands/column_batches.hpp"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "db/commands/duplicates.hpp"
#include "db/commands/helpers.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/time.hpp"

namespace lumora::db::commands {

namespace {

namespace js = json_strict;
using js::Cursor;
using js::Status;

// SQLite limits how many parameters one statement may bind, so long id lists are split. 12000 ids
// become three lookups, of 5000, 5000 and 2000.
constexpr std::size_t WORKSPACE_LOOKUP_CHUNK = 5000;

template <class T>
Result<T, DbError> batch_fail(DbError e) {
  // The success type T can't be deduced from the error, so callers name it. Returning through here
  // before a commit leaves the list unstored.
  return Err<DbError>{std::move(e)};
}

// ---- argument records ---------------------------------------------------------

template <class T>
Status read_captured(Cursor& c, T& out) {
  // Takes the next value out of the cursor as a whole and hands it to the json_read reader for T,
  // which brings its own type and range checks. The target is assigned only once both steps
  // succeed.
  auto v = c.capture();
  if (!v) return err(std::move(v).error());
  auto r = json_read::read<T>(*v);
  if (!r) return err(std::move(r).error());
  out = std::move(r).value();
  return {};
}

// Both forms, every field required in the array form.
template <class T, std::size_t N, class F>
Result<T, std::string> read_update(const nlohmann::json& v, std::string_view type_name,
                                   const std::array<std::string_view, N>& keys, const std::array<bool, N>& required,
                                   F&& field) {
  auto c = Cursor::over_value(v);
  T out;
  const js::RecordShape shape{type_name, keys, required, {}, true, nullptr};
  // The index given to the field callback is the key's position in keys, so the order of each KEYS
  // array and the branches of its callback must change together. An optional key that is left out
  // keeps the member's default from the record type.
  auto r = js::read_record(c, shape, [&](std::size_t i, Cursor& cc) { return field(out, i, cc); });
  if (!r) return err(r.error());
  return out;
}

// ---- the common write ------------------------------------------------------

// Binds `values` to ?1.. and runs the statement; adds the rows it changed.
DbStatus run_counted(Connection& c, Statement& st, std::span<const Value> values, std::uint64_t& count) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
  // has to come first. On the first item it has nothing to undo.
  if (auto r = st.reset(); !r) return r;
  if (auto r = st.bind_all(values); !r) return r;
  // An UPDATE returns no rows, so a single step runs it to its end.
  if (auto r = st.step(); !r) return Err<DbError>{std::move(r).error()};
  // The change count belongs to the latest statement on the connection, so it is read before
  // anything else runs there. A matched row counts even when the new values equal the old ones.
  count += static_cast<std::uint64_t>(c.changes());
  return {};
}

// One transaction under the writer lock; `values(item)` gives the bound
// parameters of one item's run of the single statement.
template <class Item, class F, class After>
Result<std::uint64_t, DbError> write_each(WorkspaceDb& db, std::string_view sql, const std::vector<Item>& items,
                                          F&& values, After&& after) {
  // Declared first, so it is destroyed last: the statement and the transaction object are gone
  // before the writer is released, on the error returns as well.
  auto w = db.lock_writer();
  if (!w) return batch_fail<std::uint64_t>(std::move(w).error());
  Connection& c = **w;
  // Immediate takes SQLite's write lock at the start, so contention with another connection shows
  // up here and not halfway through the list.
  auto tx = Transaction::begin(c, Transaction::Mode::Immediate);
  if (!tx) return batch_fail<std::uint64_t>(std::move(tx).error());
  auto st = c.prepare(sql);
  if (!st) return batch_fail<std::uint64_t>(std::move(st).error());
  std::uint64_t count = 0;
  for (const auto& item : items) {
    // The array's order is the parameter order: element 0 binds to ?1, element 1 to ?2. Changing a
    // statement's numbering means changing its lambda too.
    const auto v = values(item);
    if (auto r = run_counted(c, *st, v, count); !r) return batch_fail<std::uint64_t>(r.error());
  }
  // Runs inside the transaction, after the last item and before the commit, so it sees the new
  // rows and its failure keeps the whole list from being stored. It runs for an empty list too,
  // which then commits and answers 0.
  if (auto r = after(c); !r) return batch_fail<std::uint64_t>(r.error());
  if (auto r = tx->commit(); !r) return batch_fail<std::uint64_t>(r.error());
  return count;
}

// The closing step for lists that need no lookup before the commit.
DbStatus nothing_after(Connection&) { return {}; }

// Only an absent value becomes NULL; an empty string stays an empty string.
Value opt_text(const std::optional<std::string>& v) { return v ? Value(*v) : Value(std::monostate{}); }
// Likewise, 0 is stored as 0 and only an absent number as NULL.
Value opt_int(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(std::monostate{}); }

// For 3 this gives "?,?,?", which is 5 characters within the 6 reserved. SQLite numbers bare
// question marks from left to right starting at 1, and the binding loop in collect_workspaces
// relies on that.
std::string comma_placeholders(std::size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

// Adds the workspaces of the listed rows to the set. The hash update changes neither id nor
// workspaceId, so reading after the writes finds the same workspaces as reading before them.
DbStatus collect_workspaces(Connection& c, const std::vector<PhashUpdate>& items, std::set<std::string>& out) {
  std::span<const PhashUpdate> rest(items);
  while (!rest.empty()) {
    // The loop condition keeps the chunk from being empty, so the IN list has at least one
    // placeholder.
    const auto chunk = rest.first(std::min(rest.size(), WORKSPACE_LOOKUP_CHUNK));
    rest = rest.subspan(chunk.size());
    // Prepared anew for each chunk because the last one can be shorter. DISTINCT removes repeats
    // within one chunk only; the set removes those across chunks.
    auto st = c.prepare("SELECT DISTINCT workspaceId FROM entities WHERE id IN (" + comma_placeholders(chunk.size()) +
                        ") AND workspaceId IS NOT NULL");
    if (!st) return Err<DbError>{std::move(st).error()};
    for (std::size_t i = 0; i < chunk.size(); ++i)
      if (auto r = st->bind_text(static_cast<int>(i + 1), chunk[i].id); !r) return r;
    for (;;) {
      auto more = st->step();
      if (!more) return Err<DbError>{std::move(more).error()};
      if (!*more) break;
      auto ws = st->get_text(0);
      if (!ws) return Err<DbError>{std::move(ws).error()};
      // The set holds its own string, so the result doesn't depend on the statement once it steps
      // on or is destroyed.
      out.emplace(*ws);
    }
  }
  return {};
}

// ---- commands ---------------------------------------------------------------

Result<std::uint64_t> db_update_phash_many(WorkspaceDbState& state, DuplicateState& duplicates,
                                           const std::vector<PhashUpdate>& updates) {
  const std::string now = time::now_iso();
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return update_phash_many(db, updates, now); });
  // A failed write returns before the cache is touched, since no new hash was stored.
  if (!r) return err(std::move(r).error());
  // After the commit, with the writer free again.
  for (const auto& ws : r->workspaceIds) invalidate_duplicate_cache(duplicates, ws);
  return r->changed;
}

Result<std::uint64_t> db_update_visual_features_many(WorkspaceDbState& state,
                                                     const std::vector<VisualFeaturesUpdate>& updates) {
  const std::string now = time::now_iso();
  return with_workspace_db(state, [&](WorkspaceDb& db) { return update_visual_features_many(db, updates, now); });
}

Result<std::uint64_t> db_update_thumbnail_ext_many(WorkspaceDbState& state,
                                                   const std::vector<ThumbnailExtUpdate>& updates) {
  const std::string now = time::now_iso();
  return with_workspace_db(state, [&](WorkspaceDb& db) { return update_thumbnail_ext_many(db, updates, now); });
}

Result<std::uint64_t> db_update_thumbnail_hashed_many(WorkspaceDbState& state, const std::vector<std::string>& ids) {
  const std::string now = time::now_iso();
  return with_workspace_db(state, [&](WorkspaceDb& db) { return update_thumbnail_hashed_many(db, ids, now); });
}

Result<std::uint64_t> db_update_metadata_many(WorkspaceDbState& state, const std::vector<MetadataUpdate>& updates) {
  const std::string now = time::now_iso();
  return with_workspace_db(state, [&](WorkspaceDb& db) { return update_metadata_many(db, updates, now); });
}

Result<std::uint64_t> db_update_all_workspace_id(WorkspaceDbState& state, const std::string& workspace_id) {
  const std::string now = time::now_iso();
  return with_workspace_db(state, [&](WorkspaceDb& db) { return update_all_workspace_id(db, workspace_id, now); });
}

}  // namespace

Result<PhashUpdate, std::string> read_phash_update(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 2> KEYS = {"id", "phash"};
  static constexpr std::array<bool, 2> REQUIRED = {true, true};
  return read_update<PhashUpdate>(v, "PhashUpdate", KEYS, REQUIRED, [](PhashUpdate& u, std::size_t i, Cursor& c) {
    // Index 0 is the id and any other index lands in phash, which holds only while KEYS has two
    // entries. A third key needs its own branch.
    return js::read_string(c, i == 0 ? u.id : u.phash);
  });
}

Result<VisualFeaturesUpdate, std::string> read_visual_features_update(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 3> KEYS = {"id", "visualFeatures", "colorPalette"};
  // A keyed record may leave out colorPalette, and that doesn't mean "keep the old one":
  // {"id":"a","visualFeatures":"x"} reads as an absent palette, and the update then writes NULL
  // over the stored one.
  static constexpr std::array<bool, 3> REQUIRED = {true, true, false};
  return read_update<VisualFeaturesUpdate>(v, "VisualFeaturesUpdate", KEYS, REQUIRED,
                                           [](VisualFeaturesUpdate& u, std::size_t i, Cursor& c) -> Status {
                                             if (i == 0) return js::read_string(c, u.id);
                                             if (i == 1) return js::read_string(c, u.visualFeatures);
                                             return js::read_optional_string(c, u.colorPalette);
                                           });
}

Result<ThumbnailExtUpdate, std::string> read_thumbnail_ext_update(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 2> KEYS = {"id", "thumbnailExt"};
  static constexpr std::array<bool, 2> REQUIRED = {true, true};
  return read_update<ThumbnailExtUpdate>(v, "ThumbnailExtUpdate", KEYS, REQUIRED,
                                         [](ThumbnailExtUpdate& u, std::size_t i, Cursor& c) {
                                           return js::read_string(c, i == 0 ? u.id : u.thumbnailExt);
                                         });
}

Result<MetadataUpdate, std::string> read_metadata_update(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 5> KEYS = {"id", "sizeInBytes", "prevSizeInBytes", "width", "height"};
  // Both sizes are required because the update compares them to choose its statement. Width and
  // height may be left out, which clears the stored values.
  static constexpr std::array<bool, 5> REQUIRED = {true, true, true, false, false};
  return read_update<MetadataUpdate>(v, "MetadataUpdate", KEYS, REQUIRED,
                                     [](MetadataUpdate& u, std::size_t i, Cursor& c) -> Status {
                                       // The cases follow the order of KEYS, and the default
                                       // branch is height, so a key added at the end would be read
                                       // into height until it gets its own case.
                                       switch (i) {
                                         case 0: return js::read_string(c, u.id);
                                         case 1: return read_captured(c, u.sizeInBytes);
                                         case 2: return read_captured(c, u.prevSizeInBytes);
                                         case 3: return read_captured(c, u.width);
                                         default: return read_captured(c, u.height);
                                       }
                                     });
}

Result<PhashResult, DbError> update_phash_many(WorkspaceDb& db, const std::vector<PhashUpdate>& items,
                                               const std::string& now) {
  PhashResult out;
  // The closing lambda fills out.workspaceIds by reference while the transaction is still open. If
  // a later step fails, out is dropped together with the ids it gathered.
  auto n = write_each(
      db, "UPDATE entities SET phash = ?1, updatedAt = ?2 WHERE id = ?3", items,
      [&](const PhashUpdate& u) { return std::array<Value, 3>{u.phash, now, u.id}; },
      [&](Connection& c) { return collect_workspaces(c, items, out.workspaceIds); });
  if (!n) return batch_fail<PhashResult>(std::move(n).error());
  out.changed = *n;
  return out;
}

Result<std::uint64_t, DbError> update_visual_features_many(WorkspaceDb& db,
                                                           const std::vector<VisualFeaturesUpdate>& items,
                                                           const std::string& now) {
  return write_each(
      db, "UPDATE entities SET visualFeatures = ?1, colorPalette = ?2, updatedAt = ?3 WHERE id = ?4", items,
      [&](const VisualFeaturesUpdate& u) {
        return std::array<Value, 4>{u.visualFeatures, opt_text(u.colorPalette), now, u.id};
      },
      nothing_after);
}

Result<std::uint64_t, DbError> update_thumbnail_ext_many(WorkspaceDb& db,
                                                         const std::vector<ThumbnailExtUpdate>& items,
                                                         const std::string& now) {
  return write_each(
      db, "UPDATE entities SET thumbnailExt = ?1, updatedAt = ?2 WHERE id = ?3", items,
      [&](const ThumbnailExtUpdate& u) { return std::array<Value, 3>{u.thumbnailExt, now, u.id}; }, nothing_after);
}

Result<std::uint64_t, DbError> update_thumbnail_hashed_many(WorkspaceDb& db, const std::vector<std::string>& ids,
                                                            const std::string& now) {
  // The ids are the items themselves, with no record around them. The flag is a constant in the
  // SQL, so this path can set it but not clear it.
  return write_each(
      db, "UPDATE entities SET thumbnailHashed = 1, updatedAt = ?1 WHERE id = ?2", ids,
      [&](const std::string& id) { return std::array<Value, 2>{now, id}; }, nothing_after);
}

Result<std::uint64_t, DbError> update_metadata_many(WorkspaceDb& db, const std::vector<MetadataUpdate>& items,
                                                    const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return batch_fail<std::uint64_t>(std::move(w).error());
  Connection& c = **w;
  auto tx = Transaction::begin(c, Transaction::Mode::Immediate);
  if (!tx) return batch_fail<std::uint64_t>(std::move(tx).error());
  // Both statements are prepared before the loop, and each item runs exactly one of them, so the
  // counts add up as in write_each.
  auto resized = c.prepare(
      "UPDATE entities SET sizeInBytes = ?1, width = ?2, height = ?3, phash = NULL, visualFeatures = NULL, "
      "updatedAt = ?4 WHERE id = ?5");
  if (!resized) return batch_fail<std::uint64_t>(std::move(resized).error());
  auto same = c.prepare("UPDATE entities SET width = ?1, height = ?2, updatedAt = ?3 WHERE id = ?4");
  if (!same) return batch_fail<std::uint64_t>(std::move(same).error());
  std::uint64_t count = 0;
  for (const auto& u : items) {
    DbStatus r;
    // The comparison uses the two numbers sent, not the size in the row. With 2048 against a
    // previous 1024 the row takes 2048 and loses its hash and features; with 2048 against 2048
    // only the dimensions and updatedAt are written, even if the row holds another size.
    if (u.sizeInBytes != u.prevSizeInBytes) {
      const std::array<Value, 5> v{u.sizeInBytes, opt_int(u.width), opt_int(u.height), now, u.id};
      r = run_counted(c, *resized, v, count);
    } else {
      const std::array<Value, 4> v{opt_int(u.width), opt_int(u.height), now, u.id};
      r = run_counted(c, *same, v, count);
    }
    if (!r) return batch_fail<std::uint64_t>(r.error());
  }
  if (auto r = tx->commit(); !r) return batch_fail<std::uint64_t>(r.error());
  return count;
}

Result<std::uint64_t, DbError> update_all_workspace_id(WorkspaceDb& db, const std::string& workspace_id,
                                                       const std::string& now) {
  // On the writer, not a pooled reader: a write from a reader would wait out
  // the busy timeout behind any writer and could make that writer's
  // snapshot stale.
  auto w = db.lock_writer();
  if (!w) return batch_fail<std::uint64_t>(std::move(w).error());
  Connection& c = **w;
  // One statement is atomic by itself in SQLite, so no explicit transaction is opened. ?1 appears
  // twice but is bound once. Rows that already carry the id are skipped and keep their updatedAt:
  // for rows with W1, W2 and NULL and the target W1, only the W2 row changes and the count is 1.
  auto st = c.prepare(
      "UPDATE entities SET workspaceId = ?1, updatedAt = ?2 WHERE workspaceId IS NOT NULL AND workspaceId != ?1");
  if (!st) return batch_fail<std::uint64_t>(std::move(st).error());
  std::uint64_t count = 0;
  const std::array<Value, 2> v{workspace_id, now};
  if (auto r = run_counted(c, *st, v, count); !r) return batch_fail<std::uint64_t>(r.error());
  log::info(UPDATE_TARGET, "[db_update_all_workspace_id] updated {} entities to workspaceId={}", count, workspace_id);
  return count;
}

void register_column_batch_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  // The injected and sent arguments must stand in the order of the handler's parameters. The
  // quoted names of sent arguments are the keys callers use, so renaming one breaks them. List
  // items are parsed by the Reader specialisations in the header, which call the read functions
  // above.
  reg.add(Mode::Async, "db_update_phash_many", db_update_phash_many, inject<WorkspaceDbState>("state"),
          inject<DuplicateState>("duplicateState"), arg<std::vector<PhashUpdate>>("updates"));
  reg.add(Mode::Async, "db_update_visual_features_many", db_update_visual_features_many,
          inject<WorkspaceDbState>("state"), arg<std::vector<VisualFeaturesUpdate>>("updates"));
  reg.add(Mode::Async, "db_update_thumbnail_ext_many", db_update_thumbnail_ext_many,
          inject<WorkspaceDbState>("state"), arg<std::vector<ThumbnailExtUpdate>>("updates"));
  // This list is sent under "ids" as plain strings, unlike the record lists under "updates".
  reg.add(Mode::Async, "db_update_thumbnail_hashed_many", db_update_thumbnail_hashed_many,
          inject<WorkspaceDbState>("state"), arg<std::vector<std::string>>("ids"));
  reg.add(Mode::Async, "db_update_metadata_many", db_update_metadata_many, inject<WorkspaceDbState>("state"),
          arg<std::vector<MetadataUpdate>>("updates"));
  reg.add(Mode::Async, "db_update_all_workspace_id", db_update_all_workspace_id, inject<WorkspaceDbState>("state"),
          arg<std::string>("workspaceId"));
}

}  // namespace lumora::db::commands
