// Verification records and verify-if-due.
#include "backup/verify_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "backup/helpers.hpp"
#include "backup/snapshot.hpp"
#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/time.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;
namespace js = json_strict;

namespace {
constexpr std::string_view STATE_TARGET = "lumora_lib::backup::verify_state";
constexpr std::string_view COMMANDS_TARGET = "lumora_lib::backup::commands";

// Guards the state file rather than a value in memory. Holders reload the file after locking,
// which is why a poison mark can simply be cleared: no half-changed state survives in the process.
Mutex<Unit>& verify_state_lock() {
  static Mutex<Unit> m;
  return m;
}

// Separate from the file lock and held just long enough to insert or erase a key, so a long check
// on one workspace doesn't hold up claims on another.
std::mutex& in_flight_mu() {
  static std::mutex m;
  return m;
}
std::set<std::string>& in_flight() {
  static std::set<std::string> s;
  return s;
}

constexpr std::array<std::string_view, 3> RECORD_KEYS = {"lastVerifiedMs", "lastVerifiedSize", "corrupt"};
constexpr std::array<bool, 3> NONE_REQUIRED = {false, false, false};

// No key is required, so one that is absent leaves the field at the value it had in r. With the
// fresh record parse_state passes, "{}" reads as never verified and not corrupt, which makes the
// workspace due.
js::Status read_record_value(js::Cursor& c, VerifyRecord& r) {
  const js::RecordShape shape{"VerifyRecord", RECORD_KEYS, NONE_REQUIRED, {}, true, nullptr};
  return js::read_record(c, shape, [&](std::size_t i, js::Cursor& cur) -> js::Status {
    switch (i) {
      case 0: return js::read_unsigned(cur, "u64", r.lastVerifiedMs);
      case 1: return js::read_unsigned(cur, "u64", r.lastVerifiedSize);
      case 2: {
        // The kind is checked before take_bool, so a number or string in this place becomes a type
        // error instead of being read as a boolean.
        auto k = cur.peek();
        if (!k) return Err{k.error()};
        if (*k != js::Kind::Bool) return Err{cur.type_error("a boolean")};
        r.corrupt = cur.take_bool();
        return {};
      }
      default: return cur.skip();
    }
  });
}

// All or nothing: one bad record, a repeated key or text after the closing brace rejects the whole
// input, and load_verify_state then treats the file as empty.
Result<VerifyState, std::string> parse_state(std::string_view text) {
  auto c = js::Cursor::over_text(text);
  auto k = c.peek();
  if (!k) return Err{k.error()};
  if (*k != js::Kind::Object) return Err{c.type_error("a map")};
  if (auto s = c.begin_object(); !s) return Err{s.error()};
  VerifyState state;
  std::string key;
  for (;;) {
    auto more = c.next_key(key);
    if (!more) return Err{more.error()};
    if (!*more) break;
    if (state.count(key)) return Err{c.error(js::duplicate_field(key))};
    VerifyRecord r;
    if (auto s = read_record_value(c, r); !s) return Err{s.error()};
    state.emplace(key, r);
  }
  if (auto f = c.finish(); !f) return Err{f.error()};
  return state;
}

// Loads, changes and saves under one hold of the lock; releasing it between load and save would
// let another thread's record be overwritten with stale data. The caller must not hold the lock
// already. Indexing the map creates a zeroed record for a new key before change sees it.
template <class Change>
void update_record(const fs::path& dir, std::string_view key_source, Change change) {
  auto& m = verify_state_lock();
  auto g = m.lock();
  if (g.poisoned()) m.clear_poison();
  VerifyState state = load_verify_state(dir);
  change(state[verify_state_key(key_source)]);
  save_verify_state(dir, state);
}
}  // namespace

// Spellings of one folder have to meet in one record and one claim: "C:\data\ws\" and "C:/data/ws"
// both give "C:/data/ws". A source made of nothing but slashes gives the empty key.
std::string verify_state_key(std::string_view key_source) {
  std::string k(key_source);
  for (char& ch : k)
    if (ch == '\\') ch = '/';
  while (!k.empty() && k.back() == '/') k.pop_back();
  return k;
}

// Takes no lock itself, since update_record and read_verify_record call it while holding one.
VerifyState load_verify_state(const fs::path& app_data_dir) {
  const fs::path file = app_data_dir / VERIFY_STATE_FILE;
  auto text = read_file(file);
  if (!text) return {};
  auto state = parse_state(*text);
  if (!state) {
    log::warn(STATE_TARGET, "[VERIFY-STATE] {} is malformed ({}); treating as empty", file.string(), state.error());
    return {};
  }
  return std::move(state).value();
}

// Rewrites the whole file from state, so records absent from state disappear from it. Like the
// loader it relies on the caller for locking. When saving fails the old file's records are what
// the next load finds, and the caller isn't told.
void save_verify_state(const fs::path& app_data_dir, const VerifyState& state) {
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  if (ec) {
    log::warn(STATE_TARGET, "[VERIFY-STATE] create_dir_all failed: {}", ec.message());
    return;
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, r] : state) {
    nlohmann::ordered_json rec = nlohmann::ordered_json::object();
    rec["lastVerifiedMs"] = r.lastVerifiedMs;
    rec["lastVerifiedSize"] = r.lastVerifiedSize;
    rec["corrupt"] = r.corrupt;
    j[k] = std::move(rec);
  }
  // Keys come from workspace ids and folder paths; invalid UTF-8 in one
  // makes the serialiser throw, which must not take the check down.
  if (auto w = atomic_write_json(app_data_dir / VERIFY_STATE_FILE, j); !w) {
    const auto& e = w.error();
    if (e.kind() == BackupError::Kind::Json) log::warn(STATE_TARGET, "[VERIFY-STATE] serialize failed: {}", e.text());
    else log::warn(STATE_TARGET, "[VERIFY-STATE] publish rename failed: {}", e.display());
  }
}

// A key without a record gives a zeroed one, which verify_workspace_if_due reads as never
// verified.
VerifyRecord read_verify_record(const fs::path& app_data_dir, std::string_view key_source) {
  auto& m = verify_state_lock();
  auto g = m.lock();
  if (g.poisoned()) m.clear_poison();
  const VerifyState state = load_verify_state(app_data_dir);
  auto it = state.find(verify_state_key(key_source));
  return it == state.end() ? VerifyRecord{} : it->second;
}

void record_verified(const fs::path& app_data_dir, std::string_view key_source, std::uint64_t size) {
  update_record(app_data_dir, key_source, [&](VerifyRecord& r) {
    r.lastVerifiedMs = time::now_ms();
    r.lastVerifiedSize = size;
    r.corrupt = false;
  });
}

// Time and size of the last good check stay as they were. The mark alone makes the workspace due
// on each call until a check passes or touch_verify_state clears it.
void record_corrupt(const fs::path& app_data_dir, std::string_view key_source) {
  update_record(app_data_dir, key_source, [](VerifyRecord& r) { r.corrupt = true; });
}

// The last verified time is not moved, so clearing the mark doesn't count as a check: a record
// still at 0 stays due.
void touch_verify_state(const fs::path& app_data_dir, std::string_view key_source) {
  update_record(app_data_dir, key_source, [](VerifyRecord& r) { r.corrupt = false; });
}

// A moved-from claim has live_ false and skips the erase; otherwise it would free a key that the
// claim it was moved into still holds.
VerifyClaim::~VerifyClaim() {
  if (!live_) return;
  std::lock_guard lk(in_flight_mu());
  in_flight().erase(key_);
}

// Insertion under the mutex is both the test and the claim, so of two threads asking for one key
// exactly one gets it. An empty result means busy, and the caller must keep the returned claim
// alive for as long as it works.
std::optional<VerifyClaim> begin_verify(std::string_view key_source) {
  std::string key = verify_state_key(key_source);
  std::lock_guard lk(in_flight_mu());
  if (!in_flight().insert(key).second) return std::nullopt;
  return std::optional<VerifyClaim>(std::in_place, std::move(key));
}

void to_json(nlohmann::ordered_json& j, const VerifyOutcome& o) {
  j = nlohmann::ordered_json::object();
  j["ran"] = o.ran;
  j["status"] = o.status;
  // The key is written even without a reason, as null.
  j["reason"] = o.reason ? nlohmann::ordered_json(*o.reason) : nlohmann::ordered_json();
  j["durationMs"] = o.durationMs;
}

// Decides from the stored record, claims the key, runs the check and stores the result. The state
// lock is held for the read and the write but not during the check, which can be long; the claim
// covers that stretch.
VerifyOutcome verify_workspace_if_due(const fs::path& app_data_dir, std::string_view key_source,
                                      const fs::path& db_path, bool force, bool unclean) {
  const std::uint64_t now = time::now_ms();
  const VerifyRecord rec = read_verify_record(app_data_dir, key_source);
  // If the clock has gone back behind the stored time this gives 0 rather than wrapping to a huge
  // age. With now at 1,000,000,000 and the last check at 300,000,000 the age is 700,000,000, past
  // the 604,800,000 limit, so due; a last check at 500,000,000 is not.
  const std::uint64_t since = now > rec.lastVerifiedMs ? now - rec.lastVerifiedMs : 0;
  const bool due = force || rec.corrupt || unclean || rec.lastVerifiedMs == 0 || since >= VERIFY_INTERVAL_MS;
  if (!due) return {false, "skipped", std::nullopt, 0};
  // Even force does not get past a check already running. The claim lives until the function
  // returns, so the record is written before the key is free again.
  auto claim = begin_verify(key_source);
  if (!claim) return {false, "skipped", std::string("verify already in flight"), 0};

  const auto started = std::chrono::steady_clock::now();
  auto result = checkpoint_then_integrity_check(db_path);
  const auto duration = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (result) {
    record_verified(app_data_dir, key_source, *result);
    log::info(COMMANDS_TARGET, "[VERIFY] {} ok ({}ms, {} bytes)", key_source, duration, *result);
    return {true, "ok", std::nullopt, duration};
  }
  const BackupError& e = result.error();
  // Just a failed integrity check marks the workspace corrupt. A database that was locked or
  // couldn't be opened proves nothing about its contents, so the record is left alone and the
  // status is "error".
  if (e.kind() == BackupError::Kind::IntegrityCheckFailed) {
    record_corrupt(app_data_dir, key_source);
    log::error(COMMANDS_TARGET, "[VERIFY] {} CORRUPT: {}", key_source, e.text());
    return {true, "corrupt", e.text(), duration};
  }
  log::warn(COMMANDS_TARGET, "[VERIFY] {} could not verify: {}", key_source, e.display());
  return {true, "error", e.display(), duration};
}

}  // namespace lumora::backup
