/*
 * Builds small folder trees on disk, scans them and checks what comes out: the entries, their
 * batches, the counts, the log lines and the progress record. Most cases go through scan_tree,
 * which hands back the scan's result together with the batches it delivered. One drives scan_root
 * over its own channel instead, so that it can close the receiving end before the scan starts.
 * by_place turns delivered entries into a sorted map, which lets a case compare whole listings or
 * pick one entry by folder and name. Cases that read the log install a test sink before scanning
 * and remove it afterwards.
 */
#include "pipeline/scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/temp_dir.hpp"
#include "pipeline/scan_support.hpp"

namespace lumora::pipeline {
namespace {

namespace fs = std::filesystem;
using test::put_file;
using test::scan_tree;

// Keys look like "/2024|Photo.JPG": the folder, a bar, then the name. Two entries with the same
// place would collapse into one here, so duplicates show up only in the counts or in run.all().
std::map<std::string, ScannedEntry> by_place(const std::vector<ScannedEntry>& all) {
  std::map<std::string, ScannedEntry> out;
  for (auto& e : all) out[e.path + "|" + e.name] = e;
  return out;
}

TEST(PipelineScanner, RecordsFoldersImagesAndCanvasesOnly) {
  test::TempDir t;
  put_file(t / "2024/Photo.JPG", "abcd");
  put_file(t / "Photo.JPG");
  put_file(t / "board.LUMORA-CANVAS");
  // None of these is recorded. A video is left out although it has a media kind, and ".png" is a
  // name with a leading dot and no extension.
  for (auto n : {"clip.mp4", "notes.txt", "README", "Thumbs.db", ".png"}) put_file(t / n);
  put_file(t / ".cover.png");
  put_file(t / ".cache/inner.gif");
  fs::create_directories(t / "my.album");
  fs::create_directories(t / "trail.");
  // Folders with these reserved names are skipped with all they hold, at the top or deeper down.
  // The match is exact in case and applies to folders only, so "Lumora-Thumbnails" and the file
  // "lumora-backups.png" below are kept.
  put_file(t / "lumora-thumbnails/ab/cd/x.webp");
  put_file(t / "deep/a/lumora-backups/snap.png");
  put_file(t / "deep/.lumora-presence/p.png");
  put_file(t / "Lumora-Thumbnails/kept.png");
  put_file(t / "lumora-backups.png");

  auto run = scan_tree(t.path().string());
  ASSERT_TRUE(run.result) << run.result.error();
  auto m = by_place(run.all());
  std::vector<std::string> keys;
  for (auto& [k, _] : m) keys.push_back(k);
  // The map sorts by bytes, so '|' comes after letters and digits: entries of subfolders precede
  // those of the root, and "/deep|a" stands before "/|.cache". The new entry's key decides where
  // it belongs in this list.
  const std::vector<std::string> want = {
      "/.cache|inner.gif", "/2024|Photo.JPG", "/Lumora-Thumbnails|kept.png", "/deep|a", "/|.cache", "/|.cover.png",
      "/|2024", "/|Lumora-Thumbnails", "/|Photo.JPG", "/|board.LUMORA-CANVAS", "/|deep", "/|lumora-backups.png",
      "/|my.album", "/|trail."};
  EXPECT_EQ(keys, want);
  // The fourteen keys split evenly into seven files and seven folders. Hidden entries count like
  // others, and the root itself is not counted.
  EXPECT_EQ(run.result->files, 7u);
  EXPECT_EQ(run.result->directories, 7u);

  // operator[] adds an empty entry for an absent key, so a lost file shows up as wrong values
  // rather than a crash. References into a std::map stay valid through such insertions.
  const auto& photo = m["/2024|Photo.JPG"];
  EXPECT_EQ(photo.extension, "jpg");
  EXPECT_EQ(photo.kind, "image");
  EXPECT_EQ(photo.sizeInBytes, 4u);
  EXPECT_FALSE(photo.isDir || photo.isSymlink || photo.isHidden);
  ASSERT_TRUE(photo.modifiedMs);
  // The bound is in milliseconds since the epoch and lies in 2020. A time given in seconds would
  // be about a thousand times smaller and fail.
  EXPECT_GT(*photo.modifiedMs, 1'600'000'000'000);
  EXPECT_EQ(m["/|board.LUMORA-CANVAS"].kind, "canvas");
  EXPECT_EQ(m["/|board.LUMORA-CANVAS"].extension, "lumora-canvas");
  EXPECT_TRUE(m["/|.cover.png"].isHidden);
  const auto& album = m["/|my.album"];
  EXPECT_EQ(album.kind, "directory");
  // Folders get an extension by the same rule as files, while their size is reported as 0.
  EXPECT_EQ(album.extension, "album");
  EXPECT_TRUE(album.isDir);
  EXPECT_EQ(album.sizeInBytes, 0u);
  EXPECT_EQ(m["/|trail."].extension, "");
  EXPECT_TRUE(m["/|.cache"].isHidden);
}

TEST(PipelineScanner, UnfinishedWholeFileWritesAreNotRecorded) {
  test::TempDir t;
  put_file(t / "board.lumora-canvas");
  put_file(t / ".board.lumora-canvas.lumora-tmp-0123456789abcdef");
  // The temporary marker sits in the middle of this name, so its valid ".jpg" ending must not get
  // it recorded. Its folder is still listed, though nothing in it is.
  put_file(t / "sub/.shot.jpg.lumora-tmp-00ff.jpg");
  auto run = scan_tree(t.path().string());
  ASSERT_TRUE(run.result) << run.result.error();
  std::vector<std::string> keys;
  for (auto& [k, _] : by_place(run.all())) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"/|board.lumora-canvas", "/|sub"}));
}

// A batch is sent when it reaches 2000 entries and the rest goes out at the end. With exactly 2000
// files there must be no empty second batch; with 2001 the last one holds a single entry.
TEST(PipelineScanner, BatchEdgesAt2000And2001) {
  for (std::size_t n : {std::size_t{2000}, std::size_t{2001}}) {
    test::TempDir t;
    for (std::size_t i = 0; i < n; ++i) put_file(t / ("f" + std::to_string(i) + ".png"));
    auto run = scan_tree(t.path().string());
    ASSERT_TRUE(run.result);
    std::vector<std::size_t> sizes;
    for (auto& b : run.batches) sizes.push_back(b.size());
    if (n == 2000) EXPECT_EQ(sizes, (std::vector<std::size_t>{2000}));
    else EXPECT_EQ(sizes, (std::vector<std::size_t>{2000, 1}));
    EXPECT_EQ(run.result->files, n);
  }
}

TEST(PipelineScanner, EmptyMissingAndUnreadableRootsScanAsNothing) {
  test::TempDir t;
  fs::create_directories(t / "empty");
  put_file(t / "locked/a.png");
  ::chmod((t / "locked").c_str(), 0);
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  // A root that is empty, absent or unreadable gives a successful scan with zero counts and no
  // batch, not an error.
  for (auto root : {t / "empty", t / "missing", t / "locked"}) {
    if (root.filename() == "locked" && ::geteuid() == 0) continue;  // root reads anything
    auto run = scan_tree(root.string());
    ASSERT_TRUE(run.result) << root;
    EXPECT_EQ(*run.result, (ScanCounts{0, 0}));
    EXPECT_TRUE(run.batches.empty());
  }
  log::set_test_sink(nullptr);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[PIPELINE] Scan complete: 0 files, 0 directories"), lines.end());
}

// A link is judged by its own name and not by its target. "pics.png" points to a folder yet is
// recorded as an image link, while "link-to-dir" has no media extension and is dropped.
TEST(PipelineScanner, LinksAreNeverFollowed) {
  test::TempDir t;
  put_file(t / "real/inside.png");
  fs::create_directory_symlink(t / "real", t / "link-to-dir");
  fs::create_directory_symlink(t / "real", t / "pics.png");
  fs::create_directory_symlink(t.path(), t / "real/loop");  // would walk forever if followed
  fs::create_symlink(t / "real/inside.png", t / "alias.jpg");
  auto run = scan_tree(t.path().string());
  ASSERT_TRUE(run.result);
  auto m = by_place(run.all());
  EXPECT_EQ(m.size(), 4u);  // real, real/inside.png, pics.png, alias.jpg
  ASSERT_TRUE(m.count("/|pics.png"));
  EXPECT_TRUE(m["/|pics.png"].isSymlink);
  EXPECT_FALSE(m["/|pics.png"].isDir);
  EXPECT_EQ(m["/|pics.png"].kind, "image");
  EXPECT_TRUE(m["/|alias.jpg"].isSymlink);
  EXPECT_FALSE(m.count("/|link-to-dir"));
  EXPECT_FALSE(m.count("/real|loop"));
}

TEST(PipelineScanner, NameThatIsNotUtf8IsSkippedWithAWarningNamingItsFolder) {
  test::TempDir t;
  // The byte 0xff can't occur in UTF-8, so the name is invalid although its extension looks fine.
  put_file(t / "sub" / std::string("bad\xff.png"));
  put_file(t / "sub/good.png");
  std::vector<std::pair<log::Level, std::string>> lines;
  log::set_test_sink([&](log::Level l, std::string_view, std::string_view m) { lines.emplace_back(l, std::string(m)); });
  auto run = scan_tree(t.path().string());
  // The sink writes into a local vector, so it is removed before an assertion can leave the test.
  log::set_test_sink(nullptr);
  ASSERT_TRUE(run.result);
  auto m = by_place(run.all());
  // The two entries are the folder "sub" and "good.png".
  EXPECT_EQ(m.size(), 2u);
  EXPECT_TRUE(m.count("/sub|good.png"));
  auto it = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.first == log::Level::Warn; });
  ASSERT_NE(it, lines.end());
  EXPECT_NE(it->second.find((t / "sub").string()), std::string::npos) << it->second;
}

TEST(PipelineScanner, CancelStopsAtTheNextMultipleOf500AndStillDelivers) {
  test::TempDir t;
  for (int i = 0; i < 1300; ++i) put_file(t / ("f" + std::to_string(i) + ".png"));
  // The flag is set before the scan begins, yet 500 entries still arrive: it is looked at only
  // when the count reaches a multiple of 500. Of the 1300 files, 800 are therefore never
  // delivered.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  auto run = scan_tree(t.path().string(), cancel);
  log::set_test_sink(nullptr);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->files, 500u);
  EXPECT_EQ(run.all().size(), 500u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[PIPELINE] Scan cancelled at 500 entries"), lines.end());
  // A cancelled scan still ends with the normal completion line, carrying the reduced count.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[PIPELINE] Scan complete: 500 files, 0 directories"), lines.end());
}

TEST(PipelineScanner, VanishedConsumerFailsTheSend) {
  struct Case {
    int files;
    const char* error;
  };
  // 2000 files fill a batch, so the send fails during the walk. Five files wait for the final
  // drain and fail there, which has its own error text.
  for (Case c : {Case{2000, "scanner: resolver channel closed"}, Case{5, "scanner: resolver channel closed on final drain"}}) {
    test::TempDir t;
    for (int i = 0; i < c.files; ++i) put_file(t / ("f" + std::to_string(i) + ".png"));
    auto [tx, rx] = make_channel<ScanBatch>(SCAN_CHANNEL_CAPACITY);
    rx.close();
    Mutex<PipelineProgress> progress;
    auto r = scan_root(t.path().string(), std::move(tx), progress, std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(PipelineScanner, TimesBeforeTheEpochAreNoneAndReadOnlyIsReported) {
  test::TempDir t;
  put_file(t / "old.png");
  put_file(t / "ro.png");
  // The first element is the access time and the second the modification time, both ten seconds
  // before the epoch. A negative time must come out as no value instead of a negative number.
  timespec ts[2] = {{-10, 0}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t / "old.png").c_str(), ts, 0), 0);
  ::chmod((t / "ro.png").c_str(), 0444);
  auto m = by_place(scan_tree(t.path().string()).all());
  EXPECT_FALSE(m["/|old.png"].modifiedMs);
  EXPECT_TRUE(m["/|ro.png"].readonly);
  EXPECT_FALSE(m["/|old.png"].readonly);
}

TEST(PipelineScanner, ScanPublishesTheFinalCount) {
  test::TempDir t;
  put_file(t / "a/b.png");
  Mutex<PipelineProgress> progress;
  auto run = scan_tree(t.path().string(), nullptr, &progress);
  ASSERT_TRUE(run.result);
  // The folder "a" and the file in it make two, so folders count as scanned too.
  EXPECT_EQ(progress.lock()->scanned, 2u);
}

TEST(PipelineScanner, MediaKindsAndClassification) {
  struct Case {
    const char* path;
    bool media;
  };
  // Case is ignored here, and a dot in a folder name, as in "a.b/c", gives no extension. Video is
  // not accepted by classify_media_kind, though media_kind_for_extension knows it.
  for (Case c : {Case{"/x/c.JPEG", true}, Case{"/x/x.lumora-canvas", true}, Case{"c.mp4", false}, Case{"c.txt", false},
                 Case{"/x/c", false}, Case{"/x/.png", false}, Case{"a.b/c", false}, Case{"shot.CR3", true}})
    EXPECT_EQ(classify_media_kind(c.path), c.media) << c.path;
  EXPECT_EQ(media_kind_for_extension("webm"), "video");
  EXPECT_EQ(media_kind_for_extension("cur"), "image");
  // This lookup expects lower case, so callers must lower the extension first.
  EXPECT_EQ(media_kind_for_extension("JPG"), std::nullopt);
  EXPECT_EQ(extension_of("a."), "");
  // No extension gives an empty string, while an extension that isn't valid UTF-8 gives no value
  // at all.
  EXPECT_EQ(extension_of(std::string("a.\xff")), std::nullopt);
}

}  // namespace
}  // namespace lumora::pipeline
