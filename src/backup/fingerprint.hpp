// ".lumora-fingerprint.json" of a workspace data folder: the device, host and
// version that last stamped the workspace, and a counter of stamps.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "backup/error.hpp"
#include "base/result.hpp"

namespace lumora::backup {

inline constexpr const char* FINGERPRINT_FILE = ".lumora-fingerprint.json";

struct Fingerprint {
  std::uint32_t schemaVersion = 0;
  std::string lastDeviceId;
  std::string lastDeviceHostname;
  std::int64_t lastWriteAtMs = 0;
  std::uint64_t monotonicCounter = 0;
  std::string lastAppVersion;
  bool operator==(const Fingerprint&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Fingerprint& f);
Result<Fingerprint, std::string> parse_fingerprint(std::string_view text);

// nullopt when the folder has no fingerprint file.
Result<std::optional<Fingerprint>, BackupError> read_fingerprint(const std::filesystem::path& data_folder);
// Writes this machine's stamp, the counter continuing from the file.
Result<Fingerprint, BackupError> stamp_fingerprint(const std::filesystem::path& data_folder,
                                                   std::uint32_t schema_version, std::string_view app_version);

}  // namespace lumora::backup
