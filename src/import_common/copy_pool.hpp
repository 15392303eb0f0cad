// The copy pool of the library imports and the notes that let a run killed
// between its copies and their rows be tidied by the next one.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "pipeline/state.hpp"

namespace lumora::import_common {

// Exactly `threads` workers for one run; each group's jobs are taken in turn
// and the outcomes come back in job order.
template <class Job, class Outcome>
class CopyPool {
 public:
  using Worker = std::function<Outcome(Job, const pipeline::CancelToken&)>;

  static Result<std::unique_ptr<CopyPool>, std::string> build(std::uint32_t threads, Worker worker) {
    auto pool = std::unique_ptr<CopyPool>(new CopyPool(std::move(worker)));
    try {
      for (std::uint32_t i = 0; i < std::max<std::uint32_t>(threads, 1); ++i)
        pool->workers_.emplace_back([p = pool.get()] { p->work(); });
    } catch (const std::system_error& e) {
      return err(std::string(e.what()));
    }
    return pool;
  }
  ~CopyPool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;

  std::vector<Outcome> run(std::vector<Job> jobs, const pipeline::CancelToken& cancel) {
    std::vector<std::optional<Outcome>> slots(jobs.size());
    {
      std::unique_lock lock(mu_);
      jobs_ = &jobs;
      slots_ = &slots;
      cancel_ = &cancel;
      next_ = 0;
      done_ = 0;
      ++round_;
      wake_.notify_all();
      finished_.wait(lock, [&] { return done_ == jobs.size(); });
      jobs_ = nullptr;
      slots_ = nullptr;
    }
    std::vector<Outcome> out;
    out.reserve(slots.size());
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
  }

 private:
  explicit CopyPool(Worker worker) : worker_(std::move(worker)) {}

  void work() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (round_ != seen && jobs_ && next_ < jobs_->size()); });
      if (stopping_) return;
      while (jobs_ && next_ < jobs_->size()) {
        const std::size_t i = next_++;
        Job job = std::move((*jobs_)[i]);
        const pipeline::CancelToken& cancel = *cancel_;
        auto* slots = slots_;
        lock.unlock();
        Outcome outcome = worker_(std::move(job), cancel);
        lock.lock();
        (*slots)[i] = std::move(outcome);
        if (++done_ == slots->size()) finished_.notify_all();
      }
      seen = round_;
    }
  }

  Worker worker_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<std::thread> workers_;
  std::vector<Job>* jobs_ = nullptr;
  std::vector<std::optional<Outcome>>* slots_ = nullptr;
  const pipeline::CancelToken* cancel_ = nullptr;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  std::uint64_t round_ = 0;
  bool stopping_ = false;
};

// The note of one group's destinations ("/"-separated, from the workspace
// root), written beside the import folder before the first copy and removed
// once every copy has its row or is gone again.
std::filesystem::path pending_note_path(const std::filesystem::path& workspace_root, const std::string& root_path,
                                        std::string_view note_name);
Result<void, std::string> write_pending_note(const std::filesystem::path& note,
                                             const std::vector<std::string>& destinations);
void remove_pending_note(const std::filesystem::path& note);

// Removes the copies an interrupted run made without rows (as its notes list
// them) and its temporary files, in every folder at the top of the
// workspace root whose name begins with `root_prefix`. Answers how many
// copies went.
std::size_t recover_interrupted_batches(db::WorkspaceDb& db, const std::string& workspace_id,
                                        const std::filesystem::path& workspace_root, std::string_view root_prefix,
                                        std::string_view note_name);

}  // namespace lumora::import_common
