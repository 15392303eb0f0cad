// A test that hangs would otherwise sit until CTest's shard timeout and leave
// only "Timeout" behind. After LUMORA_TEST_WATCHDOG_S seconds (default 600)
// in one test this names the test, prints every thread's stack through gdb
// when it is installed, and aborts.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

class TestWatchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit TestWatchdog(std::chrono::seconds limit) : limit_(limit) {
    std::thread([this] { watch(); }).detach();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lk(mu_);
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    started_ = std::chrono::steady_clock::now();
    running_ = true;
    ++generation_;
    cv_.notify_all();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lk(mu_);
    running_ = false;
    ++generation_;
    cv_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return running_; });
      const unsigned long long seen = generation_;
      if (cv_.wait_until(lk, started_ + limit_, [&] { return generation_ != seen; })) continue;
      std::fprintf(stderr, "\n[watchdog] %s has run for %lld s; stacks follow\n", name_.c_str(),
                   static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      // gdb runs as our child; let it attach to its parent.
      ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
      const std::string cmd = "command -v gdb >/dev/null && gdb -p " + std::to_string(::getpid()) +
                              " -batch -nx -ex 'thread apply all bt' 1>&2";
      [[maybe_unused]] const int rc = std::system(cmd.c_str());
      std::abort();
    }
  }

  std::chrono::seconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string name_;
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
  unsigned long long generation_ = 0;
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
