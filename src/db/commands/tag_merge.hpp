// Shared tag writes: the tagHierarchy found or made by name, the merge of a
// tag tree into a hierarchy's stored tree, and the append to an entity's
// contentTags list.
//
// Each runs on the caller's writer connection inside the caller's open
// transaction: none begins, commits or rolls back, and none logs. Each
// writes with one statement at its end, so a failure leaves nothing of its
// own half-written; earlier writes of the transaction are the caller's.
#pragma once
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

// The tree a new hierarchy starts with.
inline constexpr std::string_view EMPTY_TAG_TREE = R"({"nodes":{},"childOrder":{}})";

// An in-memory tag tree. Nodes: tag id -> parent id (nullopt at the top).
// Child order: parent id, or "" for the top level -> child ids in order.
using TagNodes = std::map<std::string, std::optional<std::string>>;
using TagChildOrder = std::map<std::string, std::vector<std::string>>;


// The live tagHierarchy of the workspace whose nameLower matches the name's
// lower case, spaces (U+0020 only) ignored at both ends; else a new one with
// the name as given, `user_id` (NULL when absent) and the empty tree.
// Answers its id.
Result<std::string, DbError> ensure_tag_hierarchy(Connection& tx, const std::string& workspace_id,
                                                  const std::string& name,
                                                  const std::optional<std::string>& user_id,
                                                  const std::string& timestamp);

// Adds the nodes the stored tree lacks (a stored node keeps its parent) and
// appends the children each stored list lacks, then writes the tree back
// compactly with every object's members in byte order, and `updatedAt`,
// even when nothing changed. A missing row, NULL or unreadable text starts
// from the empty tree. Fails with Other "hierarchy tree malformed (no nodes
// object)", "hierarchy tree malformed (no childOrder object)" or "hierarchy
// childOrder entry not an array" and then writes nothing.
Result<void, DbError> merge_custom_metadata(Connection& tx, const std::string& hierarchy_id, const TagNodes& nodes,
                                            const TagChildOrder& child_order, const std::string& timestamp);

// The stored list (text as read; nullopt for a missing row or NULL) with the
// ids it lacks appended, and the ids appended. Reads as merge_content_tags
// below does; `text` is set only when something was appended.
struct MergedContentTags {
  std::optional<std::string> text;
  std::vector<std::string> appended;
};
MergedContentTags merged_content_tags(const std::optional<std::string_view>& stored,
                                      std::span<const std::string> tag_ids);

// Appends the ids (given without repeats) that the stored list lacks, in the
// order given, and answers them. Nothing appended: nothing written. A
// missing row, NULL or a text that is not an array of strings reads as the
// empty list (and is replaced when something is appended). Sets updatedAt
// to `timestamp`; without one updatedAt stays as it was.
Result<std::vector<std::string>, DbError> merge_content_tags(Connection& tx, const std::string& entity_id,
                                                             std::span<const std::string> tag_ids,
                                                             const std::optional<std::string>& timestamp);

}  // namespace lumora::db::commands
