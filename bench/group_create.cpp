// A group made from many members of one folder, through the command as the
// interface sends it (the request text parsed, then
// db_create_group_from_members), against a bare prepared insert of the same
// container row and member-of links in one transaction; each on its own copy
// of one generated database, each in a forked child, so that its time and the
// resident size it leaves behind are its own.
//   group_create DIR [members] [runs] [fresh|moved]
// fresh (the default): the members are in no group yet. moved: they are all
// in one group already and move into the new one.
// DIR keeps the generated database (base-<members>.sqlite) between runs.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_common.hpp"
#include "command_host.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

namespace {

// Times the command and the bare inserts in alternating order and prints figures for each run,
// then medians. main makes the base database if its file is absent, builds the request text once,
// and before each measurement copies the base over the working file. ours and bare pass their work
// to in_fork, which hands a Figures back through a pipe. Fixed ids tie the steps together:
// member_id(i) names the same image in generate, request_text and bare, and OLD is the group that
// a moved run empties, so these must change together.
constexpr const char* WS = "W";
constexpr const char* STAMP = "2026-12-30T00:00:00.000Z";

// _Exit runs no destructors and flushes no stdio buffers, so a forked child cannot print output
// inherited from its parent a second time. A child that ends here has written nothing to the pipe,
// and the parent then stops in in_fork as well.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "group_create: %s\n", what.c_str());
  std::_Exit(1);
}

// Padding to 12 digits keeps the UUID shape and makes text order equal number order: 42 ends in
// 000000000042.
std::string member_id(long i) { return fmt::format("00000000-0000-4000-8000-{:012}", i); }

// Only an error counts as failure; whether a row came back is not looked at, as an insert returns
// none.
void step(db::Statement& st, const char* what) {
  if (auto r = st.step(); !r) die(std::string(what) + ": " + r.error().debug());
}

// One folder of `n` images; with `grouped` they are all members of one group.
void generate(const fs::path& file, long n, bool grouped) {
  fs::remove(file);
  auto db = db::WorkspaceDb::open(file);
  if (!db) die("open " + file.string() + ": " + db.error().debug());
  auto w = (*db)->lock_writer();
  if (!w) die("writer");
  db::Connection& c = **w;
  auto tx = db::Transaction::begin(c);
  if (!tx) die("transaction");
  auto st = c.prepare(db::insert_entity_sql());
  if (!st) die("prepare");
  // Reused for the folder, the images and the old group. The reset has to come before the bind,
  // since SQLite refuses to bind to a statement that was stepped and not reset.
  auto put = [&](const db::Entity& e) {
    (void)st->reset();
    if (!db::bind_entity_values(*st, e)) die("bind");
    step(*st, "insert entity");
  };
  db::Entity folder;
  folder.id = "F";
  folder.kind = db::EntityKind::Directory;
  folder.workspaceId = WS;
  folder.name = "refs";
  folder.path = "/";
  folder.createdAt = folder.updatedAt = STAMP;
  put(folder);
  for (long i = 0; i < n; ++i) {
    db::Entity e;
    e.id = member_id(i);
    e.kind = db::EntityKind::File;
    e.fileType = "image";
    e.workspaceId = WS;
    e.parentId = "F";
    e.path = "/refs";
    e.name = fmt::format("IMG_{}.jpg", i);
    e.extension = "jpg";
    e.createdAt = e.updatedAt = STAMP;
    put(e);
  }
  if (grouped) {
    db::Entity g;
    g.id = "OLD";
    g.kind = db::EntityKind::LinkContainer;
    g.workspaceId = WS;
    g.createdAt = g.updatedAt = STAMP;
    put(g);
    // The workspace is spelled out as 'W' in this SQL and must stay equal to WS.
    auto link = c.prepare(
        "INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, position, createdAt, updatedAt) VALUES (?1, 'W', "
        "?2, 'OLD', 'member-of', ?3, ?4, ?4)");
    if (!link) die("prepare link");
    for (long i = 0; i < n; ++i) {
      (void)link->reset();
      if (!(link->bind_text(1, "old-" + std::to_string(i)) && link->bind_text(2, member_id(i)) &&
            link->bind_int64(3, i) && link->bind_text(4, STAMP)))
        die("bind link");
      step(*link, "insert link");
    }
  }
  if (auto r = tx->commit(); !r) die("commit");
  (void)c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Only the main file is copied, which is why generate ends with a truncating WAL checkpoint: rows
// still in the -wal file would not reach the copy. The old -wal and -shm files must go too, or
// SQLite could pair them with the new database. copy_file fails if the target exists, so that is
// removed first.
void copy_db(const fs::path& from, const fs::path& to) {
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(to.string() + s);
  fs::copy_file(from, to);
}

// Crosses the pipe as raw bytes, so it must stay trivially copyable, with no strings or pointers.
// bare does not set anon_trimmed, which stays 0 there.
struct Figures {
  double ms = 0;
  double rss_before = 0, rss_after = 0, peak = 0, anon_after = 0, file_after = 0, anon_trimmed = 0;  // MB
  long inserted = -1;
};

double mb(long kb) { return double(kb) / 1024.0; }

// Runs work in a child and returns its figures. Since memory is measured for the whole process, a
// fresh child keeps one run's heap and mapped pages out of the next.
template <class Work>
Figures in_fork(Work work) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Figures f = work();
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  // The parent has to close its write end before reading. Otherwise a child that died without
  // writing would leave the read waiting, as a pipe reports its end only once every write end is
  // closed.
  close(fds[1]);
  Figures f;
  if (read(fds[0], &f, sizeof f) != sizeof f) die("a child gave no figures");
  close(fds[0]);
  int status = 0;
  // Reaps the child, so it has let go of the database files before the next copy replaces them.
  waitpid(pid, &status, 0);
  return f;
}

// The request as the interface sends it: one JSON text.
std::string request_text(long n) {
  // The two arrays run in parallel: member i gets link id new-i, the same id bare gives it.
  nlohmann::json members = nlohmann::json::array(), links = nlohmann::json::array();
  for (long i = 0; i < n; ++i) {
    members.push_back(member_id(i));
    links.push_back(fmt::format("new-{}", i));
  }
  const nlohmann::json container = {
      {"id", "NEW"}, {"kind", "linkContainer"}, {"workspaceId", WS}, {"createdAt", STAMP}, {"updatedAt", STAMP}};
  return nlohmann::json{{"args", {{"container", container}, {"memberIds", members}, {"linkIds", links}, {"now", STAMP}}}}
      .dump();
}

Figures ours(const fs::path& file, const std::string& text) {
  return in_fork([&] {
    CommandHost host;
    auto db = db::WorkspaceDb::open(file);
    if (!db) die("open");
    *host.app.states().get<db::WorkspaceDbState>()->cell->lock() = *db;
    // Drops the local handle, leaving the one stored in the host's state for the command.
    db->reset();
    malloc_trim(0);
    // Writing 5 resets the kernel's peak resident size to the current one, so VmHWM later covers
    // the timed work and not the setup. The temporary stream closes at the end of this statement,
    // which makes the write take effect before the first reading.
    std::ofstream("/proc/self/clear_refs") << "5";
    Figures f;
    f.rss_before = mb(status_kb("VmRSS:"));
    const auto t0 = Clock::now();
    {
      // As the transport and the command pool do: the text parsed on one
      // thread, the command run on another, which drops the request after.
      auto args = std::make_unique<nlohmann::json>(nlohmann::json::parse(text));
      // The request moves into the closure, which is mutable so that the worker can free it
      // itself. Everything else is captured by reference, which holds because join comes before
      // those variables leave scope.
      std::thread worker([&, held = std::move(args)]() mutable {
        const auto* e = host.reg.find("db_create_group_from_members");
        if (!e) die("no command");
        dispatch::Call call{"db_create_group_from_members", held.get(), &host.app, "main"};
        auto answer = e->run(call);
        if (!answer.ok) die("db_create_group_from_members: " + answer.body.substr(0, 400));
        // Counts the links the answer reports; parsing that answer falls inside the measured time.
        f.inserted = long(nlohmann::json::parse(answer.body)["linkIds"].size());
        held.reset();
      });
      worker.join();
    }
    f.ms = ms_since(t0);
    f.peak = mb(status_kb("VmHWM:"));
    f.rss_after = mb(status_kb("VmRSS:"));
    f.anon_after = mb(status_kb("RssAnon:"));
    f.file_after = mb(status_kb("RssFile:"));
    // Trimming comes after the other readings, since it would lower them. The difference is free
    // memory the allocator was holding: 120 MB before and 40 MB after means 80 MB of it.
    malloc_trim(0);
    f.anon_trimmed = mb(status_kb("RssAnon:"));
    return f;
  });
}

// The same rows with no checks: the container, then each link from one
// prepared insert; in "moved" the old links are soft-deleted by one UPDATE
// and the old group row removed first.
Figures bare(const fs::path& file, long n, bool moved) {
  return in_fork([&] {
    auto db = db::WorkspaceDb::open(file);
    if (!db) die("open");
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    Figures f;
    f.rss_before = mb(status_kb("VmRSS:"));
    const auto t0 = Clock::now();
    {
      auto w = (*db)->lock_writer();
      if (!w) die("writer");
      db::Connection& c = **w;
      // Immediate takes the write lock at the start instead of at the first write.
      auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
      if (!tx) die("transaction");
      if (moved) {
        if (!c.exec(fmt::format("UPDATE entity_link SET deletedAt = '{0}', updatedAt = '{0}' WHERE toId = 'OLD'", STAMP)) ||
            !c.exec("DELETE FROM entities WHERE id = 'OLD'"))
          die("bare move");
      }
      db::Entity g;
      g.id = "NEW";
      g.kind = db::EntityKind::LinkContainer;
      g.workspaceId = WS;
      g.createdAt = g.updatedAt = STAMP;
      auto ins = c.prepare(db::insert_entity_sql());
      if (!ins || !db::bind_entity_values(*ins, g)) die("container");
      step(*ins, "container");
      auto link = c.prepare(
          "INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, position, createdAt, updatedAt, deletedAt) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
      if (!link) die("prepare link");
      for (long i = 0; i < n; ++i) {
        (void)link->reset();
        if (!(link->bind_text(1, fmt::format("new-{}", i)) && link->bind_text(2, WS) &&
              link->bind_text(3, member_id(i)) && link->bind_text(4, "NEW") && link->bind_text(5, "member-of") &&
              link->bind_int64(6, i) && link->bind_text(7, STAMP) && link->bind_text(8, STAMP) && link->bind_null(9)))
          die("bind link");
        step(*link, "link");
      }
      // The commit is inside the timed block, and so is the release of the writer at its end.
      if (auto r = tx->commit(); !r) die("commit");
      f.inserted = n;
    }
    f.ms = ms_since(t0);
    f.peak = mb(status_kb("VmHWM:"));
    f.rss_after = mb(status_kb("VmRSS:"));
    f.anon_after = mb(status_kb("RssAnon:"));
    f.file_after = mb(status_kb("RssFile:"));
    // Comes after the last reading, so closing the database counts in neither the time nor the
    // memory.
    db->reset();
    return f;
  });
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
    std::fprintf(stderr, "usage: group_create DIR [members] [runs] [fresh|moved]\n");
    return 2;
  }
  quiet_log();
  // Line buffering shows each run's line as soon as it is done, even when output goes to a file or
  // a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path dir = argv[1];
  const long n = argc > 2 ? std::atol(argv[2]) : 100000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const bool moved = argc > 4 && std::string(argv[4]) == "moved";
  fs::create_directories(dir);
  // The name carries the count and the mode, as in base-5000.sqlite and base-5000-grouped.sqlite.
  // An existing file is reused on its name alone, so a change to generate takes effect only after
  // the old one is deleted.
  const fs::path base = dir / fmt::format("base-{}{}.sqlite", n, moved ? "-grouped" : "");
  if (!fs::exists(base)) {
    const auto t0 = Clock::now();
    generate(base, n, moved);
    std::printf("generated %s in %.1f s\n", base.c_str(), ms_since(t0) / 1000);
  }
  const fs::path work = dir / "run.sqlite";
  const std::string text = request_text(n);
  std::vector<Figures> a, b;
  for (int run = 0; run < runs; ++run) {
    const auto one = [&] {
      copy_db(base, work);
      a.push_back(ours(work, text));
    };
    const auto two = [&] {
      copy_db(base, work);
      b.push_back(bare(work, n, moved));
    };
    // Run 0 starts with the bare inserts, run 1 with the command, and so on, so that neither side
    // always gains from caches the other has warmed.
    if (run % 2) one(), two();
    else two(), one();
    std::printf("  run %d: command %.0f ms (%ld links, resident %.0f -> %.0f MB, peak %.0f MB; heap %.0f MB, mapped "
                "file %.0f MB after; heap %.0f MB once trimmed), bare %.0f ms (resident %.0f -> %.0f MB, peak %.0f MB)\n",
                run + 1, a.back().ms, a.back().inserted, a.back().rss_before, a.back().rss_after, a.back().peak,
                a.back().anon_after, a.back().file_after, a.back().anon_trimmed, b.back().ms, b.back().rss_before, b.back().rss_after,
                b.back().peak);
  }
  // Takes the median of one field by itself, so the time and the memory printed together may come
  // from different runs.
  const auto mid = [](const std::vector<Figures>& v, double Figures::*f) {
    std::vector<double> x;
    for (const auto& e : v) x.push_back(e.*f);
    return median(x);
  };
  std::printf("group of %ld members (%s, request %.1f MB): db_create_group_from_members %.0f ms, bare inserts %.0f ms, "
              "ratio %.2f; resident after the call %.0f MB (peak %.0f MB), bare %.0f MB (peak %.0f MB); medians of %d; "
              "load average %s\n",
              n, moved ? "members moved from one group" : "members in no group", double(text.size()) / 1048576.0,
              mid(a, &Figures::ms), mid(b, &Figures::ms), mid(a, &Figures::ms) / mid(b, &Figures::ms),
              mid(a, &Figures::rss_after), mid(a, &Figures::peak), mid(b, &Figures::rss_after), mid(b, &Figures::peak),
              runs, load_average().c_str());
  // Removes the working copy only; the base stays for the next start.
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(work.string() + s);
  return 0;
}
