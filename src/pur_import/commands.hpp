// The last writes of a board import: the canvas file in the import folder
// and the entity row that describes it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "db/connection.hpp"

namespace lumora::pur_import {

struct PurImportFolder {
  std::string id;
  std::string name;     // one path component
  std::string relPath;  // "/" + name
};

inline constexpr std::string_view CANVAS_FILE_EXTENSION = ".lumora-canvas";

// The whole file through a ".lumora-tmp-" sibling (which the watcher and
// the scanner pass over), synced and renamed over `path`: a crash or a full
// disk never leaves a half-written canvas. The error is the system's.
Result<void, std::error_code> write_file_long_path(const std::filesystem::path& path, std::string_view bytes);

struct StoredCanvas {
  std::string fileName;
  std::string canvasId;
};

// "<boardName>.lumora-canvas" in the folder, compact JSON with keys in byte
// order, then its row. Errors: "serialize canvas: ", "write canvas: ",
// "insert canvas entity: " with the cause.
Result<StoredCanvas, std::string> store_pur_canvas(db::WorkspaceDb& db, const std::string& workspace_id,
                                                   const std::string& user_id,
                                                   const std::filesystem::path& workspace_root,
                                                   const PurImportFolder& folder, const std::string& board_name,
                                                   const nlohmann::json& document, const std::string& timestamp);

// The canvas row in its own write transaction; the new id.
Result<std::string, std::string> insert_pur_canvas_entity(db::WorkspaceDb& db, const std::string& workspace_id,
                                                          const std::string& user_id, const PurImportFolder& folder,
                                                          const std::string& file_name, std::uint64_t size_in_bytes,
                                                          const std::string& timestamp);

}  // namespace lumora::pur_import
