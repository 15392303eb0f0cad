// A test that hangs would otherwise sit until CTest's shard timeout and leave
// only "Timeout" behind. After LUMORA_TEST_WATCHDOG_S seconds (default 600)
// in one test this names the test, prints every thread's stack through gdb
// when it is installed (into LUMORA_TEST_WATCHDOG_LOG when set), and aborts.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The watched state is never freed: gtest deletes its listeners at exit,
// while the watching thread still waits on this state.
struct WatchedTest {
  std::mutex mu;
  std::condition_variable cv;
  std::string name;
  std::chrono::steady_clock::time_point started;
  bool running = false;
  unsigned long long generation = 0;
};

void watch(WatchedTest& w, std::chrono::seconds limit) {
  std::unique_lock lk(w.mu);
  for (;;) {
    w.cv.wait(lk, [&] { return w.running; });
    const unsigned long long seen = w.generation;
    if (w.cv.wait_until(lk, w.started + limit, [&] { return w.generation != seen; })) continue;
    std::fprintf(stderr, "\n[watchdog] %s has run for %lld s; printing its stacks\n", w.name.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // Where a runner retries a hung shard, its stacks must outlive the retry.
    std::string to = "1>&2";
    if (const char* log = std::getenv("LUMORA_TEST_WATCHDOG_LOG"); log && *log) {
      if (std::FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "[watchdog] %s has run for %lld s\n", w.name.c_str(), static_cast<long long>(limit.count()));
        std::fclose(f);
      }
      to = ">> '" + std::string(log) + "' 2>&1";
    }
    // gdb runs as our child; let it attach to its parent.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // The test's own children too (a forked child can be what hangs); they die
    // with this process.
    std::string pids = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      // Processes only: /proc/net/stat is a folder, and reading one throws.
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      long ppid = 0;
      if (rest >> state >> ppid && ppid == ::getpid()) pids += " " + e.path().filename().string();
    }
    const std::string cmd = "command -v gdb >/dev/null && for p in " + pids + "; do echo \"[watchdog] stacks of $p\"; gdb -p $p" +
                            " -batch -nx -ex 'thread apply all bt'; done " + to;
    [[maybe_unused]] const int rc = std::system(cmd.c_str());
    std::abort();
  }
}

class TestWatchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit TestWatchdog(std::chrono::seconds limit) : w_(*new WatchedTest) {
    std::thread([&w = w_, limit] { watch(w, limit); }).detach();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lk(w_.mu);
    w_.name = std::string(info.test_suite_name()) + "." + info.name();
    w_.started = std::chrono::steady_clock::now();
    w_.running = true;
    ++w_.generation;
    w_.cv.notify_all();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lk(w_.mu);
    w_.running = false;
    ++w_.generation;
    w_.cv.notify_all();
  }

 private:
  WatchedTest& w_;
};

std::chrono::seconds test_watchdog_limit() {
  const char* v = std::getenv("LUMORA_TEST_WATCHDOG_S");
  const long s = v ? std::strtol(v, nullptr, 10) : 600;
  return std::chrono::seconds(s > 0 ? s : 600);
}

// Death tests fork the binary; the watchdog thread does not survive the fork,
// and the listener only ever reads from the parent.
const bool test_watchdog_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog(test_watchdog_limit()));
  return true;
}();

}  // namespace
