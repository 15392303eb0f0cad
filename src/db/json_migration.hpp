// Conversion of libraries kept in the earlier JSON files: the dated copies
// of converted stores and their pruning.
#pragma once
#include <filesystem>
#include <string>

namespace lumora::db::json_migration {

// UTC "%Y-%m-%dT%H-%M-%SZ", for copy names such as "lumora-db-<stamp>.json.bak".
std::string json_backup_stamp();

// Removes "*.json.bak" files of the folder last modified more than 30 days
// ago. Never fails; a missing folder is passed over.
void prune_old_json_backups(const std::filesystem::path& folder);
// The same, ages measured from `now` (tests pin the clock).
void prune_old_json_backups(const std::filesystem::path& folder, std::filesystem::file_time_type now);

}  // namespace lumora::db::json_migration
