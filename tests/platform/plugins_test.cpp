// The plug-in operations as the routes run them: grants per window, the file
// scope on every path, the opener's refusals, dialogs that grant their answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "support/fake_host.hpp"
#include "base/log.hpp"
#include "platform/interface_state.hpp"
#include "platform/plugins.hpp"
#include "platform/pending_imports.hpp"
#include "support/temp_dir.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands in for the system's opener: it notes what it was asked for and reports success, so a test
// can count what got past the opener's checks without starting a program.
class RecordingLauncher final : public Launcher {
 public:
  Status open(const std::string& target) override {
    opened.push_back(target);
    return {};
  }
  Status reveal(const fs::path& item) override {
    revealed.push_back(item.string());
    return {};
  }
  // Opens and reveals are kept apart, so a test can tell which of the two calls an operation made.
  std::vector<std::string> opened, revealed;
};

// A host with a display: window operations reach its windows.
class WindowedHost final : public Host {
 public:
  // The function runs before `post` returns, so a test can look at the windows straight after a
  // call without pumping a loop. `on_main_thread` answers true to match.
  void post(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  // A second create under the same label destroys the earlier FakeWindow, so a pointer taken from
  // `window` or `fake` ends there. The config is copied, so a test can read what the operation
  // asked for.
  Status create_window(const WindowConfig& c) override {
    windows_[c.label] = std::make_unique<test::FakeWindow>(c.label);
    configs[c.label] = c;
    return {};
  }
  // The map has no transparent comparator, hence the string built for the lookup. An unknown label
  // gives null, which tests use to show that a refused create made no window.
  Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // Labels come out in the map's sorted order, so "main" precedes "viewer-2" and a test can
  // compare the whole list.
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [k, v] : windows_) out.push_back(k);
    return out;
  }
  bool has_windows() const override { return true; }
  Status build_tray(TrayConfig) override { return {}; }
  void set_signal_handler(std::function<void()>) override {}
  void request_exit(int) override {}
  int run(std::function<void(RunEvent&)>) override { return 0; }
  // For labels the test knows exist: `at` throws on an unknown one, where `window` would return
  // null.
  test::FakeWindow* fake(const std::string& label) { return windows_.at(label).get(); }
  std::map<std::string, WindowConfig> configs;

 private:
  std::map<std::string, std::unique_ptr<test::FakeWindow>> windows_;
};

// One world per test, with three folders: `root` is the open workspace, `appdata` the
// application's own folder, and `outside` belongs to neither. Member order matters. The paths are
// built from `tmp`, `app` holds on to `host`, and `services` points at `app`, so each must be
// declared after what it uses. The callbacks capture `this`, so a fixture must stay where it was
// built.
struct Fixture {
  test::TempDir tmp;
  fs::path root = tmp / "root";
  fs::path appdata = tmp / "appdata";
  fs::path outside = tmp / "outside";
  // Not created here: the file first appears when a test calls `answer`.
  fs::path answers = tmp / "answers.jsonl";
  WindowedHost host;
  App app{host, app::build_generated_context()};
  PluginServices services;
  // Borrowed: `services.launcher` owns the object, and this pointer only lets tests read the
  // record.
  RecordingLauncher* launcher = nullptr;
  // Set by the service callbacks in place of ending or restarting the test process.
  bool quit = false;
  bool restart_armed = false;

  // Without `with_windows` the host still reports a display but has no window, which is enough for
  // operations that touch none. Tests that drive a window pass true to get "main".
  explicit Fixture(bool with_windows = false) {
    for (const auto& d : {root, appdata, appdata / "logs", outside}) fs::create_directories(d);
    std::ofstream(root / "a.txt") << "hello";
    std::ofstream(outside / "secret.txt") << "secret";
    services.app = &app;
    // The first list is fixed for the run, while the workspace folders come from a callback, so a
    // test can swap them later through `set_workspace_folders`.
    services.scope = std::make_shared<FileScope>(std::vector<fs::path>{appdata},
                                                 [this] { return std::vector<fs::path>{root}; });
    services.owned_dialogs = make_canned_dialogs(answers);
    // `dialogs` is a plain pointer into `owned_dialogs`, which must stay set for as long as
    // dialogs are used.
    services.dialogs = services.owned_dialogs.get();
    auto l = std::make_unique<RecordingLauncher>();
    // The raw pointer has to be taken before the move on the next line, which leaves `l` null.
    launcher = l.get();
    services.launcher = std::move(l);
    services.openable_data_folders = [this] { return std::vector<fs::path>{appdata}; };
    services.quit = [this] { quit = true; };
    services.arm_restart = [this] { restart_armed = true; };
    if (with_windows) (void)host.create_window({"main", "lumora.", 1280, 800, "", "", true});
  }

  // A call from the window `label`, with the token the host gave it.
  RawResponse call(const std::string& op, const json& args, const std::string& label = "main") {
    // Each call issues a fresh token for the label, and a new token ends the previous one for that
    // label. A test that keeps a token and wants it to stay valid must therefore call
    // `handle_plugin_call` directly, not go through here for the same label.
    return handle_plugin_call(services, {op, label, args.dump(), "http://127.0.0.1:1", "tok", window_tokens(app).issue(label)});
  }
  // Works for refusals too, whose bodies are JSON strings. It throws on a body that is not JSON,
  // so raw bytes from fs/read_file are compared through `body` instead.
  json value(const RawResponse& r) { return json::parse(r.body); }
  // Appends, so several answers queue up in order, one line for each dialog. The temporary stream
  // closes at the end of the statement, so the line is on disk before the next call reads it.
  void answer(const std::string& line) { std::ofstream(answers, std::ios::app) << line << "\n"; }
};

TEST(Plugins, FileSystemRoundTripInsideARoot) {
  Fixture f;
  const std::string dir = (f.root / "canvases").string();
  EXPECT_EQ(f.call("fs/mkdir", {{"path", dir}, {"recursive", true}}).status, 200);
  const std::string file = dir + "/board.lumora-canvas";
  EXPECT_EQ(f.call("fs/write_text_file", {{"path", file}, {"contents", "{\"version\":7}"}}).status, 200);
  auto read = f.call("fs/read_text_file", {{"path", file}});
  ASSERT_EQ(read.status, 200);
  // The text comes back as one JSON string, not as the object it spells, so the comparison is with
  // the string itself.
  EXPECT_EQ(f.value(read), "{\"version\":7}");
  EXPECT_EQ(f.value(f.call("fs/exists", {{"path", file}})), true);

  // Bytes go in as base64 and come out raw.
  const std::string png = (f.root / "t.bin").string();
  // "AAEC" decodes to 00 01 02 and "/w==" to ff. The zero byte and the byte that is not valid
  // UTF-8 would both suffer if the data were handled as text.
  EXPECT_EQ(f.call("fs/write_file", {{"path", png}, {"data", "AAEC/w=="}}).status, 200);
  auto bytes = f.call("fs/read_file", {{"path", png}});
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  // The length 4 is needed: the literal begins with a zero byte, so without it the expected string
  // would be empty.
  EXPECT_EQ(bytes.body, std::string("\x00\x01\x02\xff", 4));

  // Exactly one entry, since t.bin went into `root` and not into this folder.
  auto listing = f.value(f.call("fs/read_dir", {{"path", dir}}));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0]["name"], "board.lumora-canvas");
  EXPECT_EQ(listing[0]["isFile"], true);

  const std::string moved = (f.root / "moved.lumora-canvas").string();
  EXPECT_EQ(f.call("fs/rename", {{"oldPath", file}, {"newPath", moved}}).status, 200);
  auto st = f.value(f.call("fs/stat", {{"path", moved}}));
  EXPECT_EQ(st["isFile"], true);
  // The 13 characters of {"version":7}, so the rename kept the contents.
  EXPECT_EQ(st["size"], 13);
  EXPECT_EQ(f.call("fs/remove", {{"path", moved}}).status, 200);
  EXPECT_EQ(f.value(f.call("fs/exists", {{"path", moved}})), false);
  // The write left no temporary sibling behind.
  EXPECT_EQ(f.value(f.call("fs/read_dir", {{"path", dir}})).size(), 0u);
}

TEST(Plugins, RenameManyRunsInOrderAndStopsAtTheFirstRefusal) {
  Fixture f;
  // Each file holds its own original name, so its contents tell later whether another file was
  // renamed over it.
  auto touch = [&](const char* name) { std::ofstream(f.root / name) << name; };
  touch("a.jpg");
  touch("b.jpg");
  touch("taken.jpg");
  auto pair = [&](const char* from, const char* to) { return json{{"from", (f.root / from).string()}, {"to", (f.root / to).string()}}; };
  struct Case {
    json pairs;
    std::size_t done;
    json reason;
  };
  // The cases run in order on the same files, and each builds on the one before. The first turns
  // a.jpg into a2.jpg and b.jpg into b2.jpg. The second moves a2.jpg to a3.jpg, is refused at
  // taken.jpg and so never reaches a4.jpg, which gives `done` 1. A null `reason` means that the
  // whole list went through.
  const Case cases[] = {
      {json::array({pair("a.jpg", "a2.jpg"), pair("b.jpg", "b2.jpg")}), 2, nullptr},
      // An existing name is never replaced, and nothing after the refusal moves.
      {json::array({pair("a2.jpg", "a3.jpg"), pair("b2.jpg", "taken.jpg"), pair("a3.jpg", "a4.jpg")}), 1, "exists"},
      {json::array({pair("gone.jpg", "x.jpg")}), 0, "missing"},
  };
  for (const auto& c : cases) {
    auto r = f.call("fs/rename_many", {{"pairs", c.pairs}});
    // A list that stops part way still answers 200: `done` counts the renames that hold, and
    // `failure` says why the next one did not happen.
    ASSERT_EQ(r.status, 200) << c.pairs.dump();
    auto v = f.value(r);
    EXPECT_EQ(v["done"], c.done) << c.pairs.dump();
    if (c.reason.is_null()) EXPECT_TRUE(v["failure"].is_null());
    else EXPECT_EQ(v["failure"]["reason"], c.reason) << v.dump();
  }
  // The rename made before the refusal stays in place; it is not rolled back.
  EXPECT_TRUE(fs::exists(f.root / "a3.jpg"));
  EXPECT_TRUE(fs::exists(f.root / "b2.jpg"));
  EXPECT_FALSE(fs::exists(f.root / "x.jpg"));
  std::ifstream in(f.root / "taken.jpg");
  // Still its own name, so b2.jpg did not replace it.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "taken.jpg");
  // A pair outside the roots refuses the whole call before anything moves.
  auto out = f.call("fs/rename_many", {{"pairs", json::array({pair("a3.jpg", "a5.jpg"), {{"from", (f.root / "b2.jpg").string()}, {"to", (f.outside / "b.jpg").string()}}})}});
  // Here the first pair is fine on its own, yet a3.jpg stays: the scope is checked for the whole
  // list first, unlike an existing or missing name, which is found only when its turn comes.
  EXPECT_EQ(out.status, 403);
  EXPECT_TRUE(fs::exists(f.root / "a3.jpg"));
}

TEST(Plugins, FileSystemRefusalsAre403AndTouchNothing) {
  Fixture f;
  const std::string secret = (f.outside / "secret.txt").string();
  const std::string inside = (f.root / "a.txt").string();
  struct Case {
    const char* op;
    json args;
  };
  // Two-path operations are tried with the outside path on either side, as source and as target.
  // Even fs/exists must refuse, because a plain true or false would tell the page what lies
  // outside. Removing `root` itself is refused although the files in it may be removed. The last
  // rows are malformed or evasive paths: `substr` cuts "a.txt" off the end so that a control
  // character can start the name, then come a climb through ".." and a relative path.
  const Case cases[] = {
      {"fs/read_text_file", {{"path", secret}}},
      {"fs/read_file", {{"path", secret}}},
      {"fs/exists", {{"path", secret}}},
      {"fs/write_text_file", {{"path", secret}, {"contents", "x"}}},
      {"fs/write_file", {{"path", (f.outside / "new.bin").string()}, {"data", "AA=="}}},
      {"fs/write_file_begin", {{"path", (f.outside / "new.bin").string()}}},
      {"fs/mkdir", {{"path", (f.outside / "d").string()}, {"recursive", true}}},
      {"fs/remove", {{"path", secret}}},
      {"fs/remove", {{"path", f.root.string()}, {"recursive", true}}},
      {"fs/rename", {{"oldPath", secret}, {"newPath", (f.root / "stolen.txt").string()}}},
      {"fs/rename", {{"oldPath", inside}, {"newPath", (f.outside / "out.txt").string()}}},
      {"fs/copy_file", {{"fromPath", secret}, {"toPath", (f.root / "copy.txt").string()}}},
      {"fs/copy_file", {{"fromPath", inside}, {"toPath", (f.outside / "copy.txt").string()}}},
      {"fs/read_text_file", {{"path", inside.substr(0, inside.size() - 5) + "\x01.txt"}}},
      {"fs/read_text_file", {{"path", f.root.string() + "/../outside/secret.txt"}}},
      {"fs/read_dir", {{"path", "relative"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call(c.op, c.args).status, 403) << c.op << " " << c.args.dump();
  // A 403 alone does not show that nothing happened, so the folders are checked for traces of each
  // kind of operation.
  std::ifstream in(f.outside / "secret.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "secret");
  EXPECT_TRUE(fs::exists(f.root / "a.txt"));
  EXPECT_FALSE(fs::exists(f.root / "copy.txt"));
  EXPECT_FALSE(fs::exists(f.outside / "out.txt"));
  EXPECT_FALSE(fs::exists(f.outside / "new.bin"));
  EXPECT_EQ(fs::directory_iterator(f.outside)->path().filename(), "secret.txt");
}

TEST(Plugins, MainOnlyOperationsAreRefusedToViewers) {
  Fixture f(true);
  struct Case {
    const char* op;
    json args;
  };
  // viewer-1 has no window in this host, so these refusals rest on the caller's label alone and
  // come before any window is looked up.
  const Case cases[] = {
      {"process/restart", json::object()},
      {"window/create", {{"label", "viewer-2"}}},
      {"window/maximize", json::object()},
      {"window/toggle_maximize", json::object()},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.op, c.args, "viewer-1");
    EXPECT_EQ(r.status, 403) << c.op;
    // The message names both the operation and the window, and it is part of what the page
    // receives, so a change of wording fails here.
    EXPECT_EQ(f.value(r), std::string(c.op) + " not allowed on window viewer-1");
  }
  EXPECT_FALSE(f.quit);
  EXPECT_FALSE(f.restart_armed);
  EXPECT_EQ(f.host.window("viewer-2"), nullptr);

  // The main window may create a pop-out, which then has its label in its page.
  auto created = f.call("window/create", {{"label", "viewer-2"}, {"url", "/?kind=image&id=2"}});
  EXPECT_EQ(created.status, 200) << created.body;
  ASSERT_NE(f.host.window("viewer-2"), nullptr);
  const std::string url = f.host.configs["viewer-2"].url;
  // The page's own query comes first and the host adds its two parameters with "&", because the
  // address already has a "?". The token comes last, so everything after the prefix is the token.
  const std::string prefix = "http://127.0.0.1:1/?kind=image&id=2&label=viewer-2&windowToken=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  // Must be read before the next `call` as viewer-2, which issues a new token and ends this one.
  EXPECT_EQ(window_tokens(f.app).label_of(url.substr(prefix.size())), "viewer-2");
  EXPECT_EQ(f.host.configs["viewer-2"].token, "tok");
  // A viewer holds its first close for its page's save, and shrinks no further than 320 x 240.
  EXPECT_TRUE(f.host.configs["viewer-2"].hold_first_close);
  EXPECT_TRUE(f.host.configs["viewer-2"].visible);
  EXPECT_EQ(f.host.configs["viewer-2"].min_width, 320);
  EXPECT_EQ(f.host.configs["viewer-2"].min_height, 240);
  EXPECT_EQ(f.value(f.call("window/list", json::object(), "viewer-2")), json::array({"main", "viewer-2"}));
  // A requested width of 200 is below the usual minimum of 320, so the minimum follows it down to
  // 200. Otherwise the window could not have the size it was asked to have.
  ASSERT_EQ(f.call("window/create", {{"label", "viewer-6"}, {"url", "/"}, {"visible", false}, {"width", 200}}).status, 200);
  EXPECT_FALSE(f.host.configs["viewer-6"].visible);
  EXPECT_EQ(f.host.configs["viewer-6"].min_width, 200);
  // And only pages of lumora.
  EXPECT_EQ(f.call("window/create", {{"label", "viewer-3"}, {"url", "https://example.com/"}}).status, 403);
  // It starts with a slash like a local page, but a browser reads "//" as the start of another
  // host's address.
  EXPECT_EQ(f.call("window/create", {{"label", "viewer-4"}, {"url", "//example.com/"}}).status, 403);
  // Neither the label of the main window nor one of another form can be taken by a pop-out.
  EXPECT_EQ(f.call("window/create", {{"label", "main"}}).status, 403);
  EXPECT_EQ(f.call("window/create", {{"label", "other"}}).status, 403);
  // Nor a token of the caller's choosing.
  EXPECT_EQ(f.call("window/create", {{"label", "viewer-5"}, {"url", "/?windowToken=abc"}}).status, 403);
  EXPECT_EQ(f.host.window("viewer-5"), nullptr);

  EXPECT_EQ(f.call("window/hide", json::object(), "viewer-2").status, 200);
  // The list holds exactly one call, so creating the window and listing the windows left no other
  // trace on it.
  EXPECT_EQ(f.host.fake("viewer-2")->calls, std::vector<std::string>{"hide"});
  // An unknown operation is 404, which keeps it apart from a known one that the caller may not
  // use.
  EXPECT_EQ(f.call("no_such/op", json::object()).status, 404);
}

TEST(Plugins, WindowOperationsAreNoOpsWithoutADisplay) {
  auto host = make_headless_host();
  App app{*host, app::build_generated_context()};
  PluginServices s;
  s.app = &app;
  // No folders and no workspace callback: nothing in this test touches a file.
  s.scope = std::make_shared<FileScope>(std::vector<fs::path>{}, nullptr);
  // The last field, the window token, is empty. A host without windows accepts that, whereas a
  // windowed one answers a claim to be main without a token with 403.
  auto r = handle_plugin_call(s, {"window/set_always_on_top", "viewer-1", "{\"value\":true}", "", "", ""});
  EXPECT_EQ(r.status, 200);
  r = handle_plugin_call(s, {"window/list", "main", "{}", "", "", ""});
  // The list still names "main", though the host has no window object for it.
  EXPECT_EQ(json::parse(r.body), json::array({"main"}));

  // A tab cannot close, but its page hears the request; no other page does.
  auto asked = app.events().subscribe("main");
  auto other = app.events().subscribe("viewer-1");
  EXPECT_EQ(handle_plugin_call(s, {"window/close", "main", "{}", "", "", ""}).status, 200);
  auto frame = EventHub::next_frame(*asked, 0);
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->find(CLOSE_REQUESTED_EVENT), std::string::npos) << *frame;
  EXPECT_FALSE(EventHub::next_frame(*other, 0));
}

TEST(Plugins, TheCallerIsTheWindowItsTokenNames) {
  Fixture f(true);
  (void)f.host.create_window({"viewer-1", "", 800, 600, "", "", true});
  // These tokens are used through `handle_plugin_call` directly. `Fixture::call` would issue new
  // ones for the same labels and end these.
  const std::string main_token = window_tokens(f.app).issue("main");
  const std::string viewer_token = window_tokens(f.app).issue("viewer-1");
  struct Case {
    const char* what;
    const char* op;
    const char* label;
    std::string token;
    int status;
  };
  // The label a call claims and the window its token names must agree. Even main, which holds more
  // grants, is refused when it claims to be a viewer. The token of 64 letters has the length of a
  // real one, so it fails because it was never issued and not because of its shape.
  const Case cases[] = {
      {"the main window", "window/hide", "main", main_token, 200},
      {"a viewer, its own grant", "window/hide", "viewer-1", viewer_token, 200},
      {"a viewer asking for a main-only grant", "window/maximize", "viewer-1", viewer_token, 403},
      {"a viewer claiming to be main", "window/maximize", "main", viewer_token, 403},
      {"a claim without a token", "window/maximize", "main", "", 403},
      {"an unknown token", "window/maximize", "main", std::string(64, 'a'), 403},
      {"main claiming a viewer", "window/hide", "viewer-1", main_token, 403},
  };
  for (const auto& c : cases) {
    auto r = handle_plugin_call(f.services, {c.op, c.label, "{}", "http://127.0.0.1:1", "tok", c.token});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
  }
  // One hide for each window, from the first two cases. The last case also asks to hide viewer-1,
  // and a second entry there would mean that a refused call had reached the window.
  EXPECT_EQ(f.host.fake("main")->calls, std::vector<std::string>{"hide"});
  EXPECT_EQ(f.host.fake("viewer-1")->calls, std::vector<std::string>{"hide"});

  // A window opened again under its label gets a new token; the old one ends.
  const std::string again = window_tokens(f.app).issue("viewer-1");
  EXPECT_NE(again, viewer_token);
  EXPECT_EQ(handle_plugin_call(f.services, {"window/hide", "viewer-1", "{}", "", "tok", viewer_token}).status, 403);
  EXPECT_EQ(handle_plugin_call(f.services, {"window/hide", "viewer-1", "{}", "", "tok", again}).status, 200);
}

TEST(Plugins, TheHostHandsEachWindowItsOwnToken) {
  Fixture f;
  const std::string main_url = window_page_url(f.app, "http://127.0.0.1:9", "main", "/");
  // "/" has no query, so the label opens one with "?", while a page that already has a query gets
  // its additions after "&".
  const std::string prefix = "http://127.0.0.1:9/?label=main&windowToken=";
  ASSERT_EQ(main_url.rfind(prefix, 0), 0u) << main_url;
  const std::string token = main_url.substr(prefix.size());
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(window_tokens(f.app).label_of(token), "main");
  // Another window's address never carries main's token.
  const std::string viewer_url = window_page_url(f.app, "http://127.0.0.1:9", "viewer-1", "/?label=viewer-1");
  EXPECT_EQ(viewer_url.find(token), std::string::npos);
  // Issuing a token for one label leaves the tokens of other labels valid.
  EXPECT_EQ(window_tokens(f.app).label_of(token), "main");
  EXPECT_EQ(window_tokens(f.app).label_of(""), std::nullopt);
  // One character short of a real token: only the whole value matches, not a part of it.
  EXPECT_EQ(window_tokens(f.app).label_of(token.substr(1)), std::nullopt);
}

TEST(Plugins, ABrowserTabIsTheMainWindow) {
  auto host = make_headless_host();
  App app{*host, app::build_generated_context()};
  PluginServices s;
  s.app = &app;
  s.scope = std::make_shared<FileScope>(std::vector<fs::path>{}, nullptr);
  bool quit = false;
  s.quit = [&] { quit = true; };
  s.arm_restart = [] {};
  // Tokens still count without a display: a caller that presents a viewer's token is held to a
  // viewer's grants.
  const std::string viewer = window_tokens(app).issue("viewer-1");
  EXPECT_EQ(handle_plugin_call(s, {"process/restart", "viewer-1", "{}", "", "", viewer}).status, 403);
  // A token that is present but unknown is refused. It is not treated like the missing token of a
  // plain browser tab, which passes below.
  EXPECT_EQ(handle_plugin_call(s, {"process/restart", "main", "{}", "", "", "unknown"}).status, 403);
  // Checked before the permitted call, since `quit` would be true afterwards either way.
  EXPECT_FALSE(quit);
  EXPECT_EQ(handle_plugin_call(s, {"process/restart", "main", "{}", "", "", ""}).status, 200);
  EXPECT_TRUE(quit);
}

TEST(Plugins, SetZoomReachesTheCallersWebView) {
  Fixture f(true);
  (void)f.host.create_window({"viewer-1", "", 800, 600, "", "", true});
  // The answer is not an error: false tells the page that nothing was zoomed for it.
  EXPECT_EQ(f.value(f.call("window/set_zoom", {{"value", 1.5}})), false);  // no web view: the page scales itself
  std::vector<std::pair<std::string, double>> zoomed;
  // The hook is shared by the whole process and holds a reference to `zoomed`, so it has to be
  // cleared before this test returns.
  set_webview_zoom([&](const std::string& label, double factor) -> Status {
    zoomed.emplace_back(label, factor);
    return {};
  });
  EXPECT_EQ(f.value(f.call("window/set_zoom", {{"value", 1.5}}, "viewer-1")), true);
  // Only its own window, whatever label it names.
  EXPECT_EQ(f.value(f.call("window/set_zoom", {{"value", 0.5}, {"label", "main"}}, "viewer-1")), true);
  // A number as text, null, zero and a factor that is too large. The final comparison also shows
  // that none of them reached the hook.
  for (const json& bad : {json("2"), json(nullptr), json(0.0), json(9.0)})
    EXPECT_EQ(f.call("window/set_zoom", {{"value", bad}}).status, 422) << bad.dump();
  set_webview_zoom(nullptr);
  using Z = std::vector<std::pair<std::string, double>>;
  // The second entry names viewer-1 although that call asked for "main": the window comes from the
  // caller, and the `label` argument has no effect.
  EXPECT_EQ(zoomed, (Z{{"viewer-1", 1.5}, {"viewer-1", 0.5}}));

  auto headless = make_headless_host();
  App app{*headless, app::build_generated_context()};
  PluginServices s;
  s.app = &app;
  s.scope = std::make_shared<FileScope>(std::vector<fs::path>{}, nullptr);
  // On a host without windows the answer is false as well, so the page handles both situations the
  // same way.
  EXPECT_EQ(json::parse(handle_plugin_call(s, {"window/set_zoom", "main", "{\"value\":2}", "", "", ""}).body), false);
}

TEST(Plugins, RestartIsMainOnlyAndQuits) {
  Fixture f;
  EXPECT_EQ(f.call("process/restart", json::object(), "main").status, 200);
  // Both flags are needed: quitting alone would end the application without starting it again.
  EXPECT_TRUE(f.restart_armed);
  EXPECT_TRUE(f.quit);
}

TEST(Plugins, OpenerOpensOnlyAllowedUrls) {
  Fixture f;
  // The scheme is compared without regard to case, but the rest must fit too: "https:evil" has an
  // allowed scheme and no "//", and the address with a line break is refused despite its good
  // start. "-e xterm" stands for text that a launched program could take as an option.
  const std::pair<const char*, bool> urls[] = {
      {"https://example.com/a?b", true}, {"http://example.com", true}, {"mailto:a@example.com", true},
      {"tel:+4912345", true},            {"HTTPS://EXAMPLE.COM", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},    {"smb://host/share", false},   {"ftp://example.com", false},
      {"/usr/bin/xterm", false},         {"-e xterm", false},           {"https:evil", false},
      {"https://a.example/\nx", false},  {"", false},
  };
  for (const auto& [url, allowed] : urls)
    EXPECT_EQ(f.call("opener/open_url", {{"url", url}}).status, allowed ? 200 : 403) << url;
  // Five rows are marked true, so no refused address was passed on to the launcher.
  EXPECT_EQ(f.launcher->opened.size(), 5u);
}

TEST(Plugins, OpenPathOpensFoldersAndDataFilesNeverPrograms) {
  Fixture f;
  std::ofstream(f.appdata / "logs" / "lumora.log") << "log";
  // Written without the execute bit, like app.desktop below, so these two must be refused for what
  // they are and not for their permissions.
  std::ofstream(f.appdata / "run.sh") << "#!/bin/sh\n";
  std::ofstream(f.appdata / "tool") << "x";
  // "tool" has no extension to judge by; the execute bit is the only sign that it is a program.
  fs::permissions(f.appdata / "tool", fs::perms::owner_exec, fs::perm_options::add);
  std::ofstream(f.appdata / "app.desktop") << "[Desktop Entry]\n";
  std::ofstream(f.root / "photo.jpg") << "x";
  // Folders and files follow different rules: `outside` itself may be opened, while a file in it
  // may not. A missing file gets 403 like the others, so the answer does not tell absent from
  // forbidden.
  const std::pair<fs::path, bool> paths[] = {
      {f.appdata / "logs", true},
      {f.appdata / "logs" / "lumora.log", true},
      {f.outside, true},  // a folder anywhere: the file manager shows it
      {f.appdata / "run.sh", false},
      {f.appdata / "tool", false},
      {f.appdata / "app.desktop", false},
      {f.outside / "secret.txt", false},  // a file outside the data folders
      {"/bin/sh", false},
      {f.appdata / "missing.txt", false},
  };
  for (const auto& [p, allowed] : paths)
    EXPECT_EQ(f.call("opener/open_path", {{"path", p.string()}}).status, allowed ? 200 : 403) << p;
  // The logs folder, the log file and `outside`.
  EXPECT_EQ(f.launcher->opened.size(), 3u);
  EXPECT_EQ(f.call("opener/reveal_item_in_dir", {{"path", (f.root / "photo.jpg").string()}}).status, 200);
  EXPECT_EQ(f.launcher->revealed.size(), 1u);
}

TEST(Plugins, DialogAnswersAreGrantedForTheRun) {
  Fixture f;
  const std::string picked = (f.outside / "secret.txt").string();
  // The baseline: the same read succeeds further down, so the dialog answer alone makes the
  // difference.
  EXPECT_EQ(f.call("fs/read_text_file", {{"path", picked}}).status, 403);
  // The four lines are used up in this order by the open, the cancelled open, the save and the
  // message below. Each has the shape its dialog returns: an array for a multiple choice, null for
  // a cancel, a string for a save path and a boolean for a question.
  f.answer(json::array({picked}).dump());
  f.answer("null");
  f.answer(json((f.outside / "board.png").string()).dump());
  f.answer("true");

  auto open = f.call("dialog/open", {{"multiple", true}, {"filters", json::array()}});
  ASSERT_EQ(open.status, 200) << open.body;
  EXPECT_EQ(f.value(open), json::array({picked}));
  EXPECT_EQ(f.value(f.call("fs/read_text_file", {{"path", picked}})), "secret");
  // Granted for reading only.
  EXPECT_EQ(f.call("fs/write_text_file", {{"path", picked}, {"contents", "x"}}).status, 403);
  EXPECT_EQ(f.call("fs/remove", {{"path", picked}}).status, 403);

  EXPECT_TRUE(f.value(f.call("dialog/open", json::object())).is_null());  // cancelled

  auto save = f.call("dialog/save", {{"title", "Save canvas as image"}});
  ASSERT_EQ(save.status, 200);
  EXPECT_EQ(f.value(save), (f.outside / "board.png").string());
  // A save answer grants writing, even though the file does not exist yet when the dialog returns.
  EXPECT_EQ(f.call("fs/write_file", {{"path", (f.outside / "board.png").string()}, {"data", "AA=="}}).status, 200);

  EXPECT_EQ(f.value(f.call("dialog/message", {{"message", "Sure?"}, {"buttons", "yes-no"}})), true);
  // The queue is empty now: the dialog fails instead of hanging.
  EXPECT_EQ(f.call("dialog/message", {{"message", "Again?"}}).status, 422);
}

// A file that cannot be opened reads as empty text, so comparing with "old" also catches a target
// that has vanished. Binary mode keeps the bytes as they are on every platform.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted because a directory iterator gives no particular order, which lets tests compare whole
// lists. Temporary siblings show up here too, and that is what the callers look for.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A save-dialog answer written in pieces: the existing file stays as it was
// until the commit renames the whole over it.
TEST(Plugins, PiecedWritesLandWholeOnlyAtCommit) {
  Fixture f;
  const fs::path target = f.outside / "board.png";
  std::ofstream(target) << "old";
  f.answer(json(target.string()).dump());
  // `outside` is in neither the workspace nor the application's folder, so the save dialog's grant
  // is what lets the write begin.
  ASSERT_EQ(f.call("dialog/save", json::object()).status, 200);

  auto begun = f.call("fs/write_file_begin", {{"path", target.string()}});
  ASSERT_EQ(begun.status, 200) << begun.body;
  // The id ties all later steps to this write; the conversion throws if the body is not a JSON
  // string.
  const std::string id = f.value(begun);
  // "abc", "def", "g": pieces of any length, in order.
  for (auto [offset, data] : {std::pair{0, "YWJj"}, {3, "ZGVm"}, {6, "Zw=="}}) {
    // Each offset equals the number of bytes already received: 0, then 3 after "abc", then 6 after
    // "def". "Zw==" adds the single byte "g", for 7 in all.
    auto r = f.call("fs/write_file_piece", {{"id", id}, {"offset", offset}, {"data", data}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(file_text(target), "old");
  }
  // The sibling lies in the target's own folder, and a rename within one file system can replace
  // the target in a single step.
  EXPECT_EQ(folder_names(f.outside).size(), 3u);  // the target, secret.txt and the sibling
  // Another window cannot reach the write.
  EXPECT_EQ(f.call("fs/write_file_commit", {{"id", id}}, "viewer-1").status, 422);
  EXPECT_EQ(file_text(target), "old");

  // The refused commit from viewer-1 did not drop the write: the window that began it can still
  // finish.
  ASSERT_EQ(f.call("fs/write_file_commit", {{"id", id}}).status, 200);
  EXPECT_EQ(file_text(target), "abcdefg");
  EXPECT_EQ(folder_names(f.outside), (std::vector<std::string>{"board.png", "secret.txt"}));
  // The id ends with the commit, so a repeated request cannot write a second time.
  EXPECT_EQ(f.call("fs/write_file_commit", {{"id", id}}).status, 422);  // done once
}

// Any failed step drops the write: its sibling goes, the target is as it was.
TEST(Plugins, APiecedWriteThatFailsLeavesNothing) {
  Fixture f;
  const fs::path target = f.root / "board.png";
  std::ofstream(target) << "old";
  struct Case {
    const char* name;
    // The step receives the id of a write that already holds "abc", so the only offset it could go
    // on from is 3.
    std::function<RawResponse(const std::string& id)> step;
    int status;
  };
  // The gap (4) and the repeat (0) miss that offset on either side. The bad base64 has the right
  // offset, so its data alone is at fault, and the offset as text is refused even though it spells
  // the right number.
  const Case cases[] = {
      {"a gap", [&](const std::string& id) { return f.call("fs/write_file_piece", {{"id", id}, {"offset", 4}, {"data", "Zw=="}}); }, 422},
      {"a repeat", [&](const std::string& id) { return f.call("fs/write_file_piece", {{"id", id}, {"offset", 0}, {"data", "Zw=="}}); }, 422},
      {"bad base64", [&](const std::string& id) { return f.call("fs/write_file_piece", {{"id", id}, {"offset", 3}, {"data", "!!"}}); }, 422},
      {"an offset as text", [&](const std::string& id) { return f.call("fs/write_file_piece", {{"id", id}, {"offset", "3"}, {"data", "Zw=="}}); }, 422},
      {"an abort", [&](const std::string& id) { return f.call("fs/write_file_abort", {{"id", id}}); }, 200},
      // The workspace closed meanwhile: the commit's own check refuses the path.
      {"a closed workspace",
       [&](const std::string& id) {
         // The write was begun while `root` was open, so only a check made again at commit can
         // notice the change. The folders are put back afterwards, because the checks after the
         // step and any later case need the workspace open.
         f.services.scope->set_workspace_folders([] { return std::vector<fs::path>{}; });
         auto r = f.call("fs/write_file_commit", {{"id", id}});
         f.services.scope->set_workspace_folders([&f] { return std::vector<fs::path>{f.root}; });
         return r;
       },
       403},
  };
  for (const auto& c : cases) {
    auto begun = f.call("fs/write_file_begin", {{"path", target.string()}});
    ASSERT_EQ(begun.status, 200) << begun.body;
    const std::string id = f.value(begun);
    ASSERT_EQ(f.call("fs/write_file_piece", {{"id", id}, {"offset", 0}, {"data", "YWJj"}}).status, 200);
    EXPECT_EQ(c.step(id).status, c.status) << c.name;
    // Whatever the step answered, the id must be gone. For the closed workspace the first commit
    // is refused with 403 and this second one with 422, which shows that the refusal also dropped
    // the write.
    EXPECT_EQ(f.call("fs/write_file_commit", {{"id", id}}).status, 422) << c.name;
    EXPECT_EQ(file_text(target), "old") << c.name;
    // Only the file from the fixture and the old target remain; a leftover sibling would be a
    // third name.
    EXPECT_EQ(folder_names(f.root), (std::vector<std::string>{"a.txt", "board.png"})) << c.name;
    EXPECT_EQ(folder_names(f.outside), (std::vector<std::string>{"secret.txt"})) << c.name;
  }
  // Names on disk could be gone while entries stayed in memory, so the table is checked as well.
  EXPECT_EQ(f.services.writes->open_count(), 0u);
}

// Writes left open (a page gone mid-save) are dropped once idle, and at the
// end of the run.
TEST(PiecedWrites, IdleAndLeftoverWritesRemoveTheirSiblings) {
  test::TempDir tmp;
  {
    // With an idle limit of zero, an open write already counts as idle when the next one begins,
    // so the test needs no waiting.
    PiecedWrites writes(std::chrono::milliseconds(0));
    auto first = writes.begin(tmp / "a.png", "a", "main");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(writes.append(*first, "main", 0, "abc"));
    // Only the sibling: a.png itself does not appear before a commit.
    EXPECT_EQ(folder_names(tmp.path()).size(), 1u);
    auto second = writes.begin(tmp / "b.png", "b", "main");
    ASSERT_TRUE(second) << second.error();
    // Beginning the second write dropped the first, so its id no longer leads anywhere, although
    // the owner is right.
    EXPECT_FALSE(writes.take(*first, "main"));
    // This one entry belongs to the second write, since the first one's sibling went with it.
    EXPECT_EQ(folder_names(tmp.path()).size(), 1u);
  }
  // The inner scope has ended, and the destructor removed the sibling of the write still open.
  EXPECT_TRUE(folder_names(tmp.path()).empty());

  PiecedWrites writes;
  // The same target may be begun many times, as each write gets a sibling of its own. The default
  // idle limit applies here, so the earlier ones are not dropped to make room.
  for (std::size_t i = 0; i < PiecedWrites::MAX_OPEN; ++i) ASSERT_TRUE(writes.begin(tmp / "c.png", "c", "main"));
  EXPECT_FALSE(writes.begin(tmp / "c.png", "c", "main"));
  // The refused begin left no file behind.
  EXPECT_EQ(folder_names(tmp.path()).size(), PiecedWrites::MAX_OPEN);
}

TEST(Plugins, OriginalFilesOnlyFromTheWorkspaceAndGrants) {
  Fixture f;
  std::ofstream(f.root / "p.png") << "PNGDATA";
  auto ok = serve_original_file(*f.services.scope, (f.root / "p.png").string(), "");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "PNGDATA");
  EXPECT_EQ(ok.content_type, "image/png");
  // The tag is taken from the first response and sent back, as a browser does when it asks whether
  // its copy is still current; a match answers 304.
  std::string etag;
  for (const auto& [k, v] : ok.headers)
    if (k == "ETag") etag = v;
  EXPECT_EQ(serve_original_file(*f.services.scope, (f.root / "p.png").string(), etag).status, 304);

  // The link's own path lies inside `root`, so it is refused only if the check follows the link to
  // the real file.
  fs::create_symlink(f.outside / "secret.txt", f.root / "sneaky.png");
  // x.json does not exist and still gets 403, so the scope is checked before the file is looked
  // for. It also shows that the application's folder, though fixed in the scope, is not open to
  // this route. Within the workspace, a missing file and a folder are both 404.
  const std::pair<fs::path, int> cases[] = {
      {f.outside / "secret.txt", 403}, {f.root / "sneaky.png", 403},   {f.appdata / "x.json", 403},
      {f.root / "missing.png", 404},   {f.root, 404},
  };
  for (const auto& [p, status] : cases)
    EXPECT_EQ(serve_original_file(*f.services.scope, p.string(), "").status, status) << p;
  ASSERT_TRUE(f.services.scope->grant(f.outside / "secret.txt", GrantKind::File));
  // The same file was 403 a moment ago, so the grant is what opened it.
  EXPECT_EQ(serve_original_file(*f.services.scope, (f.outside / "secret.txt").string(), "").status, 200);
}

TEST(Plugins, DroppedPathsAreGrantedForReadingOnly) {
  Fixture f;
  // `grant_user_path` receives only the app, so the services have to be registered in its states.
  // They are a member of the fixture, and the empty deleter keeps the shared pointer from freeing
  // them.
  f.app.states().manage(std::shared_ptr<PluginServices>(&f.services, [](PluginServices*) {}));
  fs::create_directories(f.outside / "dropped");
  std::ofstream(f.outside / "dropped" / "x.png") << "x";
  const std::string inner = (f.outside / "dropped" / "x.png").string();
  EXPECT_EQ(f.call("fs/read_file", {{"path", inner}}).status, 403);
  // Granting the folder covers the file inside it, whose own path was never granted.
  EXPECT_TRUE(grant_user_path(f.app, f.outside / "dropped"));
  EXPECT_EQ(f.call("fs/read_file", {{"path", inner}}).status, 200);
  // Copying needs only read access to the source; the target is allowed because it lies in the
  // workspace.
  EXPECT_EQ(f.call("fs/copy_file", {{"fromPath", inner}, {"toPath", (f.root / "x.png").string()}}).status, 200);
  EXPECT_EQ(f.call("fs/remove", {{"path", inner}}).status, 403);
  EXPECT_FALSE(grant_user_path(f.app, "relative/path"));
}

TEST(Plugins, LogLinesGoToTheApplicationLog) {
  Fixture f;
  std::vector<std::tuple<log::Level, std::string, std::string>> lines;
  // The sink is shared by the process and refers to `lines`, so it is removed before the checks.
  // The views are copied into strings because their text need not outlive the call.
  log::set_test_sink([&](log::Level l, std::string_view t, std::string_view m) {
    lines.emplace_back(l, std::string(t), std::string(m));
  });
  EXPECT_EQ(f.call("log/write", {{"level", "warn"}, {"message", "[Canvas] slow"}}, "viewer-1").status, 200);
  EXPECT_EQ(f.call("log/write", {{"message", "plain"}}).status, 200);
  log::set_test_sink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_tuple(log::Level::Warn, std::string("webview"), std::string("[Canvas] slow")));
  // The second call named no level, and Info is the default.
  EXPECT_EQ(std::get<0>(lines[1]), log::Level::Info);
}

TEST(Plugins, KnownFoldersAndAppInfo) {
  Fixture f;
  auto k = f.value(f.call("path/known_folders", json::object(), "viewer-1"));
  // Only the end is compared, because the start depends on the account that runs the test.
  EXPECT_TRUE(k["appData"].get<std::string>().ends_with("/com.lumoraapp.lumora"));
  EXPECT_TRUE(k["appLog"].get<std::string>().ends_with("/com.lumoraapp.lumora/logs"));
  EXPECT_FALSE(k["temp"].get<std::string>().empty());
  auto os = f.value(f.call("os/info", json::object(), "viewer-1"));
  // Ties this test to Linux.
  EXPECT_EQ(os["platform"], "linux");
  EXPECT_FALSE(os["arch"].get<std::string>().empty());
  auto info = f.value(f.call("app/info", json::object()));
  EXPECT_EQ(info["name"], "lumora");
  EXPECT_EQ(info["identifier"], "com.lumoraapp.lumora");
}

TEST(Plugins, UpdatesAndFeedbackAreTheMainWindowsAndOffWithoutTheirSettings) {
  Fixture f(true);
  // The caller is checked before the settings: a viewer gets 403 even here, where the main window
  // is told that the feature is off.
  for (const char* op : {"updater/check", "updater/download_and_install", "feedback/send"})
    EXPECT_EQ(f.call(op, json::object(), "viewer-1").status, 403) << op;
  // This build's settings are empty: the operations answer as ones it lacks.
  EXPECT_EQ(f.value(f.call("updater/check", json::object())), "updating is off in this build");
  EXPECT_EQ(f.call("updater/download_and_install", json::object()).status, 404);
  auto feedback = f.call("feedback/send", {{"category", "bug"}, {"message", "x"}});
  EXPECT_EQ(feedback.status, 404);
  EXPECT_EQ(f.value(feedback), "feedback is off in this build");
  // The page is told so and offers neither.
  auto info = f.value(f.call("app/info", json::object()));
  // The same settings decide this answer and the refusals above, so the page need not try an
  // operation to learn that it is off.
  EXPECT_EQ(info["updates"], false);
  EXPECT_EQ(info["feedback"], false);
}

TEST(Plugins, StateSetItemsIsGuardedAndLimited) {
  Fixture f;
  // Not kept in this run: a clear failure, not a silent success.
  EXPECT_EQ(f.call("state/set_items", {{"items", {{"lumora-theme", "dark"}}}}).status, 422);
  auto state = std::make_shared<InterfaceState>(f.appdata / "interface-state.json");
  // From here on the operation finds a store through the app's states; the call above had none.
  f.app.states().manage(state);
  EXPECT_EQ(f.call("state/set_items", {{"items", {{"lumora-theme", "dark"}}}}).status, 200);
  // Unlike the window and process operations above, this one is open to viewers too.
  EXPECT_EQ(f.call("state/set_items", {{"items", {{"lumora-zoom-level", "1.2"}}}}, "viewer-1").status, 200);
  struct Case {
    json args;
    int status;
  };
  // No items at all, a key that is not among the accepted ones, and an accepted key whose value is
  // not a string.
  const Case refused[] = {
      {json::object(), 422},
      {{{"items", {{"secret", "x"}}}}, 422},
      {{{"items", {{"lumora-theme", 3}}}}, 422},
  };
  for (const auto& c : refused) {
    auto r = f.call("state/set_items", c.args);
    EXPECT_EQ(r.status, c.status) << c.args.dump();
    EXPECT_TRUE(f.value(r).is_string());
  }
  // The value alone is 8,388,608 characters, and its key and the JSON around it come on top. The
  // key is meant to be an accepted one, so size is the reason for 413 instead of 422.
  auto big = f.call("state/set_items", {{"items", {{"lumora-app-storage", std::string(8u * 1024 * 1024, 'x')}}}});
  EXPECT_EQ(big.status, 413);
  // A pop-out without its token is refused like any other operation.
  EXPECT_EQ(handle_plugin_call(f.services, {"state/set_items", "viewer-1", R"({"items":{}})", "", "tok", "forged"}).status, 403);
  // Only the two accepted writes are there, one from each window, so no refused call stored a part
  // of its items.
  EXPECT_EQ(state->snapshot(), (std::map<std::string, std::string>{{"lumora-theme", "dark"}, {"lumora-zoom-level", "1.2"}}));
}

TEST(Plugins, PendingImportsAreTheMainWindowsAndCheckTheirArguments) {
  Fixture f;
  // The source is shared by the process, so it is cleared first and the test does not depend on
  // what ran before it. It is cleared again at the end, as the second callback refers to
  // `cleared`.
  set_pending_import_source({});
  // No queue installed: a clear failure.
  EXPECT_EQ(f.call("intake/pending_imports", {{"workspaceId", "w"}}).status, 422);
  std::vector<std::string> cleared;
  set_pending_import_source({
      [](const std::string& ws) -> Result<nlohmann::ordered_json, std::string> {
        return nlohmann::ordered_json{{"items", nlohmann::ordered_json::array({{{"id", "a"}, {"workspaceId", ws}}})}};
      },
      [&cleared](const std::vector<std::string>& ids, const std::vector<std::string>&) -> Status {
        cleared = ids;
        return {};
      },
  });
  auto listed = f.call("intake/pending_imports", {{"workspaceId", "w1"}});
  ASSERT_EQ(listed.status, 200);
  // The stub puts the workspace id it was given into its item, so this shows that the argument
  // reached the source.
  EXPECT_EQ(f.value(listed)["items"][0]["workspaceId"], "w1");
  EXPECT_EQ(f.call("intake/pending_imports", json::object()).status, 422);
  // One id is a number. The whole call is refused, and `cleared` stays empty, so the valid "a"
  // beside it was not passed on alone.
  EXPECT_EQ(f.call("intake/clear_pending_imports", {{"ids", {"a", 3}}, {"paths", json::array()}}).status, 422);
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(f.call("intake/clear_pending_imports", {{"ids", {"a"}}, {"paths", {"/p/a.png"}}}).status, 200);
  EXPECT_EQ(cleared, std::vector<std::string>{"a"});
  // A pop-out never sees or clears the queue.
  EXPECT_EQ(f.call("intake/pending_imports", {{"workspaceId", "w1"}}, "viewer-1").status, 403);
  set_pending_import_source({});
}

}  // namespace
}  // namespace lumora::platform
