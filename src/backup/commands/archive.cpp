// The snapshot commands and the NDJSON export, import and peek commands.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "backup/command_support.hpp"
#include "backup/commands/register.hpp"
#include "backup/fingerprint.hpp"
#include "backup/identity.hpp"
#include "backup/ndjson.hpp"
#include "backup/paths.hpp"
#include "backup/recovery.hpp"
#include "backup/retention.hpp"
#include "backup/snapshot.hpp"
#include "backup/snapshot_take.hpp"
#include "db/commands/create.hpp"
#include "db/commands/roots.hpp"
#include "db/commands/workspace.hpp"
#include "db/connection.hpp"
#include "db/path.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "base/time.hpp"
#include "pipeline/state.hpp"
#include "platform/runtime.hpp"

namespace lumora::backup::commands {

namespace fs = std::filesystem;
using dispatch::arg;
using dispatch::inject;
using dispatch::Mode;
using dispatch::opt;
using dispatch::RawJson;

namespace {

constexpr std::string_view TARGET = "lumora_lib::backup::commands";

// Path arguments with control bytes are refused before any file is touched.
Result<void, std::string> plain_path(std::string_view key, const std::string& value) {
  if (value.empty() || has_control_bytes(value)) return err(std::string(key) + " is not a usable path");
  return {};
}

Result<SnapshotResult, BackupError> snapshot_workspace_body(const fs::path& root, const fs::path& app_data,
                                                            const std::string& app_version) {
  auto id = device_id();
  if (!id) return Err{id.error()};
  auto fp = read_fingerprint(root);
  if (!fp) return Err{fp.error()};
  SnapshotRequest req;
  req.source_db_path = root / WORKSPACE_DB_FILE;
  req.backups_dir = root / WORKSPACE_BACKUPS_DIR;
  req.staging_dir = staging_dir_of(app_data);
  req.device_id = *id;
  req.hostname = host_name();
  req.app_version = app_version;
  req.monotonic_counter = *fp ? (*fp)->monotonicCounter + 1 : 1;
  req.source_db = SourceDb::Workspace;
  return take_snapshot(req);
}

Result<SnapshotResult, BackupError> snapshot_profile_body(const fs::path& app_data, const std::string& app_version) {
  auto id = device_id();
  if (!id) return Err{id.error()};
  SnapshotRequest req;
  req.monotonic_counter = time::now_ms();
  req.source_db_path = app_data / PROFILE_DB_FILE_NAME;
  req.backups_dir = app_data / PROFILE_BACKUPS_DIR;
  req.staging_dir = staging_dir_of(app_data);
  req.device_id = *id;
  req.hostname = host_name();
  req.app_version = app_version;
  req.source_db = SourceDb::Profile;
  auto r = take_snapshot(req);
  if (!r) return r;
  // The profile has no retention command of its own: its folder is kept
  // within the same limits right after each of its snapshots.
  if (auto kept = enforce_retention(req.backups_dir); !kept)
    log::warn(TARGET, "[BACKUP] profile retention failed: {}", kept.error().display());
  return r;
}

Result<RawJson> backup_snapshot_workspace(std::string workspace_root, std::string app_data_dir, std::string app_version) {
  return run_backup([root = fs::path(workspace_root), app = fs::path(app_data_dir), app_version] {
    return snapshot_workspace_body(root, app, app_version);
  });
}

Result<RawJson> backup_snapshot_profile(std::string app_data_dir, std::string app_version) {
  return run_backup([app = fs::path(app_data_dir), app_version] { return snapshot_profile_body(app, app_version); });
}

Result<RawJson> backup_export_workspace_ndjson(std::string workspace_root, std::string destination_path,
                                               std::string app_data_dir, std::string app_version,
                                               std::optional<std::string> workspace_id, db::ProfileDbState& profile) {
  if (auto p = plain_path("destinationPath", destination_path); !p) return err(p.error());
  std::optional<std::string> roots, origin;
  if (workspace_id) {
    db::WorkspaceDbHandle handle;
    {
      auto g = profile.cell->lock();
      if (g.poisoned()) return err("profile db lock poisoned");
      handle = *g;
    }
    if (handle) std::tie(roots, origin) = read_export_roots(*handle, *workspace_id);
  }
  const fs::path source = fs::path(workspace_root) / WORKSPACE_DB_FILE;
  // The archive must never land on the database it is made from.
  std::error_code ec;
  const fs::path dest_abs = fs::weakly_canonical(destination_path, ec);
  for (const char* s : {"", "-wal", "-shm"}) {
    std::error_code ec2;
    if (!ec && dest_abs == fs::weakly_canonical(path_with_suffix(source, s), ec2) && !ec2)
      return err("destinationPath names the workspace database itself");
  }
  return run_backup([=]() -> Result<ExportResult, BackupError> {
    auto id = device_id();
    if (!id) return Err{id.error()};
    ExportRequest req;
    req.source_db = source;
    req.destination = destination_path;
    req.staging_dir = staging_dir_of(app_data_dir);
    req.device_id = *id;
    req.hostname = host_name();
    req.app_version = app_version;
    req.workspace_roots = roots;
    req.origin_root_path = origin;
    return export_workspace_ndjson(req);
  });
}

// The archived roots as the add-root command would take them: absolute,
// no control bytes, none inside another, none overlapping another
// workspace's folders. An error names the first refusal.
Result<std::vector<db::commands::RootEntry>, std::string> checked_roots(db::WorkspaceDb& profile,
                                                                       const std::string& workspace_id,
                                                                       std::vector<db::commands::RootEntry> list) {
  std::vector<std::string> paths;
  for (auto& e : list) {
    if (e.id.empty() || has_control_bytes(e.id)) return err(std::string("a root has an unusable id"));
    if (has_control_bytes(e.path) || e.path.empty() || e.path[0] != '/')
      return err("root path is not an absolute path: " + e.path);
    if (e.alias && has_control_bytes(*e.alias)) return err("root alias holds control characters: " + e.path);
    e.path = db::normalize_path(e.path);
    for (const auto& p : paths) {
      const bool nested = p == e.path || (e.path.size() > p.size() && e.path.compare(0, p.size(), p) == 0 &&
                                          (p == "/" || e.path[p.size()] == '/')) ||
                          (p.size() > e.path.size() && p.compare(0, e.path.size(), e.path) == 0 &&
                           (e.path == "/" || p[e.path.size()] == '/'));
      if (nested) return err("roots overlap: " + p + " and " + e.path);
    }
    paths.push_back(e.path);
  }
  auto reader = profile.checkout_reader();
  if (!reader) return err(reader.error().display());
  auto conflict = db::commands::check_path_set_available(**reader, paths, std::nullopt, workspace_id);
  if (!conflict) return err(conflict.error().display());
  if (*conflict) return err("overlaps another workspace's folder: " + (*conflict)->conflictingPath);
  return list;
}

// The archived roots as an import would write them, and the folders among
// them that the workspace does not have yet; none when the text does not
// parse, is empty or fails the root checks (the import then leaves the
// roots as they are). The caller holds the roots edit lock.
struct RootPlan {
  std::vector<db::commands::RootEntry> list;
  std::vector<std::string> added;
};
std::optional<RootPlan> plan_roots(db::WorkspaceDb& profile, const std::string& workspace_id, const std::string& text) {
  auto parsed = db::commands::parse_roots_text(text);
  if (!parsed) {
    log::warn(TARGET, "[BACKUP] NDJSON import: archived roots unparseable: {}", parsed.error());
    return std::nullopt;
  }
  if (parsed->empty()) return std::nullopt;
  std::vector<std::string> before;
  if (auto current = db::commands::read_workspace_roots(profile, workspace_id))
    for (const auto& e : *current) before.push_back(db::normalize_path(e.path));
  if (auto current = db::commands::read_workspace_root_path(profile, workspace_id)) {
    parsed->front().path = *current;
    before.push_back(db::normalize_path(*current));
  }
  auto list = checked_roots(profile, workspace_id, std::move(*parsed));
  if (!list) {
    log::warn(TARGET, "[BACKUP] NDJSON import: archived roots refused, roots left as they are: {}", list.error());
    return std::nullopt;
  }
  RootPlan plan;
  plan.list = std::move(*list);
  for (const auto& e : plan.list)
    if (std::find(before.begin(), before.end(), e.path) == before.end()) plan.added.push_back(e.path);
  return plan;
}

// Restores the archived roots. A folder the workspace did not have before
// is restored only when the user confirmed it (the peek listed it, the
// confirmation showed it): an archive names any folder it likes, and the
// next index run would read it. Those restored go into added; the others
// are left out and logged.
// A root filed under the archive's own workspace id (its first root) takes
// the workspace's id, as the rows' rootId did when they were refiled.
void restore_roots(db::WorkspaceDb& profile, const std::string& workspace_id, const std::string& text,
                   const std::vector<std::string>& confirmed, const std::optional<std::string>& refiled_from,
                   std::vector<std::string>& added) {
  std::lock_guard edit(db::commands::roots_edit_lock());
  auto plan = plan_roots(profile, workspace_id, text);
  if (!plan) return;
  const bool id_free = std::none_of(plan->list.begin(), plan->list.end(),
                                    [&](const db::commands::RootEntry& e) { return e.id == workspace_id; });
  if (refiled_from && id_free)
    for (auto& e : plan->list)
      if (e.id == *refiled_from) e.id = workspace_id;
  std::vector<std::string> allowed;
  for (const auto& c : confirmed)
    if (!c.empty() && !has_control_bytes(c)) allowed.push_back(db::normalize_path(c));
  const auto is_new = [&](const std::string& path) {
    return std::find(plan->added.begin(), plan->added.end(), path) != plan->added.end();
  };
  const auto is_confirmed = [&](const std::string& path) {
    return std::find(allowed.begin(), allowed.end(), path) != allowed.end();
  };
  std::erase_if(plan->list, [&](const db::commands::RootEntry& e) {
    if (!is_new(e.path) || is_confirmed(e.path)) return false;
    log::warn(TARGET, "[BACKUP] NDJSON import: archived root not confirmed, left out: {}", e.path);
    return true;
  });
  if (auto w = db::commands::write_workspace_roots(profile, workspace_id, plan->list); !w) {
    log::warn(TARGET, "[BACKUP] NDJSON import: restoring roots registry failed: {}", w.error().display());
    return;
  }
  for (const auto& path : plan->added) {
    if (!is_confirmed(path)) continue;
    log::info(TARGET, "[BACKUP] NDJSON import: root added from the archive: {}", path);
    added.push_back(path);
  }
}

// With a workspace id the peek also says which folders an import into that
// workspace would add (the interface shows them before the user confirms):
// {"originRootPath": text or null, "addedRoots": [...]}. Without one it
// answers the origin alone, as it always has.
Result<RawJson> backup_peek_ndjson_origin_root(std::string source_path, std::optional<std::string> workspace_id,
                                               db::ProfileDbState& profile) {
  if (auto p = plain_path("sourcePath", source_path); !p) return err(p.error());
  auto joined = platform::run_blocking([path = fs::path(source_path)] { return read_export_manifest(path); });
  if (!joined) return err(join_text(joined.error()));
  if (!*joined) return err(backup_error_to_string(joined->error()));
  const ExportManifest& manifest = **joined;
  if (!workspace_id) {
    if (!manifest.originRootPath) return RawJson{"null"};
    return encode(*manifest.originRootPath);
  }
  nlohmann::ordered_json out;
  out["originRootPath"] = manifest.originRootPath ? nlohmann::ordered_json(*manifest.originRootPath) : nullptr;
  out["addedRoots"] = nlohmann::ordered_json::array();
  if (manifest.workspaceRoots) {
    db::WorkspaceDbHandle handle;
    {
      auto g = profile.cell->lock();
      if (g.poisoned()) return err("profile db lock poisoned");
      handle = *g;
    }
    if (handle) {
      std::lock_guard edit(db::commands::roots_edit_lock());
      if (auto plan = plan_roots(*handle, *workspace_id, *manifest.workspaceRoots)) out["addedRoots"] = plan->added;
    }
  }
  return RawJson{json_write::dump(out)};
}

// confirmedRoots: the folders of the peek's addedRoots that the user kept;
// without it the import adds none.
Result<RawJson> backup_import_workspace_ndjson(std::string workspace_root, std::string source_path,
                                               std::string app_data_dir, std::string workspace_id,
                                               std::optional<std::vector<std::string>> confirmed_roots,
                                               db::ProfileDbState& profile, db::WorkspaceDbState& workspace) {
  (void)app_data_dir;  // the new database is built beside the live one, not in the staging folder
  if (auto p = plain_path("sourcePath", source_path); !p) return err(p.error());
  const std::uint32_t version = current_schema_version();
  if (auto r = release_workspace_db(workspace, "import"); !r) return err(r.error());
  auto joined = platform::run_blocking([=] {
    ImportRequest req;
    req.archive = source_path;
    req.destination_db = fs::path(workspace_root) / WORKSPACE_DB_FILE;
    req.current_schema_version = version;
    req.workspace_id = workspace_id;
    return import_workspace_ndjson(req);
  });
  if (!joined) return err(join_text(joined.error()));
  if (!*joined) return err(backup_error_to_string(joined->error()));
  ImportResult result = std::move(**joined);

  auto g = profile.cell->lock();
  if (g.poisoned()) return err("profile db lock poisoned");
  if (!*g) {
    log::warn(TARGET,
              "[BACKUP] NDJSON import: profile DB not open — pipeline_state not forced; frontend must trigger "
              "reconcile manually");
    return encode(result);
  }
  db::WorkspaceDb& db = **g;
  if (auto s = pipeline::set_pipeline_state(db, workspace_id, pipeline::PipelineState::Reconciling); !s) {
    const std::string text = s.error().display();
    log::error(TARGET, "[BACKUP] forced reconciling state after NDJSON import failed: {}", text);
    return err("set pipeline_state=reconciling: " + text);
  }
  if (result.workspaceRoots)
    restore_roots(db, workspace_id, *result.workspaceRoots, confirmed_roots.value_or(std::vector<std::string>{}),
                  result.refiledFrom, result.addedRoots);
  return encode(result);
}

}  // namespace

void register_backup_archive_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "backup_snapshot_profile", backup_snapshot_profile, arg<std::string>("appDataDir"),
          arg<std::string>("appVersion"));
  reg.add(Mode::Async, "backup_snapshot_workspace", backup_snapshot_workspace, arg<std::string>("workspaceRoot"),
          arg<std::string>("appDataDir"), arg<std::string>("appVersion"));
  reg.add(Mode::Async, "backup_export_workspace_ndjson", backup_export_workspace_ndjson,
          arg<std::string>("workspaceRoot"), arg<std::string>("destinationPath"), arg<std::string>("appDataDir"),
          arg<std::string>("appVersion"), opt<std::string>("workspaceId"), inject<db::ProfileDbState>("profileState"));
  reg.add(Mode::Async, "backup_import_workspace_ndjson", backup_import_workspace_ndjson,
          arg<std::string>("workspaceRoot"), arg<std::string>("sourcePath"), arg<std::string>("appDataDir"),
          arg<std::string>("workspaceId"), opt<std::vector<std::string>>("confirmedRoots"),
          inject<db::ProfileDbState>("profileState"), inject<db::WorkspaceDbState>("workspaceState"));
  reg.add(Mode::Async, "backup_peek_ndjson_origin_root", backup_peek_ndjson_origin_root, arg<std::string>("sourcePath"),
          opt<std::string>("workspaceId"), inject<db::ProfileDbState>("profileState"));
}

}  // namespace lumora::backup::commands
