// Worker pools for commands and heavy work.
//
// The command pool is elastic: database work blocks inline in a command, so
// a fixed pool could starve; a task that finds no idle worker gets a new one
// (up to a cap). The blocking pool takes heavy work off command workers
// (run_blocking). Neither pool lets an exception escape a task.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

class ElasticPool {
 public:
  ElasticPool(std::string thread_name, std::size_t max_threads);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues fn; false after shutdown.
  bool spawn(std::function<void()> fn);
  // Stops taking tasks, lets queued ones finish, joins the workers.
  void shutdown();
  // True on a worker of this pool.
  bool on_worker() const;
  std::size_t thread_count() const;

 private:
  void worker_loop();
  std::string name_;
  std::size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The process-wide pools.
ElasticPool& command_pool();
ElasticPool& blocking_pool();

// Runs fn on the blocking pool and waits for it. An exception thrown by fn
// becomes the error "task join: <what>".
template <class F>
auto run_blocking(F&& fn) -> Result<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  if (!blocking_pool().spawn([task] { (*task)(); })) return err("task join: runtime is shutting down");
  try {
    if constexpr (std::is_void_v<R>) {
      fut.get();
      return Unit{};
    } else {
      return fut.get();
    }
  } catch (const std::exception& e) {
    return err(std::string("task join: ") + e.what());
  } catch (...) {
    return err("task join: unknown failure");
  }
}

}  // namespace lumora::platform
