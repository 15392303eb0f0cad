// db_switch_workspace on a large workspace: the fast path (healthy database,
// no full integrity check), from the command's arguments to its answer.
//
//   switch_bench [rows] [runs]     (defaults 1900000, 7)
// Work files go to $TMPDIR.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "bench_common.hpp"
#include "app/commands.hpp"
#include "db/commands/workspace.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/log.hpp"
#include "pipeline/state.hpp"
#include "platform/app.hpp"
#include "platform/host.hpp"

using namespace lumora;
using namespace lumora::bench;

namespace {

// Writes the workspace database directly, before any command runs. One prepared insert inside one
// transaction serves all rows, so the commit is paid for once and not per row. A failed bind or
// step ends the process.
void fill(const std::filesystem::path& file, long rows) {
  auto db = db::WorkspaceDb::open(file).value();
  auto w = db->lock_writer().value();
  auto tx = db::Transaction::begin(*w).value();
  auto st = w->prepare(db::insert_entity_sql()).value();
  for (long i = 0; i < rows; ++i) {
    db::Entity e;
    // Rows come in groups of 500, one directory and then 499 files sharing its path. Row 1234 gets
    // path /f2, name IMG_1234.jpg and size 2234.
    const bool dir = i % 500 == 0;
    // The large base keeps the last group at twelve digits, so each id has the shape of a UUID and
    // stays unique.
    e.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    e.kind = dir ? db::EntityKind::Directory : db::EntityKind::File;
    e.workspaceId = "W";
    e.path = "/f" + std::to_string(i / 500);
    e.name = (dir ? "d" : "IMG_") + std::to_string(i) + ".jpg";
    if (!dir) {
      e.fileType = "image";
      e.extension = "jpg";
      e.sizeInBytes = 1000 + i;
    }
    e.createdAt = "2026-01-01T00:00:00.000Z";
    e.updatedAt = "2026-01-01T00:00:00.000Z";
    (void)st.reset();
    if (!db::bind_entity_values(st, e) || !st.step()) std::exit(1);
  }
  (void)tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1900000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  quiet_log();
  const auto dir = temp_base() / "lumora-bench-switch";
  // The error exits leave this folder behind, so a leftover database is cleared before filling.
  std::filesystem::remove_all(dir);
  const auto lib = dir / "lib", app_dir = dir / "app";
  std::filesystem::create_directories(lib);
  fill(lib / "lumora-db.sqlite", rows);

  auto host = platform::make_headless_host();
  platform::App app(*host, app::build_generated_context());
  app.states().emplace<db::ProfileDbState>();
  app.states().emplace<db::WorkspaceDbState>();
  app.states().emplace<pipeline::ProgressState>();
  dispatch::CommandRegistry reg;
  app::register_all_commands(reg);
  // Runs a command by name through the registry. The name must be registered, since the lookup is
  // dereferenced at once. A refused command ends the process, so no failed run enters the times.
  auto run = [&](const char* name, const nlohmann::json& args) {
    dispatch::Call c{name, &args, &app, "main"};
    auto a = reg.find(name)->run(c);
    if (!a.ok) {
      std::fprintf(stderr, "%s: %s\n", name, a.body.c_str());
      std::exit(1);
    }
  };
  run("db_open_profile_db", {{"appDataDir", app_dir.string()}});
  {
    // Needs the profile database opened just above. The row's id "W" matches the workspaceId of
    // the filled entities and of the switch arguments. The scope releases the writer before timing
    // starts.
    auto profile = *app.states().get<db::ProfileDbState>()->cell->lock();
    db::Entity ws;
    ws.id = "W";
    ws.kind = db::EntityKind::Workspace;
    ws.rootPath = lib.string();
    ws.pipelineState = "done";
    ws.createdAt = ws.updatedAt = "2026-01-01T00:00:00.000Z";
    auto w = profile->lock_writer().value();
    auto st = w->prepare(db::insert_entity_sql()).value();
    if (!db::bind_entity_values(st, ws) || !st.step()) return 1;
  }

  std::vector<double> times;
  const nlohmann::json args = {{"workspaceRoot", lib.string()}, {"appDataDir", app_dir.string()}, {"workspaceId", "W"}};
  for (int i = 0; i < runs; ++i) {
    // Closing stays outside the timed span, so each switch starts with no workspace open. The
    // first close has nothing to close and must still answer ok.
    run("db_close_workspace", nlohmann::json::object());
    auto t0 = Clock::now();
    run("db_switch_workspace", args);
    times.push_back(ms_since(t0));
  }
  // Sorting gives min and max at the ends. With 7 runs the median is index 3; an even count takes
  // the upper of the middle two.
  std::sort(times.begin(), times.end());
  std::printf("db_switch_workspace, %ld rows: median %.1f ms (min %.1f, max %.1f, %d runs)\n", rows,
              times[times.size() / 2], times.front(), times.back(), runs);
  // The workspace is closed before its files are deleted.
  run("db_close_workspace", nlohmann::json::object());
  std::filesystem::remove_all(dir);
  return 0;
}
