// fork() for tests that run a child (to kill it mid-run, or to exec a tool).
// The sanitizers' allocator (GCC 12) holds no lock across fork, so a child
// forked while another thread is inside it waits forever on that lock; one such
// child hung a whole test shard (2026-12-19). This waits, up to two seconds,
// until every other thread of the process sleeps, and the child dies with its
// parent, so a hang the watchdog ends leaves no child holding the test's output.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace lumora::test {

// True when no thread but the caller is running or runnable.
inline bool other_threads_sleep() {
  const std::string self = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // the thread just ended
    if (stat[close + 2] == 'R') return false;
  }
  return true;
}

inline pid_t fork_quiet() {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 2s;
  // Twice in a row: a thread between two system calls can read as asleep once.
  for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < until;) {
    quiet = other_threads_sleep() ? quiet + 1 : 0;
    if (quiet < 2) std::this_thread::sleep_for(1ms);
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
  }
  return pid;
}

}  // namespace lumora::test
