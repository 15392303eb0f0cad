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
#include "db/states.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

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

inline constexpr std::string_view COMMANDS_LOG_TARGET = "lumora_lib::pur_import::commands";
inline constexpr std::string_view DEFAULT_BOARD_NAME = "PureRef Board";
// A board whose database holds items or pictures of which no item could be
// read: an empty canvas would look like a success.
inline constexpr std::string_view UNREAD_BOARD_TEXT =
    "Couldn't read this PureRef file: none of its items could be read";
// A 2.x board keeps its database header at its end: one cut short has
// pages and no header, which is damage, not age.
inline constexpr std::string_view CUT_BOARD_TEXT =
    "Couldn't read this PureRef file: it is damaged or incomplete (its database header is missing, as when a file "
    "is cut short)";
inline constexpr std::string_view OLDER_BOARD_TEXT =
    "This looks like an older PureRef file. Only PureRef 2.x boards are supported \u2014 please re-save it in PureRef "
    "2.x.";

// The board's file stem, cleaned as a folder name.
std::string pur_board_name(const std::filesystem::path& pur_file);

// The first free top-level folder name of Board, Board (2), Board (3), ...:
// free on disk and among the live directory rows. Errors: "exists probe: ",
// "dir-exists probe: " with the cause.
Result<std::string, std::string> choose_pur_folder_name(db::WorkspaceDb& workspace, const std::string& workspace_id,
                                                        const std::filesystem::path& workspace_root,
                                                        const std::string& board_name);

struct PurImportInputs {
  std::string purFilePath;
  std::string userId;
  std::string workspaceId;
  std::string workspaceRoot;
  bool reuseInPlace = false;
};

// The import itself, on the calling thread: the report as JSON, or the
// failing step's text.
Result<nlohmann::ordered_json, std::string> run_pur_import(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                                   const PurImportInputs& in,
                                                   Mutex<pipeline::PipelineProgress>& progress,
                                                   pipeline::AdmissionState& admission,
                                                   const pipeline::CancelToken& cancel);

// The command: the run slot without waiting, both databases, the body on
// the blocking pool.
Result<nlohmann::ordered_json, std::string> db_import_pureref_streaming(
    pipeline::ProgressState& progress_state, pipeline::AdmissionState& admission, db::ProfileDbState& profile_state,
    db::WorkspaceDbState& workspace_state, const std::string& pur_file_path, const std::string& user_id,
    const std::string& workspace_id, const std::string& workspace_root, bool reuse_in_place);

void register_pur_import_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::pur_import
