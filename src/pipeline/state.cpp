#include "pipeline/state.hpp"

#include <nlohmann/json.hpp>

#include "time.hpp"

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
  cv_.wait(lk, [&] { return !held_ && serving_ == ticket; });
  held_ = true;
  ++serving_;
  return Permit(this);
}

std::optional<RunLock::Permit> RunLock::try_acquire() {
  std::lock_guard lk(mu_);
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
  cv_.notify_all();
}

std::string_view pipeline_state_text(PipelineState s) noexcept {
  static constexpr std::string_view names[] = {"none", "scanning", "thumbs", "done", "reconciling", "rescan"};
  return names[static_cast<std::size_t>(s)];
}

Result<PipelineState, std::string> parse_pipeline_state(std::string_view text) {
  for (std::uint8_t i = 0; i < 6; ++i) {
    auto s = static_cast<PipelineState>(i);
    if (pipeline_state_text(s) == text) return s;
  }
  return err("unknown pipeline state: " + std::string(text));
}

Result<void, db::DbError> set_pipeline_state(db::WorkspaceDb& profile, const std::string& workspace_id,
                                             PipelineState state) {
  const std::string now = time::now_iso();
  auto w = profile.lock_writer();
  if (!w) return Err<db::DbError>{std::move(w).error()};
  auto st = (*w)->prepare("UPDATE entities SET pipelineState = ?1, updatedAt = ?2 WHERE id = ?3 AND kind = 'workspace'");
  if (!st) return Err<db::DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, pipeline_state_text(state)); !r) return r;
  if (auto r = st->bind_text(2, now); !r) return r;
  if (auto r = st->bind_text(3, workspace_id); !r) return r;
  auto done = st->step();
  if (!done) return Err<db::DbError>{std::move(done).error()};
  return {};
}

}  // namespace lumora::pipeline
