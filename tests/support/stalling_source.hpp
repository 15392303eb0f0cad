// A copy source that hands out one byte, then blocks until the test releases
// it: a read that stalls on a dead drive, without one.
#pragma once
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "import_common/fs_ops.hpp"

namespace lumora::test {

struct StallingSource {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> reads{0};

  import_common::SourceOpener opener() {
    return [this](const std::filesystem::path&) -> Result<import_common::ChunkReader, std::error_code> {
      return import_common::ChunkReader([this](std::uint8_t* buf, std::size_t) -> Result<std::size_t, std::error_code> {
        if (reads++ == 0) {
          buf[0] = 'x';
          return std::size_t{1};
        }
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released; });
        return std::size_t{0};
      });
    };
  }
  void release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
};

}  // namespace lumora::test
