// The shared state of the tagging run: its progress record, its cancel slot
// and the flag that admits one run at a time. The download and removal of
// model components read the flag; the run moves the rest.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.hpp"

namespace lumora::ai {

struct AiPipelineProgress {
  std::string state = "idle";
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  std::uint64_t containersProcessed = 0;
  std::uint64_t containersTotal = 0;
  std::uint64_t failed = 0;
  std::uint64_t tagsGenerated = 0;
  std::string currentName;
  std::optional<std::uint32_t> etaSeconds;
  std::optional<std::string> error;
  std::vector<std::string> experts;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct AiState {
  static constexpr const char* state_name = "AiState";
  std::shared_ptr<Mutex<AiPipelineProgress>> progress = std::make_shared<Mutex<AiPipelineProgress>>();
  std::shared_ptr<Mutex<std::optional<CancelFlag>>> cancel = std::make_shared<Mutex<std::optional<CancelFlag>>>();
  // True from a run's admission until its task ends.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace lumora::ai
