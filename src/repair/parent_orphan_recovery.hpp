// Parent orphans: live file and folder rows whose parentId names no row at
// all. Each is re-attached to the live directory of its workspace whose
// full path equals its parentPath; the rest are reported as unhealable.
// Runs after migration V14 (sentinel `_parent_orphan_pending`), on demand,
// and after every orphan-workspace merge.
//
// Callers hold the writer lock and have no transaction open.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::repair {

struct ParentOrphanReport {
  std::uint64_t orphanCount = 0;
  std::uint64_t healedCount = 0;
  std::uint64_t unhealableCount = 0;
  std::optional<std::string> auditLogPath;
  bool operator==(const ParentOrphanReport&) const = default;
};
nlohmann::ordered_json to_json(const ParentOrphanReport& r);

// One transaction; audit log and summary into audit_backups_dir(data_folder)
// after the commit. A row with no workspace id matches no directory and is
// unhealable. Never touches the sentinel.
Result<ParentOrphanReport, db::DbError> heal_parent_orphans(db::Connection& c, const std::filesystem::path& data_folder);
// Nothing when the sentinel is absent; else the heal, then the sentinel drop.
Result<std::optional<ParentOrphanReport>, db::DbError> run_post_v14(db::Connection& c,
                                                                   const std::filesystem::path& data_folder);
db::DbStatus drop_parent_orphan_sentinel(db::Connection& c);

// Kept only when orphanCount > 0.
void remember_parent_orphan_report(const std::filesystem::path& db_path, const ParentOrphanReport& report);
std::optional<ParentOrphanReport> last_parent_orphan_report(const std::filesystem::path& db_path);
std::optional<std::filesystem::path> find_latest_parent_orphan_audit_log(const std::filesystem::path& folder);

}  // namespace lumora::repair
