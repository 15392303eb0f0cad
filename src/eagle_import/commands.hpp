// Importing a library folder of the Eagle format into the open workspace:
// the command and its run. Resumable (each image keeps the library's item id)
// and cancellable through the shared pipeline slot.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"

namespace lumora::eagle_import {

struct EagleImportInputs {
  std::string libraryPath;
  bool includeTrashed = false;
  std::string userId;
  std::string workspaceId;
  std::string workspaceRoot;
};

// The last folder name of the path (a trailing separator aside), or the
// path itself when it has none.
std::string eagle_library_name(const std::string& library_path);

// The run on the calling thread: the report, or the failing step's text.
Result<nlohmann::ordered_json, std::string> run_eagle_import(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                                             const EagleImportInputs& in,
                                                             Mutex<pipeline::PipelineProgress>& progress,
                                                             pipeline::AdmissionState& admission,
                                                             const pipeline::CancelToken& cancel);

Result<nlohmann::ordered_json, std::string> db_import_eagle_library_streaming(
    pipeline::ProgressState& progress_state, pipeline::AdmissionState& admission, db::ProfileDbState& profile_state,
    db::WorkspaceDbState& workspace_state, const std::string& library_path, bool include_trashed,
    const std::string& user_id, const std::string& workspace_id, const std::string& workspace_root);

void register_eagle_import_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::eagle_import
