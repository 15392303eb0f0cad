// A library import killed at any point, then run again to its end, leaves a
// whole database with each item imported once, every row's file in place
// and no temporary copy behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "eagle_import/commands.hpp"
#include "pipeline/admission.hpp"
#include "support/eagle_library.hpp"
#include "support/temp_dir.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::eagle_import {
namespace {

namespace fs = std::filesystem;

// Three batches of 200, so a kill can fall between batches as well as inside one.
constexpr int EAGLE_CRASH_ITEMS = 600;

struct EagleCrashPlace {
  fs::path profile, workspace, root, library;
};

// Creates both databases and closes them again before any fork, since an open SQLite connection
// must not be carried into a child process. Every run then starts from existing, empty files.
EagleCrashPlace make_eagle_place(const fs::path& dir, const fs::path& library) {
  EagleCrashPlace p{dir / "profile.sqlite", dir / "ws.sqlite", dir / "content", library};
  fs::create_directories(p.root);
  (void)db::WorkspaceDb::open(p.profile).value();
  (void)db::WorkspaceDb::open(p.workspace).value();
  return p;
}

// Opens its own handles and makes its own admission, progress and cancel token, so the child and
// the later run in the parent share nothing but the files on disk.
Result<nlohmann::ordered_json, std::string> eagle_import_at(const EagleCrashPlace& p) {
  auto profile = db::WorkspaceDb::open(p.profile);
  auto workspace = db::WorkspaceDb::open(p.workspace);
  if (!profile || !workspace) return err(std::string("open"));
  pipeline::AdmissionState admission;
  Mutex<pipeline::PipelineProgress> progress;
  const EagleImportInputs in{p.library.string(), false, "U", "W", p.root.string()};
  return run_eagle_import(**profile, **workspace, in, progress, admission, std::make_shared<std::atomic<bool>>(false));
}

struct EagleOutcome {
  // A count above 1 means that an item came in twice.
  std::map<std::string, int> rows_per_item;  // eagleId -> image rows
  std::size_t files = 0;                     // picture files below the root
  std::size_t temporary = 0;
  std::size_t rows_without_file = 0;
};

EagleOutcome outcome_of(const EagleCrashPlace& p) {
  EagleOutcome o;
  auto db = db::WorkspaceDb::open(p.workspace).value();
  auto r = db->checkout_reader().value();
  auto check = r->prepare("PRAGMA integrity_check").value();
  EXPECT_TRUE(check.step().value());
  // SQLite answers with the single row "ok" when it finds no damage.
  EXPECT_EQ(check.get_text(0).value(), "ok");
  auto rows = r->prepare("SELECT path, name, json_extract(customMetadata, '$.eagleId') FROM entities "
                         "WHERE kind = 'file'")
                  .value();
  while (rows.step().value()) {
    ++o.rows_per_item[std::string(rows.get_text(2).value())];
    // A row's path is its parent folder with a leading slash, which is cut so that the join stays
    // below the root.
    const fs::path file =
        p.root / std::string(rows.get_text(0).value()).substr(1) / std::string(rows.get_text(1).value());
    if (!fs::is_regular_file(file)) ++o.rows_without_file;
  }
  for (const auto& e : fs::recursive_directory_iterator(p.root)) {
    if (!e.is_regular_file()) continue;
    // The first part of the path relative to the root, which is the top folder's name.
    const std::string top = e.path().lexically_relative(p.root).begin()->string();
    if (!top.starts_with("Eagle Library")) continue;  // thumbnails and the like
    if (e.path().extension() == ".eagletmp") ++o.temporary;
    else if (e.path().extension() == ".png") ++o.files;
  }
  return o;
}

TEST(EagleImportCrash, AKilledRunThenARerunEndsAsOneUninterruptedRun) {
  test::TempDir dir;
  test::EagleLibraryWriter lib(dir / "lib", nlohmann::json::array({{{"id", "F"}, {"name", "Refs"}}}));
  // Names repeat every 50 items, so 12 items share each name in the one folder and the numbering
  // of equal names is tested too.
  for (int i = 0; i < EAGLE_CRASH_ITEMS; ++i)
    lib.add_item(test::eagle_item_id(static_cast<std::uint64_t>(i)), "p" + std::to_string(i % 50), "png",
                 {{"folders", {"F"}}});

  // An uninterrupted run sets the result that each killed and repeated run must reach.
  const EagleCrashPlace clean = make_eagle_place(dir / "clean", lib.dir());
  ASSERT_TRUE(eagle_import_at(clean));
  const EagleOutcome want = outcome_of(clean);
  ASSERT_EQ(want.rows_per_item.size(), static_cast<std::size_t>(EAGLE_CRASH_ITEMS));
  ASSERT_EQ(want.files, static_cast<std::size_t>(EAGLE_CRASH_ITEMS));

  int n = 0;
  // Milliseconds before the kill, from about the start to well into the run. On a fast machine the
  // import may already be over; the checks hold then too.
  for (int delay : {0, 30, 120, 400}) {
    const EagleCrashPlace p = make_eagle_place(dir / ("run" + std::to_string(++n)), lib.dir());
    const pid_t pid = ::lumora::test::fork_quiet();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so no destructors or exit handlers run. Otherwise its copy
    // of dir could delete the files that the parent still needs.
    if (pid == 0) {
      auto r = eagle_import_at(p);
      ::_exit(r ? 0 : 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    // The wait makes sure that the child is gone, and its file locks with it, before the parent
    // opens the same databases.
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto rerun = eagle_import_at(p);
    ASSERT_TRUE(rerun) << rerun.error();
    const EagleOutcome got = outcome_of(p);
    EXPECT_EQ(got.rows_per_item, want.rows_per_item) << "delay " << delay;
    EXPECT_EQ(got.rows_without_file, 0u) << "delay " << delay;
    EXPECT_EQ(got.temporary, 0u) << "delay " << delay;
    // A picture copied before the kill but left without a row would show here as an extra file.
    EXPECT_EQ(got.files, want.files) << "delay " << delay;
  }
}

}  // namespace
}  // namespace lumora::eagle_import
