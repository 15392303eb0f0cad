/*
 * Lets a long run publish its progress, be told to stop and wait its turn. A caller takes the
 * RunLock permit, calls begin_pipeline_run for a fresh token and a cleared record, then works
 * while other threads cancel or read copies. The cancel slot and the record have separate mutexes,
 * taken here one after the other and never together, so no lock order has to be kept between them.
 */
#include "pipeline/state.hpp"

#include <nlohmann/json.hpp>

#include "base/time.hpp"

namespace lumora::pipeline {

void to_json(nlohmann::ordered_json& j, const PipelineProgress& p) {
  j = nlohmann::ordered_json::object();
  j["phase"] = p.phase;
  j["scanned"] = p.scanned;
  j["inserted"] = p.inserted;
  j["thumbsDone"] = p.thumbsDone;
  j["thumbsTotal"] = p.thumbsTotal;
  j["rssMb"] = p.rssMb;
  j["etaSeconds"] = p.etaSeconds ? nlohmann::ordered_json(*p.etaSeconds) : nlohmann::ordered_json(nullptr);
  j["metadataTagsApplied"] = p.metadataTagsApplied;
  j["metadataTagsCreated"] = p.metadataTagsCreated;
  j["metadataSidecarApplied"] = p.metadataSidecarApplied;
  j["diskMode"] = p.diskMode;
  j["diskAuto"] = p.diskAuto;
  j["readConcurrency"] = p.readConcurrency;
}

std::string_view pipeline_phase_name(PipelinePhase phase) noexcept {
  static constexpr std::string_view names[] = {"idle", "scanning", "thumbs", "reconciling", "migrating", "rescan", "done"};
  // The names follow the order of the enum, since its value is the index: Thumbs is 2 and gives
  // "thumbs". A phase added without a name would read past the array.
  return names[static_cast<std::size_t>(phase)];
}

void set_progress_phase(PipelineProgress& p, PipelinePhase phase) { p.phase = std::string(pipeline_phase_name(phase)); }

CancelToken begin_pipeline_run(ProgressState& state) {
  auto token = std::make_shared<std::atomic<bool>>(false);
  {
    auto slot = state.cancel->lock();
    if (!slot.poisoned()) *slot = token;
  }
  {
    auto p = state.progress->lock();
    if (!p.poisoned()) *p = PipelineProgress{};
  }
  return token;
}

void cancel_pipeline_run(ProgressState& state) {
  auto slot = state.cancel->lock();
  if (slot.poisoned()) return;
  // The slot is empty before the first run and may hold a null token; both leave nothing to set. A
  // finished run's token stays here until the next begin replaces it, so a late cancel does not
  // reach the next run.
  if (*slot && **slot) (**slot)->store(true);
}

PipelineProgress snapshot_progress(ProgressState& state) {
  auto p = state.progress->lock();
  if (p.poisoned()) return PipelineProgress{};
  return *p;
}

RunLock::Permit RunLock::acquire() {
  std::unique_lock lk(mu_);
  const std::uint64_t ticket = next_ticket_++;
  // With tickets 0 and 1 queued, serving_ 0 admits the first and becomes 1, which admits the
  // second once held_ is false again.
  cv_.wait(lk, [&] { return !held_ && serving_ == ticket; });
  held_ = true;
  ++serving_;
  return Permit(this);
}

std::optional<RunLock::Permit> RunLock::try_acquire() {
  std::lock_guard lk(mu_);
  // The counters are equal only when nobody is queued. Testing held_ alone would let this call
  // overtake a waiter that has not yet woken after a release.
  if (held_ || serving_ != next_ticket_) return std::nullopt;
  ++next_ticket_;
  ++serving_;
  held_ = true;
  return Permit(this);
}

void RunLock::release() {
  {
    std::lock_guard lk(mu_);
    held_ = false;
  }
  // Only one ticket can go on, and notify_one might wake another waiter, which would sleep again
  // and leave the lock idle.
  cv_.notify_all();
}

}  // namespace lumora::pipeline
