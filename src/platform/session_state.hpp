// The managed states of the session check: what the previous run left
// behind, and the application data folder once it is known. The program's
// start fills them in; commands of several areas read them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "base/mutex.hpp"

namespace lumora::platform {

struct PreviousSessionInfo {
  std::uint32_t pid = 0;
  std::uint64_t startedAtUnixMs = 0;
  std::uint64_t detectedAtUnixMs = 0;
  bool operator==(const PreviousSessionInfo&) const = default;
};
// Keys in declaration order. Plain json sorts its keys, so only the
// ordered_json form (used for answers) keeps that order.
void to_json(nlohmann::json& j, const PreviousSessionInfo& info);
void to_json(nlohmann::ordered_json& j, const PreviousSessionInfo& info);

struct PreviousSessionState {
  static constexpr const char* state_name = "PreviousSessionState";
  Mutex<std::optional<PreviousSessionInfo>> info;
};

struct AppDataDirState {
  static constexpr const char* state_name = "AppDataDirState";
  Mutex<std::optional<std::filesystem::path>> dir;
};

// True when the previous session ended without a clean exit.
bool previous_session_unclean(PreviousSessionState& state);

}  // namespace lumora::platform
