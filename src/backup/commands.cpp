// Backup commands: thin wrappers that run the work on the blocking pool and
// turn a BackupError into its display text.
#include "backup/commands.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "backup/recovery.hpp"
#include "backup/retention.hpp"
#include "backup/snapshot.hpp"
#include "backup/verify_state.hpp"
#include "dispatch/registry.hpp"
#include "json_write.hpp"
#include "platform/runtime.hpp"
#include "session_marker.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;
using dispatch::arg;
using dispatch::inject;
using dispatch::Mode;
using dispatch::opt;
using dispatch::RawJson;

namespace {

// The pool reports a failed task as "task join: ..."; commands answer "join: ...".
std::string join_text(const std::string& pool_error) {
  constexpr std::string_view prefix = "task ";
  // rfind with position 0 tests only the start of the text, so "task " further along is left
  // alone.
  if (pool_error.rfind(prefix, 0) == 0) return pool_error.substr(prefix.size());
  return "join: " + pool_error;
}

// Encodes here, so an unencodable value (a path that is not UTF-8) answers
// the encoder's text instead of failing the task.
template <class T>
Result<RawJson> encode(const T& value) {
  try {
    // The conversion and the dump both sit inside the try, since either can throw.
    nlohmann::ordered_json j = value;
    return RawJson{json_write::dump(j)};
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// Runs work (returning Result<T, BackupError>) on the blocking pool.
template <class F>
Result<RawJson> run_backup(F work) {
  // Two layers of failure come back: the outer one means the task itself did not complete, the
  // inner one is a BackupError from the work. They are unwrapped in that order, and only a success
  // is encoded, after the task has ended.
  auto joined = platform::run_blocking(std::move(work));
  if (!joined) return err(join_text(joined.error()));
  auto& r = *joined;
  if (!r) return err(backup_error_to_string(r.error()));
  return encode(*r);
}

Result<RawJson> backup_assess_workspace_db(std::string workspace_root) {
  // Read before the task starts and captured by value, so the work owns both its root path and the
  // schema version it compares with.
  const std::uint32_t version = current_schema_version();
  return run_backup([root = fs::path(workspace_root), version] {
    return assess_database(root / WORKSPACE_DB_FILE, root / WORKSPACE_BACKUPS_DIR, version);
  });
}

Result<RawJson> backup_verify_workspace_if_due(PreviousSessionState& prev, std::string workspace_root,
                                               std::string app_data_dir, bool force,
                                               std::optional<std::string> workspace_id) {
  // Worked out before the task is queued, so the work gets a plain bool and does not touch the
  // session state.
  const bool unclean = previous_session_unclean(prev);
  // The key is the workspace id when given, otherwise the root path. A caller that sends the id
  // only sometimes therefore uses two different keys for one workspace.
  std::string key = workspace_id ? *workspace_id : workspace_root;
  // Captures by reference, unlike the other commands: this relies on run_blocking returning only
  // once the work is over, because the parameters live in this frame.
  auto joined = platform::run_blocking([&] {
    return verify_workspace_if_due(app_data_dir, key, fs::path(workspace_root) / WORKSPACE_DB_FILE, force, unclean);
  });
  if (!joined) return err(join_text(joined.error()));
  // The verification returns a plain value with no BackupError layer, which is why this command
  // does not go through run_backup.
  return encode(*joined);
}

Result<RawJson> backup_list_profile_backups(std::string app_data_dir) {
  // The folder path is built while the lambda is created and then owned by it, so nothing refers
  // back to the argument.
  return run_backup([dir = fs::path(app_data_dir) / PROFILE_BACKUPS_DIR] { return list_backups(dir); });
}

Result<RawJson> backup_list_workspace_backups(std::string workspace_root) {
  return run_backup([dir = fs::path(workspace_root) / WORKSPACE_BACKUPS_DIR] { return list_backups(dir); });
}

Result<RawJson> backup_enforce_retention(std::string workspace_root) {
  return run_backup([dir = fs::path(workspace_root) / WORKSPACE_BACKUPS_DIR] { return enforce_retention(dir); });
}

Result<RawJson> backup_get_last_restore_report(std::string workspace_id) {
  // Runs directly on the command's thread, without the blocking pool.
  auto report = last_restore_report(workspace_id);
  // Having no report is a normal answer, sent as JSON null and not as an error.
  if (!report) return RawJson{"null"};
  return encode(*report);
}

void backup_clear_last_restore_report(std::string workspace_id) { clear_last_restore_report(workspace_id); }

std::uint32_t backup_current_schema_version() { return current_schema_version(); }

}  // namespace

void register_backup_commands(dispatch::CommandRegistry& reg) {
  // The quoted argument names are the keys callers send, so renaming a C++ parameter is harmless
  // but changing a string here breaks them.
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
  // The entries follow the handler's parameter order. workspaceId is the only optional one; when
  // it is left out, the handler falls back to the root path as its key.
  reg.add(Mode::Async, "backup_verify_workspace_if_due", backup_verify_workspace_if_due,
          inject<PreviousSessionState>("prevSession"), arg<std::string>("workspaceRoot"),
          arg<std::string>("appDataDir"), arg<bool>("force"), opt<std::string>("workspaceId"));
}

}  // namespace lumora::backup
