// Fault scripts: every file operation of a snapshot, export, import,
// restore and retention sweep fails once in turn, with each of the errors a
// disk or a busy file gives; the operation answers clearly and loses nothing.
#include <cerrno>

#include "base/log.hpp"
#include "scenarios.hpp"

namespace lumora::backup::test {
namespace {

class FaultScripts : public NoSleep, public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override {
    NoSleep::SetUp();
    (void)templates();
    log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
  }
  void TearDown() override {
    log::set_test_sink(nullptr);
    NoSleep::TearDown();
  }
};

TEST_P(FaultScripts, EveryCallFailsInTurn) {
  const Scenario sc = whole_file_scenarios()[GetParam()];
  int total = 0;
  {
    const fs::path dir = tmp_ / "clean";
    sc.prepare(dir);
    bool ok = false;
    total = count_file_ops([&] { ok = sc.action(dir); });
    ASSERT_TRUE(ok) << sc.name << " fails without faults";
    sc.check(dir, true);
  }
  ASSERT_GT(total, 0) << sc.name;
  int run = 0;
  for (int code : {EBUSY, EXDEV, EACCES, ENOSPC, EIO}) {
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(sc.name + ": " + std::strerror(code) + " at call " + std::to_string(n));
      const fs::path dir = tmp_ / ("r" + std::to_string(++run));
      sc.prepare(dir);
      bool ok = false;
      {
        FaultScript fault(n, code);
        ok = sc.action(dir);
      }
      sc.check(dir, ok);
      std::error_code ec;
      fs::remove_all(dir, ec);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultScripts, ::testing::Range<std::size_t>(0, 5),
                         [](const auto& info) { return whole_file_scenarios()[info.param].name; });

// A fault that never clears (a disk gone bad): still nothing lost.
TEST_P(FaultScripts, PersistentFaultLosesNothing) {
  const Scenario sc = whole_file_scenarios()[GetParam()];
  for (int n : {1, 3, 6, 10}) {
    SCOPED_TRACE(sc.name + ": EIO from call " + std::to_string(n));
    const fs::path dir = tmp_ / ("p" + std::to_string(n));
    sc.prepare(dir);
    bool ok = false;
    {
      FaultScript fault(n, EIO, std::nullopt, 1'000'000);
      ok = sc.action(dir);
    }
    sc.check(dir, ok);
  }
}

}  // namespace
}  // namespace lumora::backup::test
