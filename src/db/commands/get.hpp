// Entity reads: the filter records the interface sends, the one-statement
// query compiler, the get-many, get-one, trash and thumbnail-extension
// commands.
//
// Every filter value is bound, never written into the SQL; only column
// names from fixed lists and page numbers reach the text. A text prefix is
// matched case-sensitively (paths on Linux differ by case), with GLOB and
// its metacharacters escaped.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "base/json_read.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::db {

// The condition on one column.
struct FilterValue {
  struct Unset {};
  struct Null {};
  struct Text { std::string value; };
  struct Integer { std::int64_t value; };
  struct Prefix { std::string value; };  // as given, unescaped
  struct NotNull {};
  std::variant<Unset, Null, Text, Integer, Prefix, NotNull> v;

  bool is_unset() const { return std::holds_alternative<Unset>(v); }
  static FilterValue text(std::string s) { return {Text{std::move(s)}}; }
};

struct Filter {
  FilterValue workspaceId, userId, parentId, rootId, path, name, fileType, kind;
  std::optional<std::vector<std::string>> ids;  // empty list: matches nothing
  FilterValue deletedAt;
  bool includeDeleted = false;
};

enum class SortDirection { Asc, Desc };
struct SortOrder {
  std::string field;  // checked against the sort whitelist when compiled
  SortDirection direction = SortDirection::Asc;
};

struct Pagination {
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};

using Projection = std::optional<std::vector<std::string>>;

// Readers of the object and positional forms, with the fixed texts.
Result<FilterValue, std::string> read_filter_value(json_strict::Cursor& c);
Result<Filter, std::string> read_filter(const nlohmann::json& v);
Result<SortOrder, std::string> read_sort_order(const nlohmann::json& v);
Result<Pagination, std::string> read_pagination(const nlohmann::json& v);

// The statement and its parameters, before anything is prepared. Fails with
// Other "invalid sort field: {}" (checked first) or the projection's
// "unknown projection column: {}".
struct CompiledQuery {
  std::string sql;
  std::vector<Value> params;
  std::vector<std::string> columns;  // empty: "*"
  // The same rows counted; only for unpaged queries (sizes the answer).
  std::string count_sql;
};
Result<CompiledQuery, DbError> build_entity_query(const Filter& filter, const std::optional<Pagination>& page,
                                                  const std::optional<SortOrder>& sort, const Projection& projection);

// Runs one filtered SELECT on a read connection the caller holds.
Result<std::vector<Entity>, DbError> compile_entity_filter(Connection& conn, const Filter& filter,
                                                           const std::optional<Pagination>& page,
                                                           const std::optional<SortOrder>& sort,
                                                           const Projection& projection);
// The same rows written straight as a JSON array into `out` (the command
// path: no intermediate list). `out` is left empty on failure.
Result<void, DbError> compile_entity_filter_json(Connection& conn, const Filter& filter,
                                                 const std::optional<Pagination>& page,
                                                 const std::optional<SortOrder>& sort, const Projection& projection,
                                                 std::string& out);

// Checks out a reader of `db` and runs the filter, answering JSON text.
Result<std::string, DbError> get_many_entities(WorkspaceDb& db, const Filter& filter,
                                               const std::optional<Pagination>& page,
                                               const std::optional<SortOrder>& sort, const Projection& projection);

// Reads the current row of `st` into `e`: every column when `columns` is
// empty (their indexes resolved once into `cols`), else the projected ones.
// A field whose stored value cannot be read is absent; a row without a
// readable id or kind answers false (logged once) and is left out. A result
// without the entity columns fails as a conversion failure on column 0.
Result<bool, DbError> read_entity_row(Statement& st, const std::vector<std::string>& columns,
                                      std::optional<EntityColumns>& cols, Entity& e);

// The current row as read_entity_row reads it and entity_to_json writes
// it, appended to out after a comma when `comma`; false (nothing appended)
// for a row read_entity_row leaves out. Whole rows (no `columns`) go from
// their columns into out without an entity between.
Result<bool, DbError> append_entity_row(Statement& st, const std::vector<std::string>& columns,
                                        std::optional<EntityColumns>& cols, Entity& e, bool comma, std::string& out);

// The live row with this id, or none.
Result<std::optional<Entity>, DbError> get_entity_by_id(Connection& conn, std::string_view id);
Result<std::optional<Entity>, DbError> read_entity_by_id(WorkspaceDb& db, std::string_view id);

// Soft-deleted rows of one workspace, any kind, as a JSON array.
Result<std::string, DbError> list_trashed_entities(WorkspaceDb& db, const Projection& projection,
                                                   std::string_view workspace_id);

// id -> thumbnailExt (none for NULL) of the live rows among `ids`; one
// statement, so more ids than the engine's variable limit fail.
Result<std::unordered_map<std::string, std::optional<std::string>>, DbError> lookup_thumbnail_exts(
    WorkspaceDb& db, const std::vector<std::string>& ids);

}  // namespace lumora::db

namespace lumora::json_read {
template <>
struct Reader<db::Filter> {
  static std::string expected() { return "struct Filter"; }
  static Result<db::Filter> read(const nlohmann::json& v) { return db::read_filter(v); }
};
template <>
struct Reader<db::SortOrder> {
  static std::string expected() { return "struct SortOrder"; }
  static Result<db::SortOrder> read(const nlohmann::json& v) { return db::read_sort_order(v); }
};
template <>
struct Reader<db::Pagination> {
  static std::string expected() { return "struct Pagination"; }
  static Result<db::Pagination> read(const nlohmann::json& v) { return db::read_pagination(v); }
};
}  // namespace lumora::json_read

namespace lumora::db::commands {
// The get-many, get-one, trash, thumbnail-extension and count commands.
void register_read_commands(dispatch::CommandRegistry& reg);
}  // namespace lumora::db::commands
