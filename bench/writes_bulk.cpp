// Bulk edits and the list soft delete against their bare SQL: the same
// statements, prepared once, in one transaction on the same kind of file.
//
//   writes_bulk [ids] [runs]     (defaults 10000, 7)
// Each run starts from a freshly filled database of `ids` images, one in
// ten of them in groups of two. Work files go to $TMPDIR.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_common.hpp"
#include "command_host.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"

using namespace lumora;
using namespace lumora::bench;

namespace {

// Later than the January stamp that fill writes, so each update really changes updatedAt.
constexpr const char* NOW = "2026-02-01T00:00:00.000Z";

// A plain function, not a macro like assert, so statements run inside its argument execute in
// every build.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

// The offset keeps the last part at twelve digits without padding: 0 gives 100000000000 and 42
// gives 100000000042.
std::string id_of(long i) { return "00000000-0000-4000-8000-" + std::to_string(100000000000 + i); }

// Deletes the whole parent directory first, which also clears SQLite's side files from the
// previous turn. The file must therefore have a directory to itself.
db::WorkspaceDbHandle fill(const std::filesystem::path& file, long n) {
  std::filesystem::remove_all(file.parent_path());
  auto db = db::WorkspaceDb::open(file).value();
  auto w = db->lock_writer().value();
  auto tx = db::Transaction::begin(*w).value();
  auto st = w->prepare(db::insert_entity_sql()).value();
  auto put = [&](const db::Entity& e) {
    (void)st.reset();
    check(db::bind_entity_values(st, e) && st.step(), "insert");
  };
  for (long i = 0; i < n; ++i) {
    db::Entity e;
    e.id = id_of(i);
    e.kind = db::EntityKind::File;
    e.workspaceId = "W";
    e.rootId = "W";
    // 500 images share each path, so 0 to 499 are in /f0 and 500 starts /f1.
    e.path = "/f" + std::to_string(i / 500);
    e.name = "IMG_" + std::to_string(i) + ".jpg";
    e.fileType = "image";
    e.contentTags = "[\"t1\",\"t2\"]";
    e.description = "a photo";
    e.createdAt = e.updatedAt = "2026-01-01T00:00:00.000Z";
    put(e);
  }
  auto link = w->prepare(
                   "INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) VALUES (?1, "
                   "'W', ?2, ?3, 'member-of', ?4, ?4)")
                  .value();
  // One group per 20 images, holding the first two of them: group 3 links images 60 and 61. With
  // 10000 ids that is 500 groups and 1000 grouped images. Below 20 ids there are no groups.
  for (long g = 0; g < n / 20; ++g) {
    db::Entity e;
    e.id = "group-" + std::to_string(g);
    e.kind = db::EntityKind::LinkContainer;
    e.workspaceId = "W";
    e.createdAt = e.updatedAt = "2026-01-01T00:00:00.000Z";
    put(e);
    for (long m = 0; m < 2; ++m) {
      (void)link.reset();
      check(link.bind_text(1, e.id + "-" + std::to_string(m)) && link.bind_text(2, id_of(g * 20 + m)) &&
                link.bind_text(3, e.id) && link.bind_text(4, "2026-01-01T00:00:00.000Z") && link.step(),
            "link");
    }
  }
  check(tx.commit().ok(), "commit");
  return db;
}

// A prepared statement run once per item inside one transaction.
void per_item(db::Connection& c, const char* sql, long n, const std::function<void(db::Statement&, long)>& bind) {
  // Prepared outside the loop so that the per-item cost is binding and running, not parsing the
  // SQL again.
  auto st = c.prepare(sql).value();
  for (long i = 0; i < n; ++i) {
    (void)st.reset();
    bind(st, i);
    check(st.step().ok(), sql);
  }
}

// numbered(3) gives "?1, ?2, ?3" and numbered(2, 5) gives "?5, ?6". Explicit numbers let a
// statement place further parameters after the list without clashing.
std::string numbered(long n, long from = 1) {
  std::string s;
  for (long i = 0; i < n; ++i) s += (i ? ", ?" : "?") + std::to_string(from + i);
  return s;
}

// Binds the same rating, favourite and notes as update_args in main. The two have to change
// together or the comparison no longer covers equal work.
void bare_bulk_update(db::WorkspaceDb& db, long n) {
  auto w = db.lock_writer().value();
  auto tx = db::Transaction::begin(*w, db::Transaction::Mode::Immediate).value();
  per_item(*w, "UPDATE entities SET rating = ?1, favourite = ?2, notes = ?3, updatedAt = ?4 WHERE id = ?5", n,
           [](db::Statement& st, long i) {
             (void)st.bind_int64(1, 4);
             (void)st.bind_int64(2, 1);
             (void)st.bind_text(3, "checked");
             (void)st.bind_text(4, NOW);
             (void)st.bind_text(5, id_of(i));
           });
  check(tx.commit().ok(), "commit");
}

void bare_tag_add(db::WorkspaceDb& db, long n) {
  auto w = db.lock_writer().value();
  auto tx = db::Transaction::begin(*w, db::Transaction::Mode::Immediate).value();
  // Writes the finished list directly. fill gives every image t1 and t2, so the outcome of adding
  // t3 is known and this side needs no read or merge.
  per_item(*w, "UPDATE entities SET contentTags = ?1, updatedAt = ?2 WHERE id = ?3", n, [](db::Statement& st, long i) {
    (void)st.bind_text(1, "[\"t1\",\"t2\",\"t3\"]");
    (void)st.bind_text(2, NOW);
    (void)st.bind_text(3, id_of(i));
  });
  check(tx.commit().ok(), "commit");
}

// The soft delete's own statements, each prepared once.
void bare_soft_delete(db::WorkspaceDb& db, long n) {
  // Works in four steps inside one transaction: find what the images link to, mark the images,
  // mark their links, then dissolve groups left with too few members.
  auto w = db.lock_writer().value();
  auto& c = *w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate).value();
  std::vector<std::string> targets;
  {
    // Has to run before the links are marked, because it looks only at live ones and would find
    // nothing afterwards. DISTINCT makes a group with both members in the list appear once. Every
    // id is a bound parameter, so n is bounded by SQLite's parameter limit.
    auto st = c.prepare("SELECT DISTINCT toId FROM entity_link WHERE fromId IN (" + numbered(n) +
                        ") AND deletedAt IS NULL")
                  .value();
    for (long i = 0; i < n; ++i) (void)st.bind_text(static_cast<int>(i + 1), id_of(i));
    while (st.step().value()) targets.emplace_back(st.get_text(0).value());
  }
  per_item(c, "UPDATE entities SET deletedAt = ?1, updatedAt = ?2 WHERE id = ?3", n, [](db::Statement& st, long i) {
    (void)st.bind_text(1, NOW);
    (void)st.bind_text(2, NOW);
    (void)st.bind_text(3, id_of(i));
  });
  {
    // The ids occupy ?1 to ?n and the two stamps follow; for 10000 ids they are ?10001 and ?10002.
    auto st = c.prepare("UPDATE entity_link SET deletedAt = ?" + std::to_string(n + 1) + ", updatedAt = ?" +
                        std::to_string(n + 2) + " WHERE fromId IN (" + numbered(n) + ") AND deletedAt IS NULL")
                  .value();
    for (long i = 0; i < n; ++i) (void)st.bind_text(static_cast<int>(i + 1), id_of(i));
    (void)st.bind_text(static_cast<int>(n + 1), NOW);
    (void)st.bind_text(static_cast<int>(n + 2), NOW);
    check(st.step().ok(), "links");
  }
  auto is_group = c.prepare("SELECT 1 FROM entities WHERE id = ?1 AND kind = 'linkContainer'").value();
  auto live = c.prepare("SELECT COUNT(*) FROM entity_link WHERE toId = ?1 AND deletedAt IS NULL").value();
  auto trash = c.prepare("UPDATE entity_link SET deletedAt = ?1, updatedAt = ?1 WHERE toId = ?2 AND deletedAt IS NULL")
                   .value();
  auto drop = c.prepare("DELETE FROM entities WHERE id = ?1 AND kind = 'linkContainer'").value();
  for (const auto& t : targets) {
    (void)is_group.reset();
    (void)is_group.bind_text(1, t);
    // A link can point at something other than a group, and such targets are left alone.
    if (!is_group.step().value()) continue;
    (void)live.reset();
    (void)live.bind_text(1, t);
    check(live.step().ok(), "count");
    // Two or more live memberships keep the group; one or none dissolves it. The groups from fill
    // have both members among the ids, so they count 0 here and all go.
    if (live.get_int64(0).value() > 1) continue;
    (void)trash.reset();
    (void)trash.bind_text(1, NOW);
    (void)trash.bind_text(2, t);
    check(trash.step().ok(), "trash");
    (void)drop.reset();
    (void)drop.bind_text(1, t);
    // The group's row is removed outright, while the images keep theirs with deletedAt set. Any
    // last membership was marked just before, so no live link is left pointing at a deleted group.
    check(drop.step().ok(), "drop");
  }
  check(tx.commit().ok(), "commit");
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  quiet_log();
  const auto dir = temp_base() / "lumora-bench-writes-bulk";
  const auto file = dir / "ws" / "lumora-db.sqlite";

  CommandHost commands;
  auto& app = commands.app;
  auto& reg = commands.reg;
  // Putting a handle in this cell is how the loop below gives the commands the database they work
  // on.
  auto* cell = app.states().get<db::WorkspaceDbState>()->cell.get();

  nlohmann::json ids = nlohmann::json::array();
  // Uses the same id_of as fill, so every id names an existing row.
  for (long i = 0; i < n; ++i) ids.push_back(id_of(i));
  const nlohmann::json update_args = {{"ids", ids}, {"fields", {{"rating", 4}, {"favourite", true}, {"notes", "checked"}}}};
  const nlohmann::json add_args = {{"ids", ids}, {"fields", {{"contentTags", {"t3"}}}}, {"contentTagsMode", "add"}};
  const nlohmann::json delete_args = {{"ids", ids}};

  // A command that answers with an error ends the program and prints its body, so a failed call is
  // never counted as a fast one.
  auto command = [&](const char* name, const nlohmann::json& args) {
    dispatch::Call c{name, &args, &app, "main"};
    auto a = reg.find(name)->run(c);
    check(a.ok, a.body.c_str());
  };
  // cmd takes no database because it goes through the registry and the shared cell, while bare is
  // handed the same database directly. The timings collect in the pair itself, one of each per
  // run.
  struct Pair {
    const char* label;
    std::function<void()> cmd;
    std::function<void(db::WorkspaceDb&)> bare;
    std::vector<double> cmd_ms, bare_ms;
  };
  std::vector<Pair> pairs;
  pairs.push_back({"db_bulk_update_metadata (3 fields)", [&] { command("db_bulk_update_metadata", update_args); },
                   [&](db::WorkspaceDb& db) { bare_bulk_update(db, n); }, {}, {}});
  pairs.push_back({"db_bulk_update_metadata (tag add)", [&] { command("db_bulk_update_metadata", add_args); },
                   [&](db::WorkspaceDb& db) { bare_tag_add(db, n); }, {}, {}});
  pairs.push_back({"db_soft_delete_many", [&] { command("db_soft_delete_many", delete_args); },
                   [&](db::WorkspaceDb& db) { bare_soft_delete(db, n); }, {}, {}});

  for (int r = 0; r < runs; ++r) {
    for (auto& p : pairs) {
      // Alternate which goes first so neither always meets a warm cache.
      for (int k = 0; k < 2; ++k) {
        // In even runs the command goes at k = 0 and the bare SQL at k = 1; in odd runs the order
        // is reversed.
        const bool cmd_turn = (k == 0) == (r % 2 == 0);
        // Both sides modify the rows, so each turn gets a new database, filled before the clock
        // starts.
        auto db = fill(file, n);
        *cell->lock() = db;
        auto t0 = Clock::now();
        if (cmd_turn) p.cmd();
        else p.bare(*db);
        (cmd_turn ? p.cmd_ms : p.bare_ms).push_back(ms_since(t0));
        *cell->lock() = nullptr;
      }
    }
  }
  std::printf("%ld ids, median of %d runs each\n", n, runs);
  std::printf("| what | command | bare SQL | ratio |\n|---|---|---|---|\n");
  for (auto& p : pairs) {
    // A ratio above 1 means the command is slower than its bare SQL: 150 ms against 100 ms prints
    // 1.50.
    const double c = median(p.cmd_ms), b = median(p.bare_ms);
    std::printf("| %s | %.1f ms | %.1f ms | %.2f |\n", p.label, c, b, c / b);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
