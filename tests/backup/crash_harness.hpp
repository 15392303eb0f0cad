// Crash enumeration: runs an action in a forked child that ends with _exit
// at its Nth file operation, for N = 1, 2, ... until a child completes the
// action without reaching N; after every child the parent checks what the
// child left on disk. Reusable by anything that goes through FileOps.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "backup/file_ops.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::backup::test {

struct CrashPoint {
  int n = 0;            // the operation the child died at; 0: it completed
  bool completed = false;
};

// prepare(): fresh fixture before each child. action(): the work, run in
// the child only. check(point): assertions in the parent. Returns the number
// of crash points visited (the action's file-operation count). also, when
// given, runs in the child after the count for every operation that does not
// end it: a nonzero errno fails that operation (a volume that refuses
// renames, say) while the crash points still walk every step.
inline int enumerate_crashes(const std::function<void()>& prepare, const std::function<void()>& action,
                             const std::function<void(const CrashPoint&)>& check, int max_points = 2000,
                             const FileOpHook& also = {}) {
  constexpr int CRASHED = 77;
  for (int n = 1; n <= max_points; ++n) {
    prepare();
    const pid_t pid = ::lumora::test::fork_quiet();
    if (pid == 0) {
      int seen = 0;
      FileOps::set_hook_for_tests([&](FileOp op, const std::filesystem::path& p) {
        if (++seen == n) ::_exit(CRASHED);
        return also ? also(op, p) : 0;
      });
      action();
      ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
      ADD_FAILURE() << "fork/wait failed at point " << n;
      return n;
    }
    if (!WIFEXITED(status)) {
      ADD_FAILURE() << "child ended abnormally at point " << n;
      return n;
    }
    const bool completed = WEXITSTATUS(status) == 0;
    if (!completed && WEXITSTATUS(status) != CRASHED) {
      ADD_FAILURE() << "child exited with " << WEXITSTATUS(status) << " at point " << n;
      return n;
    }
    check(CrashPoint{completed ? 0 : n, completed});
    if (completed) return n - 1;
  }
  ADD_FAILURE() << "action still unfinished after " << max_points << " crash points";
  return max_points;
}

}  // namespace lumora::backup::test
