/*
 * Checks the shared limit on thumbnail requests, first by counting permits, then with 300
 * competing threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/run_once.hpp"

namespace lumora {
namespace {

TEST(ThumbRequestLimit, NeverMoreThanSixteenAtOnce) {
  auto& limit = thumb_request_limit();
  EXPECT_EQ(&limit, &thumb_request_limit());
  for (int i = 0; i < THUMB_REQUESTS_AT_ONCE; ++i) ASSERT_TRUE(limit.try_acquire());
  EXPECT_FALSE(limit.try_acquire()) << "a 17th request must wait";
  limit.release();
  EXPECT_TRUE(limit.try_acquire()) << "and proceed once one finishes";
  // One permit was returned and taken again, so the full number is held here and must go back
  // before the burst.
  limit.release(THUMB_REQUESTS_AT_ONCE);

  std::atomic<int> in_flight{0}, peak{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < 300; ++i)
    burst.emplace_back([&] {
      limit.acquire();
      int now = ++in_flight;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::yield();
      // Count down before releasing, or a thread let in by the release could push the peak over
      // the limit.
      --in_flight;
      limit.release();
    });
  for (auto& t : burst) t.join();
  EXPECT_LE(peak.load(), THUMB_REQUESTS_AT_ONCE);
}

}  // namespace
}  // namespace lumora
