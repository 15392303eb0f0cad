/*
 * Rebuilds the cached thumbnail of a single entity on request and writes the new image facts back
 * to its row. regenerate_thumbnail reads the workspace's folders from the profile database and the
 * entity's row from the workspace database, then joins the two into a work item with a source
 * path. The item is processed on a blocking worker, with no database handle held in between, and
 * the outcome decides whether the row is updated. The registered command is a thin wrapper that
 * turns the result into JSON.
 */
#include "pipeline/regenerate.hpp"

#include <filesystem>

#include "db/commands/helpers.hpp"
#include "db/commands/roots.hpp"
#include "base/path_safety.hpp"
#include "pipeline/thumb_pending.hpp"
#include "pipeline/thumb_stages.hpp"
#include "platform/runtime.hpp"
#include "base/time.hpp"
#include "dispatch/registry.hpp"

namespace lumora::pipeline {

using namespace thumbnail;

namespace fs = std::filesystem;

namespace {

// The kind filter matters: the id of an entity that is not a workspace gives no row, and so an
// error.
constexpr std::string_view WORKSPACE_SQL =
    "SELECT rootPath, dataPath FROM entities WHERE id = ?1 AND kind = 'workspace'";
constexpr std::string_view ENTITY_SQL = "SELECT path, name, updatedAt, rootId FROM entities WHERE id = ?1";
// COALESCE keeps the stored width, height and size when the new value is NULL, while the first
// four columns are overwritten even by NULL. With ?6 NULL and a stored width of 800, width stays
// 800; with ?1 NULL, the old phash is lost.
constexpr std::string_view REGENERATE_UPDATE_SQL =
    "UPDATE entities SET phash = ?1, visualFeatures = ?2, colorPalette = ?3, thumbnailExt = ?4, "
    "thumbnailHashed = ?5, width = COALESCE(?6, width), height = COALESCE(?7, height), "
    "sizeInBytes = COALESCE(?8, sizeInBytes), updatedAt = ?9 WHERE id = ?10";

// A query without a match is a successful step that yields no row, so the error for it has to be
// built by hand.
db::DbError no_row() {
  return db::DbError::sqlite(db::SqliteError::condition(db::SqliteError::Kind::QueryReturnedNoRows,
                                                        "Query returned no rows"));
}

// Text columns come back as views into the statement, so they are copied before the statement
// ends.
std::optional<std::string> owned(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

struct WorkspaceFolders {
  std::optional<std::string> root_path, data_path;
};

struct EntityRow {
  std::optional<std::string> path, name, root_id;
  std::string updated_at;
};

// The statement and the reader are local, which is why the result carries owned strings. NULL in
// either column is passed on as an absent value, and the caller decides which of the two it can do
// without.
Result<WorkspaceFolders, db::DbError> read_workspace_folders(db::WorkspaceDb& profile, const std::string& id) {
  auto reader = profile.checkout_reader();
  if (!reader) return Err<db::DbError>{std::move(reader).error()};
  auto st = (*reader)->prepare(WORKSPACE_SQL);
  if (!st) return Err<db::DbError>{std::move(st).error()};
  if (auto b = st->bind_text(1, id); !b) return Err<db::DbError>{std::move(b).error()};
  auto row = st->step();
  if (!row) return Err<db::DbError>{std::move(row).error()};
  if (!*row) return Err<db::DbError>{no_row()};
  auto root = st->get_optional_text(0);
  if (!root) return Err<db::DbError>{std::move(root).error()};
  auto data = st->get_optional_text(1);
  if (!data) return Err<db::DbError>{std::move(data).error()};
  return WorkspaceFolders{owned(*root), owned(*data)};
}

Result<EntityRow, db::DbError> read_entity_row(db::WorkspaceDb& ws, const std::string& id) {
  auto reader = ws.checkout_reader();
  if (!reader) return Err<db::DbError>{std::move(reader).error()};
  auto st = (*reader)->prepare(ENTITY_SQL);
  if (!st) return Err<db::DbError>{std::move(st).error()};
  if (auto b = st->bind_text(1, id); !b) return Err<db::DbError>{std::move(b).error()};
  auto row = st->step();
  if (!row) return Err<db::DbError>{std::move(row).error()};
  if (!*row) return Err<db::DbError>{no_row()};
  // Nothing steps the statement again between these reads and the copies below, so the column
  // views remain valid until they are copied.
  EntityRow out;
  auto path = st->get_optional_text(0);
  if (!path) return Err<db::DbError>{std::move(path).error()};
  auto name = st->get_optional_text(1);
  if (!name) return Err<db::DbError>{std::move(name).error()};
  auto updated = st->get_text(2);  // NULL fails the read
  if (!updated) return Err<db::DbError>{std::move(updated).error()};
  auto root = st->get_optional_text(3);
  if (!root) return Err<db::DbError>{std::move(root).error()};
  out.path = owned(*path);
  out.name = owned(*name);
  out.updated_at = std::string(*updated);
  out.root_id = owned(*root);
  return out;
}

// The folder of the entity's root: the workspace root unless the row names
// another root that the workspace still lists.
Result<std::string> root_folder_of(db::ProfileDbState& profile, const std::string& workspace_id,
                                   const std::optional<std::string>& root_id, const std::string& workspace_root) {
  // The common case is answered here without taking the profile lock or running a query.
  if (!root_id || *root_id == workspace_id) return workspace_root;
  db::WorkspaceDbHandle handle;
  {
    auto guard = profile.cell->lock();
    if (guard.poisoned()) return err("profile db lock poisoned");
    if (!*guard) return err("profile db not open");
    // Copying the handle lets the guard go at the end of this block, so the roots query below runs
    // without the profile lock.
    handle = *guard;
  }
  auto roots = db::commands::map_read_roots_error(db::commands::read_workspace_roots(*handle, workspace_id));
  if (!roots) return err(roots.error());
  for (const auto& r : *roots)
    if (r.id == *root_id) return r.path;
  return workspace_root;
}

// Deletes every cached thumbnail and proxy of the id, ignoring failures;
// the poster stays.
void delete_cached_files(const fs::path& folder, const std::string& id) {
  // The id becomes part of file names to be removed, so one that fails the check deletes nothing.
  if (!is_safe_id(id)) return;
  const fs::path shard = thumbnail_path(folder, id);
  // The error_code overload keeps remove from throwing, and a file that does not exist is no error
  // to it. For id "ab12" this tries five names, ab12.webp to ab12.png and ab12_hq.jpg, in both the
  // shard and the folder itself: ten removals.
  std::error_code ec;
  for (const char* ext : {"webp", "gif", "jpg", "png"}) {
    const std::string file = id + "." + ext;
    fs::remove(shard / file, ec);
    fs::remove(folder / file, ec);
  }
  fs::remove(shard / (id + "_hq.jpg"), ec);
  fs::remove(folder / (id + "_hq.jpg"), ec);
}

db::DbStatus bind_optional_text(db::Statement& st, int index, const std::optional<std::string>& v) {
  return v ? st.bind_text(index, *v) : st.bind_null(index);
}

// Widening to 64 bits keeps the upper half of the unsigned range positive: 4294967295 is stored as
// that number and not as -1.
db::DbStatus bind_optional_u32(db::Statement& st, int index, const std::optional<std::uint32_t>& v) {
  return v ? st.bind_int64(index, *v) : st.bind_null(index);
}

// Holds the writer from here to the return, so the caller does the slow image work and the file
// size lookup beforehand.
Result<void, db::DbError> store_result(db::WorkspaceDb& ws, const std::string& entity_id, const ThumbnailResult& r,
                                       std::optional<std::uint64_t> size, const std::string& now) {
  auto w = ws.lock_writer();
  if (!w) return Err<db::DbError>{std::move(w).error()};
  auto st = (*w)->prepare(REGENERATE_UPDATE_SQL);
  if (!st) return Err<db::DbError>{std::move(st).error()};
  // The indexes must match ?1 to ?10 of REGENERATE_UPDATE_SQL. Every bind runs before the check
  // below, which then returns the first failure in this order.
  db::DbStatus binds[] = {
      bind_optional_text(*st, 1, r.phash),
      bind_optional_text(*st, 2, r.visual_features),
      bind_optional_text(*st, 3, r.color_palette),
      bind_optional_text(*st, 4, r.thumbnail_ext),
      st->bind_bool(5, r.thumbnail_hashed),
      bind_optional_u32(*st, 6, r.width),
      bind_optional_u32(*st, 7, r.height),
      size ? st->bind_int64(8, std::int64_t(*size)) : st->bind_null(8),
      st->bind_text(9, now),
      st->bind_text(10, entity_id),
  };
  for (auto& b : binds)
    if (!b) return Err<db::DbError>{std::move(b).error()};
  // Only a failing step is an error; an id that matches no row updates nothing and still returns
  // success.
  auto done = st->step();
  if (!done) return Err<db::DbError>{std::move(done).error()};
  return {};
}

}  // namespace

Result<ThumbnailResult> regenerate_thumbnail(db::WorkspaceDbState& workspace, db::ProfileDbState& profile,
                                             const std::string& workspace_id, const std::string& entity_id,
                                             bool force) {
  auto folders = db::commands::with_profile_db(
      profile, [&](db::WorkspaceDb& db) { return read_workspace_folders(db, workspace_id); });
  if (!folders) return err(folders.error());
  if (!folders->root_path) return err("workspace rootPath missing");
  // Without a data path of its own, the workspace keeps its thumbnail folder under its root.
  const std::string data_folder = folders->data_path.value_or(*folders->root_path);

  auto row = db::commands::with_workspace_db(workspace,
                                             [&](db::WorkspaceDb& db) { return read_entity_row(db, entity_id); });
  if (!row) return err(row.error());
  if (!row->name) return err("entity has no name");
  auto root = root_folder_of(profile, workspace_id, row->root_id, *folders->root_path);
  if (!root) return err(root.error());

  ThumbnailWorkItem item;
  item.id = entity_id;
  // A NULL path counts as "/", which puts the file directly in the root folder.
  item.path = pipeline::thumbnail_source_path(*root, row->path.value_or("/"), *row->name);
  item.updated_at = pipeline::parse_rfc3339_ms(row->updated_at);
  const fs::path thumbs = fs::path(data_folder) / THUMBNAIL_FOLDER_NAME;
  // Comes after every lookup that can fail, so an unknown entity or a missing root path leaves the
  // cached files alone. It must also come before the freshness check, which would otherwise still
  // find the old thumbnail.
  if (force) delete_cached_files(thumbs, entity_id);

  // The lambda refers to thumbs and item by reference, so both have to stay in place until the
  // worker has returned its result.
  auto result = platform::run_blocking([&] {
    const auto freshness = thumbnail_up_to_date(thumbs, item);
    return process_thumbnail_item(thumbs, item, read_source_image(item, freshness));
  });
  if (!result) return err("thumbnail task join error: " + result.error());

  // Any other status leaves the row as it was and is still returned as a value, so callers must
  // look at the status and not only at success.
  if (result->status == "ok" || result->status == "skipped") {
    std::error_code ec;
    // A file whose size cannot be read gives NULL for ?8, and the row keeps its old sizeInBytes.
    const auto bytes = fs::file_size(item.path, ec);
    const std::optional<std::uint64_t> size = ec ? std::nullopt : std::optional<std::uint64_t>(bytes);
    const std::string now = time::now_iso();
    auto stored = db::commands::with_workspace_db(
        workspace, [&](db::WorkspaceDb& db) { return store_result(db, entity_id, *result, size, now); });
    if (!stored) return err(stored.error());
  }
  return std::move(result).value();
}

// The injected states and named arguments listed after the lambda fill its parameters by position,
// so both lists have to change together.
void register_regenerate_commands(dispatch::CommandRegistry& reg) {
  using namespace dispatch;
  reg.add(
      Mode::Async, "db_regenerate_thumbnail",
      [](db::WorkspaceDbState& ws, db::ProfileDbState& profile, std::string workspace_id, std::string entity_id,
         bool force) -> Result<nlohmann::ordered_json> {
        auto r = regenerate_thumbnail(ws, profile, workspace_id, entity_id, force);
        if (!r) return err(r.error());
        return thumbnail::thumbnail_result_json(*r);
      },
      inject<db::WorkspaceDbState>("wsState"), inject<db::ProfileDbState>("profileState"),
      arg<std::string>("workspaceId"), arg<std::string>("entityId"), arg<bool>("force"));
}

}  // namespace lumora::pipeline
