#include "pipeline/thumbnail_phase.hpp"

namespace lumora::pipeline {

// Stand-in until the stages land; nothing registers a command on it yet.
Result<ThumbnailPhaseStats, std::string> run_thumbnail_phase(db::WorkspaceDb&, const ThumbnailPhaseInputs&,
                                                             Mutex<PipelineProgress>&, AdmissionState&,
                                                             const CancelToken&) {
  return err(std::string("thumbnail phase not built"));
}

}  // namespace lumora::pipeline
