/*
 * Edits, inspects and cleans the metadata of many entities at once. The two operations on id lists
 * load the ids into a temporary table, run their statements against it and empty it before
 * committing. Plain columns change in a single UPDATE, whereas adding or removing tags reads each
 * row's JSON list, alters it in memory and writes it back. Removing one tag throughout a workspace
 * finds its rows by a text search instead. Work that reaches the database holds the writer lock
 * and runs in one transaction.
 */
#include "db/commands/bulk_metadata.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

#include "db/commands/helpers.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/time.hpp"

namespace lumora::db::commands {

namespace {

// Largest number of ids in one INSERT. Each id takes a bound parameter, and SQLite caps how many a
// statement may have.
constexpr std::size_t BULK_IDS_CHUNK = 500;
// These numbers are positions in BULK_FIELDS and must change together with the order of that list.
constexpr std::size_t CONTENT_TAGS = 2;
constexpr std::size_t FAVOURITE = 3;
constexpr std::size_t IS_NSFW = 4;
constexpr std::size_t RATING = 5;

// T has to be named at the call, because the argument reveals only the error and not the expected
// success type.
template <class T>
Result<T, DbError> fail(DbError e) {
  return Err<DbError>{std::move(e)};
}

bool is_flag(std::size_t field) { return field == FAVOURITE || field == IS_NSFW; }

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> json_i64(const nlohmann::json& v) {
  // Unsigned numbers are tested first because is_number_integer is true for them as well, and a
  // value above 9223372036854775807 would not fit the signed type.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Drops the items that are not strings and keeps the rest in order, so "a", 1, "b" gives "a", "b".
std::vector<std::string> strings_of(const nlohmann::json& array) {
  std::vector<std::string> out;
  for (const auto& item : array)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Only a whole JSON array of strings counts; anything else is no list.
std::optional<std::vector<std::string>> parse_string_array(std::string_view text) {
  // With exceptions switched off, a syntax error yields a discarded value, which the next test
  // catches.
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string placeholder_rows(std::size_t n) {
  std::string s;
  // Each row takes three characters and each separator two: for n = 3 the text "(?), (?), (?)" has
  // 13 characters, within the 15 reserved.
  s.reserve(n * 5);
  for (std::size_t i = 0; i < n; ++i) s += i ? ", (?)" : "(?)";
  return s;
}

// Starts with a reset so that one prepared statement can serve several chunks. The caller must
// pass exactly as many ids as the statement has placeholders.
DbStatus run_insert_chunk(Statement& st, std::span<const std::string> ids) {
  if (auto r = st.reset(); !r) return r;
  // SQLite numbers parameters from 1, hence i + 1.
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (auto r = st.bind_text(static_cast<int>(i + 1), ids[i]); !r) return r;
  if (auto r = st.step(); !r) return Err<DbError>{std::move(r).error()};
  return {};
}

DbStatus exec_one(Connection& c, std::string_view sql) { return c.exec(sql); }

// Expects a statement prepared from REWRITE_TAGS_SQL and binds in the order of its placeholders.
// The reset lets the caller reuse it for row after row.
DbStatus rewrite_tags(Statement& st, const std::vector<std::string>& tags, const std::string& now,
                      const std::string& id) {
  if (auto r = st.reset(); !r) return r;
  if (auto r = st.bind_text(1, tag_list_text(tags)); !r) return r;
  if (auto r = st.bind_text(2, now); !r) return r;
  if (auto r = st.bind_text(3, id); !r) return r;
  if (auto r = st.step(); !r) return Err<DbError>{std::move(r).error()};
  return {};
}

constexpr std::string_view REWRITE_TAGS_SQL = "UPDATE entities SET contentTags = ?1, updatedAt = ?2 WHERE id = ?3";

struct TagRow {
  std::string id;
  std::optional<std::string> tags;
};

// (id, contentTags) of the rows a statement yields; rows whose values are
// not text (or NULL tags) are passed over.
Result<std::vector<TagRow>, DbError> read_tag_rows(Statement& st) {
  std::vector<TagRow> rows;
  for (;;) {
    auto more = st.step();
    if (!more) return fail<std::vector<TagRow>>(std::move(more).error());
    if (!*more) return rows;
    auto id = st.get_text(0);
    auto tags = st.get_optional_text(1);
    // A value that cannot be read as text skips its own row without failing the batch.
    if (!id || !tags) continue;
    // A NULL contentTags is kept as a row without text, which parse_stored_tags later turns into
    // an empty list, so tags can be added to such a row.
    rows.push_back({std::string(*id), *tags ? std::optional<std::string>(std::string(**tags)) : std::nullopt});
  }
}

// Works on the rows named in _bulk_ids, so fill_bulk_ids must have run first on this connection.
// All rows are read into memory before the first update, so the SELECT is finished by the time its
// rows change.
DbStatus merge_tags(Connection& c, const nlohmann::json& request_value, ContentTagsMode mode,
                    const std::string& now) {
  const auto request = parse_tag_list(request_value);
  // An empty or unreadable request leaves the rows alone, updatedAt included.
  if (request.empty()) return {};
  std::vector<TagRow> rows;
  {
    auto st = c.prepare("SELECT id, contentTags FROM entities WHERE id IN (SELECT id FROM _bulk_ids)");
    if (!st) return Err<DbError>{std::move(st).error()};
    auto r = read_tag_rows(*st);
    if (!r) return Err<DbError>{std::move(r).error()};
    rows = std::move(r).value();
  }
  auto update = c.prepare(REWRITE_TAGS_SQL);
  if (!update) return Err<DbError>{std::move(update).error()};
  const std::unordered_set<std::string> wanted(request.begin(), request.end());
  for (const auto& row : rows) {
    auto list = parse_stored_tags(row.tags);
    if (mode == ContentTagsMode::Remove) {
      // Drops each occurrence: a stored list a, b, a with a request for a becomes b.
      std::erase_if(list, [&](const std::string& t) { return wanted.contains(t); });
    } else {
      // Each missing id is attached once, even when the request repeats it.
      std::unordered_set<std::string> present(list.begin(), list.end());
      // New ids go to the end in request order: a stored list a, b with the request b, c, c
      // becomes a, b, c.
      for (const auto& t : request)
        if (present.insert(t).second) list.push_back(t);
    }
    // Written even if the list came out the same, so updatedAt moves for each row read.
    if (auto r = rewrite_tags(*update, list, now, row.id); !r) return r;
  }
  return {};
}

// Builds the query on first use and then shares it. Each field contributes three columns, so field
// i starts at column 3 * i, and bulk_field_states depends on that layout.
const std::string& field_states_sql() {
  static const std::string sql = [] {
    std::string cols;
    for (std::size_t i = 0; i < BULK_FIELDS.size(); ++i) {
      const auto f = BULK_FIELDS[i];
      if (i) cols += ", ";
      // COUNT(DISTINCT) ignores NULL, so the CASE adds one group when some row is NULL: the values
      // 4, 4, NULL give 1 + 1 = 2 groups. With a single non-NULL group, MIN is simply the shared
      // value.
      cols += fmt::format(
          "COUNT(DISTINCT {0}) + CASE WHEN SUM(CASE WHEN {0} IS NULL THEN 1 ELSE 0 END) > 0 THEN 1 ELSE 0 END AS "
          "{0}_groups, MIN({0}) AS {0}_val, SUM(CASE WHEN {0} IS NULL THEN 1 ELSE 0 END) AS {0}_nulls",
          f);
    }
    return "SELECT " + cols + " FROM entities WHERE id IN (SELECT id FROM _bulk_ids)";
  }();
  return sql;
}

nlohmann::ordered_json common(nlohmann::ordered_json value) {
  nlohmann::ordered_json s;
  s["type"] = "common";
  s["value"] = std::move(value);
  return s;
}

// The column passed must be the field's _val column. It means something only when the rows do not
// differ, so the caller rules out the mixed case first.
Result<nlohmann::ordered_json, DbError> common_value(const Statement& st, std::size_t field, int col) {
  if (field == RATING) {
    auto v = st.get_optional_int64(col);
    if (!v) return fail<nlohmann::ordered_json>(std::move(v).error());
    return *v ? nlohmann::ordered_json(**v) : nlohmann::ordered_json(nullptr);
  }
  if (is_flag(field)) {
    auto v = st.get_value(col);
    if (!v) return fail<nlohmann::ordered_json>(std::move(v).error());
    const auto* i = std::get_if<std::int64_t>(&*v);
    // A stored flag other than 0 or 1 has no boolean form and is reported as null.
    if (i && (*i == 0 || *i == 1)) return nlohmann::ordered_json(*i == 1);
    return nlohmann::ordered_json(nullptr);
  }
  auto v = st.get_optional_text(col);
  if (!v) return fail<nlohmann::ordered_json>(std::move(v).error());
  return *v ? nlohmann::ordered_json(std::string(**v)) : nlohmann::ordered_json(nullptr);
}

// ---- commands ---------------------------------------------------------------

Result<std::uint64_t> db_bulk_update_metadata(WorkspaceDbState& state, const std::vector<std::string>& ids,
                                              const nlohmann::json& fields,
                                              const std::optional<std::string>& mode_text) {
  // Checked before the early exit below, so fields of the wrong type fail even when the id list is
  // empty.
  if (!fields.is_object())
    return err(dispatch::invalid_args("fields", "db_bulk_update_metadata", json_read::invalid_type(fields, "a map")));
  if (ids.empty() || fields.empty()) return std::uint64_t{0};
  std::vector<BulkEdit> edits;
  edits.reserve(fields.size());
  for (const auto& [key, value] : fields.items()) {
    auto index = bulk_field_index(key);
    // The keys are all checked before the database is used, so one unknown name rejects the whole
    // edit with nothing written.
    if (!index) return err(fmt::format("invalid bulk metadata field: {}", key));
    edits.emplace_back(*index, value);
  }
  const std::string now = time::now_iso();
  return with_workspace_db(state, [&](WorkspaceDb& db) {
    return bulk_update_metadata(db, ids, edits, content_tags_mode(mode_text), now);
  });
}

Result<nlohmann::ordered_json> db_get_bulk_field_states(WorkspaceDbState& state,
                                                        const std::vector<std::string>& ids) {
  // With no ids there is nothing to compare, so the answer needs no database.
  if (ids.empty()) return all_common_null();
  return with_workspace_db(state, [&](WorkspaceDb& db) { return bulk_field_states(db, ids); });
}

Result<std::uint64_t> db_remove_tag_from_all_content(WorkspaceDbState& state, const std::string& workspace_id,
                                                     const std::string& tag_id) {
  const std::string now = time::now_iso();
  return with_workspace_db(state, [&](WorkspaceDb& db) -> Result<std::uint64_t, DbError> {
    auto w = db.lock_writer();
    if (!w) return fail<std::uint64_t>(std::move(w).error());
    auto tx = Transaction::begin(**w, Transaction::Mode::Immediate);
    if (!tx) return fail<std::uint64_t>(std::move(tx).error());
    // The helper neither begins nor commits, so the transaction is opened and closed around it
    // here.
    auto n = remove_tag_from_content(**w, workspace_id, tag_id, now);
    if (!n) return n;
    if (auto c = tx->commit(); !c) return fail<std::uint64_t>(c.error());
    return n;
  });
}

}  // namespace

// The match is exact and case-sensitive; the answered index serves as the field number throughout.
std::optional<std::size_t> bulk_field_index(std::string_view name) {
  for (std::size_t i = 0; i < BULK_FIELDS.size(); ++i)
    if (BULK_FIELDS[i] == name) return i;
  return std::nullopt;
}

// Converts by column and never reports an error: a flag given as true becomes 1, while a rating
// given as the text "5" becomes NULL because only JSON integers count there.
Value bulk_field_value(std::size_t field, const nlohmann::json& v) {
  if (v.is_null()) return std::monostate{};
  if (is_flag(field)) {
    if (v.is_boolean()) return std::int64_t{v.get<bool>() ? 1 : 0};
    if (auto i = json_i64(v)) return *i;
    return std::monostate{};
  }
  if (field == RATING) {
    if (auto i = json_i64(v)) return *i;
    return std::monostate{};
  }
  if (v.is_string()) return v.get<std::string>();
  // Other JSON is stored as its text. In Replace mode a contentTags array takes this path and
  // becomes the new list.
  return json_write::dump(v);
}

// Accepts an array or a string holding the JSON text of one. The two differ on bad items: the
// array "a", 1 gives "a", whereas the same list as text is refused whole and gives nothing.
std::vector<std::string> parse_tag_list(const nlohmann::json& v) {
  if (v.is_string()) {
    auto list = parse_string_array(v.get_ref<const std::string&>());
    return list ? std::move(*list) : std::vector<std::string>{};
  }
  if (v.is_array()) return strings_of(v);
  return {};
}

// Absent, empty and unparsable text all give an empty list, so callers need no error path.
std::vector<std::string> parse_stored_tags(std::optional<std::string_view> text) {
  if (!text || text->empty()) return {};
  auto list = parse_string_array(*text);
  return list ? std::move(*list) : std::vector<std::string>{};
}

std::string tag_list_text(const std::vector<std::string>& tags) {
  try {
    return json_write::dump(nlohmann::json(tags));
  } catch (const std::exception&) {
    return "[]";
  }
}

// Absent text means Replace. An unknown word becomes Other, under which bulk_update_metadata
// leaves contentTags alone but still writes the remaining fields.
ContentTagsMode content_tags_mode(const std::optional<std::string>& text) {
  if (!text || *text == "replace") return ContentTagsMode::Replace;
  if (*text == "add") return ContentTagsMode::Add;
  if (*text == "remove") return ContentTagsMode::Remove;
  return ContentTagsMode::Other;
}

// Must run on the connection that later reads _bulk_ids, since a temporary table is visible only
// to the connection that made it. The table outlives the call, hence the DELETE before filling.
Result<std::size_t, DbError> fill_bulk_ids(Connection& tx, const std::vector<std::string>& ids) {
  if (auto r = exec_one(tx, "CREATE TEMP TABLE IF NOT EXISTS _bulk_ids (id TEXT PRIMARY KEY)"); !r)
    return fail<std::size_t>(r.error());
  if (auto r = exec_one(tx, "DELETE FROM _bulk_ids"); !r) return fail<std::size_t>(r.error());
  const std::string insert = "INSERT OR IGNORE INTO _bulk_ids (id) VALUES ";
  // Prepared once and reused for full chunks: 1200 ids run as 500, 500 and 200, where the first
  // two share this statement and the last gets its own.
  std::optional<Statement> full;
  std::span<const std::string> rest(ids);
  while (!rest.empty()) {
    const std::size_t n = std::min(rest.size(), BULK_IDS_CHUNK);
    Statement* st = nullptr;
    // Declared outside the branch so that st still points at a living statement when the chunk
    // runs.
    std::optional<Statement> tail;
    if (n == BULK_IDS_CHUNK) {
      if (!full) {
        auto p = tx.prepare(insert + placeholder_rows(n));
        if (!p) return fail<std::size_t>(std::move(p).error());
        full = std::move(p).value();
      }
      st = &*full;
    } else {
      auto p = tx.prepare(insert + placeholder_rows(n));
      if (!p) return fail<std::size_t>(std::move(p).error());
      tail = std::move(p).value();
      st = &*tail;
    }
    if (auto r = run_insert_chunk(*st, rest.first(n)); !r) return fail<std::size_t>(r.error());
    rest = rest.subspan(n);
  }
  // Counts the ids as given, although the table itself ignores repeats.
  return ids.size();
}

Result<std::uint64_t, DbError> bulk_update_metadata(WorkspaceDb& db, const std::vector<std::string>& ids,
                                                    const std::vector<BulkEdit>& edits, ContentTagsMode mode,
                                                    const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return fail<std::uint64_t>(std::move(w).error());
  Connection& c = **w;
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // change the tag lists between reading and rewriting them.
  auto tx = Transaction::begin(c, Transaction::Mode::Immediate);
  if (!tx) return fail<std::uint64_t>(std::move(tx).error());
  if (auto r = fill_bulk_ids(c, ids); !r) return fail<std::uint64_t>(std::move(r).error());

  std::string set;
  std::vector<Value> params;
  const nlohmann::json* tags_value = nullptr;
  for (const auto& [field, value] : edits) {
    // Adding and removing depend on each row's present list and cannot be one shared assignment,
    // so the value is set aside for merge_tags.
    if (field == CONTENT_TAGS && mode != ContentTagsMode::Replace) {
      tags_value = &value;
      continue;
    }
    // The column name comes from the fixed list, never from the request.
    set += fmt::format("{} = ?, ", BULK_FIELDS[field]);
    // Clause text and values must grow together, since the placeholders are matched by position
    // alone.
    params.push_back(bulk_field_value(field, value));
  }
  // The updatedAt part comes last and completes the clause after its trailing comma: one field
  // gives two placeholders and two values. If contentTags in a merging mode was the only edit,
  // there are no values and the UPDATE is skipped.
  if (!params.empty()) {
    set += "updatedAt = ?";
    params.emplace_back(now);
    auto st = c.prepare("UPDATE entities SET " + set + " WHERE id IN (SELECT id FROM _bulk_ids)");
    if (!st) return fail<std::uint64_t>(std::move(st).error());
    if (auto r = st->bind_all(params); !r) return fail<std::uint64_t>(r.error());
    if (auto r = st->step(); !r) return fail<std::uint64_t>(std::move(r).error());
  }
  if (tags_value && (mode == ContentTagsMode::Add || mode == ContentTagsMode::Remove))
    if (auto r = merge_tags(c, *tags_value, mode, now); !r) return fail<std::uint64_t>(r.error());

  if (auto r = exec_one(c, "DELETE FROM _bulk_ids"); !r) return fail<std::uint64_t>(r.error());
  if (auto r = tx->commit(); !r) return fail<std::uint64_t>(r.error());
  // The number of ids requested, not of rows changed, so repeated and unknown ids count too.
  return static_cast<std::uint64_t>(ids.size());
}

nlohmann::ordered_json all_common_null() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto f : BULK_FIELDS) out[std::string(f)] = common(nullptr);
  return out;
}

// Fills the id table, then turns one row of aggregates into a state per field. It goes through the
// writer connection although it only reports, because the temporary table has to be written.
Result<nlohmann::ordered_json, DbError> bulk_field_states(WorkspaceDb& db, const std::vector<std::string>& ids) {
  using Out = nlohmann::ordered_json;
  auto w = db.lock_writer();
  if (!w) return fail<Out>(std::move(w).error());
  Connection& c = **w;
  auto tx = Transaction::begin(c);
  if (!tx) return fail<Out>(std::move(tx).error());
  if (auto r = fill_bulk_ids(c, ids); !r) return fail<Out>(std::move(r).error());
  Out out = Out::object();
  {
    auto st = c.prepare(field_states_sql());
    if (!st) return fail<Out>(std::move(st).error());
    auto row = st->step();
    if (!row) return fail<Out>(std::move(row).error());
    // An aggregate SELECT without GROUP BY yields one row even when nothing matches, so getting
    // none is treated as an error.
    if (!*row) return fail<Out>(DbError::sqlite(SqliteError::condition(SqliteError::Kind::QueryReturnedNoRows,
                                                                       "Query returned no rows")));
    for (std::size_t i = 0; i < BULK_FIELDS.size(); ++i) {
      // Field 5, for example, has its group count in column 15, its value in 16 and its NULL count
      // in 17.
      const int base = static_cast<int>(3 * i);
      auto groups = st->get_int64(base);
      if (!groups) return fail<Out>(std::move(groups).error());
      // SUM over no rows is NULL: ids that match nothing have no NULLs.
      auto nulls = st->get_optional_int64(base + 2);
      if (!nulls) return fail<Out>(std::move(nulls).error());
      const std::int64_t null_count = nulls->value_or(0);
      Out state;
      if (*groups >= 2) {
        state["type"] = "mixed";
      } else if (null_count == static_cast<std::int64_t>(ids.size())) {
        // Three ids whose rows are all NULL give one group and three NULLs, and end here. If only
        // two of the three ids exist, the count 2 differs from 3 and the last branch reads a NULL
        // minimum, with the same outcome.
        state = common(nullptr);
      } else {
        auto v = common_value(*st, i, base + 1);
        if (!v) return fail<Out>(std::move(v).error());
        state = common(std::move(v).value());
      }
      out[std::string(BULK_FIELDS[i])] = std::move(state);
    }
  }
  if (auto r = exec_one(c, "DELETE FROM _bulk_ids"); !r) return fail<Out>(r.error());
  if (auto r = tx->commit(); !r) return fail<Out>(r.error());
  return out;
}

// Finds candidate rows by a text search, then decides on the parsed list, and answers how many
// rows were changed. The caller supplies the transaction.
Result<std::uint64_t, DbError> remove_tag_from_content(Connection& tx, const std::string& workspace_id,
                                                       const std::string& tag_id, const std::string& now) {
  std::vector<TagRow> rows;
  {
    auto st = tx.prepare("SELECT id, contentTags FROM entities WHERE workspaceId = ?1 AND contentTags LIKE ?2");
    if (!st) return fail<std::uint64_t>(std::move(st).error());
    if (auto r = st->bind_text(1, workspace_id); !r) return fail<std::uint64_t>(r.error());
    // The quotes keep the id "1" from matching "12". LIKE stays a rough filter, since it ignores
    // ASCII case and treats % and _ as wildcards, so the exact comparison is made on the list
    // below.
    if (auto r = st->bind_text(2, "%\"" + tag_id + "\"%"); !r) return fail<std::uint64_t>(r.error());
    auto r = read_tag_rows(*st);
    if (!r) return fail<std::uint64_t>(std::move(r).error());
    rows = std::move(r).value();
  }
  auto update = tx.prepare(REWRITE_TAGS_SQL);
  if (!update) return fail<std::uint64_t>(std::move(update).error());
  std::uint64_t changed = 0;
  for (const auto& row : rows) {
    auto list = parse_stored_tags(row.tags);
    const auto before = list.size();
    std::erase(list, tag_id);
    // A row that matched the pattern without holding the exact id is not rewritten, so its
    // updatedAt stays as it was.
    if (list.size() == before) continue;
    if (auto r = rewrite_tags(*update, list, now, row.id); !r) return fail<std::uint64_t>(r.error());
    // Read straight after the update, before another statement can replace the count.
    changed += static_cast<std::uint64_t>(tx.changes());
  }
  return changed;
}

void register_bulk_metadata_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  using dispatch::opt;
  // The descriptors follow the parameter order of the command function; opt pairs with its
  // std::optional mode.
  reg.add(Mode::Async, "db_bulk_update_metadata", db_bulk_update_metadata, inject<WorkspaceDbState>("state"),
          arg<std::vector<std::string>>("ids"), arg<nlohmann::json>("fields"), opt<std::string>("contentTagsMode"));
  reg.add(Mode::Async, "db_get_bulk_field_states", db_get_bulk_field_states, inject<WorkspaceDbState>("state"),
          arg<std::vector<std::string>>("ids"));
  reg.add(Mode::Async, "db_remove_tag_from_all_content", db_remove_tag_from_all_content,
          inject<WorkspaceDbState>("state"), arg<std::string>("workspaceId"), arg<std::string>("tagId"));
}

}  // namespace lumora::db::commands
