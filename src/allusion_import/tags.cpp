/*
 * Turns the backup's tag records into tag entities of a workspace and their nesting into a tag
 * hierarchy. create_allusion_tags drives the work: it orders the tags, gives each a name unique
 * within the import, reuses a live tag of that name or queues a new row, inserts the rows, and
 * then merges parent links and child order into the hierarchy. All writes share one transaction.
 * The id map and the order hold pointers into the caller's tag vector, which must stay unchanged
 * while they are in use.
 */
#include "allusion_import/tags.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/commands/tag_merge.hpp"
#include "import_common/common.hpp"
#include "metadata/text.hpp"

namespace lumora::allusion_import {

// Depth first with a stack of its own, so deep nesting cannot exhaust the call stack. Each tag is
// appended before its children, and `from` itself is not appended. If the start lists [a, b] and a
// lists [c], the order is a, c, b.
void walk_allusion_tag_tree(std::string_view from, const AllusionTagById& by_id,
                            std::unordered_set<std::string>& visited, std::vector<const AllusionTag*>& order) {
  auto start = by_id.find(std::string(from));
  if (start == by_id.end()) return;
  struct Frame {
    const AllusionTag* tag;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{start->second, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.tag->subTags.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the push, so the frame resumes at the next sibling. `child` refers
    // into the tag's own list, not the frame, and stays valid when the stack grows.
    const std::string& child = top.tag->subTags[top.next++];
    auto it = by_id.find(child);
    // An id without a record is skipped and not marked visited. The visited test ends loops and
    // keeps a tag listed twice from appearing twice.
    if (it == by_id.end() || !visited.insert(child).second) continue;
    order.push_back(it->second);
    stack.push_back({it->second, 0});  // `top` is not used past this point
  }
}

std::vector<const AllusionTag*> allusion_tag_order(const std::vector<AllusionTag>& tags, AllusionTagById& by_id) {
  by_id.clear();
  for (const AllusionTag& t : tags) by_id[t.id] = &t;  // a repeated id: the later record
  // The root counts as visited from the start, so a tag that lists it as a child cannot bring it
  // into the order.
  std::unordered_set<std::string> visited{std::string(ALLUSION_ROOT_TAG_ID)};
  std::vector<const AllusionTag*> order;
  walk_allusion_tag_tree(ALLUSION_ROOT_TAG_ID, by_id, visited, order);
  // Tags the walk did not reach follow in the backup's order, so a tag no parent lists is still
  // imported.
  for (const AllusionTag& t : tags) {
    if (t.id == ALLUSION_ROOT_TAG_ID || !visited.insert(t.id).second) continue;
    order.push_back(&t);
  }
  return order;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks around the word and ASCII letter case are ignored; a missing colour does not count as
// inherited.
bool is_inherit(const std::optional<std::string>& color) {
  return color && ascii_lower(metadata::trim_unicode_ws(*color)) == "inherit";
}

}  // namespace

// Accepts #rrggbb and #rgb; a missing or otherwise written colour gives grey with white text.
// "#f80" becomes 255, 136, 0, so the background is "#ff8800", and its luminance of about 156 gives
// black text.
AllusionTagColors allusion_tag_colors(const std::optional<std::string>& color) {
  const AllusionTagColors grey{"#808080", "#ffffff"};
  if (!color) return grey;
  const std::string_view c = metadata::trim_unicode_ws(*color);
  if (c.empty() || c.front() != '#' || (c.size() != 7 && c.size() != 4)) return grey;
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    if (c.size() == 7) {
      const int hi = hex_digit(c[1 + 2 * i]), lo = hex_digit(c[2 + 2 * i]);
      if (hi < 0 || lo < 0) return grey;
      rgb[i] = hi * 16 + lo;
    } else {
      const int d = hex_digit(c[1 + i]);
      if (d < 0) return grey;
      // Times 17 is the same as writing the digit twice: 8 becomes 0x88, or 136.
      rgb[i] = d * 17;
    }
  }
  // The weights add up to 1, so the value stays within 0 to 255. Exactly 140 still gets white
  // text.
  const double luminance = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
  return {fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]), luminance > 140.0 ? "#000000" : "#ffffff"};
}

// Climbs parent_of until an ancestor has a colour of its own. Reaching the root, a tag without a
// parent, an ancestor without a record or colour, or a loop gives nothing, which
// allusion_tag_colors then turns into grey.
std::optional<std::string> resolve_inherited_color(const AllusionTag& tag, const AllusionTagById& by_id,
                                                   const std::unordered_map<std::string, std::string>& parent_of) {
  if (!is_inherit(tag.color)) return tag.color;
  std::unordered_set<std::string> seen{tag.id};
  std::string at = tag.id;
  for (;;) {
    auto p = parent_of.find(at);
    // `seen` stops the climb when inheriting tags are each other's ancestors; without it the loop
    // would not end.
    if (p == parent_of.end() || p->second == ALLUSION_ROOT_TAG_ID || !seen.insert(p->second).second)
      return std::nullopt;
    auto t = by_id.find(p->second);
    if (t == by_id.end() || !t->second->color) return std::nullopt;
    if (!is_inherit(t->second->color)) return t->second->color;
    at = p->second;
  }
}

namespace {

// A full statement binds 3 + 256 * 5 = 1283 parameters, so raising this number must be weighed
// against SQLite's parameter limit.
constexpr std::size_t TAG_ROWS_PER_STATEMENT = 256;

std::string tag_insert_sql(std::size_t rows) {
  std::string sql =
      "INSERT INTO entities (id, kind, workspaceId, userId, name, nameLower, backgroundColor, textColor, weight, "
      "createdAt, updatedAt) VALUES ";
  for (std::size_t i = 0; i < rows; ++i) {
    // ?1 to ?3 are shared by all rows, and each row then takes five of its own: the first ?4 to
    // ?8, the second ?9 to ?13. The bind order in insert_allusion_tag_rows must follow this
    // numbering.
    const std::size_t p = 4 + i * 5;
    sql += fmt::format("{}(?{}, 'tag', ?1, ?2, ?{}, ?{}, ?{}, ?{}, 0, ?3, ?3)", i ? ", " : "", p, p + 1, p + 2,
                       p + 3, p + 4);
  }
  return sql;
}

}  // namespace

// The id is made here, before the row is written, so callers can already link to the tag by it.
AllusionTagRow allusion_tag_row(const std::string& name, const std::optional<std::string>& color) {
  AllusionTagColors colors = allusion_tag_colors(color);
  return {new_uuid_v4(), name, std::move(colors.background), std::move(colors.text)};
}

Result<void, db::DbError> insert_allusion_tag_rows(db::Connection& tx, const std::string& workspace_id,
                                                   const std::string& user_id, std::span<const AllusionTagRow> rows,
                                                   const std::string& timestamp) {
  // Many rows a statement: each statement on entities pays a full-text
  // index flush of its own, which cost more than the rows.
  while (!rows.empty()) {
    // 600 rows go out as 256, 256 and 88. Full chunks have the same SQL text, so they can share a
    // cached statement. An empty span writes nothing and succeeds.
    const std::span<const AllusionTagRow> chunk = rows.first(std::min(rows.size(), TAG_ROWS_PER_STATEMENT));
    rows = rows.subspan(chunk.size());
    auto st = tx.prepare_cached(tag_insert_sql(chunk.size()));
    if (!st) return Err{std::move(st).error()};
    for (auto s : {st->bind_text(1, workspace_id), st->bind_text(2, user_id), st->bind_text(3, timestamp)})
      if (!s) return Err{std::move(s).error()};
    int p = 4;
    // A braced list is evaluated left to right, so p++ hands out the numbers in written order; as
    // plain function arguments these calls would have no such guarantee.
    for (const AllusionTagRow& r : chunk)
      for (auto s : {st->bind_text(p++, r.id), st->bind_text(p++, r.name), st->bind_text(p++, unicode_lower(r.name)),
                     st->bind_text(p++, r.background), st->bind_text(p++, r.text)})
        if (!s) return Err{std::move(s).error()};
    if (auto r = st->step(); !r) return Err{std::move(r).error()};
  }
  return {};
}

Result<std::string, db::DbError> insert_allusion_tag(db::Connection& tx, const std::string& workspace_id,
                                                     const std::string& user_id, const std::string& name,
                                                     const std::optional<std::string>& color,
                                                     const std::string& timestamp) {
  const AllusionTagRow row = allusion_tag_row(name, color);
  if (auto r = insert_allusion_tag_rows(tx, workspace_id, user_id, std::span(&row, 1), timestamp); !r)
    return Err{std::move(r).error()};
  return row.id;
}

namespace {

// Whether `child` is `parent` or one of its ancestors in `nodes`.
bool closes_cycle(const db::commands::TagNodes& nodes, const std::string& parent, const std::string& child) {
  // Linking `child` under `parent` closes a loop exactly when the climb from `parent` meets
  // `child`. With b under a and c under b, putting a under c climbs c, b, a and is refused. A tag
  // listed as its own child is caught in the first step.
  std::string at = parent;
  // A chain without a loop ends within nodes.size() + 1 ids, so running past that bound proves a
  // loop.
  for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
    if (at == child) return true;
    auto it = nodes.find(at);
    if (it == nodes.end() || !it->second) return false;
    at = *it->second;
  }
  return true;  // already a loop above: keep it from growing
}

}  // namespace

Result<AllusionTagsResult, db::DbError> create_allusion_tags(db::WorkspaceDb& db, const std::string& workspace_id,
                                                             const std::string& user_id, const std::string& timestamp,
                                                             const std::vector<AllusionTag>& tags) {
  AllusionTagById by_id;
  const std::vector<const AllusionTag*> order = allusion_tag_order(tags, by_id);
  // The parent each tag's colour is inherited from: the last to list it.
  std::unordered_map<std::string, std::string> parent_of;
  // The root's links go in first, so a tag that also lists the child overrides the root and can
  // pass on its colour.
  if (auto root = by_id.find(std::string(ALLUSION_ROOT_TAG_ID)); root != by_id.end())
    for (const std::string& c : root->second->subTags) parent_of[c] = std::string(ALLUSION_ROOT_TAG_ID);
  for (const AllusionTag* t : order)
    for (const std::string& c : t->subTags) parent_of[c] = t->id;

  AllusionTagsResult out;
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  // Read inside the write transaction, so no other writer can add or rename a tag between this
  // lookup and the inserts.
  auto existing = import_common::live_tags_by_lower_name(**writer, workspace_id);
  if (!existing) return Err{std::move(existing).error()};

  std::unordered_set<std::string> used;
  std::vector<AllusionTagRow> new_rows;
  for (const AllusionTag* t : order) {
    std::string name(metadata::trim_unicode_ws(t->name));
    if (name.empty()) name = "Untitled tag";
    std::string chosen = name;
    std::string lower = unicode_lower(chosen);
    // `used` holds the names of this import alone, so tags of one backup are not folded into each
    // other: "Cat", "cat" and "CAT" become "Cat", "cat-2" and "CAT-3". The number is added to the
    // trimmed name, not to the previous attempt.
    for (std::uint64_t n = 2; used.count(lower); ++n) {
      chosen = fmt::format("{}-{}", name, n);
      lower = unicode_lower(chosen);
    }
    used.insert(lower);
    std::string entity_id;
    // A live tag with the same lower-case name lends its id and keeps its own name and colours. A
    // numbered name is looked up too, so "cat-2" can merge with a live "cat-2".
    if (auto it = existing->find(lower); it != existing->end()) {
      entity_id = it->second;
      ++out.tagsMerged;
    } else {
      new_rows.push_back(allusion_tag_row(chosen, resolve_inherited_color(*t, by_id, parent_of)));
      entity_id = new_rows.back().id;
      ++out.tagsCreated;
    }
    out.entityIdByTagId[t->id] = std::move(entity_id);
  }
  if (auto r = insert_allusion_tag_rows(**writer, workspace_id, user_id, new_rows, timestamp); !r)
    return Err{std::move(r).error()};

  db::commands::TagNodes nodes;
  db::commands::TagChildOrder child_order;
  // Needs the complete id map, since a tag may list children that come later in the order. A child
  // listed by several tags ends under the last one whose link is accepted.
  for (const AllusionTag* t : order) {
    const std::string& parent = out.entityIdByTagId.at(t->id);
    std::vector<std::string> children;
    for (const std::string& sub : t->subTags) {
      auto c = out.entityIdByTagId.find(sub);
      if (c == out.entityIdByTagId.end()) continue;
      // Checked against the links accepted so far, so the order decides which link of a loop is
      // dropped. If a and b list each other and a comes first, b goes under a and the link back is
      // counted and skipped.
      if (closes_cycle(nodes, parent, c->second)) {
        ++out.cyclicLinksDropped;
        continue;
      }
      nodes[c->second] = parent;
      if (std::find(children.begin(), children.end(), c->second) == children.end()) children.push_back(c->second);
    }
    if (!children.empty()) {
      auto& list = child_order[parent];
      for (auto& c : children)
        if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(std::move(c));
    }
  }
  if (auto root = by_id.find(std::string(ALLUSION_ROOT_TAG_ID)); root != by_id.end()) {
    std::vector<std::string> top;
    for (const std::string& sub : root->second->subTags) {
      auto c = out.entityIdByTagId.find(sub);
      if (c == out.entityIdByTagId.end()) continue;
      // emplace does not overwrite, so a tag that received a parent above keeps it.
      nodes.emplace(c->second, std::nullopt);
      if (std::find(top.begin(), top.end(), c->second) == top.end()) top.push_back(c->second);
    }
    if (!top.empty()) child_order[""] = std::move(top);
  }
  // Gives tags still without a node a parentless one. From here on `nodes` covers all imported
  // tags and is empty only when there were none.
  for (const auto& [tag_id, entity_id] : out.entityIdByTagId) nodes.emplace(entity_id, std::nullopt);

  if (!nodes.empty()) {
    const std::optional<std::string> user = user_id.empty() ? std::nullopt : std::optional<std::string>(user_id);
    auto hierarchy = db::commands::ensure_tag_hierarchy(**writer, workspace_id, std::string(ALLUSION_HIERARCHY_NAME),
                                                        user, timestamp);
    if (!hierarchy) return Err{std::move(hierarchy).error()};
    if (auto r = db::commands::merge_custom_metadata(**writer, *hierarchy, nodes, child_order, timestamp); !r)
      return Err{std::move(r).error()};
  }
  // The commit comes last: an earlier return leaves neither new tags nor links behind, and the
  // counts are answered only once they are true of the database.
  if (auto c = txn->commit(); !c) return Err{std::move(c).error()};
  return out;
}

}  // namespace lumora::allusion_import
