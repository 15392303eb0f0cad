// Orphan workspace ids: the listing, the post-V13 auto-merge of the empty
// ones, and the merge of one the user confirmed.
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "db/commands/helpers.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "repair/commands/commands.hpp"
#include "repair/orphan_recovery.hpp"

namespace lumora::repair::commands {

namespace fs = std::filesystem;
using db::DbError;
using dispatch::arg;
using dispatch::inject;
using dispatch::Mode;
using dispatch::RawJson;

namespace {

constexpr std::string_view ORPHAN_TARGET = "lumora_lib::db::commands::orphan_recovery";

// Works through a reader connection, as listing changes nothing. A failed checkout and a failed
// query both leave the callback as a DbError and are turned into the command's error below.
Result<RawJson> db_find_orphan_workspace_ids(db::WorkspaceDbState& state, std::string workspace_id) {
  auto r = db::commands::with_workspace_db(state, [&](db::WorkspaceDb& db) -> Result<std::string, DbError> {
    auto c = db.checkout_reader();
    if (!c) return Err<DbError>{std::move(c).error()};
    auto list = find_orphan_workspace_ids(**c, workspace_id);
    if (!list) return Err<DbError>{std::move(list).error()};
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& o : *list) a.push_back(to_json(o));
    // The list becomes text inside the callback, so just a string leaves it and no second dump is
    // needed. No orphans gives [].
    return json_write::dump(a);
  });
  if (!r) return err(r.error());
  return RawJson{std::move(*r)};
}

Result<RawJson> db_post_v13_auto_merge_empty_orphans(db::WorkspaceDbState& state, std::string workspace_id,
                                                     std::string workspace_root) {
  auto r = db::commands::with_workspace_db(state, [&](db::WorkspaceDb& db) -> Result<AutoMergeReport, DbError> {
    // The writer lock is held until the callback returns, so the whole auto-merge runs under one
    // lock.
    auto w = db.lock_writer();
    if (!w) return Err<DbError>{std::move(w).error()};
    return run_post_v13(**w, workspace_id, workspace_root);
  });
  if (!r) return err(r.error());
  return RawJson{json_write::dump(to_json(*r))};
}

// Merges first and records afterwards. The ids are passed on as given, with no check here that
// they differ or exist.
Result<RawJson> db_merge_orphan_workspace(db::WorkspaceDbState& state, std::string active_workspace_id,
                                          std::string orphan_workspace_id, std::string workspace_root) {
  auto r = db::commands::with_workspace_db(state, [&](db::WorkspaceDb& db) -> Result<OrphanMergeReport, DbError> {
    auto w = db.lock_writer();
    if (!w) return Err<DbError>{std::move(w).error()};
    auto report = merge_orphan_workspace(**w, active_workspace_id, orphan_workspace_id, workspace_root);
    // A failed merge returns before the audit step, so the audit file receives merges that
    // succeeded and no others.
    if (!report) return report;
    // The merge is already done here, so a failed audit write is logged and the caller still gets
    // the report. Returning an error instead would make a finished merge look failed.
    if (!write_orphan_merge_audit(workspace_root, *report))
      log::warn(ORPHAN_TARGET, "[ORPHAN-MERGE] audit append failed — proceeding");
    return report;
  });
  if (!r) return err(r.error());
  return RawJson{json_write::dump(to_json(*r))};
}

}  // namespace

// Binders match parameters by position. In the merge command both ids are strings, so swapping
// their binders would still compile but exchange the active and the orphan workspace.
void register_orphan_recovery_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "db_find_orphan_workspace_ids", db_find_orphan_workspace_ids,
          inject<db::WorkspaceDbState>("state"), arg<std::string>("workspaceId"));
  reg.add(Mode::Async, "db_post_v13_auto_merge_empty_orphans", db_post_v13_auto_merge_empty_orphans,
          inject<db::WorkspaceDbState>("state"), arg<std::string>("workspaceId"), arg<std::string>("workspaceRoot"));
  reg.add(Mode::Async, "db_merge_orphan_workspace", db_merge_orphan_workspace, inject<db::WorkspaceDbState>("state"),
          arg<std::string>("activeWorkspaceId"), arg<std::string>("orphanWorkspaceId"),
          arg<std::string>("workspaceRoot"));
}

}  // namespace lumora::repair::commands
