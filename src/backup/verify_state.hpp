// Per-workspace verification records ("db-verify-state.json" in the
// application data folder) and the verify-if-due step.
//
// Every read-modify-write of the file holds one process-wide lock; a second
// process is not guarded against. One check per workspace key runs at a time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace lumora::backup {

inline constexpr const char* VERIFY_STATE_FILE = "db-verify-state.json";
inline constexpr std::uint64_t VERIFY_INTERVAL_MS = 604'800'000;  // 7 days

struct VerifyRecord {
  std::uint64_t lastVerifiedMs = 0;
  std::uint64_t lastVerifiedSize = 0;
  bool corrupt = false;
  bool operator==(const VerifyRecord&) const = default;
};
using VerifyState = std::map<std::string, VerifyRecord>;

// Backslashes to slashes, trailing slashes removed; case kept.
std::string verify_state_key(std::string_view key_source);

// Missing or unreadable: empty, silently; malformed: empty with a warning.
VerifyState load_verify_state(const std::filesystem::path& app_data_dir);
// Failures are logged and swallowed.
void save_verify_state(const std::filesystem::path& app_data_dir, const VerifyState& state);

VerifyRecord read_verify_record(const std::filesystem::path& app_data_dir, std::string_view key_source);
inline VerifyRecord load_verify_record(const std::filesystem::path& dir, std::string_view key_source) {
  return read_verify_record(dir, key_source);
}
void record_verified(const std::filesystem::path& app_data_dir, std::string_view key_source, std::uint64_t size);
void record_corrupt(const std::filesystem::path& app_data_dir, std::string_view key_source);
// Clears the corrupt mark (creating a zeroed record when there is none).
void touch_verify_state(const std::filesystem::path& app_data_dir, std::string_view key_source);

// A claim on a workspace key; the key leaves the in-flight set when the
// claim is destroyed, on every way out.
class VerifyClaim {
 public:
  explicit VerifyClaim(std::string key) : key_(std::move(key)) {}
  VerifyClaim(VerifyClaim&& o) noexcept : key_(std::move(o.key_)), live_(std::exchange(o.live_, false)) {}
  VerifyClaim(const VerifyClaim&) = delete;
  VerifyClaim& operator=(const VerifyClaim&) = delete;
  VerifyClaim& operator=(VerifyClaim&&) = delete;
  ~VerifyClaim();

 private:
  std::string key_;
  bool live_ = true;
};
std::optional<VerifyClaim> begin_verify(std::string_view key_source);

struct VerifyOutcome {
  bool ran = false;
  std::string status;  // "skipped", "ok", "corrupt", "error"
  std::optional<std::string> reason;
  std::uint64_t durationMs = 0;
  bool operator==(const VerifyOutcome&) const = default;
};
void to_json(nlohmann::ordered_json& j, const VerifyOutcome& o);

// Due when force, when unclean, when the record is corrupt or never
// verified, or when 7 days have passed. Never fails: outcomes are statuses.
VerifyOutcome verify_workspace_if_due(const std::filesystem::path& app_data_dir, std::string_view key_source,
                                      const std::filesystem::path& db_path, bool force, bool unclean);

}  // namespace lumora::backup
