// File commands that need no database: the folder watcher that tells the
// interface about outside changes, file information and folder listings,
// image sizes, the raw bytes of a file, and downloads of dropped web images.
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

#include "dispatch/registry.hpp"
#include "result.hpp"

namespace lumora {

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

// The data folder's own backup, presence and thumbnail folder names, which
// may lie inside a content root: scans never list or enter them.
bool is_own_data_folder_name(std::string_view name);

// ---- File information --------------------------------------------------------

struct FileInfo {
  std::string path;  // parent folder
  std::string name;
  std::optional<std::string> extension;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_hidden = false;
  bool readonly = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> created_at;  // ms since 1970; none before 1970
  std::optional<std::int64_t> updated_at;
  std::string file_type;  // image, video, audio, pdf, text, canvas, directory, file
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};
void to_json(nlohmann::ordered_json& j, const FileInfo& f);

struct ImageSize {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;  // both present or both absent
};

// The coarse type of a name's extension (never "directory").
std::string classify_file_type(const std::optional<std::string>& extension);

// None only when the path's metadata (links followed) cannot be read.
std::optional<FileInfo> read_file_info(const std::filesystem::path& path, bool skip_dimensions);
// Pixel size from the file's header (SVG and HEIF through their libraries,
// camera RAW files from their decoded embedded preview); never fails.
ImageSize open_image_for_decode(const std::filesystem::path& path);

// The EXIF orientation (1-8) of an image file, used to swap width and height
// for quarter turns. Unset: no orientation is applied.
using OrientationReader = std::function<std::optional<std::uint16_t>(const std::filesystem::path&)>;
void set_orientation_reader(OrientationReader reader);

Result<FileInfo> get_file_metadata(const std::string& path);
// Every entry below the folder (hidden ones too, links not followed), the
// folder itself and lumora's own data folders left out; order unspecified.
std::vector<FileInfo> scan_directory(const std::string& path, const std::optional<std::vector<std::string>>& allowed_types,
                                     bool skip_dimensions);

// ---- Bytes and downloads -------------------------------------------------------

// The file's bytes; "read <path>: <system error>" on failure.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path);

// Where an address may be fetched from once resolved: tests allow loopback to
// reach their fixture server. Default: loopback, link-local and unspecified
// addresses are refused.
struct DownloadPolicy {
  bool allow_loopback = false;
  long timeout_seconds = 60;
  std::uint64_t max_bytes = 104'857'600;
};
void set_download_policy(DownloadPolicy policy);

// The per-user download folder "<tmp>/lumora-drag-drop-<uid>", created 0700
// and checked to be a real folder of this user (never a link).
Result<std::filesystem::path> download_folder(const std::filesystem::path& temp_root);

// Fetches an http(s) or base64 data: URL image into folder under a fresh
// name (created exclusively) and answers that name.
Result<std::string> download_image(const std::string& url, const std::optional<std::string>& referer_url,
                                   const std::filesystem::path& folder);

// The system's temporary folder: $TMPDIR when absolute, else /tmp.
std::filesystem::path system_temp_dir();

void register_file_processor_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora
