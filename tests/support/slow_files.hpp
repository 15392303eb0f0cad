// Stand-in for slow files: a reader that opens one of the named files waits
// in the open until the test releases it. One at a time per process.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "base/file_read.hpp"

namespace lumora::test {

class SlowFiles {
 public:
  // `names`: file names (not paths) whose readers are held.
  explicit SlowFiles(std::set<std::string> names) : names_(std::move(names)) {
    current().store(this);
    set_opened_file_hook(&SlowFiles::on_open);
  }
  ~SlowFiles() {
    release();
    set_opened_file_hook(nullptr);
    current().store(nullptr);
  }
  SlowFiles(const SlowFiles&) = delete;
  SlowFiles& operator=(const SlowFiles&) = delete;

  // True once `n` readers are held (false after `timeout`).
  bool wait_for_held(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static std::atomic<SlowFiles*>& current() {
    static std::atomic<SlowFiles*> p{nullptr};
    return p;
  }
  static void on_open(const std::filesystem::path& path) {
    SlowFiles* self = current().load();
    if (!self || !self->names_.count(path.filename().string())) return;
    std::unique_lock lock(self->mutex_);
    ++self->held_;
    self->changed_.notify_all();
    self->changed_.wait(lock, [&] { return self->released_; });
  }

  std::set<std::string> names_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  bool released_ = false;
};

}  // namespace lumora::test
