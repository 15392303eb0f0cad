// The directory scanner: walks one content root and streams its folders,
// images and canvas documents in batches to a consumer on another thread.
//
// Log target: lumora_lib::pipeline::scanner.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/state.hpp"
#include "base/result.hpp"

namespace lumora::pipeline {

inline constexpr std::size_t SCAN_BATCH_SIZE = 2000;
inline constexpr std::size_t SCAN_CHANNEL_CAPACITY = 8;

struct ScannedEntry {
  std::optional<std::int64_t> createdMs;   // birth time; none before 1970 or when the file system keeps none
  std::optional<std::int64_t> modifiedMs;  // none before 1970
  std::string path;                        // parent folder relative to the root: "/" or "/a/b"
  std::string name;
  std::optional<std::string> extension;    // after the last '.', ASCII-lower-cased
  std::string kind;                        // "image", "canvas" or "directory"
  std::uint64_t sizeInBytes = 0;           // 0 for folders
  bool isDir = false;
  bool isSymlink = false;
  bool isHidden = false;
  bool readonly = false;                   // no write permission bit at all
};
using ScanBatch = std::vector<ScannedEntry>;

struct ScanCounts {
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  bool operator==(const ScanCounts&) const = default;
};

// "canvas", "image", "video" or none for a lower-cased extension.
std::optional<std::string_view> media_kind_for_extension(std::string_view ext);
// The extension rule of the scanner: none without a '.', or when the only
// '.' is the first byte; "" for a trailing '.'.
std::optional<std::string> extension_of(std::string_view name);
// True when the last component's extension is an image or canvas one.
bool classify_media_kind(std::string_view path);

// Walks `root` (links inside it are never followed; the data folder's own
// folders and the siblings of unfinished whole-file writes are pruned; a
// folder reached twice through a mount ends that branch) and sends full
// batches of SCAN_BATCH_SIZE on `tx`, then the last partial one. The
// sender is dropped on return, which closes the channel.
// Unreadable folders and vanished entries are passed over; a root that is
// missing or unreadable scans as (0, 0). A name that is not valid UTF-8
// is passed over with a warning naming its folder. Publishes "scanning" and
// `scanned` at most every 100 ms; reads the token every 500 recorded
// entries. Errors: "scanner: resolver channel closed" and
// "scanner: resolver channel closed on final drain".
Result<ScanCounts, std::string> scan_root(const std::string& root, ChannelSender<ScanBatch> tx,
                                          Mutex<PipelineProgress>& progress, const CancelToken& cancel);

}  // namespace lumora::pipeline
