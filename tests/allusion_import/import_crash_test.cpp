// A backup import killed at any point, then run again to its end, leaves a
// whole database with each file imported once, every row's file in place
// and no copy without a row.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "allusion_import/commands.hpp"
#include "pipeline/admission.hpp"
#include "support/allusion_backup.hpp"
#include "support/temp_dir.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::allusion_import {
namespace {

namespace fs = std::filesystem;

constexpr int ALLUSION_CRASH_FILES = 600;

struct Place {
  fs::path profile, workspace, root;
};

// Creates both databases and closes them again, so that even a child killed at once leaves files
// the rerun can open.
Place make_place(const fs::path& dir) {
  Place p{dir / "profile.sqlite", dir / "ws.sqlite", dir / "content"};
  fs::create_directories(p.root);
  (void)db::WorkspaceDb::open(p.profile).value();
  (void)db::WorkspaceDb::open(p.workspace).value();
  return p;
}

// Opens the databases anew on each call, so a rerun knows what is on disk and nothing more, as a
// new process would. It also means the child makes its own SQLite connections after the fork,
// which must not be carried across one.
Result<nlohmann::ordered_json, std::string> import_at(const Place& p, const fs::path& backup) {
  auto profile = db::WorkspaceDb::open(p.profile);
  auto workspace = db::WorkspaceDb::open(p.workspace);
  if (!profile || !workspace) return err(std::string("open"));
  pipeline::AdmissionState admission;
  Mutex<pipeline::PipelineProgress> progress;
  const AllusionImportInputs in{backup.string(), "U", "W", p.root.string(), false};
  return run_allusion_import(**profile, **workspace, in, progress, admission,
                             std::make_shared<std::atomic<bool>>(false));
}

struct Outcome {
  // A count above 1 means the file was imported twice.
  std::map<std::string, int> rows_per_file;  // allusionFileId -> image rows
  std::size_t files = 0;
  std::size_t rows_without_file = 0;
};

Outcome outcome_of(const Place& p) {
  Outcome o;
  auto db = db::WorkspaceDb::open(p.workspace).value();
  auto r = db->checkout_reader().value();
  auto check = r->prepare("PRAGMA integrity_check").value();
  EXPECT_TRUE(check.step().value());
  EXPECT_EQ(check.get_text(0).value(), "ok");
  auto rows = r->prepare("SELECT path, name, json_extract(customMetadata, '$.allusionFileId') FROM entities "
                         "WHERE kind = 'file'")
                  .value();
  while (rows.step().value()) {
    ++o.rows_per_file[std::string(rows.get_text(2).value())];
    // The stored path starts with a slash. Without substr(1) it would be absolute, and joining it
    // would discard p.root.
    const fs::path file =
        p.root / std::string(rows.get_text(0).value()).substr(1) / std::string(rows.get_text(1).value());
    if (!fs::is_regular_file(file)) ++o.rows_without_file;
  }
  for (const auto& e : fs::recursive_directory_iterator(p.root)) {
    if (!e.is_regular_file()) continue;
    // Matching by prefix also takes in a folder whose name carries a suffix, so copies in a second
    // import folder would raise the count.
    const std::string top = e.path().lexically_relative(p.root).begin()->string();
    if (top.starts_with("Allusion Import") && e.path().extension() == ".png") ++o.files;
  }
  return o;
}

TEST(AllusionImportCrash, AKilledRunThenARerunEndsAsOneUninterruptedRun) {
  test::TempDir dir;
  nlohmann::json files = nlohmann::json::array();
  for (int i = 0; i < ALLUSION_CRASH_FILES; ++i) {
    const std::string rel = "set" + std::to_string(i % 7) + "/p" + std::to_string(i) + ".png";
    const fs::path src = dir / "pictures" / rel;
    fs::create_directories(src.parent_path());
    test::write_bytes(src, test::tiny_png());
    files.push_back(test::allusion_file_row("f" + std::to_string(i), "L", rel, src));
  }
  const nlohmann::json locations = nlohmann::json::array({{{"id", "L"}, {"path", (dir / "pictures").string()}}});
  const fs::path backup = test::write_allusion_backup(
      dir / "backup.json", test::allusion_envelope(files, nlohmann::json::array(), locations));

  const Place clean = make_place(dir / "clean");
  ASSERT_TRUE(import_at(clean, backup));
  const Outcome want = outcome_of(clean);
  // The reference is checked first; otherwise two equally incomplete runs would compare as equal.
  ASSERT_EQ(want.rows_per_file.size(), static_cast<std::size_t>(ALLUSION_CRASH_FILES));
  ASSERT_EQ(want.files, static_cast<std::size_t>(ALLUSION_CRASH_FILES));

  int n = 0;
  for (int delay : {0, 40, 150, 500}) {
    const Place p = make_place(dir / ("run" + std::to_string(++n)));
    const pid_t pid = ::lumora::test::fork_quiet();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child may finish before the kill, so its status is not checked. _exit keeps it from
      // running the destructor of the temporary folder, which the parent still needs.
      auto r = import_at(p, backup);
      ::_exit(r ? 0 : 3);
    }
    // A child that has already ended keeps its process id until waitpid, so the kill cannot hit
    // another process.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto rerun = import_at(p, backup);
    ASSERT_TRUE(rerun) << rerun.error();
    const Outcome got = outcome_of(p);
    EXPECT_EQ(got.rows_per_file, want.rows_per_file) << "delay " << delay;
    EXPECT_EQ(got.rows_without_file, 0u) << "delay " << delay;
    // A copy without a row, left by the killed run, would push this above 600 even with the rows
    // correct.
    EXPECT_EQ(got.files, want.files) << "delay " << delay;
  }
}

}  // namespace
}  // namespace lumora::allusion_import
