// Progress and cancellation of the conversion of a library kept in the
// earlier JSON files, and the failure value of one conversion.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

#include "db/error.hpp"
#include "dispatch/registry.hpp"
#include "base/mutex.hpp"

namespace lumora::legacy {

using namespace db;

// Phase is one of "idle", "counting", "importing", "finalizing", "done",
// "error"; current counts migrated plus skipped elements, total the
// elements the counting pass found. The three are always replaced together.
struct JsonMigrationProgress {
  std::string phase = "idle";
  std::uint64_t current = 0;
  std::uint64_t total = 0;
};
void to_json(nlohmann::ordered_json& j, const JsonMigrationProgress& p);

// Built once at start-up and shared by every run and by the progress and
// cancel commands; it keeps the last run's progress until the next starts.
struct JsonMigrationState {
  static constexpr const char* state_name = "JsonMigrationState";
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<Mutex<JsonMigrationProgress>> progress;
};

JsonMigrationState new_json_migration_state();

// Replaces phase, current and total in one locked section. A poisoned lock
// drops the update silently: progress stops moving, the run goes on.
void set_json_migration_progress(const JsonMigrationState& state, std::string_view phase, std::uint64_t current,
                                 std::uint64_t total);
// A copy of the record; nullopt when the lock is poisoned.
std::optional<JsonMigrationProgress> read_json_migration_progress(const JsonMigrationState& state);

// The failure of one conversion. Io also carries a caught crash of the run.
class MigrationError {
 public:
  enum class Kind : std::uint8_t { Io, Json, Db, Cancelled };

  static MigrationError io(std::string message);
  static MigrationError io(const std::error_code& ec);
  static MigrationError json(std::string reader_message);
  static MigrationError db(DbError e);
  static MigrationError cancelled();

  Kind kind() const { return kind_; }
  // The reader's message (Json) or the system text (Io).
  const std::string& message() const { return message_; }
  const DbError& db_error() const { return db_; }

 private:
  Kind kind_ = Kind::Io;
  std::string message_;
  DbError db_;
};

// "io error: <text>", "json parse error: <message>",
// "database error: <DbError display>", "migration cancelled by user".
std::string json_migration_error_text(const MigrationError& e);

void register_json_migration_state_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::legacy
