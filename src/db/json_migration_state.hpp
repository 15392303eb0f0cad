// Progress and cancellation of the conversion of a library kept in the
// earlier JSON files.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "dispatch/registry.hpp"
#include "mutex.hpp"

namespace lumora::db {

struct JsonMigrationProgress {
  std::string phase = "idle";
  std::uint64_t current = 0;
  std::uint64_t total = 0;
};
void to_json(nlohmann::ordered_json& j, const JsonMigrationProgress& p);

struct JsonMigrationState {
  static constexpr const char* state_name = "JsonMigrationState";
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<Mutex<JsonMigrationProgress>> progress;
};

JsonMigrationState new_json_migration_state();

void register_json_migration_state_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db
