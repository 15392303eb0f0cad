// What every repair shares: its audit folder beside the database, the
// JSON-lines audit log of one run, the JSON summary of one run, and the
// newest-file rule the look-ups use.
//
// Audit logs are only appended to and summaries only replaced whole; the
// program deletes neither. A file failure never fails a repair: the writers
// log it and answer nothing (audit log) or an error the caller logs
// (summary), and the repair's data changes stand.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::repair {

// folder / "lumora-thumbnails" / ".backups"; creates nothing.
std::filesystem::path audit_backups_dir(const std::filesystem::path& folder);
// The folder holding a database file: its parent, or "." without one.
std::filesystem::path folder_of_database(const std::filesystem::path& db_path);

// UTC "%Y%m%d-%H%M%S" (file names) and "%Y-%m-%dT%H:%M:%S.%3fZ" (the "ts"
// of audit lines).
std::string audit_file_stamp(std::uint64_t ms);
std::string audit_line_stamp(std::uint64_t ms);

struct AuditLog {
  std::string_view target;       // log target of the repair
  std::string_view prefix;       // log prefix, e.g. "[DB][V14-POST]"
  std::string_view file_prefix;  // e.g. "parent-orphan-audit-"
};

// Appends one compact line per item (objects with their keys in byte order)
// to audit_dir / (file_prefix + file stamp of clock_ms + ".log"), through an
// 8192-byte buffer. Creates the folder. Any failure logs a warn line and
// answers nothing; lines already written stay.
std::optional<std::filesystem::path> write_audit_log(const AuditLog& log, const std::filesystem::path& audit_dir,
                                                     std::uint64_t clock_ms, const std::vector<nlohmann::json>& lines);

// Writes the record pretty-printed to audit_dir / (file_prefix + file stamp
// of now + ".json") through the crash-safe JSON writer, replacing a summary
// of the same second. Creates the folder. Answers the failure's text.
Result<void, std::string> write_summary(const std::filesystem::path& audit_dir, std::string_view file_prefix,
                                        const nlohmann::ordered_json& record);

// The entry of folder whose UTF-8 name starts with prefix and ends with
// suffix (bytes, case counts) and whose last-write time is greatest; of
// equal times the first listed. Nothing for an unreadable folder or no match.
std::optional<std::filesystem::path> newest_file(const std::filesystem::path& folder, std::string_view prefix,
                                                 std::string_view suffix);

// The newest summary of audit_backups_dir(folder of db_path), parsed from
// its first byte (a byte-order mark makes it unreadable); nothing when
// there is none or it cannot be read or parsed. No older file is tried.
std::optional<nlohmann::json> read_latest_summary(const std::filesystem::path& db_path, std::string_view file_prefix);

// Summary field readers: a count must be an unsigned integer; auditLogPath
// may be missing or null.
std::optional<std::uint64_t> summary_count(const nlohmann::json& j, const char* key);
std::optional<std::optional<std::string>> summary_path(const nlohmann::json& j);

// JSON text of a path (ill-formed bytes replaced) or null.
nlohmann::json path_or_null(const std::optional<std::string>& p);

}  // namespace lumora::repair
