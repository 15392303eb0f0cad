/*
 * Imports an Eagle library into a workspace and answers with a JSON report. The command wrapper
 * hands run_eagle_import to the shared import runner, which supplies the databases, the progress
 * and the cancel token. The run reads the library's metadata, counts its items and creates the
 * folders; then a scanner thread sends batches through a channel to the calling thread, which
 * imports them. Both sides share the counters and the failed list, and the thumbnail pass starts
 * only after the scanner is joined.
 */
#include "eagle_import/commands.hpp"

#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/workspace.hpp"
#include "eagle_import/folders.hpp"
#include "eagle_import/items.hpp"
#include "eagle_import/reader.hpp"
#include "import_common/common.hpp"
#include "import_common/fs_ops.hpp"
#include "metadata/prefs.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/storage.hpp"
#include "pipeline/thumbnail_phase.hpp"
#include "platform/runtime.hpp"

namespace lumora::eagle_import {

namespace fs = std::filesystem;
using pipeline::PipelinePhase;

namespace {

constexpr std::string_view EAGLE_COMMANDS_LOG_TARGET = "lumora_lib::eagle_import::commands";

// An ordered object keeps its keys in the order they are assigned here.
nlohmann::ordered_json eagle_failed_item_json(const EagleFailedItem& f) {
  nlohmann::ordered_json j;
  j["eagleId"] = f.eagleId;
  j["reason"] = f.reason;
  j["path"] = f.path;
  j["message"] = f.message;
  return j;
}

}  // namespace

// Trailing separators leave an empty filename, so they are stepped over first: "/a/Pics.library/"
// gives "Pics.library". A bare root such as "/" has no name to find and comes back unchanged.
std::string eagle_library_name(const std::string& library_path) {
  fs::path p(library_path);
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  const std::string name = p.filename().string();
  return name.empty() ? library_path : name;
}

// A failed stage returns its text and no report. Cancellation is not turned into an error here:
// the report is still built, with "cancelled" set.
Result<nlohmann::ordered_json, std::string> run_eagle_import(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                                             const EagleImportInputs& in,
                                                             Mutex<pipeline::PipelineProgress>& progress,
                                                             pipeline::AdmissionState& admission,
                                                             const pipeline::CancelToken& cancel) {
  const auto started = std::chrono::steady_clock::now();
  const std::string library_name = eagle_library_name(in.libraryPath);
  const fs::path library(in.libraryPath);
  // Outside text that becomes a path: a NUL would cut it short.
  if (in.libraryPath.find('\0') != std::string::npos || in.workspaceRoot.find('\0') != std::string::npos)
    return err(std::string(NOT_A_LIBRARY_TEXT));
  import_common::reset_guarded_timeout_streak();
  if (auto v = validate_eagle_library(library); !v) return err(v.error());
  // A run killed between its copies and their rows left notes of them.
  if (const std::size_t removed = recover_interrupted_eagle_batches(workspace, in.workspaceId, in.workspaceRoot))
    log::info(EAGLE_COMMANDS_LOG_TARGET, "[EAGLE] removed {} copies an interrupted import left without rows",
              removed);

  EagleImportCounters counters;
  // Scanner and importer both add to this list while they run, so it sits behind a lock; it is
  // emptied into the report at the end.
  auto failed = std::make_shared<FailedItemList>();
  import_common::set_import_progress_phase(progress, PipelinePhase::Scanning);
  // Both counts start from zero, so figures left by earlier work do not show in this run.
  import_common::set_progress_scanned(progress, 0);
  import_common::set_progress_inserted(progress, 0);
  import_common::set_progress_rss_mb(progress, pipeline::sample_rss_mb(admission));

  // Named so that it lives until the function returns; an unnamed temporary would end on this
  // line.
  const import_common::UnmappedRun unmapped(workspace);
  auto root_meta = read_eagle_root_metadata(library);
  if (!root_meta) return err(root_meta.error());
  // One set, built before this run adds rows, goes to the counting, the scan and the import, so
  // all three judge by the same earlier state.
  auto resume = import_common::build_resume_set(workspace, in.workspaceId, "eagleId");
  if (!resume) return err(resume.error());
  auto preloaded = preload_workspace_tags(workspace, in.workspaceId);
  if (!preloaded) return err("preload tags: " + preloaded.error().display());
  // The same cache serves the folder tree and the items, so the tagsCreated reported covers both
  // stages.
  EagleTagCache tags{std::move(preloaded).value(), 0};
  const std::string timestamp = import_common::now_iso();

  // Worked out for the library's path and used for counting, scanning and copying. The thumbnail
  // pass gets its own figure from the workspace root, since the two may lie on different drives.
  const std::uint32_t read_concurrency = import_common::import_read_concurrency(profile, in.libraryPath);
  const auto tc0 = std::chrono::steady_clock::now();
  // Counting comes before the folder tree because the tree takes the count, and so a failed count
  // returns before any folder is created. The time is logged either way.
  auto count = count_eagle_items(library, *resume, in.includeTrashed, read_concurrency);
  log::info(EAGLE_COMMANDS_LOG_TARGET, "[EAGLE] stage times (ms): counting={:.0f}",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tc0).count());
  if (!count) return err(count.error());
  auto tree = create_eagle_folder_tree(workspace, root_meta->folders, in.workspaceRoot, in.workspaceId, in.userId,
                                       tags, timestamp, *count);
  if (!tree) return err(tree.error());

  EagleImportContext ctx;
  ctx.workspaceId = in.workspaceId;
  ctx.userId = in.userId;
  ctx.workspaceRoot = in.workspaceRoot;
  ctx.copyConcurrency = read_concurrency;
  ctx.includeTrashed = in.includeTrashed;
  ctx.libraryPath = in.libraryPath;
  const std::uint32_t thumb_concurrency = import_common::import_read_concurrency(profile, in.workspaceRoot);

  // The folders, tags and rows checkpoint the log seldom; one checkpoint
  // follows them, before the thumbnail phase.
  std::optional<db::BulkWriteScope> bulk(std::in_place, workspace);
  // Each end gets one owner: the sender moves into the scanner thread and the receiver into the
  // import, so this function keeps neither.
  auto [sender, receiver] = pipeline::make_channel<EagleBatch>(SCAN_CHANNEL_BATCHES);
  // The scanner thread writes these two and this function reads them only after join(), which
  // orders the accesses; they need no lock or atomic.
  Result<void, std::string> scanned;
  bool scanner_panicked = false;
  std::thread scanner;
  try {
    // The lambda is mutable because it moves the captured sender out again. Everything else is
    // borrowed from this frame, so the thread must be joined before the frame ends.
    scanner = std::thread([&, sender = std::move(sender)]() mutable {
      // An exception that left the thread's function would end the process, so it is turned into a
      // flag that is checked after the join.
      try {
        scanned = scan_eagle_items(library, std::move(sender), progress, cancel, counters, *failed, *resume,
                                   read_concurrency);
      } catch (...) {
        scanner_panicked = true;
      }
    });
  } catch (const std::system_error& e) {
    // std::thread throws this when the system cannot start a thread. No scanner exists then, so
    // there is nothing to join.
    return err(std::string("task join: ") + e.what());
  }
  // Runs on the calling thread while the scanner is still at work, so batches are taken as they
  // come instead of after a full scan.
  Result<void, std::string> imported = import_eagle_items(workspace, ctx, *tree, *resume, tags, std::move(receiver),
                                                          progress, cancel, counters, *failed, admission);
  scanner.join();
  // The optional lets the scope end here. A plain local would stay open until the return, through
  // the whole thumbnail phase.
  bulk.reset();
  // The order decides which failure is answered: a scanner exception first, then the import's
  // error, then the scan's. If import and scan both fail, the caller sees the import's text.
  if (scanner_panicked) return err("eagle scanner thread panicked");
  if (!imported) return err(imported.error());
  if (!scanned) return err(scanned.error());

  // Read once, so that the skipped thumbnails and the report agree. A cancel that arrives during
  // the thumbnail pass still leaves "cancelled" false.
  const bool cancelled = pipeline::is_cancelled(cancel);
  if (!cancelled)
    import_common::run_import_thumbnail_pass(profile, workspace,
                                             {.workspaceId = in.workspaceId,
                                              .workspaceRoot = in.workspaceRoot,
                                              .userId = in.userId,
                                              .readConcurrency = thumb_concurrency,
                                              .embeddedMetadata = true},
                                             progress, admission, cancel, EAGLE_COMMANDS_LOG_TARGET, "EAGLE");
  // The sweep is limited to this import's root folder and runs only when an item errored. It and
  // the finishing step below also run after a cancel.
  if (counters.errored.load() > 0 && !tree->rootName.empty())
    import_common::sweep_eagle_temp_files(import_common::join_slash_path(in.workspaceRoot, tree->rootPath));
  import_common::finish_import_run(profile, in.workspaceId, progress, EAGLE_COMMANDS_LOG_TARGET, "EAGLE");

  const std::uint64_t unaccounted = counters.unaccounted();
  // A cancelled run may stop with items found but not yet settled, so a gap is no surprise there
  // and no warning is written. The report carries the number in both cases.
  if (!cancelled && unaccounted > 0)
    log::warn(EAGLE_COMMANDS_LOG_TARGET,
              "[EAGLE] RECONCILE UNACCOUNTED: {} items discovered but not bucketed (discovered={}, imported={})",
              unaccounted, counters.discovered.load(), counters.imageCount.load());

  std::vector<EagleFailedItem> failed_items;
  {
    // The entries are moved out under the lock. If the lock is poisoned, the list stays empty and
    // the report is still answered, so "errored" can be above zero beside an empty "failedItems".
    auto list = failed->lock();
    if (!list.poisoned()) failed_items = std::move(*list);
  }
  nlohmann::ordered_json report;
  report["libraryName"] = library_name;
  report["importedFolderRootName"] = tree->rootName;
  report["importedFolderRootId"] = tree->rootId;
  report["importedFolderRootPath"] = tree->rootPath;
  report["discovered"] = counters.discovered.load();
  report["imageCount"] = counters.imageCount.load();
  report["folderCount"] = tree->folderCount;
  report["tagsCreated"] = tags.tagsCreated;
  report["skippedTrashed"] = counters.skippedTrashed.load();
  report["skippedUnsupported"] = counters.skippedUnsupported.load();
  report["skippedMissing"] = counters.skippedMissing.load();
  report["skippedAlreadyImported"] = counters.skippedAlreadyImported.load();
  report["skippedDuplicatePath"] = counters.skippedDuplicatePath.load();
  report["regexRejected"] = counters.regexRejected.load();
  report["unreadable"] = counters.unreadable.load();
  report["errored"] = counters.errored.load();
  report["unaccounted"] = unaccounted;
  report["cancelled"] = cancelled;
  report["multiPlacedCount"] = counters.multiPlacedCount.load();
  report["lockedFolderCount"] = tree->lockedFolderCount;
  // Made as an array from the start, so a run without failures reports [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& f : failed_items) list.push_back(eagle_failed_item_json(f));
  report["failedItems"] = std::move(list);
  // What the library holds that the import does not carry over.
  nlohmann::ordered_json left;
  // The first three counts come from the library's root metadata; extra placements are counted
  // item by item during the run.
  left["tagGroups"] = root_meta->leftOut.tagGroups;
  left["smartFolders"] = root_meta->leftOut.smartFolders;
  left["quickAccess"] = root_meta->leftOut.quickAccess;
  left["extraFolderPlacements"] = counters.extraFolderPlacements.load();
  report["notCarriedOver"] = std::move(left);

  // Covers the whole run, from the checks through the thumbnails, on a clock that changes to the
  // system time do not move. The log keeps one decimal: 12.34 seconds prints as 12.3s.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log::info(EAGLE_COMMANDS_LOG_TARGET,
            "[EAGLE] import complete: discovered={}, imported={}, folders={}, tags={}, skipped(trashed={},unsupported={},"
            "missing={},already={},dup={}), regexRejected={}, unreadable={}, errored={}, unaccounted={}, cancelled={}, "
            "{:.1f}s",
            counters.discovered.load(), counters.imageCount.load(), tree->folderCount, tags.tagsCreated,
            counters.skippedTrashed.load(), counters.skippedUnsupported.load(), counters.skippedMissing.load(),
            counters.skippedAlreadyImported.load(), counters.skippedDuplicatePath.load(),
            counters.regexRejected.load(), counters.unreadable.load(), counters.errored.load(), unaccounted,
            cancelled, seconds);
  log::info(EAGLE_COMMANDS_LOG_TARGET,
            "[EAGLE] not carried over: tagGroups={}, smartFolders={}, quickAccess={}, extraFolderPlacements={}",
            root_meta->leftOut.tagGroups, root_meta->leftOut.smartFolders, root_meta->leftOut.quickAccess,
            counters.extraFolderPlacements.load());
  return report;
}

Result<nlohmann::ordered_json, std::string> db_import_eagle_library_streaming(
    pipeline::ProgressState& progress_state, pipeline::AdmissionState& admission, db::ProfileDbState& profile_state,
    db::WorkspaceDbState& workspace_state, const std::string& library_path, bool include_trashed,
    const std::string& user_id, const std::string& workspace_id, const std::string& workspace_root) {
  // Filled by position, so this order must match the struct's fields. The last three are all
  // strings, and swapping two of them would still compile.
  const EagleImportInputs in{library_path, include_trashed, user_id, workspace_id, workspace_root};
  return import_common::run_import_command(
      progress_state, profile_state, workspace_state,
      [&](db::WorkspaceDb& profile, db::WorkspaceDb& workspace, Mutex<pipeline::PipelineProgress>& progress,
          const pipeline::CancelToken& cancel) {
        // The lambda borrows the inputs and the admission state from this call, so it must run
        // before run_import_command returns.
        return run_eagle_import(profile, workspace, in, progress, admission, cancel);
      });
}

void register_eagle_import_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  // The binders must follow the handler's parameter order, as the strings among them could be
  // swapped without a compile error. All five arguments are required: leaving out includeTrashed
  // is answered as an error, not read as false. The name has 33 bytes, within the registry's 7 to
  // 51. Async keeps this long run off the main thread.
  reg.add(dispatch::Mode::Async, "db_import_eagle_library_streaming", db_import_eagle_library_streaming,
          inject<pipeline::ProgressState>("progressState"), inject<pipeline::AdmissionState>("admissionState"),
          inject<db::ProfileDbState>("profileState"), inject<db::WorkspaceDbState>("workspaceState"),
          arg<std::string>("libraryPath"), arg<bool>("includeTrashed"), arg<std::string>("userId"),
          arg<std::string>("workspaceId"), arg<std::string>("workspaceRoot"));
}

}  // namespace lumora::eagle_import
