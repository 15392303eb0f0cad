// The placed-in-canvas backfill: reads every live canvas document of a
// workspace and links each placed image to its canvas, once per workspace
// (a flag on the workspace's profile row) or whenever forced.
//
// A canvas file is looked for under the canvas's own root (its rootId in the
// workspace's roots; the given workspace root when NULL or unknown). Paths
// with "..", control bytes or that leave the root, files that are not
// regular, larger than MAX_CANVAS_BYTES, not UTF-8 or not JSON count as
// failed and are skipped; the run goes on.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/states.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::links {

inline constexpr std::uint64_t MAX_CANVAS_BYTES = 64ull << 20;

struct BackfillReport {
  std::uint32_t canvasesScanned = 0;
  std::uint32_t canvasesFailed = 0;
  std::uint32_t linksInserted = 0;
  std::uint32_t linksSkipped = 0;
  bool operator==(const BackfillReport&) const = default;
};
std::string to_json(const BackfillReport& r);

struct CanvasRow {
  std::string id;
  std::string path;
  std::string name;
  std::optional<std::string> rootId;
};

// root / path (leading "/" dropped; nothing for "" or "/") / name, or the
// reason it is refused.
Result<std::filesystem::path, std::string> canvas_file_path(const std::filesystem::path& root, const std::string& path,
                                                            const std::string& name);
// Whole file through our own open (regular files only, capped), then the
// strict parse; the image ids in element order.
Result<std::vector<std::string>, std::string> read_canvas_image_ids(const std::filesystem::path& file);

Result<std::vector<CanvasRow>, db::DbError> list_canvas_files(db::WorkspaceDb& db, const std::string& workspace_id);
struct CanvasCounts {
  std::uint32_t inserted = 0;
  std::uint32_t skipped = 0;
};
Result<CanvasCounts, db::DbError> backfill_canvas_links(db::WorkspaceDb& db, const std::vector<std::string>& image_ids,
                                                        const std::string& workspace_id, const std::string& canvas_id,
                                                        const std::string& now);

// The whole run over the two open databases; failure texts are the
// interface's.
Result<BackfillReport> run_placed_in_canvas_backfill(db::ProfileDbState& profile, db::WorkspaceDbState& workspace,
                                                     const std::string& workspace_id, const std::string& workspace_root,
                                                     bool force);
Result<bool> link_backfill_status(db::ProfileDbState& profile, const std::string& workspace_id);

void register_backfill_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::links
