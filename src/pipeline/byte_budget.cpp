/*
 * Lends bytes from one mutex-guarded counter: acquiring subtracts, and a permit's release adds
 * back and wakes the waiters.
 */
#include "pipeline/byte_budget.hpp"

#include <algorithm>
#include <chrono>

namespace lumora::pipeline {

std::uint64_t byte_budget_capacity(std::uint64_t physical_memory_bytes) {
  constexpr std::uint64_t MIN = 268'435'456, MAX = 1'073'741'824;
  // 2 GiB of memory gives 214,748,364, raised to MIN; 32 GiB is lowered to MAX.
  return std::min(std::max(physical_memory_bytes / 10, MIN), MAX);
}

ByteBudget::ByteBudget(std::uint64_t capacity, CancelToken cancel)
    : cancel_(std::move(cancel)), capacity_(std::max<std::uint64_t>(capacity, 1)), available_(capacity_) {}

std::uint64_t ByteBudget::available() {
  std::lock_guard lk(mu_);
  return available_;
}

BudgetPermit& BudgetPermit::operator=(BudgetPermit&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = std::move(o.budget_);
    bytes_ = o.bytes_;
  }
  return *this;
}

void BudgetPermit::release() {
  if (!budget_) return;
  // Emptying `budget_` first makes a second release do nothing, while `b` keeps the budget alive
  // through the notify.
  auto b = std::move(budget_);
  budget_.reset();
  {
    std::lock_guard lk(b->mu_);
    b->available_ += bytes_;
  }
  b->cv_.notify_all();
}

std::optional<BudgetPermit> byte_budget_acquire(const std::shared_ptr<ByteBudget>& budget, std::uint64_t bytes) {
  // Without the upper clamp, a request above the capacity would wait forever.
  const std::uint64_t want = std::clamp<std::uint64_t>(bytes, 1, budget->capacity_);
  std::unique_lock lk(budget->mu_);
  while (true) {
    if (is_cancelled(budget->cancel_)) return std::nullopt;
    if (budget->available_ >= want) {
      budget->available_ -= want;
      return BudgetPermit(budget, want);
    }
    // The time limit brings the loop back to the token even if no permit is released.
    budget->cv_.wait_for(lk, std::chrono::milliseconds(200));
  }
}

}  // namespace lumora::pipeline
