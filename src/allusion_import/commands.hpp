// Importing an Allusion backup into the open workspace, and the peek at its
// counts. Resumable (every image keeps the backup's file id under
// "allusionFileId") and cancellable through the shared pipeline slot.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "allusion_import/reader.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/schema.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "import_common/copy_workers.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"

namespace lumora::allusion_import {

struct AllusionImportInputs {
  std::string backupPath;
  std::string userId;
  std::string workspaceId;
  std::string workspaceRoot;
  bool reuseInPlace = false;
};

// The report's line for a file whose dates could not be read.
inline constexpr std::string_view UNDATED_FILE_TEXT =
    "its date couldn't be read (dateAdded, dateCreated); dated by the import instead";

// Notes of pending copies beside the import folder.
inline constexpr std::string_view ALLUSION_PENDING_NOTE = ".allusion-pending.lumora-tmp-note";

// The entity of a copied file: `values` carries what the plan knew (place,
// name, extension, tags, ids, the backup's size and date).
db::Entity build_allusion_entity(const import_common::AllusionCopiedFile& copied, const std::string& batch_time);
// One write transaction; per file true when its place was taken already.
Result<std::vector<bool>, db::DbError> insert_allusion_batch(
    db::WorkspaceDb& db, const std::vector<import_common::AllusionCopiedFile>& files, const std::string& batch_time);
// True when the row was written.
Result<bool, db::DbError> insert_allusion_one(db::WorkspaceDb& db, const import_common::AllusionCopiedFile& file,
                                              const std::string& batch_time);

Result<nlohmann::ordered_json, std::string> run_allusion_import(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                                                const AllusionImportInputs& in,
                                                                Mutex<pipeline::PipelineProgress>& progress,
                                                                pipeline::AdmissionState& admission,
                                                                const pipeline::CancelToken& cancel);

Result<nlohmann::ordered_json, std::string> db_import_allusion_backup_streaming(
    pipeline::ProgressState& progress_state, pipeline::AdmissionState& admission, db::ProfileDbState& profile_state,
    db::WorkspaceDbState& workspace_state, const std::string& backup_path, const std::string& user_id,
    const std::string& workspace_id, const std::string& workspace_root, bool reuse_in_place);

Result<nlohmann::ordered_json, std::string> db_peek_allusion_backup(const std::string& backup_path);

void register_allusion_import_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::allusion_import
