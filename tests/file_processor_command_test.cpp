// The file commands: the folder watcher (registry, counted pause, ignore
// set, overflow, real inotify changes), file information and folder scans,
// image sizes from headers, raw bytes, downloads, and the command rows.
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

#include "commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "file_processor_command.hpp"
#include "log.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using Kind = WatchNotification::Kind;
using nlohmann::json;

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the
// bytes are on hand when the function returns.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A watched folder, stopped when the test ends.
struct Watched {
  test::TempDir dir;
  std::string path;
  // `inside`: folders made before the watch starts, so the kernel reports
  // nothing for them.
  explicit Watched(std::string sub = "root", std::vector<std::string> inside = {}) {
    // The folder has to exist first, since watch_dir refuses a missing path.
    fs::create_directories(dir / sub);
    for (const auto& f : inside) fs::create_directories(dir / sub / f);
    path = (dir / sub).string();
    // EXPECT and not ASSERT, because ASSERT returns from the function, which gtest does not
    // support in a constructor.
    EXPECT_TRUE(watch_dir(path).ok());
  }
  // The body runs before the members are destroyed, so the watch ends while dir still exists. The
  // registry is shared by the tests, so an entry left behind would outlive this one.
  ~Watched() { stop_watching(path); }
  // Hands a notification to the watcher without the kernel, so that a test decides exactly what
  // arrives and when.
  void deliver(Kind k, std::vector<std::string> paths) { deliver_watch_notification(path, {k, std::move(paths)}); }
  std::string at(const std::string& rel) const { return path + "/" + rel; }
};

// Polls until a record for `path` arrives (the kernel's delivery is not
// instant); everything taken on the way is answered.
std::vector<FsEvent> events_until(const std::string& watched, const std::string& path) {
  std::vector<FsEvent> all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto c = check_fs_changes(watched);
    all.insert(all.end(), c.events.begin(), c.events.end());
    for (const auto& e : all)
      if (e.path == path) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no record for " << path;
  return all;
}

// Real inotify: the watch starts on its own thread, so wait until a probe
// file is seen before the test's own changes.
void wait_until_live(const Watched& w) {
  const std::string probe = w.at("probe.tmp");
  for (int i = 0; i < 1000; ++i) {
    write_file(probe, "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& e : check_fs_changes(w.path).events)
      if (e.path == probe) return;
  }
  ADD_FAILURE() << "the watch never started";
}

TEST(Watcher, WatchDirNeedsAnExistingPathAndResetsOnASecondCall) {
  test::TempDir dir;
  EXPECT_EQ(watch_dir((dir / "missing").string()).error(), "Directory does not exist");
  // The text holds a zero byte after "/tmp". Passed on as a C string it would end there and name a
  // folder that exists, so the whole text has to be checked.
  EXPECT_EQ(watch_dir(std::string("/tmp\0x", 6)).error(), "Directory does not exist");
  write_file(dir / "file.txt", "x");
  // A plain file can be watched as well as a folder.
  ASSERT_TRUE(watch_dir((dir / "file.txt").string()).ok());
  stop_watching((dir / "file.txt").string());

  Watched w;
  w.deliver(Kind::Create, {w.at("a.txt")});
  // Watching the same path again starts afresh, so the record for a.txt is gone.
  ASSERT_TRUE(watch_dir(w.path).ok());
  EXPECT_FALSE(check_fs_changes(w.path).has_changes);
  // A path that was never watched gives an empty answer, not an error.
  FsChanges none = check_fs_changes((dir / "never").string());
  EXPECT_FALSE(none.has_changes);
  EXPECT_FALSE(none.full_scan_needed);
  EXPECT_TRUE(none.events.empty());
  // The ordered JSON type keeps the order in which the keys were written, so the text can be
  // compared whole.
  nlohmann::ordered_json j = none;
  EXPECT_EQ(j.dump(), R"({"hasChanges":false,"fullScanNeeded":false,"events":[]})");
}

TEST(Watcher, MapsNotificationsToRecords) {
  // "sub" is a real folder, while the other names in the table do not exist on disk. That is how
  // the cases tell a folder from a file: isDir comes from looking at the path, not from the
  // notification.
  Watched w("root", {"sub"});
  struct Case {
    const char* what;
    Kind kind;
    std::vector<std::string> paths;
    std::vector<FsEvent> expected;
  };
  // A rename with both paths becomes a removal and a creation, but with one path it cannot be told
  // which end it is, so it is reported as modified. Folder modifications and the application's own
  // files give nothing. Own folder names are compared with their letter case, so
  // "Lumora-Thumbnails" is an ordinary name.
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
      {"thumbnail", Kind::Create, {w.at("lumora-thumbnails/ab/cd/x.webp")}, {}},
      {"backups folder itself", Kind::Create, {w.at("lumora-backups")}, {}},
      {"presence", Kind::Modify, {w.at(".lumora-presence/dev.json")}, {}},
      {"letter case matters", Kind::Create, {w.at("Lumora-Thumbnails")}, {{"created", w.at("Lumora-Thumbnails"), false}}},
  };
  for (const auto& c : cases) {
    w.deliver(c.kind, c.paths);
    // Checking also empties the list, so no case sees the records of the one before.
    EXPECT_EQ(check_fs_changes(w.path).events, c.expected) << c.what;
  }
  nlohmann::ordered_json j = FsEvent{"created", "/a", true};
  EXPECT_EQ(j.dump(), R"({"kind":"created","path":"/a","isDir":true})");
}

TEST(Watcher, CountedPauseDropsChangesAndEmptiesAtTheEdges) {
  Watched w;
  // Still waiting when the first pause comes, which throws it away along with what arrives during
  // the pause.
  w.deliver(Kind::Create, {w.at("before")});
  pause_watcher(w.path);
  pause_watcher(w.path);
  w.deliver(Kind::Create, {w.at("during")});
  // Two pauses need two resumes. After this one the count is 1, so the next change is dropped too.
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
  log::set_test_sink([&](log::Level l, std::string_view, std::string_view m) {
    if (l == log::Level::Warn) warnings.emplace_back(m);
  });
  resume_watcher(w.path);
  // The sink holds a reference to the local list, so it is taken out before the test can end.
  log::set_test_sink(nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "[FS][WATCHER] Resume called but not paused: " + w.path);
  // Shows that the refused resume left the watcher running: a count below 0 would upset the next
  // pause or drop this change.
  w.deliver(Kind::Create, {w.at("reported")});
  EXPECT_EQ(check_fs_changes(w.path).events.size(), 1u);
}

TEST(Watcher, OverflowAsksForAFullScanAndKeepsOnlyLaterRecords) {
  Watched w;
  // The loop runs to the limit inclusive, one record more than fits. The record that overflows
  // clears the list and sets the flag, and collecting goes on from there, so late1 and late2 are
  // the two that remain.
  for (std::size_t i = 0; i <= WATCHER_EVENT_LIMIT; ++i) w.deliver(Kind::Modify, {w.at("f" + std::to_string(i))});
  w.deliver(Kind::Create, {w.at("late1")});
  w.deliver(Kind::Create, {w.at("late2")});
  auto c = check_fs_changes(w.path);
  EXPECT_TRUE(c.has_changes);
  EXPECT_TRUE(c.full_scan_needed);
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.events[0].path, w.at("late1"));
  // The check before handed out the flag with the records and reset it, so one overflow asks for
  // one full scan.
  EXPECT_FALSE(check_fs_changes(w.path).has_changes);

  // Exactly the limit is not an overflow; the first pause clears the flag.
  for (std::size_t i = 0; i < WATCHER_EVENT_LIMIT; ++i) w.deliver(Kind::Modify, {w.at("g")});
  auto full = check_fs_changes(w.path);
  EXPECT_FALSE(full.full_scan_needed);
  EXPECT_EQ(full.events.size(), WATCHER_EVENT_LIMIT);
  // Overflows again so that the pause below has a flag to clear.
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
  // Builds a second spelling of the same folder, in lower case and with two slashes at the end.
  // The cast to unsigned char is needed because tolower is undefined for negative values.
  for (char& c : other) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  other += "//";
  ASSERT_TRUE(watch_dir(registered).ok());
  deliver_watch_notification(registered, {Kind::Create, {registered + "/a"}});
  EXPECT_EQ(check_fs_changes(other).events.size(), 1u);
  // Pausing through the other spelling stops the changes of the registered folder, so pause and
  // resume use the normalised key as well.
  pause_watcher(other);
  deliver_watch_notification(registered, {Kind::Create, {registered + "/b"}});
  EXPECT_FALSE(check_fs_changes(registered).has_changes);
  resume_watcher(other);
  // Has no effect, since stopping compares the text as it was registered. The record for "c" below
  // still arrives.
  stop_watching(other);
  deliver_watch_notification(registered, {Kind::Create, {registered + "/c"}});
  EXPECT_EQ(check_fs_changes(registered).events.size(), 1u);
  stop_watching(registered);
  // After the stop with the exact text the folder is no longer registered, so this notification is
  // dropped.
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
  // An entry covers exactly its own path. "folder" is ignored, but the file inside it is still
  // reported below.
  add_import_ignore_paths({upper, w.at("folder")});
  w.deliver(Kind::Create, {w.at("imported.png")});
  w.deliver(Kind::Create, {w.at("folder/inside.png")});
  auto c = check_fs_changes(w.path);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].path, w.at("folder/inside.png"));
  // Removal goes through the same key, so a third spelling takes out what was added as
  // "Imported.PNG".
  remove_import_ignore_paths({w.at("imported.PNG")});
  w.deliver(Kind::Create, {w.at("imported.png")});
  EXPECT_EQ(check_fs_changes(w.path).events.size(), 1u);
  add_ignore_path(w.at("single"));
  w.deliver(Kind::Create, {w.at("single")});
  EXPECT_FALSE(check_fs_changes(w.path).has_changes);
  // The ignore set is shared by the whole process, so the entry is taken out again.
  remove_ignore_path(w.at("single"));
  // Empty lists must be accepted by both calls.
  add_import_ignore_paths({});
  remove_import_ignore_paths({});
}

TEST(Watcher, ReportsRealChangesBelowTheFolder) {
  Watched w;
  wait_until_live(w);
  write_file(w.at("lumora-db.sqlite-wal"), "wal");
  write_file(w.at("lumora-thumbnails/ab/x.webp"), "t");
  write_file(w.at("board.lumora-canvas"), "{}");
  // Written last on purpose: the wait ends with this file, so records for the three files above,
  // if there were any, would already be among those collected.
  write_file(w.at("user.json"), "{}");
  auto seen = events_until(w.path, w.at("user.json"));
  for (const auto& e : seen) {
    EXPECT_EQ(e.path.find("lumora-db"), std::string::npos) << e.path;
    EXPECT_EQ(e.path.find("lumora-thumbnails"), std::string::npos) << e.path;
    EXPECT_EQ(e.path.find("lumora-canvas"), std::string::npos) << e.path;
  }
  bool user_created = false;
  for (const auto& e : seen) user_created |= e == FsEvent{"created", w.at("user.json"), false};
  EXPECT_TRUE(user_created);

  // A rename inside the folder is one pair; a new folder is watched at once.
  fs::rename(w.at("user.json"), w.at("renamed.json"));
  seen = events_until(w.path, w.at("renamed.json"));
  // The wait stops at the check that brought the new name, so the pair stands at the end of the
  // list. The two entries also show the order: the old name is removed before the new one is
  // created.
  std::vector<FsEvent> tail(seen.end() - 2, seen.end());
  EXPECT_EQ(tail, (std::vector<FsEvent>{{"removed", w.at("user.json"), false}, {"created", w.at("renamed.json"), false}}));

  fs::create_directories(w.at("new/deeper"));
  // The file may be written before the watcher has got round to the new folders, so its creation
  // has to be reported even if the kernel sent nothing for it.
  write_file(w.at("new/deeper/pic.png"), "p");
  seen = events_until(w.path, w.at("new/deeper/pic.png"));
  bool created = false;
  for (const auto& e : seen) created |= e.path == w.at("new/deeper/pic.png") && e.kind == "created";
  EXPECT_TRUE(created);
  // By now the new folder has been seen, so this write tests the watch placed on it.
  write_file(w.at("new/deeper/later.png"), "p");
  events_until(w.path, w.at("new/deeper/later.png"));

  fs::remove(w.at("renamed.json"));
  seen = events_until(w.path, w.at("renamed.json"));
  // The earlier records for renamed.json were already taken, so what ends this wait is the
  // removal.
  EXPECT_EQ(seen.back().kind, "removed");
}

TEST(Watcher, FoldersThatGoAndComeBackAreFollowed) {
  Watched w;
  // Made before the probe, so the folder is already there when the watch is known to run.
  fs::create_directories(w.at("sub"));
  wait_until_live(w);
  write_file(w.at("sub/one.png"), "1");
  events_until(w.path, w.at("sub/one.png"));

  // Removed and made again (often under the same inode number): watched anew.
  fs::remove_all(w.at("sub"));
  fs::create_directories(w.at("sub"));
  events_until(w.path, w.at("sub"));
  write_file(w.at("sub/two.png"), "2");
  events_until(w.path, w.at("sub/two.png"));

  // Moved out of the tree: nothing more is reported under its old path.
  fs::rename(w.at("sub"), w.dir / "outside");
  write_file(w.dir / "outside" / "three.png", "3");
  // Comes after three.png, so once the marker is seen, a record for three.png would have had its
  // chance to arrive.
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
  write_file(w.at("outside.png"), "y");
  auto seen = events_until(w.path, w.at("outside.png"));
  for (const auto& e : seen) EXPECT_NE(e.path, w.at("own.png"));
}

// ---- File information ----

void set_mtime(const fs::path& p, long seconds) {
  // The first entry is the access time, the second the modification time. Negative seconds mean a
  // time before 1970.
  timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

TEST(FileInfo, ClassifiesByExtension) {
  struct Case {
    std::optional<std::string> ext;
    const char* type;
  };
  // The extension comes without its dot and in any letter case. A missing one, an empty one, an
  // unknown one and one that is not UTF-8 all give "file".
  const Case cases[] = {{"HEIC", "image"}, {"jpg", "image"},  {"cur", "image"},  {"jfif", "image"}, {"M2TS", "video"},
                        {"webm", "video"}, {"flac", "audio"}, {"pdf", "pdf"},    {"md", "text"},    {"JSON", "text"},
                        {"lumora-canvas", "canvas"},          {"exe", "file"},   {std::nullopt, "file"},
                        {"", "file"},      {"p\xFFg", "file"}};
  for (const auto& c : cases) EXPECT_EQ(classify_file_type(c.ext), c.type) << c.ext.value_or("<none>");
}

TEST(FileInfo, NamesFlagsAndTimes) {
  test::TempDir dir;
  write_file(dir / ".hidden", "abc");
  write_file(dir / "a.b.TXT", "12345");
  write_file(dir / "trail.", "");
  write_file(dir / "old.md", "x");
  // Puts the file 5000 seconds before 1970. Such a time is reported as absent further down, not as
  // a negative number.
  set_mtime(dir / "old.md", -5000);
  ::chmod((dir / "a.b.TXT").c_str(), 0444);
  fs::create_symlink(dir / "a.b.TXT", dir / "link.txt");

  auto hidden = read_file_info(dir / ".hidden", false);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->is_hidden);
  // The leading dot marks a hidden file and does not start an extension.
  EXPECT_EQ(hidden->extension, std::nullopt);
  EXPECT_EQ(hidden->file_type, "file");
  // As with the imported items, path is the folder that holds the file and the name is kept apart.
  EXPECT_EQ(hidden->path, dir.path().string());
  EXPECT_EQ(hidden->size, 3u);
  EXPECT_FALSE(hidden->readonly);

  auto txt = read_file_info(dir / "a.b.TXT", false);
  ASSERT_TRUE(txt);
  EXPECT_EQ(txt->name, "a.b.TXT");
  EXPECT_EQ(txt->extension, "TXT");
  EXPECT_EQ(txt->file_type, "text");
  EXPECT_TRUE(txt->readonly);
  EXPECT_FALSE(txt->is_symlink);
  ASSERT_TRUE(txt->updated_at);
  // Times are in milliseconds. The bound lies in September 2020, and a value in seconds would be
  // about a thousand times smaller and fail.
  EXPECT_GT(*txt->updated_at, 1'600'000'000'000);

  auto link = read_file_info(dir / "link.txt", false);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->is_symlink);
  // Five bytes is the size of the target, so the link is followed for the file's data while
  // is_symlink still tells that it is one.
  EXPECT_EQ(link->size, 5u);

  // A name that ends in a dot has an extension, which is empty. That differs from having none.
  EXPECT_EQ(read_file_info(dir / "trail.", false)->extension, "");
  EXPECT_EQ(read_file_info(dir / "old.md", false)->updated_at, std::nullopt);

  // The slash at the end must not lead to an empty name.
  auto folder = get_file_metadata(dir.path().string() + "/");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->file_type, "directory");
  EXPECT_EQ(folder->size, 0u);
  EXPECT_EQ(folder->width, std::nullopt);
  EXPECT_EQ(folder->name, dir.path().filename().string());
  EXPECT_EQ(get_file_metadata((dir / "missing").string()).error(), "Failed to extract metadata");
  fs::create_symlink(dir / "nowhere", dir / "broken");
  // Since the data comes from the target, a link that points nowhere fails just like a missing
  // file.
  EXPECT_EQ(get_file_metadata((dir / "broken").string()).error(), "Failed to extract metadata");

  nlohmann::ordered_json j = *read_file_info(dir / ".hidden", true);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // Both the names and the order of the keys are fixed here. These keys use underscores, unlike
  // the watcher's records.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "extension", "is_dir", "is_symlink", "is_hidden", "readonly",
                                            "size", "created_at", "updated_at", "file_type", "width", "height"}));
  // An absent value is written as null and its key stays in the object.
  EXPECT_TRUE(j["extension"].is_null());
}

// Encodes a plain grey picture. A pitch of 0 tells the library that the rows are packed without
// gaps, and since out starts as null the library allocates the buffer, which therefore has to go
// back through tjFree.
std::string jpeg_bytes(int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 3), 128);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0), 0);
  std::string s(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return s;
}

// The fourth argument is the length of a row in bytes, three for each pixel. The encoder allocates
// the output, so WebPFree releases it.
std::string webp_bytes(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 3), 200);
  std::uint8_t* out = nullptr;
  std::size_t size = WebPEncodeRGB(px.data(), w, h, w * 3, 75, &out);
  std::string s(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return s;
}

// Builds just the start of a PNG: the signature, the IHDR chunk and four zero bytes in the place
// of its checksum. There are no pixels, so a reader must take the size from the header. Numbers
// are written with the highest byte first: 4000 becomes 00 00 0F A0.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  s += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
  return s;
}

TEST(ImageSize, ReadsHeadersOfEachFormat) {
  test::TempDir dir;
  std::string bmp(54, '\0');
  // 54 bytes are the 14-byte file header and the 40-byte info header, whose size stands at 14, the
  // width at 18 and the height at 22. The height FB FF FF FF is -5 with the lowest byte first. A
  // negative height means that rows are stored from the top, so the size to report is 5.
  bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40, bmp[18] = 7, bmp[22] = static_cast<char>(0xFB);  // height -5
  for (int i = 23; i < 26; ++i) bmp[i] = static_cast<char>(0xFF);
  std::string ico("\0\0\1\0\2\0", 6);
  // Two entries of 16 bytes, the first for a 16 by 16 picture. In the second the width byte is 0,
  // which stands for 256, and the height is 64. The larger entry gives the size.
  ico += std::string("\x10\x10", 2) + std::string(14, '\0') + std::string("\0\x40", 2) + std::string(14, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::uint32_t> w, h;
  };
  // The content decides before the name does, as the JPEG called .png shows. An SVG without width
  // and height uses its viewBox, and 100.5 is rounded to 101, but a height of 0 gives no size at
  // all. The .dng file gets none either, although its bytes are a PNG header.
  const Case cases[] = {
      {"a.jpg", jpeg_bytes(40, 30), 40, 30},
      {"jpeg-named.png", jpeg_bytes(8, 16), 8, 16},
      {"b.webp", webp_bytes(24, 10), 24, 10},
      {"c.png", png_header(4000, 3000), 4000, 3000},
      {"d.gif", std::string("GIF89a\x2c\x01\xc8\x00", 10) + std::string(4, '\0'), 300, 200},
      {"e.bmp", bmp, 7, 5},
      {"f.ico", ico, 256, 64},
      {"g.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="100.5" height="50"/>)", 101, 50},
      {"h.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20"/>)", 30, 20},
      {"i.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="100.5" height="0"/>)", std::nullopt, std::nullopt},
      {"j.svg", "not svg at all", std::nullopt, std::nullopt},
      {"k.png", "garbage that is no image", std::nullopt, std::nullopt},
      {"l.heic", "not heif", std::nullopt, std::nullopt},
      {"m.dng", png_header(10, 10), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    ImageSize s = open_image_for_decode(dir / c.name);
    EXPECT_EQ(s.width, c.w) << c.name;
    EXPECT_EQ(s.height, c.h) << c.name;
  }
  EXPECT_EQ(open_image_for_decode(dir / "missing.jpg").width, std::nullopt);
  auto info = read_file_info(dir / "k.png", false);
  // The type comes from the extension alone, so a file whose bytes cannot be read as an image is
  // still an "image", just without a size.
  EXPECT_EQ(info->file_type, "image");
  EXPECT_EQ(info->width, std::nullopt);
  // The second argument asks for a quick look: the header is not read and the size stays absent,
  // although the same file gives 40 below.
  EXPECT_EQ(read_file_info(dir / "a.jpg", true)->width, std::nullopt);
  EXPECT_EQ(read_file_info(dir / "a.jpg", false)->width, 40u);
}

// A small HEIF image (AV1-coded: the HEVC encoder leaks inside itself), written to `path`.
bool write_heic(const fs::path& path, int w, int h) {
  // Not each build of libheif has an AV1 encoder. Returning false lets the caller skip its test.
  if (!heif_have_encoder_for_format(heif_compression_AV1)) return false;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_image* img = nullptr;
  // The chain stops at the first step that fails and leaves the later pointers null, so the
  // release code further down frees just what was made.
  bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_AV1, &enc).code == heif_error_Ok &&
            heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code == heif_error_Ok &&
            heif_image_add_plane(img, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
  if (ok) {
    int stride = 0;
    std::uint8_t* px = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    // Rows may be longer in memory than w * 3 bytes, so each one is filled from its own start,
    // stride bytes after the last.
    for (int y = 0; y < h; ++y) std::fill(px + y * stride, px + y * stride + w * 3, 90);
    heif_encoder_set_lossy_quality(enc, 50);
    ok = heif_context_encode_image(ctx, img, enc, nullptr, nullptr).code == heif_error_Ok &&
         heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  }
  if (img) heif_image_release(img);
  if (enc) heif_encoder_release(enc);
  heif_context_free(ctx);
  return ok;
}

TEST(ImageSize, HeifSizeFromThePrimaryImage) {
  test::TempDir dir;
  if (!write_heic(dir / "p.HEIC", 64, 48)) GTEST_SKIP() << "no AV1 encoder";
  ImageSize s = open_image_for_decode(dir / "p.HEIC");
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.height, 48u);
  EXPECT_EQ(read_file_info(dir / "p.HEIC", false)->file_type, "image");
}

TEST(ImageSize, QuarterTurnOrientationsSwapTheSides) {
  test::TempDir dir;
  write_file(dir / "photo.jpg", jpeg_bytes(40, 30));
  // EXIF orientations 5 to 8 include a quarter turn, so width and height change places. 2 to 4
  // only mirror the picture or turn it by half, so the sides stay.
  for (std::uint16_t o : {1, 2, 3, 4, 5, 6, 7, 8}) {
    set_orientation_reader([o](const fs::path&) { return std::optional<std::uint16_t>(o); });
    ImageSize s = open_image_for_decode(dir / "photo.jpg");
    const bool turned = o >= 5;
    EXPECT_EQ(s.width, turned ? 30u : 40u) << o;
    EXPECT_EQ(s.height, turned ? 40u : 30u) << o;
  }
  // The reader is set for the whole process, so the tests that follow must not see the fake one.
  set_orientation_reader(nullptr);
}

TEST(ScanDirectory, ListsTheTreeWithoutTheRootOrOwnDataFolders) {
  test::TempDir dir;
  const fs::path root = dir / "lib";
  write_file(root / "a.JPG", jpeg_bytes(8, 8));
  write_file(root / "b.txt", "t");
  write_file(root / "sub" / "c.png", png_header(2, 3));
  write_file(root / ".hidden", "h");
  write_file(root / "lumora-thumbnails" / "ab" / "x.webp", "w");
  write_file(root / "sub" / ".lumora-presence" / "d.json", "{}");
  // Differs from the application's own folder name in letter case, so it is an ordinary folder and
  // its file is listed.
  write_file(root / "Lumora-Backups" / "kept.png", png_header(1, 1));
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "z.png", png_header(1, 1));
  // The link itself is listed, but the scan does not go into it: z.png is missing from the
  // expected keys. Following links could also lead the scan out of the tree or round in a circle.
  fs::create_directory_symlink(dir / "elsewhere", root / "linked");

  // Keys each entry by its folder and name, since path does not include the name. The map also
  // makes the checks independent of the order in which the disk lists files.
  auto names = [](const std::vector<FileInfo>& list) {
    std::map<std::string, FileInfo> m;
    for (const auto& f : list) m[f.path + "|" + f.name] = f;
    return m;
  };
  // With a list of types the folders drop out as well, because their type is "directory".
  auto images = names(scan_directory(root.string(), std::vector<std::string>{"image"}, false));
  ASSERT_EQ(images.size(), 3u);
  const auto& a = images.at(root.string() + "|a.JPG");
  EXPECT_EQ(a.extension, "JPG");
  EXPECT_EQ(a.width, 8u);
  EXPECT_EQ(images.at((root / "sub").string() + "|c.png").height, 3u);
  EXPECT_TRUE(images.count((root / "Lumora-Backups").string() + "|kept.png"));

  auto all = names(scan_directory(root.string(), std::nullopt, true));
  std::set<std::string> keys;
  for (auto& [k, v] : all) keys.insert(k);
  const std::string r = root.string();
  EXPECT_EQ(keys, (std::set<std::string>{r + "|a.JPG", r + "|b.txt", r + "|sub", r + "/sub|c.png", r + "|.hidden",
                                         r + "|Lumora-Backups", r + "/Lumora-Backups|kept.png", r + "|linked"}));
  EXPECT_EQ(all.at(r + "|sub").file_type, "directory");
  EXPECT_EQ(all.at(r + "|sub").extension, std::nullopt);
  EXPECT_EQ(all.at(r + "|a.JPG").width, std::nullopt);
  EXPECT_TRUE(all.at(r + "|linked").is_symlink);

  // An empty list allows no type at all, while a missing list allows all of them. Type names are
  // compared with their letter case, so "Image" matches nothing.
  EXPECT_TRUE(scan_directory(r, std::vector<std::string>{}, false).empty());
  EXPECT_TRUE(scan_directory(r, std::vector<std::string>{"Image"}, false).empty());
  EXPECT_TRUE(scan_directory((dir / "missing").string(), std::nullopt, false).empty());
  // An own data folder gives nothing even when the scan starts in it.
  EXPECT_TRUE(scan_directory((root / "lumora-thumbnails").string(), std::nullopt, false).empty());
  EXPECT_EQ(scan_directory(r + "/", std::nullopt, true).size(), all.size());
}

// ---- Bytes, downloads, commands ----

struct Commands {
  // The order of the members matters: app is built from host, and dispatcher from reg and app.
  // They are destroyed in reverse, so nothing outlives what it refers to.
  test::FakeHost host;
  platform::App app{host, build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  Commands() { register_file_processor_commands(reg); }
  // Sends a command through the dispatcher and waits for its answer, so sync and async commands
  // can be tested alike. The callback refers to the local promise, which is sound because get()
  // does not return before the answer has been set.
  dispatch::Answer call(std::string name, json payload) {
    std::promise<dispatch::Answer> p;
    auto f = p.get_future();
    dispatch::CommandRequest req{std::move(name), std::move(payload), "main",
                                 [&p](dispatch::Answer a) { p.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatcher.dispatch(req));
    host.drain();
    return f.get();
  }
};

TEST(FileCommands, MatchTheirManifestRows) {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/tests/dispatch/command_manifest.txt");
  std::map<std::string, std::string> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The first word of a row is the command name and serves as the key, while the whole row is
    // kept for the comparison.
    rows[line.substr(0, line.find(' '))] = line;
  }
  dispatch::CommandRegistry reg;
  register_file_processor_commands(reg);
  // The loop below goes through what is registered and would not notice a command that is missing,
  // so the count is checked first.
  ASSERT_EQ(reg.entries().size(), 11u);
  for (const auto& e : reg.entries()) {
    std::string row = e->name + (e->mode == dispatch::Mode::Sync ? " sync 8" : " async 8");
    for (const auto& p : e->params) row += " " + p.key;
    // Looking up an unknown name gives an empty row, so a command without a row fails here. The
    // parameters have to match in their order too.
    EXPECT_EQ(row, rows[e->name]);
  }
}

TEST(FileCommands, ImageDataUrlAnswersTheBytes) {
  test::TempDir dir;
  write_file(dir / "three", std::string("\x89PN", 3));
  write_file(dir / "empty", "");
  Commands c;
  auto three = c.call("get_image_data_url", {{"path", (dir / "three").string()}});
  EXPECT_TRUE(three.ok);
  // Despite the command's name the answer is a JSON array with one number for each byte: 0x89 is
  // 137, P is 80 and N is 78.
  EXPECT_EQ(three.body, "[137,80,78]");
  EXPECT_EQ(c.call("get_image_data_url", {{"path", (dir / "empty").string()}}).body, "[]");
  const std::string folder = dir.path().string();
  auto failed = c.call("get_image_data_url", {{"path", folder}});
  EXPECT_FALSE(failed.ok);
  // A folder can be opened for reading on Linux, and it is the read that fails. The text must
  // still have the same form as for a missing file.
  EXPECT_EQ(json::parse(failed.body), "read " + folder + ": Is a directory");
  auto missing = c.call("get_image_data_url", {{"path", folder + "/none"}});
  EXPECT_EQ(json::parse(missing.body), "read " + folder + "/none: No such file or directory");
}

TEST(FileCommands, SyncCommandsAnswerAsTheRowsSay) {
  test::TempDir dir;
  write_file(dir / "p.png", png_header(5, 6));
  Commands c;
  auto meta = c.call("get_file_metadata", {{"path", (dir / "p.png").string()}});
  ASSERT_TRUE(meta.ok);
  EXPECT_EQ(json::parse(meta.body)["width"], 5);
  // A null list of types means the same as none, so the PNG is found.
  auto scan = c.call("scan_directory", {{"path", dir.path().string()}, {"allowedTypes", nullptr}});
  EXPECT_EQ(json::parse(scan.body).size(), 1u);
  // An error text is sent as a JSON string, which is why the quotes are part of the body. A
  // command without a result answers null.
  EXPECT_EQ(c.call("watch_dir", {{"path", (dir / "none").string()}}).body, "\"Directory does not exist\"");
  EXPECT_EQ(c.call("watch_dir", {{"path", dir.path().string()}}).body, "null");
  EXPECT_EQ(c.call("check_fs_changes", {{"path", dir.path().string()}}).body,
            R"({"hasChanges":false,"fullScanNeeded":false,"events":[]})");
  EXPECT_EQ(c.call("add_import_ignore_paths", {{"paths", json::array({"/a"})}}).body, "null");
  EXPECT_EQ(c.call("stop_watching", {{"path", dir.path().string()}}).body, "null");
}

TEST(Download, FolderIsPrivateAndNeverALink) {
  test::TempDir dir;
  auto made = download_folder(dir.path());
  ASSERT_TRUE(made.ok()) << made.error();
  struct stat st {};
  // lstat looks at the entry itself. With stat a link to a folder would pass as a folder.
  ASSERT_EQ(::lstat(made->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The user's number is part of the name, so users who share one temporary folder do not get in
  // each other's way.
  EXPECT_NE(made->filename().string().find(std::to_string(::getuid())), std::string::npos);
  ::chmod(made->c_str(), 0755);
  // A folder left over with wider rights is used again, but is first set back to access for its
  // owner alone.
  ASSERT_TRUE(download_folder(dir.path()).ok());
  ::lstat(made->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  test::TempDir other;
  fs::create_directories(other / "target");
  // Puts a link where the folder would go. It has to be refused although it points to a real
  // folder, because downloads would otherwise land wherever the link leads.
  fs::create_directory_symlink(other / "target", other / made->filename());
  auto linked = download_folder(other.path());
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().rfind("Failed to create temp dir: ", 0), 0u);
}

// A local image server; the fixture allows loopback while it runs.
struct FixtureServer {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  FixtureServer() {
    svr.Get("/img/cat.png", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Saw-Referer", req.get_header_value("Referer"));
      res.set_content(png_header(1, 1), "image/png");
    });
    svr.Get("/page.html", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
    svr.Get("/big.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5000, 'x'), "image/png");
    });
    svr.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    // The port is read through this when a request comes in, since it is not yet known while the
    // routes are set up.
    svr.Get("/to-zero", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://0.0.0.0:" + std::to_string(port) + "/img/cat.png");
    });
    // Redirects to the next number each time, so the chain never ends and never visits an address
    // twice. Only a limit on the number of redirects can stop it.
    svr.Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
    });
    svr.Get("/slow.png", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content(png_header(1, 1), "image/png");
    });
    svr.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // The path is matched after percent-decoding, so a line break stands between a and b. A dot
    // would not match that, but the class of all characters does.
    svr.Get(R"(/a[\s\S]b/evil[\s\S]name\.png)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(png_header(1, 1), "image/png");
    });
    // Binding comes before the thread starts, so that the port is known to url() as soon as the
    // constructor is done.
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
    DownloadPolicy p;
    p.allow_loopback = true;
    // Low enough that the 5000 bytes of /big.png go over it without a large transfer.
    p.max_bytes = 4096;
    set_download_policy(p);
  }
  ~FixtureServer() {
    // The policy holds for the whole process, so the default is put back for the next test. stop()
    // has to come before join(), as the thread runs until listening ends.
    set_download_policy(DownloadPolicy{});
    svr.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

TEST(Download, SavesImagesUnderFreshNames) {
  FixtureServer s;
  test::TempDir dir;
  auto first = download_image(s.url("/img/cat.png"), std::nullopt, dir.path());
  // The query is not part of the file name. Both downloads would be called cat.png, so the second
  // gets a number instead of replacing the first.
  auto second = download_image(s.url("/img/cat.png?x=1"), std::string("https://example.org/page"), dir.path());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(first.value(), "cat.png");
  EXPECT_EQ(second.value(), "cat-1.png");
  std::ifstream in(dir / "cat-1.png", std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(body, png_header(1, 1));

  // The name is taken from the decoded last part of the path, and the control character in it is
  // dropped. The line break belongs to the folder part and does not matter.
  auto odd = download_image(s.url("/a%0Ab/evil%01name.png"), std::nullopt, dir.path());
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_EQ(odd.value(), "evilname.png");

  auto data = download_image("data:image/png;base64,iVBORw0KGgo=", std::nullopt, dir.path());
  ASSERT_TRUE(data.ok()) << data.error();
  // A data URL carries no name, so one is made up, with its extension taken from the MIME type.
  EXPECT_EQ(data->rfind("image_", 0), 0u);
  EXPECT_EQ(data->substr(data->size() - 4), ".png");
}

TEST(Download, RefusalsHaveTheDownloadersTexts) {
  FixtureServer s;
  test::TempDir dir;
  struct Case {
    std::string url;
    std::string error_prefix;
  };
  // Redirect targets are checked like the first address: one to a file, one to the unspecified
  // address and one that never ends all fail as request errors. The fixture allows loopback, but
  // that does not extend to the unspecified address.
  const Case cases[] = {
      {"ftp://example.org/a.png", "Unsupported URL scheme: ftp"},
      {"file:///etc/passwd", "Unsupported URL scheme: file"},
      {"not a url", "Invalid URL: "},
      {s.url("/page.html"), "Not an image: content-type is text/html"},
      {s.url("/big.png"), "Image too large: 5000 bytes (max 4096)"},
      {s.url("/to-file"), "error sending request for url"},
      {s.url("/missing.png"), "HTTP status 404"},
      {s.url("/to-zero"), "error sending request for url"},
      {s.url("/loop/0"), "error sending request for url"},
      {"data:image/png,plain", "Only base64-encoded data URLs are supported"},
      {"data:image/png;base64", "Invalid data URL: missing comma separator"},
      {"data:text/plain;base64,aGk=", "Not an image: MIME type is text/plain"},
      {"data:image/avif;base64,aGk=", "AVIF isn't supported yet"},
      {"data:image/png;base64,a b=", "Failed to decode base64: "},
  };
  for (const auto& c : cases) {
    auto r = download_image(c.url, std::nullopt, dir.path());
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.url << " -> " << r.error();
  }
  // No refusal leaves a file behind, not even a partial one.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Download, AnUnfinishedRequestIsAbandonedAtTheTimeLimit) {
  FixtureServer s;
  DownloadPolicy p;
  p.allow_loopback = true;
  p.timeout_seconds = 1;
  // Has to come after the fixture, whose constructor sets a policy of its own. The limit of one
  // second is shorter than the 1.5 seconds that /slow.png takes.
  set_download_policy(p);
  test::TempDir dir;
  auto r = download_image(s.url("/slow.png"), std::nullopt, dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST(Download, LoopbackAndLinkLocalAreRefusedByDefault) {
  FixtureServer s;
  // Takes back the fixture's permission while its server keeps running, so for its own address the
  // refusal comes from the policy and not from a port where nobody listens.
  set_download_policy(DownloadPolicy{});
  test::TempDir dir;
  for (std::string url : {s.url("/img/cat.png"), std::string("http://localhost:") + std::to_string(s.port) + "/img/cat.png",
                          std::string("http://[::1]:") + std::to_string(s.port) + "/img/cat.png",
                          std::string("http://0.0.0.0:") + std::to_string(s.port) + "/img/cat.png",
                          std::string("http://169.254.169.254/latest/meta-data")}) {
    auto r = download_image(url, std::nullopt, dir.path());
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().rfind("error sending request for url", 0), 0u) << r.error();
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Download, CommandAnswersThePathInThePrivateFolder) {
  FixtureServer s;
  test::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  // Copied at once, because the pointer from getenv may no longer hold after setenv changes the
  // variable.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  Commands c;
  auto a = c.call("download_url_to_temp", {{"url", s.url("/img/cat.png")}});
  // Put back before the first ASSERT, which would leave the test early and the changed variable in
  // place for the tests that follow.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(a.ok) << a.body;
  const fs::path got = json::parse(a.body).get<std::string>();
  EXPECT_EQ(got.parent_path(), tmp / ("lumora-drag-drop-" + std::to_string(::getuid())));
  EXPECT_TRUE(fs::exists(got));
}

}  // namespace
}  // namespace lumora
