// The item import: each scanned batch is filtered, copied on the run's copy
// pool, tagged and inserted; every handled item lands in one counter.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/schema.hpp"
#include "eagle_import/folders.hpp"
#include "eagle_import/reader.hpp"
#include "eagle_import/records.hpp"
#include "import_common/copy_workers.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/state.hpp"

namespace lumora::eagle_import {

// Copies that fail one after the other before the run stops: the drive is
// taken as gone.
inline constexpr std::uint32_t DRIVE_ABORT_FAILURES = 64;
// Items copied, noted and inserted together (one transaction): fifty
// scanned batches.
inline constexpr std::size_t EAGLE_GROUP_ITEMS = 10000;
inline constexpr std::size_t MAX_CARRIED_COMMENTS = 200;

std::string drive_abort_text(std::uint64_t failures);

struct EagleImportContext {
  std::string workspaceId;
  std::string userId;
  std::string workspaceRoot;
  std::uint32_t copyConcurrency = 1;
  bool includeTrashed = false;
  // The library folder: every source must lie inside once links are resolved.
  std::string libraryPath;
};

struct EagleCopyJob {
  EagleItem item;
  std::string folderId;
  std::string folderPath;
  std::string fileName;
  std::filesystem::path sourcePath;
  std::filesystem::path destPath;
  // Where the source must lie once links are resolved; empty: anywhere.
  std::filesystem::path libraryPath;
};

struct EagleCopiedItem {
  EagleItem item;
  std::string folderId;
  std::string folderPath;
  std::string fileName;
  std::filesystem::path destPath;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::uint64_t sizeInBytes = 0;
};
struct EagleCopyFailed {
  std::string eagleId;
  std::filesystem::path sourcePath;
  std::filesystem::path destPath;
  std::string message;
};
using EagleCopyOutcome = std::variant<EagleCopiedItem, EagleCopyFailed, import_common::CopySkipped>;

EagleCopyOutcome copy_eagle_item(EagleCopyJob job, const pipeline::CancelToken& cancel,
                                 std::chrono::milliseconds stall = import_common::IMPORT_COPY_STALL);

// Opens a regular file whose bytes show a picture format an import takes,
// and, with a `library`, only when its path with every link resolved lies
// inside it ("io: open src: outside the library ...", "... not a picture").
import_common::SourceOpener eagle_source_opener(std::filesystem::path library);

// The source file of an item: its own name when that lies directly in the
// item folder and exists, else the first plain file of the folder that is
// neither metadata.json nor a thumbnail.
std::optional<std::filesystem::path> find_eagle_source(const EagleItem& item);

// The host of an absolute URL, less a leading "www.".
std::optional<std::string> eagle_source_name(std::string_view url);

db::Entity build_eagle_entity(const EagleCopiedItem& copied, const EagleImportContext& ctx,
                              const std::vector<std::string>& tag_ids, const std::string& batch_time);

// Each batch's destinations are noted beside its import folder until its rows
// are written, so a run killed in between can be tidied by the next one.
inline constexpr std::string_view EAGLE_PENDING_NOTE = ".eagle-pending.lumora-tmp-note";

// Removes the copies an interrupted run made without rows (as its notes
// list them) and its temporary files, in every import folder at the top of
// the workspace root. Answers how many copies went.
std::size_t recover_interrupted_eagle_batches(db::WorkspaceDb& db, const std::string& workspace_id,
                                              const std::filesystem::path& workspace_root);

Result<void, std::string> import_eagle_items(db::WorkspaceDb& db, const EagleImportContext& ctx,
                                             const EagleFolderTree& tree,
                                             const std::unordered_set<std::string>& resume, EagleTagCache& tags,
                                             pipeline::ChannelReceiver<EagleBatch> in,
                                             Mutex<pipeline::PipelineProgress>& progress,
                                             const pipeline::CancelToken& cancel, EagleImportCounters& counters,
                                             FailedItemList& failed, pipeline::AdmissionState& admission);

}  // namespace lumora::eagle_import
