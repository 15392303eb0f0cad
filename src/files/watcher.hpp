// The folder watcher that tells the interface about outside changes, and
// the ignore sets its writers use to quiet it.
//
// Log target: lumora_lib::file_processor_command.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::files {

// ---- Folder watcher ---------------------------------------------------------
//
// One watcher per folder text given to watch_dir (inotify, one watch per
// directory below it, new directories added as they appear). Changes become
// FsEvent records in the folder's queue until check_fs_changes takes them.
// Writers quiet a watcher with the counted pause_watcher/resume_watcher and
// with the import-ignore set. Every function is thread-safe.

inline constexpr std::size_t WATCHER_EVENT_LIMIT = 10'000;

struct FsEvent {
  std::string kind;  // "created", "modified" or "removed"
  std::string path;
  bool is_dir = false;
  bool operator==(const FsEvent&) const = default;
};
void to_json(nlohmann::ordered_json& j, const FsEvent& e);

struct FsChanges {
  bool has_changes = false;
  bool full_scan_needed = false;
  std::vector<FsEvent> events;  // oldest first
};
void to_json(nlohmann::ordered_json& j, const FsChanges& c);

// "Directory does not exist" when the path's metadata cannot be read. A path
// already registered under exactly this text only has its queue reset.
Status watch_dir(const std::string& path);
// Stops and forgets the watcher registered under exactly this text.
void stop_watching(const std::string& path);
// Counted pause; the first pause and the last resume empty the queue and
// clear the full-scan flag. Unknown paths are ignored. Paths are matched
// exactly, else by ignore_path_key without trailing separators.
void pause_watcher(const std::string& path);
void resume_watcher(const std::string& path);
// Takes the queue and the full-scan flag; every record is handed out once.
FsChanges check_fs_changes(const std::string& path);

// "/" becomes "\", then full Unicode lower-casing (invalid UTF-8 replaced).
std::string ignore_path_key(std::string_view path);
void add_ignore_path(const std::string& path);
void remove_ignore_path(const std::string& path);
void add_import_ignore_paths(const std::vector<std::string>& paths);
void remove_import_ignore_paths(const std::vector<std::string>& paths);

// One notification as the native watcher reports it. The inotify reader
// calls deliver_watch_notification for the folder it serves; tests may call
// it to drive a registered folder without the kernel.
struct WatchNotification {
  enum class Kind { Access, Create, Modify, ModifyName, Remove, Other };
  Kind kind = Kind::Other;
  std::vector<std::string> paths;  // a rename pair: old, new
};
void deliver_watch_notification(const std::string& watched_path, const WatchNotification& n);

}  // namespace lumora::files
