// Parent-orphan repair: after V14 when its sentinel is there, on demand,
// and the last report and audit log for Diagnostics.
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "db/commands/helpers.hpp"
#include "db/connection.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "repair/commands/commands.hpp"
#include "repair/parent_orphan_recovery.hpp"

namespace lumora::repair::commands {

namespace fs = std::filesystem;
using db::DbError;
using dispatch::arg;
using dispatch::inject;
using dispatch::Mode;
using dispatch::RawJson;

namespace {

constexpr std::string_view PARENT_ORPHAN_TARGET = "lumora_lib::db::commands::parent_orphan";

// Has three outcomes: an error, JSON null when there was nothing to run, and the report of a run
// that took place.
Result<RawJson> db_post_v14_run_if_pending(db::WorkspaceDbState& state, std::string workspace_root) {
  const fs::path root(workspace_root);
  auto r = db::commands::with_workspace_db(
      state, [&](db::WorkspaceDb& db) -> Result<std::optional<ParentOrphanReport>, DbError> {
        // The guard lives to the end of the callback, so the repair has the writer to itself from
        // the pending check to its last change.
        auto w = db.lock_writer();
        if (!w) return Err<DbError>{std::move(w).error()};
        return run_post_v14(**w, root);
      });
  if (!r) return err(r.error());
  // The outer result has succeeded here; the inner optional is what says whether a repair ran.
  // Nothing is remembered for a skipped run, so an earlier report is not replaced.
  if (!*r) return RawJson{"null"};
  // Stored under the same root and file name that db_get_last_parent_orphan_report joins; the two
  // must stay alike or the look-up would use another key.
  remember_parent_orphan_report(root / db::WORKSPACE_DB_FILE, **r);
  return RawJson{json_write::dump(to_json(**r))};
}

// Repairs on demand, whether or not the sentinel is set, so it always yields a report or an error
// and never null.
Result<RawJson> db_repair_parent_orphans(db::WorkspaceDbState& state, std::string workspace_root) {
  const fs::path root(workspace_root);
  auto r = db::commands::with_workspace_db(state, [&](db::WorkspaceDb& db) -> Result<ParentOrphanReport, DbError> {
    auto w = db.lock_writer();
    if (!w) return Err<DbError>{std::move(w).error()};
    auto report = heal_parent_orphans(**w, root);
    // Leaving here on failure keeps the sentinel in place, so the repair still counts as pending.
    if (!report) return report;
    // Drops the sentinel after the heal and under the same writer lock. A failure here is just a
    // warning, because the data is already repaired.
    if (auto d = drop_parent_orphan_sentinel(**w); !d)
      log::warn(PARENT_ORPHAN_TARGET,
                "[db_repair_parent_orphans] drop_sentinel failed: {} — heal succeeded; next workspace open will "
                "re-run Phase 0 and clear the sentinel itself",
                d.error().display());
    return report;
  });
  if (!r) return err(r.error());
  // Runs after the callback has returned and its writer guard is gone, and after the error check,
  // so a failed repair does not replace the remembered report.
  remember_parent_orphan_report(root / db::WORKSPACE_DB_FILE, *r);
  return RawJson{json_write::dump(to_json(*r))};
}

RawJson db_get_last_parent_orphan_report(std::string workspace_root) {
  auto r = last_parent_orphan_report(fs::path(workspace_root) / db::WORKSPACE_DB_FILE);
  return RawJson{r ? json_write::dump(to_json(*r)) : "null"};
}

// Looks for the log file itself and not the remembered report, so the two commands can answer
// differently.
RawJson db_parent_orphan_audit_log_path(std::string workspace_root) {
  auto p = find_latest_parent_orphan_audit_log(workspace_root);
  return RawJson{p ? json_write::dump(nlohmann::json(db::path_to_string_lossy(*p))) : "null"};
}

}  // namespace

// The two repairing commands also need the injected database state, bound first to match their
// first parameter; the two look-ups work from the root alone.
void register_parent_orphan_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "db_post_v14_run_if_pending", db_post_v14_run_if_pending, inject<db::WorkspaceDbState>("state"),
          arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "db_repair_parent_orphans", db_repair_parent_orphans, inject<db::WorkspaceDbState>("state"),
          arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "db_get_last_parent_orphan_report", db_get_last_parent_orphan_report,
          arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "db_parent_orphan_audit_log_path", db_parent_orphan_audit_log_path,
          arg<std::string>("workspaceRoot"));
}

}  // namespace lumora::repair::commands
