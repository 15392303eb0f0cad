// Downloading and removing model components.
//
// A download fetches every file of one component into the staging folder
// models/.<id>.staging, each file first as "<file>.part", and only when all
// of them have arrived (and the runtime library's digest matches) swaps the
// staging folder with the installed one in one rename, so a crash at any
// moment leaves either the old component or a partial staging folder, never
// a half-written component.
//
// Progress lives in memory only: one record per component in
// DownloadState, published by the task as whole copies and polled by the
// interface. Each download carries a generation number, so the failure of
// an old task never marks a newer download of the same component.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/catalogue.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"

namespace lumora::ai {

enum class DownloadPhase { Downloading, Done, Error, Cancelled };
std::string_view phase_name(DownloadPhase phase);

struct DownloadProgress {
  std::string componentId;
  DownloadPhase phase = DownloadPhase::Downloading;
  std::uint64_t receivedBytes = 0;
  std::uint64_t totalBytes = 0;
  std::string currentFile;
  std::optional<std::string> error;
  // Which download of the component this record belongs to; not written.
  std::uint64_t generation = 0;
};
nlohmann::ordered_json to_json(const DownloadProgress& record);

struct DownloadState {
  static constexpr const char* state_name = "DownloadState";
  std::shared_ptr<Mutex<std::map<std::string, DownloadProgress>>> progress =
      std::make_shared<Mutex<std::map<std::string, DownloadProgress>>>();
  std::shared_ptr<Mutex<std::map<std::string, std::shared_ptr<std::atomic<bool>>>>> cancels =
      std::make_shared<Mutex<std::map<std::string, std::shared_ptr<std::atomic<bool>>>>>();
};

// Puts a fresh record for `id` and answers its generation, unless a download
// of it is already running (or the lock is poisoned): nothing then.
std::optional<std::uint64_t> begin_download(DownloadState& state, const std::string& id);
// Stores the record unless a newer download of the component began since.
void record_download_progress(DownloadState& state, const DownloadProgress& record);
// Marks the record of that download failed while it still reads
// "downloading"; a newer download's record is left alone.
void mark_download_failed(DownloadState& state, const std::string& id, std::uint64_t generation,
                          const std::string& text);
void forget_download(DownloadState& state, const std::string& id);
void cancel_download(DownloadState& state, const std::string& id);
std::vector<DownloadProgress> list_downloads(DownloadState& state);

// What a download may take from the build and, in tests, from the test.
struct DownloadSettings {
  // SHA-256 (lower-case hex) the runtime library must have.
  std::string runtime_sha256;
  long connect_timeout_seconds = 20;
  // A body that brings less than stall_bytes_per_second on average over
  // stall_window_seconds fails (a trickle of a byte now and then too).
  long stall_bytes_per_second = 1024;
  long stall_window_seconds = 30;
  // Publishing interval during a body.
  std::chrono::milliseconds publish_every{100};
  // Largest single file accepted.
  std::uint64_t max_file_bytes = 4ull << 30;
};
DownloadSettings download_settings();
void set_download_settings_for_tests(std::optional<DownloadSettings> settings);

// The download task; its outcome shows only in the record.
void download_component(const ModelComponent& component, const std::filesystem::path& app_data_dir,
                        DownloadState& state, std::uint64_t generation);

// Removes models/<id> (failure: "remove {}: {}") and then, ignoring
// failures, the staging folder.
Status remove_component_files(const std::filesystem::path& app_data_dir, const std::string& id);

// Hex SHA-256 of an open file's content from offset 0.
Result<std::string> sha256_of_fd(int fd);

}  // namespace lumora::ai
