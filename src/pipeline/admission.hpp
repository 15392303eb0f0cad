// The memory figure every long run publishes as rssMb: this process's
// resident set in MiB, sampled at most once per 0.5 s. It decides nothing;
// runs are admitted one at a time by the run lock of ProgressState.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/mutex.hpp"

namespace lumora::pipeline {

struct AdmissionState {
  static constexpr const char* state_name = "AdmissionState";
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using RssReader = std::function<std::optional<std::uint64_t>()>;  // bytes; none when unreadable
  static constexpr std::chrono::nanoseconds MIN_INTERVAL{500'000'000};

  struct Cache {
    std::optional<std::chrono::steady_clock::time_point> last;
    std::uint32_t mb = 0;
  };

  // Defaults: the steady clock and /proc/self/statm.
  explicit AdmissionState(RssReader reader = {}, Clock clock = {});

  Mutex<Cache> cache;  // taken before `reader_lock`
  Mutex<RssReader> reader_lock;
  Clock clock;
};

// Callable from any thread; never fails. A request younger than 0.5 s after
// the last sample gets the cached figure; with the cache lock poisoned
// every request samples afresh and the cache stays as it was. Bytes >> 20,
// saturating at UINT32_MAX; 0 when the figure cannot be read.
std::uint32_t sample_rss_mb(AdmissionState& state);

}  // namespace lumora::pipeline
