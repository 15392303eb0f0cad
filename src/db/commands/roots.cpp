/*
 * Reads, edits and stores the list of root folders that a workspace row keeps as JSON text in its
 * `roots` column. The two commands share one path: lock the profile database, take the edit mutex,
 * read the whole list, change it in memory and write the whole list back. Because the full text is
 * replaced each time, an edit made from an old read would wipe out a newer one. Rows that have
 * only a rootPath are read as a list of one, so the commands need no separate case for them.
 */
#include "db/commands/roots.hpp"

#include <array>
#include <filesystem>

#include <sodium.h>

#include "db/commands/create.hpp"
#include "db/commands/workspace.hpp"
#include "db/entity_json.hpp"
#include "db/path.hpp"
#include "db/states.hpp"
#include "db/commands/db_locks.hpp"
#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace lumora::db::commands {

namespace {

constexpr std::string_view ROOTS_TARGET = "lumora_lib::db::commands::roots";

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;

// The three arrays run in parallel with `keys`: id and path are required, alias may be missing.
// The index passed to the lambda is a position in `keys`, so reordering the keys means reordering
// the branches too.
Result<RootEntry, std::string> read_entry(Cursor& c) {
  static constexpr std::array<std::string_view, 3> keys = {"id", "path", "alias"};
  static constexpr std::array<bool, 3> required = {true, true, false};
  static constexpr std::array<bool, 3> defaulted = {false, false, true};
  RootEntry e;
  auto r = json_strict::read_record(c, {"RootEntry", keys, required, defaulted, true, nullptr},
                                    [&](std::size_t i, Cursor& cc) -> Status {
                                      if (i == 0) return json_strict::read_string(cc, e.id);
                                      if (i == 1) return json_strict::read_string(cc, e.path);
                                      return json_strict::read_optional_string(cc, e.alias);
                                    });
  if (!r) return err(r.error());
  return e;
}

std::string display(const DbError& e) { return e.display(); }

}  // namespace

// The folder as the operating system resolves it, or as given when it
// cannot; it must be an existing directory.
Result<std::string, std::string> resolve_root_folder(const std::string& given) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(given, ec);
  // canonical fails for a path that does not exist, among other reasons. The given text is then
  // tried as it stands, and the directory test below decides.
  if (ec) p = given;
  // The error_code overload answers false on failure instead of throwing, so an unreadable or
  // missing path ends in the same message.
  if (!std::filesystem::is_directory(p, ec))
    return err(std::string("The selected folder does not exist or is not a directory"));
  return p.string();
}

// Appends to `out` without clearing it, which lets roots_to_json build the whole array in one
// string. The alias key is written even when there is none, as null.
void write_root_entry(const RootEntry& e, std::string& out) {
  out += "{\"id\":";
  append_json_string(e.id, out);
  out += ",\"path\":";
  append_json_string(e.path, out);
  out += ",\"alias\":";
  if (e.alias) append_json_string(*e.alias, out);
  else out += "null";
  out += '}';
}

std::string roots_to_json(const std::vector<RootEntry>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The comma goes before each entry but the first, so two entries give [a,b] and an empty list
    // gives [].
    if (i) out += ',';
    write_root_entry(list[i], out);
  }
  out += ']';
  return out;
}

Result<std::vector<RootEntry>, std::string> parse_roots_text(std::string_view text) {
  auto c = Cursor::over_text(text);
  std::vector<RootEntry> out;
  auto r = json_strict::read_sequence(c, [&](Cursor& cc) -> Status {
    auto e = read_entry(cc);
    if (!e) return err(e.error());
    out.push_back(std::move(*e));
    return {};
  });
  if (!r) return err(r.error());
  // Runs once the array has been read, since the cursor must also accept the end of the text. A
  // failure here discards the entries already collected.
  if (auto f = c.finish(); !f) return err(f.error());
  return out;
}

std::mutex& roots_edit_lock() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe. Every caller gets the same mutex.
  static std::mutex mu;
  return mu;
}

std::optional<std::string> normalize_alias(const std::optional<std::string>& alias) {
  if (!alias) return std::nullopt;
  const auto& s = *alias;
  // A fixed set of six ASCII characters, independent of the locale. Other Unicode spaces count as
  // part of the alias.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // The kept range is [b, e). For "  My pics " (10 characters) b stops at 2 and e at 9, so
  // substr(2, 7) gives "My pics". An all-blank text makes b meet e, which counts as no alias.
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  if (b == e) return std::nullopt;
  return s.substr(b, e - b);
}

// The column texts are copied into strings inside the inner block, so the statement and the pooled
// reader are released before any JSON is parsed.
Result<std::vector<RootEntry>, DbError> read_workspace_roots(WorkspaceDb& profile, const std::string& workspace_id) {
  std::optional<std::string> roots, root_path;
  {
    auto r = profile.checkout_reader();
    if (!r) return Err<DbError>{std::move(r).error()};
    auto st = (*r)->prepare("SELECT roots, rootPath FROM entities WHERE id = ?1 AND kind = 'workspace' LIMIT 1");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto b = st->bind_text(1, workspace_id); !b) return Err<DbError>{b.error()};
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (!*row) return std::vector<RootEntry>{};
    auto a = st->get_optional_text(0);
    auto p = st->get_optional_text(1);
    if (!a) return Err<DbError>{std::move(a).error()};
    if (!p) return Err<DbError>{std::move(p).error()};
    if (*a) roots = std::string(**a);
    if (*p) root_path = std::string(**p);
  }
  // A null, blank or empty-array `roots` falls through to rootPath. Text that does not parse is an
  // error and never falls back, because an edit based on the fallback would overwrite the stored
  // list.
  if (roots) {
    bool blank = roots->find_first_not_of(" \t\r\n") == std::string::npos;
    if (!blank) {
      auto list = parse_roots_text(*roots);
      if (!list) return Err<DbError>{DbError::other("invalid roots JSON: " + list.error())};
      if (!list->empty()) return std::move(*list);
    }
  }
  if (!root_path) return std::vector<RootEntry>{};
  // The single legacy root takes the workspace's own id. For workspace "w1" with rootPath "/a" the
  // answer is one entry, id "w1" and path "/a", without an alias.
  return std::vector<RootEntry>{RootEntry{workspace_id, *root_path, std::nullopt}};
}

Result<void, DbError> write_workspace_roots(WorkspaceDb& profile, const std::string& workspace_id,
                                            const std::vector<RootEntry>& list) {
  const std::string text = roots_to_json(list);
  const std::string now = time::now_iso();
  auto w = profile.lock_writer();
  if (!w) return Err<DbError>{std::move(w).error()};
  // The two statements number their parameters differently: a non-empty list binds four values, an
  // empty one three, leaving rootPath as it was. The pushes into `values` below must keep this
  // order.
  Result<Statement, DbError> st =
      list.empty() ? (*w)->prepare("UPDATE entities SET roots = ?1, updatedAt = ?2 WHERE id = ?3 AND kind = 'workspace'")
                   : (*w)->prepare("UPDATE entities SET roots = ?1, rootPath = ?2, updatedAt = ?3 WHERE id = ?4 AND "
                                   "kind = 'workspace'");
  if (!st) return Err<DbError>{std::move(st).error()};
  std::vector<Value> values;
  values.emplace_back(text);
  if (!list.empty()) values.emplace_back(list.front().path);
  values.emplace_back(now);
  values.emplace_back(workspace_id);
  if (auto b = st->bind_all(values); !b) return b;
  auto done = st->step();
  if (!done) return Err<DbError>{std::move(done).error()};
  return {};
}

// ---- commands ---------------------------------------------------------------

namespace {

// Appends a folder to the workspace's list and answers only the new entry. The folder is resolved
// before any lock is taken, and the resolved path is what gets compared and stored.
Result<dispatch::RawJson> register_root(ProfileDbState& profile_state, const std::string& workspace_id,
                                        const std::string& path, const std::optional<std::string>& alias) {
  auto folder = resolve_root_folder(path);
  if (!folder) return err(folder.error());
  auto profile = lock_profile_db(profile_state);
  if (!profile) return err(profile.error());
  WorkspaceDb& db = **profile;

  // Taken after the profile lock, as in set_root_alias. Keep that order in both, since opposite
  // orders could deadlock. It is held until return, so the conflict check, the read and the write
  // belong to one edit.
  std::lock_guard edit(roots_edit_lock());
  auto data_path = read_workspace_data_path(db, workspace_id);
  if (!data_path) return err("read dataPath: " + display(data_path.error()));
  if (!*data_path)
    return err(std::string("Multiple root folders require a custom data folder — move this workspace's data "
                           "folder out of its content folder first."));
  auto conflict = check_root_path_conflicts(db, *folder);
  if (!conflict) return err("path-set check: " + display(conflict.error()));
  if (*conflict) return err("That folder overlaps an existing workspace or root folder: " + (*conflict)->conflictingPath);

  auto list = map_read_roots_error(read_workspace_roots(db, workspace_id));
  if (!list) return err(list.error());
  RootEntry entry{new_uuid_v4(), *folder, normalize_alias(alias)};
  // Appending keeps the first entry first, so rootPath does not move. A legacy workspace "w1" at
  // "/a" that gains "/b" now stores both, with "/a" still under id "w1".
  list->push_back(entry);
  if (auto w = write_workspace_roots(db, workspace_id, *list); !w) return err("write roots: " + display(w.error()));

  auto state = read_pipeline_state(db, workspace_id);
  if (!state) return err("read state: " + display(state.error()));
  // A workspace with no pipeline state, or with None, is left alone. Any other state goes back to
  // Scanning now that the list has grown.
  if (*state && **state != PipelineState::None) {
    if (auto s = set_pipeline_state(db, workspace_id, PipelineState::Scanning); !s)
      return err("set state=scanning: " + display(s.error()));
  }
  log::info(ROOTS_TARGET, "[MULTI-ROOT] registered root {} on workspace {} (deferred index on next open)", entry.id,
            workspace_id);
  std::string out;
  write_root_entry(entry, out);
  return dispatch::RawJson{std::move(out)};
}

// Answers the whole list, unlike register_root. A blank or absent alias clears the name. Naming a
// legacy root works with the workspace id as root_id, and the write then stores that root in the
// `roots` column.
Result<dispatch::RawJson> set_root_alias(ProfileDbState& profile_state, const std::string& workspace_id,
                                         const std::string& root_id, const std::optional<std::string>& alias) {
  auto profile = lock_profile_db(profile_state);
  if (!profile) return err(profile.error());
  WorkspaceDb& db = **profile;
  std::lock_guard edit(roots_edit_lock());
  auto list = map_read_roots_error(read_workspace_roots(db, workspace_id));
  if (!list) return err(list.error());
  auto it = std::find_if(list->begin(), list->end(), [&](const RootEntry& e) { return e.id == root_id; });
  if (it == list->end()) return err(std::string("root not found"));
  it->alias = normalize_alias(alias);
  if (auto w = write_workspace_roots(db, workspace_id, *list); !w) return err("write roots: " + display(w.error()));
  return dispatch::RawJson{roots_to_json(*list)};
}

}  // namespace

void register_root_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::opt;
  reg.add(Mode::Async, "db_register_workspace_root", register_root, inject<ProfileDbState>("profileState"),
          arg<std::string>("workspaceId"), arg<std::string>("path"), opt<std::string>("alias"));
  reg.add(Mode::Async, "db_set_workspace_root_alias", set_root_alias, inject<ProfileDbState>("profileState"),
          arg<std::string>("workspaceId"), arg<std::string>("rootId"), opt<std::string>("alias"));
}

}  // namespace lumora::db::commands
