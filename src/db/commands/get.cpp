/*
 * Turns JSON filters, sort orders and pages into SQL over the entities table and answers the rows
 * as JSON text. The readers parse the arguments, build_entity_query compiles them into a statement
 * with its parameters, and append_entity_row or read_entity_row takes the rows off it one at a
 * time. In lists, a row that cannot be read is noted and left out, while a failing statement ends
 * the read. The list commands go through stream_entity_list, which can hand over a long answer in
 * parts and keeps its reader and statement alive until the last one. Reads by id fetch a single
 * live row and answer null when there is none.
 */
#include "db/commands/get.hpp"

#include "db/stored_value.hpp"


#include <array>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "db/commands/counts.hpp"
#include "db/commands/helpers.hpp"
#include "db/entity_json.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "platform/answer_rest.hpp"
#include "base/log.hpp"

namespace lumora::db {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;

namespace {

constexpr std::string_view FILTER_VALUE_EXPECTED =
    "null, string, integer, boolean, or { $prefix } / { $notNull: true } object";
constexpr std::string_view GET_TARGET = "lumora_lib::db::commands::get";

// ---- readers ---------------------------------------------------------------

Result<std::string, std::string> read_string(Cursor& c) {
  std::string s;
  if (auto r = json_strict::read_string(c, s); !r) return err(r.error());
  return s;
}

// The kind is looked at before the value is taken, so a number or a string gives a type error
// instead of being read as a boolean.
Result<bool, std::string> read_bool(Cursor& c) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k != Kind::Bool) return err(c.type_error("a boolean"));
  return c.take_bool();
}

// Null means "not given". 4294967295 is accepted and 4294967296 is refused before the cast, which
// would otherwise turn it into 0. A negative integer is reported as a bad value, while a string or
// a fraction is reported as a bad type.
Result<std::optional<std::uint32_t>, std::string> read_opt_u32(Cursor& c) {
  auto k = c.peek();
  if (!k) return err(k.error());
  switch (*k) {
    case Kind::Null: c.take_null(); return std::optional<std::uint32_t>{};
    case Kind::UInt: {
      if (c.peeked_uint() > std::numeric_limits<std::uint32_t>::max()) return err(c.value_error("u32"));
      return std::optional<std::uint32_t>(static_cast<std::uint32_t>(c.take_uint()));
    }
    case Kind::NegInt: return err(c.value_error("u32"));
    default: return err(c.type_error("u32"));
  }
}

// A value held in a field of a record whose callback returns Status.
template <class T, class F>
Status store(Result<T, std::string> r, F&& put) {
  if (!r) return err(std::move(r).error());
  put(std::move(r).value());
  return {};
}

// The positions are a contract: filter_value_field and read_filter go by index, with 8 for ids and
// 10 for includeDeleted. A key inserted in the middle shifts the later ones, so both functions
// must change with it.
constexpr std::array<std::string_view, 11> FILTER_KEYS = {"workspaceId", "userId", "parentId", "rootId",
                                                          "path",        "name",   "fileType", "kind",
                                                          "ids",         "deletedAt", "includeDeleted"};
// Holds one flag for each entry of FILTER_KEYS, so the two arrays must keep the same length and
// order.
constexpr std::array<bool, 11> ALL_TRUE = {true, true, true, true, true, true, true, true, true, true, true};

// Maps a position in FILTER_KEYS to the field that stores it. Null is returned for 8 and 10, whose
// values are a list and a boolean rather than a FilterValue; read_filter relies on that to pick
// another reader.
FilterValue* filter_value_field(Filter& f, std::size_t i) {
  switch (i) {
    case 0: return &f.workspaceId;
    case 1: return &f.userId;
    case 2: return &f.parentId;
    case 3: return &f.rootId;
    case 4: return &f.path;
    case 5: return &f.name;
    case 6: return &f.fileType;
    case 7: return &f.kind;
    case 9: return &f.deletedAt;
    default: return nullptr;
  }
}

// Null and an empty array are kept apart because they compile differently: null leaves the ids
// unrestricted, while [] becomes a condition that matches no row. Each element must be a string,
// and the first that is not fails the whole list.
Result<std::optional<std::vector<std::string>>, std::string> read_ids(Cursor& c) {
  using Out = std::optional<std::vector<std::string>>;
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == Kind::Null) {
    c.take_null();
    return Out{};
  }
  if (*k != Kind::Array) return err(c.type_error("a sequence"));
  if (auto r = c.begin_array(); !r) return err(r.error());
  std::vector<std::string> ids;
  for (;;) {
    auto more = c.next_element();
    if (!more) return err(more.error());
    if (!*more) break;
    auto s = read_string(c);
    if (!s) return err(std::move(s).error());
    ids.push_back(std::move(s).value());
  }
  return Out(std::move(ids));
}

// ---- statement building ----------------------------------------------------

// GLOB is case-sensitive; its three metacharacters become one-character
// classes so that each matches only itself.
std::string glob_prefix_pattern(std::string_view prefix) {
  // For example, the prefix "/a[1]*" becomes "/a[[]1][*]*": the bracket and the star are wrapped,
  // "]" needs no wrapping outside a class, and the last star matches the rest of the text. An
  // empty prefix gives "*", which matches every non-null value.
  std::string out;
  out.reserve(prefix.size() + 8);
  for (char ch : prefix) {
    switch (ch) {
      case '*': out += "[*]"; break;
      case '?': out += "[?]"; break;
      case '[': out += "[[]"; break;
      default: out += ch;
    }
  }
  out += '*';
  return out;
}

// Adds at most one condition, and its parameter in the same step, so that the nth "?" in the text
// always meets the nth value. The column name goes straight into the SQL and must therefore be a
// literal of the code; the values are bound. An unset filter value has no branch below and adds
// nothing.
void add_condition(std::string_view column, const FilterValue& fv, std::vector<std::string>& conds,
                   std::vector<Value>& params) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, FilterValue::Null>) {
          // Null needs its own form, since "= NULL" is never true in SQL.
          conds.push_back(fmt::format("{} IS NULL", column));
        } else if constexpr (std::is_same_v<T, FilterValue::Text>) {
          conds.push_back(fmt::format("{} = ?", column));
          params.emplace_back(x.value);
        } else if constexpr (std::is_same_v<T, FilterValue::Integer>) {
          conds.push_back(fmt::format("{} = ?", column));
          params.emplace_back(x.value);
        } else if constexpr (std::is_same_v<T, FilterValue::Prefix>) {
          conds.push_back(fmt::format("{} GLOB ?", column));
          params.emplace_back(glob_prefix_pattern(x.value));
        } else if constexpr (std::is_same_v<T, FilterValue::NotNull>) {
          conds.push_back(fmt::format("{} IS NOT NULL", column));
        }
      },
      fv.v);
}

// A column name cannot be a bound parameter, so the sort field is pasted into the statement. This
// list is what keeps other text out of it; a new sortable column must be added here.
constexpr std::array<std::string_view, 8> SORT_FIELDS = {"name",      "path",      "width",     "height",
                                                         "rating",    "createdAt", "updatedAt", "sizeInBytes"};

DbError mapping_failure(const DbError& e) {
  // A row the mapper refuses surfaces as a value-conversion failure on
  // column 0, text, carrying the mapper's own detail.
  return DbError::sqlite(SqliteError::condition(SqliteError::Kind::ConversionFailure,
                                                fmt::format("conversion failure on column 0 (text): {}", e.debug())));
}

// Steps every row of a prepared statement and writes it as a JSON array.
// `columns` empty: a whole-row SELECT *.
// Rows written before a long answer is sized from their average.
constexpr std::size_t SIZING_ROWS = 256;

// A long answer grows by doubling otherwise, touching twice its memory
// and copying it; fresh pages are what a big listing spends most on.
void reserve_for(std::string& out, std::size_t rows_so_far, std::int64_t expected_rows) {
  // Also covers the -1 that count_rows gives when it has no count, and a count no larger than what
  // is already written. rows_so_far must not be zero, because the next line divides by it.
  if (expected_rows <= static_cast<std::int64_t>(rows_so_far)) return;
  // With 256 rows in 256,000 bytes, the average is 1,001 after rounding up. For 10,000 expected
  // rows the reserve is 1,001 * 10,000 / 4 * 5 + 64 = 12,512,564 bytes, a quarter more than the
  // estimate, so that somewhat longer later rows still fit.
  const std::size_t per_row = out.size() / rows_so_far + 1;
  out.reserve(per_row * static_cast<std::size_t>(expected_rows) / 4 * 5 + 64);
}

// The row count of `count_sql` with the query's parameters, or -1.
std::int64_t count_rows(Connection& conn, const CompiledQuery& q) {
  // The count only helps to size the buffer, so every failure here becomes -1 and the listing goes
  // on without it. count_sql is empty for a query with a limit or an offset. The same parameters
  // fit both statements because the placeholders all stand in the shared WHERE clause.
  if (q.count_sql.empty()) return -1;
  auto st = conn.prepare(q.count_sql);
  if (!st || !st->bind_all(q.params)) return -1;
  auto more = st->step();
  if (!more || !*more) return -1;
  auto n = st->get_int64(0);
  return n ? *n : -1;
}

// On success out holds a complete array, "[]" when there are no rows. On failure it is emptied, so
// a caller never sees half an array. The resolved columns and the scratch entity live outside the
// loop and serve all rows of the statement.
Result<void, DbError> write_rows_json(Statement& st, const std::vector<std::string>& columns, std::string& out,
                                      const std::function<std::int64_t()>& expected_rows = nullptr) {
  out.clear();
  out += '[';
  bool first = true;
  std::size_t rows = 0;
  std::optional<EntityColumns> cols;
  Entity e;
  for (;;) {
    auto more = st.step();
    if (!more) {
      out.clear();
      return Err<DbError>{std::move(more).error()};
    }
    if (!*more) break;
    auto wrote = append_entity_row(st, columns, cols, e, !first, out);
    if (!wrote) {
      out.clear();
      return Err<DbError>{std::move(wrote).error()};
    }
    // A row left out must not clear `first`: if the first row is unreadable, the second must still
    // be written without a comma in front.
    if (!*wrote) continue;
    first = false;
    // The count runs at most once, when exactly 256 rows are written. Shorter lists never pay for
    // it, and by then the average row length is based on a fair sample.
    if (++rows == SIZING_ROWS && expected_rows) reserve_for(out, rows, expected_rows());
  }
  out += ']';
  return {};
}

// Rows are moved into the list, so each pass starts with a fresh entity. Unreadable rows are left
// out, and the list can thus be shorter than the number of rows the statement returned.
Result<std::vector<Entity>, DbError> collect_rows(Statement& st, const std::vector<std::string>& columns) {
  std::vector<Entity> list;
  std::optional<EntityColumns> cols;
  for (;;) {
    auto more = st.step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) return list;
    Entity e;
    auto read = read_entity_row(st, columns, cols, e);
    if (!read) return Err<DbError>{std::move(read).error()};
    if (*read) list.push_back(std::move(e));
  }
}

Result<Statement, DbError> prepare_bound(Connection& conn, const CompiledQuery& q) {
  // The statement belongs to the caller and runs on `conn`, so the connection must outlive it.
  auto st = conn.prepare(q.sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  // bind_all checks the parameter count against the statement's.
  if (auto r = st->bind_all(q.params); !r) return Err<DbError>{std::move(r).error()};
  return std::move(st).value();
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += v[i];
  }
  return s;
}

// No projection gives an empty list, which the rest of the code takes to mean SELECT * with
// columns resolved by the statement. A projection goes through select_projection, which can refuse
// it.
Result<std::vector<std::string>, DbError> projection_columns(const Projection& projection) {
  if (!projection) return std::vector<std::string>{};
  return select_projection(*projection);
}

}  // namespace

// True means that `e` holds the row, false that the row was noted as unreadable and should be
// skipped, and an error that the read must stop. `cols` is filled on the first whole row and
// reused afterwards, so the caller must keep one per statement and start it empty. Projected rows
// do not use it.
Result<bool, DbError> read_entity_row(Statement& st, const std::vector<std::string>& columns,
                                      std::optional<EntityColumns>& cols, Entity& e) {
  if (!columns.empty()) {
    auto r = entity_from_projected_row(st, columns);
    if (!r) {
      note_unreadable_row(r.error().display());
      return false;
    }
    e = std::move(r).value();
    return true;
  }
  // A failure to resolve the columns concerns the statement and not one row, so it is an error
  // instead of a skipped row.
  if (!cols) {
    auto r = EntityColumns::resolve(st);
    if (!r) return Err<DbError>{mapping_failure(r.error())};
    cols = *r;
  }
  if (auto r = entity_read_row(st, *cols, e); !r) {
    note_unreadable_row(r.error().display());
    return false;
  }
  return true;
}

// Whole rows are written to JSON straight from the statement, without filling `e`; only projected
// rows pass through the entity. The result has the same three meanings as in read_entity_row, and
// when it is false `out` is as it was before the call.
Result<bool, DbError> append_entity_row(Statement& st, const std::vector<std::string>& columns,
                                        std::optional<EntityColumns>& cols, Entity& e, bool comma, std::string& out) {
  if (!columns.empty()) {
    auto read = read_entity_row(st, columns, cols, e);
    // Nothing has been appended yet, so a skipped or failed row can be passed on without any
    // clean-up. The comma is written only after the row has been read.
    if (!read || !*read) return read;
    if (comma) out += ',';
    entity_to_json(e, out);
    return true;
  }
  if (!cols) {
    auto r = EntityColumns::resolve(st);
    if (!r) return Err<DbError>{mapping_failure(r.error())};
    cols = *r;
  }
  // The row is written piece by piece and may fail halfway. Cutting back to this mark removes the
  // partial object together with its comma, so the array stays valid JSON.
  const std::size_t mark = out.size();
  if (comma) out += ',';
  if (auto r = entity_row_to_json(st, *cols, out); !r) {
    out.resize(mark);
    note_unreadable_row(r.error().display());
    return false;
  }
  return true;
}

// ---- readers (public) --------------------------------------------------------

Result<FilterValue, std::string> read_filter_value(Cursor& c) {
  // Numbers, booleans and text all become values for an equality test. true is stored as the
  // integer 1 and false as 0, as SQLite has no boolean type. Null is a condition of its own, IS
  // NULL, and differs from a key that is absent, which leaves the field unfiltered.
  auto k = c.peek();
  if (!k) return err(k.error());
  switch (*k) {
    case Kind::Null: c.take_null(); return FilterValue{FilterValue::Null{}};
    case Kind::Bool: return FilterValue{FilterValue::Integer{c.take_bool() ? 1 : 0}};
    case Kind::String: return FilterValue{FilterValue::Text{c.take_string()}};
    case Kind::NegInt: return FilterValue{FilterValue::Integer{c.take_negint()}};
    case Kind::UInt: {
      // SQLite integers are signed 64-bit: 9223372036854775807 passes, and 9223372036854775808 is
      // refused instead of turning negative in the cast.
      if (c.peeked_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        c.take_uint();
        return err(c.error("integer overflow in filter value"));
      }
      return FilterValue{FilterValue::Integer{static_cast<std::int64_t>(c.take_uint())}};
    }
    case Kind::Object: {
      // Unknown keys are skipped, not refused, so they do not decide the outcome. The object is
      // judged only once all its keys are read.
      if (auto r = c.begin_object(); !r) return err(r.error());
      std::optional<std::string> prefix;
      bool not_null = false;
      std::string key;
      for (;;) {
        auto more = c.next_key(key);
        if (!more) return err(more.error());
        if (!*more) break;
        if (key == "$prefix") {
          auto s = read_string(c);
          if (!s) return err(std::move(s).error());
          prefix = std::move(s).value();
        } else if (key == "$notNull") {
          auto b = read_bool(c);
          if (!b) return err(std::move(b).error());
          not_null = *b;
        } else if (auto r = c.skip(); !r) {
          return err(r.error());
        }
      }
      // $prefix wins when both are present, whatever their order. {"$notNull": false} alone asks
      // for nothing and falls through to the error, as does an empty object.
      if (prefix) return FilterValue{FilterValue::Prefix{std::move(*prefix)}};
      if (not_null) return FilterValue{FilterValue::NotNull{}};
      return err(c.error("filter object must contain $prefix or $notNull: true"));
    }
    default: return err(c.type_error(FILTER_VALUE_EXPECTED));
  }
}

Result<Filter, std::string> read_filter(const nlohmann::json& v) {
  auto c = Cursor::over_value(v);
  Filter f;
  json_strict::RecordShape shape{"Filter", FILTER_KEYS, {}, ALL_TRUE, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    // The value fields share this branch; a null pointer leaves the two special keys. Index 8 is
    // taken next, so the last line is reached for includeDeleted alone.
    if (FilterValue* fv = filter_value_field(f, i)) return store(read_filter_value(cc), [&](FilterValue x) { *fv = std::move(x); });
    if (i == 8) return store(read_ids(cc), [&](auto x) { f.ids = std::move(x); });
    return store(read_bool(cc), [&](bool b) { f.includeDeleted = b; });
  });
  if (!r) return err(r.error());
  return f;
}

Result<SortOrder, std::string> read_sort_order(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 2> KEYS = {"field", "direction"};
  static constexpr std::array<bool, 2> REQUIRED = {true, true};
  static constexpr std::array<std::string_view, 2> DIRECTIONS = {"asc", "desc"};
  auto c = Cursor::over_value(v);
  SortOrder s;
  // Accepts both "asc" and {"asc": null}. An object is considered only when it holds exactly one
  // entry; one with none or two gets the general type error.
  auto read_direction = [&](Cursor& cc) -> Status {
    auto k = cc.peek();
    if (!k) return err(k.error());
    std::string name;
    if (*k == Kind::String) {
      name = cc.take_string();
    } else if (*k == Kind::Object && cc.next_size() == std::optional<std::size_t>(1)) {
      // The enumeration's object form: {"asc": null}.
      if (auto r = cc.begin_object(); !r) return r;
      auto more = cc.next_key(name);
      if (!more) return err(more.error());
      auto nk = cc.peek();
      if (!nk) return err(nk.error());
      // The name is tested before its value, so {"up": 1} is reported as an unknown variant and
      // not as a value of the wrong type.
      if (name != "asc" && name != "desc") return err(json_strict::unknown_variant(name, DIRECTIONS));
      if (*nk != Kind::Null) return err(cc.type_error("unit variant"));
      cc.take_null();
      std::string rest;
      // Asking for another key moves the cursor past the end of the object. Without this step the
      // enclosing record would go on reading from inside it. next_size has already established
      // that no second key follows.
      auto end = cc.next_key(rest);
      if (!end) return err(end.error());
    } else {
      return err(cc.type_error("enum SortDirection"));
    }
    if (name == "asc") s.direction = SortDirection::Asc;
    else if (name == "desc") s.direction = SortDirection::Desc;
    else return err(json_strict::unknown_variant(name, DIRECTIONS));
    return {};
  };
  json_strict::RecordShape shape{"SortOrder", KEYS, REQUIRED, {}, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    if (i == 0) return store(read_string(cc), [&](std::string x) { s.field = std::move(x); });
    return read_direction(cc);
  });
  if (!r) return err(r.error());
  return s;
}

// Both keys are optional, and null counts as absent. An offset without a limit is a valid page;
// build_entity_query gives it its own form.
Result<Pagination, std::string> read_pagination(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 2> KEYS = {"limit", "offset"};
  auto c = Cursor::over_value(v);
  Pagination p;
  json_strict::RecordShape shape{"Pagination", KEYS, {}, {}, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    return store(read_opt_u32(cc), [&](std::optional<std::uint32_t> x) { (i == 0 ? p.limit : p.offset) = x; });
  });
  if (!r) return err(r.error());
  return p;
}

// ---- the compiler ----------------------------------------------------------

Result<CompiledQuery, DbError> build_entity_query(const Filter& filter, const std::optional<Pagination>& page,
                                                  const std::optional<SortOrder>& sort, const Projection& projection) {
  // Conditions and parameters are appended side by side in one fixed order. The placeholders are
  // bare "?" marks and are bound by position, so a condition added with its value out of step
  // would shift all later ones.
  CompiledQuery q;
  std::vector<std::string> conds;
  add_condition("workspaceId", filter.workspaceId, conds, q.params);
  add_condition("userId", filter.userId, conds, q.params);
  add_condition("parentId", filter.parentId, conds, q.params);
  add_condition("rootId", filter.rootId, conds, q.params);
  add_condition("path", filter.path, conds, q.params);
  add_condition("name", filter.name, conds, q.params);
  add_condition("fileType", filter.fileType, conds, q.params);
  add_condition("kind", filter.kind, conds, q.params);
  add_condition("deletedAt", filter.deletedAt, conds, q.params);
  if (filter.ids) {
    if (filter.ids->empty()) {
      // An id list that is present but empty must match nothing. Leaving the condition out would
      // return the whole table, and this form needs no parameter.
      conds.emplace_back("1 = 0");
    } else {
      // One JSON array however long the list: far below the parameter limit.
      conds.emplace_back("id IN (SELECT value FROM json_each(?))");
      // With ids ["a","b"] the single parameter is the text ["a","b"], which json_each unfolds
      // into two rows. The order of the list does not affect the order of the answer.
      q.params.emplace_back(json_write::dump(nlohmann::json(*filter.ids)));
    }
  }
  // Trashed rows are hidden unless the caller says something about them. A filter on deletedAt of
  // any form replaces this default, so {"$notNull": true} lists only trashed rows, and
  // includeDeleted makes no difference then.
  if (filter.deletedAt.is_unset() && !filter.includeDeleted) conds.emplace_back("deletedAt IS NULL");

  std::string where;
  if (!conds.empty()) {
    where = "WHERE ";
    for (std::size_t i = 0; i < conds.size(); ++i) {
      if (i) where += " AND ";
      where += conds[i];
    }
  }

  std::string order;
  if (sort) {
    bool known = false;
    for (auto f : SORT_FIELDS) known = known || f == sort->field;
    // An unknown field fails the query instead of being ignored. Without a sort there is no ORDER
    // BY, and the order of the rows is then up to SQLite.
    if (!known) return Err<DbError>{DbError::other("invalid sort field: " + sort->field)};
    order = fmt::format(" ORDER BY {} {}", sort->field, sort->direction == SortDirection::Asc ? "ASC" : "DESC");
  }

  std::string limit;
  if (page) {
    // The numbers are unsigned integers, so they can be written into the text and add no
    // parameter. SQLite takes OFFSET only after a LIMIT, which is why an offset alone gets LIMIT
    // -1, meaning no limit: offset 20 gives " LIMIT -1 OFFSET 20".
    if (page->limit && page->offset) limit = fmt::format(" LIMIT {} OFFSET {}", *page->limit, *page->offset);
    else if (page->limit) limit = fmt::format(" LIMIT {}", *page->limit);
    else if (page->offset) limit = fmt::format(" LIMIT -1 OFFSET {}", *page->offset);
  }

  auto cols = projection_columns(projection);
  if (!cols) return Err<DbError>{std::move(cols).error()};
  q.columns = std::move(cols).value();
  const std::string list = q.columns.empty() ? std::string("*") : join(q.columns);
  q.sql = fmt::format("SELECT {} FROM entities {}{}{}", list, where, order, limit);
  // Only an unpaged query gets a count, because count(*) over the same WHERE would ignore the
  // page: a page of 50 out of 100,000 rows would reserve room for all of them.
  if (limit.empty()) q.count_sql = fmt::format("SELECT count(*) FROM entities {}", where);
  return q;
}

Result<std::vector<Entity>, DbError> compile_entity_filter(Connection& conn, const Filter& filter,
                                                           const std::optional<Pagination>& page,
                                                           const std::optional<SortOrder>& sort,
                                                           const Projection& projection) {
  auto q = build_entity_query(filter, page, sort, projection);
  if (!q) return Err<DbError>{std::move(q).error()};
  auto st = prepare_bound(conn, *q);
  if (!st) return Err<DbError>{std::move(st).error()};
  return collect_rows(*st, q->columns);
}

Result<void, DbError> compile_entity_filter_json(Connection& conn, const Filter& filter,
                                                 const std::optional<Pagination>& page,
                                                 const std::optional<SortOrder>& sort, const Projection& projection,
                                                 std::string& out) {
  // Emptied before anything can fail, so a refused sort field does not leave the text of an
  // earlier answer in the buffer.
  out.clear();
  auto q = build_entity_query(filter, page, sort, projection);
  if (!q) return Err<DbError>{std::move(q).error()};
  auto st = prepare_bound(conn, *q);
  if (!st) return Err<DbError>{std::move(st).error()};
  // Counted on the same connection while the listing runs: one snapshot.
  return write_rows_json(*st, q->columns, out, [&] { return count_rows(conn, *q); });
}

Result<std::string, DbError> get_many_entities(WorkspaceDb& db, const Filter& filter,
                                               const std::optional<Pagination>& page,
                                               const std::optional<SortOrder>& sort, const Projection& projection) {
  // The guard holds the reader until the function returns, after the whole list has been written.
  // The statement lives inside the call below and is gone by then.
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  std::string out;
  if (auto r = compile_entity_filter_json(**reader, filter, page, sort, projection, out); !r)
    return Err<DbError>{std::move(r).error()};
  return out;
}

// ---- one by id ---------------------------------------------------------------

Result<std::optional<Entity>, DbError> get_entity_by_id(Connection& conn, std::string_view id) {
  using Out = std::optional<Entity>;
  // Answers live rows only, so a trashed id looks the same as an unknown one.
  auto st = conn.prepare("SELECT * FROM entities WHERE id = ?1 AND deletedAt IS NULL LIMIT 1");
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, id); !r) return Err<DbError>{std::move(r).error()};
  auto more = st->step();
  if (!more) return Err<DbError>{std::move(more).error()};
  if (!*more) return Out{};
  // Unlike in the lists, a row that cannot be read is an error here: there are no other rows to
  // answer with, and an empty result would claim that the id does not exist.
  auto e = entity_from_row(*st);
  if (!e) return Err<DbError>{std::move(e).error()};
  return Out(std::move(e).value());
}

Result<std::optional<Entity>, DbError> read_entity_by_id(WorkspaceDb& db, std::string_view id) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  return get_entity_by_id(**reader, id);
}

// ---- trash -------------------------------------------------------------------

Result<std::string, DbError> list_trashed_entities(WorkspaceDb& db, const Projection& projection,
                                                   std::string_view workspace_id) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  auto cols = projection_columns(projection);
  if (!cols) return Err<DbError>{std::move(cols).error()};
  const std::string list = cols->empty() ? std::string("*") : join(*cols);
  // The columns come from projection_columns, so they can stand in the text, while the workspace
  // id is bound. No page or count is involved, and write_rows_json lets the buffer grow by itself.
  auto st = (*reader)->prepare(
      fmt::format("SELECT {} FROM entities WHERE workspaceId = ?1 AND deletedAt IS NOT NULL", list));
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, workspace_id); !r) return Err<DbError>{std::move(r).error()};
  std::string out;
  if (auto r = write_rows_json(*st, *cols, out); !r) return Err<DbError>{std::move(r).error()};
  return out;
}

// ---- thumbnail extensions ------------------------------------------------------

Result<std::unordered_map<std::string, std::optional<std::string>>, DbError> lookup_thumbnail_exts(
    WorkspaceDb& db, const std::vector<std::string>& ids) {
  using Map = std::unordered_map<std::string, std::optional<std::string>>;
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  // One value for the whole list: SQLite refuses more than 32,766 parameters.
  std::string list = "[";
  // About 40 bytes an id is only an estimate: longer ids, or ones with escapes, make the string
  // grow again without changing the result.
  list.reserve(ids.size() * 40 + 2);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k > 0) list += ',';
    append_json_string(ids[k], list);
  }
  list += ']';
  auto st = (*reader)->prepare(
      "SELECT id, thumbnailExt FROM entities WHERE id IN (SELECT value FROM json_each(?1)) AND deletedAt IS NULL");
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, list); !r) return Err<DbError>{std::move(r).error()};
  Map map;
  map.reserve(ids.size());
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) return map;
    // SQLite may reuse the text of a row on the next step, so both values are copied into strings
    // before the loop goes on.
    auto id = st->get_text(0);
    if (!id) return Err<DbError>{std::move(id).error()};
    auto ext = st->get_optional_text(1);
    if (!ext) return Err<DbError>{std::move(ext).error()};
    // A live image without an extension is kept with an empty value, while an unknown or trashed
    // id has no entry at all. Callers can therefore tell the two apart.
    map.insert_or_assign(std::string(*id), ext->has_value() ? std::optional<std::string>(std::string(**ext))
                                                            : std::optional<std::string>{});
  }
}

}  // namespace lumora::db

// ---- commands ----------------------------------------------------------------

namespace lumora::db::commands {

namespace {

using dispatch::Mode;
using dispatch::RawJson;
using dispatch::arg;
using dispatch::inject;
using dispatch::opt;

// Kind and file type that a list command imposes whatever the caller's filter says; an empty field
// imposes nothing. The views must point at text that outlives the registered handler, as the
// literals in the command tables do.
struct Forced {
  std::optional<std::string_view> kind;
  std::optional<std::string_view> file_type;
};

// Size of one part of a streamed list answer.
constexpr std::size_t LIST_PART_BYTES = 256 * 1024;

// One list read in progress: the database, the reader it holds and the
// statement on it (destroyed in the reverse order, statement first).
struct EntityListCursor {
  WorkspaceDbHandle db;
  std::optional<WorkspaceDb::Guard> reader;
  std::vector<std::string> columns;
  std::optional<Statement> st;
  std::optional<EntityColumns> cols;
  Entity e;
  // These carry the state of the JSON from one part to the next: whether the opening bracket is
  // out, and whether the next row needs a comma before it.
  bool opened = false, any_row = false;
  // Releases by hand in the same order as destruction: the statement uses the reader's connection,
  // and the reader belongs to the database. It runs as soon as the rows end or fail, so the reader
  // does not wait for the transport to drop the callback.
  void close() {
    st.reset();
    reader.reset();
    db.reset();
  }
};

// The rows of a list read as JSON (a list of 100,000 rows is about 100 MB
// of text). When the caller sends answers in parts (the transport), the
// rows after the first part are produced while the connection sends them;
// every other caller gets the list whole. A bad filter, a missing database
// or a failure within the first part is a failure answer; a failure after
// it ends the answer (see the transport).
Result<RawJson, std::string> stream_entity_list(DbCell& cell, const HelperTexts& texts,
                                                               const Filter& filter,
                                                               const std::optional<Pagination>& page,
                                                               const std::optional<SortOrder>& sort,
                                                               const Projection& projection) {
  auto handle = take_handle(cell, texts);
  if (!handle) return err(std::move(handle).error());
  // The callback below can outlive this call, so everything it reads from sits in one shared
  // cursor. Early returns drop the cursor, and the reader goes with it.
  auto c = std::make_shared<EntityListCursor>();
  c->db = std::move(handle).value();
  auto reader = c->db->checkout_reader();
  if (!reader) return err(helper_failure(reader.error(), texts));
  c->reader.emplace(std::move(reader).value());
  auto q = build_entity_query(filter, page, sort, projection);
  if (!q) return err(helper_failure(q.error(), texts));
  auto st = prepare_bound(**c->reader, *q);
  if (!st) return err(helper_failure(st.error(), texts));
  // q->sql and the parameters are no longer needed once the statement is bound, but the columns
  // are read for each row and must move into the cursor.
  c->columns = std::move(q->columns);
  c->st.emplace(std::move(st).value());
  // Only the address is captured, so the texts must outlive the whole answer and not just this
  // call.
  const HelperTexts* t = &texts;
  platform::AnswerRest rows = [c, t](std::string& out) -> Result<bool, std::string> {
    // False means that the list is complete. After close() there is no statement, so a further
    // call adds nothing and gives the same answer.
    if (!c->st) return false;
    if (!c->opened) {
      out += '[';
      c->opened = true;
    }
    const std::size_t start = out.size();
    // The size is measured from `start` because `out` may already hold earlier parts. The test
    // comes before each row, so a part can exceed 256 KiB by what the last row adds, and a row is
    // never split between parts.
    while (out.size() - start < LIST_PART_BYTES) {
      auto more = c->st->step();
      if (!more) {
        // The cursor is closed on failure too, and the closing bracket is not written, so a broken
        // list cannot pass for a complete one.
        c->close();
        return err(helper_failure(more.error(), *t));
      }
      if (!*more) {
        out += ']';
        c->close();
        return false;
      }
      auto wrote = append_entity_row(*c->st, c->columns, c->cols, c->e, c->any_row, out);
      if (!wrote) {
        c->close();
        return err(helper_failure(wrote.error(), *t));
      }
      // Set only when a row was really written. It is kept in the cursor, so the first row of the
      // second part gets the comma that joins it to the last row of the first.
      if (*wrote) c->any_row = true;
    }
    // True says only that the part is full. If the rows happen to end exactly here, the next call
    // appends just the closing bracket.
    return true;
  };
  RawJson first;
  // The first part is made before anything is handed over, so early failures can still become an
  // ordinary error answer. A list that fits in it is finished here, with its reader already given
  // back.
  auto more = rows(first.text);
  if (!more) return err(std::move(more).error());
  if (!*more) return first;
  if (platform::caller_sends_answer_rest()) {
    // From here on the callback owns the cursor, and the reader stays checked out until the rows
    // end, a step fails or the callback is dropped.
    platform::leave_answer_rest(std::move(rows));
    return first;
  }
  if (auto whole = platform::finish_answer_rest(rows, first.text); !whole) return err(std::move(whole).error());
  return first;
}

template <class State>
auto get_many_handler(Forced forced) {
  // One template serves both databases: the state type decides whose cell is read and which error
  // texts apply.
  return [forced](State& state, std::optional<Filter> filter, std::optional<Pagination> page,
                  std::optional<SortOrder> sort, Projection projection) -> Result<RawJson, std::string> {
    // No filter is the same as an empty one, which lists all live rows of the table, subject to
    // the forced values below.
    Filter f = filter ? std::move(*filter) : Filter{};
    // Forced values overwrite what the caller sent: db_get_many_image called with kind "tag" still
    // lists files of type image.
    if (forced.kind) f.kind = FilterValue::text(std::string(*forced.kind));
    if (forced.file_type) f.fileType = FilterValue::text(std::string(*forced.file_type));
    if constexpr (std::is_same_v<State, WorkspaceDbState>)
      return stream_entity_list(*state.cell, WORKSPACE_TEXTS, f, page, sort, projection);
    else
      return stream_entity_list(*state.cell, PROFILE_TEXTS, f, page, sort, projection);
  };
}

// A missing entity is the JSON text null, a successful answer and not an error.
RawJson entity_or_null(const std::optional<Entity>& e) {
  RawJson out;
  if (!e) out.text = "null";
  else entity_to_json(*e, out.text);
  return out;
}

using Match = bool (*)(const Entity&);

template <EntityKind K>
bool is_kind(const Entity& e) {
  return e.kind == K;
}
// Canvases and images share the File kind and differ in fileType alone. A file without a fileType
// is neither.
bool is_image(const Entity& e) { return e.kind == EntityKind::File && e.fileType == std::optional<std::string>("image"); }
bool is_canvas(const Entity& e) {
  return e.kind == EntityKind::File && e.fileType == std::optional<std::string>("canvas");
}

// The row is read by id first and matched afterwards. A row of another type answers null, just
// like an unknown id, so asking for a tag through db_get_one_image is no error.
auto get_one_handler(Match match) {
  return [match](WorkspaceDbState& state, std::string id) -> Result<RawJson, std::string> {
    auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return read_entity_by_id(db, id); });
    if (!r) return err(std::move(r).error());
    if (*r && !match(**r)) return RawJson{"null"};
    return entity_or_null(*r);
  };
}

// One database of the two: the handle, or nullopt with `failed` set on a
// poisoned lock.
WorkspaceDbHandle handle_of(DbCell& cell, bool& poisoned) {
  // The handle is copied under the lock, and the lock is released on return, so no query runs
  // while it is held. A null handle has two meanings: with `poisoned` set the lock is unusable,
  // otherwise no database is open. The flag is written on every call and can be reused.
  auto g = cell.lock();
  poisoned = g.poisoned();
  if (poisoned) return nullptr;
  return *g;
}

// The workspace database is asked first, and the profile database only when the first is closed or
// has no such live row. If the id were in both, the workspace's row would win.
Result<RawJson, std::string> get_one_by_id(WorkspaceDbState& ws_state, ProfileDbState& profile_state,
                                           const std::string& id) {
  bool poisoned = false;
  // Takes the handle by value, so the database stays alive for the length of the read. The
  // detailed error goes to the log under the given tag, and the caller gets the text made by
  // db_error_message.
  auto lookup = [&](WorkspaceDbHandle handle, std::string_view tag) -> Result<std::optional<Entity>, std::string> {
    auto r = read_entity_by_id(*handle, id);
    if (!r) {
      log::error(GET_TARGET, "[db_get_one_by_id {}] {}", tag, r.error().debug());
      return err(db_error_message(r.error(), "lookup failed"));
    }
    return std::move(r).value();
  };
  {
    WorkspaceDbHandle ws = handle_of(*ws_state.cell, poisoned);
    if (poisoned) return err(std::string("db lock poisoned"));
    if (ws) {
      auto r = lookup(std::move(ws), "workspace");
      // A failed workspace lookup ends the command. Going on to the profile could answer null for
      // an entity whose row merely could not be read.
      if (!r) return err(std::move(r).error());
      if (*r) return entity_or_null(*r);
    }
  }
  WorkspaceDbHandle profile = handle_of(*profile_state.cell, poisoned);
  if (poisoned) return err(std::string("db lock poisoned"));
  // With no profile open, nothing is left to search. This makes the answer null even when neither
  // database is open, where the other read commands go through helpers that can fail.
  if (!profile) return RawJson{"null"};
  auto r = lookup(std::move(profile), "profile");
  if (!r) return err(std::move(r).error());
  return entity_or_null(*r);
}

Result<RawJson, std::string> get_trash(WorkspaceDbState& state, std::string workspace_id, Projection projection) {
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return list_trashed_entities(db, projection, workspace_id); });
  if (!r) return err(std::move(r).error());
  return RawJson{std::move(r).value()};
}

Result<RawJson, std::string> get_thumbnail_exts(WorkspaceDbState& state, std::vector<std::string> ids) {
  // Answered before the database is asked for, so an empty list succeeds even when no workspace is
  // open.
  if (ids.empty()) return RawJson{"{}"};
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return lookup_thumbnail_exts(db, ids); });
  if (!r) return err(std::move(r).error());
  RawJson out;
  out.text += '{';
  bool first = true;
  // The map has no fixed order, so the keys come out in arbitrary order, and an id given twice
  // appears once. For a live "a" with extension "webp" and a live "b" without one, the answer
  // holds "a":"webp" and "b":null.
  for (const auto& [id, ext] : *r) {
    if (!first) out.text += ',';
    first = false;
    append_json_string(id, out.text);
    out.text += ':';
    if (ext) append_json_string(*ext, out.text);
    else out.text += "null";
  }
  out.text += '}';
  return out;
}

}  // namespace

void register_read_commands(dispatch::CommandRegistry& reg) {
  struct ManyRow {
    std::string_view name;
    Forced forced;
  };
  // Each row turns into a command with its own forced values. Empty braces leave a value to the
  // caller: db_get_many_any forces nothing, and db_get_many_file fixes the kind but lists images
  // and canvases alike.
  static constexpr std::array<ManyRow, 11> WORKSPACE_MANY = {{
      {"db_get_many_any", {}},
      {"db_get_many_canvas", {"file", "canvas"}},
      {"db_get_many_creator", {"creator", {}}},
      {"db_get_many_directory", {"directory", {}}},
      {"db_get_many_file", {"file", {}}},
      {"db_get_many_image", {"file", "image"}},
      {"db_get_many_tag", {"tag", {}}},
      {"db_get_many_tag_color_group", {"tagColorGroup", {}}},
      {"db_get_many_tag_group", {"tagGroup", {}}},
      {"db_get_many_tag_hierarchy", {"tagHierarchy", {}}},
      {"db_get_many_tag_link", {"tagLink", {}}},
  }};
  for (const auto& row : WORKSPACE_MANY) {
    reg.add(Mode::Async, row.name, get_many_handler<WorkspaceDbState>(row.forced),
            inject<WorkspaceDbState>("state"), opt<Filter>("filter"), opt<Pagination>("pagination"),
            opt<SortOrder>("sort"), opt<std::vector<std::string>>("projection"));
  }
  // Users and workspaces are read from the profile database, so these two rows need the other
  // state type and cannot join the table above.
  static constexpr std::array<ManyRow, 2> PROFILE_MANY = {{
      {"db_get_many_user", {"user", {}}},
      {"db_get_many_workspace", {"workspace", {}}},
  }};
  for (const auto& row : PROFILE_MANY) {
    reg.add(Mode::Async, row.name, get_many_handler<ProfileDbState>(row.forced), inject<ProfileDbState>("state"),
            opt<Filter>("filter"), opt<Pagination>("pagination"), opt<SortOrder>("sort"),
            opt<std::vector<std::string>>("projection"));
  }

  struct OneRow {
    std::string_view name;
    Match match;
  };
  // These pair a name with a test on the entity already read, whereas the list commands put their
  // restriction into the SQL. A new kind needs an entry in both tables to be readable both ways.
  const std::array<OneRow, 9> ONE = {{
      {"db_get_one_directory", &is_kind<EntityKind::Directory>},
      {"db_get_one_image", &is_image},
      {"db_get_one_canvas", &is_canvas},
      {"db_get_one_tag", &is_kind<EntityKind::Tag>},
      {"db_get_one_creator", &is_kind<EntityKind::Creator>},
      {"db_get_one_tag_hierarchy", &is_kind<EntityKind::TagHierarchy>},
      {"db_get_one_tag_group", &is_kind<EntityKind::TagGroup>},
      {"db_get_one_tag_link", &is_kind<EntityKind::TagLink>},
      {"db_get_one_tag_color_group", &is_kind<EntityKind::TagColorGroup>},
  }};
  for (const auto& row : ONE) {
    reg.add(Mode::Async, row.name, get_one_handler(row.match), inject<WorkspaceDbState>("state"),
            arg<std::string>("id"));
  }
  // The two databases are injected under different names because this is the one command here that
  // searches both.
  reg.add(Mode::Async, "db_get_one_by_id", get_one_by_id, inject<WorkspaceDbState>("wsState"),
          inject<ProfileDbState>("profileState"), arg<std::string>("id"));
  reg.add(Mode::Async, "db_get_trash", get_trash, inject<WorkspaceDbState>("state"), arg<std::string>("workspaceId"),
          opt<std::vector<std::string>>("projection"));
  reg.add(Mode::Async, "db_get_thumbnail_exts", get_thumbnail_exts, inject<WorkspaceDbState>("state"),
          arg<std::vector<std::string>>("ids"));

  register_count_commands(reg);
}

}  // namespace lumora::db::commands
