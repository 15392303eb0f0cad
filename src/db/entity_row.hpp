// Rows of table `entities` to entities and back: the whole-row reader, the
// projected reader, the 72 values a write binds, and the two-text pair
// reader. Column order, classes and the three derived columns (parentPath,
// nameLower, rootId) are fixed here.
#pragma once
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::db {

// Where each field (record order) sits in one statement's result. A column
// matches by name with ASCII letters folded; the first match wins.
class EntityColumns {
 public:
  // Fails with an invalid-column-name error naming the first field, in
  // record order, that the result lacks.
  static Result<EntityColumns, DbError> resolve(const Statement& st);
  int operator[](std::size_t field) const { return pos_[field]; }

 private:
  std::array<int, ENTITY_FIELD_COUNT> pos_{};
};

// Reads the current row. Columns are resolved once per statement by the
// caller, not per row.
Result<void, DbError> entity_read_row(const Statement& st, const EntityColumns& cols, Entity& out);
// The current row as entity_read_row and then entity_to_json write it
// (the same bytes, the same notes for values read as absent), without the
// entity between. A row entity_read_row fails gets its error, with part of
// the object already appended: the caller cuts out back.
Result<void, DbError> entity_row_to_json(const Statement& st, const EntityColumns& cols, std::string& out);
// Resolves and reads in one go, for single-row reads.
Result<Entity, DbError> entity_from_row(const Statement& st);

// The 72 values in table order, derived columns applied.
std::vector<Value> entity_sql_values(const Entity& e);
// Binds the same values to parameters 1..72; with `id_last` the id goes to
// parameter 72 and kind..folderSortOrders to 1..71 (the update statement).
DbStatus bind_entity_values(Statement& st, const Entity& e, bool id_last = false);

// The projection whitelist: id, kind, createdAt, updatedAt, then each
// requested column once, in request order. Unknown names (case counts):
// Other "unknown projection column: <name>".
Result<std::vector<std::string>, DbError> select_projection(std::span<const std::string> requested);
// Reads result column i as the field named names[i]; the others stay at
// their starting values (empty id and times, kind file, all else absent).
Result<Entity, DbError> entity_from_projected_row(const Statement& st, std::span<const std::string> names);

// All rows' first two columns as required texts.
Result<std::vector<std::pair<std::string, std::string>>, DbError> collect_text_pairs(Statement& st);

}  // namespace lumora::db
