// The trash of a large selection and its restore, through the real commands,
// beside the pieces underneath them, on the generated workspace of
// workspace_gen.hpp (100,000 images in ten folders, 500 groups of four):
//   trash_bench [ids] [runs]     (defaults 10000, 5)
// Each run starts from a copy of one filled file and trashes the first
// `ids` images (the 2,000 grouped ones among them, so every group
// dissolves), then restores them. Beside each command, on its own copy:
//   - the entity-row UPDATE per id with the full-text trigger in place,
//   - the same with the trigger set aside (what the index costs),
//   - the restore's per-id statement.
// Work files go to $TMPDIR.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_common.hpp"
#include "command_host.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "workspace_gen.hpp"

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* NOW = "2026-12-17T00:00:00.000Z";

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "trash_bench: failed: %s\n", what);
    std::exit(1);
  }
}

db::WorkspaceDbHandle open_copy(const fs::path& from, const fs::path& to) {
  fs::remove(to);
  fs::remove(fs::path(to.string() + "-wal"));
  fs::remove(fs::path(to.string() + "-shm"));
  fs::copy_file(from, to);
  auto db = db::WorkspaceDb::open(to);
  check(db.ok(), "open copy");
  // Warm the pages the statements read, as a workspace in use has them.
  auto w = (*db)->lock_writer().value();
  (void)w->exec("SELECT count(*) FROM entities; SELECT count(*) FROM entity_link;");
  return *db;
}

// One prepared statement per id inside one transaction, binding (NOW.., id).
double per_id(db::WorkspaceDb& db, const char* sql, int stamps, const std::vector<std::string>& ids,
              bool without_fts_trigger) {
  auto w = db.lock_writer().value();
  auto& c = *w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate).value();
  std::string trigger_sql;
  if (without_fts_trigger) {
    auto q = c.prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'entities_au'").value();
    check(q.step().value(), "trigger sql");
    trigger_sql = std::string(q.get_text(0).value());
  }
  const auto t0 = Clock::now();
  if (without_fts_trigger) check(c.exec("DROP TRIGGER entities_au").ok(), "drop trigger");
  auto st = c.prepare(sql).value();
  for (const auto& id : ids) {
    (void)st.reset();
    for (int k = 1; k <= stamps; ++k) (void)st.bind_text(k, NOW);
    (void)st.bind_text(stamps + 1, id);
    check(st.step().ok(), sql);
  }
  if (without_fts_trigger) check(c.exec(trigger_sql).ok(), "trigger back");
  check(tx.commit().ok(), "commit");
  return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  quiet_log();
  const auto dir = temp_base() / "lumora-bench-trash";
  fs::remove_all(dir);
  fs::create_directories(dir / "ws");
  const auto base_file = dir / "base.sqlite";
  const auto file = dir / "ws" / "lumora-db.sqlite";

  WorkspaceSpec spec;
  spec.images = 100000;
  spec.folders = 10;
  spec.canvases = 0;
  spec.tags = 100;
  spec.links = 2000;  // the groups' memberships only
  spec.features = false;
  GeneratedWorkspace gen;
  {
    const auto t0 = Clock::now();
    gen = generate_workspace(base_file, spec);
    std::printf("filled %ld images, %ld groups in %.0f ms\n", spec.images, spec.groups, ms_since(t0));
  }
  check(long(gen.image_ids.size()) >= n, "enough images");
  const std::vector<std::string> ids(gen.image_ids.begin(), gen.image_ids.begin() + n);

  CommandHost commands;
  auto& app = commands.app;
  auto& reg = commands.reg;
  auto* cell = app.states().get<db::WorkspaceDbState>()->cell.get();

  const nlohmann::json args = {{"ids", ids}};
  auto command = [&](const char* name) {
    dispatch::Call c{name, &args, &app, "main"};
    auto a = reg.find(name)->run(c);
    check(a.ok, a.body.c_str());
    return a.body;
  };

  std::vector<double> soft, restore, bare_soft, bare_soft_nofts, bare_restore, bare_restore_nofts;
  std::string soft_answer, restore_answer;
  for (int r = 0; r < runs; ++r) {
    {
      auto db = open_copy(base_file, file);
      *cell->lock() = db;
      auto t0 = Clock::now();
      soft_answer = command("db_soft_delete_many");
      soft.push_back(ms_since(t0));
      t0 = Clock::now();
      restore_answer = command("db_restore_many");
      restore.push_back(ms_since(t0));
      *cell->lock() = nullptr;
    }
    for (bool nofts : {false, true}) {
      auto db = open_copy(base_file, file);
      (nofts ? bare_soft_nofts : bare_soft)
          .push_back(per_id(*db, "UPDATE entities SET deletedAt = ?1, updatedAt = ?2 WHERE id = ?3", 2, ids, nofts));
      (nofts ? bare_restore_nofts : bare_restore)
          .push_back(per_id(*db,
                            "UPDATE entities SET deletedAt = NULL, updatedAt = ?1 WHERE id = ?2 AND NOT EXISTS ( "
                            "SELECT 1 FROM entities live WHERE live.workspaceId IS entities.workspaceId AND "
                            "live.kind = entities.kind AND live.rootId IS entities.rootId AND live.path IS "
                            "entities.path AND live.name IS entities.name AND live.deletedAt IS NULL AND live.id "
                            "!= entities.id )",
                            1, ids, nofts));
    }
  }
  std::printf("%ld of %ld images, median of %d runs (answers: %s, %s)\n", n, spec.images, runs, soft_answer.c_str(),
              restore_answer.c_str());
  std::printf("| what | median | min | max |\n|---|---|---|---|\n");
  const auto row = [](const char* what, const std::vector<double>& v) {
    std::printf("| %s | %.1f ms | %.1f ms | %.1f ms |\n", what, median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  row("db_soft_delete_many", soft);
  row("db_restore_many", restore);
  row("row UPDATE per id (soft delete), trigger on", bare_soft);
  row("row UPDATE per id (soft delete), trigger off", bare_soft_nofts);
  row("restore statement per id, trigger on", bare_restore);
  row("restore statement per id, trigger off", bare_restore_nofts);
  fs::remove_all(dir);
  return 0;
}
