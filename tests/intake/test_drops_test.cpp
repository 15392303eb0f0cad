// Drops a test harness injects: the window's own handler gets them in the
// toolkit's order, so the events are the ones a real drag gives; the host's
// real targets still get every handler; nothing changes without the variable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "intake/drop_handler.hpp"
#include "intake/intake_host.hpp"
#include "platform/file_scope.hpp"
#include "platform/plugins.hpp"
#include "platform/test_drops.hpp"
#include "platform/transport.hpp"
#include "support/temp_dir.hpp"

namespace lumora::intake {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::EventHub;

// Turns test drops on for as long as it lives. The destructor removes the variable instead of
// restoring it, so later tests start with it unset.
struct DropsEnvGuard {
  DropsEnvGuard() { ::setenv(platform::TEST_DROPS_ENV, "1", 1); }
  ~DropsEnvGuard() { ::unsetenv(platform::TEST_DROPS_ENV); }
};

// `env` is the first member, so the variable is set before the host and the app are built and
// removed only after they are gone.
struct InjectedDrops {
  DropsEnvGuard env;
  test::TempDir dir;
  test::FakeDesktopHost host;
  platform::App app{host, app::build_generated_context()};
  // Subscribed at construction, before a test can inject anything, so frames() sees the events
  // from the first step on.
  std::shared_ptr<EventHub::Subscriber> events = app.events().subscribe("main");
  InjectedDrops() {
    app.states().emplace<platform::PluginServices>();
    auto& services = *app.states().get<platform::PluginServices>();
    services.app = &app;
    services.scope = std::make_shared<platform::FileScope>(std::vector<fs::path>{dir.path() / "own"},
                                                           [] { return std::vector<fs::path>{}; });
  }
  // The route's answer; the host's main thread is this one, drained meanwhile.
  platform::RawResponse inject(const json& body) {
    // The injection runs on a second thread because it may need work done on the main thread. This
    // thread keeps draining until the answer is ready; calling it directly would leave nobody to
    // run that work. The references in the lambda hold, since the function returns only after
    // get().
    auto answer = std::async(std::launch::async, [&] {
      return platform::inject_test_drop(host, platform::host_clipboard(host), body.dump());
    });
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) host.drain();
    return answer.get();
  }
  // A timeout of 0 takes just the frames that are already waiting. Each call empties the queue, so
  // the next check sees only newer events.
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    while (auto f = EventHub::next_frame(*events, 0)) out.push_back(*f);
    return out;
  }
};

// Builds one server-sent event as it goes over the wire: a name line, a data line and the blank
// line that ends it.
std::string injected_event(const std::string& name, const std::string& data) { return "event: " + name + "\ndata: " + data + "\n\n"; }

TEST(TestDrops, AnInjectedFileDropGivesTheEventsOfARealOne) {
  InjectedDrops d;
  install_drop_target(d.app, "main", std::nullopt);
  // The host's own targets got the handler too.
  ASSERT_EQ(d.host.drops.sinks.count("main"), 1u);
  // The space in the name is on purpose: the drop below sends it as %20, and the event must carry
  // the decoded path.
  std::ofstream(d.dir.path() / "a b.png") << "x";
  const fs::path a = fs::canonical(d.dir.path() / "a b.png");

  auto hover = d.inject({{"step", "enter"}, {"data", {{"text/uri-list", ""}}}});
  EXPECT_EQ(hover.status, 200);
  EXPECT_EQ(json::parse(hover.body), (json{{"accepted", true}}));
  auto drop = d.inject({{"step", "drop"}, {"data", {{"text/uri-list", "file://" + d.dir.path().string() + "/a%20b.png\r\n"}}}});
  EXPECT_EQ(drop.status, 200);
  // The order is part of the check: the hover starts on enter and ends on drop, and only then do
  // the paths arrive.
  EXPECT_EQ(d.frames(), (std::vector<std::string>{injected_event("drag-hover", R"({"active":true})"), injected_event("drag-hover", R"({"active":false})"),
                                                  injected_event("drop-files", "{\"paths\":[\"" + a.string() + "\"]}")}));
  // A drop without a hover first is entered as the toolkit would.
  d.inject({{"step", "drop"}, {"data", {{"text/plain", "https://example.com/cat.jpg"}}}});
  // A web address offered as plain text gives drop-url instead of drop-files, with the same pair
  // of hover events before it.
  EXPECT_EQ(d.frames(), (std::vector<std::string>{injected_event("drag-hover", R"({"active":true})"), injected_event("drag-hover", R"({"active":false})"),
                                                  injected_event("drop-url", R"({"url":"https://example.com/cat.jpg"})")}));
  d.inject({{"step", "enter"}, {"data", {{"text/uri-list", ""}}}});
  EXPECT_EQ(d.inject({{"step", "leave"}}).status, 200);
  // Leaving ends the hover and sends no drop event, so two frames are all there is.
  EXPECT_EQ(d.frames(), (std::vector<std::string>{injected_event("drag-hover", R"({"active":true})"), injected_event("drag-hover", R"({"active":false})")}));
}

TEST(TestDrops, RefusalsAndTheClipboard) {
  InjectedDrops d;
  install_drop_target(d.app, "main", std::nullopt);
  // An unknown window answers 404. Malformed requests answer 400: an unknown step, data that is
  // not text, and a body that is not an object.
  EXPECT_EQ(d.inject({{"step", "drop"}, {"window", "viewer-9"}, {"data", json::object()}}).status, 404);
  EXPECT_EQ(d.inject({{"step", "fly"}}).status, 400);
  EXPECT_EQ(d.inject({{"step", "drop"}, {"data", {{"text/plain", 3}}}}).status, 400);
  // Called directly on this thread, without the draining that inject() does, and with no
  // clipboard: a malformed body is answered before either is needed.
  EXPECT_EQ(platform::inject_test_drop(d.host, nullptr, "[]").status, 400);
  // A drag of nothing the window takes: refused, and its drop sends nothing but the hover's end.
  auto odd = d.inject({{"step", "drop"}, {"data", {{"application/x-other", "?"}}}});
  EXPECT_EQ(json::parse(odd.body), (json{{"accepted", false}}));
  // There is no "active":true frame before this one, because a refused drag does not start a
  // hover.
  EXPECT_EQ(d.frames(), (std::vector<std::string>{injected_event("drag-hover", R"({"active":false})")}));

  // The clipboard step replaces the whole content with the given data, so the empty object further
  // down clears it.
  EXPECT_EQ(d.inject({{"step", "clipboard"}, {"data", {{"text/uri-list", "file:///x.png\r\n"}}}}).status, 200);
  EXPECT_EQ(*d.host.memory_clipboard.read("text/uri-list", 1024), "file:///x.png\r\n");
  EXPECT_EQ(d.inject({{"step", "clipboard"}, {"data", json::object()}}).status, 200);
  EXPECT_TRUE(d.host.memory_clipboard.types()->empty());
  d.host.with_desktop = false;
  // Without a display there is no clipboard to set, and the same request that just answered 200
  // now answers 404.
  EXPECT_EQ(d.inject({{"step", "clipboard"}, {"data", json::object()}}).status, 404);
}

// Uses a bare host instead of InjectedDrops, whose guard would set the variable.
TEST(TestDrops, WithoutTheVariableTheHostsTargetsAreUntouched) {
  test::FakeDesktopHost host;
  // A precondition and not a result: if the environment already had the variable, the checks below
  // would say nothing.
  ASSERT_EQ(std::getenv(platform::TEST_DROPS_ENV), nullptr);
  EXPECT_FALSE(platform::test_drops_enabled());
  // Compares addresses, so a wrapper around the host's targets would fail even if it behaved the
  // same.
  EXPECT_EQ(platform::host_drop_targets(host), &host.drops);
  host.with_desktop = false;
  EXPECT_EQ(platform::host_drop_targets(host), nullptr);
}

}  // namespace
}  // namespace lumora::intake
