// The reconcile pass: scans one content root again, adds rows for what has
// appeared, records new sizes of files that changed (clearing the features
// derived from the old content) and lists the live rows the scan did not
// see. It deletes nothing; the user confirms the candidates and
// apply_reconcile_deletions moves them to the trash.
//
// Log target: lumora_lib::pipeline::reconcile.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/connection.hpp"
#include "base/mutex.hpp"
#include "pipeline/scanner.hpp"
#include "pipeline/state.hpp"
#include "base/result.hpp"

namespace lumora::pipeline {

struct MissingCandidate {
  std::string id, path, name, kind, rootId;
  bool operator==(const MissingCandidate&) const = default;
};
struct NewEntityInfo {
  std::string id;
  std::optional<std::string> parentId;
  bool operator==(const NewEntityInfo&) const = default;
};
struct ReconcileResult {
  std::uint64_t newFiles = 0;
  std::uint64_t updatedFiles = 0;
  std::vector<MissingCandidate> missingCandidates;
  std::vector<NewEntityInfo> newEntities;
  double elapsedSecs = 0;
};
void to_json(nlohmann::ordered_json& j, const MissingCandidate& c);
void to_json(nlohmann::ordered_json& j, const NewEntityInfo& n);
void to_json(nlohmann::ordered_json& j, const ReconcileResult& r);

// The temporary table of places seen, on the writer connection.
db::DbStatus create_reconcile_seen(db::WorkspaceDb& db);
void drop_reconcile_seen(db::WorkspaceDb& db);

struct ReconcileCounters {
  std::uint64_t scanned = 0, added = 0, updated = 0;
  std::vector<std::string> new_ids;
};
// One transaction for one batch: marks places seen, inserts rows for new
// places (parentId NULL), updates the size of grown or shrunk files.
db::DbStatus reconcile_batch(db::WorkspaceDb& db, const ScanBatch& batch, const std::string& workspace_id,
                             const std::string& root_id, const std::string& user_id, const std::string& now,
                             ReconcileCounters& counters);

// Live rows of the root not in the seen table, then those whose file still
// exists on disk although the scan does not report such names.
Result<std::vector<MissingCandidate>, db::DbError> compute_missing_candidates(db::WorkspaceDb& db,
                                                                              const std::string& workspace_id,
                                                                              const std::string& root_id);
std::vector<MissingCandidate> filter_missing_on_disk(std::vector<MissingCandidate> candidates,
                                                     const std::string& root_folder);

Result<std::vector<NewEntityInfo>, std::string> load_new_entity_infos(db::WorkspaceDb& db,
                                                                     const std::vector<std::string>& ids);

// Every listed id gets deletedAt = updatedAt = `now`, in one transaction:
// all or none. Answers the number of rows changed (an id listed twice
// counts twice).
Result<std::uint64_t, db::DbError> apply_reconcile_deletions(db::WorkspaceDb& db, const std::vector<std::string>& ids,
                                                             const std::string& now);

// The pass for one root. A scan that finds nothing while live rows are
// tracked for the root is refused with "CONTENT_ROOT_OFFLINE: your content
// folder is empty or not available at <folder>" and writes nothing.
Result<ReconcileResult, std::string> run_reconcile(db::WorkspaceDb& db, const std::string& workspace_id,
                                                   const std::string& root_id, const std::string& user_id,
                                                   const std::string& root_folder, Mutex<PipelineProgress>& progress,
                                                   const CancelToken& cancel);

}  // namespace lumora::pipeline
