/*
 * Connects the dispatcher's pipeline commands to the functions that do the work. The database
 * commands take a handle first, then do their reading or writing inside run_blocking, and turn
 * database errors into text that names the failed step. Their result has two layers: the outer one
 * is run_blocking's own failure, the inner one is what the lambda returned.
 */
#include "pipeline/commands.hpp"

#include <chrono>

#include "db/commands/helpers.hpp"
#include "db/commands/workspace.hpp"
#include "db/states.hpp"
#include "base/log.hpp"
#include "pipeline/reconcile.hpp"
#include "pipeline/run_commands.hpp"
#include "pipeline/state.hpp"
#include "platform/runtime.hpp"
#include "base/time.hpp"

namespace lumora::pipeline {

namespace {

constexpr std::string_view TARGET = "lumora_lib::pipeline::commands";

using db::ProfileDbState;
using db::WorkspaceDbState;

PipelineProgress get_pipeline_progress(ProgressState& state) { return snapshot_progress(state); }

void cancel_pipeline(ProgressState& state) {
  cancel_pipeline_run(state);
  log::info(TARGET, "[PIPELINE] Cancellation requested");
}

Result<std::string> get_pipeline_state(ProfileDbState& profile, const std::string& workspace_id) {
  // The clock starts before the handle is taken, so the logged time includes getting it. The line
  // is also logged when the read itself failed, since that error sits inside `r`.
  const auto started = std::chrono::steady_clock::now();
  auto db = db::commands::take_handle(*profile.cell, db::commands::PROFILE_TEXTS);
  if (!db) return err(db.error());
  auto r = platform::run_blocking([&]() -> Result<std::string> {
    auto s = db::commands::read_pipeline_state(**db, workspace_id);
    if (!s) return err("read pipeline state: " + s.error().display());
    // A workspace without a stored state answers the text of None, not an error.
    return std::string(pipeline_state_text(s->value_or(PipelineState::None)));
  });
  if (!r) return err(r.error());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::info(TARGET, "[WORKSPACE][BACKEND] db_get_pipeline_state ({}ms)", ms.count());
  return std::move(r).value();
}

Result<void> set_pipeline_state_command(ProfileDbState& profile, const std::string& workspace_id,
                                        const std::string& state) {
  auto db = db::commands::take_handle(*profile.cell, db::commands::PROFILE_TEXTS);
  if (!db) return err(db.error());
  auto r = platform::run_blocking([&]() -> Result<void> {
    // Parsing comes before the write, so an unknown text leaves the stored state as it was.
    auto parsed = parse_pipeline_state(state);
    if (!parsed) return err("invalid pipeline state: " + parsed.error());
    if (auto w = set_pipeline_state(**db, workspace_id, *parsed); !w)
      return err("write pipeline state: " + w.error().display());
    return {};
  });
  if (!r) return err(r.error());
  return std::move(r).value();
}

Result<std::uint64_t> apply_deletions_command(WorkspaceDbState& workspace, const std::vector<std::string>& ids) {
  // An empty list succeeds with 0 before the handle is taken, so it needs no open workspace
  // database.
  if (ids.empty()) return std::uint64_t{0};
  auto db = db::commands::take_handle(*workspace.cell, db::commands::WORKSPACE_TEXTS);
  if (!db) return err(db.error());
  auto r = platform::run_blocking([&]() -> Result<std::uint64_t> {
    // The time is read once per call, so one timestamp is passed for the whole list of ids.
    auto n = apply_reconcile_deletions(**db, ids, time::now_iso());
    if (!n) return err("apply reconcile deletions: " + n.error().display());
    return *n;
  });
  if (!r) return err(r.error());
  return std::move(r).value();
}

}  // namespace

// The injected state and the named arguments follow the order of the handler's parameters. Both
// arguments of db_set_pipeline_state are strings, so a swap there would not show up as a type
// mismatch. Handlers that touch a database are registered as Async.
void register_pipeline_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  reg.add(Mode::Sync, "db_get_pipeline_progress", get_pipeline_progress, inject<ProgressState>("state"));
  reg.add(Mode::Sync, "db_cancel_pipeline", cancel_pipeline, inject<ProgressState>("state"));
  reg.add(Mode::Async, "db_get_pipeline_state", get_pipeline_state, inject<ProfileDbState>("profileState"),
          arg<std::string>("workspaceId"));
  reg.add(Mode::Async, "db_set_pipeline_state", set_pipeline_state_command, inject<ProfileDbState>("profileState"),
          arg<std::string>("workspaceId"), arg<std::string>("state"));
  reg.add(Mode::Async, "db_apply_reconcile_deletions", apply_deletions_command, inject<WorkspaceDbState>("workspaceState"),
          arg<std::vector<std::string>>("ids"));
  register_run_commands(reg);
}

}  // namespace lumora::pipeline
