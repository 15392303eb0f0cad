// The import queue "import-queue.json" in the application data folder: the
// images that arrived from outside and wait for the interface to make
// entities of them. One queue for every workspace.
//
// Log target: lumora_lib::local_server::routes.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "base/result.hpp"
#include "metadata/extractor.hpp"

namespace lumora::local_server {

inline constexpr std::string_view IMPORT_QUEUE_FILE = "import-queue.json";

struct ImportQueueItem {
  std::string id;
  std::string workspaceId;
  std::string filePath;
  std::string filename;
  std::string folderPath;
  std::optional<std::string> parentId;
  std::optional<std::string> rootId;
  std::optional<std::string> sourceName;
  std::optional<std::string> sourceUrl;
  std::vector<std::string> contentTags;
  std::string createdAt;  // RFC 3339, "+00:00"
  std::optional<metadata::ExtractedMetadata> extractedMetadata;
  bool operator==(const ImportQueueItem&) const = default;
};

// The twelve keys in their order, absent values null.
nlohmann::ordered_json to_json(const ImportQueueItem& item);
// One item from a cursor (object or array form, strict, duplicates refused).
Result<ImportQueueItem, std::string> read_import_queue_item(json_strict::Cursor& c);

// The file's text: a compact array ("[]" when empty), and back.
std::string serialize_import_queue(const std::vector<ImportQueueItem>& items);
Result<std::vector<ImportQueueItem>, std::string> parse_import_queue(std::string_view text);

// Missing or empty file: an empty list. Anything that is not a readable
// regular file of valid items is an error and is left as it is.
Result<std::vector<ImportQueueItem>, std::string> read_import_queue(const std::filesystem::path& folder);
// Writes "import-queue.json.tmp", flushes it and renames it over the queue:
// readers see the old file or the new one, never a part.
Status write_import_queue(const std::filesystem::path& folder, const std::vector<ImportQueueItem>& items);

// A mutex handed out in arrival order.
class FifoMutex {
 public:
  void lock() {
    std::unique_lock l(mu_);
    const std::uint64_t ticket = next_++;
    cv_.wait(l, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard l(mu_);
      ++serving_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0, serving_ = 0;
};

// Every rewrite of the queue in the process (the server's routes and the
// screen capture) takes this one lock, first come first served.
FifoMutex& import_queue_lock();

// Read, add at the end, write back; a queue that cannot be read is not
// touched. Answers the number of items written.
Result<std::size_t, std::string> append_to_import_queue(const std::filesystem::path& folder,
                                                        std::vector<ImportQueueItem> items);
// The extension's import: as above, except that a queue file whose bytes
// are no queue is renamed aside ("import-queue-damaged-<time>.json", kept
// for the user) and a new queue starts with these items, so that the
// images just saved are not left unseen.
struct QueueAppend {
  std::size_t written = 0;
  std::string damaged;                 // the read error of the file set aside
  std::filesystem::path set_aside;     // its new name; empty when none
};
Result<QueueAppend, std::string> append_to_import_queue_or_start_anew(const std::filesystem::path& folder,
                                                                       std::vector<ImportQueueItem> items);
// Read, drop the items with these ids, write back (also when none matched).
Status remove_from_import_queue(const std::filesystem::path& folder, const std::set<std::string>& ids);

}  // namespace lumora::local_server
