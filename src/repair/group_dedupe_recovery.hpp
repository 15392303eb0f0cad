// The account of migration V16 (one live group per image): the rows it
// staged in `_group_dedupe_audit_pending` become an audit log and a
// summary, the report is remembered, and the staging table is dropped.
// The migration changed the data itself; this step changes no entity.
#pragma once
#include <filesystem>
#include <optional>

#include "db/error.hpp"
#include "db/migrations_post.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::repair {

// Precondition: the staging table exists. Runs inside the database open.
Result<std::optional<db::GroupDedupeReport>, db::DbError> post_v16_account(db::Connection& c,
                                                                            const std::filesystem::path& data_dir);

// The last report of the database at db_path: this process's, else the
// newest summary beside it.
std::optional<db::GroupDedupeReport> last_group_dedupe_report(const std::filesystem::path& db_path);
// Newest "group-dedupe-audit-*.log" of audit_backups_dir(folder).
std::optional<std::filesystem::path> find_latest_group_dedupe_audit_log(const std::filesystem::path& folder);

// Installs the V11 and V16 repairs into the database open path.
void install_post_migration_repairs();

}  // namespace lumora::repair
