// Backup commands: thin wrappers that run the work on the blocking pool and
// turn a BackupError into its display text.
#include "backup/commands/register.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "backup/command_support.hpp"
#include "backup/fingerprint.hpp"
#include "backup/identity.hpp"
#include "backup/recovery.hpp"
#include "backup/retention.hpp"
#include "backup/snapshot.hpp"
#include "backup/snapshot_take.hpp"
#include "backup/verify_state.hpp"
#include "db/connection.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/log.hpp"
#include "pipeline/state.hpp"
#include "base/utf8.hpp"
#include "base/json_write.hpp"
#include "platform/runtime.hpp"
#include "platform/session_state.hpp"

namespace lumora::backup::commands {

namespace fs = std::filesystem;
using dispatch::arg;
using dispatch::inject;
using dispatch::Mode;
using dispatch::opt;
using dispatch::RawJson;

namespace {

// The schema version is read before the job starts and captured by value with the root, so the job
// owns everything it uses. The database file and the backups folder both derive from that one
// root.
Result<RawJson> backup_assess_workspace_db(std::string workspace_root) {
  const std::uint32_t version = current_schema_version();
  return run_backup([root = fs::path(workspace_root), version] {
    return assess_database(root / WORKSPACE_DB_FILE, root / WORKSPACE_BACKUPS_DIR, version);
  });
}

// Whether the previous session ended uncleanly is read first and handed to the verification next
// to force. The only error answered here is a job that did not join; whatever the verification
// finds is encoded as an ordinary answer.
Result<RawJson> backup_verify_workspace_if_due(platform::PreviousSessionState& prev, std::string workspace_root,
                                               std::string app_data_dir, bool force,
                                               std::optional<std::string> workspace_id) {
  const bool unclean = platform::previous_session_unclean(prev);
  // The workspace id is the key when given, else the root path text. With id "w1" and root
  // "/data/w" the key is "w1"; without the id it is "/data/w". A caller that passes the id only
  // sometimes therefore works with two separate keys.
  std::string key = workspace_id ? *workspace_id : workspace_root;
  // Capturing by reference works because run_blocking hands back the finished result while these
  // locals are still alive. A job that outlived this call would need copies.
  auto joined = platform::run_blocking([&] {
    return verify_workspace_if_due(app_data_dir, key, fs::path(workspace_root) / WORKSPACE_DB_FILE, force, unclean);
  });
  if (!joined) return err(join_text(joined.error()));
  return encode(*joined);
}

Result<RawJson> backup_list_profile_backups(std::string app_data_dir) {
  return run_backup([dir = fs::path(app_data_dir) / PROFILE_BACKUPS_DIR] { return list_backups(dir); });
}

Result<RawJson> backup_list_workspace_backups(std::string workspace_root) {
  return run_backup([dir = fs::path(workspace_root) / WORKSPACE_BACKUPS_DIR] { return list_backups(dir); });
}

// The workspace snapshot body does not call enforce_retention itself, while the profile one does
// after each snapshot, so a workspace's folder is trimmed through this separate command.
Result<RawJson> backup_enforce_retention(std::string workspace_root) {
  return run_backup([dir = fs::path(workspace_root) / WORKSPACE_BACKUPS_DIR] { return enforce_retention(dir); });
}

// A workspace without a report answers JSON null, not an error. The restore command hands over its
// report under the same workspace id, so both calls must use the same one.
Result<RawJson> backup_get_last_restore_report(std::string workspace_id) {
  auto report = last_restore_report(workspace_id);
  if (!report) return RawJson{"null"};
  return encode(*report);
}

void backup_clear_last_restore_report(std::string workspace_id) { clear_last_restore_report(workspace_id); }

std::uint32_t backup_current_schema_version() { return current_schema_version(); }
// Calls device_id directly instead of going through run_backup, so the error is turned into text
// here.
Result<RawJson> backup_get_device_id() {
  auto id = device_id();
  if (!id) return err(backup_error_to_string(id.error()));
  return encode(*id);
}

// A written heartbeat has no value of its own to send back. The nullptr gives run_backup something
// to encode on success, and the explicit return type lets the lambda return either that or an
// error.
Result<RawJson> backup_write_heartbeat(std::string workspace_root, std::string app_version) {
  return run_backup([root = fs::path(workspace_root), app_version]() -> Result<std::nullptr_t, BackupError> {
    if (auto w = write_heartbeat(root, app_version); !w) return Err{w.error()};
    return nullptr;
  });
}

// The device's own id is passed along so that its own heartbeat can be told from the others.
// Without an id that distinction is impossible, so a failed lookup ends the command before any
// heartbeat is read.
Result<RawJson> backup_concurrent_devices(std::string workspace_root) {
  return run_backup([root = fs::path(workspace_root)]() -> Result<std::vector<Heartbeat>, BackupError> {
    auto id = device_id();
    if (!id) return Err{id.error()};
    return read_other_heartbeats(root, *id);
  });
}

// Unwraps three layers by hand: whether the job joined, whether the read succeeded, and whether
// there is a fingerprint at all. A folder without one passes the first two tests and answers null
// at the third, so callers can tell "none yet" from a failed read.
Result<RawJson> backup_read_fingerprint(std::string workspace_root) {
  auto joined = platform::run_blocking([root = fs::path(workspace_root)] { return read_fingerprint(root); });
  if (!joined) return err(join_text(joined.error()));
  if (!*joined) return err(backup_error_to_string(joined->error()));
  if (!**joined) return RawJson{"null"};
  return encode(***joined);
}

// Stamps the running program's schema version. The restore command below stamps the backup's
// version instead.
Result<RawJson> backup_stamp_fingerprint(std::string workspace_root, std::string app_version) {
  const std::uint32_t version = current_schema_version();
  return run_backup([root = fs::path(workspace_root), version, app_version] {
    return stamp_fingerprint(root, version, app_version);
  });
}

// The checks that can refuse a backup (path, manifest, schema version) all come before the
// workspace database is released, so a refusal leaves the open workspace as it was. After the
// release come the file restore, the report, the forced reconciling state and the fingerprint
// stamp, in that order.
Result<RawJson> backup_restore_workspace_db(std::string workspace_root, std::string backup_path,
                                            std::string /*app_data_dir: required, unused*/,
                                            db::ProfileDbState& profile, db::WorkspaceDbState& workspace,
                                            std::string workspace_id, std::string app_version) {
  const fs::path root(workspace_root);
  const fs::path backups = root / WORKSPACE_BACKUPS_DIR;
  if (auto c = canonical_backup_path(backup_path, backups); !c) return err(c.error());
  const std::string file_name = fs::path(backup_path).filename().string();
  // A path that ends in a slash has an empty filename and is refused here.
  if (file_name.empty() || !is_valid_utf8(file_name)) return err("backup path has no filename");
  // The manifest is looked up in the backups folder under the backup's name plus a suffix:
  // "a.sqlite" is described by "a.sqlite.meta.json".
  auto manifest = platform::run_blocking([m = backups / (file_name + ".meta.json")] { return read_backup_manifest(m); });
  if (!manifest) return err(join_text(manifest.error()));
  if (!*manifest) return err(backup_error_to_string(manifest->error()));
  const std::uint32_t current = current_schema_version();
  // Only a newer schema is refused. With a current version of 12, a backup at 13 stops here, while
  // 12 and 11 go on.
  if ((*manifest)->schemaVersion > current)
    return err(BackupError::schema_too_new((*manifest)->schemaVersion, current).display());

  // From here on no workspace is open, whatever follows.
  if (auto r = release_workspace_db(workspace, "restore"); !r) return err(r.error());
  auto restored = platform::run_blocking(
      [db = root / WORKSPACE_DB_FILE, s = fs::path(backup_path)] { return execute_restore(db, s); });
  if (!restored) return err(join_text(restored.error()));
  if (!*restored) return err(backup_error_to_string(restored->error()));
  RestoreReport report = std::move(**restored);
  // Filed before the steps that can still fail, so the report is on record even when the command
  // ends in an error below.
  take_restore_report(workspace_id, report);

  {
    // The block ends the profile lock before the stamp job starts, so nobody waits on the profile
    // while files are written.
    auto g = profile.cell->lock();
    if (g.poisoned()) return err("profile db lock poisoned");
    // A closed profile only earns a warning, since there is nowhere to write the state. A write
    // that fails with the profile open is returned as an error, although the database file has
    // already been restored by then.
    if (!*g) {
      log::warn("lumora_lib::backup::commands",
                "[BACKUP] restore: profile DB not open — pipeline_state not forced; frontend must trigger "
                "reconcile manually");
    } else if (auto s = pipeline::set_pipeline_state(**g, workspace_id, pipeline::PipelineState::Reconciling); !s) {
      const std::string text = s.error().display();
      log::error("lumora_lib::backup::commands", "[BACKUP] forced reconciling state failed: {}", text);
      return err("set pipeline_state=reconciling: " + text);
    }
  }

  // The version comes from the restored backup's manifest, because that is the schema the file on
  // disk now has. A backup at 9 restored by a program at 12 is stamped 9.
  const std::uint32_t schema = report.manifest.schemaVersion;
  auto stamped = platform::run_blocking([root, schema, app_version] { return stamp_fingerprint(root, schema, app_version); });
  // The restore itself is complete here, so neither a join error nor a failed stamp changes the
  // answer; both are only logged.
  if (!stamped)
    log::warn("lumora_lib::backup::commands", "[BACKUP] post-restore fingerprint stamp join error: {}", stamped.error());
  else if (!*stamped)
    log::warn("lumora_lib::backup::commands", "[BACKUP] post-restore fingerprint stamp failed: {}",
              stamped->error().display());
  return encode(report);
}

Result<RawJson> backup_discard_corrupt_workspace_db(std::string workspace_root, db::WorkspaceDbState& workspace) {
  // The open handle is given up first, so the file is not moved while this workspace state still
  // holds it.
  if (auto r = release_workspace_db(workspace, "discard"); !r) return err(r.error());
  auto joined = platform::run_blocking([db_path = fs::path(workspace_root) / WORKSPACE_DB_FILE]() -> Result<RawJson> {
    // No snapshot, export or import may copy the file while it is replaced.
    auto lock = take_snapshot_lock("lumora_lib::backup::commands");
    // Success holds an optional path: empty means there was no file to set aside. The command goes
    // on in that case too, so a workspace whose file is missing still gets a new database.
    auto moved = move_corrupt_aside(db_path);
    if (!moved) return err(backup_error_to_string(moved.error()));
    auto fresh = db::WorkspaceDb::open(db_path);
    if (!fresh) {
      log::error("lumora_lib::backup::commands", "[BACKUP] discard: re-init fresh db failed: {}", fresh.error().debug());
      return err("failed to re-initialize workspace database");
    }
    // Reached only once the new database has opened. A failed open returns above, leaving neither
    // the replacement recorded nor the thumbnails marked.
    record_database_replaced(db_path.parent_path() / WORKSPACE_BACKUPS_DIR);
    mark_thumbnails_for_check(db_path.parent_path());
    if (!*moved) return RawJson{"null"};
    // File names are bytes and need not be UTF-8, while JSON text must be, hence the lossy
    // decoding.
    return encode(decode_utf8_lossy(moved->value().string()));
  });
  if (!joined) return err(join_text(joined.error()));
  // The job has already built the encoded answer or the error text, so its result passes through
  // unchanged.
  return std::move(*joined);
}


}  // namespace

// Each arg, opt and inject entry stands for one handler parameter, in the handler's order, so
// reordering parameters means reordering the entries here. The quoted argument names are what
// callers send. The relocate commands are not included; they have their own register function.
void register_backup_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "backup_assess_workspace_db", backup_assess_workspace_db, arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "backup_clear_last_restore_report", backup_clear_last_restore_report,
          arg<std::string>("workspaceId"));
  reg.add(Mode::Sync, "backup_current_schema_version", backup_current_schema_version);
  reg.add(Mode::Async, "backup_enforce_retention", backup_enforce_retention, arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "backup_get_last_restore_report", backup_get_last_restore_report,
          arg<std::string>("workspaceId"));
  reg.add(Mode::Async, "backup_list_profile_backups", backup_list_profile_backups, arg<std::string>("appDataDir"));
  reg.add(Mode::Async, "backup_list_workspace_backups", backup_list_workspace_backups,
          arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "backup_get_device_id", backup_get_device_id);
  reg.add(Mode::Async, "backup_write_heartbeat", backup_write_heartbeat, arg<std::string>("workspaceRoot"),
          arg<std::string>("appVersion"));
  reg.add(Mode::Async, "backup_concurrent_devices", backup_concurrent_devices, arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "backup_read_fingerprint", backup_read_fingerprint, arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "backup_stamp_fingerprint", backup_stamp_fingerprint, arg<std::string>("workspaceRoot"),
          arg<std::string>("appVersion"));
  // The appDataDir entry has to stay although the handler ignores the value, because it fills the
  // third parameter.
  reg.add(Mode::Async, "backup_restore_workspace_db", backup_restore_workspace_db, arg<std::string>("workspaceRoot"),
          arg<std::string>("backupPath"), arg<std::string>("appDataDir"), inject<db::ProfileDbState>("profileState"),
          inject<db::WorkspaceDbState>("workspaceState"), arg<std::string>("workspaceId"),
          arg<std::string>("appVersion"));
  reg.add(Mode::Async, "backup_discard_corrupt_workspace_db", backup_discard_corrupt_workspace_db,
          arg<std::string>("workspaceRoot"), inject<db::WorkspaceDbState>("workspaceState"));
  reg.add(Mode::Async, "backup_verify_workspace_if_due", backup_verify_workspace_if_due,
          inject<platform::PreviousSessionState>("prevSession"), arg<std::string>("workspaceRoot"),
          arg<std::string>("appDataDir"), arg<bool>("force"), opt<std::string>("workspaceId"));
  register_backup_archive_commands(reg);
}

}  // namespace lumora::backup::commands
