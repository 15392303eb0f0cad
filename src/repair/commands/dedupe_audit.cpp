// Diagnostics of the path deduplication: the read-only dry run, the last
// report, the newest audit log, and the divergent-migration list.
#include <map>

#include "base/json_write.hpp"
#include "db/commands/helpers.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "repair/commands/commands.hpp"
#include "repair/path_dedupe_recovery.hpp"

namespace lumora::repair::commands {

namespace fs = std::filesystem;
using db::DbError;
using dispatch::arg;
using dispatch::inject;
using dispatch::Mode;
using dispatch::RawJson;

namespace {

// The checked-out reader stays in `r` until the dry run returns, so the connection is held for the
// whole audit. A failed checkout is passed on as the error.
Result<nlohmann::ordered_json, DbError> dedupe_audit_read(db::WorkspaceDb& db) {
  auto r = db.checkout_reader();
  if (!r) return Err<DbError>{std::move(r).error()};
  return dedupe_audit_dry_run(**r);
}

Result<RawJson> db_dedupe_audit_run(db::WorkspaceDbState& state) {
  auto r = db::commands::with_workspace_db(state, dedupe_audit_read);
  if (!r) return err(r.error());
  return RawJson{json_write::dump(*r)};
}

// Takes the workspace root instead of the database state and builds the database path itself; that
// path is the key for the look-up.
RawJson db_get_last_dedupe_report(std::string workspace_root) {
  auto r = last_dedupe_report(fs::path(workspace_root) / db::WORKSPACE_DB_FILE);
  // Having no report is a normal answer, sent as JSON null and not as an error.
  if (!r) return RawJson{"null"};
  nlohmann::ordered_json j;
  j["groupCount"] = r->groupCount;
  j["removedRowCount"] = r->removedRowCount;
  // The key is present either way, with null when the run left no log path.
  j["auditLogPath"] = r->auditLogPath ? nlohmann::ordered_json(*r->auditLogPath) : nlohmann::ordered_json(nullptr);
  return RawJson{json_write::dump(j)};
}

RawJson db_dedupe_audit_log_path(std::string workspace_root) {
  auto p = find_latest_dedupe_audit_log(workspace_root);
  // Dumping the path as a JSON value adds the quotes and escapes, so backslashes or quotes in it
  // still give valid JSON.
  return RawJson{p ? json_write::dump(nlohmann::json(db::path_to_string_lossy(*p))) : "null"};
}

RawJson db_get_divergent_migrations() {
  // Set to an array explicitly, because a default JSON value would be dumped as null, not [], when
  // the list is empty.
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& d : db::divergent_migrations())
    a.push_back({{"dbPath", d.db_path}, {"version", d.version}, {"name", d.name}});
  return RawJson{json_write::dump(a)};
}

}  // namespace

// The binders after each function must follow the order of its parameters. The names in quotes are
// what callers use, so changing one breaks them.
void register_dedupe_audit_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "db_dedupe_audit_run", db_dedupe_audit_run, inject<db::WorkspaceDbState>("state"));
  reg.add(Mode::Async, "db_get_last_dedupe_report", db_get_last_dedupe_report, arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "db_dedupe_audit_log_path", db_dedupe_audit_log_path, arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "db_get_divergent_migrations", db_get_divergent_migrations);
}

// Single entry point for the repair commands: a new group has to be called here to be registered
// with the others.
void register_repair_commands(dispatch::CommandRegistry& reg) {
  register_dedupe_audit_commands(reg);
  register_group_dedupe_commands(reg);
  register_orphan_recovery_commands(reg);
  register_parent_orphan_commands(reg);
  register_recovery_commands(reg);
}

}  // namespace lumora::repair::commands
