// The window drop handler through a fake host's drop targets: hover and
// leave, drops of files, web images and links, and where each event goes.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_context.hpp"
#include "intake/drop_handler.hpp"
#include "platform/app.hpp"
#include "platform/events.hpp"
#include "platform/file_scope.hpp"
#include "platform/plugins.hpp"
#include "intake/intake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora::intake {
namespace {

namespace fs = std::filesystem;
using platform::EventHub;

// An app on a fake desktop with two listening windows. The host is declared before the app that
// refers to it, so it is built first and destroyed last. Both subscriptions exist before a test
// can install a target, so no event is missed.
struct Drops {
  test::TempDir dir;
  test::FakeDesktopHost host;
  platform::App app{host, app::build_generated_context()};
  std::shared_ptr<platform::EventHub::Subscriber> main_events = app.events().subscribe("main");
  std::shared_ptr<platform::EventHub::Subscriber> popout_events = app.events().subscribe("popout-1");
  Drops() {
    app.states().emplace<platform::PluginServices>();
    auto& services = *app.states().get<platform::PluginServices>();
    services.app = &app;
    // The scope starts with a single folder, own, while the test files are written next to it. A
    // dropped file therefore passes a later scope check only if the drop itself granted it.
    services.scope = std::make_shared<platform::FileScope>(std::vector<fs::path>{dir.path() / "own"},
                                                           [] { return std::vector<fs::path>{}; });
  }
  // The file must exist before its canonical path can be taken, so it is written first; the
  // temporary stream closes at the end of its statement.
  fs::path file(const std::string& name) {
    std::ofstream(dir.path() / name) << "x";
    return fs::canonical(dir.path() / name);
  }
  static std::vector<std::string> frames(platform::EventHub::Subscriber& s) {
    // Takes out everything queued so far without waiting. A second call returns just what was sent
    // in between, which lets a test check its steps one after another.
    std::vector<std::string> out;
    while (auto f = EventHub::next_frame(s, 0)) out.push_back(*f);
    return out;
  }
  // Throws if no target was installed under the label, so a failed install can't pass unnoticed.
  platform::DropSink& sink(const std::string& label) { return *host.drops.sinks.at(label); }
};

// Builds the text of one server-sent event, where the blank line ends the frame.
std::string ev(const std::string& name, const std::string& data) { return "event: " + name + "\ndata: " + data + "\n\n"; }

TEST(DropHandler, FilesDroppedOnTheMainWindowAreGrantedAndSentToEveryWindow) {
  Drops d;
  install_drop_target(d.app, "main", std::nullopt);
  const fs::path a = d.file("a.png"), b = d.file("b b.jpg");
  ASSERT_TRUE(d.sink("main").enter({"text/uri-list", "text/plain"}));
  // The third entry names a file that does not exist and is missing from the paths sent, without
  // spoiling the other two. The escaped space in the second has to be decoded to match the real
  // file.
  d.sink("main").drop({{"text/uri-list", "file://" + a.string() + "\r\nfile://" + d.dir.path().string() +
                                             "/b%20b.jpg\r\nfile:///no/such/file.png\r\n"}});
  const std::string paths = "[\"" + a.string() + "\",\"" + b.string() + "\"]";
  // The hover is cleared before the result is sent. Without a label the events carry no window
  // field and reach both subscribers.
  const std::vector<std::string> want = {ev("drag-hover", R"({"active":true})"), ev("drag-hover", R"({"active":false})"),
                                         ev("drop-files", "{\"paths\":" + paths + "}")};
  EXPECT_EQ(Drops::frames(*d.main_events), want);
  EXPECT_EQ(Drops::frames(*d.popout_events), want);
  auto* scope = d.app.states().get<platform::PluginServices>()->scope.get();
  // Both files lie outside the folder the scope started with, so these checks pass through the
  // grant made by the drop.
  EXPECT_TRUE(scope->check(a.string(), platform::FileAccess::Original));
  EXPECT_TRUE(scope->check(b.string(), platform::FileAccess::Original));
}

TEST(DropHandler, APopOutHearsItsOwnDropsWithItsLabel) {
  Drops d;
  // The label both addresses the events and appears in them as the window field, and the main
  // window hears none of them.
  install_drop_target(d.app, "popout-1", std::string("popout-1"));
  ASSERT_TRUE(d.sink("popout-1").enter({"text/html"}));
  d.sink("popout-1").drop({{"text/html", R"(<img src="https://ex.com/a.jpg?w=1&amp;h=2">)"}});
  EXPECT_EQ(Drops::frames(*d.popout_events),
            (std::vector<std::string>{ev("drag-hover", R"({"active":true,"window":"popout-1"})"),
                                      ev("drag-hover", R"({"active":false,"window":"popout-1"})"),
                                      ev("drop-url", R"({"url":"https://ex.com/a.jpg?w=1&h=2","window":"popout-1"})")}));
  EXPECT_TRUE(Drops::frames(*d.main_events).empty());
}

TEST(DropHandler, DropsDecideByTheirContent) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> data;
    std::string last;
  };
  std::string moz;
  // Each character is followed by a zero byte, which for ASCII text is UTF-16 with the low byte
  // first and no byte order mark. The braces build a two-character string that keeps the zero.
  for (char c : std::string("https://ex.com/link.png\ntitle")) moz += std::string{c, '\0'};
  // Where several formats are offered, these cases fix which one wins: a page fragment without a
  // usable image gives way to the link beside it, and a web link in the URI list comes before
  // plain text. A drop with nothing usable still ends in an event with an empty path list, so the
  // page hears that the drop is over.
  const std::vector<Case> cases = {
      {"html without image falls back to the link", {{"text/html", R"(<img data-src="https://x/a.png" src="data:,">)"},
                                                      {"_NETSCAPE_URL", "https://ex.com/n.png\nTitle"}},
       R"({"url":"https://ex.com/n.png"})"},
      {"UTF-16 link target", {{"text/x-moz-url", moz}}, R"({"url":"https://ex.com/link.png"})"},
      {"plain text link with spaces", {{"text/plain", "  https://ex.com/t.png \n"}}, R"({"url":"https://ex.com/t.png"})"},
      {"text that is no link", {{"text/plain", "hello"}}, R"({"paths":[]})"},
      {"own page's image", {{"text/plain", "http://asset.localhost/x.png"}}, R"({"paths":[]})"},
      {"web links in a URI list only", {{"text/uri-list", "# from a browser\r\n\r\nhttps://ex.com/u.png\r\nhttps://ex.com/v.png\r\n"}},
       R"({"url":"https://ex.com/u.png"})"},
      {"URI list link before plain text", {{"text/uri-list", "https://ex.com/u.png"}, {"text/plain", "https://ex.com/t.png"}},
       R"({"url":"https://ex.com/u.png"})"},
      {"URI list of no web link", {{"text/uri-list", "javascript:alert(1)\r\n"}}, R"({"paths":[]})"},
      {"nothing readable", {}, R"({"paths":[]})"},
  };
  for (const auto& c : cases) {
    // A fresh app for each case keeps one case's events out of the next.
    Drops d;
    install_drop_target(d.app, "main", std::nullopt);
    // The type offered on entering is the same in every case, even where the drop brings other
    // formats, so the decision rests on the data delivered.
    ASSERT_TRUE(d.sink("main").enter({"text/plain"}));
    d.sink("main").drop(c.data);
    auto got = Drops::frames(*d.main_events);
    // Hover on, hover off and the result; the last frame is the one compared with the case.
    ASSERT_EQ(got.size(), 3u) << c.what;
    EXPECT_NE(got.back().find(c.last), std::string::npos) << c.what << ": " << got.back();
  }
}

TEST(DropHandler, RefusedDragsSendNothingAndLeaveOnlyAfterAnAcceptedOne) {
  Drops d;
  install_drop_target(d.app, "main", std::nullopt);
  // A refused drag leaves the handler without a hover, so the leave that follows has nothing to
  // clear and stays silent.
  EXPECT_FALSE(d.sink("main").enter({"application/x-color"}));
  d.sink("main").leave();
  EXPECT_TRUE(Drops::frames(*d.main_events).empty());
  // A drop after a refused enter only clears the hover.
  d.sink("main").drop({{"text/plain", "https://ex.com/a.png"}});
  // The text is a link that would normally be sent on, so the missing drop-url event shows that an
  // accepted enter is required first.
  EXPECT_EQ(Drops::frames(*d.main_events), (std::vector<std::string>{ev("drag-hover", R"({"active":false})")}));
  ASSERT_TRUE(d.sink("main").enter({"text/uri-list"}));
  d.sink("main").leave();
  // The earlier frames were already drained, so exactly the two from this enter and leave remain.
  EXPECT_EQ(Drops::frames(*d.main_events), (std::vector<std::string>{ev("drag-hover", R"({"active":true})"),
                                                                     ev("drag-hover", R"({"active":false})")}));
}

TEST(DropHandler, TheWindowCommandInstallsOnAPopOutWithItsLabel) {
  test::IntakeFixture f;
  platform::WindowConfig one;
  one.label = "popout-1";
  // The window has to exist in the host first, because the command installs on the window it is
  // called from and takes the label from there.
  ASSERT_TRUE(f.host.create_window(one));
  auto events = f.app.events().subscribe("popout-1");
  ASSERT_TRUE(f.call("install_window_drop_handler", nlohmann::json::object(), "popout-1").ok);
  ASSERT_TRUE(f.host.drops.sinks.contains("popout-1"));
  ASSERT_TRUE(f.host.drops.sinks["popout-1"]->enter({"text/uri-list"}));
  EXPECT_EQ(Drops::frames(*events),
            (std::vector<std::string>{ev("drag-hover", R"({"active":true,"window":"popout-1"})")}));
  // A window without a native handle gets nothing.
  platform::WindowConfig two;
  two.label = "popout-2";
  ASSERT_TRUE(f.host.create_window(two));
  // The command still succeeds for this window; the absence of a sink is the only sign that
  // nothing was installed.
  static_cast<test::FakeWindow*>(f.host.window("popout-2"))->has_handle = false;
  ASSERT_TRUE(f.call("install_window_drop_handler", nlohmann::json::object(), "popout-2").ok);
  EXPECT_FALSE(f.host.drops.sinks.contains("popout-2"));
}

TEST(DropHandler, WithoutDropTargetsNothingIsInstalled) {
  Drops d;
  // Must be set before the install call, which then returns without registering a sink.
  d.host.with_desktop = false;
  install_drop_target(d.app, "main", std::nullopt);
  EXPECT_TRUE(d.host.drops.sinks.empty());
}

}  // namespace
}  // namespace lumora::intake
