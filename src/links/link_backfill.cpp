/*
 * Walks a workspace's live canvas files, reads the image ids placed in each, and links every image
 * that has an entity in the workspace to its canvas. A completion flag in the profile database
 * guards the run; the canvases and links live in the workspace database. Files are read before the
 * writer is taken, and each canvas then gets its own transaction. An unreadable canvas is logged,
 * counted and passed over, while a database error ends the run. The flag is written last, so such
 * an ended run starts again next time, with links already committed left in place.
 */
#include "links/link_backfill.hpp"

#include <cstring>
#include <map>

#include <fmt/format.h>

#include "base/file_read.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/canvas_shape.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/roots.hpp"
#include "dispatch/registry.hpp"
#include "links/links.hpp"
#include "links/sql_steps.hpp"

namespace lumora::links {

namespace fs = std::filesystem;
using db::Value;
using detail::bound;
using detail::db_err;

namespace {
constexpr std::string_view BACKFILL_TARGET = "lumora_lib::db::commands::link_backfill";

// Compares whole path components, so "a/../b" is refused while a name such as "a..b" passes. It
// looks only at the text of the path and never touches the disk.
bool has_dot_dot(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

// Regular files only, never more than the cap; the texts are the
// backfill's own.
Result<std::string, std::string> read_capped(const fs::path& file) {
  auto text = [](const std::error_code& e) -> std::string {
    if (e == std::errc::is_a_directory || e == not_regular_file_error()) return "not a regular file";
    return std::strerror(e.value());
  };
  // The size comes from the opened handle, not from the path, so the check and the read below
  // concern the same file even if the path is replaced meanwhile. A file of exactly
  // MAX_CANVAS_BYTES is accepted.
  auto handle = open_regular_file(file);
  if (!handle) return err(text(handle.error()));
  if (handle->size() > MAX_CANVAS_BYTES)
    return err(fmt::format("canvas file too large ({} bytes, limit {})", handle->size(), MAX_CANVAS_BYTES));
  auto bytes = read_open_file(*handle, {.cap = MAX_CANVAS_BYTES});
  if (!bytes) {
    // Grew past the cap since the open.
    if (bytes.error() == file_too_large_error())
      return err(fmt::format("canvas file too large (over {} bytes)", MAX_CANVAS_BYTES));
    return err(text(bytes.error()));
  }
  return std::string(bytes->begin(), bytes->end());
}
}  // namespace

// Doubled braces are fmt's escape for literal ones. The inserted values are all counters, so
// nothing here needs JSON string escaping; a text field would.
std::string to_json(const BackfillReport& r) {
  return fmt::format(R"({{"canvasesScanned":{},"canvasesFailed":{},"linksInserted":{},"linksSkipped":{}}})",
                     r.canvasesScanned, r.canvasesFailed, r.linksInserted, r.linksSkipped);
}

// Joins root, folder path and name, refusing anything that could lead out of the root. With root
// "/ws", path "/art/old" and name "a.canvas", the leading slash is dropped and the result is
// "/ws/art/old/a.canvas". An empty path or "/" puts the file directly under the root.
Result<fs::path, std::string> canvas_file_path(const fs::path& root, const std::string& path, const std::string& name) {
  if (has_control_bytes(path) || has_control_bytes(name)) return err("canvas path holds control bytes");
  if (!root.is_absolute()) return err("canvas root is not an absolute path");
  fs::path out = root;
  if (!path.empty() && path != "/") {
    // Leading slashes must go, because appending an absolute path with /= replaces the left side
    // and would lose the root. A path made only of slashes gives npos and adds nothing.
    const std::size_t start = path.find_first_not_of('/');
    if (start != std::string::npos) {
      const fs::path rel(path.substr(start));
      if (has_dot_dot(rel)) return err("canvas path has a \"..\" component");
      out /= rel;
    }
  }
  const fs::path leaf(name);
  // An absolute name would likewise replace everything joined so far, and an empty one would leave
  // a folder instead of a file.
  if (name.empty() || leaf.is_absolute() || has_dot_dot(leaf)) return err("canvas name is not a relative file name");
  out /= leaf;
  if (!is_strictly_inside(root, out)) return err("canvas path leaves its root");
  return out;
}

// An empty list is a success and means the canvas places no images; errors are kept for files that
// cannot be read, decoded or parsed.
Result<std::vector<std::string>, std::string> read_canvas_image_ids(const fs::path& file) {
  auto bytes = read_capped(file);
  if (!bytes) return err(std::move(bytes).error());
  if (!is_valid_utf8(*bytes)) return err("canvas parse error: stream did not contain valid UTF-8");
  auto shape = db::parse_canvas_file_shape(*bytes);
  if (!shape) return err("canvas parse error: " + shape.error());
  return db::placed_image_ids(shape->elements);
}

// Copies all rows into a vector, so the statement and the reader are gone before the caller starts
// on the files and takes the writer.
Result<std::vector<CanvasRow>, db::DbError> list_canvas_files(db::WorkspaceDb& db, const std::string& workspace_id) {
  auto r = db.checkout_reader();
  if (!r) return db_err(std::move(r).error());
  const Value v[] = {workspace_id};
  auto st = bound(**r,
                  "SELECT id, path, name, rootId FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = "
                  "'canvas' AND deletedAt IS NULL",
                  v, false);
  if (!st) return db_err(std::move(st).error());
  std::vector<CanvasRow> out;
  for (;;) {
    auto row = st->step();
    if (!row) return db_err(std::move(row).error());
    if (!*row) break;
    CanvasRow c;
    auto id = st->get_text(0);
    if (!id) return db_err(std::move(id).error());
    c.id = *id;
    // A NULL path or name becomes an empty string. An empty path means the root itself, but an
    // empty name is refused later by canvas_file_path, so that row ends up as a failed canvas
    // rather than a database error.
    for (int i : {1, 2}) {
      auto t = st->get_optional_text(i);
      if (!t) return db_err(std::move(t).error());
      (i == 1 ? c.path : c.name) = t->value_or("");
    }
    // NULL stays an empty optional here, which lets the caller tell "no root recorded" from a root
    // id and fall back to the workspace root.
    auto root = st->get_optional_text(3);
    if (!root) return db_err(std::move(root).error());
    if (*root) c.rootId = std::string(**root);
    out.push_back(std::move(c));
  }
  return out;
}

// Writes the links of one canvas in one transaction; any early return leaves before the commit, so
// the counts are handed out only for committed rows. For three ids, one without an entity and one
// for which insert_link returns false, the result is one inserted and two skipped.
Result<CanvasCounts, db::DbError> backfill_canvas_links(db::WorkspaceDb& db, const std::vector<std::string>& image_ids,
                                                        const std::string& workspace_id, const std::string& canvas_id,
                                                        const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  db::Connection& c = **w;
  // Immediate mode takes SQLite's write lock at the start, so no other connection can change the
  // entities between the existence check and the insert.
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  CanvasCounts out;
  for (const auto& id : image_ids) {
    // The count is kept outside the block so that the statement itself is finished before
    // insert_link uses the same connection.
    std::int64_t n = 0;
    {
      const Value v[] = {id, workspace_id};
      auto st = bound(c, "SELECT COUNT(*) FROM entities WHERE id = ?1 AND workspaceId = ?2", v);
      if (!st) return db_err(std::move(st).error());
      // COUNT(*) always yields one row, so only an error from step() needs handling.
      auto row = st->step();
      if (!row) return db_err(std::move(row).error());
      auto k = st->get_int64(0);
      if (!k) return db_err(std::move(k).error());
      n = *k;
    }
    if (n == 0) {
      ++out.skipped;
      continue;
    }
    // Fields are filled by position, image id before canvas id. Several neighbours are strings, so
    // reordering EntityLink could still compile and store values in the wrong columns. The id is
    // new on every run, so a repeated link cannot be recognised by it; the result of insert_link
    // decides.
    const EntityLink link{new_uuid_v4(), workspace_id, id, canvas_id, "placed-in-canvas", std::nullopt, now, now,
                          std::nullopt};
    auto r = insert_link(c, link);
    if (!r) return db_err(std::move(r).error());
    ++(*r ? out.inserted : out.skipped);
  }
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  return out;
}

namespace {
// A flag that was never set is NULL and reads as 0. A missing workspace row is an error instead,
// so an unknown workspace id is not mistaken for one still to be backfilled.
Result<std::int64_t, db::DbError> read_link_backfill_done(db::WorkspaceDb& profile, const std::string& workspace_id) {
  auto r = profile.checkout_reader();
  if (!r) return db_err(std::move(r).error());
  const Value v[] = {workspace_id};
  auto st = bound(**r, "SELECT COALESCE(linkBackfillCompleted, 0) FROM entities WHERE id = ?1 AND kind = 'workspace'", v,
                  false);
  if (!st) return db_err(std::move(st).error());
  auto row = st->step();
  if (!row) return db_err(std::move(row).error());
  if (!*row)
    return db_err(db::DbError::sqlite(
        db::SqliteError::condition(db::SqliteError::Kind::QueryReturnedNoRows, "Query returned no rows")));
  auto n = st->get_int64(0);
  if (!n) return db_err(std::move(n).error());
  return *n;
}

// Repeating this after a forced run leaves the flag at 1 and only moves updatedAt.
Result<void, db::DbError> mark_link_backfill_done(db::WorkspaceDb& profile, const std::string& workspace_id) {
  auto w = profile.lock_writer();
  if (!w) return db_err(std::move(w).error());
  const Value v[] = {time::now_iso(), workspace_id};
  auto r = detail::run_changes(**w, "UPDATE entities SET linkBackfillCompleted = 1, updatedAt = ?1 WHERE id = ?2 AND kind = 'workspace'", v, false);
  if (!r) return db_err(std::move(r).error());
  return {};
}
}  // namespace

// force skips only the check of the flag; the flag is still written at the end. When the work is
// already done, the untouched report is returned and no canvas is listed.
Result<BackfillReport> run_placed_in_canvas_backfill(db::ProfileDbState& profile, db::WorkspaceDbState& workspace,
                                                     const std::string& workspace_id, const std::string& workspace_root,
                                                     bool force) {
  using db::commands::with_profile_db;
  using db::commands::with_workspace_db;
  BackfillReport report;
  if (!force) {
    auto done = with_profile_db(profile, [&](db::WorkspaceDb& p) { return read_link_backfill_done(p, workspace_id); });
    if (!done) return err(std::move(done).error());
    if (*done == 1) return report;
  }
  auto canvases = with_workspace_db(workspace, [&](db::WorkspaceDb& w) { return list_canvas_files(w, workspace_id); });
  if (!canvases) return err(std::move(canvases).error());
  // Each canvas is read under its own root, as the rescans resolve files.
  std::map<std::string, std::string> roots;
  if (!canvases->empty()) {
    auto list = with_profile_db(profile, [&](db::WorkspaceDb& p) { return db::commands::read_workspace_roots(p, workspace_id); });
    if (!list) return err(std::move(list).error());
    for (const auto& r : *list) roots.emplace(r.id, r.path);
  }
  for (const CanvasRow& c : *canvases) {
    // A canvas without a root id, or with one that is not among the listed roots, is resolved
    // under workspace_root.
    std::string root = workspace_root;
    if (c.rootId)
      if (auto it = roots.find(*c.rootId); it != roots.end()) root = it->second;
    // Counted before the path is checked, so failed canvases are included: five canvases with one
    // unreadable give scanned 5 and failed 1.
    ++report.canvasesScanned;
    auto file = canvas_file_path(fs::path(root), c.path, c.name);
    // A refused path and a failed read are folded into one result, so both take the same branch
    // below.
    Result<std::vector<std::string>, std::string> ids =
        file ? read_canvas_image_ids(*file) : Result<std::vector<std::string>, std::string>(err(file.error()));
    if (!ids) {
      // When the path was refused there is no joined path to show, so the log gets the raw parts.
      const std::string shown = file ? file->string() : fmt::format("{}/{}/{}", root, c.path, c.name);
      log::warn(BACKFILL_TARGET, "[link-backfill] skipping canvas {} ({}): {}", c.id, shown, ids.error());
      ++report.canvasesFailed;
      continue;
    }
    // Without images there is nothing to write, so the writer lock and an empty transaction are
    // avoided.
    if (ids->empty()) continue;
    const std::string now = time::now_iso();
    auto counts = with_workspace_db(
        workspace, [&](db::WorkspaceDb& w) { return backfill_canvas_links(w, *ids, workspace_id, c.id, now); });
    if (!counts) return err(std::move(counts).error());
    report.linksInserted += counts->inserted;
    report.linksSkipped += counts->skipped;
  }
  // Reached even when some canvases failed, so reading those again takes a run with force.
  auto marked = with_profile_db(profile, [&](db::WorkspaceDb& p) { return mark_link_backfill_done(p, workspace_id); });
  if (!marked) return err(std::move(marked).error());
  return report;
}

Result<bool> link_backfill_status(db::ProfileDbState& profile, const std::string& workspace_id) {
  auto done = db::commands::with_profile_db(
      profile, [&](db::WorkspaceDb& p) { return read_link_backfill_done(p, workspace_id); });
  if (!done) return err(std::move(done).error());
  return *done == 1;
}

namespace {
// An absent force counts as false. The report is already JSON text, hence RawJson rather than a
// string that would be encoded again.
Result<dispatch::RawJson> db_run_placed_in_canvas_backfill(platform::App&, db::ProfileDbState& profile,
                                                           db::WorkspaceDbState& workspace, std::string workspace_id,
                                                           std::string workspace_root, std::optional<bool> force) {
  auto r = run_placed_in_canvas_backfill(profile, workspace, workspace_id, workspace_root, force.value_or(false));
  if (!r) return err(std::move(r).error());
  return dispatch::RawJson{to_json(*r)};
}

Result<bool> db_get_link_backfill_status(db::ProfileDbState& profile, std::string workspace_id) {
  return link_backfill_status(profile, workspace_id);
}
}  // namespace

void register_backfill_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  using dispatch::opt;
  // The descriptors are listed in the order of the handler's parameters, so a change to one list
  // has to be made in the other. workspaceId and workspaceRoot are both strings, and swapping them
  // would still compile.
  reg.add(Mode::Async, "db_run_placed_in_canvas_backfill", db_run_placed_in_canvas_backfill, dispatch::app(),
          inject<db::ProfileDbState>("profileState"), inject<db::WorkspaceDbState>("workspaceState"),
          arg<std::string>("workspaceId"), arg<std::string>("workspaceRoot"), opt<bool>("force"));
  reg.add(Mode::Async, "db_get_link_backfill_status", db_get_link_backfill_status,
          inject<db::ProfileDbState>("profileState"), arg<std::string>("workspaceId"));
}

}  // namespace lumora::links
