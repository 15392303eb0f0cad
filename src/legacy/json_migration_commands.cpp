#include "legacy/json_migration_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/commands/workspace.hpp"
#include "legacy/json_migration_run.hpp"
#include "db/states.hpp"
#include "base/log.hpp"
#include "platform/runtime.hpp"
#include "platform/session_state.hpp"

namespace lumora::legacy {

using namespace db;

namespace {

namespace fs = std::filesystem;
using namespace dispatch;

constexpr std::string_view TARGET = "lumora_lib::db::commands::migration";

// The injected JsonMigrationState, with the application so the run can ask
// which databases are open.
struct MigrationContext {
  JsonMigrationState* state;
  platform::App* app;
};

struct MigrationStateBinder {
  using value_type = MigrationContext;
  ParamInfo info() const { return {ParamKind::State, "state", JsonMigrationState::state_name}; }
  Result<MigrationContext> read(const Call& c) const {
    auto s = StateBinder<JsonMigrationState>{"state"}.read(c);
    if (!s) return err(std::move(s.error()));
    return MigrationContext{*s, c.app};
  }
};

// "appDataDir" is still read and type-checked, but the folder converted is
// the one the application itself settled on at start-up: a folder named by
// the interface could point the conversion anywhere.
struct AppDataDirBinder {
  using value_type = fs::path;
  ParamInfo info() const { return {ParamKind::Arg, "appDataDir", {}}; }
  Result<fs::path> read(const Call& c) const {
    auto sent = ArgBinder<std::string>{"appDataDir"}.read(c);
    if (!sent) return err(std::move(sent.error()));
    platform::AppDataDirState* dirs = c.app ? c.app->states().get<platform::AppDataDirState>() : nullptr;
    if (!dirs) return err("application data folder not available");
    auto g = dirs->dir.lock();
    if (g.poisoned() || !*g) return err("application data folder not available");
    return **g;
  }
};

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

template <class S>
std::shared_ptr<DbCell> cell_of(platform::App* app) {
  S* s = app ? app->states().template get<S>() : nullptr;
  return s ? s->cell : nullptr;
}

// True when the open profile or workspace database is that file (or when
// a state cannot be read: then it may be).
DatabaseInUse open_databases(platform::App* app) {
  return [profile = cell_of<ProfileDbState>(app), workspace = cell_of<WorkspaceDbState>(app)](const fs::path& p) {
    for (const auto& cell : {profile, workspace}) {
      if (!cell) continue;
      auto g = cell->lock();
      if (g.poisoned()) return true;
      if (*g && same_file((*g)->path(), p)) return true;
    }
    return false;
  };
}

bool metadata_readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

Result<nlohmann::ordered_json> answer(Result<Result<MigrationResult, MigrationError>> ran) {
  if (!ran) return err("migration task failed: " + ran.error());
  if (!*ran) return err(json_migration_error_text(ran->error()));
  return nlohmann::ordered_json(ran->value());
}

Result<nlohmann::ordered_json> db_migrate_profile_if_needed(fs::path app_data_dir, bool force, MigrationContext ctx) {
  JsonMigrationState state = *ctx.state;
  auto in_use = open_databases(ctx.app);
  auto ran = platform::run_blocking([dir = path_to_string_lossy(app_data_dir), force, state, in_use]() mutable {
    return migrate_profile_json(dir, force, state, std::move(in_use));
  });
  return answer(std::move(ran));
}

Result<nlohmann::ordered_json> db_migrate_workspace_if_needed(const std::string& workspace_root, bool force,
                                                              const std::optional<std::string>& workspace_id,
                                                              MigrationContext ctx, ProfileDbState& profile) {
  const auto started = std::chrono::steady_clock::now();

  std::string data_folder = workspace_root;
  if (workspace_id) {
    auto g = profile.cell->lock();
    if (g.poisoned()) return err("profile db lock poisoned");
    if (*g) {
      auto data_path = commands::read_workspace_data_path(**g, *workspace_id);
      if (data_path && *data_path) data_folder = **data_path;
    }
  }
  const fs::path folder(data_folder);
  const fs::path db_path = folder / WORKSPACE_DB_FILE;
  const fs::path json_path = folder / "lumora-db.json";

  WorkspaceDbHandle profile_db;
  {
    auto g = profile.cell->lock();
    if (g.poisoned()) return err(std::string(commands::DB_INACCESSIBLE) + ": profile db lock poisoned");
    profile_db = *g;
  }
  bool indexed = false;
  if (profile_db && workspace_id) {
    auto ps = commands::read_pipeline_state(*profile_db, *workspace_id);
    indexed = !ps || (*ps && **ps != commands::PipelineState::None);  // a failed read fails closed
  }
  profile_db.reset();

  if (indexed && !force && !metadata_readable(db_path) && !metadata_readable(json_path)) {
    log::error(TARGET,
               "[WORKSPACE][native] refusing to fresh-seed {} — workspace was already indexed but has no DB or JSON "
               "source (failing closed to avoid a destructive rebuild-from-disk)",
               path_to_string_lossy(db_path));
    return err(std::string(commands::DB_INACCESSIBLE) +
               ": this workspace's database is missing and there is nothing to migrate. Reconnect the drive or "
               "restore from a backup; lumora won't rebuild it from disk automatically.");
  }

  JsonMigrationState state = *ctx.state;
  auto in_use = open_databases(ctx.app);
  auto ran = platform::run_blocking([data_folder, force, state, in_use]() mutable {
    return migrate_workspace_json(data_folder, force, state, std::move(in_use));
  });
  if (!ran) return err("migration task failed: " + ran.error());
  log::info(TARGET, "[WORKSPACE][native] db_migrate_workspace_if_needed ({}ms)",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return answer(std::move(ran));
}

}  // namespace

void register_json_migration_commands(CommandRegistry& reg) {
  reg.add(Mode::Async, "db_migrate_profile_if_needed", db_migrate_profile_if_needed, AppDataDirBinder{},
          arg<bool>("force"), MigrationStateBinder{});
  reg.add(Mode::Async, "db_migrate_workspace_if_needed", db_migrate_workspace_if_needed,
          arg<std::string>("workspaceRoot"), arg<bool>("force"), opt<std::string>("workspaceId"),
          MigrationStateBinder{}, inject<ProfileDbState>("profileState"));
}

}  // namespace lumora::legacy
