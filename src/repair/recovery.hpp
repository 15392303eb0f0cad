// Putting back tag-family rows (tag, creator, tagHierarchy, tagGroup,
// tagLink, tagColorGroup) that a workspace database lost, from the newest
// legacy JSON backup ("lumora-db-*.json.bak") in its audit folder. Rows
// whose id exists are never changed; the restore is one transaction.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "base/result.hpp"

namespace lumora::repair {

using KindCounts = std::vector<std::pair<std::string, std::uint64_t>>;

struct NonFileRecoveryReport {
  std::optional<std::string> backupPath;
  KindCounts recovered;
  KindCounts alreadyPresent;
  std::uint64_t skipped = 0;
  std::uint64_t durationMs = 0;
};
nlohmann::ordered_json to_json(const NonFileRecoveryReport& r);

// The zero report of "no backup found": the six kinds in their own order.
NonFileRecoveryReport empty_recovery_report();
std::optional<std::filesystem::path> find_latest_json_backup(const std::filesystem::path& workspace_root);
// Reads the whole backup with the legacy store reader (UTF-8 checked,
// nesting bounded, byte-order mark refused) before the writer lock is
// taken. `recovered` counts the rows the engine reports inserted.
Result<NonFileRecoveryReport, std::string> recover_non_file_entities(db::WorkspaceDb& db,
                                                                     const std::filesystem::path& backup);

}  // namespace lumora::repair
