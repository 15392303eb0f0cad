/*
 * Small helpers that prepare a statement, bind its values and step it to a result. Every query
 * here goes through the same bind step, and the first database error ends the call and is returned
 * in place of a partial result. Nothing here opens a transaction.
 */
#include "links/sql_steps.hpp"

namespace lumora::links::detail {

DbResult<db::Statement> bound(db::Connection& c, std::string_view sql, std::span<const db::Value> values,
                              bool cached) {
  auto st = cached ? c.prepare_cached(sql) : c.prepare(sql);
  if (!st) return db_err(std::move(st).error());
  // Parameters count from 1, so values[0] fills ?1.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto b = st->bind(static_cast<int>(i + 1), values[i]); !b) return db_err(std::move(b).error());
  return std::move(st).value();
}

DbResult<std::int64_t> run_changes(db::Connection& c, std::string_view sql, std::span<const db::Value> values,
                                   bool cached) {
  auto st = bound(c, sql, values, cached);
  if (!st) return db_err(std::move(st).error());
  // Steps to the end before the count is read; rows the statement yields are discarded.
  for (;;) {
    auto row = st->step();
    if (!row) return db_err(std::move(row).error());
    if (!*row) break;
  }
  return c.changes();
}

DbResult<std::vector<std::string>> first_texts(db::Connection& c, std::string_view sql,
                                               std::span<const db::Value> values, bool cached) {
  auto st = bound(c, sql, values, cached);
  if (!st) return db_err(std::move(st).error());
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return db_err(std::move(row).error());
    if (!*row) break;
    auto t = st->get_optional_text(0);
    if (!t) return db_err(std::move(t).error());
    // A NULL first column is skipped, so the list can be shorter than the row count.
    if (*t) out.emplace_back(**t);
  }
  return out;
}

// Numbered with n = 3 and first = 2 gives "?2, ?3, ?4"; n = 0 gives an empty string.
std::string placeholders(std::size_t n, bool numbered, std::size_t first) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += '?';
    if (numbered) s += std::to_string(first + i);
  }
  return s;
}

// An empty optional means no such entity, a soft-deleted one, or a NULL parentId; callers cannot
// tell which.
DbResult<std::optional<std::string>> live_parent(db::Connection& c, const std::string& id) {
  const db::Value v[] = {id};
  auto st = bound(c, "SELECT parentId FROM entities WHERE id = ?1 AND deletedAt IS NULL", v);
  if (!st) return db_err(std::move(st).error());
  auto row = st->step();
  if (!row) return db_err(std::move(row).error());
  if (!*row) return std::optional<std::string>{};
  auto t = st->get_optional_text(0);
  if (!t) return db_err(std::move(t).error());
  if (!*t) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(**t));
}

}  // namespace lumora::links::detail
