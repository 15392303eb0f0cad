// The data-folder move on a generated data folder, one operation per
// process so each reports its own peak RSS.
//
//   relocate_bench generate <data dir> <db MiB> <thumbnails> <thumb KiB>
//       a migrated lumora-db.sqlite of about <db MiB>, <thumbnails> files of
//       <thumb KiB> in lumora-thumbnails/, one snapshot in lumora-backups/
//   relocate_bench move <data dir> <new dir>
//       db_relocate_workspace_data through the registry (thumbnails moved),
//       with a profile made beside <data dir>; while it runs the gate is
//       sampled every millisecond
// Prints "move <ms> ms, gate held <ms> ms, peak RSS <MiB> MiB, cross-volume
// <bool>". bench/relocate_bench.sh runs it beside cp -a + sync, mv and
// sqlite3 .backup of the same folder.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "backup/commands/register.hpp"
#include "backup/relocate.hpp"
#include "backup/relocate_gate.hpp"
#include "base/log.hpp"
#include "db/connection.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "platform/app.hpp"
#include "platform/host.hpp"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

// Builds a data folder of a chosen size, or moves one by running the db_relocate_workspace_data
// command inside this process, and prints what the move cost. The generator fills a database, a
// thumbnail tree and one snapshot from a fixed seed. The move writes a workspace row into a fresh
// profile, hands the app its states and runs the command on the main thread while a second thread
// polls the relocate gate. The id bench ties these together: profile row, command arguments and
// gate query must spell it alike.
double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

int generate(const fs::path& dir, long db_mib, long thumbs, long thumb_kib) {
  fs::create_directories(dir / "lumora-thumbnails");
  fs::create_directories(dir / "lumora-backups");
  const fs::path db = dir / "lumora-db.sqlite";
  {
    auto w = db::WorkspaceDb::open(db);
    if (!w) {
      std::fprintf(stderr, "open: %s\n", w.error().display().c_str());
      return 1;
    }
  }
  auto c = db::Connection::open(db);
  if (!c || !c->exec("PRAGMA synchronous=OFF; CREATE TABLE IF NOT EXISTS bench_fill(b BLOB)")) return 1;
  std::mt19937_64 rng(7);
  std::vector<std::uint8_t> blob(64 * 1024);
  auto ins = c->prepare("INSERT INTO bench_fill(b) VALUES (?1)");
  if (!ins || !c->exec("BEGIN")) return 1;
  // Sixteen blobs of 64 KiB make one MiB, so a db_mib of 100 writes 1600 rows. The rows share one
  // transaction, so a failure part way leaves none of them behind.
  for (long i = 0; i < db_mib * 16; ++i) {
    for (auto& b : blob) b = static_cast<std::uint8_t>(rng());
    if (!ins->bind_blob(1, blob) || !ins->step() || !ins->reset()) return 1;
  }
  // The checkpoint brings the rows out of the write-ahead log into the database file, because the
  // snapshot below is a plain copy of that one file.
  if (!c->exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)")) return 1;
  std::string bytes(static_cast<std::size_t>(thumb_kib) * 1024, '\0');
  for (long i = 0; i < thumbs; ++i) {
    // Files spread over 256 folders named by the low byte of their number: number 300 lands in 2c
    // as 0000012c.webp. The first 256 files meet each folder once, which is why the next line
    // creates folders only for them.
    const fs::path sub = dir / "lumora-thumbnails" / fmt::format("{:02x}", i % 256);
    if (i < 256) fs::create_directories(sub);
    for (auto& ch : bytes) ch = static_cast<char>(rng());
    std::ofstream(sub / fmt::format("{:08x}.webp", i), std::ios::binary) << bytes;
  }
  fs::copy_file(db, dir / "lumora-backups" / "db-20261218T000000000Z-bench.sqlite",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir / ".lumora-fingerprint.json") << "{}";
  return 0;
}

int move(const fs::path& data, const fs::path& target) {
  log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
  const fs::path app_dir = data.parent_path() / (data.filename().string() + "-app");
  // A profile left by an earlier run would still hold the row with id bench, and the insert below
  // would then collide with it.
  fs::remove_all(app_dir);
  auto profile = db::WorkspaceDb::open(app_dir / "save.sqlite");
  if (!profile) return 1;
  {
    auto w = (*profile)->lock_writer();
    auto st = (*w)->prepare(
        "INSERT INTO entities (id, kind, name, rootPath, dataPath, createdAt, updatedAt) VALUES ('bench', 'workspace', "
        "'Bench', ?1, ?2, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
    if (!st || !st->bind_text(1, (app_dir / "content").string()) || !st->bind_text(2, data.string()) || !st->step())
      return 1;
  }
  auto host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  app.states().emplace<db::ProfileDbState>();
  *app.states().get<db::ProfileDbState>()->cell->lock() = *profile;
  app.states().emplace<db::WorkspaceDbState>();
  app.states().emplace<backup::RelocateGate>();
  app.states().emplace<backup::RelocateCancelState>();
  // The sampler thread polls this copy while the command works through the app's states, so the
  // measurement rests on copies of a gate sharing one state.
  const backup::RelocateGate gate = *app.states().get<backup::RelocateGate>();
  dispatch::CommandRegistry reg;
  backup::commands::register_relocate_commands(reg);

  std::atomic<bool> done{false};
  std::atomic<long> gated_ms{0};
  std::thread sampler([&] {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> since;
    while (!done) {
      const bool set = backup::relocate_gate_is_set(gate, "bench");
      if (set && !since) since = clock::now();
      // Time is added only when the gate is seen to open again, one closed stretch at a time and
      // in whole milliseconds. A stretch that falls between two polls goes uncounted.
      if (!set && since) {
        gated_ms += std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - *since).count();
        since.reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const nlohmann::json args = {{"workspaceId", "bench"}, {"newDataDir", target.string()}, {"copyThumbnails", true}};
  // The call holds pointers to args and app, so both must outlive the run.
  dispatch::Call call{"db_relocate_workspace_data", &args, &app, "main"};
  const auto t0 = std::chrono::steady_clock::now();
  auto answer = reg.find("db_relocate_workspace_data")->run(call);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Gives the sampler a few more polls after the command returns. Without the pause, done could
  // end its loop before it saw the gate open, and the last stretch would be missing from the sum.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  done = true;
  sampler.join();
  if (!answer.ok) {
    std::fprintf(stderr, "move failed: %s\n", answer.body.c_str());
    return 1;
  }
  const bool cross = nlohmann::json::parse(answer.body).value("crossVolume", false);
  std::printf("move %lld ms, gate held %ld ms, peak RSS %.1f MiB, cross-volume %s\n", static_cast<long long>(ms),
              gated_ms.load(), peak_rss_mib(), cross ? "true" : "false");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "generate" && argc == 6) return generate(argv[2], std::stol(argv[3]), std::stol(argv[4]), std::stol(argv[5]));
  if (op == "move" && argc == 4) return move(argv[2], argv[3]);
  std::fprintf(stderr, "usage: relocate_bench generate <dir> <db MiB> <thumbnails> <thumb KiB> | move <dir> <new dir>\n");
  return 2;
}
