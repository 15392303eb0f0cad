// Crash enumeration: the process ends at every file operation of a
// snapshot, a restore and an import in turn; what it leaves is whole.
#include "base/log.hpp"
#include "crash_harness.hpp"
#include "scenarios.hpp"

namespace lumora::backup::test {
namespace {

class Crashes : public NoSleep, public ::testing::WithParamInterface<std::string> {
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

TEST_P(Crashes, AtEveryFileOperation) {
  Scenario sc;
  for (auto& s : whole_file_scenarios())
    if (s.name == GetParam()) sc = s;
  const fs::path dir = tmp_ / "run";
  const int points = enumerate_crashes(
      [&] {
        std::error_code ec;
        fs::remove_all(dir, ec);
        sc.prepare(dir);
      },
      [&] { (void)sc.action(dir); },
      [&](const CrashPoint& p) {
        SCOPED_TRACE(sc.name + (p.completed ? std::string(": completed") : ": died at call " + std::to_string(p.n)));
        sc.check(dir, p.completed);
      });
  EXPECT_GT(points, 3) << sc.name;
}

INSTANTIATE_TEST_SUITE_P(Operations, Crashes, ::testing::Values("snapshot", "restore", "import", "export"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lumora::backup::test
