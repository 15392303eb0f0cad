/*
 * Decides whether proposed workspace folders overlap each other or the folders of live workspaces,
 * and clears trashed rows from a place that is to be reused. Stored folders are read from the
 * database on each check, normalised, and compared pairwise as text with the proposed ones. The
 * first pair that is not disjoint becomes the reported conflict, while an empty optional means
 * none was found. Database errors travel separately in the Result, so callers have two layers to
 * test.
 */
#include "db/commands/create.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "db/path.hpp"
#include "base/json_strict.hpp"

namespace lumora::db::commands {

// The enum value indexes the table directly, so the words must stay in the order of the
// enumerators, and a new enumerator needs an entry here and in path_relation_name.
std::string_view path_relation_word(PathRelation r) noexcept {
  static constexpr std::string_view w[] = {"equal", "ancestor", "descendant", "disjoint"};
  return w[static_cast<std::size_t>(r)];
}

std::string_view path_relation_name(PathRelation r) noexcept {
  static constexpr std::string_view w[] = {"Equal", "Ancestor", "Descendant", "Disjoint"};
  return w[static_cast<std::size_t>(r)];
}

PathRelation path_relation(std::string_view a, std::string_view b) noexcept {
  if (a == b) return PathRelation::Equal;
  // "/" holds every other absolute path; a plain prefix test would need a
  // "/" after it, which "/" already ends in.
  if (a == "/" && b.size() > 1 && b.front() == '/') return PathRelation::Ancestor;
  if (b == "/" && a.size() > 1 && a.front() == '/') return PathRelation::Descendant;
  // The separator test keeps siblings apart: "/w/app" is a prefix of "/w/app2", but character 6
  // there is "2", so they are disjoint, while "/w/app/src" has "/" at that spot. The size test
  // comes first to keep the index in range.
  if (b.size() > a.size() && b.substr(0, a.size()) == a && b[a.size()] == '/') return PathRelation::Ancestor;
  if (a.size() > b.size() && a.substr(0, b.size()) == b && a[b.size()] == '/') return PathRelation::Descendant;
  return PathRelation::Disjoint;
}

// An unset workspace id or name is left out, not written as null. Both are unset when the clash
// lies within the proposed set or with the workspace's own data folder.
void to_json(nlohmann::ordered_json& j, const PathConflict& c) {
  j = nlohmann::ordered_json::object();
  j["candidate"] = c.candidate;
  j["relation"] = std::string(path_relation_word(c.relation));
  j["conflictingPath"] = c.conflictingPath;
  if (c.conflictingWorkspaceId) j["conflictingWorkspaceId"] = *c.conflictingWorkspaceId;
  if (c.conflictingWorkspaceName) j["conflictingWorkspaceName"] = *c.conflictingWorkspaceName;
}

// Drops paths that normalise to nothing but keeps order and duplicates, so a root listed twice
// later shows up as an Equal conflict.
std::vector<std::string> normalize_path_list(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    auto n = normalize_path(p);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

namespace {

// The lenient reading of a `roots` text: the `path` of each element, any
// other key ignored; nullopt when it is not such a list.
std::optional<std::vector<std::string>> root_paths_of(std::string_view text) {
  using namespace json_strict;
  static constexpr std::array<std::string_view, 1> keys = {"path"};
  static constexpr std::array<bool, 1> required = {true};
  auto c = Cursor::over_text(text);
  std::vector<std::string> out;
  // An element without a readable `path` fails the whole list, so the caller gets every path or
  // none and can fall back cleanly.
  auto r = read_sequence(c, [&](Cursor& el) -> Status {
    std::string path;
    auto rec = read_record(el, {"RootPath", keys, required, {}, true, nullptr},
                           [&](std::size_t, Cursor& cc) { return read_string(cc, path); });
    if (!rec) return rec;
    out.push_back(std::move(path));
    return {};
  });
  if (!r || !c.finish()) return std::nullopt;
  return out;
}

// Stored folders are checked before the candidates are compared with each other, so a clash with
// another workspace is reported first. The relation is that of the candidate to the other path.
std::optional<PathConflict> first_conflict(const std::vector<std::pair<std::string, std::string>>& candidates,
                                           const std::vector<WorkspacePathEntry>& entries) {
  for (const auto& [label, path] : candidates) {
    for (const auto& e : entries) {
      auto rel = path_relation(path, e.path);
      if (rel != PathRelation::Disjoint) return PathConflict{label, rel, e.path, e.workspaceId, e.name};
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Starting at i + 1 visits each pair once. The later candidate is the one reported: for "/a"
    // then "/a/b" the result is candidate "/a/b" as Descendant, with "/a" as the conflicting path.
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      auto rel = path_relation(candidates[j].second, candidates[i].second);
      if (rel != PathRelation::Disjoint)
        return PathConflict{candidates[j].first, rel, candidates[i].second, std::nullopt, std::nullopt};
    }
  }
  return std::nullopt;
}

}  // namespace

// Flattens each live workspace into one entry per content root plus one for its data folder, all
// carrying the same id and name.
Result<std::vector<WorkspacePathEntry>, DbError> load_workspace_path_entries(
    Connection& c, const std::optional<std::string>& exclude) {
  auto st = c.prepare("SELECT id, name, rootPath, dataPath, roots FROM entities WHERE kind = 'workspace' AND deletedAt IS NULL");
  if (!st) return Err<DbError>{std::move(st).error()};
  std::vector<WorkspacePathEntry> out;
  for (;;) {
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (!*row) break;
    auto id = st->get_text(0);
    auto name = st->get_optional_text(1);
    auto root_path = st->get_optional_text(2);
    auto data_path = st->get_optional_text(3);
    auto roots = st->get_optional_text(4);
    if (!id) return Err<DbError>{std::move(id).error()};
    if (!name) return Err<DbError>{std::move(name).error()};
    if (!root_path) return Err<DbError>{std::move(root_path).error()};
    if (!data_path) return Err<DbError>{std::move(data_path).error()};
    if (!roots) return Err<DbError>{std::move(roots).error()};
    // Comes after the column checks, so an unreadable value in the excluded workspace's row still
    // fails the load.
    if (exclude && *exclude == *id) continue;
    std::optional<std::string> nm = *name ? std::optional<std::string>(std::string(**name)) : std::nullopt;
    std::vector<std::string> paths;
    if (*roots) {
      if (auto parsed = root_paths_of(**roots)) {
        for (auto& p : *parsed)
          if (!p.empty()) paths.push_back(std::move(p));
      }
    }
    // `rootPath` counts only when `roots` is NULL, unreadable or holds nothing but empty paths;
    // otherwise the list replaces it.
    if (paths.empty() && *root_path && !(*root_path)->empty()) paths.emplace_back(**root_path);
    for (const auto& p : paths) out.push_back({std::string(*id), normalize_path(p), nm});
    if (*data_path && !(*data_path)->empty()) out.push_back({std::string(*id), normalize_path(**data_path), nm});
  }
  return out;
}

Result<std::optional<PathConflict>, DbError> check_path_set_available(
    Connection& c, const std::vector<std::string>& roots, const std::optional<std::string>& data_path,
    const std::optional<std::string>& exclude) {
  auto entries = load_workspace_path_entries(c, exclude);
  if (!entries) return Err<DbError>{std::move(entries).error()};
  std::vector<std::pair<std::string, std::string>> candidates;
  // Every root gets the label "rootPath", whichever place in the list it came from.
  for (auto& r : normalize_path_list(roots)) candidates.emplace_back("rootPath", std::move(r));
  if (data_path) {
    auto d = normalize_path(*data_path);
    // A data folder equal to the first root is allowed and is not added twice. Any other overlap
    // is still caught: root "/w" with data folder "/w/data" is reported as Descendant.
    if (!d.empty() && (candidates.empty() || candidates.front().second != d)) candidates.emplace_back("dataPath", d);
  }
  return first_conflict(candidates, *entries);
}

Result<std::optional<PathConflict>, DbError> check_workspace_path_conflicts(
    Connection& c, const std::string& root_path, const std::optional<std::string>& data_path,
    const std::optional<std::string>& exclude) {
  return check_path_set_available(c, {root_path}, data_path, exclude);
}

Result<std::optional<PathConflict>, DbError> check_repoint_root_conflicts(WorkspaceDb& profile,
                                                                         const std::string& new_root,
                                                                         const std::string& workspace_id,
                                                                         const std::optional<std::string>& data_path) {
  auto r = profile.checkout_reader();
  if (!r) return Err<DbError>{std::move(r).error()};
  // Excluding the workspace drops its stored data folder as well, which is why that folder comes
  // in as `data_path` and is compared separately below.
  auto entries = load_workspace_path_entries(**r, workspace_id);
  if (!entries) return Err<DbError>{std::move(entries).error()};
  const std::string root = normalize_path(new_root);
  for (const auto& e : *entries) {
    auto rel = path_relation(root, e.path);
    if (rel != PathRelation::Disjoint) return std::optional(PathConflict{"rootPath", rel, e.path, e.workspaceId, e.name});
  }
  if (data_path) {
    auto d = normalize_path(*data_path);
    if (!d.empty()) {
      auto rel = path_relation(root, d);
      // The relation is that of the new root to the data folder, although the label is "dataPath".
      // Equal counts as a conflict here, unlike in check_path_set_available.
      if (rel != PathRelation::Disjoint)
        return std::optional(PathConflict{"dataPath", rel, d, std::nullopt, std::nullopt});
    }
  }
  return std::optional<PathConflict>{};
}

Result<std::optional<PathConflict>, DbError> check_root_path_conflicts(WorkspaceDb& profile,
                                                                       const std::string& root_path) {
  auto r = profile.checkout_reader();
  if (!r) return Err<DbError>{std::move(r).error()};
  return check_workspace_path_conflicts(**r, root_path, std::nullopt, std::nullopt);
}

// Only rows with `deletedAt` set can go. A row with NULL `rootId` is taken to belong to the root
// whose id is the workspace id: with workspace "w1" and root "w1", ?6 is 1 and both NULL and "w1"
// rows match, while root "r2" matches "r2" alone. A NULL ?7 switches the id exclusion off.
Result<std::int64_t, DbError> purge_deleted_path_twin(Connection& tx, const std::string& workspace_id,
                                                      const std::string& root_id, const std::string& path,
                                                      const std::string& name, EntityKind kind,
                                                      const std::optional<std::string>& exclude_id) {
  auto st = tx.prepare(
      "DELETE FROM entities WHERE workspaceId = ?1 AND path = ?2 AND name = ?3 AND kind = ?4 AND deletedAt IS NOT NULL "
      "AND (rootId = ?5 OR (?6 = 1 AND rootId IS NULL)) AND (?7 IS NULL OR id != ?7)");
  if (!st) return Err<DbError>{std::move(st).error()};
  // The order must follow ?1 to ?7; a number used twice in the SQL is still bound once.
  std::vector<Value> v = {workspace_id, path, name, std::string(entity_kind_as_str(kind)), root_id,
                          std::int64_t{root_id == workspace_id ? 1 : 0},
                          exclude_id ? Value(*exclude_id) : Value()};
  if (auto b = st->bind_all(v); !b) return Err<DbError>{b.error()};
  auto done = st->step();
  if (!done) return Err<DbError>{std::move(done).error()};
  // SQLite reports the count of the latest completed change on the connection, so no other write
  // may come between the step and this call.
  return tx.changes();
}

}  // namespace lumora::db::commands
