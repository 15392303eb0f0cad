// Creating 10,000 images: `db_create_many_image` through the dispatcher
// (argument reading, kind checks, a twin probe per row, one transaction)
// against a bare prepared 72-column INSERT loop of the same entities into
// the same schema (full-text triggers on) in one transaction. Each run
// writes into a fresh database; runs alternate, medians are reported.
//
//   writes_create [rows] [runs]     (defaults 10000, 7)
// Work files go to $TMPDIR.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "bench_common.hpp"
#include "app/commands.hpp"
#include "db/commands/insert.hpp"
#include "db/connection.hpp"
#include "db/entity_json.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/host.hpp"
#include "app/shell.hpp"

using namespace lumora;
using namespace lumora::bench;

namespace {

// The index i is the sole input for each image, so one list built up front gives every route and
// run the same rows.
std::vector<db::Entity> make_images(int rows) {
  std::vector<db::Entity> out;
  out.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    out.push_back(bench_image(i));
  }
  return out;
}

// Deletes the whole folder for this tag and run, for example raw0, so anything an earlier run left
// beside the database goes too. The folder is not recreated here; the open that follows has to do
// that.
std::filesystem::path fresh_file(const std::filesystem::path& dir, const char* tag, int run) {
  auto d = dir / (std::string(tag) + std::to_string(run));
  std::filesystem::remove_all(d);
  return d / "lumora-db.sqlite";
}

double raw_loop(const std::filesystem::path& file, const std::vector<db::Entity>& items) {
  auto db = db::WorkspaceDb::open(file).value();
  // The clock starts after the open, so creating the file and schema is not counted, while
  // locking, preparing and committing are.
  auto t0 = Clock::now();
  {
    auto w = db->lock_writer().value();
    db::Connection& c = *w;
    auto tx = db::Transaction::begin(c).value();
    // Prepared once and reused: the reset before each bind makes the statement ready for the next
    // row. Declared after the transaction and the writer lock, it is destroyed before them, all
    // within the timed span.
    auto st = c.prepare(db::insert_entity_sql()).value();
    for (const auto& e : items) {
      (void)st.reset();
      if (!db::bind_entity_values(st, e) || !st.step()) {
        std::fprintf(stderr, "insert failed\n");
        std::exit(1);
      }
    }
    if (!tx.commit()) std::exit(1);
  }
  return ms_since(t0);
}

// The guarded batch alone (twin probes, key set), no JSON.
double guarded_loop(const std::filesystem::path& file, const std::vector<db::Entity>& items) {
  auto db = db::WorkspaceDb::open(file).value();
  auto t0 = Clock::now();
  {
    auto w = db->lock_writer().value();
    auto tx = db::Transaction::begin(*w).value();
    auto n = db::commands::insert_entities_skipping_twins(*w, items, "db_create_many_image");
    // The count must equal the input size. A row skipped as a twin would mean less work than the
    // bare loop did, and the two times could not be compared.
    if (!n || *n != items.size() || !tx.commit()) std::exit(1);
  }
  return ms_since(t0);
}

// Reading the items argument alone.
double read_items(const nlohmann::json& payload) {
  auto t0 = Clock::now();
  // The payload is const, so operator[] cannot add a missing key; "items" must be present.
  auto r = json_read::read<std::vector<db::Entity>>(payload["items"]);
  if (!r) std::exit(1);
  return ms_since(t0);
}

// Member order matters: app is built from *host, and dispatcher from reg and app, so each must be
// declared after what it uses.
struct Commands {
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  Commands() {
    app::register_all_commands(reg);
    app.states().emplace<app::AppState>();
    app.states().emplace<db::WorkspaceDbState>();
  }

  // Puts the database in the shared state cell for the command to find, and clears it after
  // timing. The payload comes by value, so copying the JSON happens before the clock starts.
  double create_many(const std::filesystem::path& file, nlohmann::json payload, std::size_t expect) {
    auto db = db::WorkspaceDb::open(file).value();
    *app.states().get<db::WorkspaceDbState>()->cell->lock() = db;
    std::promise<dispatch::Answer> p;
    auto f = p.get_future();
    dispatch::CommandRequest req{"db_create_many_image", std::move(payload), "main",
                                 [&p](dispatch::Answer a) { p.set_value(std::move(a)); }};
    auto t0 = Clock::now();
    if (!dispatcher.dispatch(req)) std::exit(1);
    auto a = f.get();
    double ms = ms_since(t0);
    *app.states().get<db::WorkspaceDbState>()->cell->lock() = nullptr;
    if (!a.ok || a.body != std::to_string(expect)) {
      std::fprintf(stderr, "command failed: %s\n", a.body.c_str());
      std::exit(1);
    }
    return ms;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const auto dir = temp_base() / "lumora-writes-create-bench";
  std::filesystem::create_directories(dir);

  const auto items = make_images(rows);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : items) {
    std::string text;
    db::entity_to_json(e, text);
    list.push_back(nlohmann::json::parse(text));
  }
  // The nested braces make an object with one key, because the inner pair starts with a string.
  const nlohmann::json payload = {{"items", list}};

  Commands cmd;
  std::vector<double> raw, guarded, reading, command;
  for (int r = 0; r < runs; ++r) {
    raw.push_back(raw_loop(fresh_file(dir, "raw", r), items));
    guarded.push_back(guarded_loop(fresh_file(dir, "guarded", r), items));
    reading.push_back(read_items(payload));
    command.push_back(cmd.create_many(fresh_file(dir, "cmd", r), payload, items.size()));
  }
  std::filesystem::remove_all(dir);
  const double raw_ms = median(raw), cmd_ms = median(command);
  std::printf("rows %d, runs %d (medians)\n", rows, runs);
  std::printf("bare INSERT loop:      %8.1f ms  %9.0f rows/s\n", raw_ms, rows / raw_ms * 1000);
  std::printf("guarded batch alone:   %8.1f ms\n", median(guarded));
  std::printf("reading the items:     %8.1f ms\n", median(reading));
  std::printf("db_create_many_image:  %8.1f ms  %9.0f rows/s\n", cmd_ms, rows / cmd_ms * 1000);
  // The row count cancels out of the two rates, leaving raw time over command time: 200 ms against
  // 250 ms gives 80%.
  std::printf("command rate / bare rate: %.0f%%\n", raw_ms / cmd_ms * 100);
  return 0;
}
