// The clipboard commands and `capture` through the dispatcher, over a fake
// host's in-memory clipboard and screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/file_read.hpp"
#include "intake/clipboard_command.hpp"
#include "intake/screenshot_command.hpp"
#include "local_server/queue.hpp"
#include "intake/intake_host.hpp"
#include "support/temp_dir.hpp"
#include "support/image_builders.hpp"
#include "thumbnail/codecs.hpp"

namespace lumora::intake {
namespace {

namespace fs = std::filesystem;
using test::IntakeFixture;

// Opens in binary so the bytes compare exactly. A file that cannot be opened gives an empty string
// and no exception, so a wrong path shows up as a failed comparison or decode in the caller.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Turns encoded bytes into four bytes per pixel, so callers can index red at data[0] and blue at
// data[2]. When decoding fails it records a test failure and returns an empty raster, because the
// failed result must not be dereferenced.
thumbnail::Raster decode(std::string_view bytes) {
  auto r = thumbnail::decode_general(
      thumbnail::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(r);
  return r ? thumbnail::to_rgba8(*r) : thumbnail::Raster{};
}

// Points TMPDIR at a temp folder of its own, so that pasted_files() counts just what this test's
// commands wrote. The environment belongs to the whole process, so the destructor puts the old
// value back. Its body runs before `dir` is destroyed, so TMPDIR is restored while the folder
// still exists.
struct Intake : IntakeFixture {
  test::TempDir dir;
  // Empty means the variable was not set at all, which differs from being set to an empty text.
  // The destructor needs the difference to choose between setenv and unsetenv.
  std::optional<std::string> old_tmp;
  Intake() {
    // The value is copied into a string before setenv runs, since the pointer from getenv may not
    // survive a change to the same variable.
    if (const char* t = std::getenv("TMPDIR")) old_tmp = t;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
  }
  ~Intake() {
    if (old_tmp) ::setenv("TMPDIR", old_tmp->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  // The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
  // closed before the path is handed out.
  fs::path write(const std::string& name, const test::ByteVec& bytes) {
    std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return dir.path() / name;
  }
  // Counts the entries of the per-user paste folder below TMPDIR. If the folder was not created,
  // opening it sets `ec` and the count stays 0, so "no folder" and "empty folder" read the same.
  std::size_t pasted_files() {
    const fs::path folder = dir.path() / ("lumora-clipboard-" + std::to_string(::getuid()));
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST(ClipboardCommands, CopiedImageReadsBackAsANewPngEachTime) {
  Intake t;
  // A JPEG named .png: the content decides.
  const fs::path jpeg = t.write("photo.png", test::make_jpeg(test::solid_image(8, 6, 200, 10, 10), 95));
  auto copied = t.call("copy_image_to_clipboard", {{"path", jpeg.string()}});
  ASSERT_TRUE(copied.ok) << copied.error();
  EXPECT_TRUE(copied.value.is_null());
  EXPECT_EQ(t.call("clipboard_has_importable_content").value, true);
  // Two reads of one unchanged clipboard image must give two different files, hence the unequal
  // paths and the count of 2 in the folder.
  auto first = t.call("read_clipboard_file_paths").value;
  auto second = t.call("read_clipboard_file_paths").value;
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(t.pasted_files(), 2u);
  const auto image = decode(bytes_of(first[0].get<std::string>()));
  EXPECT_EQ(image.width, 8u);
  EXPECT_EQ(image.height, 6u);
  // JPEG is lossy, so the red value 200 may come back as anything from 192 to 208.
  EXPECT_NEAR(image.data[0], 200, 8);
  struct stat st {};
  ASSERT_EQ(::stat(first[0].get<std::string>().c_str(), &st), 0);
  // The mask 077 keeps the group and other bits: mode 0600 gives 0 and passes, while 0644 would
  // give 044 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u);  // the folder and files are the user's own
}

TEST(ClipboardCommands, FileListsAnswerTheirExistingRealPaths) {
  Intake t;
  std::ofstream(t.dir.path() / "a.png") << "x";
  // The folder `sub` has to exist, because resolving "sub/../a.png" walks through it.
  fs::create_directories(t.dir.path() / "sub");
  // Four entries go in and two come out. The missing file and the web link are dropped, while the
  // two spellings of a.png both resolve to one real path and are kept as duplicates.
  ASSERT_TRUE(t.host.memory_clipboard.set(
      {{"text/uri-list", "file://" + t.dir.path().string() + "/a.png\r\nfile://" + t.dir.path().string() +
                             "/sub/../a.png\r\nfile:///no/such.png\r\nhttps://ex.com/x.png\r\n"}}));
  EXPECT_EQ(t.call("clipboard_has_importable_content").value, true);
  // The expected path is made canonical too, since the temp folder may itself lie behind a
  // symbolic link.
  const std::string real = fs::canonical(t.dir.path() / "a.png").string();
  EXPECT_EQ(t.call("read_clipboard_file_paths").value, nlohmann::json::array({real, real}));
  // Files that already exist are answered by their own path, so no copy is written to the paste
  // folder.
  EXPECT_EQ(t.pasted_files(), 0u);
}

TEST(ClipboardCommands, TextLinksAndEmptyAreNotImportable) {
  Intake t;
  const std::vector<std::vector<platform::ClipboardOffer>> cases = {
      {},
      {{"text/plain", "hello"}},
      {{"text/html", "<b>x</b>"}, {"text/uri-list", "https://ex.com/a.png"}},
      {{"image/png", "not a png at all"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(t.host.memory_clipboard.set(cases[i]));
    EXPECT_EQ(t.call("read_clipboard_file_paths").value, nlohmann::json::array()) << i;
    // The last case offers an image type whose bytes do not decode. For it the test checks that
    // reading gives an empty list and leaves no file; the has-content answer is checked for the
    // first three cases.
    if (i < 3) {
      EXPECT_EQ(t.call("clipboard_has_importable_content").value, false) << i;
    }
  }
  EXPECT_EQ(t.pasted_files(), 0u);
}

TEST(ClipboardCommands, FailuresAnswerTheirTexts) {
  Intake t;
  std::ofstream(t.dir.path() / "text.png") << "not an image";
  // Puts a known text on the clipboard first, so that the read after the loop can show that a
  // failed copy did not replace it.
  ASSERT_TRUE(t.host.memory_clipboard.set({{"text/plain", "kept"}}));
  struct Case {
    std::string path;
    std::string starts;
  };
  // A readable file that is no image, a missing file and a folder. The first fails in decoding,
  // the other two already in reading. Only the start of each text is compared, since the rest
  // depends on the cause.
  for (const Case& c : {Case{(t.dir.path() / "text.png").string(), "Failed to decode image: "},
                        Case{(t.dir.path() / "missing.png").string(), "Failed to read file: "},
                        Case{t.dir.path().string(), "Failed to read file: "}}) {
    auto r = t.call("copy_image_to_clipboard", {{"path", c.path}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
  }
  // The clipboard keeps what it held.
  EXPECT_EQ(*t.host.memory_clipboard.read("text/plain", 100), "kept");
  ASSERT_TRUE(t.call("clear_clipboard").ok);
  EXPECT_TRUE(t.host.memory_clipboard.types()->empty());

  // An owner that does not answer: empty answers, errors with their prefix.
  t.host.memory_clipboard.fail_with("the clipboard owner did not answer within 2 s");
  EXPECT_EQ(t.call("clipboard_has_importable_content").value, false);
  EXPECT_EQ(t.call("read_clipboard_file_paths").value, nlohmann::json::array());
  EXPECT_EQ(t.call("clear_clipboard").error(), "Failed to clear clipboard: the clipboard owner did not answer within 2 s");
}

TEST(ClipboardCommands, HugePastesAreRefusedBeforeDecoding) {
  Intake t;
  // One byte over the limit is the smallest size beyond it. The refusal is quiet: an empty list
  // instead of an error, and nothing in the paste folder.
  ASSERT_TRUE(t.host.memory_clipboard.set({{"image/png", std::string(MAX_CLIPBOARD_IMAGE_BYTES + 1, '\x89')}}));
  EXPECT_EQ(t.call("read_clipboard_file_paths").value, nlohmann::json::array());
  EXPECT_EQ(t.pasted_files(), 0u);
}

TEST(ClipboardCommands, WithoutADisplayEachCommandSaysSo) {
  Intake t;
  t.host.with_desktop = false;
  // A valid PNG, so the copy command can fail only for lack of a clipboard and not while reading
  // or decoding its input.
  const fs::path png = t.write("a.png", test::make_png(test::solid_image(2, 2, 1, 2, 3)));
  EXPECT_EQ(t.call("clear_clipboard").error(),
            "Failed to access clipboard: no display: the system clipboard is not available");
  EXPECT_EQ(t.call("copy_image_to_clipboard", {{"path", png.string()}}).error(),
            "Failed to access clipboard: no display: the system clipboard is not available");
  // The two queries have no error to show here. Without a clipboard they answer as they do for an
  // empty one, while the commands that change it report the failure.
  EXPECT_EQ(t.call("clipboard_has_importable_content").value, false);
  EXPECT_EQ(t.call("read_clipboard_file_paths").value, nlohmann::json::array());
}

// Adds what `capture` needs to the clipboard fixture: a folder for shots, an app data home inside
// the temp folder and a fake screen. The path members use `dir`, which is ready by then because
// the base is constructed first.
struct Capture : Intake {
  std::optional<std::string> old_data;
  fs::path data_home = dir.path() / "data";
  fs::path shots = dir.path() / "shots";
  Capture() {
    if (const char* d = std::getenv("XDG_DATA_HOME")) old_data = d;
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    fs::create_directories(shots);
    // Two monitors side by side: red, then blue.
    host.screen.monitors = {{0, 0, 64, 48}, {64, 0, 32, 24}};
    // Paired with the monitors by index. 0x0000ffff paints the second one with the bytes 0, 0,
    // 255, 255, which is opaque blue.
    host.screen.colours = {0xff0000ff, 0x0000ffff};
    // The second monitor spans x 64 to 95 and y 0 to 23, so {70, 10} lies inside it and outside
    // the first.
    host.screen.pointer = platform::PointerPosition{70, 10};
  }
  ~Capture() {
    if (old_data) ::setenv("XDG_DATA_HOME", old_data->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  // Reads the queue back from the app's data folder. A read error is recorded as a test failure
  // and answered with an empty list, so the caller can go on. When nothing has been queued the
  // list is empty without an error.
  std::vector<local_server::ImportQueueItem> queue() {
    auto dir = app.app_data_dir();
    EXPECT_TRUE(dir);
    auto q = local_server::read_import_queue(*dir);
    EXPECT_TRUE(q) << (q ? "" : q.error());
    return q ? *q : std::vector<local_server::ImportQueueItem>{};
  }
};

TEST(CaptureCommand, SavesTheMonitorUnderThePointerAndQueuesIt) {
  Capture t;
  auto r = t.call("capture", {{"savePath", t.shots.string()},
                              {"importParams", {{"workspaceId", "ws"}, {"folderPath", "/lib/shots"}}}});
  ASSERT_TRUE(r.ok) << r.error();
  const std::string path = r.value["path"];
  EXPECT_EQ(fs::path(path).parent_path(), t.shots);
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("screenshot_"));
  // 32 by 24 is the size of the second monitor; the first would give 64 by 48.
  EXPECT_EQ(r.value["width"], 32);
  EXPECT_EQ(r.value["height"], 24);
  EXPECT_EQ(r.value["size"], fs::file_size(path));
  const auto image = decode(bytes_of(path));
  // Must be an ASSERT, because the next lines index into the data. The size is 32 * 24 * 4 = 3072
  // bytes.
  ASSERT_EQ(image.data.size(), 32u * 24 * 4);
  EXPECT_EQ(image.data[0], 0);
  EXPECT_EQ(image.data[2], 255);  // blue: the second monitor
  auto q = t.queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].filePath, path);
  EXPECT_EQ(q[0].workspaceId, "ws");
  EXPECT_EQ(q[0].folderPath, "/lib/shots");
  EXPECT_FALSE(q[0].parentId);
  EXPECT_EQ(q[0].filename, fs::path(path).filename().string());
  EXPECT_TRUE(q[0].createdAt.ends_with("+00:00"));
  // Nothing hidden is left beside it.
  std::size_t files = 0;
  // A hidden file counts as 100 and a visible one as 1, so one sum checks both: a single leftover
  // temporary file would make it 101.
  for (auto& e : fs::directory_iterator(t.shots)) files += e.path().filename().string().front() == '.' ? 100 : 1;
  EXPECT_EQ(files, 1u);
}

TEST(CaptureCommand, ChoosesTheMonitorByHalfOpenEdges) {
  // The third monitor lies up and to the left of the origin, so negative coordinates are covered
  // as well.
  const std::vector<platform::MonitorRect> m = {{0, 0, 100, 50}, {100, 0, 100, 50}, {-50, -20, 50, 20}};
  bool matched = false;
  // The left edge belongs to a monitor and the right edge does not: x = 100 is past the first one
  // (0 to 99) and is the first column of the second.
  EXPECT_EQ(monitor_under_pointer(m, {100, 10}, &matched), 1u);
  EXPECT_EQ(monitor_under_pointer(m, {99, 49}, &matched), 0u);
  // The third monitor covers x -50 to -1 and y -20 to -1, so {-1, -1} is its last pixel.
  EXPECT_EQ(monitor_under_pointer(m, {-1, -1}, &matched), 2u);
  // A point outside all three falls back to index 0. The index alone looks like a hit on the first
  // monitor, so `matched` is what tells them apart.
  EXPECT_EQ(monitor_under_pointer(m, {500, 500}, &matched), 0u);
  EXPECT_FALSE(matched);
}

TEST(CaptureCommand, ArgumentsAndFailuresAnswerClearly) {
  Capture t;
  std::ofstream(t.dir.path() / "file") << "x";
  // A FIFO exists but is no folder. It has to be refused by its type, since opening one can block
  // until the other end is opened.
  ASSERT_EQ(::mkfifo((t.dir.path() / "fifo").c_str(), 0600), 0);
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  const std::string s = t.shots.string();
  // The file name and importParams cases use a valid folder, so the argument under test is what
  // fails. An absolute name matters because joining it to a path would replace the folder
  // altogether.
  const std::vector<Case> cases = {
      {{{"savePath", (t.dir.path() / "missing").string()}}, "Save path does not exist"},
      {{{"savePath", (t.dir.path() / "file").string()}}, "Save path is not a folder"},
      {{{"savePath", (t.dir.path() / "fifo").string()}}, "Save path is not a folder"},
      {{{"savePath", "/dev/null"}}, "Save path is not a folder"},
      {{{"savePath", s}, {"filename", "../up.png"}}, "Invalid file name: ../up.png"},
      {{{"savePath", s}, {"filename", "/etc/x.png"}}, "Invalid file name: /etc/x.png"},
      {{{"savePath", s}, {"filename", ".."}}, "Invalid file name: .."},
      {{{"savePath", s}, {"filename", "a\nb.png"}}, "Invalid file name: a\nb.png"},
      {{{"savePath", s}, {"filename", ""}}, "Invalid file name: it is empty"},
      {{{"savePath", s}, {"filename", "shot.xyz"}}, "The image format \"xyz\" is not supported"},
      {{{"savePath", s}, {"importParams", {{"folderPath", "/f"}}}},
       "invalid args `importParams` for command `capture`: missing field `workspaceId`"},
      {{{"savePath", s}, {"importParams", nlohmann::json::array({"ws", "/f"})}},
       "invalid args `importParams` for command `capture`: invalid length 2, expected 3 elements"},
  };
  for (const auto& c : cases) {
    auto r = t.call("capture", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.args.dump();
  }
  // Must come before the successful captures below. It shows that none of the refused calls left a
  // file behind.
  EXPECT_TRUE(fs::is_empty(t.shots));
  // Named files are never replaced.
  ASSERT_TRUE(t.call("capture", {{"savePath", s}, {"filename", "one.png"}}).ok);
  EXPECT_FALSE(t.call("capture", {{"savePath", s}, {"filename", "one.png"}}).ok);
  // The array form, with a parent.
  ASSERT_TRUE(t.call("capture", {{"savePath", s}, {"importParams", nlohmann::json::array({"ws", "/f", "p1"})}}).ok);
  // Only the last capture both succeeded and carried importParams. The refused calls and the plain
  // capture of one.png added nothing to the queue.
  ASSERT_EQ(t.queue().size(), 1u);
  // In the array form the position gives the meaning: workspaceId, folderPath, then parentId.
  EXPECT_EQ(t.queue()[0].parentId, "p1");
}

// The faults pile up from one step to the next, so each expected text also shows which check comes
// first: the display, then the monitor list, then an empty list, then the pointer. With both
// pointer and monitors gone, for example, the answer is "No monitors found".
TEST(CaptureCommand, ScreenFailuresAndTheHeadlessHostQueueNothing) {
  Capture t;
  const std::string s = t.shots.string();
  const nlohmann::json args = {{"savePath", s}, {"importParams", {{"workspaceId", "w"}, {"folderPath", "/f"}}}};
  t.host.screen.pointer.reset();
  EXPECT_EQ(t.call("capture", args).error(), "Could not get mouse position");
  t.host.screen.monitors.clear();
  EXPECT_EQ(t.call("capture", args).error(), "No monitors found");
  t.host.screen.list_error = "cannot list the monitors";
  EXPECT_EQ(t.call("capture", args).error(), "cannot list the monitors");
  t.host.with_desktop = false;
  EXPECT_EQ(t.call("capture", args).error(), "Screen capture is not available without a display");
  EXPECT_TRUE(fs::is_empty(t.shots));
  EXPECT_TRUE(t.queue().empty());
}

TEST(CaptureCommand, TwoDefaultNamesInOneSecondKeepBothAndABrokenQueueIsLeftAlone) {
  Capture t;
  auto dir = t.app.app_data_dir();
  ASSERT_TRUE(dir);
  // The data folder must exist before the broken queue is planted, because ofstream does not
  // create folders.
  fs::create_directories(*dir);
  std::ofstream(*dir / "import-queue.json") << "{not json";
  const nlohmann::json args = {{"savePath", t.shots.string()},
                               {"importParams", {{"workspaceId", "w"}, {"folderPath", "/f"}}}};
  // The declarators are evaluated in order, so the second capture starts after the first has its
  // answer and finds the first file in place.
  auto a = t.call("capture", args), b = t.call("capture", args);
  // An unreadable queue does not fail the capture: both calls succeed, and the queue file keeps
  // its bytes.
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_NE(a.value["path"], b.value["path"]);
  EXPECT_TRUE(fs::exists(a.value["path"].get<std::string>()));
  EXPECT_EQ(bytes_of(*dir / "import-queue.json"), "{not json");
}

}  // namespace
}  // namespace lumora::intake
