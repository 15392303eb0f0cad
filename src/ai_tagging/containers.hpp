// Folder and canvas summaries: which containers changed since their last
// summary (a fingerprint of their members), the tally of their members'
// tags, the summary made from it and its write.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai_tagging/aggregate.hpp"
#include "ai_tagging/candidates.hpp"
#include "db/connection.hpp"

namespace lumora::ai_tagging {

struct StaleContainer {
  std::string id;
  std::string fp;
  std::string kind;  // "Folder" or "Canvas"
  std::uint64_t memberCount = 0;
};

// The folder and the canvas statement of the scan below, with their values:
// one row per container of the run's scopes (id, stamp, member count, the
// members' newest updatedAt and inferredAt).
struct ContainerScan {
  std::string sql;
  std::vector<db::Value> values;
  std::string_view kind;  // "Folder" or "Canvas"
};
std::array<ContainerScan, 2> container_scans(const AiRunParams& params);

// "scan containers: {}" on failure.
Result<std::vector<StaleContainer>, std::string> scan_containers(db::WorkspaceDb& db, const AiRunParams& params);
std::optional<std::string> read_container_fp(const std::optional<std::string>& stamp);

using TagNames = std::unordered_map<std::string, std::string>;
Result<TagNames, db::DbError> load_tag_names(db::WorkspaceDb& db, const AiRunParams& params);

// Tag text as found in the members to the number of members carrying it.
using Tally = std::unordered_map<std::string, std::uint32_t>;
inline constexpr std::string_view FOLDER_MEMBERS_SQL =
    "SELECT inferredTagsText, contentTags FROM entities WHERE parentId = ?1 AND kind = 'file' AND fileType = "
    "'image' AND deletedAt IS NULL LIMIT 5000";
inline constexpr std::string_view CANVAS_MEMBERS_SQL =
    "SELECT m.inferredTagsText, m.contentTags FROM entity_link l JOIN entities m ON m.id = l.fromId WHERE l.toId = "
    "?1 AND l.kind = 'placed-in-canvas' AND l.deletedAt IS NULL AND m.deletedAt IS NULL LIMIT 5000";
Result<Tally, db::DbError> tally_member_tags(db::WorkspaceDb& db, std::string_view sql, const std::string& container_id,
                                            const TagNames& names);

struct ContainerSummary {
  std::optional<std::string> inferredTags;
  std::optional<std::string> inferredTagsText;
  std::optional<std::string> inferredDescription;
  std::string inferredStamp;
};
std::optional<StoredCandidate> container_tag(std::string_view key, std::uint32_t count, std::uint64_t members);
ContainerSummary summarize_container(std::string_view kind, std::uint64_t members, const Tally& tally, float threshold,
                                     const ExpertStamps& experts, const std::string& fp);
db::DbStatus write_container_summary(db::WorkspaceDb& db, const ContainerSummary& summary,
                                     const std::string& inferred_at, const std::string& container_id);

}  // namespace lumora::ai_tagging
