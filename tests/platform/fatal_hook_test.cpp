/*
 * Checks what a dying process leaves behind: one `[PANIC]` line on standard error and, when a log
 * folder is set, the same text in the log file. Each crash runs inside a death test, so the hook
 * and the log settings are installed in a child process and leave the test runner untouched.
 * Within the child the log is set up first, then the hook, then the crash. The parent matches the
 * child's error output and afterwards reads the log file it left.
 */
#include "platform/fatal_hook.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "support/temp_dir.hpp"

namespace lumora::platform {
namespace {

TEST(PanicText, PrefixesTheDescription) {
  EXPECT_EQ(panic_text("signal SIGSEGV (11)"), "[PANIC] signal SIGSEGV (11)");
  // An empty description still gives the prefix with its trailing space.
  EXPECT_EQ(panic_text(""), "[PANIC] ");
}

// Not derived from std::exception, so there is no message to report and only the type's full name
// identifies it.
struct CustomError {};

// Exceptions are thrown on threads: one escaping a thread's function ends the
// process, where one escaping the death-test statement would be caught by the
// test framework.

TEST(FatalHookDeathTest, DescribesWhatEndedTheProcess) {
  struct Case {
    const char* label;
    void (*crash)();
    const char* pattern;
  };
  const Case cases[] = {
      {"std exception in a thread",
       [] { std::thread([] { throw std::runtime_error("disk on fire"); }).join(); },
       "\\[PANIC\\] uncaught exception of type std::runtime_error: disk on fire\n"},
      {"non-std exception", [] { std::thread([] { throw CustomError{}; }).join(); },
       "\\[PANIC\\] uncaught exception of type lumora::platform::\\(anonymous namespace\\)::CustomError\n"},
      {"plain terminate", [] { std::terminate(); }, "\\[PANIC\\] terminate called without an active exception\n"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          log::Settings quiet;
          quiet.console = log::Console::None;
          (void)log::init(quiet);
          install_fatal_hook();
          c.crash();
        },
        c.pattern)
        << c.label;
  }
}

TEST(FatalHookDeathTest, ReportsOnceAndWritesTheLog) {
  // Made in the parent, which outlives the child, so the log can still be read after the crash.
  test::TempDir dir;
  EXPECT_DEATH(
      {
        log::Settings s;
        s.console = log::Console::None;
        s.dir = dir.path();
        (void)log::init(s);
        install_fatal_hook();
        std::thread([] { throw std::logic_error("bad state"); }).join();
      },
      // abort() after the report must not add a second one for SIGABRT.
      testing::AllOf(testing::ContainsRegex("\\[PANIC\\] uncaught exception of type std::logic_error: bad state\n"),
                     testing::Not(testing::HasSubstr("SIGABRT"))));

  std::ifstream in(dir / "lumora.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find("[ERROR][lumora_lib] [PANIC] uncaught exception of type std::logic_error: bad state\n"),
            std::string::npos)
      << log;
  // The log file is checked as well as the error output, because a second report could reach just
  // one of them.
  EXPECT_EQ(log.find("SIGABRT"), std::string::npos) << log;
}

}  // namespace
}  // namespace lumora::platform
