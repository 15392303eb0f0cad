#include "links/graph.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json_strict.hpp"
#include "db/commands/helpers.hpp"
#include "db/entity_json.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "links/sql_steps.hpp"

namespace lumora::links {

using db::Value;
using detail::bound;
using detail::db_err;

namespace {

using detail::DbResult;

DbResult<std::optional<std::string>> opt_text(db::Statement& st, int i) {
  auto t = st.get_optional_text(i);
  if (!t) return db_err(std::move(t).error());
  if (!*t) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(**t));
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

// The ids within `degrees` hops of the focal id, breadth first over the edges
// in their order, both ways; the set's order is the order nodes are answered in.
template <class Edges, class Ends>
std::unordered_set<std::string_view> walk_from(std::string_view focal_id, std::uint32_t degrees, const Edges& edges,
                                               Ends ends) {
  std::unordered_map<std::string_view, std::vector<std::string_view>> adj;
  for (const auto& e : edges) {
    auto [from, to] = ends(e);
    adj[from].push_back(to);
    adj[to].push_back(from);
  }
  std::unordered_set<std::string_view> visited{focal_id};
  std::deque<std::pair<std::string_view, std::uint32_t>> queue{{focal_id, 0}};
  while (!queue.empty()) {
    auto [id, d] = queue.front();
    queue.pop_front();
    if (d >= degrees) continue;
    auto it = adj.find(id);
    if (it == adj.end()) continue;
    for (auto n : it->second)
      if (visited.insert(n).second) queue.emplace_back(n, d + 1);
  }
  return visited;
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
  {
    auto st = bound(c, GRAPH_NODES_SQL, v);
    if (!st) return db_err(std::move(st).error());
    for (;;) {
      auto row = st->step();
      if (!row) return db_err(std::move(row).error());
      if (!*row) break;
      GraphNode n;
      auto id = st->get_text(0);
      if (!id) return db_err(std::move(id).error());
      n.id = *id;
      auto kind = st->get_text(1);
      if (!kind) return db_err(std::move(kind).error());
      n.kind = *kind;
      std::array<std::optional<std::string>*, 7> texts = {&n.fileType,     &n.name,         &n.parentId,
                                                           &n.thumbnailExt, &n.primaryColor, &n.tagBackgroundColor,
                                                           &n.tagTextColor};
      for (int i = 0; i < 7; ++i) {
        auto t = opt_text(*st, i + 2);
        if (!t) return db_err(std::move(t).error());
        *texts[static_cast<std::size_t>(i)] = std::move(*t);
      }
      auto w = st->get_optional_int64(9);
      if (!w) return db_err(std::move(w).error());
      n.width = *w;
      auto h = st->get_optional_int64(10);
      if (!h) return db_err(std::move(h).error());
      n.height = *h;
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
      LinkRow l;
      for (int i = 0; i < 3; ++i) {
        auto t = st->get_text(i);
        if (!t) return db_err(std::move(t).error());
        (i == 0 ? l.kind : i == 1 ? l.fromId : l.toId) = *t;
      }
      links.push_back(std::move(l));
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
      auto e = st->get_text(0);
      if (!e) return db_err(std::move(e).error());
      auto t = st->get_text(1);
      if (!t) return db_err(std::move(t).error());
      tags.push_back({std::string(*e), std::string(*t)});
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
  const auto visited = walk_from(focal_id, degrees, whole.edges,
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

// One node row as views into the statement, read with the same strict
// types as load_workspace_graph.
struct NodeRow {
  std::string_view id, kind;
  std::array<std::optional<std::string_view>, 7> texts;  // fileType .. tagTextColor
  std::optional<std::int64_t> width, height;
};

DbResult<NodeRow> read_node(db::Statement& st) {
  NodeRow n;
  auto id = st.get_text(0);
  if (!id) return db_err(std::move(id).error());
  n.id = *id;
  auto kind = st.get_text(1);
  if (!kind) return db_err(std::move(kind).error());
  n.kind = *kind;
  for (int i = 0; i < 7; ++i) {
    auto t = st.get_optional_text(i + 2);
    if (!t) return db_err(std::move(t).error());
    n.texts[static_cast<std::size_t>(i)] = *t;
  }
  auto w = st.get_optional_int64(9);
  if (!w) return db_err(std::move(w).error());
  n.width = *w;
  auto h = st.get_optional_int64(10);
  if (!h) return db_err(std::move(h).error());
  n.height = *h;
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

using IdSet = std::unordered_set<std::string_view>;

// The link and tag-use statements' edges in skeleton order, each end a node.
template <class F>
db::DbStatus each_link_and_tag_edge(db::Connection& c, std::span<const Value> v, TextArena* kinds, const IdSet& ids,
                                    F&& edge) {
  auto in = [&](std::string_view id) { return ids.count(id) != 0; };
  {
    auto st = bound(c, GRAPH_LINKS_SQL, v);
    if (!st) return db_err(std::move(st).error());
    auto r = each_row(*st, [&]() -> db::DbStatus {
      auto k = st->get_text(0);
      if (!k) return db_err(std::move(k).error());
      auto f = st->get_text(1);
      if (!f) return db_err(std::move(f).error());
      auto t = st->get_text(2);
      if (!t) return db_err(std::move(t).error());
      if (in(*f) && in(*t)) edge(kinds ? kinds->keep(*k) : *k, *f, *t);
      return {};
    });
    if (!r) return r;
  }
  auto st = bound(c, GRAPH_TAGS_SQL, v);
  if (!st) return db_err(std::move(st).error());
  return each_row(*st, [&]() -> db::DbStatus {
    auto e = st->get_text(0);
    if (!e) return db_err(std::move(e).error());
    auto t = st->get_text(1);
    if (!t) return db_err(std::move(t).error());
    if (in(*e) && in(*t)) edge(std::string_view("tagged-with"), *e, *t);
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
  {
    auto st = bound(c, GRAPH_NODES_SQL, v);
    if (!st) return db_err(std::move(st).error());
    bool first = true;
    auto done = each_row(*st, [&]() -> db::DbStatus {
      auto n = read_node(*st);
      if (!n) return db_err(std::move(n).error());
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
  bool first = true;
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

Result<std::string, db::DbError> subgraph_json(db::WorkspaceDb& db, const std::string& workspace_id,
                                               const std::string& focal_id, std::uint32_t degrees) {
  auto r = db.checkout_reader();
  if (!r) return db_err(std::move(r).error());
  db::Connection& c = **r;
  // The walk and the visited nodes' columns come from one snapshot.
  auto tx = db::Transaction::begin(c);
  if (!tx) return db_err(std::move(tx).error());
  const Value v[] = {workspace_id};
  struct Edge {
    std::string_view kind, from, to;
  };
  TextArena arena;
  IdSet ids;
  std::vector<std::pair<std::string_view, std::string_view>> parents;
  {
    auto st = bound(c, GRAPH_NODES_SQL, v);
    if (!st) return db_err(std::move(st).error());
    auto done = each_row(*st, [&]() -> db::DbStatus {
      auto n = read_node(*st);  // every column, for the same failures as the skeleton
      if (!n) return db_err(std::move(n).error());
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

  // The walk of build_subgraph, over the same edges in the same order.
  if (!ids.count(focal_id)) {
    if (auto cm = tx->commit(); !cm) return db_err(std::move(cm).error());
    return std::string("{\"nodes\":[],\"edges\":[]}");
  }
  const auto visited = walk_from(focal_id, degrees, edges, [](const auto& e) { return EdgeEnds{e.from, e.to}; });
  std::string out = "{\"nodes\":[";

  // The visited nodes' columns, answered in the visited set's order.
  std::unordered_map<std::string_view, std::string> node_text;
  node_text.reserve(visited.size());
  {
    const Value by_id[] = {detail::id_list_json(visited)};
    auto st = bound(c, GRAPH_NODES_BY_ID_SQL, by_id, false);
    if (!st) return db_err(std::move(st).error());
    auto done = each_row(*st, [&]() -> db::DbStatus {
      auto n = read_node(*st);
      if (!n) return db_err(std::move(n).error());
      auto it = ids.find(n->id);
      if (it == ids.end()) return {};
      append_node_json(*n, node_text[*it]);
      return {};
    });
    if (!done) return db_err(std::move(done).error());
  }
  if (auto cm = tx->commit(); !cm) return db_err(std::move(cm).error());
  bool first = true;
  for (auto id : visited) {
    auto it = node_text.find(id);
    if (it == node_text.end()) continue;
    if (!first) out += ',';
    first = false;
    out += it->second;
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
