// The scanning half of an index run: every content root of a workspace is
// walked and resolved into rows, one root after the other, each with its
// own scanner thread feeding the resolver through an 8-batch channel. The
// thumbnail half follows it in the full run.
//
// Log target: lumora_lib::pipeline::commands.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/commands/roots.hpp"
#include "db/connection.hpp"
#include "base/mutex.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/resolver.hpp"
#include "pipeline/state.hpp"
#include "pipeline/thumbnail_phase.hpp"
#include "base/result.hpp"

namespace lumora::pipeline {

struct IndexResult {
  std::uint64_t scanned = 0;
  std::uint64_t inserted = 0;
  std::uint64_t skippedExisting = 0;
  std::uint64_t thumbsProcessed = 0;
  double elapsedSecs = 0;  // a non-finite value is written as null
};
void to_json(nlohmann::ordered_json& j, const IndexResult& r);

// The canonical absolute form of a folder, or the text unchanged when it
// cannot be resolved (an offline drive).
std::string canonical_root_form(const std::string& folder);

// The workspace's roots; a row with an empty list is the single root
// {workspace id, workspace root}. Error: "read workspace roots: <error>".
Result<std::vector<db::commands::RootEntry>, std::string> load_content_roots(db::WorkspaceDb& profile,
                                                                             const std::string& workspace_id,
                                                                             const std::string& workspace_root);
// The workspace's stored dataPath, else the workspace root; a failed read
// is logged and answers the workspace root.
std::string read_data_path(db::WorkspaceDb& profile, const std::string& workspace_id,
                           const std::string& workspace_root);
// Root id → canonical folder; a later entry with the same id wins.
std::map<std::string, std::string> root_folder_map(const std::vector<db::commands::RootEntry>& roots);

struct RootIndexCounts {
  std::uint64_t scanned = 0;  // files + folders the scanner recorded
  ResolverStats resolver;
};
// One root: a scanner thread and the resolver on the calling thread, the
// writer in a BulkWriteScope meanwhile. After a resolver failure the
// channel is closed and the scanner joined, so no thread outlives the
// call. A scanner cut off by cancellation is not a failure. Errors: the resolver's and the scanner's texts, "scanner thread
// panicked".
Result<RootIndexCounts, std::string> index_root(db::WorkspaceDb& db, const std::string& workspace_id,
                                                const std::string& root_id, const std::string& user_id,
                                                const std::string& folder, Mutex<PipelineProgress>& progress,
                                                const CancelToken& cancel, const ResolverOptions& options = {});

struct ScanPhaseResult {
  bool resumed_at_thumbs = false;  // the stored state was "thumbs": nothing was scanned
  std::string root_folder;         // canonical workspace root
  std::vector<db::commands::RootEntry> roots;
  IndexResult counts;              // scanned, inserted, skippedExisting
};
// Reads the stored pipeline state and the roots; unless the state is
// "thumbs", writes "scanning", resets the scan figures of the record (with
// rssMb) and indexes every root in list order, checking the token after
// each. Errors: "read pipeline state: …", "read workspace roots: …",
// "set state=scanning: …", "progress poisoned", a root's failure,
// "cancelled".
Result<ScanPhaseResult, std::string> run_index_scan_phase(Mutex<PipelineProgress>& progress, const CancelToken& cancel,
                                                          AdmissionState& admission, db::WorkspaceDb& profile,
                                                          db::WorkspaceDb& workspace, const std::string& workspace_root,
                                                          const std::string& workspace_id, const std::string& user_id);

// The thumbnail phase as every run calls it: metadata switches from the
// user's preferences (on when either switch is on; the sidecar switch as
// stored), the metadata owner `user_id` or else the preferences' user, the
// read concurrency of the root folder's disk, the data folder and the map
// of `roots`. Errors: the phase's own, unchanged.
Result<ThumbnailPhaseStats, std::string> run_workspace_thumbnails(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                                                  const std::string& workspace_id,
                                                                  const std::string& root_folder,
                                                                  const std::vector<db::commands::RootEntry>& roots,
                                                                  const std::string& user_id,
                                                                  Mutex<PipelineProgress>& progress,
                                                                  AdmissionState& admission, const CancelToken& cancel);

// The whole run: the scan phase above (skipped when the stored state is
// "thumbs"), then "thumbs", the thumbnail phase, "done" and the phase
// "done" on the record. A run stopped after the scan leaves "thumbs", so
// the next one resumes at the thumbnails. Errors: the scan phase's,
// "set state=thumbs: …", the thumbnail phase's, "cancelled",
// "set state=done: …".
Result<IndexResult, std::string> run_index_pipeline(Mutex<PipelineProgress>& progress, const CancelToken& cancel,
                                                    AdmissionState& admission, db::WorkspaceDb& profile,
                                                    db::WorkspaceDb& workspace, const std::string& workspace_root,
                                                    const std::string& workspace_id, const std::string& user_id);

}  // namespace lumora::pipeline
