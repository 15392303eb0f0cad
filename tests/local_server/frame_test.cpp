// The request frame's connections and root lookup, and the delayed release
// of new folders from the watcher's ignore set.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/sqlite.hpp"
#include "local_server/mod.hpp"
#include "local_server/routes.hpp"
#include "db/commands/read_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using local_server::open_server_db;
using local_server::resolve_root_path;

// A profile with workspace W1 whose roots column holds `roots` (NULL for none).
fs::path profile_with_roots(const fs::path& dir, const std::optional<std::string>& roots) {
  // The statement, the writer lock and the profile handle are locals, destroyed in reverse order
  // on return, so none of them is still open when the caller reads the file through another
  // connection.
  const fs::path path = dir / "save.sqlite";
  auto profile = db::WorkspaceDb::open(path).value();
  auto w = minimal_entity("W1", db::EntityKind::Workspace);
  w.name = "Main";
  w.rootPath = "/main";
  insert(*profile, w);
  auto writer = profile->lock_writer();
  auto st = (*writer)->prepare("UPDATE entities SET roots = ?1 WHERE id = 'W1'");
  // With no roots given, ?1 stays unbound, and SQLite reads an unbound parameter as NULL.
  if (roots) {
    EXPECT_TRUE(st->bind_text(1, *roots));
  }
  EXPECT_TRUE(st->step());
  return path;
}

// A result of "/main" means the lookup fell back. The row's rootPath and the fallback argument are
// both "/main", so the test does not tell which of the two supplied it.
TEST(IntakeFrame, TheRootLookupReadsEntriesOfTwoFields) {
  struct Case {
    const char* name;
    std::optional<std::string> roots;
    std::optional<std::string> root_id;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"object with alias", R"([{"id":"R1","path":"/first"},{"id":"R2","path":"/second","alias":"Two"}])", "R2", "/second"},
      {"array of id and path", R"([["R2","/second"]])", "R2", "/second"},
      // Id, path and alias as an array: three values for a record of two.
      {"array of three", R"([["R2","/second","Two"]])", "R2", "/main"},
      {"array of one", R"([["R2"]])", "R2", "/main"},
      {"an entry without path spoils the list", R"([{"id":"R2","path":"/second"},{"id":"R3"}])", "R2", "/main"},
      {"id given twice", R"([{"id":"R2","id":"R2","path":"/second"}])", "R2", "/main"},
      {"no matching entry", R"([{"id":"R1","path":"/first"}])", "R2", "/main"},
      {"not JSON", "roots", "R2", "/main"},
      {"NULL", std::nullopt, "R2", "/main"},
      {"the workspace's own id", R"([{"id":"W1","path":"/elsewhere"}])", "W1", "/main"},
      {"no root id", R"([{"id":"R2","path":"/second"}])", std::nullopt, "/main"},
  };
  for (const auto& c : cases) {
    // A new folder for each case: W1 is inserted anew every time and must not meet the row of the
    // case before.
    TempDir dir;
    const fs::path profile = profile_with_roots(dir.path(), c.roots);
    EXPECT_EQ(resolve_root_path(profile, "W1", c.root_id, "/main"), c.want) << c.name;
  }
}

TEST(IntakeFrame, ReadConnectionsWaitForALock) {
  TempDir dir;
  const fs::path path = profile_with_roots(dir.path(), std::nullopt);
  auto conn = open_server_db(path);
  ASSERT_TRUE(conn) << conn.error();
  auto st = conn->prepare("PRAGMA busy_timeout");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step());
  EXPECT_EQ(st->get_int64(0).value(), 5000);
}

TEST(IntakeFrame, AListingMeetingAHeldLockWaitsInsteadOfFailing) {
  // A database in rollback-journal mode: an exclusive transaction keeps
  // every reader out until it ends.
  TempDir dir;
  const fs::path path = dir.path() / "save.sqlite";
  auto holder = db::Connection::open(path).value();
  ASSERT_TRUE(holder.exec("PRAGMA journal_mode=DELETE;"
                          "CREATE TABLE entities (id TEXT, kind TEXT, name TEXT, username TEXT, rootPath TEXT,"
                          " roots TEXT, deletedAt TEXT);"
                          "INSERT INTO entities (id, kind, name, rootPath) VALUES ('W1', 'workspace', 'Main', '/main');"));
  // The lock is taken on this thread before the helper starts, so it is certainly held when the
  // listing begins.
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE; UPDATE entities SET name = 'Main' WHERE id = 'W1';"));
  // COMMIT has to come from a second thread because this one is blocked in the listing. The 300 ms
  // hold is well below the 5000 ms read back in the test above.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)holder.exec("COMMIT");
  });
  auto list = local_server::load_workspace_list(path);
  // Joined before the first ASSERT: a failed ASSERT returns at once, and destroying a joinable
  // std::thread ends the process.
  release.join();
  ASSERT_TRUE(list) << list.error().status << " " << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "W1");
}

// Linux keeps one entry per thread of the process in this folder; names starting with a dot are
// skipped. The result is 0 when the folder cannot be opened.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

TEST(IntakeFrame, DelayedReleasesShareOneThread) {
  // Declared before `later`, so the mutex and the list outlive the object whose callback uses
  // them.
  std::mutex mu;
  std::vector<std::string> released;
  local_server::DelayedRelease later(std::chrono::milliseconds(50), [&](const std::string& p) {
    std::lock_guard lock(mu);
    released.push_back(p);
  });
  // Counted after the constructor, so a thread started there is already in the number and the 200
  // calls may add none.
  const std::size_t before = thread_count();
  for (int i = 0; i < 200; ++i) later.schedule("/root/folder-" + std::to_string(i));
  EXPECT_EQ(thread_count(), before);
  // Wait first, lock second: the callback takes the same mutex, so waiting while holding it would
  // never end.
  later.wait_idle();
  std::lock_guard lock(mu);
  ASSERT_EQ(released.size(), 200u);
  // In the order they were handed in.
  EXPECT_EQ(released.front(), "/root/folder-0");
  EXPECT_EQ(released.back(), "/root/folder-199");
}

TEST(IntakeFrame, ADelayedReleaseWaitsItsTime) {
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  // A plain value is enough here: it is written before the atomic flag is set and read after the
  // flag was seen set.
  std::chrono::steady_clock::time_point at;
  local_server::DelayedRelease later(std::chrono::milliseconds(200), [&](const std::string&) {
    at = std::chrono::steady_clock::now();
    done = true;
  });
  // The start time was taken before this call, so the measured span covers the whole delay and
  // cannot come out shorter than it.
  later.schedule("/root/new");
  later.wait_idle();
  ASSERT_TRUE(done);
  // Never early (a lower bound only: nothing here is timed against a target).
  EXPECT_GE(at - start, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace lumora::test
