// The interface's own state kept across restarts: the page's origin gets a
// new port each run, so its web storage starts empty every time. The back
// end keeps the interface's keys (selected user, last workspace, zoom, the
// persisted stores) in one JSON object of key -> text in the application
// data folder, hands them to every page before its first script
// (/start-state.js) and takes the page's changes through the plug-in
// operation state/set_items.
//
// The file is read once, at construction. Changes are kept in memory at once
// and written by a writer thread, at most once per `min_interval` (several
// changes in that time make one write); flush() writes what is pending now
// (on a close request and at exit). Every write replaces the file through a
// temporary sibling and a rename. A file that cannot be used (not JSON, not
// an object, a value that is not text, larger than MAX_STATE_FILE_BYTES) is
// moved aside as "<stem>-damaged-<time>.json", logged, and the state starts
// empty. A write that fails (read-only folder, full disk) is logged once;
// the state keeps running in memory and later writes try again.
//
// Thread-safe: every member may be called from any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "base/file_write.hpp"
#include "base/result.hpp"

namespace lumora::platform {

inline constexpr std::string_view INTERFACE_STATE_FILE = "interface-state.json";
// The largest request of state/set_items, and the largest file read back.
inline constexpr std::size_t MAX_STATE_BODY_BYTES = 8u * 1024 * 1024;
inline constexpr std::size_t MAX_STATE_FILE_BYTES = 16u * 1024 * 1024;

// The interface's keys: "lumora-..." and "canvas:...", 1 to 256 printable
// ASCII characters without spaces.
bool is_interface_state_key(std::string_view key);

class InterfaceState {
 public:
  static constexpr const char* state_name = "InterfaceState";
  struct Options {
    std::chrono::milliseconds min_interval{500};
    BeforeRenameHook before_rename;  // test seam, see file_write.hpp
  };

  explicit InterfaceState(std::filesystem::path file, Options options);
  explicit InterfaceState(std::filesystem::path file) : InterfaceState(std::move(file), Options{}) {}
  // Flushes what is pending and stops the writer.
  ~InterfaceState();
  InterfaceState(const InterfaceState&) = delete;
  InterfaceState& operator=(const InterfaceState&) = delete;

  std::map<std::string, std::string> snapshot() const;

  // Applies {key: text or null}; null removes the key. All or nothing: a
  // key outside the interface's set, a value that is neither text nor null,
  // or a result larger than MAX_STATE_FILE_BYTES refuses the whole call with
  // the reason.
  Status set_items(const nlohmann::json& items);

  // Writes pending changes now, on the calling thread.
  void flush();

  // File writes made so far (for tests and benchmarks).
  std::uint64_t writes() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  void load();
  void writer_loop();
  void write_pending(std::unique_lock<std::mutex>& data_lock);

  const std::filesystem::path file_;
  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::string, std::string> items_;
  std::size_t bytes_ = 0;  // sum of key and value sizes
  bool dirty_ = false;
  bool stopping_ = false;
  bool write_failed_ = false;
  std::uint64_t writes_ = 0;
  std::chrono::steady_clock::time_point last_write_{};
  std::mutex write_mu_;  // one file write at a time
  std::thread writer_;
};

// The body of /start-state.js: `window.__lumoraStartState = {...};`. Safe to
// serve as a script whatever the texts hold: "<" and U+2028/U+2029 are
// written as \u escapes, so no "</script>" or line separator ends it.
std::string start_state_script(const std::map<std::string, std::string>& items);

}  // namespace lumora::platform
