// The last report of the group dedupe after V16 and its newest audit log.
#include "base/json_write.hpp"
#include "db/connection.hpp"
#include "dispatch/registry.hpp"
#include "repair/commands/commands.hpp"
#include "repair/group_dedupe_recovery.hpp"

namespace lumora::repair::commands {

namespace fs = std::filesystem;
using dispatch::arg;
using dispatch::Mode;
using dispatch::RawJson;

namespace {

// Joins the root with the database file name to look the report up, and answers JSON null when
// there is none.
RawJson db_get_last_group_dedupe_report(std::string workspace_root) {
  auto r = last_group_dedupe_report(fs::path(workspace_root) / db::WORKSPACE_DB_FILE);
  if (!r) return RawJson{"null"};
  nlohmann::ordered_json j;
  j["softDeletedLinkCount"] = r->softDeletedLinkCount;
  j["droppedContainerCount"] = r->droppedContainerCount;
  // A report without a log keeps this key with null, so the object has the same three keys each
  // time.
  j["auditLogPath"] = r->auditLogPath ? nlohmann::ordered_json(*r->auditLogPath) : nlohmann::ordered_json(nullptr);
  return RawJson{json_write::dump(j)};
}

// Answers a quoted, escaped JSON string, or the bare word null when no log is found.
RawJson db_group_dedupe_audit_log_path(std::string workspace_root) {
  auto p = find_latest_group_dedupe_audit_log(workspace_root);
  return RawJson{p ? json_write::dump(nlohmann::json(db::path_to_string_lossy(*p))) : "null"};
}

}  // namespace

// Both commands take just the workspace root and return plain RawJson, so "nothing found" reaches
// the caller as null, not as an error.
void register_group_dedupe_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "db_get_last_group_dedupe_report", db_get_last_group_dedupe_report,
          arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "db_group_dedupe_audit_log_path", db_group_dedupe_audit_log_path,
          arg<std::string>("workspaceRoot"));
}

}  // namespace lumora::repair::commands
