/*
 * Runs queued tasks on threads that are started on demand up to a limit and then kept until
 * shutdown. The queue, the idle count, the thread list and the stop flag are shared under one
 * mutex, which is released while a task runs.
 */
#include "platform/runtime.hpp"

#include "base/log.hpp"
#include "platform/process_info.hpp"

namespace lumora::platform {

namespace {
thread_local const ElasticPool* current_pool = nullptr;
}

ElasticPool::ElasticPool(std::string thread_name, std::size_t max_threads)
    : name_(std::move(thread_name)), max_threads_(max_threads) {}

ElasticPool::~ElasticPool() { shutdown(); }

bool ElasticPool::spawn(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  queue_.push_back(std::move(fn));
  // Comparing with the queue length covers bursts: with one idle worker not yet awake, a second
  // task makes 1 < 2 and starts another thread. At the limit, the task waits for a worker to come
  // free.
  if (idle_ < queue_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { worker_loop(); });
  } else {
    cv_.notify_one();
  }
  return true;
}

void ElasticPool::worker_loop() {
  current_pool = this;
  set_current_thread_name(name_);
  std::unique_lock lock(mu_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      cv_.wait(lock);
      --idle_;
    }
    if (queue_.empty()) return;  // stopping and drained
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // An exception leaving a thread's function would end the program.
    try {
      fn();
    } catch (const std::exception& e) {
      log::error("lumora_lib", "[PANIC] task on {}: {}", name_, e.what());
    } catch (...) {
      log::error("lumora_lib", "[PANIC] task on {}: unknown failure", name_);
    }
    lock.lock();
  }
}

void ElasticPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Joining happens outside the lock because workers need it to drain the queue. A later call
    // finds the list empty.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) {
    // A thread can't join itself, so a worker that calls this is detached.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

bool ElasticPool::on_worker() const { return current_pool == this; }

std::size_t ElasticPool::thread_count() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

// Leaked on purpose: workers may still run while static destructors do.
ElasticPool& command_pool() {
  static auto* pool = new ElasticPool("lumora-command", 512);
  return *pool;
}

ElasticPool& blocking_pool() {
  static auto* pool = new ElasticPool("lumora-blocking", 512);
  return *pool;
}

}  // namespace lumora::platform
