// The desktop host's clipboard and screen capture against a real X server
// (the test runs under xvfb-run), with xclip and xsetroot as the other
// programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "desktop/x11_helpers.hpp"
#include "platform/desktop_facilities.hpp"
#include "platform/gtk/gtk_intake.hpp"
#include "platform/host.hpp"
#include "support/temp_dir.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

std::string run_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(DesktopCapture, TheMonitorUnderThePointerHasTheRootColour) {
  if (!have_display()) GTEST_SKIP() << "no X server";
  test::keep_display_open();
  ASSERT_EQ(std::system("xsetroot -solid '#20c040'"), 0);
  test::warp_pointer(100, 100);
  auto capture = platform::gtk::make_x11_capture(std::getenv("DISPLAY"));
  auto session = capture->open();
  ASSERT_TRUE(session) << session.error();
  auto monitors = (*session)->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  auto pointer = (*session)->pointer();
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->x, 100);
  auto shot = (*session)->capture(monitors->front());
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, monitors->front().width);
  ASSERT_EQ(shot->rgba.size(), std::size_t{shot->width} * shot->height * 4);
  const std::size_t mid = (std::size_t{shot->height / 2} * shot->width + shot->width / 2) * 4;
  EXPECT_EQ(shot->rgba[mid], 0x20);
  EXPECT_EQ(shot->rgba[mid + 1], 0xc0);
  EXPECT_EQ(shot->rgba[mid + 2], 0x40);
  EXPECT_EQ(shot->rgba[mid + 3], 0xff);
  // A monitor reaching past the screen is cut to it, never a request Xlib dies of.
  auto past = (*session)->capture({-10, -10, 50, 50});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->width, 40u);
}

// Runs `work` on a worker while the host's main loop serves the clipboard.
void with_desktop_host(const std::function<void(platform::Host&, platform::Clipboard&)>& work) {
  int argc = 1;
  char name[] = "lumora_desktop_tests";
  char* args[] = {name, nullptr};
  char** argv = args;
  auto host = platform::make_desktop_host(argc, argv);
  ASSERT_TRUE(host) << host.error();
  platform::Clipboard* clipboard = platform::host_clipboard(**host);
  ASSERT_NE(clipboard, nullptr);
  std::thread worker([&] {
    work(**host, *clipboard);
    (*host)->post([&] { (*host)->request_exit(0); });
  });
  (*host)->run([](platform::RunEvent&) {});
  worker.join();
}

TEST(DesktopClipboard, ReadsWritesClearsAndOutlivesAStalledOwner) {
  if (!have_display()) GTEST_SKIP() << "no X server";
  test::TempDir dir;
  with_desktop_host([&](platform::Host&, platform::Clipboard& c) {
    // A file list from another program.
    ASSERT_EQ(std::system("printf 'file:///tmp/a.png\\r\\n' | xclip -selection clipboard -t text/uri-list -i"), 0);
    // xclip takes the selection from a child it leaves behind: wait until it has.
    auto offers_list = [&] {
      auto t = c.types();
      return t && std::find(t->begin(), t->end(), "text/uri-list") != t->end();
    };
    bool offered = false;
    for (int i = 0; i < 50 && !offered; ++i) {
      offered = offers_list();
      if (!offered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(offered);
    auto list = c.read("text/uri-list", 1 << 20);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, "file:///tmp/a.png\r\n");
    EXPECT_FALSE(c.read("text/uri-list", 4));  // past the cap

    // An image of ours, read back by another program as PNG.
    const std::string png = "\x89PNG\r\n\x1a\n-pretend-png-bytes";
    ASSERT_TRUE(c.set({{"image/png", png}}));
    EXPECT_EQ(run_out("xclip -o -selection clipboard -t image/png"), png);
    ASSERT_TRUE(c.clear());
    EXPECT_EQ(run_out("xclip -o -selection clipboard -t TARGETS").find("image/png"), std::string::npos);

    // An owner that never answers: each call gives up after its timeout.
    void* stalled = test::own_clipboard_and_stall();
    ASSERT_NE(stalled, nullptr);
    const auto start = std::chrono::steady_clock::now();
    auto hung = c.types();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(hung);
    EXPECT_LT(waited, std::chrono::seconds(10));
    test::release_stalled_owner(stalled);
  });
}

}  // namespace
}  // namespace lumora
