// Close-to-tray, the tray, exit handling, setup and the shell commands.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <set>

#include "app/app_context.hpp"
#include "db/commands/roots.hpp"
#include "app/commands.hpp"
#include "legacy/json_migration_state.hpp"
#include "pipeline/state.hpp"
#include "dispatch/dispatcher.hpp"
#include "app/session_marker.hpp"
#include "app/setup.hpp"
#include "app/shell.hpp"
#include "backup/relocate_gate.hpp"
#include "platform/global_shortcuts.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora::app {
namespace {

using platform::RunEvent;

// A fake host with a real App on top. The order of the members matters: app is built from host and
// must be destroyed before it, and state points into the states app holds.
struct Shell {
  test::FakeHost host;
  platform::App app{host, build_generated_context()};
  AppState* state;
  Shell() {
    app.states().emplace<AppState>();
    state = app.states().get<AppState>();
    (void)host.create_window({"main", "lumora", 1280, 800, "", "", true});
    (void)host.create_window({"viewer-1", "viewer", 800, 600, "", "", true});
    // Events raised by the host, such as an exit request, go through the real handler. The hook
    // captures this, so a Shell must stay where it was built.
    host.on_event = [this](RunEvent& e) { on_run_event(app, e); };
  }
  // True means the window may go: the handler left prevented unset. The event goes straight to the
  // handler, so the fake window itself is not destroyed.
  bool close(const std::string& label) {
    RunEvent e{RunEvent::Kind::WindowCloseRequested, std::nullopt, label};
    on_run_event(app, e);
    return !e.prevented;
  }
};

TEST(Shell, CloseToTrayHidesOnlyTheMainWindow) {
  struct Case {
    bool close_to_tray;
    std::string label;
    bool closes;
    bool cancels_run;
  };
  for (const Case& c : {Case{false, "main", true, true}, Case{true, "main", false, false},
                        Case{true, "viewer-1", true, false}, Case{false, "viewer-1", true, false}}) {
    Shell s;
    s.state->closeToTray = c.close_to_tray;
    // A run is started in every case, so the token shows whether the close cancelled it: it reads
    // true once cancellation is asked for.
    s.app.states().emplace<pipeline::ProgressState>();
    const auto token = pipeline::begin_pipeline_run(*s.app.states().get<pipeline::ProgressState>());
    // Both windows subscribe before the close, otherwise the check that the other one hears
    // nothing would prove nothing.
    auto asked = s.app.events().subscribe(c.label);
    auto other = s.app.events().subscribe(c.label == "main" ? "viewer-1" : "main");

    EXPECT_EQ(s.close(c.label), c.closes) << c.label << " " << c.close_to_tray;
    // Looks at the main window even when the viewer is the one closed, so a handler that hid the
    // wrong window would be caught.
    const bool hidden = !s.host.fake("main")->calls.empty() && s.host.fake("main")->calls.back() == "hide";
    EXPECT_EQ(hidden, !c.closes);
    // Only the window asked hears it; a main window that really goes stops the run itself.
    auto frame = platform::EventHub::next_frame(*asked, 0);
    ASSERT_TRUE(frame) << c.label;
    EXPECT_NE(frame->find("close-requested"), std::string::npos) << *frame;
    EXPECT_FALSE(platform::EventHub::next_frame(*other, 0));
    // True in one case out of four: the main window closing with close-to-tray off. A main window
    // that merely hides, or a viewer that closes, leaves the run going.
    EXPECT_EQ(token->load(), c.cancels_run) << c.label << " " << c.close_to_tray;
  }
}

TEST(Shell, AWindowThatWentIsToldToEveryWindow) {
  Shell s;
  auto main = s.app.events().subscribe("main");
  // Destruction has already happened, so unlike a close request it cannot be refused; the news
  // goes to main, with the label of the window that went.
  RunEvent e{RunEvent::Kind::WindowDestroyed, std::nullopt, "viewer-1"};
  on_run_event(s.app, e);
  EXPECT_FALSE(e.prevented);
  auto frame = platform::EventHub::next_frame(*main, 0);
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->find("window-destroyed"), std::string::npos) << *frame;
  EXPECT_NE(frame->find(R"({"label":"viewer-1"})"), std::string::npos) << *frame;
}

// Grabs that always succeed, for the window's shortcuts.
struct HeldKeys final : platform::KeyGrabs {
  std::set<std::string> held;
  Status grab(const platform::Accelerator& key, std::function<void()>) override {
    held.insert(key.canonical());
    return {};
  }
  void release(const platform::Accelerator& key) override { held.erase(key.canonical()); }
};

TEST(Shell, AWindowThatWentReleasesItsShortcuts) {
  Shell s;
  RunEvent before{RunEvent::Kind::WindowDestroyed, std::nullopt, "viewer-1"};
  on_run_event(s.app, before);  // no shortcut was ever registered: none are made
  EXPECT_EQ(s.app.states().get<platform::GlobalShortcuts>(), nullptr);

  HeldKeys keys;
  s.app.states().manage(std::make_shared<platform::GlobalShortcuts>(&keys, nullptr));
  auto& shortcuts = *s.app.states().get<platform::GlobalShortcuts>();
  ASSERT_TRUE(shortcuts.register_shortcuts("main", {"Ctrl+Shift+F8"}));
  ASSERT_TRUE(shortcuts.register_shortcuts("viewer-1", {"Alt+F5"}));
  RunEvent e{RunEvent::Kind::WindowDestroyed, std::nullopt, "viewer-1"};
  on_run_event(s.app, e);
  EXPECT_EQ(keys.held, (std::set<std::string>{"Control+Shift+F8"}));
  // The grab being gone is not enough: the combination must also be free for another window to
  // register.
  EXPECT_TRUE(shortcuts.register_shortcuts("viewer-2", {"Alt+F5"}));
}

TEST(Shell, ExitIsRefusedInTheTrayUntilQuit) {
  Shell s;
  s.state->closeToTray = true;
  // The request reaches on_run_event through the host's hook, which refuses it while close-to-tray
  // is on and nobody chose to quit.
  s.host.request_exit(3);
  EXPECT_EQ(s.host.refused_exits, 1);
  EXPECT_FALSE(s.host.exit_code);
  // Turning close-to-tray off lets the next request through.
  s.state->closeToTray = false;
  s.host.request_exit(0);
  EXPECT_EQ(s.host.exit_code, 0);

  Shell q;
  q.state->closeToTray = true;
  // The menu entry marks the state as quitting, and that lets the exit through although
  // close-to-tray is still on. No refusal may be counted on the way.
  on_tray_menu_event(q.app, "quit");
  EXPECT_TRUE(q.state->quitting);
  EXPECT_EQ(q.host.exit_code, 0);
  EXPECT_EQ(q.host.refused_exits, 0);
}

TEST(Shell, TrayShowsTheMainWindowOnShowAndLeftClicks) {
  Shell s;
  on_tray_menu_event(s.app, "show");
  EXPECT_EQ(s.host.fake("main")->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  s.host.fake("main")->calls.clear();
  using K = platform::TrayIconEvent::Kind;
  using B = platform::MouseButton;
  // None of these five may touch the window: the wrong button, a double click, the pointer
  // entering, or an unknown menu id.
  on_tray_icon_event(s.app, {K::Click, B::Right, platform::ButtonState::Up});
  on_tray_icon_event(s.app, {K::Click, B::Middle, platform::ButtonState::Down});
  on_tray_icon_event(s.app, {K::DoubleClick, B::Left, platform::ButtonState::Up});
  on_tray_icon_event(s.app, {K::Enter, B::Left, platform::ButtonState::Up});
  on_tray_menu_event(s.app, "other");
  EXPECT_TRUE(s.host.fake("main")->calls.empty());
  on_tray_icon_event(s.app, {K::Click, B::Left, platform::ButtonState::Down});
  on_tray_icon_event(s.app, {K::Click, B::Left, platform::ButtonState::Up});
  // Press and release of the left button each show the window, so two events of three calls make
  // six.
  EXPECT_EQ(s.host.fake("main")->calls.size(), 6u);
  // Failing window calls are ignored, each step still runs.
  s.host.fake("main")->fail = true;
  s.host.fake("main")->calls.clear();
  show_main_window(s.app);
  EXPECT_EQ(s.host.fake("main")->calls.size(), 3u);
}

TEST(Shell, ExitRemovesTheSessionMarker) {
  test::TempDir dir;
  Shell s;
  auto ds = std::make_shared<AppDataDirState>();
  *ds->dir.lock() = dir.path();
  s.app.states().manage(ds);
  // The pid is made up: the marker is removed for the folder, whoever it names.
  ASSERT_TRUE(write_session_marker(dir.path(), 1234).ok());
  s.host.request_exit(0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "session.lock"));
}

TEST(Shell, SystemInfoRoundsDownAndNeverGoesNegative) {
  struct Case {
    std::uint64_t total, available, total_mb, free_mb, used_mb;
  };
  // Used memory is the difference of the two rounded figures. In the second case 1048575 free
  // bytes round down to 0 MB, so used is 16384, where a subtraction in bytes would give 16383. In
  // the third, more is available than exists, and used stops at 0 instead of wrapping round.
  for (const Case& c : {Case{16ull << 30, 8ull << 30, 16384, 8192, 8192}, Case{16ull << 30, (1u << 20) - 1, 16384, 0, 16384},
                        Case{1u << 20, 5u << 20, 1, 5, 0}, Case{0, 0, 0, 0, 0}}) {
    auto s = system_info_from(c.total, c.available, "1.4.2");
    EXPECT_EQ(s.totalRamMb, c.total_mb);
    EXPECT_EQ(s.freeRamMb, c.free_mb);
    EXPECT_EQ(s.usedRamMb, c.used_mb);
    nlohmann::ordered_json j = s;
    // Thirteen characters are the opening brace and the first key in quotes, so this pins which
    // field comes first.
    EXPECT_EQ(j.dump().substr(0, 13), "{\"totalRamMb\"");
    EXPECT_EQ(j["appVersion"], "1.4.2");
  }
}

TEST(Shell, ReadRootsFailuresKeepTheWholeText) {
  Result<std::vector<int>, std::string> bad = err(std::string("sqlite error: no such table: entities"));
  // A failure gains the prefix and keeps the database's own text in full; a success passes through
  // unchanged.
  auto r = db::commands::map_read_roots_error(std::move(bad));
  EXPECT_EQ(r.error(), "read roots: sqlite error: no such table: entities");
  Result<std::vector<int>, std::string> good = std::vector<int>{1, 2};
  EXPECT_EQ(db::commands::map_read_roots_error(std::move(good)).value(), (std::vector<int>{1, 2}));
}

// Each row is a ready SQL tuple in column order: kind, deletedAt, preferences. With with_table
// false the entities table is missing, which the readers must survive.
void make_profile(const std::filesystem::path& dir, const std::vector<std::string>& rows, bool with_table = true) {
  sqlite3* db;
  ASSERT_EQ(sqlite3_open((dir / "save.sqlite").c_str(), &db), SQLITE_OK);
  if (with_table)
    sqlite3_exec(db, "CREATE TABLE entities (kind TEXT, deletedAt TEXT, preferences TEXT)", nullptr, nullptr, nullptr);
  for (const auto& r : rows) sqlite3_exec(db, ("INSERT INTO entities VALUES " + r).c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST(Setup, CloseToTrayPreferenceIsReadStrictly) {
  struct Case {
    std::vector<std::string> rows;
    bool expected;
  };
  // Only a JSON true in a user row that is not deleted turns the setting on. A string, a number, a
  // missing key, broken or absent JSON, a deleted row and another kind all read as false.
  const Case cases[] = {
      {{"('user', NULL, '{\"closeToTray\":true}')"}, true},
      {{"('user', NULL, '{\"closeToTray\":false}')"}, false},
      {{"('user', NULL, '{\"closeToTray\":\"true\"}')"}, false},
      {{"('user', NULL, '{\"closeToTray\":1}')"}, false},
      {{"('user', NULL, '{\"theme\":\"dark\"}')"}, false},
      {{"('user', NULL, '[true]')"}, false},
      {{"('user', NULL, 'not json')"}, false},
      {{"('user', NULL, NULL)"}, false},
      {{"('user', '2026-01-01T00:00:00.000Z', '{\"closeToTray\":true}')"}, false},
      {{"('workspace', NULL, '{\"closeToTray\":true}')"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    make_profile(dir.path(), c.rows);
    EXPECT_EQ(read_close_to_tray_pref(dir.path()), c.expected) << (c.rows.empty() ? "" : c.rows[0]);
  }
  test::TempDir no_table;
  make_profile(no_table.path(), {}, false);
  EXPECT_FALSE(read_close_to_tray_pref(no_table.path()));
  test::TempDir none;
  EXPECT_FALSE(read_close_to_tray_pref(none.path()));
  EXPECT_FALSE(std::filesystem::exists(none.path() / "save.sqlite")) << "the read must not create the database";
}

TEST(Setup, StartThemeIsTheFirstProfilesTheme) {
  struct Case {
    std::vector<std::string> rows;
    std::string expected;
  };
  // There are two fallbacks. A theme that is present but unknown or not a string gives light,
  // while a missing theme, a deleted profile or no profile gives system. With two live profiles
  // the first inserted wins, dark here.
  const Case cases[] = {
      {{"('user', NULL, '{\"theme\":\"dark\"}')"}, "dark"},
      {{"('user', NULL, '{\"theme\":\"system\"}')"}, "system"},
      {{"('user', NULL, '{\"theme\":\"light\"}')"}, "light"},
      {{"('user', NULL, '{\"theme\":\"neon; x\"}')"}, "light"},
      {{"('user', NULL, '{\"theme\":1}')"}, "light"},
      {{"('user', '2026-01-01T00:00:00.000Z', '{\"theme\":\"dark\"}')"}, "system"},  // deleted: no profile
      {{"('user', NULL, '{\"theme\":\"dark\"}')", "('user', NULL, '{\"theme\":\"light\"}')"}, "dark"},
      {{"('user', NULL, '{}')"}, "system"},
      {{}, "system"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    make_profile(dir.path(), c.rows);
    EXPECT_EQ(read_start_theme(dir.path()), c.expected) << (c.rows.empty() ? "" : c.rows[0]);
  }
  test::TempDir none;
  EXPECT_EQ(read_start_theme(none.path()), "system");
  EXPECT_FALSE(std::filesystem::exists(none.path() / "save.sqlite"));
}

TEST(Setup, RegistersStatesWritesTheMarkerAndBuildsTheTray) {
  test::TempDir home;
  // Set before setup_app, which takes its data folder from this variable; otherwise the test would
  // write into the real user's data.
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  test::FakeHost host;
  platform::App app{host, build_generated_context()};
  (void)host.create_window({"main", "lumora", 1280, 800, "", "", true});
  ASSERT_TRUE(setup_app(app).ok());
  const auto dir = home.path() / "com.lumoraapp.lumora";
  EXPECT_TRUE(app.states().get<AppState>());
  EXPECT_TRUE(app.states().get<legacy::JsonMigrationState>());
  ASSERT_TRUE(app.states().get<backup::RelocateGate>());
  EXPECT_FALSE(backup::relocate_gate_is_set(*app.states().get<backup::RelocateGate>(), "any")) << "starts empty";
  EXPECT_FALSE(*app.states().get<PreviousSessionState>()->info.lock()) << "first start reports nothing";
  EXPECT_EQ(*app.states().get<AppDataDirState>()->dir.lock(), dir);
  EXPECT_TRUE(std::filesystem::exists(dir / "session.lock"));
  // Setup reads preferences from this database but must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir / "save.sqlite"));
  ASSERT_TRUE(host.tray_built);
  ASSERT_EQ(host.tray.items.size(), 2u);
  EXPECT_EQ(host.tray.items[0].text, "Show");
  EXPECT_EQ(host.tray.items[1].text, "Quit");
  // Decorations are the one thing setup touches on the main window; it neither shows nor focuses
  // it.
  EXPECT_EQ(host.fake("main")->calls, (std::vector<std::string>{"decorations_off"}));

  // A tray that cannot be built stops start-up with its error.
  test::FakeHost broken;
  broken.tray_error = "no tray";
  platform::App app2{broken, build_generated_context()};
  EXPECT_EQ(setup_app(app2).error(), "no tray");
  // A main window without a native handle stops it too.
  test::FakeHost no_handle;
  platform::App app3{no_handle, build_generated_context()};
  (void)no_handle.create_window({"main", "lumora", 1280, 800, "", "", true});
  // A window that exists without a handle is an error, whereas the next test has no main window at
  // all and setup still succeeds.
  no_handle.fake("main")->has_handle = false;
  EXPECT_EQ(setup_app(app3).error(), "Failed to get HWND");
  unsetenv("XDG_DATA_HOME");
}

TEST(Setup, APreviousCrashIsReportedForTheWholeSession) {
  test::TempDir home;
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  const auto dir = home.path() / "com.lumoraapp.lumora";
  std::filesystem::create_directories(dir);
  // No process has id 4294967295, so this marker belongs to a dead session.
  std::ofstream(dir / "session.lock") << "4294967295|1700000000000";
  test::FakeHost host;
  platform::App app{host, build_generated_context()};
  // Setup has to read the old marker before it writes its own for this process, or the earlier
  // session would be lost.
  ASSERT_TRUE(setup_app(app).ok());
  dispatch::CommandRegistry reg;
  register_all_commands(reg);
  nlohmann::json p = nlohmann::json::object();
  // The call holds pointers to p and app, so both must outlive it. It is reused below with another
  // command name.
  dispatch::Call call{"get_previous_session_info", &p, &app, "main"};
  auto a = reg.find("get_previous_session_info")->run(call);
  auto j = nlohmann::json::parse(a.body);
  EXPECT_EQ(j["pid"], 4294967295u);
  EXPECT_EQ(j["startedAtUnixMs"], 1700000000000u);
  EXPECT_TRUE(previous_session_unclean(*app.states().get<PreviousSessionState>()));
  // Clearing the marker removes the file but not the finding.
  call.command = "clear_session_marker";
  EXPECT_EQ(reg.find("clear_session_marker")->run(call).body, "null");
  EXPECT_FALSE(std::filesystem::exists(dir / "session.lock"));
  call.command = "get_previous_session_info";
  // The answer comes from what setup stored in memory, so it is still the same after the file is
  // gone.
  EXPECT_EQ(nlohmann::json::parse(reg.find("get_previous_session_info")->run(call).body), j);
  // The variable belongs to the whole test process, so it is taken back before another test can
  // see a folder that no longer exists.
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace lumora::app
