/*
 * Folds entities stored under another workspaceId into the active workspace. A sentinel table
 * drives run_post_v13: while it exists, orphans without user metadata are merged automatically and
 * the others are counted as pending. A merge pairs colliding rows in temp._merge_map, carries data
 * and references to the row that stays, deletes the other, then re-tags what is left, all in one
 * transaction. For files and directories the orphan row stays; for the tag family the active row
 * does. Once no foreign workspaceId remains, a unique index is installed and the sentinel removed.
 */
#include "repair/orphan_recovery.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "db/commands/bulk_metadata.hpp"
#include "db/commands/tag_merge.hpp"
#include "db/connection.hpp"
#include "repair/audit_files.hpp"
#include "repair/pre_repair_snapshot.hpp"
#include "repair/repair_steps.hpp"

namespace lumora::repair {

namespace fs = std::filesystem;
using db::Connection;
using db::DbError;
using db::DbStatus;
using db::Value;

namespace {

constexpr std::string_view TARGET = "lumora_lib::db::orphan_recovery";
constexpr std::string_view P = "[ORPHAN-MERGE]";
// This list is pasted into SQL text after IN. METADATA_PREDICATE spells out the same kinds itself,
// so a new tag kind has to be added in both places.
constexpr const char* TAG_KINDS = "('tag','creator','tagHierarchy','tagGroup','tagLink','tagColorGroup')";

// Runs one statement with its values; answers the changed-row count.
Result<std::uint64_t, DbError> run(Connection& c, std::string_view sql, std::initializer_list<Value> values) {
  auto st = c.prepare_cached(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  // SQLite numbers parameters from 1, so the first value in the list fills ?1.
  int i = 1;
  for (const auto& v : values)
    if (auto b = st->bind(i++, v); !b) return Err<DbError>{b.error()};
  // Stepping until no row is left completes the statement, so the change count read below belongs
  // to it.
  for (;;) {
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (!*row) break;
  }
  return static_cast<std::uint64_t>(c.changes());
}

// A failed prepare, bind or step answers false, the same as a name that is not there.
bool exists_in_master(Connection& c, const char* type, std::string_view name) {
  auto st = c.prepare_cached("SELECT 1 FROM sqlite_master WHERE type=?1 AND name=?2");
  if (!st || !st->bind_text(1, type) || !st->bind_text(2, name)) return false;
  auto row = st->step();
  return row && *row;
}

// Decides whether an orphan waits for the user. The columns are tested against NULL, so a rating
// of 0 still counts as user data, while an empty tag list or an empty metadata object does not. A
// single tag-family row is enough on its own. The subquery refers to entities.id, so the outer
// query must not give that table an alias.
constexpr const char* METADATA_PREDICATE =
    "rating IS NOT NULL OR favourite IS NOT NULL OR isNSFW IS NOT NULL OR colorLabel IS NOT NULL OR "
    "sourceName IS NOT NULL OR sourceUrl IS NOT NULL OR creator IS NOT NULL OR description IS NOT NULL OR "
    "notes IS NOT NULL OR customization IS NOT NULL OR (contentTags IS NOT NULL AND contentTags != '[]') OR "
    "(customMetadata IS NOT NULL AND customMetadata != '{}') OR coverImageId IS NOT NULL OR "
    "backgroundImageId IS NOT NULL OR EXISTS (SELECT 1 FROM entity_link el WHERE el.fromId = entities.id AND "
    "el.kind = 'derived-from' AND el.deletedAt IS NULL) OR kind IN ('tag', 'creator', 'tagHierarchy', 'tagGroup', "
    "'tagLink', 'tagColorGroup')";

// User data a replaced row may hold that the row taking its place lacks.
constexpr const char* MERGED_COLUMNS[] = {
    "rating",     "favourite",         "isNSFW",       "colorLabel",      "sourceName",
    "sourceUrl",  "creator",           "description",  "notes",           "customization",
    "coverImageId", "backgroundImageId", "metadataPreset", "imageAdjustments", "directoryPreferences",
    "backgroundColor", "textColor"};

// temp._merge_map (drop_id, keep_id): every reference to a row about to be
// deleted moves to the row that stays, and its data fills the gaps there.
DbStatus carry_over(Connection& c, const std::string& now) {
  // Builds one assignment per column in which the kept row's value wins. A kept rating of 4
  // against a dropped 2 stays 4; a kept NULL against 2 becomes 2. Custom metadata and tags are
  // absent from the column list because they are merged by key and by element further down.
  std::string set;
  for (const char* col : MERGED_COLUMNS) {
    if (!set.empty()) set += ", ";
    set += fmt::format("{0} = COALESCE(entities.{0}, s.{0})", col);
  }
  const std::string scalar = fmt::format(
      "UPDATE entities SET {} FROM temp._merge_map m JOIN entities s ON s.id = m.drop_id WHERE entities.id = m.keep_id",
      set);
  if (auto r = c.exec(scalar); !r) return r;

  // Custom metadata: keys the kept row lacks.
  {
    auto st = c.prepare(
        "SELECT m.keep_id, k.customMetadata, s.customMetadata FROM temp._merge_map m "
        "JOIN entities s ON s.id = m.drop_id JOIN entities k ON k.id = m.keep_id "
        "WHERE s.customMetadata IS NOT NULL AND s.customMetadata != '{}'");
    if (!st) return Err<DbError>{std::move(st).error()};
    // Changes are collected first and applied after the read loop, so the query is not walking the
    // entities table while its rows are being rewritten.
    std::vector<std::pair<std::string, std::string>> writes;
    for (;;) {
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) break;
      auto keep = st->get_text(0);
      if (!keep) return Err<DbError>{std::move(keep).error()};
      auto kt = st->get_optional_text(1);
      auto dt = st->get_optional_text(2);
      // NULL, malformed and non-object text all become an empty object. Parsing is told not to
      // throw, so one bad row cannot end the merge with an exception.
      auto parse = [](const auto& t) {
        if (!t || !*t) return nlohmann::json::object();
        auto j = nlohmann::json::parse(**t, nullptr, false);
        return j.is_object() ? j : nlohmann::json::object();
      };
      nlohmann::json kept = parse(kt), dropped = parse(dt);
      bool added = false;
      // The merge goes by top-level key and does not look inside values: kept {"a":1} with dropped
      // {"a":2,"b":3} gives {"a":1,"b":3}. A row that gains no key is not written.
      for (auto& [k, v] : dropped.items())
        if (!kept.contains(k)) kept[k] = v, added = true;
      if (added) writes.emplace_back(std::string(*keep), json_write::dump(kept));
    }
    for (auto& [id, text] : writes)
      if (auto r = run(c, "UPDATE entities SET customMetadata = ?1 WHERE id = ?2", {text, id}); !r)
        return Err<DbError>{r.error()};
  }

  // Tags: the deleted row's list appended to the kept row's.
  {
    auto st = c.prepare(
        "SELECT m.keep_id, s.contentTags FROM temp._merge_map m JOIN entities s ON s.id = m.drop_id "
        "WHERE s.contentTags IS NOT NULL AND s.contentTags != '[]'");
    if (!st) return Err<DbError>{std::move(st).error()};
    std::vector<std::pair<std::string, std::vector<std::string>>> appends;
    for (;;) {
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) break;
      auto keep = st->get_text(0);
      auto text = st->get_optional_text(1);
      if (!keep || !text || !*text) continue;
      auto tags = db::commands::parse_stored_tags(**text);
      // Repeated tags are removed here while the order of first appearance is kept, so
      // ["x","y","x"] is passed on as ["x","y"].
      std::vector<std::string> distinct;
      for (auto& t : tags)
        if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(std::move(t));
      appends.emplace_back(std::string(*keep), std::move(distinct));
    }
    for (const auto& [keep, tags] : appends)
      if (auto m = db::commands::merge_content_tags(c, keep, tags, now); !m) return Err<DbError>{std::move(m).error()};
  }

  // Links: an equivalent link the kept row already has wins; the rest move.
  if (auto r = c.exec(
          "UPDATE OR IGNORE entity_link SET fromId = m.keep_id FROM temp._merge_map m "
          "WHERE entity_link.fromId = m.drop_id AND entity_link.toId != m.keep_id;"
          "UPDATE OR IGNORE entity_link SET toId = m.keep_id FROM temp._merge_map m "
          "WHERE entity_link.toId = m.drop_id AND entity_link.fromId != m.keep_id;"
          "UPDATE entities SET parentId = m.keep_id FROM temp._merge_map m WHERE entities.parentId = m.drop_id;"
          "UPDATE entities SET coverImageId = m.keep_id FROM temp._merge_map m WHERE entities.coverImageId = m.drop_id;"
          "UPDATE entities SET backgroundImageId = m.keep_id FROM temp._merge_map m "
          "WHERE entities.backgroundImageId = m.drop_id");
      !r)
    return r;

  // contentTags naming a deleted row: the kept id appended, the old one removed.
  std::vector<std::pair<std::string, std::vector<std::string>>> retag;
  {
    // The nested CASE hands json_each an empty array when contentTags is malformed or not an
    // array, because json_each raises an error on malformed text and would abort the merge. The
    // result is one row per entity, with the kept ids that replace the dropped ids it names.
    auto st = c.prepare(
        "SELECT e.id, json_group_array(m.keep_id) FROM entities e, json_each(CASE WHEN json_valid(e.contentTags) "
        "THEN CASE WHEN json_type(e.contentTags) = 'array' THEN e.contentTags ELSE '[]' END ELSE '[]' END) j "
        "JOIN temp._merge_map m ON m.drop_id = j.value WHERE e.contentTags IS NOT NULL GROUP BY e.id");
    if (!st) return Err<DbError>{std::move(st).error()};
    for (;;) {
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) break;
      auto id = st->get_text(0);
      auto ids = st->get_text(1);
      if (!id || !ids) return Err<DbError>{DbError::other("read contentTags references")};
      std::vector<std::string> keep;
      // Two dropped tags can map to the same kept tag, in which case the grouped array holds that
      // id twice; it is passed on once.
      for (const auto& v : nlohmann::json::parse(*ids))
        if (std::find(keep.begin(), keep.end(), v.get<std::string>()) == keep.end()) keep.push_back(v);
      retag.emplace_back(std::string(*id), std::move(keep));
    }
  }
  for (const auto& [id, keep] : retag) {
    // The kept id is added before the dropped ones are filtered out. With t1 replaced by t9,
    // ["t1","t2"] first becomes ["t1","t2","t9"] and then ["t2","t9"].
    auto m = db::commands::merge_content_tags(c, id, keep, now);
    if (!m) return Err<DbError>{std::move(m).error()};
    if (auto r = run(c,
                     "UPDATE entities SET contentTags = (SELECT json_group_array(j.value) FROM "
                     "json_each(entities.contentTags) j WHERE j.value NOT IN (SELECT drop_id FROM temp._merge_map)), "
                     "updatedAt = ?2 WHERE id = ?1",
                     {id, now});
        !r)
      return Err<DbError>{r.error()};
  }

  // A tag tree that goes: its nodes join the tree of the hierarchy that stays.
  std::map<std::string, std::string> map;
  std::vector<std::pair<std::string, std::string>> trees;  // keep id, dropped tree text
  {
    // One query fills both structures: every pair goes into the id map, and the CASE yields tree
    // text for tagHierarchy rows alone, with NULL for other kinds.
    auto st = c.prepare(
        "SELECT m.drop_id, m.keep_id, CASE WHEN s.kind = 'tagHierarchy' THEN s.customMetadata END "
        "FROM temp._merge_map m JOIN entities s ON s.id = m.drop_id");
    if (!st) return Err<DbError>{std::move(st).error()};
    for (;;) {
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) break;
      auto d = st->get_text(0);
      auto k = st->get_text(1);
      if (!d || !k) return Err<DbError>{DbError::other("read merge map")};
      map[std::string(*d)] = std::string(*k);
      if (auto t = st->get_optional_text(2); t && *t) trees.emplace_back(std::string(*k), std::string(**t));
    }
  }
  // Ids that are not being dropped pass through unchanged, so this can be applied to every id in a
  // tree.
  auto mapped = [&](const std::string& id) {
    auto it = map.find(id);
    return it == map.end() ? id : it->second;
  };
  for (const auto& [keep, text] : trees) {
    auto tree = nlohmann::json::parse(text, nullptr, false);
    // A tree that does not parse or has no nodes object is passed over; the rest of the merge goes
    // on.
    if (!tree.is_object() || !tree.contains("nodes") || !tree["nodes"].is_object()) continue;
    db::commands::TagNodes nodes;
    db::commands::TagChildOrder order;
    // Both the node and its parent are translated, so no node is filed under an id about to be
    // deleted. A parent that is not a string makes the node a root.
    for (auto& [id, parent] : tree["nodes"].items())
      nodes[mapped(id)] = parent.is_string() ? std::optional<std::string>(mapped(parent.get<std::string>()))
                                             : std::nullopt;
    if (tree.contains("childOrder") && tree["childOrder"].is_object())
      for (auto& [key, list] : tree["childOrder"].items()) {
        if (!list.is_array()) continue;
        // The stored key "root" becomes the empty string in the child order; other keys are tag
        // ids and are translated like the nodes.
        auto& out = order[key == "root" ? std::string() : mapped(key)];
        for (const auto& child : list)
          if (child.is_string()) out.push_back(mapped(child.get<std::string>()));
      }
    // Unlike the earlier steps, a failure here is logged and does not end the merge: the hierarchy
    // row that stays keeps its own tree, without the additions.
    if (auto r = db::commands::merge_custom_metadata(c, keep, nodes, order, now); !r)
      log::warn(TARGET, "{} tag tree of a merged hierarchy not carried over: {}", P, r.error().display());
  }
  return {};
}

// Deletes the rows of temp._merge_map after carry_over.
DbStatus delete_merged(Connection& c) {
  // carry_over reads its data from the rows deleted here, so the order cannot be swapped. Two
  // sorts of link are left unmoved by it: one whose equivalent the kept row already has, where OR
  // IGNORE skips the update, and one between the two merged rows, which would otherwise end up
  // linking the kept row to itself.
  return c.exec("DELETE FROM entities WHERE id IN (SELECT drop_id FROM temp._merge_map)");
}

DbStatus fill_merge_map(Connection& c, const std::vector<std::pair<std::string, std::string>>& pairs) {
  // A merge can use the map twice, first for stubs and then for tags, so it is rebuilt each time.
  // Leftover pairs from the first use would be carried over and deleted again in the second.
  if (auto r = c.exec("DROP TABLE IF EXISTS temp._merge_map;"
                      "CREATE TEMP TABLE _merge_map (drop_id TEXT PRIMARY KEY, keep_id TEXT NOT NULL)");
      !r)
    return r;
  nlohmann::json rows = nlohmann::json::array();
  // All pairs travel in one JSON parameter such as [["o1","a1"],["o2","a2"]], which keeps this to
  // a single statement whatever the number of pairs. Because drop_id is the primary key and the
  // insert ignores conflicts, the first pair for an id wins.
  for (const auto& [d, k] : pairs) rows.push_back({d, k});
  auto r = run(c,
               "INSERT OR IGNORE INTO temp._merge_map (drop_id, keep_id) "
               "SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?1)",
               {json_write::dump(rows)});
  if (!r) return Err<DbError>{r.error()};
  return {};
}

// Whether the merge would delete anything: stubs or tag-family collisions.
bool merge_deletes_rows(Connection& c, const std::string& active, const std::string& orphan) {
  // The two EXISTS parts mirror the stub and tag collision queries in merge_orphan_workspace and
  // must change with them. Names are compared through COALESCE with LOWER because the merge fills
  // in missing nameLower values later, inside its transaction.
  auto st = c.prepare(fmt::format(
      "SELECT EXISTS (SELECT 1 FROM entities a JOIN entities o ON o.kind = a.kind AND o.path IS a.path AND "
      "o.name IS a.name AND o.deletedAt IS NULL AND (o.rootId IS NULL OR o.rootId = ?2) WHERE a.workspaceId = ?1 "
      "AND o.workspaceId = ?2 AND a.deletedAt IS NULL AND (a.rootId IS NULL OR a.rootId = ?1) AND a.kind IN "
      "('file', 'directory')) OR EXISTS (SELECT 1 FROM entities o JOIN entities a ON a.kind = o.kind AND "
      "COALESCE(a.nameLower, LOWER(a.name)) = COALESCE(o.nameLower, LOWER(o.name)) AND a.deletedAt IS NULL WHERE "
      "o.workspaceId = ?2 AND a.workspaceId = ?1 AND o.deletedAt IS NULL AND o.kind IN {})",
      TAG_KINDS));
  // Each failure in this function answers true: when the question cannot be settled, the merge
  // counts as destructive and the snapshot is taken.
  if (!st || !st->bind_text(1, active) || !st->bind_text(2, orphan)) return true;
  auto row = st->step();
  if (!row || !*row) return true;
  auto v = st->get_int64(0);
  return !v || *v != 0;
}

}  // namespace

nlohmann::ordered_json to_json(const OrphanWorkspace& o) {
  nlohmann::ordered_json j;
  j["workspaceId"] = o.workspaceId;
  j["count"] = o.count;
  j["hasMetadata"] = o.hasMetadata;
  j["sample"] = nlohmann::ordered_json::array();
  for (const auto& s : o.sample) j["sample"].push_back({{"kind", s.kind}, {"path", s.path}, {"name", s.name}});
  return j;
}

nlohmann::ordered_json to_json(const OrphanMergeReport& r) {
  nlohmann::ordered_json j;
  j["orphanWorkspaceId"] = r.orphanWorkspaceId;
  j["retagged"] = r.retagged;
  j["kept"] = r.kept;
  j["dropped"] = r.dropped;
  j["installedDbwideIndex"] = r.installedDbwideIndex;
  j["droppedSample"] = nlohmann::ordered_json::array();
  // Each sample entry is written as a two-element array of kind and name, not as an object.
  for (const auto& [k, n] : r.droppedSample) j["droppedSample"].push_back({k, n});
  // Null here means the heal after the merge produced no report; the merge itself may well have
  // succeeded.
  j["parentOrphanHeal"] = r.parentOrphanHeal ? to_json(*r.parentOrphanHeal) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const AutoMergeReport& r) {
  nlohmann::ordered_json j;
  j["autoMerged"] = r.autoMerged;
  j["pendingOrphans"] = r.pendingOrphans;
  j["installedDbwideIndex"] = r.installedDbwideIndex;
  return j;
}

Result<std::vector<OrphanWorkspace>, DbError> find_orphan_workspace_ids(Connection& c, const std::string& active) {
  std::vector<OrphanWorkspace> out;
  {
    // Soft-deleted rows are counted too, so a workspace made up of nothing else is still listed.
    // Rows with a NULL workspaceId are not. The largest orphan comes first.
    auto st = c.prepare_cached(
        "SELECT workspaceId, COUNT(*) AS n FROM entities WHERE workspaceId IS NOT NULL AND workspaceId != ?1 "
        "GROUP BY workspaceId ORDER BY n DESC");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto b = st->bind_text(1, active); !b) return Err<DbError>{b.error()};
    for (;;) {
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) break;
      auto id = st->get_text(0);
      if (!id) return Err<DbError>{std::move(id).error()};
      auto n = st->get_int64(1);
      if (!n) return Err<DbError>{std::move(n).error()};
      out.push_back({std::string(*id), static_cast<std::uint64_t>(*n), false, {}});
    }
  }
  if (out.empty()) return out;
  auto meta = c.prepare(
      fmt::format("SELECT EXISTS( SELECT 1 FROM entities WHERE workspaceId = ?1 AND ({}) )", METADATA_PREDICATE));
  // The sample shows at most five live files or directories. An orphan that holds only tags is
  // therefore listed with a count and an empty sample.
  auto sample = c.prepare_cached(
      "SELECT kind, path, name FROM entities WHERE workspaceId = ?1 AND deletedAt IS NULL AND kind IN ('file', "
      "'directory') ORDER BY path ASC, name ASC LIMIT 5");
  if (!sample) return Err<DbError>{std::move(sample).error()};
  for (auto& o : out) {
    if (meta) {
      if (meta->bind_text(1, o.workspaceId)) {
        auto row = meta->step();
        if (row && *row) {
          auto v = meta->get_int64(0);
          o.hasMetadata = v && *v != 0;
        }
      }
      (void)meta->reset();
    }
    if (auto b = sample->bind_text(1, o.workspaceId); !b) return Err<DbError>{b.error()};
    for (;;) {
      auto row = sample->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) break;
      // A NULL or unreadable column becomes an empty string, so a file without a path still
      // appears in the sample.
      auto text = [&](int i) {
        auto v = sample->get_optional_text(i);
        return v && *v ? std::string(**v) : std::string();
      };
      o.sample.push_back({text(0), text(1), text(2)});
    }
    // The same statement serves each orphan in turn and has to be reset before the next id can be
    // bound.
    if (auto r = sample->reset(); !r) return Err<DbError>{r.error()};
  }
  return out;
}

// True means this call created the index; false means an index keyed with rootId was already
// there. Callers drop the sentinel on true.
Result<bool, DbError> install_dbwide_unique_index(Connection& c) {
  std::optional<std::string> stored;
  {
    auto st = c.prepare("SELECT sql FROM sqlite_master WHERE type='index' AND name=?1");
    if (st && st->bind_text(1, DBWIDE_INDEX)) {
      auto row = st->step();
      if (row && *row)
        if (auto v = st->get_optional_text(0); v && *v) stored = std::string(**v);
    }
  }
  // The index version is told from its stored CREATE statement: text that mentions rootId is the
  // current form, and anything else is an older one that has to be rebuilt.
  if (stored && stored->find("rootId") != std::string::npos) return false;
  if (stored) {
    if (auto r = c.exec(fmt::format("DROP INDEX IF EXISTS {}", DBWIDE_INDEX)); !r) return Err<DbError>{r.error()};
    log::info(TARGET, "{} dropped stale narrow {} to re-key with rootId", P, DBWIDE_INDEX);
  }
  // The index is partial, so soft-deleted rows and other kinds may repeat freely. Creation fails
  // if two live files share kind, rootId, path and name. SQLite treats NULLs as distinct in a
  // unique index, so two rows with a NULL rootId do not collide.
  if (auto r = c.exec(fmt::format("CREATE UNIQUE INDEX {} ON entities(kind, rootId, path, name) WHERE deletedAt IS "
                                  "NULL AND kind IN ('file', 'directory')",
                                  DBWIDE_INDEX));
      !r)
    return Err<DbError>{r.error()};
  log::info(TARGET, "{} installed UNIQUE INDEX {}", P, DBWIDE_INDEX);
  return true;
}

// With this table gone, run_post_v13 returns at its first check, so the drop belongs after a
// successful index install and not before.
DbStatus drop_orphan_dbwide_sentinel(Connection& c) {
  auto st = c.prepare(fmt::format("DROP TABLE IF EXISTS {}", DBWIDE_SENTINEL));
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto s = st->step(); !s) return Err<DbError>{std::move(s).error()};
  return {};
}

Result<OrphanMergeReport, DbError> merge_orphan_workspace(Connection& c, const std::string& active,
                                                          const std::string& orphan, const fs::path& workspace_root) {
  // Both ids are checked before anything is read or written. If they were equal, the stub query
  // would pair live files with themselves, and those rows would then be deleted.
  if (active.empty())
    return Err<DbError>{DbError::other("merge_orphan_workspace: active workspaceId must not be empty")};
  if (orphan == active)
    return Err<DbError>{DbError::other("merge_orphan_workspace: orphan id must differ from active id")};
  // One timestamp is shared by all the updates, so rows touched by the same merge carry the same
  // updatedAt.
  const std::string now = time::now_iso();
  OrphanMergeReport report;
  report.orphanWorkspaceId = orphan;

  // The snapshot is requested before the transaction begins, and only when rows may be deleted. A
  // merge that merely re-tags rows goes without one.
  if (merge_deletes_rows(c, active, orphan)) snapshot_before_repair(c.filename(), TARGET, P);

  repair_step("v13:begin");
  {
    auto tx = db::Transaction::begin(c);
    if (!tx) return Err<DbError>{std::move(tx).error()};

    // Active stubs, each with the orphan row that takes its place.
    std::vector<std::pair<std::string, std::string>> stubs;
    {
      // IS treats two NULL paths as equal, where = would not match them. Rows under a different
      // root are left out on both sides, since the same path there is another file. If several
      // orphan rows match one stub, the lowest id is taken, so a stub paired with o3 and o7 is
      // replaced by o3.
      auto st = c.prepare_cached(
          "SELECT a.id, MIN(o.id) FROM entities a JOIN entities o ON o.kind = a.kind AND o.path IS a.path AND "
          "o.name IS a.name AND o.deletedAt IS NULL AND (o.rootId IS NULL OR o.rootId = ?2) WHERE a.workspaceId = "
          "?1 AND o.workspaceId = ?2 AND a.deletedAt IS NULL AND (a.rootId IS NULL OR a.rootId = ?1) AND a.kind IN "
          "('file', 'directory') GROUP BY a.id ORDER BY MIN(a.rowid)");
      if (!st) return Err<DbError>{std::move(st).error()};
      if (auto b = st->bind_text(1, active); !b) return Err<DbError>{b.error()};
      if (auto b = st->bind_text(2, orphan); !b) return Err<DbError>{b.error()};
      for (;;) {
        auto row = st->step();
        if (!row) return Err<DbError>{std::move(row).error()};
        if (!*row) break;
        auto a = st->get_text(0);
        auto o = st->get_text(1);
        if (!a || !o) return Err<DbError>{DbError::other("read stub row")};
        stubs.emplace_back(std::string(*a), std::string(*o));
      }
    }
    if (!stubs.empty()) {
      log::info(TARGET, "{} {} active stub(s) will be replaced by orphan rows for {} -> {}", P, stubs.size(), orphan,
                active);
      if (auto r = fill_merge_map(c, stubs); !r) return Err<DbError>{r.error()};
      // The stub goes before the orphan rows are re-tagged. In the other order both would be live
      // under one workspace with the same kind, path and name, which the unique index can reject
      // when it is already installed.
      if (auto r = carry_over(c, now); !r) return Err<DbError>{r.error()};
      repair_step("v13:stubs-carried");
      if (auto r = delete_merged(c); !r) return Err<DbError>{r.error()};
      report.kept = stubs.size();
    }
    repair_step("v13:stubs");

    // A rootId equal to the orphan's id means its own root and changes along with it: workspace W2
    // with root W2 becomes W1 with W1. Another root, say R9, is kept. No deletedAt filter applies,
    // so soft-deleted rows move as well.
    auto moved = run(c,
                     "UPDATE entities SET workspaceId = ?1, updatedAt = ?2, rootId = CASE WHEN rootId IS ?3 THEN ?1 "
                     "ELSE rootId END WHERE workspaceId = ?3 AND kind IN ('file', 'directory')",
                     {active, now, orphan});
    if (!moved) return Err<DbError>{moved.error()};
    report.retagged += *moved;
    repair_step("v13:files");

    // Tag family.
    if (auto r = run(c,
                     fmt::format("UPDATE entities SET nameLower = LOWER(name) WHERE (workspaceId = ?1 OR workspaceId = "
                                 "?2) AND kind IN {} AND nameLower IS NULL AND name IS NOT NULL",
                                 TAG_KINDS),
                     {active, orphan});
        !r)
      return Err<DbError>{r.error()};
    std::vector<std::pair<std::string, std::string>> drops;  // orphan id, active id
    {
      // The roles are reversed here: the orphan's tag is dropped and the active one stays. The
      // join needs nameLower on both sides, which the update just above fills in where it was
      // NULL. MIN(a.id) settles on one active row, so each orphan tag gives one pair.
      auto st = c.prepare_cached(fmt::format(
          "SELECT o.id, o.kind, COALESCE(o.name, ''), MIN(a.id) FROM entities o JOIN entities a ON a.kind = o.kind AND "
          "a.nameLower IS NOT NULL AND o.nameLower IS NOT NULL AND a.nameLower = o.nameLower AND a.deletedAt IS "
          "NULL WHERE o.workspaceId = ?1 AND a.workspaceId = ?2 AND o.deletedAt IS NULL AND o.kind IN {} "
          "GROUP BY o.id ORDER BY MIN(o.rowid)",
          TAG_KINDS));
      if (!st) return Err<DbError>{std::move(st).error()};
      if (auto b = st->bind_text(1, orphan); !b) return Err<DbError>{b.error()};
      if (auto b = st->bind_text(2, active); !b) return Err<DbError>{b.error()};
      for (;;) {
        auto row = st->step();
        if (!row) return Err<DbError>{std::move(row).error()};
        if (!*row) break;
        auto o = st->get_text(0);
        auto k = st->get_text(1);
        auto n = st->get_text(2);
        auto a = st->get_text(3);
        if (!o || !k || !n || !a) return Err<DbError>{DbError::other("read tag collision row")};
        drops.emplace_back(std::string(*o), std::string(*a));
        // The sample stops at 50 entries, while report.dropped counts them all: 120 collisions
        // give dropped 120 and 50 names.
        if (report.droppedSample.size() < 50) report.droppedSample.emplace_back(std::string(*k), std::string(*n));
      }
    }
    if (!drops.empty()) {
      if (auto r = fill_merge_map(c, drops); !r) return Err<DbError>{r.error()};
      if (auto r = carry_over(c, now); !r) return Err<DbError>{r.error()};
      repair_step("v13:tags-carried");
      if (auto r = delete_merged(c); !r) return Err<DbError>{r.error()};
      report.dropped = drops.size();
      log::info(TARGET, "{} dropped {} tag-family rows on (kind, name) collision", P, drops.size());
    }
    // Colliding orphan tags are gone by now, so the remaining ones can move without doubling a
    // live name in the active workspace.
    auto tags = run(c,
                    fmt::format("UPDATE entities SET workspaceId = ?1, updatedAt = ?2 WHERE workspaceId = ?3 AND kind "
                                "IN {}",
                                TAG_KINDS),
                    {active, now, orphan});
    if (!tags) return Err<DbError>{tags.error()};
    report.retagged += *tags;
    // Catches the kinds that neither earlier update named. Rows already moved no longer carry the
    // orphan's id, so nothing is added to retagged twice.
    auto rest = run(c, "UPDATE entities SET workspaceId = ?1, updatedAt = ?2 WHERE workspaceId = ?3",
                    {active, now, orphan});
    if (!rest) return Err<DbError>{rest.error()};
    report.retagged += *rest;
    if (auto r = c.exec("DROP TABLE IF EXISTS temp._merge_map"); !r) return Err<DbError>{r.error()};
    repair_step("v13:moved");
    if (auto r = tx->commit(); !r) return Err<DbError>{r.error()};
  }
  repair_step("v13:committed");

  // The heal runs after the commit, so its failure costs the heal report and not the merge. From
  // here on, an error return no longer means that the merge was undone.
  auto heal = heal_parent_orphans(c, workspace_root);
  if (heal) {
    if (heal->healedCount > 0)
      log::info(TARGET, "{} post-merge parent-orphan heal: orphan={} healed={} unhealable={}", P, heal->orphanCount,
                heal->healedCount, heal->unhealableCount);
    remember_parent_orphan_report(workspace_root / db::WORKSPACE_DB_FILE, *heal);
    report.parentOrphanHeal = *heal;
  } else {
    log::warn(TARGET,
              "{} post-merge parent-orphan heal failed: {} — the V13 merge itself committed; users can re-run the "
              "heal from Diagnostics",
              P, heal.error().display());
  }

  // The index spans the whole database. While another orphan remains, its rows may still collide
  // with active ones, so installation waits for the merge that clears the last foreign id.
  auto left = find_orphan_workspace_ids(c, active);
  if (!left) return Err<DbError>{std::move(left).error()};
  if (!left->empty()) {
    log::info(TARGET, "{} {} orphan workspaceId(s) still present — deferring V13 index", P, left->size());
    return report;
  }
  auto installed = install_dbwide_unique_index(c);
  // A failed install is not an error for the caller. The sentinel stays, so the next run_post_v13
  // will not return at its first check.
  if (!installed) {
    log::warn(TARGET, "{} dbwide UNIQUE INDEX install failed: {} — leaving sentinel in place, will retry on next merge",
              P, installed.error().display());
  } else if (*installed) {
    report.installedDbwideIndex = true;
    if (auto r = drop_orphan_dbwide_sentinel(c); !r) return Err<DbError>{r.error()};
  }
  return report;
}

// Writes the merge as a single JSON line. The result is empty when no log was written, which
// run_post_v13 reports as a warning.
std::optional<fs::path> write_orphan_merge_audit(const fs::path& workspace_root, const OrphanMergeReport& report) {
  nlohmann::json sample = nlohmann::json::array();
  for (const auto& [k, n] : report.droppedSample) sample.push_back({k, n});
  const std::uint64_t clock = time::now_ms();
  const nlohmann::json line = {{"dropped", report.dropped},
                               {"droppedSample", sample},
                               {"installedDbwideIndex", report.installedDbwideIndex},
                               {"kept", report.kept},
                               {"orphanWorkspaceId", report.orphanWorkspaceId},
                               {"retagged", report.retagged},
                               {"ts", audit_line_stamp(clock)}};
  return write_audit_log({TARGET, P, "orphan-merge-"}, audit_backups_dir(workspace_root), clock, {line});
}

Result<AutoMergeReport, DbError> run_post_v13(Connection& c, const std::string& active, const fs::path& workspace_root) {
  AutoMergeReport out;
  // No sentinel means no work is pending. The call then changes nothing and reports whether the
  // index exists.
  if (!exists_in_master(c, "table", DBWIDE_SENTINEL)) {
    out.installedDbwideIndex = exists_in_master(c, "index", DBWIDE_INDEX);
    return out;
  }
  auto list = find_orphan_workspace_ids(c, active);
  if (!list) return Err<DbError>{std::move(list).error()};
  bool merge_installed = false;
  for (const auto& o : *list) {
    // Orphans with user data are not merged here, just counted. One of them is enough to hold back
    // the index for this run.
    if (o.hasMetadata) {
      ++out.pendingOrphans;
      continue;
    }
    log::info(TARGET, "{} auto-merging empty orphan {} ({} rows) -> {}", P, o.workspaceId, o.count, active);
    auto r = merge_orphan_workspace(c, active, o.workspaceId, workspace_root);
    // One failed merge does not stop the others. It is missing from autoMerged and is not added to
    // pendingOrphans.
    if (!r) {
      log::warn(TARGET, "{} auto-merge of {} failed: {} — leaving for prompt", P, o.workspaceId, r.error().display());
      continue;
    }
    out.autoMerged.push_back(o.workspaceId);
    if (r->installedDbwideIndex) merge_installed = true;
    if (!write_orphan_merge_audit(workspace_root, *r)) log::warn(TARGET, "{} audit append failed — proceeding", P);
  }
  // Stops here if an orphan still waits for a decision, or if the last merge already installed the
  // index and dropped the sentinel.
  if (out.pendingOrphans > 0 || merge_installed) {
    out.installedDbwideIndex = merge_installed;
    return out;
  }
  // Reached, for instance, when the sentinel exists but no orphan was found, so no merge has had
  // the chance to install the index.
  auto installed = install_dbwide_unique_index(c);
  if (!installed) {
    log::warn(TARGET, "{} index install at end of post-V13 failed: {}", P, installed.error().display());
    return out;
  }
  if (*installed) {
    // The sentinel goes after the index is in place; if the install fails, the early return above
    // leaves it for another attempt.
    if (auto r = drop_orphan_dbwide_sentinel(c); !r) return Err<DbError>{r.error()};
    out.installedDbwideIndex = true;
  }
  return out;
}

}  // namespace lumora::repair
