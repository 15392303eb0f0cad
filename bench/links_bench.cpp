// Links and the workspace graph on the generated workspace of
// workspace_gen.hpp (100,000 entities, 10,000 links, 500 groups), each
// figure through the dispatcher against its reference in the same run:
//   links_bench DIR [runs] [writes|batch|peak]
// DIR keeps links.sqlite (a copy of search_bench's search.sqlite when that
// is there) and the canvas tree between runs.
//   - graph skeleton with its JSON against `sqlite3 -json` running the same
//     node, link and tag queries; subgraphs of depth 3 around random images;
//   - 10,000 links in one db_create_links_many against a bare prepared
//     insert loop of the same rows in one transaction;
//   - 100,000 links deleted in one db_delete_links against their creation
//     in one db_create_links_many;
//   - the placed-in-canvas backfill over 2,000 canvas files of 20 placements
//     against `cat` of the files plus bare inserts of the same links, one
//     transaction per canvas as the backfill commits;
//   - peak memory of the skeleton answer, in a forked child, with the part
//     that is the database file's mapping shown apart;
//   - db_get_link_membership_for_entities of 10,000 ids against the shell
//     running the same three indexed SELECTs over the same ids.
// Rows a run writes are removed after it, so every run starts alike. Every
// failure says what failed; stdout is line-buffered, so the figures printed
// before whatever ends a run are out.
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "app/shell.hpp"
#include "base/uuid.hpp"
#include "bench_common.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "dispatch/dispatcher.hpp"
#include "links/graph.hpp"
#include "links/link_backfill.hpp"
#include "platform/host.hpp"
#include "workspace_gen.hpp"

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* WS = "ws-1";
constexpr const char* STAMP = "2026-12-16T00:00:00.000Z";
constexpr std::string_view LINK_INSERT =
    "INSERT OR IGNORE INTO entity_link (id, workspaceId, fromId, toId, kind, position, createdAt, updatedAt) VALUES (?1, ?2, "
    "?3, ?4, ?5, NULL, ?6, ?6)";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "links_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T, class E>
T must(Result<T, E> r, const std::string& what) {
  if (!r) {
    if constexpr (std::is_same_v<E, db::DbError>) die(what + ": " + r.error().debug());
    else die(what + ": " + std::string(r.error()));
  }
  return std::move(r).value();
}

std::string with_workspace(std::string_view sql) {
  std::string out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql.compare(i, 2, "?1") == 0) out += "'ws-1'", ++i;
    else out += sql[i];
  }
  return out + ";";
}

struct Commands {
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  Commands(std::shared_ptr<db::WorkspaceDb> ws, std::shared_ptr<db::WorkspaceDb> profile) {
    app::register_all_commands(reg);
    app.states().emplace<app::AppState>();
    app.states().emplace<db::WorkspaceDbState>();
    app.states().emplace<db::ProfileDbState>();
    *app.states().get<db::WorkspaceDbState>()->cell->lock() = std::move(ws);
    *app.states().get<db::ProfileDbState>()->cell->lock() = std::move(profile);
  }
  // The answer's body; exits on a failed command.
  std::string call(const std::string& name, nlohmann::json payload, double& ms) {
    std::promise<dispatch::Answer> p;
    auto f = p.get_future();
    dispatch::CommandRequest req{name, std::move(payload), "main", [&p](dispatch::Answer a) { p.set_value(std::move(a)); }};
    auto t0 = Clock::now();
    if (!dispatcher.dispatch(req)) die("no command " + name);
    auto a = f.get();
    ms = ms_since(t0);
    if (!a.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), a.body.c_str());
      std::exit(1);
    }
    return std::move(a.body);
  }
};

void exec(db::WorkspaceDb& db, const std::string& sql) {
  auto w = must(db.lock_writer(), "writer");
  if (auto r = w->exec(sql); !r) die(sql + ": " + r.error().debug());
}

double spawn_wait(std::vector<std::string> args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  auto t0 = Clock::now();
  if (const int e = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ); e != 0)
    die(fmt::format("cannot start {} with {} arguments: {}", args[0], args.size() - 1, std::strerror(e)));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) die(fmt::format("waiting for {}: {}", args[0], std::strerror(errno)));
  const double ms = ms_since(t0);
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(fmt::format("{} ended with status {}", args[0], status));
  return ms;
}

// A bare prepared insert of each (id, from, to, kind) row, `per` rows per
// transaction; a pair the generator already linked is ignored, as the
// backfill skips it.
double bare_inserts(db::WorkspaceDb& db, const std::vector<std::array<std::string, 4>>& rows, std::size_t per) {
  auto t0 = Clock::now();
  auto w = must(db.lock_writer(), "writer");
  db::Connection& c = *w;
  auto st = must(c.prepare(LINK_INSERT), "bare insert");
  for (std::size_t at = 0; at < rows.size(); at += per) {
    auto tx = must(db::Transaction::begin(c), "bare insert transaction");
    for (std::size_t i = at; i < std::min(rows.size(), at + per); ++i) {
      const auto& r = rows[i];
      (void)st.reset();
      if (!(st.bind_text(1, r[0]) && st.bind_text(2, WS) && st.bind_text(3, r[1]) && st.bind_text(4, r[2]) &&
            st.bind_text(5, r[3]) && st.bind_text(6, STAMP)))
        die("bare insert: bind");
      if (auto done = st.step(); !done) die("bare insert: " + done.error().debug());
    }
    if (auto done = tx.commit(); !done) die("bare insert commit: " + done.error().debug());
  }
  return ms_since(t0);
}

long status_kb_of(const std::string& status, const char* key) {
  const auto at = status.find(key);
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + std::strlen(key), nullptr, 10);
}

std::string read_status() {
  std::ifstream f("/proc/self/status");
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Peak resident memory of `work` beyond what the process held before it,
// in a forked child (only this thread lives on in it), and how the
// resident memory grew with the answer still held: heap (RssAnon) and the
// database file's mapping (RssFile). The warm-up's freed heap is given back
// first, so the answer's pages are counted where they are touched.
struct Peak {
  double peak = -1, anon = -1, file = -1, mapped = -1;  // MB
};
template <class Warm, class Work>
Peak peak_of(Warm warm, Work work) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    warm();
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::string before = read_status();
    const auto held = work();
    const std::string after = read_status();
    const auto mb = [](long kb) { return double(kb) / 1024.0; };
    Peak p;
    p.peak = mb(status_kb_of(after, "VmHWM:") - status_kb_of(before, "VmRSS:"));
    p.anon = mb(status_kb_of(after, "RssAnon:") - status_kb_of(before, "RssAnon:"));
    p.file = mb(status_kb_of(after, "RssFile:") - status_kb_of(before, "RssFile:"));
    p.mapped = mb(status_kb_of(before, "RssFile:"));
    (void)held;
    (void)!write(fds[1], &p, sizeof p);
    _exit(0);
  }
  close(fds[1]);
  Peak p;
  if (read(fds[0], &p, sizeof p) != sizeof p) die("the memory child gave no figure");
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return p;
}

double cpu_ms(const rusage& u) {
  return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0) +
         (double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0);
}
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_ms(u);
}

// `sqlite3 <args> FILE <after>` with its output to /dev/null: wall and
// processor milliseconds.
std::pair<double, double> shell_ms(const fs::path& file, const std::vector<std::string>& args,
                                   const std::vector<std::string>& after) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {"sqlite3"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(file.string());
  all.insert(all.end(), after.begin(), after.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const auto t0 = Clock::now();
  if (const int e = posix_spawnp(&pid, "sqlite3", &fa, nullptr, argv.data(), environ); e != 0)
    die(fmt::format("cannot start sqlite3: {}", std::strerror(e)));
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) die(fmt::format("waiting for sqlite3: {}", std::strerror(errno)));
  const double ms = ms_since(t0);
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(fmt::format("sqlite3 ended with status {}", status));
  return {ms, cpu_ms(u)};
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: links_bench DIR [runs]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // "writes" as third argument: only the link creation and the backfill.
  // "batch": only the 10,000 links in one call and the bare loop (for a profile).
  const bool only_batch = argc > 3 && std::string(argv[3]) == "batch";
  const bool graphs = !(argc > 3 && std::string(argv[3]) == "writes") && !only_batch;
  // "peak" as third argument: only the skeleton's timing and memory.
  const bool only_peak = argc > 3 && std::string(argv[3]) == "peak";
  // "membership": only the membership of 10,000 ids against the shell.
  const bool only_membership = argc > 3 && std::string(argv[3]) == "membership";
  fs::create_directories(dir);
  const auto file = dir / "links.sqlite";
  const auto tree = dir / "tree";
  if (!fs::exists(file) && fs::exists(dir / "search.sqlite")) {
    // search_bench's workspace comes from the same generator with the same parameters.
    fs::copy_file(dir / "search.sqlite", file);
    std::printf("copied %s from search.sqlite\n", file.c_str());
  } else if (!fs::exists(file)) {
    auto t0 = Clock::now();
    generate_workspace(file, WorkspaceSpec{});
    std::printf("generated %s in %.1f s\n", file.c_str(), ms_since(t0) / 1000);
  }
  // Each figure line is out as soon as it is printed, whatever ends the run.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto db = must(db::WorkspaceDb::open(file), "open " + file.string());
  const fs::path profile_file = dir / "profile.sqlite";
  fs::remove(profile_file);
  fs::remove(dir / "profile.sqlite-wal");
  fs::remove(dir / "profile.sqlite-shm");
  auto profile = must(db::WorkspaceDb::open(profile_file), "open " + profile_file.string());
  {
    db::Entity w;
    w.id = WS;
    w.kind = db::EntityKind::Workspace;
    w.name = "bench";
    w.rootPath = tree.string();
    w.roots = nlohmann::json::array({{{"id", WS}, {"path", tree.string()}, {"alias", nullptr}}}).dump();
    w.createdAt = w.updatedAt = STAMP;
    auto c = must(profile->lock_writer(), "profile writer");
    auto st = must(c->prepare(db::insert_entity_sql()), "profile insert");
    if (!db::bind_entity_values(st, w) || !st.step()) die("profile insert: the workspace row");
  }

  // The canvas files: 20 placements of random images each, under the
  // canvases' own paths.
  SplitMix r(11);
  auto canvases = must(links::list_canvas_files(*db, WS), "canvas list");
  std::vector<std::string> canvas_files;
  std::vector<std::array<std::string, 4>> placements;
  for (const auto& c : canvases) {
    const auto path = must(links::canvas_file_path(tree, c.path, c.name), "canvas path of " + c.id);
    nlohmann::json elements = nlohmann::json::array();
    const long first = r.below(90000);
    for (long k = 0; k < 20; ++k)  // 20 distinct images
      elements.push_back(
          {{"type", "image"}, {"imageEntityId", bench_id('i', (first + k * 4099) % 90000)}, {"x", k * 10}, {"y", 0}});
    if (!fs::exists(path)) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << nlohmann::json{{"elements", elements}, {"v", 2}}.dump();
    }
    canvas_files.push_back(path.string());
  }
  // The placements as the files hold them, for the bare reference.
  for (std::size_t k = 0; k < canvas_files.size(); ++k) {
    std::ifstream in(canvas_files[k]);
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("elements")) die(canvas_files[k] + ": not a canvas of this benchmark");
    for (const auto& e : doc["elements"])
      placements.push_back({"", e["imageEntityId"], canvases[k].id, "placed-in-canvas"});
  }

  Commands cmd(db, profile);
  const nlohmann::json graph_args = {{"args", {{"workspaceId", WS}}}};
  std::string shell_sql;
  for (const auto sql : links::GRAPH_NODES_SQL) shell_sql += with_workspace(sql);
  shell_sql += with_workspace(links::GRAPH_LINKS_SQL) + with_workspace(links::GRAPH_TAGS_SQL);

  // 0. Membership of 10,000 ids (every ninth image, so the groups' members
  // and cross-references among them), interleaved with the shell.
  if (graphs || only_membership) {
    nlohmann::json ids = nlohmann::json::array();
    std::string list;
    for (long i = 0; i < 10000; ++i) {
      ids.push_back(bench_id('i', (i * 9) % 90000));
      list += (i ? ",'" : "'") + ids.back().get<std::string>() + "'";
    }
    const fs::path sql_file = dir / "membership.sql";
    std::ofstream(sql_file) << "SELECT DISTINCT fromId FROM entity_link WHERE fromId IN (" << list
                            << ") AND kind = 'member-of' AND deletedAt IS NULL;\n"
                            << "SELECT DISTINCT fromId AS id FROM entity_link WHERE fromId IN (" << list
                            << ") AND kind = 'cross-ref' AND deletedAt IS NULL;\n"
                            << "SELECT DISTINCT toId AS id FROM entity_link WHERE toId IN (" << list
                            << ") AND kind = 'cross-ref' AND deletedAt IS NULL;\n";
    // The statements as they were until 2026-12-29: ?1 .. ?n, through a
    // pooled reader's statement cache.
    const auto numbered = [&] {
      auto t0 = Clock::now();
      auto reader = must(db->checkout_reader(), "numbered reader");
      db::Connection& c = *reader;
      std::string marks;
      for (long i = 0; i < 10000; ++i) marks += (i ? ", ?" : "?") + std::to_string(i + 1);
      std::size_t rows = 0;
      for (const char* shape : {"SELECT DISTINCT fromId FROM entity_link WHERE fromId IN ({}) AND kind = 'member-of' AND deletedAt IS NULL",
                                "SELECT DISTINCT fromId AS id FROM entity_link WHERE fromId IN ({}) AND kind = 'cross-ref' AND deletedAt IS NULL",
                                "SELECT DISTINCT toId AS id FROM entity_link WHERE toId IN ({}) AND kind = 'cross-ref' AND deletedAt IS NULL"}) {
        auto st = must(c.prepare_cached(fmt::format(fmt::runtime(shape), marks)), "numbered prepare");
        for (int k = 0; k < 10000; ++k)
          if (!st.bind_text(k + 1, ids[std::size_t(k)].get<std::string>())) die("numbered bind");
        for (;;) {
          auto more = must(st.step(), "numbered step");
          if (!more) break;
          ++rows;
        }
      }
      (void)rows;
      return ms_since(t0);
    };
    std::vector<double> ours, shell, before;
    std::size_t flagged = 0;
    for (int i = 0; i < runs; ++i) {
      double ms = 0;
      const auto body = cmd.call("db_get_link_membership_for_entities", {{"ids", ids}}, ms);
      flagged = nlohmann::json::parse(body).size();
      ours.push_back(ms);
      shell.push_back(shell_ms(file, {}, {".read " + sql_file.string()}).first);
      before.push_back(numbered());
    }
    std::printf("membership of 10,000 ids (%zu flagged): %.1f ms, sqlite3 %.1f ms, ratio %.2f; the numbered "
                "statements of before %.1f ms (medians of %d); load average %s\n",
                flagged, median(ours), median(shell), median(ours) / median(shell), median(before), runs,
                load_average().c_str());
  }
  if (only_membership) return 0;

  // 1. Graph skeleton, interleaved with the shell.
  if (graphs) {
    std::vector<double> ours, shell, ours_cpu, shell_cpu;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
      double ms = 0;
      const double cpu0 = process_cpu_ms();
      bytes = cmd.call("db_get_workspace_graph_skeleton", graph_args, ms).size();
      ours_cpu.push_back(process_cpu_ms() - cpu0);
      ours.push_back(ms);
      const auto [wall, cpu] = shell_ms(file, {"-json"}, {shell_sql});
      shell.push_back(wall);
      shell_cpu.push_back(cpu);
    }
    std::printf("graph skeleton (%zu bytes of JSON): %.1f ms, sqlite3 -json %.1f ms, ratio %.2f (medians of %d); "
                "load average %s\n",
                bytes, median(ours), median(shell), median(ours) / median(shell), runs, load_average().c_str());
    std::printf("  processor time: %.1f ms, sqlite3 -json %.1f ms, ratio %.2f (medians)\n", median(ours_cpu),
                median(shell_cpu), median(ours_cpu) / median(shell_cpu));
    // The command's path; the whole-graph records give the same text. Each
    // read connection maps the database file itself and they take turns, so
    // the warm-up reads through every one of them: the mapped file is the
    // open database's, not the answer's.
    std::vector<Peak> peaks;
    for (int i = 0; i < runs; ++i)
      peaks.push_back(peak_of(
          [&] {
            for (std::size_t k = 0; k < db->reader_count(); ++k)
              (void)must(links::workspace_graph_json(*db, WS), "skeleton");
          },
          [&] { return must(links::workspace_graph_json(*db, WS), "skeleton"); }));
    {
      const auto whole = must(links::load_workspace_graph(*db, WS), "whole graph");
      std::string want;
      links::append_graph_json(whole, want);
      const bool same = must(links::workspace_graph_json(*db, WS), "skeleton") == want;
      std::size_t cuts = 0, equal = 0;
      for (long i = 0; i < 20; ++i, ++cuts) {
        const std::string focal = bench_id('i', (i * 4507) % 90000);
        std::string cut;
        links::append_graph_json(links::build_subgraph(whole, focal, 3), cut);
        equal += must(links::subgraph_json(*db, WS, focal, 3), "subgraph") == cut;
      }
      std::printf("  same text as the whole-graph records: skeleton %s, subgraphs of depth 3 %zu of %zu\n",
                  same ? "yes" : "NO", equal, cuts);
    }
    const double mb = double(bytes) / (1024.0 * 1024.0);
    const auto mid = [&](double Peak::*f) {
      std::vector<double> v;
      for (const auto& p : peaks) v.push_back(p.*f);
      return median(v);
    };
    std::printf("  peak beyond the open database: %.1f MB; bound 2 x %.1f MB + 32 MB = %.1f MB (median of %d)\n",
                mid(&Peak::peak), mb, 2 * mb + 32, runs);
    std::printf("    with the answer held: heap +%.1f MB, database mapping +%.1f MB; the warm-up's mapping %.1f MB "
                "(%zu read connections)\n",
                mid(&Peak::anon), mid(&Peak::file), mid(&Peak::mapped), db->reader_count());
  }

  if (only_peak) return 0;

  // 2. Subgraphs of depth 3 around random images.
  if (graphs) {
    std::vector<double> t, nodes, edges;
    for (int i = 0; i < 10 * runs; ++i) {
      double ms = 0;
      const auto body = cmd.call(
          "db_get_subgraph",
          {{"args", {{"workspaceId", WS}, {"focalId", bench_id('i', r.below(90000))}, {"degrees", 3}}}}, ms);
      t.push_back(ms);
      const auto g = nlohmann::json::parse(body);
      nodes.push_back(double(g["nodes"].size()));
      edges.push_back(double(g["edges"].size()));
    }
    std::printf("subgraph of depth 3: p50 %.1f ms, p95 %.1f ms (%zu requests; median %.0f nodes, %.0f edges); load "
                "average %s\n",
                percentile(t, 0.5), percentile(t, 0.95), t.size(), median(nodes), median(edges),
                load_average().c_str());
  }

  // 3. 10,000 links in one call against the bare loop; runs alternate.
  {
    std::vector<double> ours, bare;
    for (int run = 0; run < runs; ++run) {
      std::vector<std::array<std::string, 4>> rows;
      nlohmann::json list = nlohmann::json::array();
      for (long i = 0; i < 10000; ++i) {
        const long from = (i * 9 + run) % 90000, to = (from + 1 + r.below(89999)) % 90000;
        rows.push_back({fmt::format("bench-{}-{}", run, i), bench_id('i', from), bench_id('i', to), "references"});
        list.push_back({{"id", rows.back()[0]},
                        {"workspaceId", WS},
                        {"fromId", rows.back()[1]},
                        {"toId", rows.back()[2]},
                        {"kind", "references"},
                        {"createdAt", STAMP},
                        {"updatedAt", STAMP}});
      }
      const auto one = [&] {
        double ms = 0;
        const auto body = cmd.call("db_create_links_many", {{"workspaceId", WS}, {"links", list}}, ms);
        if (nlohmann::json::parse(body)["inserted"] != 10000) std::fprintf(stderr, "  (some skipped: %s)\n", body.c_str());
        ours.push_back(ms);
        exec(*db, "DELETE FROM entity_link WHERE id LIKE 'bench-%'");
      };
      const auto two = [&] {
        bare.push_back(bare_inserts(*db, rows, rows.size()));
        exec(*db, "DELETE FROM entity_link WHERE id LIKE 'bench-%'");
      };
      if (run % 2) one(), two();
      else two(), one();
    }
    std::printf("10,000 links: db_create_links_many %.1f ms, bare insert loop %.1f ms; rate %.0f%% of bare "
                "(medians of %d); load average %s\n",
                median(ours), median(bare), median(bare) / median(ours) * 100, runs, load_average().c_str());
  }

  if (only_batch) return 0;

  // 3b. 100,000 links deleted in one db_delete_links against the same
  // 100,000 created in one db_create_links_many, in the same run.
  {
    std::vector<double> create, remove;
    for (int run = 0; run < runs; ++run) {
      nlohmann::json list = nlohmann::json::array(), ids = nlohmann::json::array();
      for (long i = 0; i < 100000; ++i) {
        const long from = i % 90000, to = (from + 1 + i / 90000) % 90000;
        ids.push_back(fmt::format("bench-del-{}-{}", run, i));
        list.push_back({{"id", ids.back()},
                        {"workspaceId", WS},
                        {"fromId", bench_id('i', from)},
                        {"toId", bench_id('i', to)},
                        {"kind", "references"},
                        {"createdAt", STAMP},
                        {"updatedAt", STAMP}});
      }
      double ms = 0;
      const auto made = cmd.call("db_create_links_many", {{"workspaceId", WS}, {"links", list}}, ms);
      create.push_back(ms);
      const auto gone = cmd.call("db_delete_links", {{"linkIds", ids}, {"now", STAMP}}, ms);
      remove.push_back(ms);
      if (gone != nlohmann::json::parse(made)["inserted"].dump())
        std::fprintf(stderr, "  (created %s, deleted %s)\n", made.c_str(), gone.c_str());
      exec(*db, "DELETE FROM entity_link WHERE id LIKE 'bench-del-%'");
    }
    std::printf("100,000 links: db_create_links_many %.1f ms, db_delete_links %.1f ms; deletion %.2fx the creation "
                "(medians of %d); load average %s\n",
                median(create), median(remove), median(remove) / median(create), runs, load_average().c_str());
  }

  // 4. The backfill against cat + bare inserts, per canvas transactions.
  {
    const std::string clear = "DELETE FROM entity_link WHERE kind = 'placed-in-canvas' AND createdAt >= '2026'";
    std::vector<std::string> cat_args = {"cat"};
    cat_args.insert(cat_args.end(), canvas_files.begin(), canvas_files.end());
    (void)spawn_wait(cat_args);  // page cache warm for both sides
    std::vector<double> ours, cat, inserts;
    std::string report;
    for (int run = 0; run < runs; ++run) {
      for (auto& p : placements) p[0] = new_uuid_v4();
      const auto one = [&] {
        double ms = 0;
        report = cmd.call("db_run_placed_in_canvas_backfill",
                          {{"workspaceId", WS}, {"workspaceRoot", tree.string()}, {"force", true}}, ms);
        ours.push_back(ms);
        exec(*db, clear);
      };
      const auto two = [&] {
        cat.push_back(spawn_wait(cat_args));
        inserts.push_back(bare_inserts(*db, placements, 20));
        exec(*db, clear);
      };
      if (run % 2) one(), two();
      else two(), one();
    }
    const double ref = median(cat) + median(inserts);
    std::printf("backfill over %zu canvases (%s): %.1f ms; cat %.1f ms + bare inserts %.1f ms = %.1f ms; ratio %.2f "
                "(medians of %d)\n",
                canvas_files.size(), report.c_str(), median(ours), median(cat), median(inserts), ref,
                median(ours) / ref, runs);
  }
  return 0;
}
