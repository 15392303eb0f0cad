/*
 * Reads the parameters of a tagging run and turns them into the SQL condition that picks the
 * images to work on. Folder scopes become fragments that carry their own bound values, and
 * candidate_where joins these to the base condition for count_candidates to run. The "?" marks are
 * positional, so text and values must grow in the same order throughout. The remaining code turns
 * a result row into a Candidate and works out the folder and file path on disk.
 */
#include "ai_tagging/candidates.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "ai/experts/expert.hpp"
#include "ai_tagging/aggregate.hpp"
#include "search/search_scope.hpp"

namespace lumora::ai_tagging {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;

namespace {

constexpr std::array<std::string_view, 2> SCOPE_KEYS = {"rootId", "path"};
constexpr std::array<bool, 2> SCOPE_REQUIRED = {true, false};
constexpr std::array<bool, 2> SCOPE_DEFAULTED = {false, true};

// The three arrays line up by index, and the switch in read_ai_run_params uses the same numbers. A
// new key needs an entry in each array and its own case, because the default branch takes whatever
// is not listed as excludeScopes.
constexpr std::array<std::string_view, 9> PARAM_KEYS = {"workspaceId", "workspaceRoot", "dataDir",
                                                        "experts",     "threshold",     "refreshOutdated",
                                                        "retagTagged", "folderScopes",  "excludeScopes"};
constexpr std::array<bool, 9> PARAM_REQUIRED = {true, true, false, true, true, true, false, false, false};
constexpr std::array<bool, 9> PARAM_DEFAULTED = {false, false, false, false, false, false, true, true, true};

Status read_bool(Cursor& c, bool& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k != Kind::Bool) return err(c.type_error("a boolean"));
  out = c.take_bool();
  return {};
}

// A JSON null leaves the list unset and [] gives a set but empty list; the SQL builders treat both
// as no filter. out is assigned only after the whole array was read, so a bad element leaves it as
// it was.
Status read_scope_list(Cursor& c, std::optional<std::vector<FolderScope>>& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == Kind::Null) {
    c.take_null();
    out.reset();
    return {};
  }
  std::vector<FolderScope> list;
  auto s = json_strict::read_sequence(c, [&](Cursor& e) -> Status {
    auto scope = read_folder_scope(e);
    if (!scope) return err(scope.error());
    list.push_back(std::move(*scope));
    return {};
  });
  if (!s) return s;
  out = std::move(list);
  return {};
}

// The LIKE pattern of everything below a folder.
std::string below_pattern(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 4);
  for (char ch : path) {
    // The escapes belong to the ESCAPE '\' clause in scope_filter_sql. "/a_b" becomes "/a\_b/%":
    // without the backslash "_" would match any character, and the slash before "%" keeps the
    // sibling "/a_bc" out.
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  out += "/%";
  return out;
}

// The root condition of one scope, through the search scope's compiler.
std::string root_condition(const FolderScope& s, std::string_view alias, std::string_view workspace_id,
                           std::vector<db::Value>& values) {
  // Only rootId is filled in, so the compiled scope restricts the root alone. Its values go
  // straight into the caller's list, which is why the caller must add the returned text before any
  // further "?".
  search::SearchScope root;
  root.rootId = s.rootId;
  std::vector<std::string> conds;
  search::compile_scope(root, workspace_id, alias, conds, values);
  // "1" is true in SQL, so a scope that compiles to no condition still leaves a valid operand for
  // the AND that may follow.
  return conds.empty() ? std::string("1") : conds.front();
}

}  // namespace

Result<FolderScope, std::string> read_folder_scope(Cursor& c) {
  FolderScope s;
  json_strict::RecordShape shape{"FolderScope", SCOPE_KEYS, SCOPE_REQUIRED, SCOPE_DEFAULTED, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    if (i == 0) return json_strict::read_string(cc, s.rootId);
    return json_strict::read_optional_string(cc, s.path);
  });
  if (!r) return err(r.error());
  return s;
}

Result<AiRunParams, std::string> read_ai_run_params(Cursor& c) {
  AiRunParams p;
  json_strict::RecordShape shape{"AiRunParams", PARAM_KEYS, PARAM_REQUIRED, PARAM_DEFAULTED, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    switch (i) {
      case 0: return json_strict::read_string(cc, p.workspaceId);
      case 1: return json_strict::read_string(cc, p.workspaceRoot);
      case 2: return json_strict::read_optional_string(cc, p.dataDir);
      case 3:
        p.experts.clear();
        return json_strict::read_sequence(cc, [&](Cursor& e) -> Status {
          std::string id;
          if (auto st = json_strict::read_string(e, id); !st) return st;
          p.experts.push_back(std::move(id));
          return {};
        });
      case 4: return read_f32(cc, p.threshold);
      case 5: return read_bool(cc, p.refreshOutdated);
      case 6: return read_bool(cc, p.retagTagged);
      case 7: return read_scope_list(cc, p.folderScopes);
      default: return read_scope_list(cc, p.excludeScopes);
    }
  });
  if (!r) return err(r.error());
  return p;
}

Result<AiRunParams, std::string> read_ai_run_params(const nlohmann::json& v) {
  auto c = Cursor::over_value(v);
  return read_ai_run_params(c);
}

// Scopes are alternatives, so they are joined with OR and wrapped in one outer pair of parentheses
// that lets the result stand after AND or NOT. For path "/a" the values are those of the root
// condition, then "/a", then "/a/%". path_expr is pasted in twice, so it must be plain SQL text
// without a "?" of its own.
ScopeFragment scope_filter_sql(const std::optional<std::vector<FolderScope>>& scopes, std::string_view alias,
                               std::string_view path_expr, std::string_view workspace_id) {
  ScopeFragment f;
  if (!scopes || scopes->empty()) return f;
  f.sql = "(";
  for (std::size_t i = 0; i < scopes->size(); ++i) {
    const auto& s = (*scopes)[i];
    if (i) f.sql += " OR ";
    f.sql += '(';
    f.sql += root_condition(s, alias, workspace_id, f.values);
    // A missing or empty path adds no folder test, so the scope covers its whole root.
    if (s.path && !s.path->empty()) {
      f.sql += " AND (";
      f.sql += path_expr;
      f.sql += " = ? OR ";
      f.sql += path_expr;
      f.sql += " LIKE ? ESCAPE '\\')";
      f.values.emplace_back(*s.path);
      f.values.emplace_back(below_pattern(*s.path));
    }
    f.sql += ')';
  }
  f.sql += ')';
  return f;
}

// The fragment goes at the end of both the text and the values, so sql must already have its
// values in place when this is called.
void append_include(std::string& sql, std::vector<db::Value>& values, ScopeFragment f) {
  if (f.empty()) return;
  sql += " AND ";
  sql += f.sql;
  for (auto& v : f.values) values.push_back(std::move(v));
}

void append_exclude(std::string& sql, std::vector<db::Value>& values, ScopeFragment f) {
  if (f.empty()) return;
  // NOT NULL is NULL, which WHERE rejects. A row whose path is NULL would therefore vanish when
  // compared with an excluded folder; IFNULL turns that result into 0 and the row stays.
  sql += " AND NOT IFNULL(";
  sql += f.sql;
  sql += ", 0)";
  for (auto& v : f.values) values.push_back(std::move(v));
}

// A scope without a path means something narrower here than in scope_filter_sql: it selects only
// the files directly in the root, not everything below it.
ScopeFragment folder_scope_sql(const std::optional<std::vector<FolderScope>>& scopes, std::string_view workspace_id) {
  ScopeFragment f;
  if (!scopes || scopes->empty()) return f;
  f.sql = " AND (";
  for (std::size_t i = 0; i < scopes->size(); ++i) {
    const auto& s = (*scopes)[i];
    if (i) f.sql += " OR ";
    f.sql += '(';
    f.sql += root_condition(s, "", workspace_id, f.values);
    // COALESCE gives rows with a NULL path the name "/", the same value that is bound for a scope
    // without a path.
    f.sql += " AND COALESCE(path, '/') = ?)";
    f.values.emplace_back(s.path.value_or("/"));
  }
  f.sql += ')';
  return f;
}

// retagTagged takes every image that passes the base condition and the scopes. Otherwise an image
// qualifies if it was never inferred or, with refreshOutdated, if its stamp lacks at least one
// requested expert. Values are added in the order of their marks: workspace id, expert paths,
// included scopes, excluded scopes.
CandidateWhere candidate_where(const AiRunParams& params) {
  CandidateWhere w;
  w.values.emplace_back(params.workspaceId);
  std::string cond;
  if (params.retagTagged) {
    cond = "1=1";
  } else {
    cond = "inferredAt IS NULL";
    if (params.refreshOutdated) {
      for (const auto& id : params.experts) {
        // The path is a bound value built only from a known id; an unknown
        // id is a member no stamp holds.
        if (ai::experts::find_expert_info(id)) {
          // json_extract yields NULL for a missing member and also for a NULL stamp. Only the
          // presence of the id is tested; the version stored beside it is not compared.
          cond += " OR json_extract(inferredStamp, ?) IS NULL";
          w.values.emplace_back("$.experts.\"" + id + "\"");
        } else {
          cond += " OR 1=1";
        }
      }
    }
  }
  // cond may hold several OR terms, and AND binds tighter, so without the parentheses a later term
  // would select rows outside the workspace or deleted ones.
  w.sql = "workspaceId = ? AND kind = 'file' AND fileType = 'image' AND deletedAt IS NULL AND (" + cond + ")";
  append_include(w.sql, w.values, scope_filter_sql(params.folderScopes, "", "path", params.workspaceId));
  append_exclude(w.sql, w.values, scope_filter_sql(params.excludeScopes, "", "path", params.workspaceId));
  return w;
}

// The reader is declared before the statement and so outlives it, as locals are destroyed in
// reverse order. Failures at each stage come back with the same prefix.
Result<std::uint64_t, std::string> count_candidates(db::WorkspaceDb& db, const AiRunParams& params) {
  const auto fail = [](const db::DbError& e) { return err("count candidates: " + e.display()); };
  auto w = candidate_where(params);
  auto reader = db.checkout_reader();
  if (!reader) return fail(reader.error());
  auto st = (*reader)->prepare_cached("SELECT COUNT(*) FROM entities WHERE " + w.sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(w.values); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return err(std::string("count candidates: no rows returned"));
  auto n = st->get_int64(0);
  if (!n) return fail(n.error());
  return static_cast<std::uint64_t>(*n < 0 ? 0 : *n);
}

// Columns are read by position, so the query must select them in the order of CANDIDATE_COLUMNS.
// Values are copied into strings, which keeps the Candidate independent of the statement's current
// row. A NULL name becomes an empty string, while the other optional columns stay unset.
Result<Candidate, db::DbError> read_candidate(const db::Statement& st) {
  Candidate c;
  auto id = st.get_text(0);
  if (!id) return Err<db::DbError>{id.error()};
  c.id = std::string(*id);
  auto name = st.get_optional_text(1);
  if (!name) return Err<db::DbError>{name.error()};
  if (*name) c.name = std::string(**name);
  const auto opt = [&](int i, std::optional<std::string>& out) -> db::DbStatus {
    auto v = st.get_optional_text(i);
    if (!v) return Err<db::DbError>{v.error()};
    if (*v) out = std::string(**v);
    return {};
  };
  if (auto r = opt(2, c.path); !r) return Err<db::DbError>{r.error()};
  if (auto r = opt(3, c.thumbnailExt); !r) return Err<db::DbError>{r.error()};
  if (auto r = opt(4, c.inferredTagsText); !r) return Err<db::DbError>{r.error()};
  if (auto r = opt(5, c.rootId); !r) return Err<db::DbError>{r.error()};
  return c;
}

std::filesystem::path image_file_path(const std::filesystem::path& root, const std::optional<std::string>& path,
                                      std::string_view name) {
  std::filesystem::path out = root;
  if (path) {
    // Leading slashes must go because appending an absolute path with /= discards what was there:
    // "/w" and "/a" would give "/a". With root "/w", path "/a/b/" and name "x.jpg" the result is
    // "/w/a/b/x.jpg".
    std::string_view p = *path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    // A path of "/" is empty by now, so the file lies directly in the root.
    if (!p.empty()) out /= std::filesystem::path(std::string(p));
  }
  out /= std::filesystem::path(std::string(name));
  return out;
}

std::optional<std::filesystem::path> RootFolders::folder_of(const std::optional<std::string>& root_id) const {
  // This test comes before the lookup, so the workspace id gives the primary folder even if others
  // has an entry for it.
  if (!root_id || *root_id == workspaceId) return primary;
  if (auto it = others.find(*root_id); it != others.end()) return it->second;
  return std::nullopt;
}

}  // namespace lumora::ai_tagging
