// The folder watcher: registry, counted pause, ignore set, overflow and
// real inotify changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <httplib.h>
#include <libheif/heif.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include "app/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "files/commands.hpp"
#include "files/download.hpp"
#include "files/file_info.hpp"
#include "files/watcher.hpp"
#include "base/log.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora::files {
namespace watcher_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates missing parent folders first, so a test can name a deep path such as
// "new/deeper/pic.png" directly. The stream is a temporary, so the file is flushed and closed by
// the time the function returns.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

using Kind = WatchNotification::Kind;

// A watched folder, stopped when the test ends.
struct Watched {
  // Members are destroyed after the destructor body has run, so the watch is stopped while the
  // folder still exists.
  test::TempDir dir;
  // The exact text given to watch_dir. The destructor passes the same text back, because
  // stop_watching does not accept another spelling of it.
  std::string path;
  // `inside`: folders made before the watch starts, so the kernel reports
  // nothing for them.
  explicit Watched(std::string sub = "root", std::vector<std::string> inside = {}) {
    // The watched folder sits one level below the temporary one, which leaves room beside it for
    // moving things out of the watched tree.
    fs::create_directories(dir / sub);
    for (const auto& f : inside) fs::create_directories(dir / sub / f);
    path = (dir / sub).string();
    // EXPECT rather than ASSERT: a fatal assertion expands to a return with a value, which a
    // constructor does not allow.
    EXPECT_TRUE(watch_dir(path).ok());
  }
  ~Watched() { stop_watching(path); }
  // Hands a notification straight to the watcher under the registered path, so mapping and
  // counting tests need not wait for the kernel.
  void deliver(Kind k, std::vector<std::string> paths) { deliver_watch_notification(path, {k, std::move(paths)}); }
  std::string at(const std::string& rel) const { return path + "/" + rel; }
};

// Polls until a record for `path` arrives (the kernel's delivery is not
// instant); everything taken on the way is answered.
std::vector<FsEvent> events_until(const std::string& watched, const std::string& path) {
  // A check empties the folder's queue, so the records of each poll are collected here or they
  // would be lost to the caller.
  std::vector<FsEvent> all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto c = check_fs_changes(watched);
    all.insert(all.end(), c.events.begin(), c.events.end());
    // The match is by path alone, whatever the kind. The whole collection is returned, so it can
    // also hold records that came after the match in the same batch.
    for (const auto& e : all)
      if (e.path == path) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // This failure is not fatal: the caller goes on with whatever was collected, possibly nothing.
  ADD_FAILURE() << "no record for " << path;
  return all;
}

// Real inotify: the watch starts on its own thread, so wait until a probe
// file is seen before the test's own changes.
void wait_until_live(const Watched& w) {
  const std::string probe = w.at("probe.tmp");
  // The probe is written again in every round, because a write made before the watch exists is
  // never reported. 1000 rounds of 20 ms give the thread at least 20 seconds.
  for (int i = 0; i < 1000; ++i) {
    write_file(probe, "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Taking the changes also drops what was queued so far. Further records of the probe can still
    // arrive later, so the tests look for their own paths instead of counting records.
    for (const auto& e : check_fs_changes(w.path).events)
      if (e.path == probe) return;
  }
  ADD_FAILURE() << "the watch never started";
}

TEST(Watcher, WatchDirNeedsAnExistingPathAndResetsOnASecondCall) {
  test::TempDir dir;
  EXPECT_EQ(watch_dir((dir / "missing").string()).error(), "Directory does not exist");
  // Six bytes with a null in the middle. Cut at the null the text would be "/tmp", which exists,
  // so the error shows that the rest of the string counts.
  EXPECT_EQ(watch_dir(std::string("/tmp\0x", 6)).error(), "Directory does not exist");
  write_file(dir / "file.txt", "x");
  // A plain file is accepted too: the path has to exist, but it need not be a folder.
  ASSERT_TRUE(watch_dir((dir / "file.txt").string()).ok());
  stop_watching((dir / "file.txt").string());

  Watched w;
  w.deliver(Kind::Create, {w.at("a.txt")});
  // Watching the same path again succeeds and starts with an empty queue, so the record of a.txt
  // is gone.
  ASSERT_TRUE(watch_dir(w.path).ok());
  EXPECT_FALSE(check_fs_changes(w.path).has_changes);
  // A folder that was never watched gives the empty answer, not an error.
  FsChanges none = check_fs_changes((dir / "never").string());
  EXPECT_FALSE(none.has_changes);
  EXPECT_FALSE(none.full_scan_needed);
  EXPECT_TRUE(none.events.empty());
  // ordered_json keeps the order in which fields are added, so the text below fixes their order as
  // well as their names.
  nlohmann::ordered_json j = none;
  EXPECT_EQ(j.dump(), R"({"hasChanges":false,"fullScanNeeded":false,"events":[]})");
}

TEST(Watcher, MapsNotificationsToRecords) {
  // Notifications are delivered here with just a kind and paths. The expected folder flag is true
  // only for "sub", the one path in the table that is a folder on disk.
  Watched w("root", {"sub"});
  struct Case {
    const char* what;
    Kind kind;
    std::vector<std::string> paths;
    std::vector<FsEvent> expected;
  };
  // A rename with two paths becomes a removal of the first and a creation of the second, and each
  // half is filtered by itself: from ".a.png.lumora-tmp-00ff" to "a.png" the removal is dropped
  // and the creation stays. An empty expected list means that nothing is reported.
  const Case cases[] = {
      {"creation", Kind::Create, {w.at("a.json")}, {{"created", w.at("a.json"), false}}},
      {"creation of a folder", Kind::Create, {w.at("sub")}, {{"created", w.at("sub"), true}}},
      {"modification", Kind::Modify, {w.at("a.json")}, {{"modified", w.at("a.json"), false}}},
      {"folder modification", Kind::Modify, {w.at("sub")}, {}},
      {"removal", Kind::Remove, {w.at("gone")}, {{"removed", w.at("gone"), false}}},
      {"rename pair", Kind::ModifyName, {w.at("old"), w.at("sub")}, {{"removed", w.at("old"), false}, {"created", w.at("sub"), true}}},
      {"rename with one path", Kind::ModifyName, {w.at("x.png")}, {{"modified", w.at("x.png"), false}}},
      {"access", Kind::Access, {w.at("a.json")}, {}},
      {"other", Kind::Other, {w.at("a.json")}, {}},
      {"write-ahead log", Kind::Modify, {w.at("lumora-db.sqlite-wal")}, {}},
      {"legacy library", Kind::Modify, {w.at("save.json")}, {}},
      {"fingerprint", Kind::Create, {w.at(".lumora-fingerprint.json.tmp")}, {}},
      {"canvas document", Kind::Modify, {w.at("board.lumora-canvas")}, {}},
      {"unfinished write", Kind::Create, {w.at(".board.lumora-canvas.lumora-tmp-0123456789abcdef")}, {}},
      {"unfinished write with a media extension", Kind::Modify, {w.at(".a.png.lumora-tmp-00ff.png")}, {}},
      {"unfinished write renamed over its target", Kind::ModifyName, {w.at(".a.png.lumora-tmp-00ff"), w.at("a.png")},
       {{"created", w.at("a.png"), false}}},
      {"thumbnail", Kind::Create, {w.at("lumora-thumbnails/ab/cd/x.webp")}, {}},
      {"backups folder itself", Kind::Create, {w.at("lumora-backups")}, {}},
      {"presence", Kind::Modify, {w.at(".lumora-presence/dev.json")}, {}},
      {"letter case matters", Kind::Create, {w.at("Lumora-Thumbnails")}, {{"created", w.at("Lumora-Thumbnails"), false}}},
  };
  // The rows share one watched folder. That works because the check in each round empties the
  // queue before the next row is delivered.
  for (const auto& c : cases) {
    w.deliver(c.kind, c.paths);
    EXPECT_EQ(check_fs_changes(w.path).events, c.expected) << c.what;
  }
  nlohmann::ordered_json j = FsEvent{"created", "/a", true};
  EXPECT_EQ(j.dump(), R"({"kind":"created","path":"/a","isDir":true})");
}

TEST(Watcher, CountedPauseDropsChangesAndEmptiesAtTheEdges) {
  Watched w;
  w.deliver(Kind::Create, {w.at("before")});
  // The count goes to 1 here and to 2 on the next line. The first resume brings it back to 1, so
  // "still paused" is dropped like "during", and the second brings it to 0. "before" was queued
  // ahead of the pause and is discarded with them.
  pause_watcher(w.path);
  pause_watcher(w.path);
  w.deliver(Kind::Create, {w.at("during")});
  resume_watcher(w.path);
  w.deliver(Kind::Create, {w.at("still paused")});
  EXPECT_FALSE(check_fs_changes(w.path).has_changes);
  resume_watcher(w.path);
  w.deliver(Kind::Create, {w.at("after")});
  auto c = check_fs_changes(w.path);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].path, w.at("after"));

  // A resume without a pause is refused with a warning and the count stays 0.
  std::vector<std::string> warnings;
  // The sink holds a reference to the local vector, so it has to be taken out again before the
  // test ends.
  log::set_test_sink([&](log::Level l, std::string_view, std::string_view m) {
    if (l == log::Level::Warn) warnings.emplace_back(m);
  });
  resume_watcher(w.path);
  log::set_test_sink(nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "[FS][WATCHER] Resume called but not paused: " + w.path);
  w.deliver(Kind::Create, {w.at("reported")});
  EXPECT_EQ(check_fs_changes(w.path).events.size(), 1u);
}

TEST(Watcher, OverflowAsksForAFullScanAndKeepsOnlyLaterRecords) {
  Watched w;
  // The loop runs to the limit inclusive, one delivery more than fits. That last one discards the
  // queued records and raises the full-scan flag, after which late1 and late2 are queued as usual.
  for (std::size_t i = 0; i <= WATCHER_EVENT_LIMIT; ++i) w.deliver(Kind::Modify, {w.at("f" + std::to_string(i))});
  w.deliver(Kind::Create, {w.at("late1")});
  w.deliver(Kind::Create, {w.at("late2")});
  auto c = check_fs_changes(w.path);
  EXPECT_TRUE(c.has_changes);
  EXPECT_TRUE(c.full_scan_needed);
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.events[0].path, w.at("late1"));
  // Reading the changes cleared the flag along with the records, so a full scan is asked for once
  // per overflow.
  EXPECT_FALSE(check_fs_changes(w.path).has_changes);

  // Exactly the limit is not an overflow; the first pause clears the flag.
  for (std::size_t i = 0; i < WATCHER_EVENT_LIMIT; ++i) w.deliver(Kind::Modify, {w.at("g")});
  auto full = check_fs_changes(w.path);
  EXPECT_FALSE(full.full_scan_needed);
  // The same path was delivered each time, so the size also shows that repeated records are not
  // merged.
  EXPECT_EQ(full.events.size(), WATCHER_EVENT_LIMIT);
  for (std::size_t i = 0; i <= WATCHER_EVENT_LIMIT; ++i) w.deliver(Kind::Modify, {w.at("g")});
  pause_watcher(w.path);
  resume_watcher(w.path);
  EXPECT_FALSE(check_fs_changes(w.path).has_changes);
}

TEST(Watcher, LooksUpFoldersByNormalisedKeyButStopsOnlyTheExactText) {
  test::TempDir dir;
  fs::create_directories(dir / "Photos" / "Dir");
  const std::string registered = (dir / "Photos" / "Dir").string();
  std::string other = registered;
  // tolower is undefined for negative values, and a plain char may be negative, hence the cast to
  // unsigned char.
  for (char& c : other) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  other += "//";
  ASSERT_TRUE(watch_dir(registered).ok());
  deliver_watch_notification(registered, {Kind::Create, {registered + "/a"}});
  // The lookup ignores letter case and trailing slashes: ".../photos/dir//" reaches the queue
  // registered as ".../Photos/Dir". Pause and resume below find the folder the same way.
  EXPECT_EQ(check_fs_changes(other).events.size(), 1u);
  pause_watcher(other);
  deliver_watch_notification(registered, {Kind::Create, {registered + "/b"}});
  EXPECT_FALSE(check_fs_changes(registered).has_changes);
  resume_watcher(other);
  // This has no effect, since the text differs from the registered one. The next delivery is still
  // recorded.
  stop_watching(other);
  deliver_watch_notification(registered, {Kind::Create, {registered + "/c"}});
  EXPECT_EQ(check_fs_changes(registered).events.size(), 1u);
  stop_watching(registered);
  // Once the folder is unregistered, a delivery for it is dropped and does not create a new entry.
  deliver_watch_notification(registered, {Kind::Create, {registered + "/d"}});
  EXPECT_FALSE(check_fs_changes(registered).has_changes);
}

TEST(Watcher, IgnoreKeysAreSlashAndCaseInsensitive) {
  struct Case {
    std::string path, key;
  };
  const Case cases[] = {{"/Foo/BAR.txt", "\\foo\\bar.txt"},
                        {"C:\\Dir\\x", "c:\\dir\\x"},
                        {"/ΑΣ", "\\ας"},
                        {"/\xC4\xB0", "\\i\xCC\x87"},
                        {"/bad\xFF", "\\bad\xEF\xBF\xBD"}};
  for (const auto& c : cases) EXPECT_EQ(ignore_path_key(c.path), c.key) << c.path;

  Watched w;
  std::string upper = w.at("Imported.PNG");
  // An ignored path hides that one path in whatever letter case, so "imported.png" is dropped. It
  // does not reach below a folder: "folder/inside.png" is still reported.
  add_import_ignore_paths({upper, w.at("folder")});
  w.deliver(Kind::Create, {w.at("imported.png")});
  w.deliver(Kind::Create, {w.at("folder/inside.png")});
  auto c = check_fs_changes(w.path);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].path, w.at("folder/inside.png"));
  // A third spelling removes the entry, because adding and removing go through the same key.
  remove_import_ignore_paths({w.at("imported.PNG")});
  w.deliver(Kind::Create, {w.at("imported.png")});
  EXPECT_EQ(check_fs_changes(w.path).events.size(), 1u);
  add_ignore_path(w.at("single"));
  w.deliver(Kind::Create, {w.at("single")});
  EXPECT_FALSE(check_fs_changes(w.path).has_changes);
  remove_ignore_path(w.at("single"));
  // Empty lists are accepted by both calls.
  add_import_ignore_paths({});
  remove_import_ignore_paths({});
}

TEST(Watcher, ReportsRealChangesBelowTheFolder) {
  Watched w;
  wait_until_live(w);
  write_file(w.at("lumora-db.sqlite-wal"), "wal");
  write_file(w.at("lumora-thumbnails/ab/x.webp"), "t");
  write_file(w.at("board.lumora-canvas"), "{}");
  // A whole-file write: the sibling is filled, then renamed over the target.
  write_file(w.at(".pic.png.lumora-tmp-0a1b2c3d"), "p");
  fs::rename(w.at(".pic.png.lumora-tmp-0a1b2c3d"), w.at("pic.png"));
  // Written last on purpose. Once its record has arrived, records of the earlier writes would have
  // arrived too, so their absence below means they were filtered out.
  write_file(w.at("user.json"), "{}");
  auto seen = events_until(w.path, w.at("user.json"));
  bool pic_created = false;
  for (const auto& e : seen) {
    // The search covers the full path, so the name of the temporary folder must not contain one of
    // these texts either.
    EXPECT_EQ(e.path.find("lumora-db"), std::string::npos) << e.path;
    EXPECT_EQ(e.path.find("lumora-thumbnails"), std::string::npos) << e.path;
    EXPECT_EQ(e.path.find("lumora-canvas"), std::string::npos) << e.path;
    EXPECT_EQ(e.path.find("lumora-tmp"), std::string::npos) << e.path;
    pic_created |= e == FsEvent{"created", w.at("pic.png"), false};
  }
  EXPECT_TRUE(pic_created);
  bool user_created = false;
  for (const auto& e : seen) user_created |= e == FsEvent{"created", w.at("user.json"), false};
  EXPECT_TRUE(user_created);

  // A rename inside the folder is one pair; a new folder is watched at once.
  fs::rename(w.at("user.json"), w.at("renamed.json"));
  seen = events_until(w.path, w.at("renamed.json"));
  // Late records of earlier writes may come first, so just the last two are compared: the pair has
  // to be adjacent, with the removal in front.
  std::vector<FsEvent> tail(seen.end() - 2, seen.end());
  EXPECT_EQ(tail, (std::vector<FsEvent>{{"removed", w.at("user.json"), false}, {"created", w.at("renamed.json"), false}}));

  // Both folders and the file are made without waiting, so the file may exist before its folder is
  // watched. It must be reported as created all the same.
  fs::create_directories(w.at("new/deeper"));
  write_file(w.at("new/deeper/pic.png"), "p");
  seen = events_until(w.path, w.at("new/deeper/pic.png"));
  bool created = false;
  for (const auto& e : seen) created |= e.path == w.at("new/deeper/pic.png") && e.kind == "created";
  EXPECT_TRUE(created);
  // This second file arrives after the first was reported, so it tests the watch on the new folder
  // itself.
  write_file(w.at("new/deeper/later.png"), "p");
  events_until(w.path, w.at("new/deeper/later.png"));

  fs::remove(w.at("renamed.json"));
  // The creation record of renamed.json was already taken by an earlier call, so the path can
  // match only through its removal.
  seen = events_until(w.path, w.at("renamed.json"));
  EXPECT_EQ(seen.back().kind, "removed");
}

TEST(Watcher, FoldersThatGoAndComeBackAreFollowed) {
  Watched w;
  // Made after watch_dir was called but possibly before its thread is running. The folder has to
  // be followed in either case.
  fs::create_directories(w.at("sub"));
  wait_until_live(w);
  write_file(w.at("sub/one.png"), "1");
  events_until(w.path, w.at("sub/one.png"));

  // Removed and made again (often under the same inode number): watched anew.
  fs::remove_all(w.at("sub"));
  fs::create_directories(w.at("sub"));
  // May return on the removal or on the new creation, as both carry this path. The file written
  // next has to be seen either way.
  events_until(w.path, w.at("sub"));
  write_file(w.at("sub/two.png"), "2");
  events_until(w.path, w.at("sub/two.png"));

  // Moved out of the tree: nothing more is reported under its old path.
  fs::rename(w.at("sub"), w.dir / "outside");
  write_file(w.dir / "outside" / "three.png", "3");
  // Serves as an end mark: it is written after three.png, so waiting for it gives a wrong record
  // time to show up.
  write_file(w.at("marker.png"), "m");
  auto seen = events_until(w.path, w.at("marker.png"));
  for (const auto& e : seen) EXPECT_EQ(e.path.find("three"), std::string::npos) << e.path;
}

TEST(Watcher, PausedFolderReportsNothingOfItsOwnWrites) {
  Watched w;
  wait_until_live(w);
  pause_watcher(w.path);
  write_file(w.at("own.png"), "x");
  // Make sure the kernel has handed the write over before resuming.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  resume_watcher(w.path);
  // Its record proves that reporting is on again and ends the wait in which own.png could still
  // have appeared.
  write_file(w.at("outside.png"), "y");
  auto seen = events_until(w.path, w.at("outside.png"));
  for (const auto& e : seen) EXPECT_NE(e.path, w.at("own.png"));
}

}  // namespace watcher_test
}  // namespace lumora::files
