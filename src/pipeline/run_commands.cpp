/*
 * Four commands share one path: streaming_frame builds a RunContext and hands it to a lambda
 * holding the command's own steps. The thumbnail, add-root and reconcile bodies write each
 * pipeline state to the profile database before the work it names and stop at the first hard
 * error, while plain indexing only forwards to run_index_pipeline. Where a body itself notices a
 * cancel, it answers with the error "cancelled". Database state and progress record are separate:
 * Done is stored in the first, then published in the second.
 */
#include "pipeline/run_commands.hpp"

#include <chrono>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "db/commands/create.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/roots.hpp"
#include "db/commands/workspace.hpp"
#include "db/states.hpp"
#include "base/log.hpp"
#include "metadata/text.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/reconcile.hpp"
#include "pipeline/run_unique_index.hpp"
#include "pipeline/state.hpp"
#include "platform/runtime.hpp"
#include "base/uuid.hpp"

namespace lumora::pipeline {

namespace {

constexpr std::string_view RUN_TARGET = "lumora_lib::pipeline::commands";

using db::ProfileDbState;
using db::WorkspaceDbState;
using db::commands::RootEntry;

// Holds references only, to objects that streaming_frame keeps alive for the length of the body.
// Nothing that outlives the body may keep one of them.
struct RunContext {
  Mutex<PipelineProgress>& progress;
  const CancelToken& cancel;
  AdmissionState& admission;
  db::WorkspaceDb& profile;
  db::WorkspaceDb& workspace;
};

// Run lock (served in arrival order), fresh run, both databases, the body
// on a blocking worker, then the workspace's counts on its profile row
// however the run ended (done, cancelled, failed, or finding nothing), so
// the selector shows them without the interface's help. The permit is
// released on every path.
template <class T, class Body>
Result<T> streaming_frame(ProgressState& state, AdmissionState& admission, ProfileDbState& profile_state,
                          WorkspaceDbState& workspace_state, const std::string& workspace_id, Body&& body) {
  // Must come before begin_pipeline_run: a command that started its run while still waiting would
  // reset the progress and replace the cancel token of the run that is working. As a local, the
  // permit is held until the counts below are stored.
  auto permit = state.admission->acquire();
  const CancelToken cancel = begin_pipeline_run(state);
  // Read only once the permit is held, so a command that waited works on what the cells hold when
  // its turn comes, not on what they held when it was called.
  auto profile = db::commands::take_handle(*profile_state.cell, db::commands::PROFILE_TEXTS);
  if (!profile) return err(profile.error());
  auto workspace = db::commands::take_handle(*workspace_state.cell, db::commands::WORKSPACE_TEXTS);
  if (!workspace) return err(workspace.error());
  // This copy of the shared pointer keeps the progress record alive for the whole body, whatever
  // happens to the one in state.
  std::shared_ptr<Mutex<PipelineProgress>> progress = state.progress;
  // Capturing by reference works because this function waits for the worker's result before its
  // locals go away.
  auto r = platform::run_blocking([&]() -> Result<T> {
    RunContext ctx{*progress, cancel, admission, **profile, **workspace};
    Result<T> out = body(ctx);
    // Runs after the body has returned, with a value or an error, and a failure here is only
    // logged: out goes back unchanged, so a finished run is not reported as failed over stale
    // counts.
    if (auto counts = db::commands::store_workspace_counts(ctx.workspace, ctx.profile, workspace_id); !counts)
      log::warn(RUN_TARGET, "[PIPELINE] workspace counts not refreshed: {}", counts.error());
    return out;
  });
  if (!r) return err(r.error());
  return std::move(r).value();
}

// Called after the Done state is stored, so whoever sees this phase finds the database already
// there. A poisoned lock is passed over, since the command's result does not depend on the
// progress record.
void publish_done(Mutex<PipelineProgress>& progress) {
  auto p = progress.lock();
  if (!p.poisoned()) set_progress_phase(*p, PipelinePhase::Done);
}

// The steady clock keeps the figure right when the system time is changed during a run.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The error_code overload turns a failure, such as a folder that may not be read, into false
// instead of an exception, so an unreachable path counts as no directory.
bool is_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);  // follows links
}

Result<IndexResult> index_workspace(ProgressState& state, AdmissionState& admission, ProfileDbState& profile,
                                    WorkspaceDbState& workspace, const std::string& workspace_root,
                                    const std::string& workspace_id, const std::string& user_id) {
  return streaming_frame<IndexResult>(state, admission, profile, workspace, workspace_id, [&](RunContext& c) {
    return run_index_pipeline(c.progress, c.cancel, c.admission, c.profile, c.workspace, workspace_root, workspace_id,
                              user_id);
  });
}

Result<IndexResult> process_thumbnails(ProgressState& state, AdmissionState& admission, ProfileDbState& profile,
                                       WorkspaceDbState& workspace, const std::string& workspace_root,
                                       const std::string& workspace_id) {
  return streaming_frame<IndexResult>(state, admission, profile, workspace, workspace_id, [&](RunContext& c) -> Result<IndexResult> {
    const auto started = std::chrono::steady_clock::now();
    // The root lookup and the thumbnail run both get this one form, so they agree on the path.
    const std::string root = canonical_root_form(workspace_root);
    if (auto s = set_pipeline_state(c.profile, workspace_id, PipelineState::Thumbs); !s)
      return err("set state=thumbs: " + s.error().display());
    auto roots = load_content_roots(c.profile, workspace_id, root);
    if (!roots) return err(roots.error());
    auto stats = run_workspace_thumbnails(c.profile, c.workspace, workspace_id, root, *roots, std::string(), c.progress,
                                          c.admission, c.cancel);
    if (!stats) return err(stats.error());
    // Checked before Done is written, so a run cancelled by this point is not stored as complete.
    if (is_cancelled(c.cancel)) return err(std::string("cancelled"));
    if (auto s = set_pipeline_state(c.profile, workspace_id, PipelineState::Done); !s)
      return err("set state=done: " + s.error().display());
    publish_done(c.progress);
    IndexResult out;
    // Skipped items count as handled: 40 processed and 10 skipped give 50. The other fields except
    // the time keep their defaults, as this command does not scan.
    out.thumbsProcessed = stats->processed + stats->skipped;
    out.elapsedSecs = seconds_since(started);
    return out;
  });
}

// A blank alias becomes no alias: "  Photos " gives "Photos", while "   " gives nullopt just as a
// missing one does.
std::optional<std::string> trimmed_alias(const std::optional<std::string>& alias) {
  if (!alias) return std::nullopt;
  const std::string_view t = metadata::trim_unicode_ws(*alias);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The root list is written only after every check has passed: folder present, index keyed by root,
// custom data folder, no overlap. A refusal therefore leaves the list as it was, though the index
// may already have been upgraded.
Result<dispatch::RawJson> add_workspace_root(ProgressState& state, AdmissionState& admission, ProfileDbState& profile,
                                             WorkspaceDbState& workspace, const std::string& workspace_id,
                                             const std::string& user_id, const std::string& path,
                                             const std::optional<std::string>& alias) {
  // Before the run lock: a request for another workspace never waits.
  if (auto open = db::commands::require_open_workspace(workspace_id); !open) return err(open.error());
  return streaming_frame<dispatch::RawJson>(state, admission, profile, workspace, workspace_id, [&](RunContext& c)
                                                                                      -> Result<dispatch::RawJson> {
    const std::string folder = canonical_root_form(path);
    if (!is_directory(folder)) return err(std::string("The selected folder does not exist or is not a directory"));
    {
      // An index without rootId would refuse the same relative place in two roots, say /2024/a.jpg
      // in both, so it has to be replaced before a second root brings in rows. A failed lock is
      // folded into the same status and gives the same message. The block releases the writer
      // before the run below uses this database.
      auto w = c.workspace.lock_writer();
      db::DbStatus installed = w ? install_dbwide_unique_index(**w) : db::DbStatus(Err<db::DbError>{w.error()});
      if (!installed)
        return err("This library still needs a one-time index upgrade before a second root folder can be added "
                   "(finish any pending library recovery, then retry): " +
                   installed.error().display());
    }
    // Two layers: the outer result fails when the read fails, the inner optional is empty when no
    // data folder is set. The conflict check below has the same shape, but there a filled optional
    // is the refusal.
    auto data_path = db::commands::read_workspace_data_path(c.profile, workspace_id);
    if (!data_path) return err("read dataPath: " + data_path.error().display());
    if (!*data_path)
      return err(std::string("Multiple root folders require a custom data folder — move this workspace's data "
                             "folder out of its content folder first."));
    auto conflict = db::commands::check_root_path_conflicts(c.profile, folder);
    if (!conflict) return err("path-set check: " + conflict.error().display());
    if (*conflict)
      return err("That folder overlaps an existing workspace or root folder: " + (*conflict)->conflictingPath);

    const RootEntry entry{new_uuid_v4(), folder, trimmed_alias(alias)};
    std::string primary;
    {
      // Reading, appending and writing back form one edit. Without the lock, two edits could read
      // the same list and the later write would lose the other's change. The lock is dropped
      // before the long run starts.
      std::lock_guard edit(db::commands::roots_edit_lock());
      auto list = db::commands::read_workspace_roots(c.profile, workspace_id);
      if (!list) return err("read roots: " + list.error().display());
      list->push_back(entry);
      if (auto w = db::commands::write_workspace_roots(c.profile, workspace_id, *list); !w)
        return err("write roots: " + w.error().display());
      // Taken after push_back, so front() is valid even if the stored list was empty. Otherwise it
      // is the root that was first before this call, not the new one.
      primary = list->front().path;
    }
    log::info(RUN_TARGET, "[MULTI-ROOT] added root {} to workspace {}", entry.id, workspace_id);
    if (auto s = set_pipeline_state(c.profile, workspace_id, PipelineState::Scanning); !s)
      return err("set state=scanning: " + s.error().display());
    // The run is given the first root's path, not the new folder's. The entry is already stored by
    // now, so an error or cancel from here on is returned while the root stays registered.
    auto run = run_index_pipeline(c.progress, c.cancel, c.admission, c.profile, c.workspace, primary, workspace_id,
                                  user_id);
    if (!run) return err(run.error());
    std::string out;
    // The answer is the new entry as JSON. Of the index run, only its failure reaches the caller.
    db::commands::write_root_entry(entry, out);
    return dispatch::RawJson{std::move(out)};
  });
}

// Rows whose rootId names no registered root move to the workspace's own
// id. Never fails the run.
void repair_zombie_roots(db::WorkspaceDb& db, const std::string& workspace_id, const std::vector<RootEntry>& roots) {
  // ?1 is the workspace id, used both as the filter and as the new rootId; root ids start at ?2.
  // With two roots the list reads "?2, ?3". Only placeholders enter the text, the ids themselves
  // are bound.
  std::string sql =
      "UPDATE entities SET rootId = ?1 WHERE workspaceId = ?1 AND kind IN ('file', 'directory') AND rootId IS NOT "
      "NULL AND rootId NOT IN (";
  for (std::size_t i = 0; i < roots.size(); ++i) sql += fmt::format("{}?{}", i ? ", " : "", i + 2);
  sql += ")";
  // Gathers every database failure into one result, so a single place below turns it into a
  // warning. The writer stays locked until changes() is read, as another write on the connection
  // would alter that count.
  auto run = [&]() -> Result<std::int64_t, db::DbError> {
    auto w = db.lock_writer();
    if (!w) return Err<db::DbError>{std::move(w).error()};
    auto st = (*w)->prepare(sql);
    if (!st) return Err<db::DbError>{std::move(st).error()};
    if (auto b = st->bind_text(1, workspace_id); !b) return Err<db::DbError>{std::move(b).error()};
    for (std::size_t i = 0; i < roots.size(); ++i)
      if (auto b = st->bind_text(static_cast<int>(i + 2), roots[i].id); !b) return Err<db::DbError>{std::move(b).error()};
    auto r = st->step();
    if (!r) return Err<db::DbError>{std::move(r).error()};
    return (*w)->changes();
  };
  auto changed = run();
  if (!changed) {
    log::warn(RUN_TARGET, "[PIPELINE] zombie-rootId repair skipped: {}", changed.error().display());
    return;
  }
  if (*changed > 0) log::warn(RUN_TARGET, "[PIPELINE] remapped {} rows with unregistered rootIds onto the primary root", *changed);
}

// Offline roots are sorted out first, before anything is written. Then come the repair of root
// ids, one reconcile per reachable root, and a single thumbnail pass over the workspace.
Result<ReconcileResult> reconcile_workspace(ProgressState& state, AdmissionState& admission, ProfileDbState& profile,
                                            WorkspaceDbState& workspace, const std::string& workspace_root,
                                            const std::string& workspace_id, const std::string& user_id) {
  return streaming_frame<ReconcileResult>(state, admission, profile, workspace, workspace_id, [&](RunContext& c)
                                                                                    -> Result<ReconcileResult> {
    const auto started = std::chrono::steady_clock::now();
    const std::string root = canonical_root_form(workspace_root);
    auto roots = load_content_roots(c.profile, workspace_id, root);
    if (!roots) return err(roots.error());
    struct Online {
      std::string id, folder;
    };
    std::vector<Online> online;
    for (const auto& r : *roots) {
      std::string folder = canonical_root_form(r.path);
      if (is_directory(folder)) online.push_back({r.id, std::move(folder)});
      else log::warn(RUN_TARGET, "[PIPELINE] content root {} ({}) is offline — skipping its reconcile", r.id, r.path);
    }
    // With the disk unmounted, every file would look missing. Returning before the state change
    // also leaves the stored pipeline state as it was.
    if (online.empty()) {
      log::error(RUN_TARGET, "[PIPELINE] every content root is offline — suppressing reconcile to avoid mass-deleting the library");
      return err(fmt::format("{}: your content folder is not available at {}", db::commands::CONTENT_ROOT_OFFLINE, root));
    }
    if (auto s = set_pipeline_state(c.profile, workspace_id, PipelineState::Reconciling); !s)
      return err("set state=reconciling: " + s.error().display());
    // Needed before the loop, which asks only for registered root ids and would pass over rows
    // under any other. It gets all roots, not just the online ones: otherwise the rows of an
    // unplugged root would count as unregistered and move to the workspace's own id.
    repair_zombie_roots(c.workspace, workspace_id, *roots);

    ReconcileResult total;
    bool reconciled = false;
    for (const auto& r : online) {
      auto one = run_reconcile(c.workspace, workspace_id, r.id, user_id, r.folder, c.progress, c.cancel);
      if (one) {
        reconciled = true;
        // Totals add up over the roots: 3 new files in one and 2 in another give 5. The lists are
        // moved, since each partial result is dropped after its turn.
        total.newFiles += one->newFiles;
        total.updatedFiles += one->updatedFiles;
        for (auto& m : one->missingCandidates) total.missingCandidates.push_back(std::move(m));
        for (auto& n : one->newEntities) total.newEntities.push_back(std::move(n));
      } else if (one.error().rfind(db::commands::CONTENT_ROOT_OFFLINE, 0) == 0) {
        // Reached when the error starts with CONTENT_ROOT_OFFLINE, as rfind from position 0 tests
        // only the start. Such a root is left out and the others go on; a different error ends the
        // command.
        log::warn(RUN_TARGET, "[PIPELINE] root {} suppressed (empty/offline mount): {}", r.id, one.error());
      } else {
        return err(one.error());
      }
      if (is_cancelled(c.cancel)) return err(std::string("cancelled"));
    }
    // A root can pass the directory test above and still be suppressed in the loop, such as an
    // empty mount point. If that happened to each of them, nothing was compared, so the run must
    // not go on to Done.
    if (!reconciled)
      return err(fmt::format("{}: your content folder is empty or not available at {}",
                             db::commands::CONTENT_ROOT_OFFLINE, root));
    if (auto s = set_pipeline_state(c.profile, workspace_id, PipelineState::Thumbs); !s)
      return err("set state=thumbs: " + s.error().display());
    auto stats = run_workspace_thumbnails(c.profile, c.workspace, workspace_id, root, *roots, user_id, c.progress,
                                          c.admission, c.cancel);
    if (!stats) return err(stats.error());
    if (is_cancelled(c.cancel)) return err(std::string("cancelled"));
    if (auto s = set_pipeline_state(c.profile, workspace_id, PipelineState::Done); !s)
      return err("set state=done: " + s.error().display());
    publish_done(c.progress);
    total.elapsedSecs = seconds_since(started);  // the whole command, not a sum over roots
    return total;
  });
}

}  // namespace

// Entries are matched to handler parameters by position. Several neighbours are plain strings, so
// swapping two of them still compiles and hands the handler the wrong values.
void register_run_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  using dispatch::opt;
  reg.add(Mode::Async, "db_index_workspace_streaming", index_workspace, inject<ProgressState>("progressState"),
          inject<AdmissionState>("admissionState"), inject<ProfileDbState>("profileState"),
          inject<WorkspaceDbState>("workspaceState"), arg<std::string>("workspaceRoot"),
          arg<std::string>("workspaceId"), arg<std::string>("userId"));
  reg.add(Mode::Async, "db_process_thumbnails_streaming", process_thumbnails, inject<ProgressState>("progressState"),
          inject<AdmissionState>("admissionState"), inject<ProfileDbState>("profileState"),
          inject<WorkspaceDbState>("workspaceState"), arg<std::string>("workspaceRoot"),
          arg<std::string>("workspaceId"));
  reg.add(Mode::Async, "db_add_workspace_root", add_workspace_root, inject<ProgressState>("progressState"),
          inject<AdmissionState>("admissionState"), inject<ProfileDbState>("profileState"),
          inject<WorkspaceDbState>("workspaceState"), arg<std::string>("workspaceId"), arg<std::string>("userId"),
          arg<std::string>("path"), opt<std::string>("alias"));
  reg.add(Mode::Async, "db_reconcile_workspace", reconcile_workspace, inject<ProgressState>("progressState"),
          inject<AdmissionState>("admissionState"), inject<ProfileDbState>("profileState"),
          inject<WorkspaceDbState>("workspaceState"), arg<std::string>("workspaceRoot"),
          arg<std::string>("workspaceId"), arg<std::string>("userId"));
}

}  // namespace lumora::pipeline
