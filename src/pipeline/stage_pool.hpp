// A fixed pool of named worker threads that drains one channel: the shape
// of every streaming stage (thumbnail readers and decoders, the metadata
// rescan's readers and decoders).
//
// StagePool<T>::start(options, receiver, job, on_done) starts
// `options.threads` threads (0 counts as 1) named "<prefix>-<index>", cut to
// the 15 bytes Linux keeps, optionally at lowered scheduling priority
// (failures to lower it are ignored). Every thread takes items from the
// receiver, whichever is free first (order is not kept), and runs
// job(item) until the channel ends: every sender gone and every sent item
// taken.
//
// A job that throws is a programming fault: the pool notes it (panicked()),
// stops taking items on every thread, and ends as if the channel had ended.
//
// When the last thread has finished, that thread closes the receiver (so
// upstream sends fail from then on instead of waiting forever) and then
// calls on_done, the place to drop this stage's downstream sender so the
// next stage sees its input end. So a chain of pools winds down on its own
// from the first channel's close.
//
// The destructor joins (it never detaches), so a pool never outlives its
// scope; it therefore waits until the input channel ends, so close (or drop)
// the upstream sender before the pool goes out of scope. start fails with the system's text when a thread cannot be started;
// threads already started are stopped and joined before it returns and
// on_done is not called (nothing was taken from the receiver).
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/channel.hpp"
#include "base/result.hpp"

namespace lumora::pipeline {

struct StagePoolOptions {
  std::string name_prefix;  // thread i is named "<prefix>-<i>"
  std::size_t threads = 1;  // 0 counts as 1
  bool lower_priority = false;
};

// Names the calling thread "<prefix>-<index>" (cut to 15 bytes) and, when
// asked, lowers its scheduling priority below normal. Never fails.
void prepare_stage_thread(const StagePoolOptions& options, std::size_t index);

template <class T>
class StagePool {
 public:
  using Job = std::function<void(T)>;
  using Done = std::function<void()>;

  static Result<std::unique_ptr<StagePool>, std::string> start(StagePoolOptions options, ChannelReceiver<T> rx,
                                                                Job job, Done on_done = {}) {
    std::unique_ptr<StagePool> pool(new StagePool(std::move(options), std::move(rx), std::move(job), std::move(on_done)));
    if (auto e = pool->spawn(); !e.empty()) return err(std::move(e));
    return pool;
  }

  StagePool(const StagePool&) = delete;
  StagePool& operator=(const StagePool&) = delete;
  ~StagePool() { join(); }

  // Waits until every thread has ended. Safe to call more than once.
  void join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  std::size_t size() const { return threads_.size(); }
  // A job threw (after join: final).
  bool panicked() const { return panicked_.load(std::memory_order_acquire); }

 private:
  StagePool(StagePoolOptions o, ChannelReceiver<T> rx, Job job, Done on_done)
      : options_(std::move(o)), rx_(std::move(rx)), job_(std::move(job)), on_done_(std::move(on_done)) {
    if (options_.threads == 0) options_.threads = 1;
  }

  // Threads wait for `go_` so that a failed spawn can stop the ones already
  // running before any of them touches the receiver.
  std::string spawn() {
    threads_.reserve(options_.threads);
    live_.store(options_.threads, std::memory_order_relaxed);
    for (std::size_t i = 0; i < options_.threads; ++i) {
      try {
        threads_.emplace_back([this, i] { worker(i); });
      } catch (const std::system_error& e) {
        abort_.store(true, std::memory_order_release);
        live_.fetch_sub(options_.threads - i, std::memory_order_acq_rel);
        go_.store(true, std::memory_order_release);
        go_.notify_all();
        join();
        return e.what();
      }
    }
    go_.store(true, std::memory_order_release);
    go_.notify_all();
    return {};
  }

  void worker(std::size_t index) {
    prepare_stage_thread(options_, index);
    go_.wait(false, std::memory_order_acquire);
    if (abort_.load(std::memory_order_acquire)) return;
    while (!stop_.load(std::memory_order_acquire)) {
      auto item = rx_.recv();
      if (!item) break;
      if (stop_.load(std::memory_order_acquire)) break;
      try {
        job_(std::move(*item));
      } catch (...) {
        panicked_.store(true, std::memory_order_release);
        stop_.store(true, std::memory_order_release);
      }
    }
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      rx_.close();
      if (on_done_) on_done_();
    }
  }

  StagePoolOptions options_;
  ChannelReceiver<T> rx_;
  Job job_;
  Done on_done_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> live_{0};
  std::atomic<bool> go_{false};
  std::atomic<bool> abort_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> panicked_{false};
};

}  // namespace lumora::pipeline
