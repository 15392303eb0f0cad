// A host with the desktop facilities faked: an in-memory clipboard, a screen
// of fixed monitors and drop targets the test drives, behind the real
// registry and dispatcher.
#pragma once
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "app/shell.hpp"
#include "dispatch/dispatcher.hpp"
#include "intake/clipboard_command.hpp"
#include "platform/app.hpp"
#include "platform/desktop_facilities.hpp"
#include "support/fake_host.hpp"

namespace lumora::test {

// Monitors each painted one colour (0xRRGGBBAA in `colours`).
class FakeScreen final : public platform::ScreenCapture {
 public:
  // These settings are read at each call through the session's reference, so a test can change
  // them at any time, even while a session is open.
  std::vector<platform::MonitorRect> monitors;
  std::vector<std::uint32_t> colours;
  std::optional<platform::PointerPosition> pointer;
  // An empty text means that the step succeeds; any other text is returned as that step's error.
  std::string open_error, list_error, capture_error;

  // The session refers back to this object and copies nothing, so it must not outlive the screen.
  Result<std::unique_ptr<platform::CaptureSession>> open() override {
    if (!open_error.empty()) return err(open_error);
    return std::unique_ptr<platform::CaptureSession>(std::make_unique<Session>(*this));
  }

 private:
  struct Session final : platform::CaptureSession {
    explicit Session(FakeScreen& s) : screen(s) {}
    Result<std::vector<platform::MonitorRect>> monitors() override {
      if (!screen.list_error.empty()) return err(screen.list_error);
      return screen.monitors;
    }
    std::optional<platform::PointerPosition> pointer() override { return screen.pointer; }
    Result<platform::CapturedImage> capture(const platform::MonitorRect& m) override {
      if (!screen.capture_error.empty()) return err(screen.capture_error);
      // Stays 0, transparent black, when no coloured monitor matches.
      std::uint32_t colour = 0;
      // Monitors are matched by their origin and not by their size. The loop stops at the shorter
      // list, so missing colours are harmless, and the last match wins.
      for (std::size_t i = 0; i < screen.monitors.size() && i < screen.colours.size(); ++i)
        if (screen.monitors[i].x == m.x && screen.monitors[i].y == m.y) colour = screen.colours[i];
      platform::CapturedImage img{m.width, m.height, {}};
      // The width is widened to size_t first, so that the product is not computed in a narrower
      // type. A 32 by 24 monitor needs 3072 bytes.
      img.rgba.resize(std::size_t{m.width} * m.height * 4);
      for (std::size_t p = 0; p < img.rgba.size(); p += 4) {
        // Unpacks from the top byte down: 0xff0000ff becomes 255, 0, 0, 255.
        img.rgba[p] = static_cast<std::uint8_t>(colour >> 24);
        img.rgba[p + 1] = static_cast<std::uint8_t>(colour >> 16);
        img.rgba[p + 2] = static_cast<std::uint8_t>(colour >> 8);
        img.rgba[p + 3] = static_cast<std::uint8_t>(colour);
      }
      return img;
    }
    FakeScreen& screen;
  };
};

class FakeDropTargets final : public platform::DropTargets {
 public:
  std::map<std::string, std::shared_ptr<platform::DropSink>> sinks;
  // Keeps the sink alive through shared ownership, so a test can drive it later. Installing again
  // under the same label replaces the earlier sink.
  Status install(std::string_view label, std::shared_ptr<platform::DropSink> sink) override {
    sinks[std::string(label)] = std::move(sink);
    return {};
  }
};

// Tray, signal, exit and run calls do nothing, as there is no event loop; a test moves the main
// thread's work along by calling drain().
class FakeDesktopHost final : public FakeHostBase, public platform::DesktopFacilities {
 public:
  Status build_tray(platform::TrayConfig) override { return {}; }
  void set_signal_handler(std::function<void()>) override {}
  void request_exit(int) override {}
  int run(std::function<void(platform::RunEvent&)>) override { return 0; }

  platform::Clipboard* clipboard() override { return with_desktop ? &memory_clipboard : nullptr; }
  platform::ScreenCapture* screen_capture() override { return with_desktop ? &screen : nullptr; }
  platform::DropTargets* drop_targets() override { return with_desktop ? &drops : nullptr; }

  // False: no clipboard, screen or drop targets, as without a display.
  bool with_desktop = true;
  platform::MemoryClipboard memory_clipboard;
  FakeScreen screen;
  FakeDropTargets drops;
};

// The members are declared in the order they depend on each other: the app takes the host, and the
// dispatcher takes the registry and the app. Reordering them would pass objects that are not yet
// constructed.
struct IntakeFixture {
  FakeDesktopHost host;
  platform::App app{host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};

  IntakeFixture() {
    app::register_all_commands(reg);
    app.states().emplace<app::AppState>();
    intake::link_clipboard_app(app);
  }

  // `value` holds the result or the error, depending on `ok`. error() gives a text as it is and
  // any other JSON dumped, so comparing it with an expected text does not throw on an unexpected
  // type.
  struct Reply {
    bool ok;
    nlohmann::json value;
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
  };

  // Sends one command and waits for its answer on the calling thread. The callback refers to the
  // local promise, which is still there because f.get() returns only after the answer was set.
  Reply call(std::string name, nlohmann::json payload = nlohmann::json::object(), std::string window = "main") {
    std::promise<dispatch::Answer> p;
    auto f = p.get_future();
    dispatch::CommandRequest req{std::move(name), std::move(payload), std::move(window),
                                 [&p](dispatch::Answer a) { p.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatcher.dispatch(req)) << "not a command";
    // Runs the work that was posted to the main thread, which is this one. It must come before
    // f.get(), or a command that needs the main thread would wait forever.
    host.drain();
    auto a = f.get();
    // The body must be valid JSON, or parse throws and the test fails. A command without a result
    // answers with JSON null.
    return {a.ok, nlohmann::json::parse(a.body)};
  }
};

}  // namespace lumora::test
