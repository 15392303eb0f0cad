// Orphan workspace ids: rows of a workspace database filed under another
// workspace id than the active one (a fresh profile pointed at an existing
// workspace folder mints a new id). Listing them, merging one into the
// active workspace, the post-V13 step that merges the empty ones without
// asking, and the database-wide unique path index that follows.
//
// Every function here runs on the writer connection under the writer lock,
// except find_orphan_workspace_ids, which only reads.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"
#include "repair/parent_orphan_recovery.hpp"

namespace lumora::repair {

inline constexpr std::string_view DBWIDE_INDEX = "entities_dbwide_path_unique_live";
inline constexpr std::string_view DBWIDE_SENTINEL = "_orphan_dbwide_pending";

struct OrphanSampleRow {
  std::string kind, path, name;
};
struct OrphanWorkspace {
  std::string workspaceId;
  std::uint64_t count = 0;
  bool hasMetadata = false;
  std::vector<OrphanSampleRow> sample;
};
nlohmann::ordered_json to_json(const OrphanWorkspace& o);

struct OrphanMergeReport {
  std::string orphanWorkspaceId;
  std::uint64_t retagged = 0;
  std::uint64_t kept = 0;
  std::uint64_t dropped = 0;
  bool installedDbwideIndex = false;
  std::vector<std::pair<std::string, std::string>> droppedSample;  // (kind, name), at most 50
  std::optional<ParentOrphanReport> parentOrphanHeal;
};
nlohmann::ordered_json to_json(const OrphanMergeReport& r);

struct AutoMergeReport {
  std::vector<std::string> autoMerged;
  std::uint64_t pendingOrphans = 0;
  bool installedDbwideIndex = false;
};
nlohmann::ordered_json to_json(const AutoMergeReport& r);

// Largest orphan first; rows with a NULL workspace id are never orphans.
Result<std::vector<OrphanWorkspace>, db::DbError> find_orphan_workspace_ids(db::Connection& c,
                                                                            const std::string& active_workspace_id);
// True only when this call created the index (re-keying a narrow one).
Result<bool, db::DbError> install_dbwide_unique_index(db::Connection& c);
db::DbStatus drop_orphan_dbwide_sentinel(db::Connection& c);

// Moves every row of the orphan id onto the active id in one transaction.
// Active stubs (live file and folder rows the orphan holds too) and orphan
// tag-family rows that collide with an active one by kind and lower-cased
// name are deleted, but only after everything that points at them (links,
// parentId, cover and background ids, contentTags, tag trees) points at
// the row that stays and their user data is merged into it, so no cascade
// takes a rating, tag or placement with it. Then the parent-orphan heal,
// a re-scan and, with no orphan left, the database-wide index.
Result<OrphanMergeReport, db::DbError> merge_orphan_workspace(db::Connection& c, const std::string& active_workspace_id,
                                                              const std::string& orphan_workspace_id,
                                                              const std::filesystem::path& workspace_root);
// Appends one line to "orphan-merge-<stamp>.log" in the audit folder
// through the audit writer: nothing when it failed (logged there).
std::optional<std::filesystem::path> write_orphan_merge_audit(const std::filesystem::path& workspace_root,
                                                              const OrphanMergeReport& report);
Result<AutoMergeReport, db::DbError> run_post_v13(db::Connection& c, const std::string& active_workspace_id,
                                                  const std::filesystem::path& workspace_root);

}  // namespace lumora::repair
