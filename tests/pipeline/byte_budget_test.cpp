/*
 * Exercises a shared byte allowance from which callers take permits and wait when too little is
 * left. Permits hand their bytes back on explicit release or on destruction, and a shared cancel
 * flag ends any waiting. The two threaded tests join before reading the final result.
 */
#include "pipeline/byte_budget.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace lumora::pipeline {
namespace {

CancelToken token(bool set = false) { return std::make_shared<std::atomic<bool>>(set); }

TEST(PipelineByteBudget, CapacityRule) {
  // A tenth of the input, held between 256 MiB and 1 GiB: 4,000,000,000 gives 400,000,000, while a
  // tenth of 64 GiB would pass the ceiling.
  EXPECT_EQ(byte_budget_capacity(0), 268'435'456u);
  EXPECT_EQ(byte_budget_capacity(4'000'000'000), 400'000'000u);
  EXPECT_EQ(byte_budget_capacity(64ull << 30), 1'073'741'824u);
}

TEST(PipelineByteBudget, RequestsAreClampedAndReturnedExactly) {
  auto b = std::make_shared<ByteBudget>(1000, token());
  {
    auto zero = byte_budget_acquire(b, 0);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->bytes(), 1u);
    EXPECT_EQ(b->available(), 999u);
  }
  EXPECT_EQ(b->available(), 1000u);
  auto big = byte_budget_acquire(b, 5000);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->bytes(), 1000u);
  EXPECT_EQ(b->available(), 0u);
  byte_budget_release(std::move(*big));
  EXPECT_EQ(b->available(), 1000u);
  big.reset();  // the moved-from permit gives nothing back twice
  EXPECT_EQ(b->available(), 1000u);
}

TEST(PipelineByteBudget, CancelledRunGetsNoPermitEvenFromAFreeBudget) {
  auto b = std::make_shared<ByteBudget>(1000, token(true));
  EXPECT_FALSE(byte_budget_acquire(b, 10));
  EXPECT_EQ(b->available(), 1000u);
}

TEST(PipelineByteBudget, SecondLargeRequestWaitsForTheFirstRelease) {
  auto b = std::make_shared<ByteBudget>(1000, token());
  auto first = byte_budget_acquire(b, 600);
  std::atomic<bool> got{false};
  std::thread t([&] {
    auto second = byte_budget_acquire(b, 600);
    got = second.has_value();
    EXPECT_EQ(b->available(), 400u);
  });
  // Holds whether or not the thread has started yet, because 600 of 1000 taken leaves 400, too
  // little for the second request.
  EXPECT_FALSE(got.load());
  first.reset();
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(b->available(), 1000u);
}

TEST(PipelineByteBudget, WaiterGivesUpOnCancel) {
  auto cancel = token();
  auto b = std::make_shared<ByteBudget>(1000, cancel);
  auto all = byte_budget_acquire(b, 1000);
  // Starts empty, so the last check also fails if the thread never stored an answer.
  std::optional<bool> got;
  std::thread t([&] { got = byte_budget_acquire(b, 1).has_value(); });
  // Only the flag is set and nobody notifies the budget, so the waiter has to notice it unaided or
  // the join hangs.
  cancel->store(true);
  t.join();
  EXPECT_EQ(got, false);
}

TEST(PipelineByteBudget, PermitKeepsTheBudgetAlive) {
  auto b = std::make_shared<ByteBudget>(10, token());
  std::weak_ptr<ByteBudget> w = b;
  auto p = byte_budget_acquire(b, 5);
  b.reset();
  // The permit holds its own reference, so its bytes can be returned after the caller's pointer
  // has gone.
  EXPECT_FALSE(w.expired());
  p.reset();
  EXPECT_TRUE(w.expired());
}

}  // namespace
}  // namespace lumora::pipeline
