// The snapshot taken before a repair deletes rows, so whatever the repair
// decides can be undone from the backups folder.
#pragma once
#include <filesystem>
#include <string_view>

namespace lumora::repair {

// Snapshots the database file into the backups folder beside it
// ("lumora-backups", or "save-backups" for the profile database). Answers
// whether a snapshot was made; a failure is logged under target with the
// prefix and the repair goes on: it runs in one transaction and keeps what
// it removes re-pointed or merged, and refusing it would keep a database
// that cannot pass the next migration from opening at all.
bool snapshot_before_repair(const std::filesystem::path& db_path, std::string_view target, std::string_view prefix);

}  // namespace lumora::repair
