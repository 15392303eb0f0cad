/*
 * Turns a reading of resident bytes into MiB and keeps it in a mutex-guarded cache that callers
 * share until it is too old.
 */
#include "pipeline/admission.hpp"

#include <limits>

#include "platform/process_info.hpp"

namespace lumora::pipeline {

namespace {

std::uint32_t fresh_sample(AdmissionState& s) {
  auto reader = s.reader_lock.lock();  // a poisoned reader is used all the same
  auto bytes = (*reader)();
  if (!bytes) return 0;
  // A shift by 20 rounds down: 157,286,400 bytes give 150.
  const std::uint64_t mb = *bytes >> 20;
  return mb > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(mb);
}

}  // namespace

AdmissionState::AdmissionState(RssReader reader, Clock c)
    : reader_lock(reader ? std::move(reader) : RssReader(&platform::current_rss_bytes)),
      clock(c ? std::move(c) : Clock(&std::chrono::steady_clock::now)) {}

std::uint32_t sample_rss_mb(AdmissionState& state) {
  // Read before the lock, so after a wait `now` may precede `last`; the negative age then counts
  // as fresh.
  const auto now = state.clock();
  auto cache = state.cache.lock();
  if (cache.poisoned()) return fresh_sample(state);
  if (cache->last && now - *cache->last < AdmissionState::MIN_INTERVAL) return cache->mb;
  cache->mb = fresh_sample(state);
  cache->last = now;
  return cache->mb;
}

}  // namespace lumora::pipeline
