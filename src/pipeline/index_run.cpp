/*
 * Indexes a workspace in two phases: a scan that resolves the entries of each content root into
 * the workspace database, then the thumbnails. Within a root, a scanner thread sends batches
 * through a bounded channel to the resolver on the calling thread. The pipeline state stored in
 * the profile database moves from Scanning to Thumbs to Done, and a later run that finds Thumbs
 * skips the scan. Progress is shared through one mutex, and a cancelled run ends with the error
 * "cancelled" without reaching Done.
 */
#include "pipeline/index_run.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/commands/workspace.hpp"
#include "base/log.hpp"
#include "metadata/prefs.hpp"
#include "pipeline/scanner.hpp"
#include "pipeline/storage.hpp"

namespace lumora::pipeline {

namespace {
constexpr std::string_view INDEX_RUN_TARGET = "lumora_lib::pipeline::commands";
}

void to_json(nlohmann::ordered_json& j, const IndexResult& r) {
  j = nlohmann::ordered_json::object();
  j["scanned"] = r.scanned;
  j["inserted"] = r.inserted;
  j["skippedExisting"] = r.skippedExisting;
  j["thumbsProcessed"] = r.thumbsProcessed;
  // JSON has no number for infinity or NaN, so such a time becomes null.
  j["elapsedSecs"] = std::isfinite(r.elapsedSecs) ? nlohmann::ordered_json(r.elapsedSecs) : nlohmann::ordered_json(nullptr);
}

std::string canonical_root_form(const std::string& folder) {
  std::error_code ec;
  auto p = std::filesystem::canonical(folder, ec);
  // A folder that does not exist or cannot be resolved keeps the form it was given in, so callers
  // always get a path.
  if (ec) return folder;
  return db::path_to_string_lossy(p);
}

Result<std::vector<db::commands::RootEntry>, std::string> load_content_roots(db::WorkspaceDb& profile,
                                                                             const std::string& workspace_id,
                                                                             const std::string& workspace_root) {
  auto list = db::commands::read_workspace_roots(profile, workspace_id);
  if (!list) return err("read workspace roots: " + list.error().display());
  // With no roots listed, the workspace folder is the single root and its id is the workspace id,
  // so a successful result is never empty.
  if (list->empty()) return std::vector<db::commands::RootEntry>{{workspace_id, workspace_root, std::nullopt}};
  return std::move(list).value();
}

std::string read_data_path(db::WorkspaceDb& profile, const std::string& workspace_id,
                           const std::string& workspace_root) {
  auto d = db::commands::read_workspace_data_path(profile, workspace_id);
  // A failed read costs only a warning and falls back to the workspace root; a data path that was
  // never set falls back silently.
  if (!d) {
    log::warn(INDEX_RUN_TARGET, "[PIPELINE] read dataPath for {} failed: {}; using rootPath", workspace_id, d.error().display());
    return workspace_root;
  }
  return d->value_or(workspace_root);
}

std::map<std::string, std::string> root_folder_map(const std::vector<db::commands::RootEntry>& roots) {
  std::map<std::string, std::string> out;
  // Should an id occur twice, the later root wins.
  for (const auto& r : roots) out[r.id] = canonical_root_form(r.path);
  return out;
}

Result<RootIndexCounts, std::string> index_root(db::WorkspaceDb& db, const std::string& workspace_id,
                                                const std::string& root_id, const std::string& user_id,
                                                const std::string& folder, Mutex<PipelineProgress>& progress,
                                                const CancelToken& cancel, const ResolverOptions& options) {
  auto [tx, rx] = make_channel<ScanBatch>(SCAN_CHANNEL_CAPACITY);
  // This preset error survives if scan_root throws. Its text is compared again below to tell a
  // crash from a cancelled scan, so both places must change together.
  Result<ScanCounts, std::string> scan = err(std::string("scanner thread panicked"));
  // `tx` moves into the thread so that no sender stays behind here; otherwise the receiver would
  // never see the end of the batches. The other captures are references, which the join below
  // keeps valid.
  std::thread scanner([&scan, &folder, &progress, &cancel, tx = std::move(tx)]() mutable {
    // An exception leaving a thread's function would terminate the process.
    try {
      scan = scan_root(folder, std::move(tx), progress, cancel);
    } catch (const std::exception& e) {
      log::error(INDEX_RUN_TARGET, "[PANIC] scanner: {}", e.what());
    }
  });
  // The root's batches checkpoint the log seldom; one checkpoint follows them.
  db::BulkWriteScope bulk(db);
  auto resolved = run_resolver(db, workspace_id, root_id, user_id, rx, progress, cancel, options);
  rx.close();  // after a resolver failure the scanner's next send fails and it ends
  // `scan` is written by the scanner thread, so it may be read only after this join.
  scanner.join();
  // The resolver's error goes first, because closing the receiver may have caused the scanner's
  // failure.
  if (!resolved) return Err<std::string>{std::move(resolved).error()};
  if (!scan) {
    // A scanner error after a cancel counts as an early end: the resolver's counts are kept and
    // `scanned` is 0. A crash is reported even then.
    const bool cut_by_cancel = is_cancelled(cancel) && scan.error() != "scanner thread panicked";
    if (!cut_by_cancel) return Err<std::string>{std::move(scan).error()};
    return RootIndexCounts{0, *resolved};
  }
  // Directories count as scanned too: 120 files in 8 directories give 128.
  return RootIndexCounts{scan->files + scan->directories, *resolved};
}

Result<ScanPhaseResult, std::string> run_index_scan_phase(Mutex<PipelineProgress>& progress, const CancelToken& cancel,
                                                          AdmissionState& admission, db::WorkspaceDb& profile,
                                                          db::WorkspaceDb& workspace, const std::string& workspace_root,
                                                          const std::string& workspace_id, const std::string& user_id) {
  ScanPhaseResult out;
  out.root_folder = canonical_root_form(workspace_root);
  auto state = db::commands::read_pipeline_state(profile, workspace_id);
  if (!state) return err("read pipeline state: " + state.error().display());
  auto roots = load_content_roots(profile, workspace_id, out.root_folder);
  if (!roots) return Err<std::string>{std::move(roots).error()};
  out.roots = std::move(*roots);
  // Thumbs is stored only after a full scan, so the scan is skipped and the counts stay untouched.
  // The roots are loaded before this return because the thumbnail phase needs them as well.
  if (*state == PipelineState::Thumbs) {
    out.resumed_at_thumbs = true;
    return out;
  }
  // Stored before the first root, so a run that breaks off midway leaves Scanning behind and the
  // next one scans again.
  if (auto s = set_pipeline_state(profile, workspace_id, PipelineState::Scanning); !s)
    return err("set state=scanning: " + s.error().display());
  {
    // The block frees the lock before index_root is handed the same mutex. The memory sample is
    // taken while it is held, so the progress lock comes before the locks of AdmissionState.
    auto p = progress.lock();
    if (p.poisoned()) return err(std::string("progress poisoned"));
    set_progress_phase(*p, PipelinePhase::Scanning);
    p->scanned = p->inserted = p->thumbsDone = p->thumbsTotal = 0;
    p->rssMb = sample_rss_mb(admission);
  }
  for (const auto& root : out.roots) {
    auto r = index_root(workspace, workspace_id, root.id, user_id, canonical_root_form(root.path), progress, cancel);
    if (!r) return Err<std::string>{std::move(r).error()};
    out.counts.scanned += r->scanned;
    out.counts.inserted += r->resolver.inserted;
    out.counts.skippedExisting += r->resolver.skipped_existing;
    // index_root may return success for a scan cut short by a cancel, so the token is checked
    // after each root; otherwise the caller would store Thumbs for an incomplete scan.
    if (is_cancelled(cancel)) return err(std::string("cancelled"));
  }
  return out;
}

Result<ThumbnailPhaseStats, std::string> run_workspace_thumbnails(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                                                  const std::string& workspace_id,
                                                                  const std::string& root_folder,
                                                                  const std::vector<db::commands::RootEntry>& roots,
                                                                  const std::string& user_id,
                                                                  Mutex<PipelineProgress>& progress,
                                                                  AdmissionState& admission, const CancelToken& cancel) {
  const auto prefs = metadata::read_metadata_prefs(profile);
  ThumbnailPhaseInputs in;
  in.workspace_id = workspace_id;
  in.workspace_root = root_folder;
  // Sidecar import alone is enough to turn metadata on.
  in.metadata = prefs.metadataAutoImport || prefs.metadataAutoImportSidecar;
  in.sidecar = prefs.metadataAutoImportSidecar;
  // The caller's user id wins; the one from the preferences fills in when it is empty.
  if (!user_id.empty()) in.user_id = user_id;
  else in.user_id = prefs.userId;
  in.read_concurrency = resolve_disk_optimization(profile, root_folder, progress, machine_facts());
  in.data_folder = read_data_path(profile, workspace_id, root_folder);
  in.roots = root_folder_map(roots);
  return run_thumbnail_phase(workspace, in, progress, admission, cancel);
}

Result<IndexResult, std::string> run_index_pipeline(Mutex<PipelineProgress>& progress, const CancelToken& cancel,
                                                    AdmissionState& admission, db::WorkspaceDb& profile,
                                                    db::WorkspaceDb& workspace, const std::string& workspace_root,
                                                    const std::string& workspace_id, const std::string& user_id) {
  const auto started = std::chrono::steady_clock::now();
  auto scan = run_index_scan_phase(progress, cancel, admission, profile, workspace, workspace_root, workspace_id, user_id);
  if (!scan) return Err<std::string>{std::move(scan).error()};
  IndexResult out = scan->counts;
  // From here on a failed or cancelled run resumes at the thumbnails. A resumed run just writes
  // the same state again.
  if (auto s = set_pipeline_state(profile, workspace_id, PipelineState::Thumbs); !s)
    return err("set state=thumbs: " + s.error().display());
  auto thumbs = run_workspace_thumbnails(profile, workspace, workspace_id, scan->root_folder, scan->roots, user_id,
                                         progress, admission, cancel);
  if (!thumbs) return Err<std::string>{std::move(thumbs).error()};
  // Skipped thumbnails count as handled: 90 processed and 10 skipped give 100.
  out.thumbsProcessed = thumbs->processed + thumbs->skipped;
  // Checked before Done is stored, so a cancelled run stays at Thumbs.
  if (is_cancelled(cancel)) return err(std::string("cancelled"));
  if (auto s = set_pipeline_state(profile, workspace_id, PipelineState::Done); !s)
    return err("set state=done: " + s.error().display());
  {
    auto p = progress.lock();
    // Done is already stored by now, so a poisoned progress lock no longer fails the run, unlike
    // at the start of the scan.
    if (!p.poisoned()) set_progress_phase(*p, PipelinePhase::Done);
  }
  out.elapsedSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log::info(INDEX_RUN_TARGET, "[PIPELINE] Index complete: scanned={}, inserted={}, skipped_existing={}, thumbs={}, {:.1f}s",
            out.scanned, out.inserted, out.skippedExisting, out.thumbsProcessed, out.elapsedSecs);
  return out;
}

}  // namespace lumora::pipeline
