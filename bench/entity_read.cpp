// Reading a 100,000-image workspace: every row through entity_from_row's
// reader and the entity JSON writer, against the sqlite3 shell's -json
// output of the same query on the same file; plus the open of that
// workspace and the creation of a fresh database.
//
//   entity_read [rows] [runs]     (defaults 100000, 7)
// Needs `sqlite3` on PATH. Work files go to $TMPDIR.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "db/connection.hpp"
#include "db/entity_json.hpp"
#include "db/entity_row.hpp"

using namespace lumora;
using namespace lumora::bench;

namespace {

// Fills one database with generated images, then in each round times an open with a single-row
// read, the conversion of all matching rows to JSON, the shell's answer to the same query, and a
// bare walk over the rows. main drives it: fill runs once, and each round opens a new handle that
// read_all and step_only share. QUERY is the one text behind all three full reads, so an edit here
// changes them together and keeps the ratio fair. Its filter has to match every row fill writes,
// because main compares the count with the rows asked for.
const char* QUERY = "SELECT * FROM entities WHERE workspaceId = 'ws-1' AND kind = 'file' AND deletedAt IS NULL";

void fill(const std::filesystem::path& file, int rows) {
  auto db = db::WorkspaceDb::open(file).value();
  auto w = db->lock_writer().value();
  db::Connection& c = *w;
  // One transaction and one prepared insert serve every row; a commit per row would make the fill
  // far slower.
  auto tx = db::Transaction::begin(c).value();
  auto st = c.prepare(db::insert_entity_sql()).value();
  for (int i = 0; i < rows; ++i) {
    db::Entity e = bench_image(i);
    e.visualFeatures = base64_of(512, static_cast<unsigned>(i));
    e.thumbnailHashed = true;
    (void)st.reset();
    if (!db::bind_entity_values(st, e) || !st.step()) {
      std::fprintf(stderr, "insert failed\n");
      std::exit(1);
    }
  }
  (void)tx.commit();
}

// Column positions are resolved once after prepare and one Entity is reused for each row, so
// entity_read_row must leave nothing behind from the row before.
std::size_t read_all(db::WorkspaceDb& db, std::string& out) {
  auto r = db.checkout_reader().value();
  auto st = r->prepare(QUERY).value();
  auto cols = db::EntityColumns::resolve(st).value();
  out.clear();
  out += '[';
  db::Entity e;
  std::size_t n = 0;
  while (st.step().value()) {
    if (!db::entity_read_row(st, cols, e)) std::exit(1);
    // The comma goes before each row but the first, where n is still 0: three rows give [a,b,c]
    // and none gives [].
    if (n++) out += ',';
    db::entity_to_json(e, out);
  }
  out += ']';
  return n;
}

// The engine's own share: step through the rows, touching nothing.
double step_only(db::WorkspaceDb& db) {
  auto r = db.checkout_reader().value();
  auto st = r->prepare(QUERY).value();
  // The clock starts after prepare, so reader checkout and query compilation are left out here,
  // while the time main takes around read_all includes them.
  auto t0 = Clock::now();
  std::size_t n = 0;
  while (st.step().value()) ++n;
  return n ? ms_since(t0) : 0;
}


}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const auto dir = temp_base() / "lumora-bench-entity-read";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "lumora-db.sqlite";

  std::vector<double> create;
  for (int i = 0; i < runs; ++i) {
    // Each round needs a new file name, since opening an existing database would not time its
    // creation.
    const auto fresh = dir / ("fresh-" + std::to_string(i) + ".sqlite");
    auto t0 = Clock::now();
    auto db = db::WorkspaceDb::open(fresh);
    create.push_back(ms_since(t0));
    if (!db) return 1;
  }

  fill(file, rows);
  { auto db = db::WorkspaceDb::open(file).value(); (void)db->checkpoint_wal_on_exit(); }

  std::vector<double> open_ms, ours, shell, steps;
  std::string out;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto db = db::WorkspaceDb::open(file).value();
    {
      auto r = db->checkout_reader().value();
      auto st = r->prepare("SELECT * FROM entities WHERE id = ?1").value();
      (void)st.bind_text(1, "00000000-0000-4000-8000-100000000001");
      (void)st.step();
      auto e = db::entity_from_row(st);
      if (!e) return 1;
    }
    open_ms.push_back(ms_since(t0));

    t0 = Clock::now();
    std::size_t n = read_all(*db, out);
    ours.push_back(ms_since(t0));
    bytes = out.size();
    if (n != static_cast<std::size_t>(rows)) return 1;

    shell.push_back(run_shell(file, {"-json"}, {QUERY}));
    steps.push_back(step_only(*db));
  }
  // A ratio of 150 / 300 = 0.50 means half the shell's time.
  const double o = median(ours), s = median(shell);
  std::printf("rows %d, runs %d (medians)\n", rows, runs);
  std::printf("fresh database, all migrations: %.1f ms\n", median(create));
  std::printf("open existing + first read:     %.1f ms\n", median(open_ms));
  std::printf("read all + JSON (lumora):       %.1f ms (%zu bytes)\n", o, bytes);
  std::printf("sqlite3 -json (same query):     %.1f ms\n", s);
  std::printf("engine steps alone:             %.1f ms\n", median(steps));
  std::printf("ratio lumora / sqlite3:         %.2f\n", o / s);
  std::filesystem::remove_all(dir);
  return 0;
}
