/*
 * Keeps the cancel flag and progress record that a run and the two commands share through
 * JsonMigrationState, and builds and words MigrationError values. Progress is written and copied
 * under its mutex, while the flag is an atomic outside it, so a cancel request never waits for a
 * progress update.
 */
#include "legacy/json_migration_state.hpp"

#include <nlohmann/json.hpp>

namespace lumora::legacy {

using namespace db;

// Keys keep insertion order, so they come out as phase, current, total.
void to_json(nlohmann::ordered_json& j, const JsonMigrationProgress& p) {
  j = nlohmann::ordered_json::object();
  j["phase"] = p.phase;
  j["current"] = p.current;
  j["total"] = p.total;
}

JsonMigrationState new_json_migration_state() {
  // Copies of the state point to the same flag and record.
  return {std::make_shared<std::atomic<bool>>(false), std::make_shared<Mutex<JsonMigrationProgress>>()};
}

void set_json_migration_progress(const JsonMigrationState& state, std::string_view phase, std::uint64_t current,
                                 std::uint64_t total) {
  auto g = state.progress->lock();
  if (g.poisoned()) return;
  g->phase.assign(phase);
  g->current = current;
  g->total = total;
}

std::optional<JsonMigrationProgress> read_json_migration_progress(const JsonMigrationState& state) {
  auto g = state.progress->lock();
  if (g.poisoned()) return std::nullopt;
  // The copy is made before the guard is released, so phase and counts come from the same update.
  return *g;
}

MigrationError MigrationError::io(std::string message) {
  MigrationError e;
  e.kind_ = Kind::Io;
  e.message_ = std::move(message);
  return e;
}

MigrationError MigrationError::io(const std::error_code& ec) { return io(ec.message()); }

MigrationError MigrationError::json(std::string reader_message) {
  MigrationError e;
  e.kind_ = Kind::Json;
  e.message_ = std::move(reader_message);
  return e;
}

MigrationError MigrationError::db(DbError err) {
  MigrationError e;
  e.kind_ = Kind::Db;
  // message_ stays empty for this kind; the text comes from db_error().
  e.db_ = std::move(err);
  return e;
}

MigrationError MigrationError::cancelled() {
  MigrationError e;
  e.kind_ = Kind::Cancelled;
  return e;
}

std::string json_migration_error_text(const MigrationError& e) {
  switch (e.kind()) {
    case MigrationError::Kind::Io: return "io error: " + e.message();
    case MigrationError::Kind::Json: return "json parse error: " + e.message();
    case MigrationError::Kind::Db: return "database error: " + e.db_error().display();
    case MigrationError::Kind::Cancelled: return "migration cancelled by user";
  }
  // With no default case above, compilers can warn about a Kind left without text; this line
  // covers values outside the enum.
  return "migration cancelled by user";
}

namespace {

void db_cancel_json_migration(JsonMigrationState& state) { state.cancel->store(true); }

Result<JsonMigrationProgress> db_get_json_migration_progress(JsonMigrationState& state) {
  auto p = read_json_migration_progress(state);
  // Unlike the setter, which drops its update, this reports a poisoned lock to the caller.
  if (!p) return err("progress lock poisoned");
  return *p;
}

}  // namespace

void register_json_migration_state_commands(dispatch::CommandRegistry& reg) {
  using namespace dispatch;
  reg.add(Mode::Sync, "db_cancel_json_migration", db_cancel_json_migration, inject<JsonMigrationState>("state"));
  reg.add(Mode::Sync, "db_get_json_migration_progress", db_get_json_migration_progress,
          inject<JsonMigrationState>("state"));
}

}  // namespace lumora::legacy
