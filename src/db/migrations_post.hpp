// Repair steps that migrations stage in tables and that run when a
// database is opened. The repairs themselves (merging duplicates, the
// account of the group dedupe) sit a floor above storage, in repair/, and
// reach the open path through the hooks below, installed once at program
// setup. Without hooks these steps only finish an empty staging table and
// leave a non-empty one in place, logged, so no staged work is lost.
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

// The repairs behind run_post_v11 / run_post_v16. Each is called only when
// its staging table exists, with the opening connection (no transaction
// open, no other connection yet) and the folder holding the database file.
using PostV11Repair = Result<std::optional<DedupePostReport>, DbError> (*)(Connection&, const std::filesystem::path&);
using PostV16Repair = Result<std::optional<GroupDedupeReport>, DbError> (*)(Connection&, const std::filesystem::path&);
struct PostMigrationRepairs {
  PostV11Repair post_v11 = nullptr;
  PostV16Repair post_v16 = nullptr;
};
// Replaces the installed hooks; thread-safe, normally called once at setup.
void set_post_migration_repairs(PostMigrationRepairs repairs);

// Process-wide: the last report per database path. Look-ups compare paths
// component by component, so "a//b" finds what was stored under "a/b".
Mutex<std::map<std::string, DedupePostReport>>& last_dedupe_reports();
void record_last_group_dedupe_report(const std::string& db_path, GroupDedupeReport report);
std::optional<GroupDedupeReport> last_group_dedupe_report(const std::string& db_path);
std::optional<DedupePostReport> last_dedupe_report_in_memory(const std::filesystem::path& db_path);

}  // namespace lumora::db
