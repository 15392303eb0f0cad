// Device identity and the presence heartbeats of a workspace data folder:
// each machine that has a workspace open keeps one file in
// ".lumora-presence", so another machine can warn before both write at once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backup/error.hpp"
#include "base/result.hpp"

namespace lumora::backup {

inline constexpr const char* PRESENCE_DIR = ".lumora-presence";
inline constexpr std::int64_t HEARTBEAT_STALE_MS = 604'800'000;  // deleted past this age
inline constexpr std::int64_t HEARTBEAT_RECENT_MS = 60'000;      // reported within this age

struct Heartbeat {
  std::string deviceId;
  std::string hostname;
  std::uint32_t pid = 0;
  std::int64_t lastSeenMs = 0;
  std::string appVersion;
};
void to_json(nlohmann::ordered_json& j, const Heartbeat& h);
Result<Heartbeat, std::string> parse_heartbeat(std::string_view text);

// The host name; "unknown" when it cannot be read.
std::string host_name();
// 16 lower-case hex characters: the first 8 bytes of SHA-256(machine id ||
// host name). The machine id is /etc/machine-id (or D-Bus's copy); a
// failure is not cached, so the next call tries again.
Result<std::string, BackupError> device_id();
// The derivation alone; no host name hashes the machine id only.
std::string derive_device_id(std::string_view machine_id, const std::optional<std::string>& host);
// Where the machine id is read; tests point it elsewhere. Empty: the default.
void set_machine_id_paths_for_tests(std::vector<std::filesystem::path> paths);

Result<void, BackupError> write_heartbeat(const std::filesystem::path& data_folder, std::string_view app_version);
// Other devices' heartbeats younger than a minute (or dated up to five
// minutes ahead: clock skew), in listing order; files older than a week or
// further ahead are deleted on the way.
Result<std::vector<Heartbeat>, BackupError> read_other_heartbeats(const std::filesystem::path& data_folder,
                                                                  std::string_view own_device_id);

}  // namespace lumora::backup
