// The page's own chooser for runs without a native dialog: tickets, folder
// listings that give names only, and answers checked against the request
// before they are granted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "platform/chooser.hpp"
#include "platform/plugins.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One entry of each kind a listing has to judge: plain, hidden and empty folders, files, a link to
// a folder, a link to nothing and a FIFO. The links and the FIFO are there because their kind
// shows only when they are examined, not from their names.
struct Tree {
  test::TempDir tmp;
  // Relies on `tmp` being declared first, since members are initialised in order of declaration.
  fs::path base = tmp.path();
  Tree() {
    fs::create_directories(base / "photos" / "2024");
    fs::create_directories(base / ".cache");
    fs::create_directories(base / "empty");
    std::ofstream(base / "photos" / "a.png") << "png";
    std::ofstream(base / "notes.txt") << "secret words";
    std::ofstream(base / ".hidden.txt") << "x";
    fs::create_directory_symlink(base / "photos", base / "link-to-photos");
    fs::create_symlink(base / "gone", base / "dangling");
    ::mkfifo((base / "fifo").c_str(), 0600);
  }
};

// Sorted, so that the tests do not depend on the order in which the file system returns entries. A
// trailing slash marks a folder, which also shows that a link to a folder is listed as one.
std::vector<std::string> names(const FolderListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.name + (e.dir ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Chooser, ListsFoldersAndFilesButNeverContentsOrOddEntries) {
  Tree t;
  // With both flags off only visible folders come back; the files and the dot folder are left out.
  auto folders = list_folder(t.base.string(), false, false);
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(names(*folders), (std::vector<std::string>{"empty/", "link-to-photos/", "photos/"}));
  EXPECT_EQ(folders->path, t.base.string());
  EXPECT_EQ(folders->parent, t.base.parent_path().string());

  // The way through `photos/..` leads back to the base, and the listing must report the tidy path,
  // since that is what the test compares.
  auto all = list_folder(t.base.string() + "/photos/../", true, true);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->path, t.base.string());
  // No FIFO, no dangling link; hidden entries only when asked.
  EXPECT_EQ(names(*all), (std::vector<std::string>{".cache/", ".hidden.txt", "empty/", "link-to-photos/", "notes.txt", "photos/"}));

  auto root = list_folder("/", false, false);
  ASSERT_TRUE(root);
  // The root has no folder above it, so the parent is absent rather than "/" again.
  EXPECT_FALSE(root->parent.has_value());

  // Six entries would qualify here, as the listing above shows. The limit of 2 cuts them and sets
  // `truncated`, so the reader can tell a short folder from a cut one.
  auto capped = list_folder(t.base.string(), true, true, 2);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->entries.size(), 2u);
  EXPECT_TRUE(capped->truncated);
}

TEST(Chooser, RefusesWhatIsNotAFolder) {
  Tree t;
  struct Case {
    std::string path;
    std::string error;
  };
  // Each refusal has its own text. A FIFO exists and so is "not a folder" rather than missing, and
  // an empty path fails the same check as a relative one.
  const Case cases[] = {
      {(t.base / "notes.txt").string(), "Not a folder: " + (t.base / "notes.txt").string()},
      {(t.base / "fifo").string(), "Not a folder: " + (t.base / "fifo").string()},
      {(t.base / "missing").string(), "No such folder: " + (t.base / "missing").string()},
      {"relative/path", "the path must be absolute"},
      {"", "the path must be absolute"},
      {t.base.string() + "/a\nb", "the path holds control characters"},
  };
  for (const auto& c : cases) {
    auto r = list_folder(c.path, true, false);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST(Chooser, AnswersMustFitTheirRequest) {
  Tree t;
  // The last two values are `multiple` and `directory`, so this asks for exactly one folder. The
  // next two requests are copies with one flag changed each.
  FileDialogRequest folder{FileDialogRequest::Kind::Open, "main", "", "", {}, false, true};
  FileDialogRequest file = folder;
  file.directory = false;
  FileDialogRequest files = file;
  files.multiple = true;
  FileDialogRequest save{FileDialogRequest::Kind::Save, "main", "", "", {}, false, false};
  const std::string photos = (t.base / "photos").string(), notes = (t.base / "notes.txt").string();
  struct Case {
    // Points at the requests above, which outlive the table.
    const FileDialogRequest* request;
    std::vector<std::string> paths;
    bool ok;
  };
  // Open answers must exist and be of the kind asked for. A save answer may name a new file, but
  // its folder must exist: `new.png` in the base passes, `missing/x.png` does not.
  const Case cases[] = {
      {&folder, {photos + "/"}, true},
      {&folder, {notes}, false},
      {&folder, {photos, photos + "/2024"}, false},  // one only
      {&folder, {}, false},
      {&file, {notes}, true},
      {&file, {photos}, false},
      {&file, {(t.base / "fifo").string()}, false},
      {&files, {notes, photos + "/a.png"}, true},
      {&save, {(t.base / "new.png").string()}, true},
      {&save, {photos}, false},                             // a folder is no file name
      {&save, {(t.base / "missing" / "x.png").string()}, false},  // no such folder
      {&save, {"x.png"}, false},
  };
  for (const auto& c : cases) {
    auto r = check_chooser_answer(*c.request, c.paths);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << (c.paths.empty() ? "(none)" : c.paths[0]) << (r ? "" : ": " + r.error());
  }
  // An accepted answer comes back normalised: `photos/2024/..` is returned as `photos`, so what is
  // granted is the real folder and not the text that was sent.
  EXPECT_EQ(*check_chooser_answer(folder, {photos + "/2024/.."}), std::vector<std::string>{photos});
}

TEST(Chooser, TicketsBelongToOneWindowAndCloseOnce) {
  ChooserTickets tickets;
  FileDialogRequest r;
  r.window_label = "main";
  const auto a = tickets.issue(r);
  EXPECT_EQ(a.size(), 32u);
  // find leaves the ticket open, while take closes it.
  EXPECT_TRUE(tickets.find(a, "main"));
  EXPECT_FALSE(tickets.find(a, "viewer-1"));
  // A take from the wrong window must not use the ticket up; the next line still succeeds for its
  // owner.
  EXPECT_FALSE(tickets.take(a, "viewer-1"));
  EXPECT_TRUE(tickets.take(a, "main"));
  EXPECT_FALSE(tickets.take(a, "main"));
  // A page that never answers cannot pile tickets up.
  const auto first = tickets.issue(r);
  // With `first` this makes one ticket more than MAX_OPEN, and the oldest is the one that gives
  // way.
  for (std::size_t i = 0; i < ChooserTickets::MAX_OPEN; ++i) (void)tickets.issue(r);
  EXPECT_FALSE(tickets.find(first, "main"));
}

// The dialog plug-in without a native dialog, as the routes run it.
struct Headless {
  // Declared before the services because their scope is built from this tree's paths.
  Tree t;
  test::FakeHost host;
  App app{host, app::build_generated_context()};
  PluginServices services;
  Headless() {
    services.app = &app;
    // Only the `empty` folder is in scope from the start, so access to anything under `photos`
    // later in the test must come from a chooser answer.
    services.scope = std::make_shared<FileScope>(std::vector<fs::path>{t.base / "empty"},
                                                 [] { return std::vector<fs::path>{}; });
  }
  // Always calls as the "main" window, the one the tickets below belong to, with an empty window
  // token.
  RawResponse call(const std::string& op, const json& args) {
    return handle_plugin_call(services, {op, "main", args.dump(), "http://127.0.0.1:1", "tok", ""});
  }
  static json value(const RawResponse& r) { return json::parse(r.body); }
};

TEST(Chooser, OpenWithoutANativeDialogGoesThroughThePagesChooser) {
  Headless h;
  const std::string photos = (h.t.base / "photos").string();
  auto opened = h.call("dialog/open", {{"directory", true}, {"defaultPath", photos}, {"title", "Pick"}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  auto chooser = Headless::value(opened)["chooser"];
  EXPECT_EQ(chooser["mode"], "folder");
  EXPECT_EQ(chooser["start"], photos);
  EXPECT_EQ(chooser["title"], "Pick");
  const std::string ticket = chooser["ticket"];

  auto listed = h.call("dialog/list", {{"ticket", ticket}, {"path", photos}});
  ASSERT_EQ(listed.status, 200) << listed.body;
  // `a.png` lies in the same folder but is missing here, because the request asked for a folder.
  EXPECT_EQ(Headless::value(listed)["entries"], json::parse(R"([{"name":"2024","dir":true}])"));
  EXPECT_EQ(h.call("dialog/list", {{"ticket", ticket}, {"path", photos + "/a.png"}}).status, 422);
  // An unknown ticket is a matter of permission and gives 403, while a bad path under a valid
  // ticket gives 422 and leaves the ticket open.
  EXPECT_EQ(h.call("dialog/list", {{"ticket", "0123"}, {"path", photos}}).status, 403);

  // A path that does not fit keeps the chooser open; a fitting one is granted.
  EXPECT_EQ(h.call("dialog/answer", {{"ticket", ticket}, {"paths", {photos + "/a.png"}}}).status, 422);
  auto answered = h.call("dialog/answer", {{"ticket", ticket}, {"paths", {photos + "/2024"}}});
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(Headless::value(answered), json::array({photos + "/2024"}));
  // Created after the grant, so the check shows that picking a folder covers files that appear in
  // it later.
  std::ofstream(photos + "/2024/any.png") << "x";
  EXPECT_TRUE(h.services.scope->check(photos + "/2024/any.png", FileAccess::Read));
  // Answered once: the ticket is closed for listing too.
  EXPECT_EQ(h.call("dialog/list", {{"ticket", ticket}, {"path", photos}}).status, 403);
  EXPECT_EQ(h.call("dialog/answer", {{"ticket", ticket}, {"paths", {photos}}}).status, 403);

  // Cancelled: null, nothing granted.
  auto again = Headless::value(h.call("dialog/save", {{"defaultPath", photos + "/out.png"}}))["chooser"];
  EXPECT_EQ(again["mode"], "save");
  // The default path of a save request is split, and its last part, `out.png`, becomes the
  // proposed name.
  EXPECT_EQ(again["defaultName"], "out.png");
  // A null `paths` means the user cancelled, which is distinct from an empty list; that one fails
  // the check for a folder request.
  EXPECT_TRUE(Headless::value(h.call("dialog/answer", {{"ticket", again["ticket"]}, {"paths", nullptr}})).is_null());
  // Message boxes have no page chooser.
  EXPECT_EQ(h.call("dialog/message", {{"message", "Sure?"}}).status, 422);
}

}  // namespace
}  // namespace lumora::platform
