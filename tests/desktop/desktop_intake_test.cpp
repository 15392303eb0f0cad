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
#include <iterator>
#include <string>
#include <thread>

#include "app/app_context.hpp"
#include "desktop/x11_helpers.hpp"
#include "intake/clipboard_command.hpp"
#include "intake/png_encode.hpp"
#include "platform/app.hpp"
#include "platform/desktop_facilities.hpp"
#include "platform/gtk/gtk_intake.hpp"
#include "platform/host.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/codecs.hpp"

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

// Waits until another program's offer of `type` is on the clipboard.
bool offered_soon(platform::Clipboard& c, const std::string& type) {
  for (int i = 0; i < 50; ++i) {
    auto t = c.types();
    if (t && std::find(t->begin(), t->end(), type) != t->end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

thumbnail::Raster decoded(const std::string& bytes) {
  auto image = thumbnail::decode_general(
      thumbnail::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(image);
  return image ? thumbnail::to_rgba8(*image) : thumbnail::Raster{};
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The clipboard commands against what other programs offer and read. One
// desktop host per process (GLib's log writer is set once), so this runs in
// the host of the test below.
void commands_against_other_programs(platform::Host& host, platform::Clipboard& c) {
  SCOPED_TRACE("the clipboard commands");
  test::TempDir dir;
  // A 3×2 image: red, green, blue over three greys.
  thumbnail::Raster raster{3, 2, thumbnail::PixelLayout::Rgba8, {}};
  raster.data = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 10, 10, 255, 128, 128, 128, 255, 250, 250, 250, 255};
  auto png = intake::encode_png_bytes(raster, 6);
  ASSERT_TRUE(png) << png.error();
  const fs::path image = dir.path() / "three.png";
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                              static_cast<std::streamsize>(png->size()));
  const fs::path temp = dir.path() / "tmp";
  [&] {
    platform::App app{host, app::build_generated_context()};

    // A file list of another program: its existing real paths.
    const std::string list = "file://" + image.string() + "\r\nfile:///no/such.png\r\n";
    ASSERT_EQ(std::system(("printf '" + list + "' | xclip -selection clipboard -t text/uri-list -i").c_str()), 0);
    ASSERT_TRUE(offered_soon(c, "text/uri-list"));
    EXPECT_TRUE(intake::clipboard_has_importable_content(app));
    EXPECT_EQ(intake::read_clipboard_file_paths(app, temp), std::vector<std::string>{fs::canonical(image).string()});

    // An image of another program: written to a new PNG of ours.
    ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i '" + image.string() + "'").c_str()), 0);
    ASSERT_TRUE(offered_soon(c, "image/png"));
    EXPECT_TRUE(intake::clipboard_has_importable_content(app));
    auto pasted = intake::read_clipboard_file_paths(app, temp);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(fs::path(pasted[0]).parent_path(), *intake::clipboard_folder(temp));
    EXPECT_EQ(decoded(read_all(pasted[0])).data, raster.data);

    // A page fragment alone is seen and is nothing to import.
    ASSERT_EQ(std::system("printf '<img src=\"https://example.com/a.png\">' | "
                          "xclip -selection clipboard -t text/html -i"),
              0);
    ASSERT_TRUE(offered_soon(c, "text/html"));
    EXPECT_EQ(*c.read("text/html", 1 << 20), "<img src=\"https://example.com/a.png\">");
    EXPECT_FALSE(intake::clipboard_has_importable_content(app));
    EXPECT_TRUE(intake::read_clipboard_file_paths(app, temp).empty());

    // Ours, read back by another program as PNG of the same pixels.
    ASSERT_TRUE(intake::copy_image_to_clipboard(app, image.string()));
    const std::string out = run_out("xclip -o -selection clipboard -t image/png");
    ASSERT_GT(out.size(), 8u);
    EXPECT_EQ(out.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(decoded(out).data, raster.data);
    // A folder is refused with its reason, and the clipboard keeps the image.
    auto folder = intake::copy_image_to_clipboard(app, dir.path().string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().rfind("Failed to read file: ", 0), 0u) << folder.error();
    EXPECT_NE(run_out("xclip -o -selection clipboard -t TARGETS").find("image/png"), std::string::npos);

    ASSERT_TRUE(intake::clear_clipboard(app));
    EXPECT_EQ(run_out("xclip -o -selection clipboard -t TARGETS").find("image/png"), std::string::npos);
    EXPECT_FALSE(intake::clipboard_has_importable_content(app));

    // An owner that never answers: the commands give their empty answers.
    void* stalled = test::own_clipboard_and_stall();
    ASSERT_NE(stalled, nullptr);
    EXPECT_FALSE(intake::clipboard_has_importable_content(app));
    EXPECT_TRUE(intake::read_clipboard_file_paths(app, temp).empty());
    test::release_stalled_owner(stalled);
  }();
}

TEST(DesktopClipboard, ReadsWritesClearsAndOutlivesAStalledOwner) {
  if (!have_display()) GTEST_SKIP() << "no X server";
  test::TempDir dir;
  with_desktop_host([&](platform::Host& host, platform::Clipboard& c) {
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

    commands_against_other_programs(host, c);
  });
}

}  // namespace
}  // namespace lumora
