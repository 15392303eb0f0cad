/*
 * Lets dispatch commands watch and cancel a conversion: both reach one shared state, where
 * cancelling sets an atomic flag and reading copies the progress out under its lock.
 */
#include "db/json_migration_state.hpp"

#include <nlohmann/json.hpp>

namespace lumora::db {

void to_json(nlohmann::ordered_json& j, const JsonMigrationProgress& p) {
  j = nlohmann::ordered_json::object();
  j["phase"] = p.phase;
  j["current"] = p.current;
  j["total"] = p.total;
}

// Copies of the returned state share one flag and one progress record, because both members are
// shared pointers.
JsonMigrationState new_json_migration_state() {
  return {std::make_shared<std::atomic<bool>>(false), std::make_shared<Mutex<JsonMigrationProgress>>()};
}

namespace {

void db_cancel_json_migration(JsonMigrationState& state) { state.cancel->store(true); }

Result<JsonMigrationProgress> db_get_json_migration_progress(JsonMigrationState& state) {
  auto g = state.progress->lock();
  // A poisoned lock is answered with an error instead of the stored progress.
  if (g.poisoned()) return err("progress lock poisoned");
  return *g;
}

}  // namespace

void register_json_migration_state_commands(dispatch::CommandRegistry& reg) {
  using namespace dispatch;
  reg.add(Mode::Sync, "db_cancel_json_migration", db_cancel_json_migration, inject<JsonMigrationState>("state"));
  reg.add(Mode::Sync, "db_get_json_migration_progress", db_get_json_migration_progress,
          inject<JsonMigrationState>("state"));
}

}  // namespace lumora::db
