/*
 * Checks the memory sampler against a hand-moved clock and a settable byte source, so cache age
 * and rounding can be tested without waiting. Each test builds its own state, and the final one
 * default-constructs it to exercise the real reader.
 */
#include "pipeline/admission.hpp"

#include <gtest/gtest.h>

namespace lumora::pipeline {
namespace {

using namespace std::chrono_literals;

// Both lambdas capture this, so a Fake must stay where it was built.
struct Fake {
  std::chrono::steady_clock::time_point now{};
  std::optional<std::uint64_t> bytes = 100u << 20;
  int reads = 0;
  AdmissionState state{[this]() -> std::optional<std::uint64_t> {
                         ++reads;
                         return bytes;
                       },
                       [this] { return now; }};
};

TEST(PipelineAdmission, SamplesAtOnceThenCachesForHalfASecond) {
  Fake f;
  EXPECT_EQ(sample_rss_mb(f.state), 100u);
  f.bytes = 200u << 20;
  f.now += 100ms;
  EXPECT_EQ(sample_rss_mb(f.state), 100u);
  f.now += 400ms;  // exactly 0.5 s after the sample counts as old
  EXPECT_EQ(sample_rss_mb(f.state), 200u);
  EXPECT_EQ(f.reads, 2);
}

TEST(PipelineAdmission, FiguresRoundDownSaturateAndMissingIsZero) {
  struct Case {
    std::optional<std::uint64_t> bytes;
    std::uint32_t mb;
  };
  // One byte short of 6 MiB still reads 5. 4294967296 MiB is one more than 32 bits hold and is
  // capped, while 4294967295 fits exactly.
  for (Case c : {Case{(5u << 20) + 1048575, 5}, Case{std::nullopt, 0},
                 Case{std::uint64_t{4294967296} << 20, 4294967295u}, Case{(std::uint64_t{4294967295} << 20), 4294967295u}}) {
    Fake f;
    f.bytes = c.bytes;
    EXPECT_EQ(sample_rss_mb(f.state), c.mb);
  }
}

TEST(PipelineAdmission, PoisonedCacheSamplesEveryTimeAndKeepsTheCache) {
  Fake f;
  EXPECT_EQ(sample_rss_mb(f.state), 100u);
  try {
    auto g = f.state.cache.lock();
    // Unwinding destroys the guard while the exception is in flight, which is what poisons the
    // mutex.
    throw 1;
  } catch (int) {
  }
  f.bytes = 300u << 20;
  EXPECT_EQ(sample_rss_mb(f.state), 300u);
  EXPECT_EQ(sample_rss_mb(f.state), 300u);
  // One read before the poisoning and one for each of the two calls after it.
  EXPECT_EQ(f.reads, 3);
  EXPECT_EQ(f.state.cache.lock()->mb, 100u);
}

TEST(PipelineAdmission, RealReaderSeesThisProcess) {
  AdmissionState s;
  EXPECT_GT(sample_rss_mb(s), 0u);
}

}  // namespace
}  // namespace lumora::pipeline
