// The workspace graph for the graph view: files, folders, groups and used
// tags as nodes; containment, live links and tag uses as edges. The
// subgraph is a breadth-first walk of that graph from one node.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::links {

struct GraphNode {
  std::string id;
  std::string kind;
  std::optional<std::string> fileType, name, parentId, thumbnailExt, primaryColor, tagBackgroundColor, tagTextColor;
  std::optional<std::int64_t> width, height;
};
struct GraphEdge {
  std::string kind;
  std::string fromId;
  std::string toId;
};
struct WorkspaceGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

inline constexpr std::uint32_t MAX_SUBGRAPH_DEGREES = 6;

// The reads of the graph, each bound to the workspace id as ?1: the entity
// nodes, the used tags, the links, the tag uses. The entity, link and
// tag-use rows come in row order (an index on the workspace and deletion
// columns or the table itself gives it, no sort), so that the subgraph,
// walked through indexes from one node, can put its edges in the whole
// graph's order. The tag part reads the used tag ids once (not per tag):
// same rows as a correlated EXISTS, without scanning every tag use for
// every unused tag.
inline constexpr std::string_view GRAPH_ENTITY_NODES_SQL =
    "SELECT id, kind, fileType, name, parentId, thumbnailExt, CASE WHEN json_valid(colorPalette) THEN json_extract(colorPalette, '$[0]') END AS primaryColor, "
    "NULL AS tagBackgroundColor, NULL AS tagTextColor, width, height FROM entities WHERE workspaceId = ?1 AND "
    "deletedAt IS NULL AND kind IN ('file','directory','linkContainer') ORDER BY rowid";
inline constexpr std::string_view GRAPH_TAG_NODES_SQL =
    "SELECT t.id, t.kind, NULL AS fileType, t.name, NULL AS parentId, NULL AS thumbnailExt, NULL AS primaryColor, "
    "t.backgroundColor AS tagBackgroundColor, t.textColor AS tagTextColor, NULL AS width, NULL AS height FROM "
    "entities t WHERE t.workspaceId = ?1 AND t.deletedAt IS NULL AND t.kind = 'tag' AND t.id IN ( SELECT "
    "json_each.value FROM entities e, json_each(CASE WHEN json_valid(e.contentTags) THEN e.contentTags END) WHERE e.workspaceId = ?1 AND e.deletedAt IS NULL AND "
    "e.contentTags IS NOT NULL )";
// The node rows: entities first, then tags.
inline constexpr std::array<std::string_view, 2> GRAPH_NODES_SQL = {GRAPH_ENTITY_NODES_SQL, GRAPH_TAG_NODES_SQL};
inline constexpr std::string_view GRAPH_LINKS_SQL =
    "SELECT kind, fromId, toId FROM entity_link WHERE workspaceId = ?1 AND deletedAt IS NULL ORDER BY rowid";
inline constexpr std::string_view GRAPH_TAGS_SQL =
    "SELECT e.id AS fromId, json_each.value AS toId FROM entities e, json_each(CASE WHEN json_valid(e.contentTags) THEN e.contentTags END) WHERE e.workspaceId = ?1 "
    "AND e.deletedAt IS NULL AND e.contentTags IS NOT NULL ORDER BY e.rowid";

struct TagUse {
  std::string entityId;
  std::string tagId;
};
struct LinkRow {
  std::string kind, fromId, toId;
};
// Containment edges, then link edges, then tag edges, each only between nodes.
WorkspaceGraph build_graph_skeleton(std::vector<GraphNode> nodes, const std::vector<LinkRow>& links,
                                    const std::vector<TagUse>& tags);
Result<WorkspaceGraph, db::DbError> load_workspace_graph(db::WorkspaceDb& db, const std::string& workspace_id);
WorkspaceGraph build_subgraph(const WorkspaceGraph& whole, const std::string& focal_id, std::uint32_t degrees);
void append_graph_json(const WorkspaceGraph& g, std::string& out);

// What the two commands answer, without the whole graph as records: the
// skeleton's JSON is written as the rows arrive (only ids are kept, for the
// edges); the subgraph walks from the focal node through the parent, link
// and full-text indexes, reading only the rows it reaches. Byte for byte
// the text of append_graph_json over load_workspace_graph / build_subgraph,
// with one difference: a malformed row the walk never reaches does not fail
// the subgraph, as it fails the whole graph. An id on the way that the
// full-text index cannot look up (a control or non-ASCII character, or no
// letter or digit) sends the subgraph through the whole graph instead.
Result<std::string, db::DbError> workspace_graph_json(db::WorkspaceDb& db, const std::string& workspace_id);
Result<std::string, db::DbError> subgraph_json(db::WorkspaceDb& db, const std::string& workspace_id,
                                               const std::string& focal_id, std::uint32_t degrees);

void register_graph_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::links
