#include "links/graph.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json_strict.hpp"
#include "db/commands/helpers.hpp"
#include "db/entity_json.hpp"
#include "db/states.hpp"
#include "db/stored_value.hpp"
#include "dispatch/registry.hpp"
#include "links/sql_steps.hpp"

namespace lumora::links {

using db::Value;
using detail::bound;
using detail::db_err;

namespace {

using detail::DbResult;

using db::stored_int;
using db::stored_text;

// The node columns' names for the log, fileType .. tagTextColor.
constexpr std::array<std::string_view, 7> NODE_TEXT_FIELDS = {"fileType",     "name",        "parentId",
                                                              "thumbnailExt", "colorPalette", "backgroundColor",
                                                              "textColor"};

// A link row's kind and ends; none (logged) when one is not text: that row
// is no edge, and the others still are.
std::optional<std::array<std::string_view, 3>> link_texts(const db::Statement& st, int first) {
  static constexpr std::array<std::string_view, 3> FIELDS = {"link kind", "link fromId", "link toId"};
  std::array<std::string_view, 3> text;
  for (int i = 0; i < 3; ++i) {
    auto t = stored_text(st, first + i, FIELDS[static_cast<std::size_t>(i)]);
    if (!t) return std::nullopt;
    text[static_cast<std::size_t>(i)] = *t;
  }
  return text;
}

void opt_json(const std::optional<std::string>& v, std::string& out) {
  if (v) db::append_json_string(*v, out);
  else out += "null";
}
void opt_json(const std::optional<std::int64_t>& v, std::string& out) {
  if (v) out += std::to_string(*v);
  else out += "null";
}

using EdgeEnds = std::pair<std::string_view, std::string_view>;
using IdSet = std::unordered_set<std::string_view>;

// The ids within `degrees` hops of the focal id, breadth first;
// `neighbours(id, visit)` hands every neighbour of `id` to `visit` in the
// whole graph's edge order, repeats included. The set's order is the order
// nodes are answered in: every walk builds it here, with the same inserts.
template <class Neighbours>
DbResult<IdSet> walk_from(std::string_view focal_id, std::uint32_t degrees, Neighbours&& neighbours) {
  IdSet visited{focal_id};
  std::deque<std::pair<std::string_view, std::uint32_t>> queue{{focal_id, 0}};
  while (!queue.empty()) {
    const std::string_view id = queue.front().first;
    const std::uint32_t d = queue.front().second;
    queue.pop_front();
    if (d >= degrees) continue;
    const auto visit = [&visited, &queue, d](std::string_view n) {
      if (visited.insert(n).second) queue.emplace_back(n, d + 1);
    };
    if (auto r = neighbours(id, visit); !r) return db_err(std::move(r).error());
  }
  return visited;
}

// The walk over edges in memory: each edge makes its ends neighbours.
template <class Edges, class Ends>
IdSet walk_edges(std::string_view focal_id, std::uint32_t degrees, const Edges& edges, Ends ends) {
  std::unordered_map<std::string_view, std::vector<std::string_view>> adj;
  for (const auto& e : edges) {
    auto [from, to] = ends(e);
    adj[from].push_back(to);
    adj[to].push_back(from);
  }
  auto visited = walk_from(focal_id, degrees, [&](std::string_view id, const auto& visit) -> db::DbStatus {
    if (auto it = adj.find(id); it != adj.end())
      for (auto n : it->second) visit(n);
    return {};
  });
  return std::move(visited).value();
}

}  // namespace

WorkspaceGraph build_graph_skeleton(std::vector<GraphNode> nodes, const std::vector<LinkRow>& links,
                                    const std::vector<TagUse>& tags) {
  WorkspaceGraph g;
  g.nodes = std::move(nodes);
  std::unordered_set<std::string_view> ids;
  ids.reserve(g.nodes.size() * 2);
  for (const auto& n : g.nodes) ids.insert(n.id);
  auto in = [&](const std::string& id) { return ids.count(id) != 0; };
  for (const auto& n : g.nodes)
    if (n.parentId && in(*n.parentId)) g.edges.push_back({"containment", *n.parentId, n.id});
  for (const auto& l : links)
    if (in(l.fromId) && in(l.toId)) g.edges.push_back({l.kind, l.fromId, l.toId});
  for (const auto& t : tags)
    if (in(t.entityId) && in(t.tagId)) g.edges.push_back({"tagged-with", t.entityId, t.tagId});
  return g;
}

Result<WorkspaceGraph, db::DbError> load_workspace_graph(db::WorkspaceDb& db, const std::string& workspace_id) {
  auto r = db.checkout_reader();
  if (!r) return db_err(std::move(r).error());
  db::Connection& c = **r;
  const Value v[] = {workspace_id};
  std::vector<GraphNode> nodes;
  for (const auto sql : GRAPH_NODES_SQL) {
    auto st = bound(c, sql, v);
    if (!st) return db_err(std::move(st).error());
    for (;;) {
      auto row = st->step();
      if (!row) return db_err(std::move(row).error());
      if (!*row) break;
      GraphNode n;
      auto id = stored_text(*st, 0, "id");
      auto kind = stored_text(*st, 1, "kind");
      if (!id || !kind) continue;
      n.id = *id;
      n.kind = *kind;
      std::array<std::optional<std::string>*, 7> texts = {&n.fileType,     &n.name,         &n.parentId,
                                                           &n.thumbnailExt, &n.primaryColor, &n.tagBackgroundColor,
                                                           &n.tagTextColor};
      for (int i = 0; i < 7; ++i) {
        auto t = stored_text(*st, i + 2, NODE_TEXT_FIELDS[static_cast<std::size_t>(i)]);
        if (t) *texts[static_cast<std::size_t>(i)] = std::string(*t);
        else texts[static_cast<std::size_t>(i)]->reset();
      }
      n.width = stored_int(*st, 9, "width");
      n.height = stored_int(*st, 10, "height");
      nodes.push_back(std::move(n));
    }
  }
  std::vector<LinkRow> links;
  {
    auto st = bound(c, GRAPH_LINKS_SQL, v);
    if (!st) return db_err(std::move(st).error());
    for (;;) {
      auto row = st->step();
      if (!row) return db_err(std::move(row).error());
      if (!*row) break;
      auto text = link_texts(*st, 0);
      if (!text) continue;
      links.push_back({std::string((*text)[0]), std::string((*text)[1]), std::string((*text)[2])});
    }
  }
  std::vector<TagUse> tags;
  {
    auto st = bound(c, GRAPH_TAGS_SQL, v);
    if (!st) return db_err(std::move(st).error());
    for (;;) {
      auto row = st->step();
      if (!row) return db_err(std::move(row).error());
      if (!*row) break;
      auto e = stored_text(*st, 0, "id");
      auto t = stored_text(*st, 1, "contentTags element");
      if (e && t) tags.push_back({std::string(*e), std::string(*t)});
    }
  }
  return build_graph_skeleton(std::move(nodes), links, tags);
}

WorkspaceGraph build_subgraph(const WorkspaceGraph& whole, const std::string& focal_id, std::uint32_t degrees) {
  WorkspaceGraph out;
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(whole.nodes.size() * 2);
  for (std::size_t i = 0; i < whole.nodes.size(); ++i) index.emplace(whole.nodes[i].id, i);
  if (!index.count(focal_id)) return out;
  const auto visited = walk_edges(focal_id, degrees, whole.edges,
                                  [](const GraphEdge& e) { return EdgeEnds{e.fromId, e.toId}; });
  for (auto id : visited)
    if (auto it = index.find(id); it != index.end()) out.nodes.push_back(whole.nodes[it->second]);
  for (const auto& e : whole.edges)
    if (visited.count(e.fromId) && visited.count(e.toId)) out.edges.push_back(e);
  return out;
}
void append_graph_json(const WorkspaceGraph& g, std::string& out) {
  out += "{\"nodes\":[";
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    if (i) out += ',';
    out += "{\"id\":";
    db::append_json_string(n.id, out);
    out += ",\"kind\":";
    db::append_json_string(n.kind, out);
    out += ",\"fileType\":";
    opt_json(n.fileType, out);
    out += ",\"name\":";
    opt_json(n.name, out);
    out += ",\"parentId\":";
    opt_json(n.parentId, out);
    out += ",\"thumbnailExt\":";
    opt_json(n.thumbnailExt, out);
    out += ",\"primaryColor\":";
    opt_json(n.primaryColor, out);
    out += ",\"tagBackgroundColor\":";
    opt_json(n.tagBackgroundColor, out);
    out += ",\"tagTextColor\":";
    opt_json(n.tagTextColor, out);
    out += ",\"width\":";
    opt_json(n.width, out);
    out += ",\"height\":";
    opt_json(n.height, out);
    out += '}';
  }
  out += "],\"edges\":[";
  for (std::size_t i = 0; i < g.edges.size(); ++i) {
    if (i) out += ',';
    out += "{\"kind\":";
    db::append_json_string(g.edges[i].kind, out);
    out += ",\"fromId\":";
    db::append_json_string(g.edges[i].fromId, out);
    out += ",\"toId\":";
    db::append_json_string(g.edges[i].toId, out);
    out += '}';
  }
  out += "]}";
}

namespace {

// Ids and kinds copied once into large blocks, so the views stay put while
// the rows stream past.
class TextArena {
 public:
  std::string_view keep(std::string_view s) {
    if (s.size() > room_) {
      const std::size_t n = std::max(BLOCK, s.size());
      blocks_.push_back(std::make_unique<char[]>(n));
      at_ = blocks_.back().get();
      room_ = n;
    }
    if (s.empty()) return {};
    std::memcpy(at_, s.data(), s.size());
    const std::string_view v(at_, s.size());
    at_ += s.size();
    room_ -= s.size();
    return v;
  }

 private:
  static constexpr std::size_t BLOCK = std::size_t(1) << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t room_ = 0;
};

// One node row as views into the statement, read with the same tolerant
// types as load_workspace_graph, from column `first` on.
struct NodeRow {
  std::string_view id, kind;
  std::array<std::optional<std::string_view>, 7> texts;  // fileType .. tagTextColor
  std::optional<std::int64_t> width, height;
};

// None (logged) for a row whose id or kind is not text: it is no node.
std::optional<NodeRow> read_node(const db::Statement& st, int first = 0) {
  NodeRow n;
  auto id = stored_text(st, first, "id");
  auto kind = stored_text(st, first + 1, "kind");
  if (!id || !kind) return std::nullopt;
  n.id = *id;
  n.kind = *kind;
  for (int i = 0; i < 7; ++i)
    n.texts[static_cast<std::size_t>(i)] = stored_text(st, first + i + 2, NODE_TEXT_FIELDS[static_cast<std::size_t>(i)]);
  n.width = stored_int(st, first + 9, "width");
  n.height = stored_int(st, first + 10, "height");
  return n;
}

void opt_json(const std::optional<std::string_view>& v, std::string& out) {
  if (v) db::append_json_string(*v, out);
  else out += "null";
}

void append_node_json(const NodeRow& n, std::string& out) {
  static constexpr std::array<std::string_view, 7> KEYS = {
      ",\"fileType\":",     ",\"name\":",         ",\"parentId\":",    ",\"thumbnailExt\":",
      ",\"primaryColor\":", ",\"tagBackgroundColor\":", ",\"tagTextColor\":"};
  out += "{\"id\":";
  db::append_json_string(n.id, out);
  out += ",\"kind\":";
  db::append_json_string(n.kind, out);
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    out += KEYS[i];
    opt_json(n.texts[i], out);
  }
  out += ",\"width\":";
  opt_json(n.width, out);
  out += ",\"height\":";
  opt_json(n.height, out);
  out += '}';
}

void append_edge_json(std::string_view kind, std::string_view from, std::string_view to, std::string& out) {
  out += "{\"kind\":";
  db::append_json_string(kind, out);
  out += ",\"fromId\":";
  db::append_json_string(from, out);
  out += ",\"toId\":";
  db::append_json_string(to, out);
  out += '}';
}

// Steps `st` to its end, handing each row to `f` (a DbStatus).
template <class F>
db::DbStatus each_row(db::Statement& st, F&& f) {
  for (;;) {
    auto row = st.step();
    if (!row) return db_err(std::move(row).error());
    if (!*row) return {};
    if (auto r = f(); !r) return r;
  }
}

// The link and tag-use statements' edges in skeleton order, each end a node.
template <class F>
db::DbStatus each_link_and_tag_edge(db::Connection& c, std::span<const Value> v, TextArena* kinds, const IdSet& ids,
                                    F&& edge) {
  auto in = [&](std::string_view id) { return ids.count(id) != 0; };
  {
    auto st = bound(c, GRAPH_LINKS_SQL, v);
    if (!st) return db_err(std::move(st).error());
    auto r = each_row(*st, [&]() -> db::DbStatus {
      auto text = link_texts(*st, 0);
      if (!text) return {};
      const auto [k, f, t] = *text;
      if (in(f) && in(t)) edge(kinds ? kinds->keep(k) : k, f, t);
      return {};
    });
    if (!r) return r;
  }
  auto st = bound(c, GRAPH_TAGS_SQL, v);
  if (!st) return db_err(std::move(st).error());
  return each_row(*st, [&]() -> db::DbStatus {
    auto e = stored_text(*st, 0, "id");
    auto t = stored_text(*st, 1, "contentTags element");
    if (e && t && in(*e) && in(*t)) edge(std::string_view("tagged-with"), *e, *t);
    return {};
  });
}

}  // namespace

Result<std::string, db::DbError> workspace_graph_json(db::WorkspaceDb& db, const std::string& workspace_id) {
  auto r = db.checkout_reader();
  if (!r) return db_err(std::move(r).error());
  db::Connection& c = **r;
  const Value v[] = {workspace_id};
  std::string out = "{\"nodes\":[";
  TextArena arena;
  IdSet ids;
  std::vector<std::pair<std::string_view, std::string_view>> parents;  // (parent, child) in node order
  bool first = true;
  for (const auto sql : GRAPH_NODES_SQL) {
    auto st = bound(c, sql, v);
    if (!st) return db_err(std::move(st).error());
    auto done = each_row(*st, [&]() -> db::DbStatus {
      auto n = read_node(*st);
      if (!n) return {};
      if (!first) out += ',';
      first = false;
      append_node_json(*n, out);
      const auto id = arena.keep(n->id);
      ids.insert(id);
      if (const auto& p = n->texts[2]) parents.emplace_back(arena.keep(*p), id);
      return {};
    });
    if (!done) return db_err(std::move(done).error());
  }
  out += "],\"edges\":[";
  first = true;
  auto edge = [&](std::string_view kind, std::string_view from, std::string_view to) {
    if (!first) out += ',';
    first = false;
    append_edge_json(kind, from, to, out);
  };
  for (const auto& [parent, child] : parents)
    if (ids.count(parent)) edge("containment", parent, child);
  if (auto done = each_link_and_tag_edge(c, v, nullptr, ids, edge); !done) return db_err(std::move(done).error());
  out += "]}";
  return out;
}

namespace {

constexpr std::string_view EMPTY_GRAPH_JSON = "{\"nodes\":[],\"edges\":[]}";

// The subgraph from the whole graph's ids and edges, walked in memory; the
// node statements run again for the visited nodes' columns.
DbResult<std::string> subgraph_from_whole_graph(db::Connection& c, const std::string& workspace_id,
                                                const std::string& focal_id, std::uint32_t degrees) {
  const Value v[] = {workspace_id};
  struct Edge {
    std::string_view kind, from, to;
  };
  TextArena arena;
  IdSet ids;
  std::vector<std::pair<std::string_view, std::string_view>> parents;
  std::unordered_map<std::string_view, std::string> node_text;  // of the visited nodes
  for (const auto sql : GRAPH_NODES_SQL) {
    auto st = bound(c, sql, v);
    if (!st) return db_err(std::move(st).error());
    auto done = each_row(*st, [&]() -> db::DbStatus {
      auto n = read_node(*st);  // the same nodes as the skeleton
      if (!n) return {};
      const auto id = arena.keep(n->id);
      ids.insert(id);
      if (const auto& p = n->texts[2]) parents.emplace_back(arena.keep(*p), id);
      return {};
    });
    if (!done) return db_err(std::move(done).error());
  }
  std::vector<Edge> edges;
  for (const auto& [parent, child] : parents)
    if (ids.count(parent)) edges.push_back({"containment", parent, child});
  parents = {};
  auto kept = [&](std::string_view kind, std::string_view from, std::string_view to) {
    // Both ends are nodes: their text is in the arena already.
    edges.push_back({kind, *ids.find(from), *ids.find(to)});
  };
  if (auto done = each_link_and_tag_edge(c, v, &arena, ids, kept); !done) return db_err(std::move(done).error());
  if (!ids.count(focal_id)) return std::string(EMPTY_GRAPH_JSON);
  const auto visited = walk_edges(focal_id, degrees, edges, [](const Edge& e) { return EdgeEnds{e.from, e.to}; });
  for (const auto sql : GRAPH_NODES_SQL) {
    auto st = bound(c, sql, v);
    if (!st) return db_err(std::move(st).error());
    auto done = each_row(*st, [&]() -> db::DbStatus {
      auto n = read_node(*st);
      if (!n) return {};
      if (auto it = visited.find(n->id); it != visited.end()) append_node_json(*n, node_text[*it]);
      return {};
    });
    if (!done) return db_err(std::move(done).error());
  }
  std::string out = "{\"nodes\":[";
  bool first = true;
  for (auto id : visited) {
    if (!first) out += ',';
    first = false;
    out += node_text[id];
  }
  out += "],\"edges\":[";
  first = true;
  for (const auto& e : edges)
    if (visited.count(e.from) && visited.count(e.to)) {
      if (!first) out += ',';
      first = false;
      append_edge_json(e.kind, e.from, e.to, out);
    }
  out += "]}";
  return out;
}

// The walk's reads, bound to an id (?1) and the workspace (?2). The node
// reads are the node statements' columns after the rowid, for one id.
constexpr std::string_view WALK_ENTITY_SQL =
    "SELECT rowid, id, kind, fileType, name, parentId, thumbnailExt, CASE WHEN json_valid(colorPalette) THEN json_extract(colorPalette, '$[0]') END, NULL, NULL, "
    "width, height FROM entities WHERE id = ?1 AND workspaceId = ?2 AND deletedAt IS NULL AND kind IN "
    "('file','directory','linkContainer')";
constexpr std::string_view WALK_TAG_SQL =
    "SELECT rowid, id, kind, NULL, name, NULL, NULL, NULL, backgroundColor, textColor, NULL, NULL FROM entities "
    "WHERE id = ?1 AND workspaceId = ?2 AND deletedAt IS NULL AND kind = 'tag'";
// ?1 is the node's rowid.
constexpr std::string_view WALK_OWN_TAGS_SQL =
    "SELECT json_each.value FROM entities e, json_each(CASE WHEN json_valid(e.contentTags) THEN e.contentTags END) WHERE e.rowid = ?1 AND e.contentTags IS NOT "
    "NULL";
constexpr std::string_view WALK_CHILDREN_SQL =
    "SELECT id FROM entities WHERE parentId = ?1 AND workspaceId = ?2 AND deletedAt IS NULL AND kind IN "
    "('file','directory','linkContainer')";
// A self-link comes once, from the first part.
constexpr std::string_view WALK_LINKS_SQL =
    "SELECT rowid, kind, fromId, toId FROM entity_link WHERE fromId = ?1 AND workspaceId = ?2 AND deletedAt IS NULL "
    "UNION ALL SELECT rowid, kind, fromId, toId FROM entity_link WHERE toId = ?1 AND fromId <> ?1 AND workspaceId = "
    "?2 AND deletedAt IS NULL";
// ?1 is a full-text query for the id in contentTags; every listing of the
// id matches it, and a few more, which the element test drops.
constexpr std::string_view WALK_LISTINGS_SQL =
    "SELECT e.rowid, e.id, json_each.value FROM entities e, json_each(CASE WHEN json_valid(e.contentTags) THEN e.contentTags END) WHERE e.rowid IN (SELECT rowid "
    "FROM entities_fts WHERE entities_fts MATCH ?1) AND e.workspaceId = ?2 AND e.deletedAt IS NULL AND "
    "e.contentTags IS NOT NULL";
// ?1 is the visited ids as a JSON array; the other end is tested after.
constexpr std::string_view WALK_LINKS_FROM_SQL =
    "SELECT rowid, kind, fromId, toId FROM entity_link WHERE fromId IN (SELECT value FROM json_each(?1)) AND "
    "workspaceId = ?2 AND deletedAt IS NULL";

// The full-text query that finds every contentTags text listing `id`, when
// the index can: an id of printable ASCII is spelt alike inside a JSON
// string (an escaped quote or backslash separates the same tokens), and
// with a letter or digit it has tokens to look for. The quoted id is
// tokenised as the column was, into one phrase.
std::optional<std::string> listing_query(std::string_view id) {
  bool token = false;
  for (const unsigned char ch : id) {
    if (ch < 0x20 || ch > 0x7e) return std::nullopt;
    token = token || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
  }
  if (!token) return std::nullopt;
  std::string q = "contentTags : \"";
  for (const char ch : id) q += ch == '"' ? std::string_view("\"\"") : std::string_view(&ch, 1);
  q += '"';
  return q;
}

// The place of an edge in the whole graph's order: containment edges by
// the child's row, then links by their row, then tag uses by the listing
// entity's row and the element's place in its list.
struct EdgeKey {
  int part = 0;
  std::int64_t row = 0;
  std::int64_t element = 0;
  friend auto operator<=>(const EdgeKey&, const EdgeKey&) = default;
};

struct WalkNode {
  std::string_view id;
  std::int64_t rowid = 0;
  std::optional<std::string_view> parent;
  std::vector<std::string_view> tags;  // its contentTags elements, in order
  std::string json;
};

struct Listing {
  std::int64_t rowid;
  std::string_view entity;
  std::int64_t element;
};

// The subgraph through indexes, reading each row when the walk reaches it.
// A node's neighbours come in the whole graph's edge order: parent and
// children (parent index), links (both endpoint indexes), its own tag list,
// and the entities that list it (full-text index of contentTags). An id
// the full-text index cannot find marks the walk `unsearchable`.
class IndexWalk {
 public:
  IndexWalk(db::Connection& c, std::string_view workspace_id) : c_(c), ws_(workspace_id) {}

  bool unsearchable() const { return unsearchable_; }

  // The node of `id`, read once; null when `id` is no node. `listed`: a
  // node lists it, so a tag of that id is a used one.
  DbResult<const WalkNode*> node(std::string_view id, bool listed = false) {
    if (auto it = nodes_.find(id); it != nodes_.end()) return it->second ? &*it->second : nullptr;
    const Value v[] = {std::string(id), ws_};
    std::optional<WalkNode> n;
    {
      auto st = bound(c_, WALK_ENTITY_SQL, v);
      if (!st) return db_err(std::move(st).error());
      auto row = st->step();
      if (!row) return db_err(std::move(row).error());
      if (*row) {
        auto made = read(*st);
        if (!made) return db_err(std::move(made).error());
        n = std::move(made).value();
      }
    }
    if (!n) {
      auto st = bound(c_, WALK_TAG_SQL, v);
      if (!st) return db_err(std::move(st).error());
      auto row = st->step();
      if (!row) return db_err(std::move(row).error());
      if (*row) {
        // An unused tag is no node: its columns are not read.
        bool used = listed;
        if (!used) {
          auto l = listings(id);
          if (!l) return db_err(std::move(l).error());
          used = !(*l)->empty();
        }
        if (used) {
          auto made = read(*st);
          if (!made) return db_err(std::move(made).error());
          n = std::move(made).value();
        }
      }
    }
    if (n) {
      const Value r[] = {n->rowid};
      auto st = bound(c_, WALK_OWN_TAGS_SQL, r);
      if (!st) return db_err(std::move(st).error());
      auto done = each_row(*st, [&]() -> db::DbStatus {
        if (auto t = stored_text(*st, 0, "contentTags element")) n->tags.push_back(arena_.keep(*t));
        return {};
      });
      if (!done) return db_err(std::move(done).error());
    }
    auto& slot = nodes_.emplace(n ? n->id : arena_.keep(id), std::move(n)).first->second;
    return slot ? &*slot : nullptr;
  }

  // Hands the neighbours of node `id` to `visit`, in edge order.
  template <class Visit>
  db::DbStatus neighbours(std::string_view id, const Visit& visit) {
    if (unsearchable_) return {};
    auto self = node(id);
    if (!self) return db_err(std::move(self).error());
    const WalkNode& x = **self;
    std::vector<std::pair<EdgeKey, std::string_view>> out;
    const auto add = [&](EdgeKey key, std::string_view other, bool listed = false) -> db::DbStatus {
      auto n = node(other, listed);
      if (!n) return db_err(std::move(n).error());
      if (*n) out.emplace_back(key, (*n)->id);
      return {};
    };
    if (x.parent)
      if (auto r = add({0, x.rowid, 0}, *x.parent); !r) return r;
    const Value v[] = {std::string(id), ws_};
    std::vector<std::string> children;
    {
      auto st = bound(c_, WALK_CHILDREN_SQL, v);
      if (!st) return db_err(std::move(st).error());
      auto done = each_row(*st, [&]() -> db::DbStatus {
        if (auto t = stored_text(*st, 0, "id")) children.emplace_back(*t);
        return {};
      });
      if (!done) return done;
    }
    for (const auto& child : children) {
      auto n = node(child);
      if (!n) return db_err(std::move(n).error());
      if (*n) out.emplace_back(EdgeKey{0, (*n)->rowid, 0}, (*n)->id);
    }
    {
      struct LinkEnd {
        std::int64_t rowid;
        std::string other;
      };
      std::vector<LinkEnd> ends;
      auto st = bound(c_, WALK_LINKS_SQL, v);
      if (!st) return db_err(std::move(st).error());
      auto done = each_row(*st, [&]() -> db::DbStatus {
        auto rowid = st->get_int64(0);
        if (!rowid) return db_err(std::move(rowid).error());
        auto texts = link_texts(*st, 1);  // kind, fromId, toId
        if (!texts) return {};
        const auto& text = *texts;
        ends.push_back({*rowid, std::string(text[1] == id ? text[2] : text[1])});
        return {};
      });
      if (!done) return done;
      for (const auto& e : ends)
        if (auto r = add({1, e.rowid, 0}, e.other); !r) return r;
    }
    for (std::size_t j = 0; j < x.tags.size(); ++j)
      if (auto r = add({2, x.rowid, std::int64_t(j)}, x.tags[j], true); !r) return r;
    auto listed = listings(id);
    if (!listed) return db_err(std::move(listed).error());
    for (const Listing& l : **listed)
      if (auto r = add({2, l.rowid, l.element}, l.entity); !r) return r;
    if (unsearchable_) return {};
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, n] : out) visit(n);
    return {};
  }

  // The answer over the visited ids: their nodes in the set's order, and
  // every edge between two of them in the whole graph's order.
  DbResult<std::string> answer(const IdSet& visited) {
    struct Edge {
      EdgeKey key;
      std::string_view kind, from, to;
    };
    std::vector<Edge> edges;
    std::string out = "{\"nodes\":[";
    bool first = true;
    for (auto id : visited) {
      const WalkNode& n = *nodes_.at(id);
      if (!first) out += ',';
      first = false;
      out += n.json;
      if (n.parent && visited.count(*n.parent)) edges.push_back({{0, n.rowid, 0}, "containment", *n.parent, n.id});
      for (std::size_t j = 0; j < n.tags.size(); ++j)
        if (visited.count(n.tags[j])) edges.push_back({{2, n.rowid, std::int64_t(j)}, "tagged-with", n.id, n.tags[j]});
    }
    const Value v[] = {detail::id_list_json(visited), ws_};
    auto st = bound(c_, WALK_LINKS_FROM_SQL, v, false);
    if (!st) return db_err(std::move(st).error());
    auto done = each_row(*st, [&]() -> db::DbStatus {
      auto rowid = st->get_int64(0);
      if (!rowid) return db_err(std::move(rowid).error());
      auto texts = link_texts(*st, 1);
      if (!texts) return {};
      const auto& text = *texts;
      const auto from = visited.find(text[1]), to = visited.find(text[2]);
      if (from != visited.end() && to != visited.end())
        edges.push_back({{1, *rowid, 0}, arena_.keep(text[0]), *from, *to});
      return {};
    });
    if (!done) return db_err(std::move(done).error());
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.key < b.key; });
    out += "],\"edges\":[";
    first = true;
    for (const auto& e : edges) {
      if (!first) out += ',';
      first = false;
      append_edge_json(e.kind, e.from, e.to, out);
    }
    out += "]}";
    return out;
  }

 private:
  // A node from a row of WALK_ENTITY_SQL or WALK_TAG_SQL.
  // None for a row that is no node (its id or kind not text).
  DbResult<std::optional<WalkNode>> read(db::Statement& st) {
    WalkNode n;
    auto rowid = st.get_int64(0);
    if (!rowid) return db_err(std::move(rowid).error());
    n.rowid = *rowid;
    auto row = read_node(st, 1);
    if (!row) return std::optional<WalkNode>{};
    n.id = arena_.keep(row->id);
    if (const auto& p = row->texts[2]) n.parent = arena_.keep(*p);
    append_node_json(*row, n.json);
    return std::optional<WalkNode>(std::move(n));
  }

  // The live entities of the workspace whose contentTags list `id`, with
  // the element's place; read once per id.
  DbResult<const std::vector<Listing>*> listings(std::string_view id) {
    static const std::vector<Listing> none;
    if (auto it = listings_.find(id); it != listings_.end()) return &it->second;
    const auto query = listing_query(id);
    if (!query) {
      unsearchable_ = true;
      return &none;
    }
    std::vector<Listing> found;
    const Value v[] = {*query, ws_};
    auto st = bound(c_, WALK_LISTINGS_SQL, v);
    if (!st) return db_err(std::move(st).error());
    std::int64_t at = 0, element = 0;
    auto done = each_row(*st, [&]() -> db::DbStatus {
      auto rowid = st->get_int64(0);
      if (!rowid) return db_err(std::move(rowid).error());
      auto e = stored_text(*st, 1, "id");
      auto t = stored_text(*st, 2, "contentTags element");
      // A number among the tags is no tag; it takes no place, as in the
      // entity's own list.
      if (!e || !t) return {};
      // An entity's elements come together, in their order.
      element = *rowid == at ? element + 1 : 0;
      at = *rowid;
      if (*t == id) found.push_back({*rowid, arena_.keep(*e), element});
      return {};
    });
    if (!done) return db_err(std::move(done).error());
    return &listings_.emplace(arena_.keep(id), std::move(found)).first->second;
  }

  db::Connection& c_;
  std::string ws_;
  TextArena arena_;
  std::unordered_map<std::string_view, std::optional<WalkNode>> nodes_;
  std::unordered_map<std::string_view, std::vector<Listing>> listings_;
  bool unsearchable_ = false;
};

// The walk's answer, or none when an id on the way cannot be searched.
DbResult<std::optional<std::string>> walked_subgraph(db::Connection& c, const std::string& workspace_id,
                                                     const std::string& focal_id, std::uint32_t degrees) {
  IndexWalk walk(c, workspace_id);
  auto focal = walk.node(focal_id);
  if (!focal) return db_err(std::move(focal).error());
  if (walk.unsearchable()) return std::optional<std::string>{};
  if (!*focal) return std::optional<std::string>(EMPTY_GRAPH_JSON);
  auto visited = walk_from(focal_id, degrees, [&](std::string_view id, const auto& visit) {
    return walk.neighbours(id, visit);
  });
  if (!visited) return db_err(std::move(visited).error());
  if (walk.unsearchable()) return std::optional<std::string>{};
  auto out = walk.answer(*visited);
  if (!out) return db_err(std::move(out).error());
  return std::optional<std::string>(std::move(*out));
}

}  // namespace

Result<std::string, db::DbError> subgraph_json(db::WorkspaceDb& db, const std::string& workspace_id,
                                               const std::string& focal_id, std::uint32_t degrees) {
  auto r = db.checkout_reader();
  if (!r) return db_err(std::move(r).error());
  db::Connection& c = **r;
  // Every read of the answer comes from one snapshot.
  auto tx = db::Transaction::begin(c);
  if (!tx) return db_err(std::move(tx).error());
  auto walked = walked_subgraph(c, workspace_id, focal_id, degrees);
  if (!walked) return db_err(std::move(walked).error());
  std::string out;
  if (*walked) {
    out = std::move(**walked);
  } else {
    auto whole = subgraph_from_whole_graph(c, workspace_id, focal_id, degrees);
    if (!whole) return db_err(std::move(whole).error());
    out = std::move(*whole);
  }
  if (auto cm = tx->commit(); !cm) return db_err(std::move(cm).error());
  return out;
}

namespace {

struct GetWorkspaceGraphSkeletonArgs {
  std::string workspaceId;
};
struct GetSubgraphArgs {
  std::string workspaceId;
  std::string focalId;
  std::uint32_t degrees = 0;
};

}  // namespace
}  // namespace lumora::links

namespace lumora::json_read {
template <>
struct Reader<links::GetWorkspaceGraphSkeletonArgs> {
  static std::string expected() { return "struct GetWorkspaceGraphSkeletonArgs"; }
  static Result<links::GetWorkspaceGraphSkeletonArgs> read(const nlohmann::json& v) {
    static constexpr std::array<std::string_view, 1> keys = {"workspaceId"};
    static constexpr std::array<bool, 1> required = {true};
    static constexpr std::array<bool, 1> defaulted = {};
    links::GetWorkspaceGraphSkeletonArgs a;
    auto c = json_strict::Cursor::over_value(v);
    auto r = json_strict::read_record(c, {"GetWorkspaceGraphSkeletonArgs", keys, required, defaulted, true, nullptr},
                                      [&](std::size_t, json_strict::Cursor& cc) { return json_strict::read_string(cc, a.workspaceId); });
    if (!r) return err(r.error());
    return a;
  }
};
template <>
struct Reader<links::GetSubgraphArgs> {
  static std::string expected() { return "struct GetSubgraphArgs"; }
  static Result<links::GetSubgraphArgs> read(const nlohmann::json& v) {
    static constexpr std::array<std::string_view, 3> keys = {"workspaceId", "focalId", "degrees"};
    static constexpr std::array<bool, 3> required = {true, true, true};
    static constexpr std::array<bool, 3> defaulted = {};
    links::GetSubgraphArgs a;
    auto c = json_strict::Cursor::over_value(v);
    auto r = json_strict::read_record(c, {"GetSubgraphArgs", keys, required, defaulted, true, nullptr},
                                      [&](std::size_t i, json_strict::Cursor& cc) -> json_strict::Status {
                                        if (i == 0) return json_strict::read_string(cc, a.workspaceId);
                                        if (i == 1) return json_strict::read_string(cc, a.focalId);
                                        return json_strict::read_unsigned(cc, "u32", a.degrees);
                                      });
    if (!r) return err(r.error());
    return a;
  }
};
}  // namespace lumora::json_read

namespace lumora::links {
namespace {
using db::WorkspaceDbState;
using db::commands::with_workspace_db;

Result<dispatch::RawJson> db_get_workspace_graph_skeleton(WorkspaceDbState& state, GetWorkspaceGraphSkeletonArgs a) {
  auto g = with_workspace_db(state, [&](db::WorkspaceDb& db) { return workspace_graph_json(db, a.workspaceId); });
  if (!g) return err(std::move(g).error());
  return dispatch::RawJson{std::move(*g)};
}

Result<dispatch::RawJson> db_get_subgraph(WorkspaceDbState& state, GetSubgraphArgs a) {
  if (a.degrees == 0) return err("subgraph degree must be at least 1 (got 0)");
  if (a.degrees > MAX_SUBGRAPH_DEGREES)
    return err(fmt::format("subgraph degree too large: {} (max {})", a.degrees, MAX_SUBGRAPH_DEGREES));
  auto g = with_workspace_db(
      state, [&](db::WorkspaceDb& db) { return subgraph_json(db, a.workspaceId, a.focalId, a.degrees); });
  if (!g) return err(std::move(g).error());
  return dispatch::RawJson{std::move(*g)};
}
}  // namespace

void register_graph_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  reg.add(Mode::Async, "db_get_workspace_graph_skeleton", db_get_workspace_graph_skeleton,
          inject<WorkspaceDbState>("state"), arg<GetWorkspaceGraphSkeletonArgs>("args"));
  reg.add(Mode::Async, "db_get_subgraph", db_get_subgraph, inject<WorkspaceDbState>("state"), arg<GetSubgraphArgs>("args"));
}

}  // namespace lumora::links
