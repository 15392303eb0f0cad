/*
 * Holds one process-wide hook in an atomic pointer, loaded once per step so test and call agree.
 */
#include "repair/repair_steps.hpp"

#include <atomic>

namespace lumora::repair {

namespace {
std::atomic<StepHook> hook{nullptr};
}

StepHook set_step_hook_for_tests(StepHook h) { return hook.exchange(h); }

void repair_step(std::string_view step) {
  if (auto h = hook.load(std::memory_order_acquire)) h(step);
}

}  // namespace lumora::repair
