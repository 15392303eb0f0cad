// The per-file copy workers of both library imports, on their own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "eagle_import/items.hpp"
#include "import_common/copy_workers.hpp"
#include "support/eagle_library.hpp"
#include "support/stalling_source.hpp"
#include "support/temp_dir.hpp"

namespace lumora::eagle_import {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs copy_eagle_item and copy_allusion_file directly on files in a temporary directory and reads
// the variant each returns: copied, failed or skipped. token and job_for build the inputs, and
// no_temp_left checks that no temporary file outlives a copy. Only the stall test replaces the
// file operations, within a scope, so that a source that does not answer can be imitated without a
// real drive.
pipeline::CancelToken token(bool raised = false) { return std::make_shared<std::atomic<bool>>(raised); }

// Polls up to 300 times, 10 ms apart, so a temporary file removed within about three seconds of
// the copy's return still counts as gone. Only direct entries of the directory are looked at, not
// its subfolders.
bool no_temp_left(const fs::path& dir) {
  for (int i = 0; i < 300; ++i) {
    bool any = false;
    for (const auto& e : fs::directory_iterator(dir)) any = any || e.path().extension() == ".eagletmp";
    if (!any) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The fixed "I1" and "F" are what the tests look for in the results. libraryPath is left as it is
// by default; the link test sets it itself.
EagleCopyJob job_for(const fs::path& src, const fs::path& dst) {
  EagleCopyJob job;
  job.item.id = "I1";
  job.item.tags = {"t"};
  job.folderId = "F";
  job.folderPath = "/Eagle Library";
  job.fileName = dst.filename().string();
  job.sourcePath = src;
  job.destPath = dst;
  return job;
}

TEST(ImportCopyWorkers, EagleCopyReadsTheCopysFacts) {
  test::TempDir dir;
  test::write_bytes(dir / "src.png", test::tiny_png());
  test::write_bytes(dir / "notapicture.png", "hello");
  auto copied = copy_eagle_item(job_for(dir / "src.png", dir / "out.png"), token());
  auto* ok = std::get_if<EagleCopiedItem>(&copied);
  // get_if gives null for any other outcome, so this must stop the test before the pointer is
  // used.
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->item.id, "I1");
  EXPECT_EQ(ok->folderId, "F");
  EXPECT_EQ(ok->width, 1u);
  EXPECT_EQ(ok->height, 1u);
  EXPECT_EQ(ok->sizeInBytes, test::tiny_png().size());
  EXPECT_TRUE(fs::exists(dir / "out.png"));

  // Bytes that are no picture are not copied, whatever the name says.
  auto plain = copy_eagle_item(job_for(dir / "notapicture.png", dir / "out2.png"), token());
  auto* p = std::get_if<EagleCopyFailed>(&plain);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->message, "io: open src: not a picture (its bytes show no format an import takes)");
  EXPECT_FALSE(fs::exists(dir / "out2.png"));
}

TEST(ImportCopyWorkers, FailuresSkipsAndSpecialFiles) {
  test::TempDir dir;
  test::write_bytes(dir / "src.png", test::tiny_png());
  // A plain blocking open of a FIFO waits for a writer, and none ever comes here, so a worker that
  // did not refuse it could hang.
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  // The link leads to a device that never reaches an end of file; the type that counts is the
  // target's, not the link's.
  fs::create_symlink("/dev/zero", dir / "zero.png");

  struct Case {
    fs::path src;
    std::string message;
  };
  const Case cases[] = {
      {dir / "none.png", "io: open src: No such file or directory"},
      {dir / "fifo.png", "io: open src: not a regular file"},
      {dir / "zero.png", "io: open src: not a regular file"},
      {dir.path(), "io: open src: Is a directory"},
  };
  for (const auto& c : cases) {
    // All cases can share one destination because none may create it, which the last check of each
    // round confirms.
    auto r = copy_eagle_item(job_for(c.src, dir / "dst.png"), token());
    auto* failed = std::get_if<EagleCopyFailed>(&r);
    ASSERT_TRUE(failed) << c.src;
    EXPECT_EQ(failed->message, c.message);
    EXPECT_EQ(failed->eagleId, "I1");
    EXPECT_EQ(failed->sourcePath, c.src);
    EXPECT_EQ(failed->destPath, dir / "dst.png");
    EXPECT_FALSE(fs::exists(dir / "dst.png"));
  }
  // A raised flag: nothing is read or written.
  auto skipped = copy_eagle_item(job_for(dir / "src.png", dir / "dst.png"), token(true));
  // The source is a valid picture that would otherwise be copied, so only the raised flag can
  // explain the skip.
  EXPECT_TRUE(std::holds_alternative<import_common::CopySkipped>(skipped));
  EXPECT_FALSE(fs::exists(dir / "dst.png"));
  EXPECT_TRUE(no_temp_left(dir.path()));
}

TEST(ImportCopyWorkers, LinksMustStayInsideTheLibrary) {
  test::TempDir dir;
  test::write_bytes(dir / "lib/images/A.info/real.png", test::tiny_png());
  // A valid picture too, so its refusal below cannot come from its content.
  test::write_bytes(dir / "secret.png", test::tiny_png());
  fs::create_symlink(dir / "lib/images/A.info/real.png", dir / "lib/images/A.info/inside.png");
  // Both links sit in the same library folder and differ only in their target, so a check on the
  // unresolved path would accept both.
  fs::create_symlink(dir / "secret.png", dir / "lib/images/A.info/outside.png");
  EagleCopyJob inside = job_for(dir / "lib/images/A.info/inside.png", dir / "in.png");
  inside.libraryPath = dir / "lib";
  EXPECT_TRUE(std::holds_alternative<EagleCopiedItem>(copy_eagle_item(inside, token())));
  EagleCopyJob outside = job_for(dir / "lib/images/A.info/outside.png", dir / "out.png");
  outside.libraryPath = dir / "lib";
  auto r = copy_eagle_item(outside, token());
  ASSERT_TRUE(std::holds_alternative<EagleCopyFailed>(r));
  EXPECT_EQ(std::get<EagleCopyFailed>(r).message, "io: open src: outside the library (after resolving links)");
  EXPECT_FALSE(fs::exists(dir / "out.png"));
}


TEST(ImportCopyWorkers, AStalledSourceTimesOutThroughTheSeam) {
  test::TempDir dir;
  test::StallingSource stall;
  // Starts from the default operations and replaces only the opening of the source; the rest stay
  // real.
  import_common::GuardedFsOps ops = import_common::default_guarded_fs_ops();
  ops.open_source = stall.opener();
  {
    import_common::ScopedGuardedFsOps scoped(ops);
    // src.png is never created here. The real opener would answer "No such file or directory", so
    // the timeout message also shows that the replacement was in use.
    auto r = copy_eagle_item(job_for(dir / "src.png", dir / "dst.png"), token(), 300ms);
    ASSERT_TRUE(std::holds_alternative<EagleCopyFailed>(r));
    EXPECT_EQ(std::get<EagleCopyFailed>(r).message, "timed out (drive not responding)");

    import_common::AllusionCopyJob job;
    job.fileId = "A1";
    job.sourcePath = dir / "src.png";
    job.destPath = dir / "dst2.png";
    auto a = import_common::copy_allusion_file(job, token(), 300ms);
    ASSERT_TRUE(std::holds_alternative<import_common::AllusionCopyFailed>(a));
    const auto& failed = std::get<import_common::AllusionCopyFailed>(a);
    EXPECT_EQ(failed.fileId, "A1");
    EXPECT_EQ(failed.destPath, dir / "dst2.png");
    EXPECT_EQ(failed.message, "timed out (drive not responding)");
  }
  // Comes after both timeouts are in hand, since an earlier release could let a copy end within
  // its 300 ms. The checks that follow then look for anything a late worker leaves behind.
  stall.release();
  EXPECT_TRUE(no_temp_left(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "dst.png"));
}

TEST(ImportCopyWorkers, AllusionCopyKeepsTheBackupsSizeWhenTheCopyHasNone) {
  test::TempDir dir;
  test::write_bytes(dir / "pic.png", test::tiny_png());
  // A picture an import takes whose size no header reader finds (an X
  // bitmap under a PNG name): copied, no size. A PNG signature over bytes
  // no decoder reads is refused before any copy.
  test::write_bytes(dir / "blob.png", "#define b 1\n");
  import_common::AllusionCopyJob job;
  job.fileId = "A1";
  // 640 x 480 differs from the picture's real 1 x 1, so the result shows which of the two sizes
  // was used.
  job.width = 640;
  job.height = 480;
  job.values.name = "kept";
  job.sourcePath = dir / "pic.png";
  job.destPath = dir / "pic-copy.png";
  auto r = import_common::copy_allusion_file(job, token());
  auto* copied = std::get_if<std::unique_ptr<import_common::AllusionCopiedFile>>(&r);
  // Two things can be missing: the copied alternative itself, or the object its unique_ptr should
  // own.
  ASSERT_TRUE(copied && *copied);
  EXPECT_EQ((*copied)->width, 1);  // the copy's own size wins
  EXPECT_EQ((*copied)->values.name, "kept");

  // The same job goes on with new paths, so its 640 x 480 is still there to fall back on.
  job.sourcePath = dir / "blob.png";
  job.destPath = dir / "blob-copy.png";
  auto b = import_common::copy_allusion_file(job, token());
  auto* blob = std::get_if<std::unique_ptr<import_common::AllusionCopiedFile>>(&b);
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->width, 640);
  EXPECT_EQ((*blob)->height, 480);
  // The size in bytes comes from the file even when width and height do not: the text is 11
  // characters and a newline.
  EXPECT_EQ((*blob)->sizeInBytes, 12u);

  job.sourcePath = dir / "missing.png";
  auto m = import_common::copy_allusion_file(job, token());
  ASSERT_TRUE(std::holds_alternative<import_common::AllusionCopyFailed>(m));
  EXPECT_EQ(std::get<import_common::AllusionCopyFailed>(m).message, "io: open src: No such file or directory");
  // This job has just failed on its missing source. With the flag raised it is skipped instead, so
  // the flag takes precedence over the source's error.
  EXPECT_TRUE(std::holds_alternative<import_common::CopySkipped>(import_common::copy_allusion_file(job, token(true))));
}

}  // namespace
}  // namespace lumora::eagle_import
