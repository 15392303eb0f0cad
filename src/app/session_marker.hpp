// The session marker: "session.lock" in the application data folder holds
// "<pid>|<ms since epoch>" while lumora runs; a marker found at start whose
// process is gone means the previous session ended without a clean exit.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/session_state.hpp"

namespace lumora::app {

using platform::AppDataDirState;
using platform::PreviousSessionInfo;
using platform::PreviousSessionState;

inline constexpr const char* SESSION_MARKER_FILE = "session.lock";

// Errors: "create app_data_dir: <cause>", "write <full path>: <cause>".
Status write_session_marker(const std::filesystem::path& dir, std::uint32_t pid);

// Parses "<u32>|<u64>" after trimming white space; "+" allowed before each.
std::optional<std::pair<std::uint32_t, std::uint64_t>> parse_session_marker(const std::string& text);

// proc_root is replaceable for tests.
std::optional<PreviousSessionInfo> check_previous_session(const std::filesystem::path& dir,
                                                          const std::string& proc_root = "/proc");
void remove_session_marker(const std::filesystem::path& dir);

}  // namespace lumora::app
