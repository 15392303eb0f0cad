/*
 * Derives a stable id for this device and uses it to keep and read presence files in a workspace
 * data folder. The id is a hash of machine id and host name, cached under g_id_mutex after the
 * first success. write_heartbeat replaces the file named after that id, and read_other_heartbeats
 * lists the folder, deletes files with unusable dates and returns the recent entries of other
 * devices. Unreadable or malformed files are logged and passed over, so one bad file does not hide
 * the rest.
 */
#include "backup/identity.hpp"

#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "backup/file_ops.hpp"
#include "backup/helpers.hpp"
#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;
namespace js = json_strict;

namespace {

constexpr std::string_view IDENTITY_TARGET = "lumora_lib::backup::identity";

// Guards both variables below. It is not recursive, so machine_id_paths must not be called with it
// held.
std::mutex g_id_mutex;
std::optional<std::string> g_id;  // set at most once
std::vector<fs::path> g_machine_id_paths;

std::vector<fs::path> machine_id_paths() {
  std::lock_guard lock(g_id_mutex);
  if (!g_machine_id_paths.empty()) return g_machine_id_paths;
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trailing NUL bytes are removed along with white space, but at the front only white space is. A
// file holding just a newline becomes empty, which device_id treats as having no id.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\0' || is_space(static_cast<unsigned char>(s.back())))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::optional<std::string> read_host_name() {
  std::array<char, 256> buf{};
  // One byte less than the buffer is offered, so the last byte stays zero and the name is
  // terminated even if it was cut.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  return decode_utf8_lossy(std::string_view(buf.data()));
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The order matches the case numbers in parse_heartbeat and the entries of HEARTBEAT_REQUIRED;
// change all three together.
constexpr std::array<std::string_view, 5> HEARTBEAT_KEYS = {"deviceId", "hostname", "pid", "lastSeenMs",
                                                            "appVersion"};
constexpr std::array<bool, 5> HEARTBEAT_REQUIRED = {true, true, true, true, true};

}  // namespace

void to_json(nlohmann::ordered_json& j, const Heartbeat& h) {
  j = nlohmann::ordered_json{{"deviceId", h.deviceId},
                             {"hostname", h.hostname},
                             {"pid", h.pid},
                             {"lastSeenMs", h.lastSeenMs},
                             {"appVersion", h.appVersion}};
}

Result<Heartbeat, std::string> parse_heartbeat(std::string_view text) {
  Heartbeat h;
  auto c = js::Cursor::over_text(text);
  const js::RecordShape shape{"Heartbeat", HEARTBEAT_KEYS, HEARTBEAT_REQUIRED, {}, true, nullptr};
  auto st = js::read_record(c, shape, [&](std::size_t i, js::Cursor& cur) -> js::Status {
    switch (i) {
      case 0: return js::read_string(cur, h.deviceId);
      case 1: return js::read_string(cur, h.hostname);
      case 2: return js::read_unsigned(cur, "u32", h.pid);
      case 3: return js::read_i64(cur, h.lastSeenMs);
      case 4: return js::read_string(cur, h.appVersion);
      default: return cur.skip();
    }
  });
  if (!st) return Err{st.error()};
  if (auto f = c.finish(); !f) return Err{f.error()};
  return h;
}

// The fallback is for display and records only. device_id calls read_host_name directly, so an
// unreadable name leaves the hash input as the machine id alone, without the word unknown.
std::string host_name() { return read_host_name().value_or("unknown"); }

std::string derive_device_id(std::string_view machine_id, const std::optional<std::string>& host) {
  std::string input(machine_id);
  // The two parts are joined without a separator. Changing this input in any way gives existing
  // installations a new id, and so does renaming the host.
  if (host) input += *host;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  // Eight bytes give sixteen characters, high half first: a byte of 0xA7 becomes a7.
  for (int i = 0; i < 8; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

void set_machine_id_paths_for_tests(std::vector<fs::path> paths) {
  std::lock_guard lock(g_id_mutex);
  g_machine_id_paths = std::move(paths);
  // The cached id came from the old paths, so it is dropped to make the next device_id call read
  // the new ones.
  g_id.reset();
}

Result<std::string, BackupError> device_id() {
  {
    // The lock ends with this block: machine_id_paths below takes it again, and the files are read
    // without holding it.
    std::lock_guard lock(g_id_mutex);
    if (g_id) return *g_id;
  }
  std::optional<std::string> machine;
  std::string last_error = "no machine id file";
  // The first file with a non-empty id wins. If none has one, the error returned describes the
  // last path tried.
  for (const auto& p : machine_id_paths()) {
    auto bytes = read_file(p);
    if (!bytes) {
      last_error = p.string() + ": " + bytes.error().message();
      continue;
    }
    std::string id = trim(decode_utf8_lossy(*bytes));
    if (id.empty()) {
      last_error = p.string() + ": empty";
      continue;
    }
    machine = std::move(id);
    break;
  }
  if (!machine) return Err{BackupError::device_id(last_error)};
  std::string id = derive_device_id(*machine, read_host_name());
  std::lock_guard lock(g_id_mutex);
  // Another thread may have stored an id while this one was reading. The first one stored is kept
  // and returned, so callers agree on one value.
  if (!g_id) g_id = id;
  return *g_id;
}

Result<void, BackupError> write_heartbeat(const fs::path& data_folder, std::string_view app_version) {
  auto id = device_id();
  if (!id) return Err{id.error()};
  const fs::path dir = data_folder / PRESENCE_DIR;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{BackupError::io(ec)};
  Heartbeat h{*id, host_name(), static_cast<std::uint32_t>(::getpid()), now_ms(), std::string(app_version)};
  nlohmann::ordered_json j = h;
  // One file per device, so each write replaces the last, and two processes on one machine share
  // it with the later pid showing.
  return atomic_write_json(dir / (*id + ".json"), j);
}

Result<std::vector<Heartbeat>, BackupError> read_other_heartbeats(const fs::path& data_folder,
                                                                  std::string_view own_device_id) {
  const std::int64_t first_now = now_ms();
  const fs::path dir = data_folder / PRESENCE_DIR;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // No presence folder means that no device has written a heartbeat here, which is an empty
    // answer and not an error.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<Heartbeat>{};
    return Err{BackupError::io(ec)};
  }
  std::vector<Heartbeat> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log::warn(IDENTITY_TARGET, "[BACKUP] read_other_heartbeats: dir entry: {}", ec.message());
      break;
    }
    const fs::path path = it->path();
    // This also skips the temporary files of atomic_write_json: their names end in .json.tmp- and
    // a unique part, so their extension is not .json.
    if (path.extension() != ".json") continue;
    auto bytes = read_file(path);
    if (!bytes) {
      log::warn(IDENTITY_TARGET, "[BACKUP] heartbeat read: {} ({})", path.string(), bytes.error().message());
      continue;
    }
    auto h = parse_heartbeat(skip_bom(*bytes));
    if (!h) {
      log::warn(IDENTITY_TARGET, "[BACKUP] heartbeat parse: {} ({})", path.string(), h.error());
      continue;
    }
    std::int64_t age = 0;
    // lastSeenMs comes from a file and can be any 64-bit value; subtracting one near the minimum
    // would overflow, which is undefined for signed integers.
    if (__builtin_sub_overflow(first_now, h->lastSeenMs, &age)) {
      log::warn(IDENTITY_TARGET, "[BACKUP] heartbeat at {} has bogus last_seen_ms ({}); treating as stale", path.string(),
                h->lastSeenMs);
      (void)FileOps::unlink(path);
      continue;
    }
    // Dated in the future by any amount, or older than a week: gone, quietly.
    // A future date would otherwise read as a device using the workspace now.
    if (age < 0 || age > HEARTBEAT_STALE_MS) {
      (void)FileOps::unlink(path);
      continue;
    }
    // Compared after the age checks, so this device's own outdated file is deleted too. The id
    // inside the file decides, not the file name.
    if (h->deviceId == own_device_id) continue;
    kept.push_back(std::move(*h));
  }
  // The clock is read again because listing a slow folder takes time, and entries may have aged
  // past the limit meanwhile. An age of 60000 ms is kept and 60001 is dropped, from the result
  // only: the file stays until it is a week old. The plain subtraction relies on the loop having
  // kept only ages from 0 to a week.
  const std::int64_t second_now = now_ms();
  std::erase_if(kept, [&](const Heartbeat& h) { return second_now - h.lastSeenMs > HEARTBEAT_RECENT_MS; });
  return kept;
}

}  // namespace lumora::backup
