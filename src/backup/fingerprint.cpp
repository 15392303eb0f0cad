/*
 * Reads, parses and rewrites the small JSON record naming the device that last stamped a workspace
 * data folder. Stamping is a read, then a write: the device id and the previous record are fetched
 * first, the new record is built from them, and atomic_write_json replaces the file. A missing
 * file counts as a first stamp, while an unreadable or malformed one ends the stamp before
 * anything is written.
 */
#include "backup/fingerprint.hpp"

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "backup/helpers.hpp"
#include "backup/identity.hpp"
#include "base/json_strict.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;
namespace js = json_strict;

namespace {
// A key's position here is the index that the switch in parse_fingerprint receives, so moving or
// adding a key means changing its case and its ALL_REQUIRED entry too.
constexpr std::array<std::string_view, 6> KEYS = {"schemaVersion",  "lastDeviceId",     "lastDeviceHostname",
                                                  "lastWriteAtMs", "monotonicCounter", "lastAppVersion"};
constexpr std::array<bool, 6> ALL_REQUIRED = {true, true, true, true, true, true};
}  // namespace

void to_json(nlohmann::ordered_json& j, const Fingerprint& f) {
  j = nlohmann::ordered_json{{"schemaVersion", f.schemaVersion},
                             {"lastDeviceId", f.lastDeviceId},
                             {"lastDeviceHostname", f.lastDeviceHostname},
                             {"lastWriteAtMs", f.lastWriteAtMs},
                             {"monotonicCounter", f.monotonicCounter},
                             {"lastAppVersion", f.lastAppVersion}};
}

Result<Fingerprint, std::string> parse_fingerprint(std::string_view text) {
  Fingerprint f;
  auto c = js::Cursor::over_text(text);
  const js::RecordShape shape{"Fingerprint", KEYS, ALL_REQUIRED, {}, true, nullptr};
  auto st = js::read_record(c, shape, [&](std::size_t i, js::Cursor& cur) -> js::Status {
    switch (i) {
      case 0: return js::read_unsigned(cur, "u32", f.schemaVersion);
      case 1: return js::read_string(cur, f.lastDeviceId);
      case 2: return js::read_string(cur, f.lastDeviceHostname);
      case 3: return js::read_i64(cur, f.lastWriteAtMs);
      case 4: return js::read_unsigned(cur, "u64", f.monotonicCounter);
      case 5: return js::read_string(cur, f.lastAppVersion);
      default: return cur.skip();
    }
  });
  if (!st) return Err{st.error()};
  if (auto done = c.finish(); !done) return Err{done.error()};
  return f;
}

Result<std::optional<Fingerprint>, BackupError> read_fingerprint(const fs::path& data_folder) {
  auto bytes = read_file(data_folder / FINGERPRINT_FILE);
  if (!bytes) {
    // This also covers a missing data folder. Other errors are passed on, so an unreadable file is
    // not taken for an absent one, which would restart the counter at 1.
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<Fingerprint>{};
    return Err{BackupError::io(bytes.error())};
  }
  auto f = parse_fingerprint(skip_bom(*bytes));
  if (!f) return Err{BackupError::json(f.error())};
  return std::optional<Fingerprint>{std::move(*f)};
}

Result<Fingerprint, BackupError> stamp_fingerprint(const fs::path& data_folder, std::uint32_t schema_version,
                                                   std::string_view app_version) {
  auto id = device_id();
  if (!id) return Err{id.error()};
  std::string host = host_name();
  auto previous = read_fingerprint(data_folder);
  if (!previous) return Err{previous.error()};
  Fingerprint f;
  f.schemaVersion = schema_version;
  f.lastDeviceId = *id;
  f.lastDeviceHostname = std::move(host);
  // Wall-clock milliseconds since the Unix epoch. The clock can be set back between two stamps, so
  // the counter below is what orders them.
  f.lastWriteAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A file holding 41 gives 42; no file gives 1.
  f.monotonicCounter = *previous ? (*previous)->monotonicCounter + 1 : 1;  // wraps after the maximum
  f.lastAppVersion = std::string(app_version);
  nlohmann::ordered_json j = f;
  if (auto w = atomic_write_json(data_folder / FINGERPRINT_FILE, j); !w) return Err{w.error()};
  return f;
}

}  // namespace lumora::backup
