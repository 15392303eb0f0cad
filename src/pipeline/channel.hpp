// A bounded single-consumer channel between two threads.
//
// make_channel<T>(n) gives a sender and a receiver sharing a queue of at most
// n items. send waits while the queue is full and fails once the receiver is
// gone; recv waits while it is empty and answers nothing once the sender is
// gone and the queue is drained. Dropping (or closing) an end closes it, so
// an end that goes out of scope on any path never leaves the other waiting.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumora::pipeline {

namespace detail {
template <class T>
struct ChannelCore {
  explicit ChannelCore(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mu;
  std::condition_variable not_full;
  std::condition_variable not_empty;
  std::deque<T> items;
  std::size_t capacity;
  bool sender_open = true;
  bool receiver_open = true;
};
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& o) noexcept {
    if (this != &o) {
      close();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~ChannelSender() { close(); }

  // False when the receiver is gone (the item is dropped).
  bool send(T item) {
    if (!core_) return false;
    std::unique_lock lk(core_->mu);
    core_->not_full.wait(lk, [&] { return !core_->receiver_open || core_->items.size() < core_->capacity; });
    if (!core_->receiver_open) return false;
    core_->items.push_back(std::move(item));
    lk.unlock();
    core_->not_empty.notify_one();
    return true;
  }
  void close() {
    if (!core_) return;
    {
      std::lock_guard lk(core_->mu);
      core_->sender_open = false;
    }
    core_->not_empty.notify_all();
    core_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& o) noexcept {
    if (this != &o) {
      close();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // Nothing once the sender is gone and every sent item has been taken.
  std::optional<T> recv() {
    if (!core_) return std::nullopt;
    std::unique_lock lk(core_->mu);
    core_->not_empty.wait(lk, [&] { return !core_->sender_open || !core_->items.empty(); });
    if (core_->items.empty()) return std::nullopt;
    T item = std::move(core_->items.front());
    core_->items.pop_front();
    lk.unlock();
    core_->not_full.notify_one();
    return item;
  }
  // Drops what is queued and makes every later send fail.
  void close() {
    if (!core_) return;
    {
      std::lock_guard lk(core_->mu);
      core_->receiver_open = false;
      core_->items.clear();
    }
    core_->not_full.notify_all();
    core_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace lumora::pipeline
