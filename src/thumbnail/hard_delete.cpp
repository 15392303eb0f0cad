/*
 * Deletes the content files of permanently removed entities together with their thumbnails.
 * hard_delete_files_from_disk first asks the workspace database which ids share their place with a
 * live entity, then obtains the folders in which deletion is allowed, and passes both to
 * remove_hard_deleted_files on a blocking worker. A failure in either of the first two steps ends
 * the call before a file is touched. The allowed folders come from a provider held in a slot
 * behind a mutex, which set_delete_scope_provider has to fill before content can be removed.
 */
#include "thumbnail/hard_delete.hpp"

#include <array>
#include <mutex>
#include <system_error>

#include "db/commands/helpers.hpp"
#include "db/commands/roots.hpp"
#include "db/commands/workspace.hpp"
#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "platform/runtime.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::thumbnail {
namespace fs = std::filesystem;

namespace {

constexpr const char* TARGET = "lumora_lib::file_processor_command";

// Finds trashed rows whose workspace, kind, root, path and name also belong to another row that is
// not deleted. IS is used where a column may be null, because = would never match two nulls. The
// placeholders for the ids go between head and tail.
constexpr const char* LIVE_OWNERS_HEAD =
    "SELECT t.id FROM entities t JOIN entities live ON live.workspaceId IS t.workspaceId AND live.kind = t.kind "
    "AND live.rootId IS t.rootId AND live.path IS t.path AND live.name IS t.name AND live.deletedAt IS NULL "
    "AND live.id != t.id WHERE t.id IN (";
constexpr const char* LIVE_OWNERS_TAIL = ") AND t.deletedAt IS NOT NULL";

std::mutex delete_provider_mu;
// Callers must hold delete_provider_mu while they use the returned reference.
DeleteScopeProvider& delete_provider_slot() {
  static DeleteScopeProvider p;
  return p;
}

Result<DeleteScope, std::string> current_scope() {
  DeleteScopeProvider p;
  {
    // The provider is copied under the lock and called after its release, so a slow provider does
    // not hold up set_delete_scope_provider.
    std::lock_guard lock(delete_provider_mu);
    p = delete_provider_slot();
  }
  // Without a provider the scope has no roots, and refusal_for then turns down each path.
  if (!p) return DeleteScope{};
  return p();
}

// Lexically normal, without a trailing empty component.
fs::path normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // "/a/b/" becomes "/a/b", so both spellings compare equal. The filesystem root also has an empty
  // last component but is kept as it is.
  if (!n.empty() && n.filename().empty() && n != n.root_path()) n = n.parent_path();
  return n;
}

bool same_or_inside(const fs::path& base, const fs::path& p) { return normal(base) == normal(p) || is_strictly_inside(base, p); }

// The path with its parent's links resolved (the last component is kept:
// removing a link removes the link, never its target).
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  // If the parent cannot be resolved, the path is used as given.
  if (ec) return p;
  return parent / p.filename();
}

fs::path resolved_folder(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p : r;
}

// Returns the reason for a refusal, or nothing when the path may go. With a root of /data/photos,
// /data/photos/a.jpg passes, /data is refused for holding the root, and /data/other lies outside.
// With links_resolved the scope's folders are resolved too, so that both sides are compared in the
// same form.
std::optional<std::string> refusal_for(const DeleteScope& scope, const fs::path& p, bool links_resolved) {
  auto folder = [&](const fs::path& f) { return links_resolved ? resolved_folder(f) : f; };
  bool inside_root = false;
  for (const auto& root : scope.roots) {
    if (!root.is_absolute()) continue;
    const fs::path r = folder(root);
    // A root itself, or a folder holding one, would take a whole root.
    if (same_or_inside(p, r)) return std::string("it is or holds a content root");
    // Only noted, with no early exit, since a later root may be nested in this one: with roots /a
    // and /a/b, the path /a/b is inside the first but is itself the second.
    if (is_strictly_inside(r, p)) inside_root = true;
  }
  if (!inside_root) return std::string("it lies outside the open workspace's content roots");
  // Needed besides the root test because the data folder may lie inside a content root, where its
  // path would otherwise pass.
  if (scope.data_folder && scope.data_folder->is_absolute()) {
    const fs::path data = folder(*scope.data_folder);
    if (same_or_inside(p, data)) return std::string("it is or holds the workspace's data folder");
    if (same_or_inside(p, data / THUMBNAIL_FOLDER_NAME))
      return std::string("it is or holds the workspace's thumbnail folder");
  }
  return std::nullopt;
}

void remove_thumbnails_of(const fs::path& thumbs, const std::string& id) {
  // The id becomes part of file names, so one that fails the check must not reach the path
  // building below.
  if (!is_safe_id(id)) {
    log::warn(TARGET, "[FS] hard delete: entity id {:?} cannot name a file; its thumbnails are left alone", id);
    return;
  }
  const fs::path shard = thumbnail_path(thumbs, id);
  std::error_code ec;
  for (std::string_view suffix : HARD_DELETE_THUMB_SUFFIXES) {
    const std::string name = fmt::format("{}{}", id, suffix);
    // Each name is tried in the shard folder and directly in the thumbnail folder. Errors are
    // ignored, as many of these files need not exist.
    fs::remove(shard / name, ec);
    fs::remove(thumbs / name, ec);
  }
}

}  // namespace

Result<HardDeleteItem, std::string> read_hard_delete_item(const nlohmann::json& v) {
  using namespace json_strict;
  static constexpr std::array<std::string_view, 3> KEYS = {"path", "entityId", "isDir"};
  static constexpr std::array<bool, 3> REQUIRED = {true, true, true};
  const RecordShape shape{"HardDeleteItem", KEYS, REQUIRED, {}, true, nullptr};
  HardDeleteItem item;
  auto c = Cursor::over_value(v);
  // The index follows the order of KEYS, so a change there must be matched here. The last key,
  // isDir, is handled after the two strings.
  auto r = read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    if (i == 0) return read_string(cc, item.path);
    if (i == 1) return read_string(cc, item.entityId);
    auto k = cc.peek();
    if (!k) return err(k.error());
    if (*k != Kind::Bool) return err(cc.type_error("a boolean"));
    item.isDir = cc.take_bool();
    return {};
  });
  if (!r) return err(r.error());
  return item;
}

// Returns those of the given ids that are trashed while a live entity holds the same place.
// Deleting their content would take the live entity's file.
Result<std::unordered_set<std::string>, db::DbError> live_owners_of_paths(db::WorkspaceDb& db,
                                                                          const std::vector<std::string>& ids) {
  std::unordered_set<std::string> owners;
  if (ids.empty()) return owners;
  auto reader = db.checkout_reader();
  if (!reader) return Err<db::DbError>{std::move(reader).error()};
  // The ids go in batches to bound the number of placeholders per statement. With a batch of 2,
  // five ids would run as 2, 2 and 1.
  for (std::size_t start = 0; start < ids.size(); start += LIVE_OWNER_CHUNK) {
    const std::size_t n = std::min(LIVE_OWNER_CHUNK, ids.size() - start);
    std::string sql = LIVE_OWNERS_HEAD;
    for (std::size_t i = 0; i < n; ++i) sql += i ? ", ?" : "?";
    sql += LIVE_OWNERS_TAIL;
    auto st = (*reader)->prepare(sql);
    if (!st) return Err<db::DbError>{std::move(st).error()};
    // SQL parameters are numbered from 1, hence i + 1.
    for (std::size_t i = 0; i < n; ++i)
      if (auto b = st->bind_text(static_cast<int>(i + 1), ids[start + i]); !b) return Err<db::DbError>{b.error()};
    for (;;) {
      auto row = st->step();
      if (!row) return Err<db::DbError>{std::move(row).error()};
      if (!*row) break;
      auto id = st->get_text(0);
      if (!id) return Err<db::DbError>{std::move(id).error()};
      owners.emplace(*id);
    }
  }
  return owners;
}

// Each lock is held only while its value is copied out, and the two are never held together. The
// database reads come after both are released.
Result<DeleteScope, std::string> open_workspace_delete_scope(db::ProfileDbState& profile_state) {
  std::optional<std::string> workspace_id;
  {
    auto g = db::commands::current_workspace_id().lock();
    if (g.poisoned()) return err(std::string("workspace-id lock poisoned"));
    workspace_id = *g;
  }
  if (!workspace_id) return err(std::string("hard delete: no workspace has been opened"));
  db::WorkspaceDbHandle profile;
  {
    auto g = profile_state.cell->lock();
    if (g.poisoned()) return err(std::string("profile db lock poisoned"));
    profile = *g;
  }
  if (!profile) return err(std::string("no profile db open"));
  DeleteScope scope;
  auto roots = db::commands::read_workspace_roots(*profile, *workspace_id);
  if (!roots) return err("read roots: " + roots.error().display());
  // Empty root paths are dropped, as they name no folder.
  for (const auto& r : *roots)
    if (!r.path.empty()) scope.roots.emplace_back(r.path);
  auto data_path = db::commands::read_workspace_data_path(*profile, *workspace_id);
  if (!data_path) return err("read dataPath: " + data_path.error().display());
  // A data path that is set and not empty wins; otherwise the workspace's root path serves as the
  // data folder.
  if (*data_path && !(*data_path)->empty()) {
    scope.data_folder = fs::path(**data_path);
  } else if (auto root_path = db::commands::read_workspace_root_path(*profile, *workspace_id)) {
    scope.data_folder = fs::path(*root_path);
  } else {
    return err(root_path.error());
  }
  return scope;
}

void set_delete_scope_provider(DeleteScopeProvider provider) {
  std::lock_guard lock(delete_provider_mu);
  delete_provider_slot() = std::move(provider);
}

// The path is judged twice, first as written and then with the links of its parent resolved, and
// both rounds must pass.
std::optional<std::string> content_removal_refusal(const DeleteScope& scope, std::string_view text) {
  if (has_control_bytes(text)) return std::string("the path holds control bytes");
  const fs::path p(text);
  if (!p.is_absolute()) return std::string("the path is not absolute");
  if (auto why = refusal_for(scope, normal(p), false)) return why;
  // Again with links resolved, so a linked folder cannot lead outside.
  return refusal_for(scope, normal(resolved(normal(p))), true);
}

void remove_hard_deleted_files(const std::vector<HardDeleteItem>& items, const fs::path& thumb_base,
                               const std::unordered_set<std::string>& ghosts, const DeleteScope& scope) {
  const fs::path thumbs = thumb_base / THUMBNAIL_FOLDER_NAME;
  const bool thumbs_usable = !has_control_bytes(thumb_base.native());
  // Items are independent: a refusal or a failed removal is logged and the loop goes on.
  // Thumbnails belong to the id and not to the path, so they are removed even when the content is
  // kept.
  for (const auto& item : items) {
    if (ghosts.count(item.entityId)) {
      log::warn(TARGET,
                "[FS] hard delete: skipping content removal for {} — a live entity still owns this path (trashed "
                "ghost)",
                item.path);
    } else if (auto why = content_removal_refusal(scope, item.path)) {
      log::error(TARGET, "[FS] hard delete refused for {:?}: {}", item.path, *why);
    } else {
      std::error_code ec;
      if (item.isDir) fs::remove_all(item.path, ec);
      else fs::remove(item.path, ec);
      // A file that is already gone counts as deleted.
      if (ec && ec != std::errc::no_such_file_or_directory)
        log::error(TARGET, "[FS] hard delete failed for {}: {}", item.path, ec.message());
    }
    if (thumbs_usable) remove_thumbnails_of(thumbs, item.entityId);
  }
}

Status hard_delete_files_from_disk(db::WorkspaceDbState& state, const std::vector<HardDeleteItem>& items,
                                   const std::string& thumb_base) {
  if (items.empty()) return {};
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item.entityId);
  auto ghosts = db::commands::with_workspace_db(state, [&](db::WorkspaceDb& db) { return live_owners_of_paths(db, ids); });
  if (!ghosts) return err(ghosts.error());
  auto scope = current_scope();
  if (!scope) return err(scope.error());
  // The lambda borrows the locals by reference, so they have to stay alive until run_blocking has
  // finished the work.
  auto r = platform::run_blocking(
      [&] { remove_hard_deleted_files(items, fs::path(thumb_base), *ghosts, *scope); });
  if (!r) return err("hard_delete_files_from_disk join error: " + r.error());
  return {};
}

}  // namespace lumora::thumbnail
