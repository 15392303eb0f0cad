#include "links/graph.hpp"

#include <array>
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

// The tag part reads the used tag ids once (not per tag): same rows as a
// correlated EXISTS, without scanning every tag use for every unused tag.
constexpr std::string_view NODES_SQL =
    "SELECT id, kind, fileType, name, parentId, thumbnailExt, json_extract(colorPalette, '$[0]') AS primaryColor, "
    "NULL AS tagBackgroundColor, NULL AS tagTextColor, width, height FROM entities WHERE workspaceId = ?1 AND "
    "deletedAt IS NULL AND kind IN ('file','directory','linkContainer') UNION ALL SELECT t.id, t.kind, NULL AS "
    "fileType, t.name, NULL AS parentId, NULL AS thumbnailExt, NULL AS primaryColor, t.backgroundColor AS "
    "tagBackgroundColor, t.textColor AS tagTextColor, NULL AS width, NULL AS height FROM entities t WHERE "
    "t.workspaceId = ?1 AND t.deletedAt IS NULL AND t.kind = 'tag' AND t.id IN ( SELECT json_each.value FROM entities "
    "e, json_each(e.contentTags) WHERE e.workspaceId = ?1 AND e.deletedAt IS NULL AND e.contentTags IS NOT NULL )";
constexpr std::string_view LINKS_SQL =
    "SELECT kind, fromId, toId FROM entity_link WHERE workspaceId = ?1 AND deletedAt IS NULL";
constexpr std::string_view TAGS_SQL =
    "SELECT e.id AS fromId, json_each.value AS toId FROM entities e, json_each(e.contentTags) WHERE e.workspaceId = ?1 "
    "AND e.deletedAt IS NULL AND e.contentTags IS NOT NULL";

template <class T>
using DbResult = detail::DbResult<T>;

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
    auto st = bound(c, NODES_SQL, v);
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
    auto st = bound(c, LINKS_SQL, v);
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
    auto st = bound(c, TAGS_SQL, v);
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
  std::unordered_map<std::string_view, std::vector<std::string_view>> adj;
  for (const auto& e : whole.edges) {
    adj[e.fromId].push_back(e.toId);
    adj[e.toId].push_back(e.fromId);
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
  auto g = with_workspace_db(state, [&](db::WorkspaceDb& db) { return load_workspace_graph(db, a.workspaceId); });
  if (!g) return err(std::move(g).error());
  std::string out;
  append_graph_json(*g, out);
  return dispatch::RawJson{std::move(out)};
}

Result<dispatch::RawJson> db_get_subgraph(WorkspaceDbState& state, GetSubgraphArgs a) {
  if (a.degrees == 0) return err("subgraph degree must be at least 1 (got 0)");
  if (a.degrees > MAX_SUBGRAPH_DEGREES)
    return err(fmt::format("subgraph degree too large: {} (max {})", a.degrees, MAX_SUBGRAPH_DEGREES));
  auto g = with_workspace_db(state, [&](db::WorkspaceDb& db) { return load_workspace_graph(db, a.workspaceId); });
  if (!g) return err(std::move(g).error());
  std::string out;
  append_graph_json(build_subgraph(*g, a.focalId, a.degrees), out);
  return dispatch::RawJson{std::move(out)};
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
