// db_rescan_metadata: the metadata rescan as a command. It queues for the
// run lock like the indexing runs, refuses a workspace whose stored pipeline
// state says another run is under way, records "rescan" while it works and
// "done" after it, and honours the user's metadata switches.
//
// Log target: lumora_lib::metadata::rescan.
#pragma once
#include <string>

#include "db/states.hpp"
#include "pipeline/rescan.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"
#include "base/result.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::pipeline {

// The blocking part, with the run already admitted: canonical root, state
// "rescan", the switches (both off: nothing is read), the image count (0:
// nothing to do), the reader count from the disk rule, the workspace's
// content roots, the run, state "done". A cancelled run answers its counts.
// Errors: "set state=rescan: …", "count eligible images: …", "read
// workspace roots: …", the run's texts, "set state=done: …".
Result<RescanResult> run_rescan_blocking(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                         const std::string& workspace_root, const std::string& workspace_id,
                                         Mutex<pipeline::PipelineProgress>& progress,
                                         pipeline::AdmissionState& admission, const pipeline::CancelToken& cancel);

// The command: waits for the run lock, takes both databases, refuses the
// states "scanning", "thumbs", "reconciling" and "rescan" with "workspace
// pipeline is busy (state = …)", begins a run and runs the blocking part on
// the blocking pool.
Result<RescanResult> rescan_metadata(pipeline::ProgressState& progress, pipeline::AdmissionState& admission,
                                     db::ProfileDbState& profile, db::WorkspaceDbState& workspace,
                                     const std::string& workspace_root, const std::string& workspace_id);

void register_rescan_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::pipeline
