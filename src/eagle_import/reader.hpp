// The library folder as the importer sees it: the validity check, the
// folder tree of the library's metadata.json, one item's metadata.json, the
// counting pass and the scanner that streams items in batches. Every file
// call goes through the guarded calls, so a dead drive is an error text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "eagle_import/records.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/state.hpp"

namespace lumora::eagle_import {

inline constexpr std::string_view NOT_A_LIBRARY_TEXT =
    "Not a valid Eagle library. Expected metadata.json, tags.json and an images/ folder.";
inline constexpr std::string_view MISSING_FIELDS_TEXT = "Missing required fields (id/name/ext)";
// Folders below this depth are dropped while the tree is parsed.
inline constexpr std::size_t MAX_FOLDER_DEPTH = 1000;
inline constexpr std::size_t SCAN_BATCH_ITEMS = 200;
inline constexpr std::size_t SCAN_CHANNEL_BATCHES = 8;
// Reads that time out one after the other before a pass gives up on the
// drive (as many as may wait at once).
inline constexpr std::size_t DRIVE_ABORT_READS = 64;

std::string drive_reads_abort_text(std::uint64_t reads);

struct EagleItem {
  std::string id;
  std::string name;
  std::string ext;
  std::string infoDir;
  std::string filePath;
  std::vector<std::string> tags;
  std::vector<std::string> folders;
  bool isDeleted = false;
  std::optional<std::string> url;
  std::optional<std::string> annotation;
  std::optional<double> star;
  std::vector<nlohmann::json> comments;
  std::optional<std::int64_t> importedAt;
  // When the item was added; the format's own records carry it here.
  std::optional<std::int64_t> modificationTime;
  std::optional<std::int64_t> btime;
};

struct EagleFolderEntry {
  std::string eagleId;
  std::string entityId;
  std::string name;
  std::vector<std::string> tags;
  std::optional<std::string> description;
  std::optional<std::string> iconColor;
  std::optional<std::string> parentEagleId;
  std::size_t depth = 0;
  bool locked = false;
};

// What the library's metadata.json holds that the import does not carry
// over, counted for the report.
struct EagleLeftOut {
  std::uint64_t tagGroups = 0;
  std::uint64_t smartFolders = 0;
  std::uint64_t quickAccess = 0;
};

struct EagleRootMetadata {
  std::vector<EagleFolderEntry> folders;
  EagleLeftOut leftOut;
};

struct EagleItemCount {
  std::uint64_t importable = 0;
  std::uint64_t alreadyImported = 0;
  std::unordered_set<std::string> firstFolderIds;
};

using EagleBatch = std::vector<EagleItem>;

Result<void, std::string> validate_eagle_library(const std::filesystem::path& library);

// The folder tree of a metadata.json text, flattened in pre-order (errors
// are the parser's, with the position).
Result<EagleRootMetadata, std::string> parse_eagle_root_metadata(std::string_view text);
// Reads and parses the library's metadata.json ("read metadata.json: ...",
// "parse metadata.json: ...").
Result<EagleRootMetadata, std::string> read_eagle_root_metadata(const std::filesystem::path& library);

// An item's metadata.json text; errors are the parser's.
Result<EagleItem, std::string> parse_eagle_item_json(std::string_view text);
std::variant<EagleItem, EagleFailedItem> read_eagle_item_metadata(const std::filesystem::path& info_dir,
                                                                  std::string_view folder_id);

// An item folder name: 13 ASCII letters or digits, or a 36-character UUID
// (older libraries), then ".info" in any letter case.
bool is_info_dir(std::string_view name);

// Both passes pass over an item folder named after a done item without
// reading its metadata: a resumed import reads only what is left to do.
// Each reads SCAN_BATCH_ITEMS folders' metadata at a time on `read_threads`
// workers and takes them in listing order.
Result<EagleItemCount, std::string> count_eagle_items(const std::filesystem::path& library,
                                                      const std::unordered_set<std::string>& resume,
                                                      bool include_trashed, std::uint32_t read_threads = 1);

Result<void, std::string> scan_eagle_items(const std::filesystem::path& library,
                                           pipeline::ChannelSender<EagleBatch> out,
                                           Mutex<pipeline::PipelineProgress>& progress,
                                           const pipeline::CancelToken& cancel, EagleImportCounters& counters,
                                           FailedItemList& failed,
                                           const std::unordered_set<std::string>& resume = {},
                                           std::uint32_t read_threads = 1);

}  // namespace lumora::eagle_import
