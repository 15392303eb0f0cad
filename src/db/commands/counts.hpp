// Live counts of one workspace: by kind and file type, by parent, grouped
// per parent, per folder subtree, and whether anything is there at all.
//
// Every query keeps `workspaceId = ?` and the literal `deletedAt IS NULL`
// so the engine answers it from the partial live-row indexes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::db {

using Strings = std::vector<std::string>;
using CountMap = std::unordered_map<std::string, std::int64_t>;

// `kinds` empty: 0 without touching the connection. `file_types` none or
// empty: every file type, NULL included.
Result<std::int64_t, DbError> count_by_workspace(Connection& conn, std::string_view workspace_id,
                                                 const Strings& kinds, const std::optional<Strings>& file_types);
// parent none: the rows whose parentId is NULL; only direct children.
Result<std::int64_t, DbError> count_by_parent(Connection& conn, std::string_view workspace_id,
                                              const std::optional<std::string>& parent_id, const Strings& kinds,
                                              const std::optional<Strings>& file_types);
// parentId -> matching live rows directly inside it (never 0).
Result<CountMap, DbError> count_children_grouped(Connection& conn, std::string_view workspace_id,
                                                 const std::optional<Strings>& kinds,
                                                 const std::optional<Strings>& file_types);
// Every live directory -> matching live rows anywhere below it. The climb
// goes through live directories only and meets each directory at most
// once, so a loop in the folder chain ends it.
Result<CountMap, DbError> count_all_descendants(Connection& conn, std::string_view workspace_id,
                                                const std::optional<Strings>& kinds,
                                                const std::optional<Strings>& file_types);
// Any live file or directory. Step failures read as false; only a failure
// to prepare is an error.
Result<bool, DbError> workspace_has_entities(Connection& conn, std::string_view workspace_id);

}  // namespace lumora::db

namespace lumora::db::commands {
void register_count_commands(dispatch::CommandRegistry& reg);
}  // namespace lumora::db::commands
