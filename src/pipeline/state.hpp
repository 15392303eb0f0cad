// Progress, cancellation and admission of the long runs on a workspace
// (indexing, adding or moving roots, reconcile, thumbnails, rescans, imports),
// and the durable pipeline state of each workspace row.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "db/commands/workspace.hpp"
#include "db/connection.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"

namespace lumora::pipeline {

struct PipelineProgress {
  std::string phase = "idle";
  std::uint64_t scanned = 0;
  std::uint64_t inserted = 0;
  std::uint64_t thumbsDone = 0;
  std::uint64_t thumbsTotal = 0;
  std::uint32_t rssMb = 0;
  std::optional<std::uint32_t> etaSeconds;
  std::uint64_t metadataTagsApplied = 0;
  std::uint64_t metadataTagsCreated = 0;
  std::uint64_t metadataSidecarApplied = 0;
  std::string diskMode = "ssd";
  bool diskAuto = true;
  std::uint32_t readConcurrency = 0;
};
void to_json(nlohmann::ordered_json& j, const PipelineProgress& p);

// Phase names by index: idle, scanning, thumbs, reconciling, migrating,
// rescan, done. The caller holds the record's lock.
enum class PipelinePhase : std::uint8_t { Idle, Scanning, Thumbs, Reconciling, Migrating, Rescan, Done };
std::string_view pipeline_phase_name(PipelinePhase phase) noexcept;
void set_progress_phase(PipelineProgress& p, PipelinePhase phase);

// One run's flag: set by cancel, never cleared; a new run gets a new one.
using CancelToken = std::shared_ptr<std::atomic<bool>>;
inline bool is_cancelled(const CancelToken& t) noexcept { return t && t->load(std::memory_order_relaxed); }

// One holder at a time; waiters are served in the order they asked.
class RunLock {
 public:
  class Permit {
   public:
    Permit(Permit&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit() {
      if (lock_) lock_->release();
    }

   private:
    friend class RunLock;
    explicit Permit(RunLock* l) : lock_(l) {}
    RunLock* lock_;
  };
  Permit acquire();
  std::optional<Permit> try_acquire();

 private:
  void release();
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  bool held_ = false;
};

struct ProgressState {
  static constexpr const char* state_name = "ProgressState";
  std::shared_ptr<Mutex<PipelineProgress>> progress = std::make_shared<Mutex<PipelineProgress>>();
  std::shared_ptr<Mutex<std::optional<CancelToken>>> cancel = std::make_shared<Mutex<std::optional<CancelToken>>>();
  std::shared_ptr<RunLock> admission = std::make_shared<RunLock>();
};

// Called with the admission permit held: a fresh token goes into the cancel
// slot and the record is reset (each step skipped when its lock is
// poisoned). The run stops on the returned token in any case.
CancelToken begin_pipeline_run(ProgressState& state);
// Sets the token in the cancel slot, if any.
void cancel_pipeline_run(ProgressState& state);
// A copy of the record; the reset values when its lock is poisoned.
PipelineProgress snapshot_progress(ProgressState& state);

// The importers' refusal while a run holds the permit.
inline constexpr std::string_view PIPELINE_BUSY_TEXT =
    "An indexing operation is in progress. Try again once it finishes.";

// The durable state of a workspace row lives with the workspace rows.
using db::commands::PipelineState;
using db::commands::parse_pipeline_state;
using db::commands::pipeline_state_text;
using db::commands::set_pipeline_state;

}  // namespace lumora::pipeline
