// The root changes that must not overlap an indexing run: repointing a root
// folder, and removing one (its rows, their links and the thumbnails made
// for them go; the files on disk are never touched).
#include "pipeline/root_changes.hpp"

#include <algorithm>
#include <filesystem>

#include "db/commands/link_containers.hpp"
#include "db/commands/roots.hpp"
#include "db/commands/workspace.hpp"
#include "db/states.hpp"
#include "db/commands/db_locks.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "db/commands/create.hpp"
#include "db/path.hpp"
#include "pipeline/state.hpp"
#include "thumbnail/layout.hpp"
#include "base/time.hpp"

namespace lumora::pipeline {

using namespace db;
using namespace db::commands;

namespace {

constexpr std::string_view ROOTS_TARGET = "lumora_lib::db::commands::roots";

std::string display(const DbError& e) { return e.display(); }

// Every thumbnail file the program may have made for one id. Ids are file
// names here: one that is not a single safe component touches nothing.
void remove_entity_thumbnails(const std::filesystem::path& thumbs, const std::string& id) {
  if (!is_safe_id(id)) return;
  std::error_code ec;
  // Each extension is tried in two places, the path given by the layout helper and directly under
  // the thumbnail folder. With the two special names below, that makes ten removals per id. The
  // error code is never read, so a file that is absent or cannot be deleted does not stop the
  // rest.
  for (const char* ext : {"webp", "gif", "jpg", "png"}) {
    std::filesystem::remove(thumbnail::thumbnail_file_path(thumbs, id, ext), ec);
    std::filesystem::remove(thumbs / (id + "." + ext), ec);
  }
  std::filesystem::remove(thumbnail::thumbnail_path(thumbs, id) / (id + "_hq.jpg"), ec);
  std::filesystem::remove(thumbnail::thumbnail_path(thumbs, id) / (id + "_poster.webp"), ec);
}

// Must run before the purge, since afterwards no row is left to tell which thumbnails belonged to
// the root. The kind filter matches that of the DELETE in purge_root_rows, so the list names the
// rows that go.
Result<std::vector<std::string>, DbError> collect_root_entity_ids(WorkspaceDb& ws, const std::string& workspace_id,
                                                                  const std::string& root_id) {
  auto r = ws.checkout_reader();
  if (!r) return Err<DbError>{std::move(r).error()};
  auto st = (*r)->prepare("SELECT id FROM entities WHERE workspaceId = ?1 AND rootId = ?2 AND kind IN ('file', 'directory')");
  if (!st) return Err<DbError>{std::move(st).error()};
  std::vector<Value> v = {workspace_id, root_id};
  if (auto b = st->bind_all(v); !b) return Err<DbError>{b.error()};
  std::vector<std::string> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (!*row) return ids;
    auto id = st->get_text(0);
    if (!id) return Err<DbError>{std::move(id).error()};
    // Copied into a string of its own, because SQLite's column text lasts only until the next
    // step.
    ids.emplace_back(*id);
  }
}

// Prepares, binds and steps once, which is enough for an UPDATE or DELETE since SQLite completes
// those in a single step. Not suited to a SELECT, whose rows would be dropped.
Result<void, DbError> run(Connection& c, const std::string& sql, std::vector<Value> v) {
  auto st = c.prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto b = st->bind_all(v); !b) return b;
  auto r = st->step();
  if (!r) return Err<DbError>{std::move(r).error()};
  return {};
}

// Clears everything that depends on the root's rows in one transaction under the writer lock. The
// order matters: references and link targets are found through the rows, so they are handled
// before the DELETE, while containers are judged and the next root's rows renamed after it. The
// commit comes last, so an error on the way returns without committing.
Result<void, DbError> purge_root_rows(WorkspaceDb& ws, const std::string& workspace_id, const std::string& root_id,
                                      const std::string& now, const std::optional<std::string>& new_primary_old_id) {
  auto w = ws.lock_writer();
  if (!w) return Err<DbError>{std::move(w).error()};
  Connection& c = **w;
  auto tx = Transaction::begin(c);
  if (!tx) return Err<DbError>{std::move(tx).error()};
  // Clears references from any entity, also one outside this root, to a row about to go. A column
  // name cannot be a bound parameter, so it is joined in from this fixed list, while the ids are
  // still bound.
  for (const char* col : {"coverImageId", "backgroundImageId", "defaultImportFolderId"}) {
    const std::string sql = std::string("UPDATE entities SET ") + col + " = NULL WHERE " + col +
                            " IN (SELECT id FROM entities WHERE workspaceId = ?1 AND rootId = ?2)";
    if (auto r = run(c, sql, {workspace_id, root_id}); !r) return r;
  }
  // Collected now because the join needs the source rows, which the DELETE removes. DISTINCT lists
  // a target once even if many of the root's files link to it.
  std::vector<std::string> targets;
  {
    auto st = c.prepare(
        "SELECT DISTINCT l.toId FROM entity_link l JOIN entities e ON e.id = l.fromId WHERE e.workspaceId = ?1 AND "
        "e.rootId = ?2 AND l.deletedAt IS NULL");
    if (!st) return Err<DbError>{std::move(st).error()};
    std::vector<Value> v = {workspace_id, root_id};
    if (auto b = st->bind_all(v); !b) return b;
    for (;;) {
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) break;
      auto t = st->get_text(0);
      if (!t) return Err<DbError>{std::move(t).error()};
      targets.emplace_back(*t);
    }
  }
  // Only files and folders go; a row of another kind is left in place even if it carries this root
  // id.
  if (auto r = run(c, "DELETE FROM entities WHERE workspaceId = ?1 AND rootId = ?2 AND kind IN ('file', 'directory')",
                   {workspace_id, root_id});
      !r)
    return r;
  // Runs after the DELETE so that each container is judged without the removed rows, and inside
  // the same transaction so that both changes stand or fall together.
  for (const auto& t : targets) {
    if (auto r = abandon_container_if_sparse(c, t, now); !r) return Err<DbError>{std::move(r).error()};
  }
  // Set only when the first root is removed: the next root then takes the workspace id as its own,
  // and its rows must follow. With roots ws1, r2 and r3, removing ws1 turns rootId r2 into ws1 and
  // leaves r3 alone. Done before the DELETE, this would put r2's rows among those deleted.
  if (new_primary_old_id) {
    if (auto r = run(c, "UPDATE entities SET rootId = ?1 WHERE workspaceId = ?1 AND rootId = ?2",
                     {workspace_id, *new_primary_old_id});
        !r)
      return r;
  }
  return tx->commit();
}

// Works across two databases: the root list is in the profile, the entity rows in the workspace,
// so no single transaction covers both. The edit lock is held from reading the list to writing it
// back, so another edit under the same lock cannot be overwritten with a stale list. Returns the
// list as written.
Result<std::vector<RootEntry>, std::string> remove_workspace_root(WorkspaceDb& profile, WorkspaceDb& ws,
                                                                  const std::string& workspace_id,
                                                                  const std::string& root_id) {
  std::lock_guard edit(roots_edit_lock());
  auto list = map_read_roots_error(read_workspace_roots(profile, workspace_id));
  if (!list) return err(list.error());
  // Also guarantees that a second entry exists when the first is removed, which the access to
  // element 1 below relies on.
  if (list->size() < 2) return err(std::string("A workspace must keep at least one root folder."));
  auto it = std::find_if(list->begin(), list->end(), [&](const RootEntry& e) { return e.id == root_id; });
  if (it == list->end()) return err(std::string("root not found"));
  const std::size_t index = static_cast<std::size_t>(it - list->begin());
  auto data_path = read_workspace_data_path(profile, workspace_id);
  if (!data_path) return err("read dataPath: " + data_path.error().display());
  // Without a stored data path the data lies under the first root. This is worked out before the
  // erase below, which may put a different root at the front.
  const std::filesystem::path data_folder = *data_path ? std::filesystem::path(**data_path)
                                                       : std::filesystem::path(list->front().path);
  const auto thumbs = data_folder / thumbnail::THUMBNAIL_FOLDER_NAME;
  auto ids = collect_root_entity_ids(ws, workspace_id, root_id);
  if (!ids) return err("collect root entities: " + ids.error().display());

  const std::string now = time::now_iso();
  std::optional<std::string> old_id;
  // The second root's id is noted before the list changes, because its rows still carry it and the
  // purge must find them by it.
  if (index == 0) old_id = (*list)[1].id;
  if (auto p = purge_root_rows(ws, workspace_id, root_id, now, old_id); !p)
    return err("purge root entities: " + p.error().display());
  // Only now that the rows are gone: a failed purge must not leave rows
  // whose thumbnails were removed (they would never be made again).
  for (const auto& id : *ids) remove_entity_thumbnails(thumbs, id);

  list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
  // After the erase the front entry is the former second root. Its new id must equal the rootId
  // that the purge gave its rows, or they would no longer belong to any listed root.
  if (index == 0) list->front().id = workspace_id;
  if (auto w = write_workspace_roots(profile, workspace_id, *list); !w) return err("write roots: " + w.error().display());
  log::info(ROOTS_TARGET, "[MULTI-ROOT] deleted root {} from workspace {} ({} entities purged)", root_id, workspace_id,
            ids->size());
  return std::move(*list);
}

// Removes a root of the open workspace. The open check comes first, so a wrong id is refused
// without waiting for a running index. The permit is then held to the end, which keeps indexing
// runs out while rows are deleted. The profile is taken before the edit lock, as in the other
// commands here; reversing that in one of them could deadlock.
Result<dispatch::RawJson> db_delete_workspace_root(ProfileDbState& profile_state, WorkspaceDbState& ws_state,
                                                   ProgressState& progress, const std::string& workspace_id,
                                                   const std::string& root_id) {
  if (auto r = require_open_workspace(workspace_id); !r) return err(r.error());
  auto permit = progress.admission->acquire();
  auto profile = lock_profile_db(profile_state);
  if (!profile) return err(profile.error());
  auto ws = lock_workspace_db(ws_state);
  if (!ws) return err(ws.error());
  auto list = remove_workspace_root(**profile, **ws, workspace_id, root_id);
  if (!list) return err(list.error());
  return dispatch::RawJson{roots_to_json(*list)};
}

// Serves a workspace through its database file instead of the shared workspace state: it locates
// the file, opens it for this call and then follows the same removal path.
Result<dispatch::RawJson> db_delete_workspace_root_offline(ProfileDbState& profile_state,
                                                           const std::string& workspace_id,
                                                           const std::string& root_id) {
  auto profile = lock_profile_db(profile_state);
  if (!profile) return err(profile.error());
  std::filesystem::path db_file;
  {
    // This list is read only to find the database file; remove_workspace_root reads it again under
    // the edit lock and makes its decisions on that copy.
    auto list = map_read_roots_error(read_workspace_roots(**profile, workspace_id));
    if (!list) return err(list.error());
    if (list->empty()) return err(std::string("workspace has no roots"));
    auto data_path = read_workspace_data_path(**profile, workspace_id);
    if (!data_path) return err("read dataPath: " + data_path.error().display());
    db_file = (*data_path ? std::filesystem::path(**data_path) : std::filesystem::path(list->front().path)) /
              WORKSPACE_DB_FILE;
  }
  std::error_code ec;
  // Checked before opening, so a missing disk or folder gives a message the user can act on. A
  // failed check counts as unavailable too.
  if (!std::filesystem::exists(db_file, ec) || ec)
    return err("This workspace's database isn't available at " + db_file.string() +
               ". Open the workspace once, then retry.");
  auto ws = WorkspaceDb::open(db_file);
  if (!ws) return err("open workspace db: " + ws.error().display());
  auto list = remove_workspace_root(**profile, **ws, workspace_id, root_id);
  if (!list) return err(list.error());
  return dispatch::RawJson{roots_to_json(*list)};
}

// Changes only the path of the entry. The id stays, so rows that refer to the root by rootId still
// match it and none need rewriting.
Result<dispatch::RawJson> repoint_root(ProfileDbState& profile_state, ProgressState& progress,
                                       const std::string& workspace_id, const std::string& root_id,
                                       const std::string& new_path) {
  auto permit = progress.admission->acquire();
  auto folder = resolve_root_folder(new_path);
  if (!folder) return err(folder.error());
  auto profile = lock_profile_db(profile_state);
  if (!profile) return err(profile.error());
  WorkspaceDb& db = **profile;

  std::lock_guard edit(roots_edit_lock());
  auto list = map_read_roots_error(read_workspace_roots(db, workspace_id));
  if (!list) return err(list.error());
  auto it = std::find_if(list->begin(), list->end(), [&](const RootEntry& e) { return e.id == root_id; });
  if (it == list->end()) return err(std::string("root not found"));
  auto data_path = read_workspace_data_path(db, workspace_id);
  if (!data_path) return err("read dataPath: " + display(data_path.error()));
  // The outer result tells whether the check could run, the inner optional whether it found an
  // overlap; each has its own error text.
  auto conflict = check_repoint_root_conflicts(db, *folder, workspace_id, *data_path);
  if (!conflict) return err("path-set check: " + display(conflict.error()));
  if (*conflict)
    return err("That folder overlaps another workspace or lumora's data folder: " + (*conflict)->conflictingPath);
  const std::string normalized = normalize_path(*folder);
  // Anything but disjoint is refused, so equal, containing and contained folders all fail: with
  // another root at /photos, /photos/2020 is rejected. The root being moved is skipped, so it may
  // go to a folder inside or above its old one.
  for (auto o = list->begin(); o != list->end(); ++o) {
    if (o == it) continue;
    if (path_relation(normalized, normalize_path(o->path)) != PathRelation::Disjoint)
      return err(std::string("That folder overlaps another root folder of this workspace"));
  }
  // The resolved folder is stored; the normalized form serves only the comparison.
  it->path = *folder;
  if (auto w = write_workspace_roots(db, workspace_id, *list); !w) return err("write roots: " + display(w.error()));
  return dispatch::RawJson{roots_to_json(*list)};
}

}  // namespace

// The inject and arg entries follow the parameter order of each handler, so a change to a
// handler's signature needs the same change here.
void register_root_change_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::inject;
  reg.add(Mode::Async, "db_repoint_workspace_root", repoint_root, inject<ProfileDbState>("profileState"),
          inject<ProgressState>("progressState"), arg<std::string>("workspaceId"), arg<std::string>("rootId"),
          arg<std::string>("newPath"));
  reg.add(Mode::Async, "db_delete_workspace_root", db_delete_workspace_root, inject<ProfileDbState>("profileState"),
          inject<WorkspaceDbState>("workspaceState"), inject<ProgressState>("progressState"),
          arg<std::string>("workspaceId"), arg<std::string>("rootId"));
  reg.add(Mode::Async, "db_delete_workspace_root_offline", db_delete_workspace_root_offline,
          inject<ProfileDbState>("profileState"), arg<std::string>("workspaceId"), arg<std::string>("rootId"));
}

}  // namespace lumora::pipeline
