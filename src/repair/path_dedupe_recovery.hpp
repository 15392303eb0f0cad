// The code half of the path deduplication that migration V11 stages in
// `_dedupe_audit_pending` (survivor, loser pairs): merges the losers'
// tags and custom metadata into their survivor, points every reference at
// a loser to its survivor, writes the audit log, deletes the losers and
// drops the staging table, all in one transaction; then the summary.
//
// Runs inside the database open through the hook of db/migrations_post.
#pragma once
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/migrations_post.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::repair {

// Precondition: the staging table exists. Pairs naming a row that no
// longer exists, or a survivor paired with itself (a table left half-done
// by another build), are skipped, counted in the log and left alone.
Result<std::optional<db::DedupePostReport>, db::DbError> post_v11_dedupe(db::Connection& c,
                                                                          const std::filesystem::path& data_dir);

// The read-only dry run of the diagnostics: the duplicate (workspace, kind,
// path, name) groups of live file and folder rows the repair would merge
// now, at most 1000 by (path, name), with counts, groups per kind and ten
// samples of up to 50 losers each. One query.
Result<nlohmann::ordered_json, db::DbError> dedupe_audit_dry_run(db::Connection& c);

// The last report of the database at db_path: this process's, else the
// newest "dedupe-summary-*.json" beside it.
std::optional<db::DedupePostReport> last_dedupe_report(const std::filesystem::path& db_path);
// Newest "dedupe-audit-*.log" of audit_backups_dir(folder).
std::optional<std::filesystem::path> find_latest_dedupe_audit_log(const std::filesystem::path& folder);

}  // namespace lumora::repair
