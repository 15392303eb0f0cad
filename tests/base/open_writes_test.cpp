// The run's list of open temporary writes: what a killed run left is removed
// at the next start, what a running one has open is not, an entry on a
// folder that is not there waits for a later sweep, and only our own names
// ever go.
#include "base/open_writes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/file_write.hpp"
#include "support/fork_quiet.hpp"
#include "support/temp_dir.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A child that opens its list, begins a write beside target and notes
// `also`; then it is killed (kill) or stays until its pipe closes.
struct ChildRun {
  pid_t pid = -1;
  int hold = -1;  // closing it ends a run that stays
};
ChildRun start_run(const fs::path& data, const fs::path& target, const fs::path& also, bool kill) {
  int ready[2], hold[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(hold), 0);
  const pid_t pid = ::lumora::test::fork_quiet();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    open_run_write_list(data);
    auto w = AtomicFileWrite::open(target);
    if (!w || !w->append("half")) ::_exit(3);
    if (!also.empty()) note_open_write(also);
    if (kill) ::kill(::getpid(), SIGKILL);
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c;
  if (!kill) {
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
  }
  ::close(ready[0]);
  if (kill) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  return {pid, hold[1]};
}

TEST(OpenWrites, OurTwoPatternsOnly) {
  for (std::string_view own : {".board.png.lumora-tmp-0123456789abcdef", "lumora-download-0a1b2c3d-0000-4000-8000-00000000abcd.part"})
    EXPECT_TRUE(is_own_temporary_name(own)) << own;
  for (std::string_view other : {"board.png", ".lumora-tmp-0123456789abcdef", "board.png.lumora-tmp-0123456789abcdef",
                                 ".board.png.lumora-tmp-0123456789abcde", ".board.png.lumora-tmp-0123456789abcdeg",
                                 ".eagle-pending.lumora-tmp-note", "lumora-download-notes.part",
                                 "lumora-download-0a1b2c3d-0000-4000-8000-00000000abcd.part.png"})
    EXPECT_FALSE(is_own_temporary_name(other)) << other;
}

TEST(OpenWrites, AKilledRunsSiblingsGoAtTheNextStartAndALiveRunsStay) {
  test::TempDir tmp;
  const fs::path data = tmp / "data", user = tmp / "user", later = tmp / "drive";
  fs::create_directories(data);
  fs::create_directories(user);
  std::ofstream(user / "board.png") << "old";
  std::ofstream(user / ".board.png.lumora-tmp-0123456789abcdef") << "the user's";  // never noted
  const fs::path offline = later / ".scan.png.lumora-tmp-00112233445566ff";

  // The live run starts first: the killed one's start must leave its write alone.
  ChildRun live = start_run(data, user / "live.png", {}, false);
  ChildRun killed = start_run(data, user / "board.png", offline, true);
  ASSERT_EQ(names_in(user).size(), 4u) << "the target, the user's file and two siblings";

  // A list no run holds that names what is not ours (a damaged or planted
  // one): nothing it names but our own temporary names is touched.
  std::ofstream(data / "open-writes" / "planted.list")
      << "+" << (user / "board.png").string() << "\n+" << (user / "secret.txt").string() << "\n+"
      << (user / "lumora-download-notes.part").string() << "\n";
  std::ofstream(user / "secret.txt") << "mine";
  std::ofstream(user / "lumora-download-notes.part") << "mine";

  open_run_write_list(data);  // this start
  auto after = names_in(user);
  EXPECT_EQ(after.size(), 5u);
  for (const char* kept : {"board.png", ".board.png.lumora-tmp-0123456789abcdef", "secret.txt", "lumora-download-notes.part"})
    EXPECT_TRUE(after.count(kept)) << kept;
  bool live_sibling = false;
  for (const auto& n : after) live_sibling = live_sibling || n.rfind(".live.png.lumora-tmp-", 0) == 0;
  EXPECT_TRUE(live_sibling) << "the running write keeps its sibling";
  std::ifstream target(user / "board.png");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(target)), {}), "old");

  // The folder that was not there comes back: the next sweep takes its file.
  fs::create_directories(later);
  std::ofstream(offline) << "half";
  sweep_ended_run_writes();
  EXPECT_FALSE(fs::exists(offline));

  // The live run ends without cleaning up: its sibling goes at the next sweep.
  ::close(live.hold);
  ::kill(live.pid, SIGKILL);
  ::waitpid(live.pid, nullptr, 0);
  sweep_ended_run_writes();
  EXPECT_EQ(names_in(user), (std::set<std::string>{"board.png", ".board.png.lumora-tmp-0123456789abcdef", "secret.txt",
                                                   "lumora-download-notes.part"}));
  EXPECT_EQ(names_in(data / "open-writes").size(), 1u) << "only this run's list is left";
  (void)killed;
}

}  // namespace
}  // namespace lumora
