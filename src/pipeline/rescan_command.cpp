/*
 * Runs a metadata rescan of one workspace on request and keeps the stored pipeline state in step
 * with it. The command waits its turn, takes both databases, checks the stored state and hands the
 * work to the blocking pool, where the switches and the image count decide whether a run is needed
 * at all. Switches and state live in the profile database, while the images are counted in the
 * workspace database. A rescan with nothing to do, a completed one and a cancelled one end through
 * the same finishing step.
 */
#include "pipeline/rescan_command.hpp"

#include <chrono>

#include "db/commands/helpers.hpp"
#include "db/commands/workspace.hpp"
#include "dispatch/registry.hpp"
#include "base/log.hpp"
#include "metadata/prefs.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/storage.hpp"
#include "platform/runtime.hpp"

namespace lumora::pipeline {

using namespace metadata;

namespace {

using pipeline::PipelineState;

// Measured on the steady clock, so a change of the system time cannot distort it. The double keeps
// fractions: 1500 ms gives 1.5.
double rescan_seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A poisoned lock is skipped without an error, because the phase is only for display and the
// stored state is what later commands check.
void rescan_publish_done(Mutex<pipeline::PipelineProgress>& progress) {
  auto p = progress.lock();
  if (!p.poisoned()) pipeline::set_progress_phase(*p, pipeline::PipelinePhase::Done);
}

// The state is stored before the phase is published, so progress never shows Done when the write
// of "done" failed.
Result<void> finish(db::WorkspaceDb& profile, const std::string& workspace_id,
                    Mutex<pipeline::PipelineProgress>& progress) {
  if (auto s = pipeline::set_pipeline_state(profile, workspace_id, PipelineState::Done); !s)
    return err("set state=done: " + s.error().display());
  rescan_publish_done(progress);
  return {};
}

// Any state not listed here lets a new rescan start, Done among them.
bool is_busy(PipelineState s) {
  return s == PipelineState::Scanning || s == PipelineState::Thumbs || s == PipelineState::Reconciling ||
         s == PipelineState::Rescan;
}

}  // namespace

Result<RescanResult> run_rescan_blocking(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                         const std::string& workspace_root, const std::string& workspace_id,
                                         Mutex<pipeline::PipelineProgress>& progress,
                                         pipeline::AdmissionState& admission, const pipeline::CancelToken& cancel) {
  const auto started = std::chrono::steady_clock::now();
  // The canonical form, not the caller's text, is used from here on for the disk check, the
  // content roots and the run.
  const std::string root = pipeline::canonical_root_form(workspace_root);
  if (auto s = pipeline::set_pipeline_state(profile, workspace_id, PipelineState::Rescan); !s)
    return err("set state=rescan: " + s.error().display());
  const UserMetadataPrefs prefs = read_metadata_prefs(profile);
  // Still passes through finish, because the state was already set to Rescan above and would
  // otherwise stay there.
  auto nothing_to_do = [&]() -> Result<RescanResult> {
    if (auto f = finish(profile, workspace_id, progress); !f) return err(f.error());
    RescanResult r;
    r.elapsedSecs = rescan_seconds_since(started);
    return r;
  };
  // One switch is enough to go on; the run is then told through apply_tags and apply_sidecar which
  // of the two to honour.
  if (!prefs.metadataAutoImport && !prefs.metadataAutoImportSidecar) return nothing_to_do();
  auto count = count_rescan_images(workspace, workspace_id);
  if (!count) return err("count eligible images: " + count.error().display());
  if (*count == 0) return nothing_to_do();

  const pipeline::MachineFacts facts = pipeline::machine_facts();
  const std::uint32_t readers =
      resolve_rescan_read_concurrency(profile, pipeline::detect_disk_kind(root, facts.sysfs_root), facts.cpu_count);
  // Each row is read under its own root: files of the second and later
  // roots are as much the workspace's as those of the first.
  auto roots = pipeline::load_content_roots(profile, workspace_id, root);
  if (!roots) return err(roots.error());

  RescanInputs in;
  in.db = &workspace;
  in.workspace_id = workspace_id;
  in.workspace_root = root;
  in.roots = pipeline::root_folder_map(*roots);
  in.image_count = *count;
  in.read_concurrency = readers;
  in.apply_tags = prefs.metadataAutoImport;
  in.apply_sidecar = prefs.metadataAutoImportSidecar;
  in.user_id = prefs.userId;
  auto run = run_metadata_rescan(in, progress, admission, cancel);
  if (!run) return err(run.error());  // the state stays "rescan"

  RescanResult r = run->result;
  // The time covers the set-up here as well as the run, and is taken before the final state write.
  r.elapsedSecs = rescan_seconds_since(started);
  // A cancelled run also ends as Done; only the log line below tells the two apart.
  if (auto f = finish(profile, workspace_id, progress); !f) return err(f.error());
  if (pipeline::is_cancelled(cancel)) {
    log::info(RESCAN_LOG_TARGET, "[RESCAN] cancelled — scanned={}, tags_applied={}, errors={}", r.scanned,
              r.tagsApplied, r.errors);
  } else {
    log::info(RESCAN_LOG_TARGET,
              "[RESCAN] complete — scanned={}, tags_applied={} ({} new), ratings={}, descriptions={}, creators={}, "
              "sources={}, errors={}, {:.1f}s",
              r.scanned, r.tagsApplied, r.tagsCreated, r.ratingsApplied, r.descriptionsApplied, r.creatorsApplied,
              r.sourcesApplied, r.errors, r.elapsedSecs);
  }
  return r;
}

Result<RescanResult> rescan_metadata(pipeline::ProgressState& state, pipeline::AdmissionState& admission,
                                     db::ProfileDbState& profile_state, db::WorkspaceDbState& workspace_state,
                                     const std::string& workspace_root, const std::string& workspace_id) {
  // Taken before the state is read and held until return, so a rescan that had to queue judges the
  // state left by the run before it.
  auto permit = state.admission->acquire();
  auto profile = db::commands::take_handle(*profile_state.cell, db::commands::PROFILE_TEXTS);
  if (!profile) return err(profile.error());
  auto workspace = db::commands::take_handle(*workspace_state.cell, db::commands::WORKSPACE_TEXTS);
  if (!workspace) return err(workspace.error());
  auto stored = db::commands::read_pipeline_state(**profile, workspace_id);
  if (!stored) return err("read pipeline state: " + stored.error().display());
  // Two layers are unwrapped here: the read succeeded, and a state was stored. A workspace with no
  // stored state is not busy.
  if (*stored && is_busy(**stored))
    return err(fmt::format("workspace pipeline is busy (state = {})", pipeline::pipeline_state_text(**stored)));
  // Begun only after the busy check, so a refused command does not start a new run.
  const pipeline::CancelToken cancel = begin_pipeline_run(state);
  // This copy of the shared pointer keeps the progress object alive for the whole run. The lambda
  // captures by reference, which holds because its result is awaited here.
  std::shared_ptr<Mutex<pipeline::PipelineProgress>> progress = state.progress;
  auto r = platform::run_blocking([&] {
    return run_rescan_blocking(**profile, **workspace, workspace_root, workspace_id, *progress, admission, cancel);
  });
  if (!r) return err(r.error());
  return std::move(r).value();
}

void register_rescan_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  reg.add(dispatch::Mode::Async, "db_rescan_metadata", rescan_metadata,
          inject<pipeline::ProgressState>("progressState"), inject<pipeline::AdmissionState>("admissionState"),
          inject<db::ProfileDbState>("profileState"), inject<db::WorkspaceDbState>("workspaceState"),
          arg<std::string>("workspaceRoot"), arg<std::string>("workspaceId"));
}

}  // namespace lumora::pipeline
