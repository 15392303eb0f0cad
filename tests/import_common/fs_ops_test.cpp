/*
 * Runs the guarded file operations on real temporary folders and checks their results and error
 * texts. A copy fills a temporary file in the destination's folder and renames it into place, so
 * the tests look at the destination and also for leftovers. Two tests hold the source's read, so
 * that the copy call answers while its worker is still stuck; the read must be released before the
 * cleanup can be checked.
 */
#include "import_common/fs_ops.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "support/stalling_source.hpp"
#include "support/temp_dir.hpp"

namespace lumora::import_common {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

bool has_temp_files(const fs::path& dir) {
  // Looks at the direct entries of the folder, not below them.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".eagletmp") return true;
  return false;
}

// The abandoned worker removes its temporary file once its read returns;
// nothing reaches the destination.
void expect_cleaned_up(const fs::path& dir) {
  // Polls for at least 10 seconds (1000 rounds of 10 ms), since the worker finishes at its own
  // pace after the call has returned.
  for (int i = 0; i < 1000 && has_temp_files(dir); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(has_temp_files(dir));
  EXPECT_FALSE(fs::exists(dir / "dst"));
}

pipeline::CancelToken new_token() { return std::make_shared<std::atomic<bool>>(false); }


TEST(GuardedFs, ErrorTexts) {
  EXPECT_EQ(GuardedFsError::io("worker thread panicked").text(), "io: worker thread panicked");
  EXPECT_EQ((GuardedFsError{GuardedFsError::Kind::TimedOut, {}}).text(), "timed out (drive not responding)");
  EXPECT_EQ((GuardedFsError{GuardedFsError::Kind::Cancelled, {}}).text(), "cancelled");
}

TEST(GuardedFs, ExistsAndCreatesFolderChains) {
  test::TempDir dir;
  EXPECT_TRUE(path_exists_guarded(dir.path()).value());
  EXPECT_FALSE(path_exists_guarded(dir / "missing" / "x").value());
  ASSERT_TRUE(create_dir_all_long(dir / "a" / "b" / "c"));
  ASSERT_TRUE(create_dir_all_long(dir / "a" / "b" / "c"));  // already there
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  spit(dir / "file", "x");
  auto under_file = create_dir_all_long(dir / "file" / "sub");
  ASSERT_FALSE(under_file);
  // Tests for a prefix, leaving the system's own wording open.
  EXPECT_EQ(under_file.error().text().rfind("io: ", 0), 0u);
}

TEST(GuardedFs, CopyReplacesTheDestinationThroughATemporaryFile) {
  test::TempDir dir;
  // 3145745 bytes: several megabytes and an odd number, so a copy in blocks of a power of two ends
  // with a partial block.
  const std::string big(3 * (1 << 20) + 17, 'q');
  spit(dir / "src.bin", big);
  spit(dir / "dst.bin", "old");
  ASSERT_TRUE(copy_file_guarded(dir / "src.bin", dir / "dst.bin", new_token(), 30s));
  EXPECT_EQ(slurp(dir / "dst.bin"), big);
  spit(dir / "empty", "");
  ASSERT_TRUE(copy_file_guarded(dir / "empty", dir / "empty-copy", new_token(), 30s));
  EXPECT_EQ(fs::file_size(dir / "empty-copy"), 0u);
  EXPECT_FALSE(has_temp_files(dir.path()));
}

TEST(GuardedFs, CopyFailuresLeaveTheDestinationAsItWas) {
  test::TempDir dir;
  spit(dir / "dst.bin", "old");
  // Opening a pipe that has no writer would normally block. The expected answer is an immediate
  // error, not a timeout.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path src, dst;
    std::string text;
  };
  const Case cases[] = {
      {dir / "fifo", dir / "dst.bin", "io: open src: not a regular file"},
      {dir / "missing", dir / "dst.bin", "io: open src: No such file or directory"},
      {dir / "dst.bin", dir / "no-folder" / "x", "io: create tmp: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = copy_file_guarded(c.src, c.dst, new_token(), 30s);
    ASSERT_FALSE(r) << c.src;
    EXPECT_EQ(r.error().text(), c.text);
  }
  // A folder in the destination's place makes the rename fail.
  fs::create_directories(dir / "taken" / "inner");
  auto r = copy_file_guarded(dir / "dst.bin", dir / "taken", new_token(), 30s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("io: rename: ", 0), 0u);
  EXPECT_EQ(slurp(dir / "dst.bin"), "old");
  EXPECT_FALSE(has_temp_files(dir.path()));
}

TEST(GuardedFs, StalledCopyTimesOutAndCleansUpWhenTheReadReturns) {
  test::TempDir dir;
  spit(dir / "src", "abc");
  test::StallingSource held;
  // The read is held, so the copy cannot finish and the 300 ms limit decides the result.
  auto r = copy_file_guarded(dir / "src", dir / "dst", new_token(), 300ms, {.poll = 20ms}, held.opener());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GuardedFsError::Kind::TimedOut);
  held.release();
  expect_cleaned_up(dir.path());
}

TEST(GuardedFs, CancelledCopyAnswersCancelled) {
  test::TempDir dir;
  spit(dir / "src", "abc");
  auto token = new_token();
  test::StallingSource held;
  // Cancels only after the second read was counted, so the copy is under way and not refused at
  // the start.
  std::thread canceller([&] {
    while (held.reads.load() < 2) std::this_thread::sleep_for(5ms);
    token->store(true);
  });
  // The 30 second limit is far away, which leaves the token as the reason for the early return.
  auto r = copy_file_guarded(dir / "src", dir / "dst", token, 30s, {.poll = 20ms, .cancel_grace = 50ms},
                             held.opener());
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GuardedFsError::Kind::Cancelled);
  held.release();
  expect_cleaned_up(dir.path());
}

}  // namespace
}  // namespace lumora::import_common
