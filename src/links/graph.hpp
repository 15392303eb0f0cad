// The workspace graph for the graph view: files, folders, groups and used
// tags as nodes; containment, live links and tag uses as edges. The
// subgraph is cut from the whole graph in memory by a breadth-first walk.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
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

void register_graph_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::links
