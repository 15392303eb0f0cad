/*
 * Counts the live rows of one workspace in SQLite and offers the results as asynchronous commands.
 * The query functions assemble SQL whose `?` marks depend on which filters are given, and the
 * values are then bound in that same order, so the clause text and the binding must change
 * together. Some queries give a single number, others a map keyed by parent or folder id, and one
 * only asks whether a row exists. The command handlers borrow a reader connection, run one query
 * function on it, and return the plain value or the map written out as JSON.
 */
#include "db/commands/counts.hpp"

#include <chrono>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "db/commands/helpers.hpp"
#include "db/entity_json.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/log.hpp"

namespace lumora::db {

namespace {

// The planner, left alone, may take the path index or the non-partial
// parent index, which need the table row for every counted row; these
// name the covering live-row index instead.
constexpr std::string_view BY_TYPE = "FROM entities INDEXED BY idx_workspace_kind_filetype_live";
// INDEXED BY is a demand, not a hint: SQLite refuses to prepare the statement when the named index
// is absent or cannot serve the query. A changed WHERE clause or index definition therefore shows
// up as a prepare error, not as a slow query.
constexpr std::string_view BY_PARENT = "FROM entities INDEXED BY idx_workspace_kind_parent_live";

// For n = 3 this gives "?, ?, ?". Zero gives an empty string, so callers test for an empty list
// before they put the result inside IN (...).
std::string placeholders(std::size_t n) {
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

// An absent list and an empty one both mean "no filter". The clause builders and bind_values share
// this test, which keeps the number of marks equal to the number of values.
bool given(const std::optional<Strings>& v) { return v && !v->empty(); }

// The single counts' kind clause: "kind = ?" for one, the IN form for more.
std::string kind_clause(const Strings& kinds) {
  // Needs at least one kind; both single counts return 0 earlier for an empty list. The text has
  // no leading AND because this clause is always present.
  return kinds.size() == 1 ? std::string("kind = ?") : "kind IN (" + placeholders(kinds.size()) + ")";
}
// Brings its own leading " AND ", so the empty string returned for "no filter" can be appended
// without leaving a dangling operator.
std::string single_file_type_clause(const std::optional<Strings>& types) {
  if (!given(types)) return {};
  if (types->size() == 1) return " AND fileType = ?";
  return " AND fileType IN (" + placeholders(types->size()) + ")";
}
// The map counts use the IN form even for one value.
std::string kind_filter(const std::optional<Strings>& kinds) {
  return given(kinds) ? " AND kind IN (" + placeholders(kinds->size()) + ")" : std::string();
}
std::string file_type_filter(const std::optional<Strings>& types) {
  return given(types) ? " AND fileType IN (" + placeholders(types->size()) + ")" : std::string();
}

// Binds the workspace id, an optional parent, kinds and file types in order.
DbStatus bind_values(Statement& st, std::string_view workspace_id, const std::optional<std::string>* parent,
                     const Strings* kinds, const std::optional<Strings>& types) {
  // SQLite numbers parameters from 1, and `i` is always the next free position. With a workspace,
  // a parent and two kinds it ends at 5, so i - 1 = 4 values were bound.
  int i = 1;
  if (auto r = st.bind_text(i++, workspace_id); !r) return r;
  // Two different absences bind nothing here: a null pointer means the query has no parent value
  // to take, and a pointer to an empty optional means the text says `parentId IS NULL`, which has
  // no mark.
  if (parent && *parent)
    if (auto r = st.bind_text(i++, **parent); !r) return r;
  if (kinds)
    for (const auto& k : *kinds)
      if (auto r = st.bind_text(i++, k); !r) return r;
  if (given(types))
    for (const auto& t : *types)
      if (auto r = st.bind_text(i++, t); !r) return r;
  // SQLite reads an unbound parameter as NULL, and a comparison with NULL matches no row, so a
  // mismatch would pass for a count of 0. Comparing the totals turns it into an error.
  if (i - 1 != st.parameter_count())
    return Err<DbError>{DbError::sqlite(SqliteError::condition(
        SqliteError::Kind::InvalidParameterCount,
        fmt::format("wrong number of parameters: {} bound, {} expected", i - 1, st.parameter_count())))};
  return {};
}

// Runs a query that yields one number: prepare, bind, a single step, then column 0. COUNT(*)
// without GROUP BY gives one row even when nothing matches, so the no-row branch guards against
// other SQL being passed in.
Result<std::int64_t, DbError> one_count(Connection& conn, const std::string& sql, std::string_view workspace_id,
                                        const std::optional<std::string>* parent, const Strings& kinds,
                                        const std::optional<Strings>& types) {
  auto st = conn.prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = bind_values(*st, workspace_id, parent, &kinds, types); !r) return Err<DbError>{std::move(r).error()};
  auto more = st->step();
  if (!more) return Err<DbError>{std::move(more).error()};
  if (!*more)
    return Err<DbError>{DbError::sqlite(SqliteError::condition(SqliteError::Kind::QueryReturnedNoRows,
                                                               "query returned no rows"))};
  return st->get_int64(0);
}

}  // namespace

Result<std::int64_t, DbError> count_by_workspace(Connection& conn, std::string_view workspace_id,
                                                 const Strings& kinds, const std::optional<Strings>& file_types) {
  // Besides saving the query, this keeps kind_clause from writing an empty IN list.
  if (kinds.empty()) return std::int64_t{0};
  const std::string sql = fmt::format("SELECT COUNT(*) {} WHERE workspaceId = ? AND deletedAt IS NULL AND {}{}",
                                      BY_TYPE, kind_clause(kinds), single_file_type_clause(file_types));
  return one_count(conn, sql, workspace_id, nullptr, kinds, file_types);
}

Result<std::int64_t, DbError> count_by_parent(Connection& conn, std::string_view workspace_id,
                                              const std::optional<std::string>& parent_id, const Strings& kinds,
                                              const std::optional<Strings>& file_types) {
  if (kinds.empty()) return std::int64_t{0};
  // In SQL `parentId = NULL` is never true, so the top level needs its own IS NULL form. Passing
  // &parent_id on lets bind_values make the same choice and skip the value.
  const std::string sql =
      fmt::format("SELECT COUNT(*) {} WHERE workspaceId = ? AND deletedAt IS NULL AND {} AND {}{}", BY_PARENT,
                  parent_id ? "parentId = ?" : "parentId IS NULL", kind_clause(kinds), single_file_type_clause(file_types));
  return one_count(conn, sql, workspace_id, &parent_id, kinds, file_types);
}

// SQLite does the grouping, so a parent without matching children has no entry at all. The parent
// row itself is not looked up: a key may name a parent that is deleted.
Result<CountMap, DbError> count_children_grouped(Connection& conn, std::string_view workspace_id,
                                                 const std::optional<Strings>& kinds,
                                                 const std::optional<Strings>& file_types) {
  const std::string sql = fmt::format(
      "SELECT parentId, COUNT(*) {} WHERE workspaceId = ? AND deletedAt IS NULL AND parentId IS NOT NULL{}{} GROUP BY "
      "parentId",
      BY_PARENT, kind_filter(kinds), file_type_filter(file_types));
  auto st = conn.prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  const Strings none;
  if (auto r = bind_values(*st, workspace_id, nullptr, given(kinds) ? &*kinds : &none, file_types); !r)
    return Err<DbError>{std::move(r).error()};
  CountMap map;
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) return map;
    auto parent = st->get_text(0);
    if (!parent) return Err<DbError>{std::move(parent).error()};
    auto n = st->get_int64(1);
    if (!n) return Err<DbError>{std::move(n).error()};
    // Column text lasts only until the next step, so the key is copied. GROUP BY yields each
    // parent once, hence nothing is overwritten.
    map.insert_or_assign(std::string(*parent), *n);
  }
}

// Works in two passes: load the live directories and link them by index, then stream the matching
// rows and add them to every directory above. If A holds directory B and B holds two files, an
// unfiltered call gives B = 2 and A = 3, as B itself counts; with kinds = file both get 2. The
// directory pass ignores the filters, since the chain is needed whatever is being counted.
Result<CountMap, DbError> count_all_descendants(Connection& conn, std::string_view workspace_id,
                                                const std::optional<Strings>& kinds,
                                                const std::optional<Strings>& file_types) {
  // Live directories, each given an index; parent[i] is the index of its
  // parent when that parent is itself a live directory of the workspace.
  auto dirs = conn.prepare(fmt::format(
      "SELECT id, parentId {} WHERE workspaceId = ? AND kind = 'directory' AND deletedAt IS NULL", BY_PARENT));
  if (!dirs) return Err<DbError>{std::move(dirs).error()};
  if (auto r = dirs->bind_text(1, workspace_id); !r) return Err<DbError>{std::move(r).error()};
  std::vector<std::string> ids;
  std::vector<std::optional<std::string>> parent_ids;
  for (;;) {
    auto more = dirs->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) break;
    auto id = dirs->get_text(0);
    if (!id) return Err<DbError>{std::move(id).error()};
    auto parent = dirs->get_optional_text(1);
    if (!parent) return Err<DbError>{std::move(parent).error()};
    ids.emplace_back(*id);
    parent_ids.push_back(*parent ? std::optional<std::string>(std::string(**parent)) : std::nullopt);
  }
  // The keys are views into the strings of `ids`, so that vector must neither grow nor lose its
  // strings while the index is in use.
  std::unordered_map<std::string_view, std::int32_t> index;
  index.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) index.emplace(ids[i], static_cast<std::int32_t>(i));
  // -1 ends a climb: the directory is at the top, or its parent is not a live directory here. Rows
  // below a deleted folder therefore add nothing to the folders above it.
  std::vector<std::int32_t> parent(ids.size(), -1);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!parent_ids[i]) continue;
    auto it = index.find(*parent_ids[i]);
    if (it != index.end()) parent[i] = it->second;
  }
  parent_ids.clear();

  // There is no ORDER BY, and none is needed for correctness: a parent that turns up again later
  // just starts another run, whose climb adds to the same counters.
  std::string sql = fmt::format("SELECT parentId {} WHERE workspaceId = ? AND deletedAt IS NULL", BY_PARENT);
  sql += kind_filter(kinds);
  sql += file_type_filter(file_types);
  auto rows = conn.prepare(sql);
  if (!rows) return Err<DbError>{std::move(rows).error()};
  const Strings none;
  if (auto r = bind_values(*rows, workspace_id, nullptr, given(kinds) ? &*kinds : &none, file_types); !r)
    return Err<DbError>{std::move(r).error()};

  // Rows come mostly grouped by parent (index order), so equal neighbours
  // are summed before one look-up; each run then climbs its chain once.
  std::vector<std::int64_t> counts(ids.size(), 0);
  // Holds the number of the last climb that visited each directory. Raising `walk` makes all marks
  // stale at once, so nothing has to be cleared between climbs; it is raised before first use, so
  // the initial 0 never reads as visited.
  std::vector<std::uint32_t> stamp(ids.size(), 0);
  std::uint32_t walk = 0;
  // Adds n to `from` and each live directory above it. A parent outside the index drops the run.
  // If A and B are each other's parent, a run of 3 under A adds 3 to A, then 3 to B, then finds A
  // stamped and stops.
  auto climb = [&](std::string_view from, std::int64_t n) {
    auto it = index.find(from);
    if (it == index.end()) return;
    ++walk;
    for (std::int32_t i = it->second; i >= 0 && stamp[i] != walk; i = parent[i]) {
      stamp[i] = walk;
      counts[i] += n;
    }
  };
  std::string run_parent;
  std::int64_t run = 0;
  // The column is read straight from the statement so its text can be compared in place and copied
  // only when the parent changes.
  sqlite3_stmt* raw = rows->raw();
  for (;;) {
    auto more = rows->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) break;
    const int type = sqlite3_column_type(raw, 0);
    // A top-level row has no directory above it to credit, and skipping it leaves the current run
    // intact.
    if (type == SQLITE_NULL) continue;
    if (type != SQLITE_TEXT) {
      auto t = rows->get_text(0);  // the reader's own type error
      return Err<DbError>{std::move(t).error()};
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
    // For parents A, A, B the run goes 1, 2; then B triggers climb(A, 2) and restarts it at 1.
    if (run > 0 && text == run_parent) {
      ++run;
      continue;
    }
    if (run > 0) climb(run_parent, run);
    run_parent.assign(text);
    run = 1;
  }
  // No later row arrives to flush the last run, so it is climbed here.
  if (run > 0) climb(run_parent, run);

  CountMap out;
  out.reserve(ids.size());
  // Moving the ids out invalidates the views in `index`, so this must follow the last climb.
  // Directories with no match stay in the map with 0.
  for (std::size_t i = 0; i < ids.size(); ++i) out.emplace(std::move(ids[i]), counts[i]);
  return out;
}

// Selects a constant with LIMIT 1, so SQLite can stop at the first match instead of counting the
// workspace.
Result<bool, DbError> workspace_has_entities(Connection& conn, std::string_view workspace_id) {
  auto st = conn.prepare(fmt::format(
      "SELECT 1 {} WHERE workspaceId = ?1 AND deletedAt IS NULL AND kind IN ('file', 'directory') LIMIT 1", BY_TYPE));
  if (!st) return Err<DbError>{std::move(st).error()};
  if (!st->bind_text(1, workspace_id)) return false;
  auto more = st->step();
  if (!more || !*more) return false;
  return st->get_int64(0).ok();
}

}  // namespace lumora::db

namespace lumora::db::commands {

namespace {

using dispatch::Mode;
using dispatch::RawJson;
using dispatch::arg;
using dispatch::inject;
using dispatch::opt;

constexpr std::string_view COUNTS_TARGET = "lumora_lib::db::commands::counts";

// Runs f on a checked-out reader that lives only as long as the inner call, so f must return data
// it owns, not views into a statement. The lambda's spelled-out return type lets the checkout
// error and f's own result share one type.
template <class F>
auto on_reader(WorkspaceDbState& state, F&& f) {
  return with_workspace_db(state, [&](WorkspaceDb& db) -> decltype(f(std::declval<Connection&>())) {
    auto reader = db.checkout_reader();
    if (!reader) return Err<DbError>{std::move(reader).error()};
    return f(**reader);
  });
}

// Writes the object directly as text. The 48 bytes per entry are only a reservation, and longer
// keys still fit. Key order follows the hash map, so callers can't rely on it; an empty map gives
// "{}".
RawJson map_json(const CountMap& map) {
  RawJson out;
  out.text.reserve(map.size() * 48 + 2);
  out.text += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out.text += ',';
    first = false;
    append_json_string(k, out.text);
    out.text += ':';
    out.text += std::to_string(v);
  }
  out.text += '}';
  return out;
}

Result<std::int64_t, std::string> by_workspace(WorkspaceDbState& state, std::string workspace_id, Strings kinds,
                                               std::optional<Strings> file_types) {
  // Answered before on_reader, so the 0 comes back without opening a database or taking a reader.
  if (kinds.empty()) return std::int64_t{0};
  return on_reader(state, [&](Connection& c) { return count_by_workspace(c, workspace_id, kinds, file_types); });
}

Result<std::int64_t, std::string> by_parent(WorkspaceDbState& state, std::string workspace_id,
                                            std::optional<std::string> parent_id, Strings kinds,
                                            std::optional<Strings> file_types) {
  if (kinds.empty()) return std::int64_t{0};
  return on_reader(state,
                   [&](Connection& c) { return count_by_parent(c, workspace_id, parent_id, kinds, file_types); });
}

Result<RawJson, std::string> children_grouped(WorkspaceDbState& state, std::string workspace_id,
                                              std::optional<Strings> kinds, std::optional<Strings> file_types) {
  // The map is complete when on_reader returns, so writing the JSON does not hold the reader.
  auto r = on_reader(state, [&](Connection& c) { return count_children_grouped(c, workspace_id, kinds, file_types); });
  if (!r) return err(std::move(r).error());
  return map_json(*r);
}

Result<RawJson, std::string> descendants(WorkspaceDbState& state, std::string workspace_id,
                                         std::optional<Strings> kinds, std::optional<Strings> file_types) {
  auto r = on_reader(state, [&](Connection& c) { return count_all_descendants(c, workspace_id, kinds, file_types); });
  if (!r) return err(std::move(r).error());
  return map_json(*r);
}

Result<bool, std::string> has_entities(WorkspaceDbState& state, std::string workspace_id) {
  // The time includes getting the database and the reader, not just the query, and it is logged
  // for failures too.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = on_reader(state, [&](Connection& c) { return workspace_has_entities(c, workspace_id); });
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  log::info(COUNTS_TARGET, "[WORKSPACE][native] db_workspace_has_entities ({}ms)", ms);
  return r;
}

}  // namespace

// The descriptors after each handler follow its parameters by position, so reordering one means
// reordering the other. `kinds` is an `arg` for the single counts, where an empty list means 0,
// but an `opt` for the map counts, where an absent or empty list means every kind.
void register_count_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "db_count_by_workspace", by_workspace, inject<WorkspaceDbState>("state"),
          arg<std::string>("workspaceId"), arg<Strings>("kinds"), opt<Strings>("fileTypes"));
  reg.add(Mode::Async, "db_count_by_parent", by_parent, inject<WorkspaceDbState>("state"),
          arg<std::string>("workspaceId"), opt<std::string>("parentId"), arg<Strings>("kinds"),
          opt<Strings>("fileTypes"));
  reg.add(Mode::Async, "db_count_children_grouped", children_grouped, inject<WorkspaceDbState>("state"),
          arg<std::string>("workspaceId"), opt<Strings>("kinds"), opt<Strings>("fileTypes"));
  reg.add(Mode::Async, "db_count_descendants", descendants, inject<WorkspaceDbState>("state"),
          arg<std::string>("workspaceId"), opt<Strings>("kinds"), opt<Strings>("fileTypes"));
  reg.add(Mode::Async, "db_workspace_has_entities", has_entities, inject<WorkspaceDbState>("state"),
          arg<std::string>("workspaceId"));
}

}  // namespace lumora::db::commands
