// Applying the metadata read from one image file to that image's row: tags
// found by nameLower or created, one tagHierarchy per hierarchical root,
// the tags appended to contentTags, and rating, description, creator and
// source name filled only where still empty.
//
// apply_extracted_metadata runs inside a write transaction that its caller
// opened on the writer connection (the command below, the thumbnail result
// writer, the metadata rescan). It never begins, commits or rolls back, and
// opens no savepoint: writes made before a failure stay in the caller's
// transaction. It logs nothing; callers log its failures.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/json_read.hpp"
#include "metadata/extractor.hpp"
#include "base/result.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::db::commands {

struct ApplyExtractedMetadataResult {
  std::vector<std::string> createdTagIds;    // tags this call inserted, in order
  std::vector<std::string> appliedTagIds;    // ids appended to contentTags, in order
  std::vector<std::string> tagNamesApplied;  // the name of each applied id
  bool appliedRating = false;
  bool appliedDescription = false;
  bool appliedCreator = false;
  bool appliedSourceName = false;
  bool operator==(const ApplyExtractedMetadataResult&) const = default;
};
// All seven keys, in field order.
void to_json(nlohmann::ordered_json& j, const ApplyExtractedMetadataResult& r);

// `apply_tags`: tags, hierarchies and contentTags; `apply_sidecar`: rating
// (1..5, only over NULL), description, creator and sourceName (only over
// NULL or ""). `user_id` goes into the rows it creates. The entity must be
// live and in the workspace (WorkspaceMismatch otherwise), checked before
// any write; with both switches off or nothing in the record, that check
// is all it does.
Result<ApplyExtractedMetadataResult, DbError> apply_extracted_metadata(
    Connection& tx, const std::string& workspace_id, const std::string& entity_id,
    const metadata::ExtractedMetadata& extracted, bool apply_tags, bool apply_sidecar,
    const std::optional<std::string>& user_id);

// The live tag of the workspace whose nameLower is the lower case of the
// (trimmed) name, else a new one, whose id is appended to `created`.
// Answers (id, stored name).
Result<std::pair<std::string, std::string>, DbError> find_or_create_tag(Connection& tx,
                                                                        const std::string& workspace_id,
                                                                        const std::string& name,
                                                                        const std::optional<std::string>& user_id,
                                                                        const std::string& timestamp,
                                                                        std::vector<std::string>& created);

// Success when the entity is live and its workspaceId equals the given one.
Result<void, DbError> check_entity_workspace(Connection& tx, const std::string& workspace_id,
                                             const std::string& entity_id);

// The argument of db_apply_extracted_metadata.
struct ApplyExtractedMetadataArgs {
  std::string workspaceId;
  std::string entityId;
  metadata::ExtractedMetadata extracted;
  bool applyTags = false;
  bool applySidecar = false;
  std::optional<std::string> userId;
};
// Object form (exact keys, unknown ones ignored) or an array of 5 or 6.
Result<ApplyExtractedMetadataArgs, std::string> apply_args_from_json(const nlohmann::json& v);

void register_apply_metadata_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands

namespace lumora::json_read {
template <>
struct Reader<db::commands::ApplyExtractedMetadataArgs> {
  static std::string expected() { return "struct ApplyExtractedMetadataArgs"; }
  static Result<db::commands::ApplyExtractedMetadataArgs> read(const nlohmann::json& v) {
    return db::commands::apply_args_from_json(v);
  }
};
}  // namespace lumora::json_read
