// Repair steps that migrations stage in tables and that run when a
// database is opened. The repairs themselves (merging duplicates, group
// dedupe) belong to the deduplication module; until it exists these steps
// only finish an empty staging table and leave a non-empty one in place,
// logged, for that module to complete.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"

namespace lumora::db {

struct DedupePostReport {
  std::int64_t groupCount = 0;
  std::int64_t removedRowCount = 0;
  std::optional<std::string> auditLogPath;
  bool operator==(const DedupePostReport&) const = default;
};

struct GroupDedupeReport {
  std::int64_t softDeletedLinkCount = 0;
  std::int64_t droppedContainerCount = 0;
  std::optional<std::string> auditLogPath;
  bool operator==(const GroupDedupeReport&) const = default;
};

// Staged by V11 (`_dedupe_audit_pending`) and V16 (`_group_dedupe_audit_pending`).
Result<std::optional<DedupePostReport>, DbError> run_post_v11(Connection& writer,
                                                              const std::filesystem::path& data_dir);
Result<std::optional<GroupDedupeReport>, DbError> run_post_v16(Connection& writer,
                                                               const std::filesystem::path& data_dir);

// Process-wide: the last report per database path.
Mutex<std::map<std::string, DedupePostReport>>& last_dedupe_reports();
void record_last_group_dedupe_report(const std::string& db_path, GroupDedupeReport report);
std::optional<GroupDedupeReport> last_group_dedupe_report(const std::string& db_path);

}  // namespace lumora::db
