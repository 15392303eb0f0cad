// Crash enumeration: the process ends at every file operation of a
// snapshot, a restore and an import in turn; what it leaves is whole.
#include "base/log.hpp"
#include "crash_harness.hpp"
#include "scenarios.hpp"

namespace lumora::backup::test {
namespace {

class QuietBackup : public NoSleep {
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

class Crashes : public QuietBackup, public ::testing::WithParamInterface<std::string> {};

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

using KilledJobs = QuietBackup;

// Names in folder that hold any of the fragments.
std::vector<std::string> names_with(const fs::path& folder, std::initializer_list<std::string_view> fragments) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(folder, ec)) {
    const std::string n = f.path().filename().string();
    for (auto frag : fragments)
      if (n.find(frag) != std::string::npos) {
        out.push_back(n);
        break;
      }
  }
  return out;
}

// What a killed job leaves is gone once the workspace opens again (imports)
// or retention runs after the next snapshot (copies across volumes). Before
// 2026-12-17 both stayed for ever.
TEST_F(KilledJobs, AKilledImportLeavesNoStageOnceTheWorkspaceOpens) {
  Scenario sc;
  for (auto& s : whole_file_scenarios())
    if (s.name == "import") sc = s;
  const fs::path dir = tmp_ / "run";
  int left_behind = 0;
  enumerate_crashes(
      [&] {
        std::error_code ec;
        fs::remove_all(dir, ec);
        sc.prepare(dir);
      },
      [&] { (void)sc.action(dir); },
      [&](const CrashPoint& p) {
        SCOPED_TRACE(p.completed ? std::string("completed") : "died at call " + std::to_string(p.n));
        if (!names_with(dir / "ws", {".lumora-import-"}).empty()) ++left_behind;
        sweep_import_stages_if_idle(dir / "ws");
        EXPECT_EQ(names_with(dir / "ws", {".lumora-import-", ".part-"}), std::vector<std::string>{});
        ASSERT_EQ(integrity(live_db(dir)), "ok");
      });
  EXPECT_GT(left_behind, 0) << "no crash point fell inside the load";
}

TEST_F(KilledJobs, AKilledCopyAcrossVolumesIsRemovedByRetentionAfterTheNextSnapshot) {
  const fs::path dir = tmp_ / "run";
  const fs::path backups = dir / "ws" / WORKSPACE_BACKUPS_DIR;
  const auto request = [&] {
    SnapshotRequest r;
    r.source_db_path = live_db(dir);
    r.backups_dir = backups;
    r.staging_dir = dir / "app" / "lumora-backup-staging";
    r.device_id = "1a2b3c4d5e6f7a8b";
    return r;
  };
  // The staging folder sits on another volume: its renames into the
  // backups folder fail as across devices, so the copy goes in as a .part.
  // (A temporary renamed within the staging folder stays on its volume.)
  const FileOpHook across = [&](FileOp op, const fs::path& p) {
    const bool within = p.filename().string().find(".tmp-") != std::string::npos;
    return op == FileOp::Rename && !within && p.parent_path() == dir / "app" / "lumora-backup-staging" ? EXDEV : 0;
  };
  int partials = 0;
  enumerate_crashes(
      [&] {
        std::error_code ec;
        fs::remove_all(dir, ec);
        copy_live(dir);
      },
      [&] { (void)take_snapshot(request()); },
      [&](const CrashPoint& p) {
        SCOPED_TRACE(p.completed ? std::string("completed") : "died at call " + std::to_string(p.n));
        if (!names_with(backups, {".part-"}).empty()) ++partials;
        ASSERT_TRUE(take_snapshot(request()));
        ASSERT_TRUE(enforce_retention(backups));
        EXPECT_EQ(names_with(backups, {".part-"}), std::vector<std::string>{});
        expect_only_verified_pairs(backups, "snapshot across volumes", true);
        EXPECT_EQ(table_rows(live_db(dir)), templates().db_rows);
      },
      2000, across);
  EXPECT_GT(partials, 0) << "no crash point fell inside the copy";
}

}  // namespace
}  // namespace lumora::backup::test
