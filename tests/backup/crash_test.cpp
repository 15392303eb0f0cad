// Crash enumeration: the process ends at every file operation of a
// snapshot, a restore and an import in turn; what it leaves is whole.
#include <csignal>

#include "backup/command_support.hpp"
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

// An export killed (SIGKILL) at either of its two final renames, or whose
// move of either file keeps failing, leaves its archive and sidecar at the
// destination together or neither, once the next start has swept the
// staging folder; an archive is never there without its sidecar. Before
// 2026-12-31 a kill between the renames, or a failed sidecar move, left the
// archive alone.
TEST_F(KilledJobs, AnExportLandsWithItsSidecarOrNotAtAll) {
  const fs::path dir = tmp_ / "run";
  const fs::path app = dir / "app";
  const fs::path staging = app / STAGING_DIR;
  const fs::path dest = dir / "out" / "backup.zip";
  const fs::path sidecar = path_with_suffix(dest, ".meta.json");
  const auto request = [&] {
    ExportRequest e;
    e.source_db = live_db(dir);
    e.destination = dest;
    e.staging_dir = staging;
    return e;
  };
  // The final renames move the staged archive and the staged sidecar.
  const auto final_rename = [&](FileOp op, const fs::path& p, std::string_view of) {
    return op == FileOp::Rename && p.parent_path() == staging && p.filename().string().ends_with(of);
  };
  const auto fresh = [&] {
    std::error_code ec;
    fs::remove_all(dir, ec);
    copy_live(dir);
  };
  for (int kill_at : {1, 2}) {
    SCOPED_TRACE("killed at final rename " + std::to_string(kill_at));
    fresh();
    const pid_t pid = ::lumora::test::fork_quiet();
    if (pid == 0) {
      int seen = 0;
      FileOps::set_hook_for_tests([&](FileOp op, const fs::path& p) {
        if ((final_rename(op, p, "-export.zip") || final_rename(op, p, "-export.zip.meta.json")) && ++seen == kill_at)
          ::kill(::getpid(), SIGKILL);
        return 0;
      });
      (void)export_workspace_ndjson(request());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the export did not reach that rename";
    if (fs::exists(dest)) {
      EXPECT_TRUE(fs::exists(sidecar)) << "an archive without its sidecar";
    }
    staging_gc(app);  // the next start
    EXPECT_EQ(fs::exists(dest), fs::exists(sidecar));
    EXPECT_EQ(names_with(staging, {"export"}), std::vector<std::string>{});
    // The same export afterwards lands whole.
    ASSERT_TRUE(export_workspace_ndjson(request()));
    EXPECT_TRUE(read_export_manifest(dest));
    EXPECT_TRUE(fs::exists(sidecar));
  }
  for (std::string_view refused : {"-export.zip", "-export.zip.meta.json"}) {
    SCOPED_TRACE(std::string("the move of the staged ") + std::string(refused) + " keeps failing");
    fresh();
    const fs::path final_path = refused == "-export.zip" ? dest : sidecar;
    {
      // The rename fails, and so does the copy beside the final name that
      // stands in for it.
      auto previous = FileOps::set_hook_for_tests([&](FileOp op, const fs::path& p) {
        const bool copy = p.native().starts_with(final_path.native() + ".part-");
        return final_rename(op, p, refused) || copy ? EACCES : 0;
      });
      EXPECT_FALSE(export_workspace_ndjson(request()));
      FileOps::set_hook_for_tests(std::move(previous));
    }
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(sidecar));
  }
}

}  // namespace
}  // namespace lumora::backup::test
