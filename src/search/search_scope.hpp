// The part of a library a request looks at: a folder (or the top level), a
// folder path, a subtree depth, a list of ids and a content root. The search,
// the grid layout, the colour and visual searches and the semantic search
// read it; only search and layout compile it whole (compile_scope), the
// others honour the fields their commands name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_read.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"
#include "db/sqlite.hpp"

namespace lumora::search {

struct SearchScope {
  // Three states: unset (no parent condition), set to nullopt (top level,
  // no parent), set to an id (children of that folder).
  std::optional<std::optional<std::string>> parentId;
  std::optional<std::string> path;
  std::optional<std::uint32_t> subfolderDepth;
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> rootId;

  bool parent_unset() const { return !parentId.has_value(); }
  bool top_level() const { return parentId.has_value() && !parentId->has_value(); }
  const std::string* folder() const { return parentId && *parentId ? &**parentId : nullptr; }
};

// Object or array form (parentId, path, subfolderDepth, ids, rootId; every
// element may be left off at the end). Unknown keys are skipped.
Result<SearchScope, std::string> read_search_scope(json_strict::Cursor& c);
Result<SearchScope, std::string> read_search_scope(const nlohmann::json& v);

// A column name as the statement writes it: bare, or "alias.column".
std::string column(std::string_view alias, std::string_view name);

// "<column> IN (SELECT value FROM json_each(?))" with the list bound as one
// JSON array: any length stays far below the engine's parameter limit.
std::string in_json_list(const std::string& column, const std::vector<std::string>& values,
                         std::vector<db::Value>& params);

// Appends the scope's conditions and parameter values in the order the
// search filters use: parent and path, then ids, then rootId. The id list
// binds as one JSON array.
void compile_scope(const SearchScope& scope, std::string_view workspace_id, std::string_view alias,
                   std::vector<std::string>& conditions, std::vector<db::Value>& params);

}  // namespace lumora::search

namespace lumora::json_read {
template <>
struct Reader<search::SearchScope> {
  static std::string expected() { return "struct SearchScope"; }
  static Result<search::SearchScope> read(const nlohmann::json& v) { return search::read_search_scope(v); }
};
}  // namespace lumora::json_read
