// Global shortcuts: the accelerator texts, the registry's all-or-none rule
// against the host's grabs, and the plug-in operations with their grants and
// where a press is sent.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "platform/desktop_facilities.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/plugins.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora::platform {
namespace {

using nlohmann::json;

// Modifiers come out in a fixed order and under one name, so `Shift+CmdOrCtrl+KeyS` and
// `ctrl+shift+s` both become `Control+Shift+S`. That lets the registry recognise the same keys in
// another spelling.
TEST(GlobalShortcutText, AcceleratorsParseToOneSpellingPerKey) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
    const char* gtk;
  };
  // In `Ctrl++` the second plus is the key itself and is named `plus`, whereas `Ctrl+Shift+` ends
  // without a key and is refused. Modifiers alone are no shortcut, but a key such as `Print` may
  // stand without one.
  const Case cases[] = {
      {"CommandOrControl+Shift+S", "Control+Shift+S", "<Control><Shift>s"},
      {"ctrl+shift+s", "Control+Shift+S", "<Control><Shift>s"},
      {"Shift+CmdOrCtrl+KeyS", "Control+Shift+S", "<Control><Shift>s"},
      {"Alt+PrintScreen", "Alt+Print", "<Alt>Print"},
      {"Print", "Print", "Print"},
      {"Super+Digit4", "Super+4", "<Super>4"},
      {"Control+Alt+F12", "Control+Alt+F12", "<Control><Alt>F12"},
      {"Ctrl++", "Control+plus", "<Control>plus"},
      {"Ctrl + PageUp", "Control+Page_Up", "<Control>Page_Up"},
      {"", nullptr, nullptr},
      {"Ctrl+Shift", nullptr, nullptr},
      {"Ctrl+Shift+", nullptr, nullptr},
      {"Hyper+S", nullptr, nullptr},
      {"Ctrl+F25", nullptr, nullptr},
      {"Ctrl+Snowman", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    if (!c.canonical) {
      ASSERT_FALSE(a) << c.text;
      // The error must quote the text as it was given, so a user can find the wrong setting.
      EXPECT_NE(a.error().find("invalid shortcut \"" + std::string(c.text) + "\""), std::string::npos) << a.error();
      continue;
    }
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->canonical(), c.canonical) << c.text;
    EXPECT_EQ(a->gtk(), c.gtk) << c.text;
  }
}

// Grabs that succeed unless the key is "taken"; presses are made by hand.
class FakeKeyGrabs final : public KeyGrabs {
 public:
  // Keys are stored by their GTK text, so two spellings of one shortcut meet in the same slot. A
  // second grab of a held key would silently replace the first here; refusing duplicates is left
  // to the registry.
  Status grab(const Accelerator& key, std::function<void()> pressed) override {
    if (taken.count(key.gtk())) return err("refused");
    held[key.gtk()] = std::move(pressed);
    return {};
  }
  void release(const Accelerator& key) override { held.erase(key.gtk()); }
  // Stands in for the user's key press. It returns false when nobody holds the key, which lets a
  // test tell an unheard press from a delivered one.
  bool press(const std::string& gtk) {
    auto it = held.find(gtk);
    if (it == held.end()) return false;
    it->second();
    return true;
  }
  std::map<std::string, std::function<void()>> held;
  // Keys that another program is taken to hold, in GTK spelling.
  std::set<std::string> taken;
};

TEST(GlobalShortcutRegistry, RegistersAllOrNoneAndReportsPresses) {
  FakeKeyGrabs grabs;
  std::vector<std::pair<std::string, std::string>> presses;
  // Records each press with the window label and the shortcut text the registry passes on.
  GlobalShortcuts s(&grabs, [&](const std::string& label, const std::string& text) { presses.emplace_back(label, text); });

  ASSERT_TRUE(s.register_shortcuts("main", {"CommandOrControl+Shift+S"}));
  EXPECT_TRUE(*s.is_registered("ctrl+shift+KeyS"));  // another spelling, the same keys
  ASSERT_TRUE(grabs.press("<Control><Shift>s"));
  // The press reports the text as it was registered, `CommandOrControl+Shift+S`, and not the
  // canonical form, so the page can match it against its own setting.
  EXPECT_EQ(presses, (std::vector<std::pair<std::string, std::string>>{{"main", "CommandOrControl+Shift+S"}}));

  // Already held by this program: refused, and the other key is not kept either.
  auto twice = s.register_shortcuts("viewer-1", {"Alt+F5", "Ctrl+Shift+S"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "\"Ctrl+Shift+S\" is already registered");
  // `Alt+F5` comes first in the list and is free by itself. It must still not stay registered once
  // the second shortcut fails.
  EXPECT_FALSE(*s.is_registered("Alt+F5"));
  EXPECT_EQ(grabs.held.count("<Alt>F5"), 0u);

  // Held by another program.
  grabs.taken.insert("<Super>Print");
  // Here the refusal comes from the grab itself, after `Alt+F5` was asked for, so the registry has
  // to give that key back.
  auto taken = s.register_shortcuts("main", {"Alt+F5", "Super+Print"});
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("already registered by another program"), std::string::npos);
  // The one key left is `Ctrl+Shift+S` from the first registration, which a failed later call must
  // not disturb.
  EXPECT_EQ(grabs.held.size(), 1u);

  // An invalid text refuses the whole call before any grab.
  EXPECT_FALSE(s.register_shortcuts("main", {"Alt+F5", "Ctrl+"}));
  EXPECT_EQ(grabs.held.size(), 1u);

  ASSERT_TRUE(s.unregister({"Ctrl+Shift+S", "Alt+F6"}));  // one not held: no failure
  EXPECT_FALSE(*s.is_registered("Ctrl+Shift+S"));
  EXPECT_TRUE(grabs.held.empty());

  ASSERT_TRUE(s.register_shortcuts("main", {"Alt+F5", "Ctrl+F6"}));
  s.unregister_all();
  EXPECT_TRUE(grabs.held.empty());
  EXPECT_FALSE(*s.is_registered("Alt+F5"));
}

TEST(GlobalShortcutRegistry, AWindowThatWentKeepsNoGrab) {
  FakeKeyGrabs grabs;
  // No press handler is given; this test never presses a key.
  GlobalShortcuts s(&grabs, nullptr);
  ASSERT_TRUE(s.register_shortcuts("main", {"Ctrl+Shift+S"}));
  ASSERT_TRUE(s.register_shortcuts("viewer-1", {"Alt+F5", "Ctrl+F6"}));
  ASSERT_TRUE(s.register_shortcuts("viewer-2", {"Alt+F7"}));
  s.release_window("viewer-1");
  // Four keys were held and viewer-1 had two of them, so two remain.
  EXPECT_EQ(grabs.held.size(), 2u);
  EXPECT_FALSE(*s.is_registered("Alt+F5"));
  EXPECT_FALSE(*s.is_registered("Ctrl+F6"));
  EXPECT_TRUE(*s.is_registered("Ctrl+Shift+S"));
  EXPECT_TRUE(*s.is_registered("Alt+F7"));
  // The next window may take the keys again.
  EXPECT_TRUE(s.register_shortcuts("viewer-3", {"Alt+F5"}));
  s.release_window("viewer-9");  // registered nothing
  // The two that remained plus the key viewer-3 took; releasing a window without shortcuts changes
  // nothing.
  EXPECT_EQ(grabs.held.size(), 3u);
}

TEST(GlobalShortcutRegistry, WithoutGrabsRegisteringFailsWithTheReason) {
  // A null first argument stands for a desktop that offers no key grabs.
  GlobalShortcuts s(nullptr, nullptr);
  auto r = s.register_shortcuts("main", {"Ctrl+Shift+S"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SHORTCUTS_UNAVAILABLE_TEXT);
  // Asking and releasing still work without grabs and simply find nothing; only registering
  // reports the reason.
  EXPECT_FALSE(*s.is_registered("Ctrl+Shift+S"));
  EXPECT_TRUE(s.unregister({"Ctrl+Shift+S"}));
  s.unregister_all();
}

// A host whose posts run at once, with windows and (optionally) key grabs.
class GrabbingHost final : public test::FakeHostBase, public DesktopFacilities {
 public:
  // Runs the work before returning, so a route's answer and its effects are there when the call
  // ends and the tests need no waiting.
  void post(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  bool has_windows() const override { return true; }
  Status build_tray(TrayConfig) override { return {}; }
  void set_signal_handler(std::function<void()>) override {}
  void request_exit(int) override {}
  int run(std::function<void(RunEvent&)>) override { return 0; }
  // Null reports that the host cannot grab keys, which leads to the same refusal as a registry
  // built without grabs.
  KeyGrabs* key_grabs() override { return with_grabs ? &grabs : nullptr; }
  bool with_grabs = true;
  FakeKeyGrabs grabs;
};

struct ShortcutRoutes {
  // Declared before `app`, which is built on it and must be destroyed first.
  GrabbingHost host;
  App app{host, app::build_generated_context()};
  test::TempDir tmp;
  PluginServices services;
  explicit ShortcutRoutes(bool grabs = true) {
    // Set before the first plug-in call, so that the registry never sees the other setting.
    host.with_grabs = grabs;
    services.app = &app;
    services.scope = std::make_shared<FileScope>(std::vector<std::filesystem::path>{tmp.path()},
                                                 [] { return std::vector<std::filesystem::path>{}; });
    // Both windows are created up front, since presses are delivered by window label.
    for (const char* label : {"main", "viewer-1"}) (void)host.create_window({label, "lumora.", 800, 600, "", "", true});
  }
  RawResponse call(const std::string& op, const json& args, const std::string& label = "main") {
    // The token is issued for the calling label, so a call counts as coming from that window and
    // the permission checks below can differ between the two.
    return handle_plugin_call(services, {op, label, args.dump(), "http://127.0.0.1:1", "tok", window_tokens(app).issue(label)});
  }
};

// Takes the queued frames off the subscriber until none is left, so a second call returns only
// what arrived since.
std::vector<std::string> shortcut_frames(EventHub::Subscriber& s) {
  std::vector<std::string> out;
  while (auto f = EventHub::next_frame(s, 0)) out.push_back(*f);
  return out;
}

TEST(GlobalShortcutRoutes, APressGoesToTheWindowThatRegisteredIt) {
  ShortcutRoutes r;
  // Both windows listen before anything is pressed; the viewer's empty queue then shows that the
  // press was not broadcast.
  auto main_events = r.app.events().subscribe("main");
  auto viewer_events = r.app.events().subscribe("viewer-1");
  EXPECT_EQ(r.call("global_shortcut/register", {{"shortcuts", json::array({"CommandOrControl+Shift+S"})}}).status, 200);
  // `shortcuts` may be a single text as well as a list.
  EXPECT_EQ(r.call("global_shortcut/register", {{"shortcuts", "Alt+F5"}}, "viewer-1").status, 200);
  // The question covers the whole program: a viewer sees the shortcut that the main window holds,
  // even in another spelling.
  EXPECT_EQ(json::parse(r.call("global_shortcut/is_registered", {{"shortcut", "Ctrl+Shift+S"}}, "viewer-1").body), true);

  ASSERT_TRUE(r.host.grabs.press("<Control><Shift>s"));
  EXPECT_EQ(shortcut_frames(*main_events),
            (std::vector<std::string>{"event: global-shortcut\ndata: {\"shortcut\":\"CommandOrControl+Shift+S\",\"state\":\"Pressed\"}\n\n"}));
  EXPECT_TRUE(shortcut_frames(*viewer_events).empty());

  // The same keys again: refused with the text the interface looks for.
  auto again = r.call("global_shortcut/register", {{"shortcuts", json::array({"Ctrl+Shift+S"})}}, "viewer-1");
  EXPECT_EQ(again.status, 422);
  EXPECT_NE(again.body.find("already registered"), std::string::npos);

  // One shortcut is released by a viewer only; all of them by the main window only.
  EXPECT_EQ(r.call("global_shortcut/unregister", {{"shortcuts", json::array({"Alt+F5"})}}).status, 403);
  EXPECT_EQ(r.call("global_shortcut/unregister", {{"shortcuts", json::array({"Alt+F5"})}}, "viewer-1").status, 200);
  EXPECT_EQ(r.call("global_shortcut/unregister_all", json::object(), "viewer-1").status, 403);
  EXPECT_EQ(r.call("global_shortcut/unregister_all", json::object()).status, 200);
  // Empty only because the viewer released its key and the main window then released the rest.
  EXPECT_TRUE(r.host.grabs.held.empty());

  // A value of the wrong type and a missing one are both bad input, answered with 422 rather than
  // the 403 of a missing permission.
  EXPECT_EQ(r.call("global_shortcut/register", {{"shortcuts", 3}}).status, 422);
  EXPECT_EQ(r.call("global_shortcut/is_registered", json::object()).status, 422);
}

TEST(GlobalShortcutRoutes, WithoutGrabsRegisteringSaysWhy) {
  ShortcutRoutes r(false);
  auto reg = r.call("global_shortcut/register", {{"shortcuts", json::array({"Ctrl+Shift+S"})}});
  EXPECT_EQ(reg.status, 422);
  // The body is the reason as a JSON string, so it is parsed before the comparison.
  EXPECT_EQ(json::parse(reg.body), SHORTCUTS_UNAVAILABLE_TEXT);
  EXPECT_EQ(json::parse(r.call("global_shortcut/is_registered", {{"shortcut", "Ctrl+Shift+S"}}).body), false);
  // Releasing everything when nothing could be held is still a success.
  EXPECT_EQ(r.call("global_shortcut/unregister_all", json::object()).status, 200);
}

}  // namespace
}  // namespace lumora::platform
