// A counting semaphore in bytes: it bounds the source bytes the thumbnail
// stages and the metadata rescan hold between reading a file and finishing
// with it, whatever the number of readers.
//
// Invariant: available + the bytes of all live permits = capacity.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "pipeline/state.hpp"

namespace lumora::pipeline {

// physical / 10, raised to 256 MiB, then lowered to 1 GiB.
std::uint64_t byte_budget_capacity(std::uint64_t physical_memory_bytes);

class ByteBudget;

// Holds its bytes until destroyed (or released), exactly once; keeps the
// budget alive meanwhile. Travels with its item from reader to decoder.
class BudgetPermit {
 public:
  BudgetPermit(BudgetPermit&& o) noexcept : budget_(std::move(o.budget_)), bytes_(o.bytes_) {}
  BudgetPermit& operator=(BudgetPermit&& o) noexcept;
  BudgetPermit(const BudgetPermit&) = delete;
  BudgetPermit& operator=(const BudgetPermit&) = delete;
  ~BudgetPermit() { release(); }
  std::uint64_t bytes() const { return bytes_; }
  void release();

 private:
  friend std::optional<BudgetPermit> byte_budget_acquire(const std::shared_ptr<ByteBudget>&, std::uint64_t);
  BudgetPermit(std::shared_ptr<ByteBudget> b, std::uint64_t n) : budget_(std::move(b)), bytes_(n) {}
  std::shared_ptr<ByteBudget> budget_;
  std::uint64_t bytes_;
};

class ByteBudget {
 public:
  // A capacity of 0 counts as 1.
  ByteBudget(std::uint64_t capacity, CancelToken cancel);
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t available();

 private:
  friend class BudgetPermit;
  friend std::optional<BudgetPermit> byte_budget_acquire(const std::shared_ptr<ByteBudget>&, std::uint64_t);
  CancelToken cancel_;
  std::uint64_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t available_;
};

// Reserves the request clamped into [1, capacity], waiting in slices of at
// most 200 ms; none once the token is set (checked before every try, so a
// cancelled run gets nothing even from a free budget). Waiters are not
// queued: any waiter whose request fits proceeds.
std::optional<BudgetPermit> byte_budget_acquire(const std::shared_ptr<ByteBudget>& budget, std::uint64_t bytes);
inline void byte_budget_release(BudgetPermit permit) { permit.release(); }

}  // namespace lumora::pipeline
