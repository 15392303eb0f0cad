/*
 * Finds or creates tag hierarchies and merges new tags into the JSON texts kept on rows of the
 * entities table. Each merge follows one path: read the stored text, change a copy in memory,
 * serialize it and write it back with a single UPDATE. The id answered by ensure_tag_hierarchy is
 * what merge_custom_metadata takes to find its row. merge_content_tags wraps the database work
 * around merged_content_tags, which does the list merge alone. Since the read and the write are
 * separate statements, the caller's transaction is what keeps another writer from changing the row
 * between them.
 */
#include "db/commands/tag_merge.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "base/utf8.hpp"
#include "db/commands/bulk_metadata.hpp"
#include "base/uuid.hpp"

namespace lumora::db::commands {
namespace {

// Steps the statement once and drops the row flag, so it suits writes that return no rows. Values
// fill the placeholders by position: the first goes to ?1, the second to ?2.
Result<void, DbError> bind_and_run(Statement& st, std::span<const Value> values) {
  if (auto b = st.bind_all(values); !b) return Err<DbError>{b.error()};
  auto done = st.step();
  if (!done) return Err<DbError>{std::move(done).error()};
  return {};
}

// The one text column of the row with this id; nullopt for no row or NULL.
Result<std::optional<std::string>, DbError> read_text_column(Connection& tx, const char* sql,
                                                             const std::string& id) {
  auto st = tx.prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto b = st->bind_text(1, id); !b) return Err<DbError>{b.error()};
  auto row = st->step();
  if (!row) return Err<DbError>{std::move(row).error()};
  if (!*row) return std::optional<std::string>{};
  auto v = st->get_optional_text(0);
  if (!v) return Err<DbError>{std::move(v).error()};
  if (!*v) return std::optional<std::string>{};
  // Copied into an owned string because SQLite's column text lives only until its statement is
  // stepped, reset or finalized, and st ends with this function.
  return std::optional<std::string>{std::string(**v)};
}

// The SQL passed in must number its placeholders to fit the fixed order here: text as ?1,
// timestamp as ?2, id as ?3. An id that matches no row changes nothing and still counts as
// success.
Result<void, DbError> write_column(Connection& tx, const char* sql, std::string text, const std::string& timestamp,
                                   const std::string& id) {
  auto st = tx.prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  const std::array<Value, 3> v = {std::move(text), timestamp, id};
  return bind_and_run(*st, v);
}

// Elements that are not strings are passed over, so a stray number in a stored list stays where it
// is and never counts as a match.
bool holds_string(const nlohmann::json& array, const std::string& s) {
  return std::any_of(array.begin(), array.end(), [&](const nlohmann::json& e) { return e.is_string() && e == s; });
}

}  // namespace

Result<std::string, DbError> ensure_tag_hierarchy(Connection& tx, const std::string& workspace_id,
                                                  const std::string& name,
                                                  const std::optional<std::string>& user_id,
                                                  const std::string& timestamp) {
  // The lowered name is both the search key and the stored nameLower, so asking for "Places" and
  // later for "PLACES" finds the first row instead of adding a second.
  const std::string key = unicode_lower(name);
  {
    // TRIM is needed on both sides because the INSERT below stores the key untrimmed: " places"
    // and "places " must still meet. With no ORDER BY, LIMIT 1 takes whichever match SQLite
    // reaches first.
    auto st = tx.prepare(
        "SELECT id FROM entities WHERE kind = 'tagHierarchy' AND workspaceId = ?1 AND TRIM(nameLower) = TRIM(?2) "
        "AND deletedAt IS NULL LIMIT 1");
    if (!st) return Err<DbError>{std::move(st).error()};
    const std::array<Value, 2> v = {workspace_id, key};
    if (auto b = st->bind_all(v); !b) return Err<DbError>{b.error()};
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (*row) {
      auto id = st->get_text(0);
      if (!id) return Err<DbError>{std::move(id).error()};
      return std::string(*id);
    }
  }
  std::string id = new_uuid_v4();
  // Seven values fill nine columns: the kind is a literal, and ?7 gives createdAt and updatedAt
  // the same timestamp.
  auto st = tx.prepare(
      "INSERT INTO entities (id, kind, workspaceId, userId, name, nameLower, customMetadata, createdAt, updatedAt) "
      "VALUES (?1, 'tagHierarchy', ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
  if (!st) return Err<DbError>{std::move(st).error()};
  const std::array<Value, 7> v = {id,  workspace_id, user_id ? Value(*user_id) : Value(), name, key,
                                  std::string(EMPTY_TAG_TREE), timestamp};
  if (auto r = bind_and_run(*st, v); !r) return Err<DbError>{r.error()};
  return id;
}

Result<void, DbError> merge_custom_metadata(Connection& tx, const std::string& hierarchy_id, const TagNodes& nodes,
                                            const TagChildOrder& child_order, const std::string& timestamp) {
  auto stored = read_text_column(tx, "SELECT customMetadata FROM entities WHERE id = ?1", hierarchy_id);
  if (!stored) return Err<DbError>{std::move(stored).error()};

  nlohmann::json tree;
  // With exceptions off, unparsable text gives a discarded value, which the next test replaces
  // with an empty tree. Text that parses but has the wrong shape, such as [], is not replaced; it
  // fails further down, so readable data is not overwritten.
  if (*stored) tree = nlohmann::json::parse(**stored, nullptr, /*allow_exceptions=*/false);
  if (!*stored || tree.is_discarded()) {
    tree = nlohmann::json::object();
    tree["nodes"] = nlohmann::json::object();
    tree["childOrder"] = nlohmann::json::object();
  }

  auto nodes_it = tree.is_object() ? tree.find("nodes") : tree.end();
  if (!tree.is_object() || nodes_it == tree.end() || !nodes_it->is_object())
    return Err<DbError>{DbError::other("hierarchy tree malformed (no nodes object)")};
  nlohmann::json& stored_nodes = *nodes_it;
  // With a stored at the top level, and a under b plus c under a coming in, a stays at the top and
  // only c is added.
  for (const auto& [id, parent] : nodes) {
    if (stored_nodes.contains(id)) continue;  // a tag keeps the parent it was first given
    stored_nodes[id] = parent ? nlohmann::json(*parent) : nlohmann::json(nullptr);
  }

  // The nodes above were merged into the in-memory copy only, so failing here drops that work and
  // leaves the stored row as it was.
  auto order_it = tree.find("childOrder");
  if (order_it == tree.end() || !order_it->is_object())
    return Err<DbError>{DbError::other("hierarchy tree malformed (no childOrder object)")};
  nlohmann::json& stored_order = *order_it;
  for (const auto& [key, children] : child_order) {
    // The top level has the key "" in memory but the member name "root" in the stored tree, so
    // {"": [x, y]} lands in childOrder.root.
    const std::string member = key.empty() ? std::string("root") : key;
    auto it = stored_order.find(member);
    if (it == stored_order.end()) it = stored_order.emplace(member, nlohmann::json::array()).first;
    nlohmann::json& list = *it;
    if (!list.is_array()) return Err<DbError>{DbError::other("hierarchy childOrder entry not an array")};
    // The test runs against the growing list, which also drops repeats within the incoming
    // children: stored [a] with b, a, b ends as [a, b]. Stored order is kept and new children go
    // to the end.
    for (const auto& child : children)
      if (!holds_string(list, child)) list.push_back(child);
  }

  std::string text;
  // Failure is reported through Result here, so an exception from the serializer is turned into a
  // DbError instead of unwinding through the caller's open transaction.
  try {
    text = json_write::dump(tree);  // std::map members: byte order, compact
  } catch (const std::exception& e) {
    return Err<DbError>{DbError::other(std::string("hierarchy tree serialize: ") + e.what())};
  }
  return write_column(tx, "UPDATE entities SET customMetadata = ?1, updatedAt = ?2 WHERE id = ?3", std::move(text),
                      timestamp, hierarchy_id);
}

// Needs no connection, so a caller that already holds the text can use it and do its own write.
// With stored ["a","b"] and ids b, c the answer has appended [c] and text ["a","b","c"].
MergedContentTags merged_content_tags(const std::optional<std::string_view>& stored,
                                      std::span<const std::string> tag_ids) {
  MergedContentTags out;
  std::vector<std::string> current = parse_stored_tags(stored);
  // Membership is tested against the list as read; the ids come distinct.
  const std::unordered_set<std::string> present(current.begin(), current.end());
  for (const auto& id : tag_ids) {
    if (present.contains(id)) continue;
    current.push_back(id);
    out.appended.push_back(id);
  }
  if (!out.appended.empty()) out.text = json_write::dump(nlohmann::json(current));
  return out;
}

Result<std::vector<std::string>, DbError> merge_content_tags(Connection& tx, const std::string& entity_id,
                                                             std::span<const std::string> tag_ids,
                                                             const std::optional<std::string>& timestamp) {
  auto stored = read_text_column(tx, "SELECT contentTags FROM entities WHERE id = ?1", entity_id);
  if (!stored) return Err<DbError>{std::move(stored).error()};

  MergedContentTags merged;
  try {
    // The view points into stored, which therefore has to stay alive and unchanged until the merge
    // returns.
    merged = merged_content_tags(*stored ? std::optional<std::string_view>(**stored) : std::nullopt, tag_ids);
  } catch (const std::exception& e) {
    return Err<DbError>{DbError::other(std::string("contentTags serialize: ") + e.what())};
  }
  if (!merged.text) return std::move(merged.appended);

  // coalesce lets one statement serve both cases: a NULL ?2 falls back to the column's current
  // value, so updatedAt is written with what it already held.
  auto st = tx.prepare("UPDATE entities SET contentTags = ?1, updatedAt = coalesce(?2, updatedAt) WHERE id = ?3");
  if (!st) return Err<DbError>{std::move(st).error()};
  const std::array<Value, 3> v = {std::move(*merged.text), timestamp ? Value(*timestamp) : Value(), entity_id};
  if (auto r = bind_and_run(*st, v); !r) return Err<DbError>{r.error()};
  return std::move(merged.appended);
}

}  // namespace lumora::db::commands
