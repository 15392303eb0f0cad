// The session marker: "session.lock" in the application data folder holds
// "<pid>|<ms since epoch>" while lumora runs; a marker found at start whose
// process is gone means the previous session ended without a clean exit.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mutex.hpp"
#include "result.hpp"

namespace lumora {

inline constexpr const char* SESSION_MARKER_FILE = "session.lock";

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

// Errors: "create app_data_dir: <cause>", "write <full path>: <cause>".
Status write_session_marker(const std::filesystem::path& dir, std::uint32_t pid);

// Parses "<u32>|<u64>" after trimming white space; "+" allowed before each.
std::optional<std::pair<std::uint32_t, std::uint64_t>> parse_session_marker(const std::string& text);

// proc_root is replaceable for tests.
std::optional<PreviousSessionInfo> check_previous_session(const std::filesystem::path& dir,
                                                          const std::string& proc_root = "/proc");
void remove_session_marker(const std::filesystem::path& dir);
bool previous_session_unclean(PreviousSessionState& state);

}  // namespace lumora
