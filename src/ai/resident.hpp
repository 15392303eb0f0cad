// The expert factory and the resident pool: one loaded set of experts kept
// between calls of the tagging of selected images, freed by an idle thread
// once it has not been used for 180 seconds (checked every 60 seconds, so a
// set goes 180 to 240 seconds after its last use).
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/experts/expert.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"

namespace lumora::ai {

using ExpertList = std::vector<std::unique_ptr<experts::Expert>>;
using IdleClock = std::chrono::steady_clock;

struct ResidentSet {
  std::vector<std::string> expertIds;
  ExpertList experts;
  IdleClock::time_point lastUsed{};
};

struct ResidentState {
  static constexpr const char* state_name = "ResidentState";
  std::shared_ptr<Mutex<std::optional<ResidentSet>>> pool = std::make_shared<Mutex<std::optional<ResidentSet>>>();
  // True while a batch tagging run is admitted and not finished.
  std::shared_ptr<std::atomic<bool>> pipelineActive = std::make_shared<std::atomic<bool>>(false);
};

// The loading steps of one expert: from the component folder
// <app data>/models/<component>, every session with `threads` threads.
using ExpertLoader = std::function<Result<std::unique_ptr<experts::Expert>>(
    const std::filesystem::path& component_dir, int threads)>;
// Installs the loading steps of an expert id of the fixed table (the expert
// modules register theirs; tests register fakes). Null removes them.
void set_expert_loader(std::string_view id, ExpertLoader loader);

// Loads the experts in the order of the ids ("unknown expert id: {}" for an
// id outside the table); at the first failure everything loaded for the
// request is released and that failure answered.
Result<ExpertList> load_experts(const std::filesystem::path& app_data_dir, const std::vector<std::string>& ids,
                                int threads);

// With the pool lock held (`pool` is the guarded value): keeps a set loaded
// for exactly these ids or loads a new one (a failure leaves the pool as it
// was), sets lastUsed to `now`, and answers the experts.
Result<ExpertList*> ensure_resident_set(std::optional<ResidentSet>& pool, const std::vector<std::string>& ids,
                                        const std::filesystem::path& app_data_dir, int threads,
                                        IdleClock::time_point now = IdleClock::now());
void unload_resident(ResidentState& state);

inline constexpr std::chrono::seconds RESIDENT_IDLE_TICK{60};
inline constexpr std::chrono::seconds RESIDENT_IDLE_LIMIT{180};

// One tick of the idle thread: frees the set when 180 whole seconds or more
// passed since its last use. True when it freed one.
bool resident_idle_tick(Mutex<std::optional<ResidentSet>>& pool, IdleClock::time_point now);

// The clock and sleep of the idle thread; tests inject their own.
struct IdleTimer {
  std::function<IdleClock::time_point()> now;
  std::function<void(std::chrono::seconds)> sleep;
};
IdleTimer real_idle_timer();

// The idle thread's body: sleep 60 s, tick, forever (`max_ticks` ends it
// for tests).
void resident_idle_unloader(std::shared_ptr<Mutex<std::optional<ResidentSet>>> pool,
                            std::shared_ptr<std::atomic<bool>> pipeline_active, IdleTimer timer = real_idle_timer(),
                            std::optional<std::uint64_t> max_ticks = std::nullopt);

// Starts the idle thread, detached; false when it cannot be created.
bool start_resident_idle_unloader(const ResidentState& state);
// Tests: every later start fails as if the system had no thread to give.
void refuse_idle_thread_for_tests(bool refuse);

}  // namespace lumora::ai
