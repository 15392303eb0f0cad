// A mutex that owns its data and becomes poisoned when a holder unwinds.
//
// C++ mutexes know nothing of failed holders. Here a guard that is released
// while an exception propagates marks the lock poisoned, so the next holder
// learns that the data may be half-updated ("db lock poisoned" and friends).
// The data stays reachable: a caller that can safely continue may use it
// anyway, or clear the mark.
#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace lumora {

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), was_poisoned_(o.was_poisoned_), unwinding_(o.unwinding_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!m_) return;
      if (std::uncaught_exceptions() > unwinding_) m_->poisoned_.store(true, std::memory_order_release);
      m_->mu_.unlock();
    }
    // True when the lock was already poisoned when this guard took it.
    bool poisoned() const { return was_poisoned_; }
    // Marks the lock poisoned by this holder (for failures that are not exceptions).
    void poison() { m_->poisoned_.store(true, std::memory_order_release); }
    T& operator*() const { return m_->value_; }
    T* operator->() const { return &m_->value_; }

   private:
    friend class Mutex;
    explicit Guard(Mutex* m)
        : m_(m), was_poisoned_(m->poisoned_.load(std::memory_order_acquire)), unwinding_(std::uncaught_exceptions()) {}
    Mutex* m_;
    bool was_poisoned_;
    int unwinding_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Guard lock() {
    mu_.lock();
    return Guard(this);
  }
  std::optional<Guard> try_lock() {
    if (!mu_.try_lock()) return std::nullopt;
    return Guard(this);
  }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void clear_poison() { poisoned_.store(false, std::memory_order_release); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace lumora
