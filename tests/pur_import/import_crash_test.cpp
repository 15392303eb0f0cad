// A board import killed at any point, or cancelled while it runs, leaves a
// whole database, no canvas row without its file and no canvas file that
// does not read back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "db/canvas_shape.hpp"
#include "pipeline/admission.hpp"
#include "pur_import/commands.hpp"
#include "support/board_builders.hpp"
#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::pur_import {
namespace {

namespace fs = std::filesystem;

// The cancel test also takes this as its upper bound for the imported count, so the board and that
// check stay in step.
constexpr int CRASH_PICTURES = 60;

// Builds one SQL script and returns the bytes of the database it makes. Picture i gets a row in
// images, an item and a row in items_images, tied together by the same number.
std::vector<std::uint8_t> many_picture_board(const fs::path& at) {
  static const char* digits = "0123456789abcdef";
  std::string sql = test::board_schema_sql();
  for (int i = 1; i <= CRASH_PICTURES; ++i) {
    const auto png = test::make_png(test::noise_image(96, 64, static_cast<std::uint32_t>(i)));
    std::string hex;
    for (auto b : png) {
      hex += digits[static_cast<std::uint8_t>(b) >> 4];
      hex += digits[static_cast<std::uint8_t>(b) & 0xF];
    }
    // Thirty-two digits and the terminator. Zero padding gives each picture its own checksum of
    // full length: i = 7 becomes 31 zeros and a 7.
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032d", i);
    sql += "INSERT INTO images VALUES (" + std::to_string(i) + ", 1, 0, NULL, 'PNG', '" + hash + "', x'" + hex + "');";
    sql += test::board_item_sql(i, std::nullopt, {1, 0, 0, 1, i * 10.0, 0}, i);
    // The last row moves the picture by half its 96 x 64 size, -48 and -32, so its centre lies on
    // the item's origin.
    sql += "INSERT INTO items_images VALUES (" + std::to_string(i) + ", 0, " + std::to_string(i) + ", 0, x'" +
           test::be_doubles_hex({1, 0, 0, 0, 1, 0, -48, -32, 1}) + "', x'', 0, 0);";
  }
  return test::write_sqlite_database(at, sql);
}

struct CrashPlace {
  fs::path profile, workspace, root, board;
};

// Creating root also creates dir above it, which the board file and both databases need. The
// temporary stream closes at the end of its statement, so the board is on disk before a child
// starts.
CrashPlace make_place(const fs::path& dir, const std::vector<std::uint8_t>& board) {
  CrashPlace p{dir / "profile.sqlite", dir / "ws.sqlite", dir / "content", dir / "Board.pur"};
  fs::create_directories(p.root);
  std::ofstream(p.board, std::ios::binary)
      .write(reinterpret_cast<const char*>(board.data()), static_cast<std::streamsize>(board.size()));
  // Both databases exist, migrated, before the child opens them.
  (void)db::WorkspaceDb::open(p.profile).value();
  (void)db::WorkspaceDb::open(p.workspace).value();
  return p;
}

// Opens both databases by path on every call, so a forked child works on handles of its own and
// shares none with the parent.
Result<nlohmann::ordered_json, std::string> import_at(const CrashPlace& p, const pipeline::CancelToken& cancel) {
  auto profile = db::WorkspaceDb::open(p.profile);
  auto workspace = db::WorkspaceDb::open(p.workspace);
  if (!profile || !workspace) return err(std::string("open"));
  pipeline::AdmissionState admission;
  Mutex<pipeline::PipelineProgress> progress;
  const PurImportInputs in{p.board.string(), "U", "W", p.root.string(), false};
  return run_pur_import(**profile, **workspace, in, progress, admission, cancel);
}

// The guarantees after a kill or a cancel.
void expect_whole(const CrashPlace& p) {
  // With the first read after reopening, SQLite discards what a killed writer left uncommitted, so
  // the checks see the state a user would find at the next start.
  auto db = db::WorkspaceDb::open(p.workspace).value();
  auto r = db->checkout_reader().value();
  auto check = r->prepare("PRAGMA integrity_check").value();
  ASSERT_TRUE(check.step().value());
  EXPECT_EQ(check.get_text(0).value(), "ok");
  auto rows = r->prepare("SELECT path, name, fileType FROM entities WHERE kind = 'file'").value();
  while (rows.step().value()) {
    // The stored path starts with a slash, which is cut off because joining an absolute path would
    // throw root away: "/Board" becomes root/Board. An empty path would make substr throw.
    const fs::path file = p.root / std::string(rows.get_text(0).value()).substr(1) / std::string(rows.get_text(1).value());
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  // The directory iterator throws on a missing folder. The check runs from rows to files, so a
  // file without a row is tolerated, but a canvas file must parse even then.
  if (!fs::exists(p.root)) return;
  for (const auto& e : fs::recursive_directory_iterator(p.root)) {
    if (e.path().extension() != ".lumora-canvas") continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(db::parse_canvas_file_shape(text)) << e.path();
  }
}

TEST(BoardImportCrash, AChildKilledAtAnyPointLeavesEverythingWhole) {
  test::TempDir dir;
  const auto board = many_picture_board(dir / "board.sqlite");
  int n = 0;
  // The kill may land before the import starts, inside it or after its end. A fresh folder per
  // delay keeps one run's leftovers out of the next.
  for (int delay : {0, 5, 20, 60, 150, 400, 1000}) {
    const CrashPlace p = make_place(dir / ("run" + std::to_string(++n)), board);
    const pid_t pid = ::lumora::test::fork_quiet();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which runs no destructors, so it does not remove the TempDir
    // the parent still needs.
    if (pid == 0) {
      auto r = import_at(p, std::make_shared<std::atomic<bool>>(false));
      ::_exit(r ? 0 : 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    // Waiting first makes sure the child is gone and its file locks with it. Its status is not
    // checked, as a finished import is as good as a killed one.
    int status = 0;
    ::waitpid(pid, &status, 0);
    expect_whole(p);
  }
}

TEST(BoardImportCrash, ACancelWhileRunningStillAnswersWithItsCanvas) {
  test::TempDir dir;
  const auto board = many_picture_board(dir / "board.sqlite");
  const CrashPlace p = make_place(dir / "run", board);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel->store(true);
  });
  auto r = import_at(p, cancel);
  // Join before the first ASSERT: a failed one returns at once, and destroying a joinable thread
  // ends the whole program.
  canceller.join();
  ASSERT_TRUE(r) << r.error();
  // How many pictures get in before the cancel depends on timing, so there is only an upper bound.
  // An import that ends within 30 ms passes too.
  EXPECT_LE((*r)["imported"].get<int>(), CRASH_PICTURES);
  EXPECT_TRUE(fs::exists(p.root / "Board" / "Board.lumora-canvas"));
  expect_whole(p);
}

}  // namespace
}  // namespace lumora::pur_import
