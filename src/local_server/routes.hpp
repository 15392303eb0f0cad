// The extension server's router: its guard and cross-origin layer, and the
// nine routes (status, workspaces, folders, tags, import, pending imports).
//
// Log target: lumora_lib::local_server::routes.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "local_server/mod.hpp"

namespace lumora::platform {
class GuardedServer;
}

namespace lumora::local_server {

inline constexpr int MAX_PARALLEL_DOWNLOADS = 4;

// Registers the guard and every route on the server, each bound to the state.
void build_router(platform::GuardedServer& server, std::shared_ptr<ServerState> state);

// Runs `release` on each path a fixed time after it was handed in, on one
// thread of its own however many paths wait (a thread per new folder would
// grow with the requests).
class DelayedRelease {
 public:
  DelayedRelease(std::chrono::milliseconds delay, std::function<void(const std::string&)> release);
  // Stops; what still waits is dropped.
  ~DelayedRelease();
  DelayedRelease(const DelayedRelease&) = delete;
  DelayedRelease& operator=(const DelayedRelease&) = delete;

  void schedule(std::string path);
  // Until every path handed in so far has been released.
  void wait_idle();

 private:
  void run();
  const std::chrono::milliseconds delay_;
  const std::function<void(const std::string&)> release_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> waiting_;  // due in order
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// New folders leave the watcher's import-ignore set 5 s after they are made.
DelayedRelease& folder_unignore();

// The queue's time stamp: UTC, "+00:00", the fewest of 0, 3, 6 or 9
// fraction digits that show the instant exactly.
std::string queue_timestamp_now();

}  // namespace lumora::local_server
