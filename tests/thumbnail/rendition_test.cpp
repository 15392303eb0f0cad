// The rendition route through the loopback server: what the webview cannot
// decode comes back as a JPEG of screen size; outside the scope, hostile
// paths and images past the decode cap get a quick refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "app/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/plugins.hpp"
#include "platform/transport.hpp"
#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/codecs.hpp"
#include "thumbnail/rendition.hpp"

namespace lumora {
namespace rendition_test {

namespace fs = std::filesystem;
using test::ByteVec;

// An uncompressed RGB TIFF of w x h claiming its strip at the end; `pixels`
// shorter than w * h * 3 makes a truncated file.
ByteVec make_tiff(std::uint32_t w, std::uint32_t h, const ByteVec& pixels) {
  test::TiffWriter t;
  const std::uint32_t bits = t.add_blob({8, 0, 8, 0, 8, 0});
  const std::uint32_t strip = t.add_blob(pixels);
  const std::uint32_t ifd = t.add_ifd({{256, 4, 1, w},
                                       {257, 4, 1, h},
                                       {258, 3, 3, bits},
                                       {259, 3, 1, 1},
                                       {262, 3, 1, 2},
                                       {273, 4, 1, strip},
                                       {277, 3, 1, 3},
                                       {278, 4, 1, h},
                                       {279, 4, 1, w * h * 3},
                                       {284, 3, 1, 1}});
  t.set_ifd0(ifd);
  return t.bytes();
}

// A small HEIC whose image-size box claims w x h: the header a camera-sized
// panorama would carry, without encoding one.
ByteVec heic_claiming(std::uint32_t w, std::uint32_t h) {
  ByteVec bytes = test::make_heic(test::gradient_image(64, 48));
  const std::string tag = "ispe";
  // type, version + flags, then width and height big-endian; every image-size box.
  auto put = [](ByteVec::iterator p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
  };
  int patched = 0;
  for (auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()); at != bytes.end() && at + 16 <= bytes.end();
       at = std::search(at + 4, bytes.end(), tag.begin(), tag.end())) {
    put(at + 8, w);
    put(at + 12, h);
    ++patched;
  }
  EXPECT_GT(patched, 0);
  return bytes;
}

void write(const fs::path& p, const ByteVec& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Server {
  test::TempDir tmp;
  fs::path root = tmp / "root";
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  platform::Transport transport{app, dispatcher};
  std::thread loop;

  Server() {
    fs::create_directories(root);
    auto s = std::make_shared<platform::PluginServices>();
    s->app = &app;
    s->scope = std::make_shared<platform::FileScope>(std::vector<fs::path>{},
                                                     [this] { return std::vector<fs::path>{root}; });
    app.states().manage(s);
    thumbnail::add_rendition_route(transport, app);
    EXPECT_TRUE(transport.start().ok());
    loop = std::thread([this] { host->run([](platform::RunEvent&) {}); });
  }
  ~Server() {
    host->post([this] { host->request_exit(0); });
    loop.join();
    transport.stop();
  }
  httplib::Result get(const fs::path& p, httplib::Headers extra = {}) {
    httplib::Client c("127.0.0.1", transport.port());
    c.set_read_timeout(20, 0);
    extra.emplace("X-Lumora-Token", transport.token());
    return c.Get("/rendition/" + httplib::detail::encode_query_param(p.string()) + "?v=1", extra);
  }
};

TEST(Rendition, TiffComesBackAsAScreenSizeJpeg) {
  Server s;
  const std::uint32_t w = 3000, h = 40;
  ByteVec pixels(std::size_t(w) * h * 3, 0);
  for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 200;  // red
  write(s.root / "temple 137.TIF", make_tiff(w, h, pixels));

  auto r = s.get(s.root / "temple 137.TIF");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
  const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(r->body.data()), r->body.size());
  auto jpeg = thumbnail::decode_jpeg(body);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, thumbnail::RENDITION_MAX_SIDE);
  EXPECT_EQ(jpeg->height, 34u);  // 40 * 2560 / 3000, rounded

  auto again = s.get(s.root / "temple 137.TIF", {{"If-None-Match", r->get_header_value("ETag")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
}

TEST(Rendition, RefusesWhatItCannotOrMayNotShow) {
  Server s;
  write(s.root / "huge.tif", make_tiff(30000, 20000, ByteVec(64, 1)));
  write(s.root / "huge.heic", heic_claiming(30000, 20000));
  write(s.root / "huge.dng", test::make_dng_like(test::make_scannable_jpeg(30000, 20000, 4096)));
  write(s.root / "cut.tif", make_tiff(64, 64, ByteVec(100, 1)));
  write(s.root / "notes.psd", ByteVec{'8', 'B', 'P', 'S', 0, 1, 0, 0});
  write(s.tmp / "outside.tif", make_tiff(2, 2, ByteVec(12, 1)));
  fs::create_symlink(s.tmp / "outside.tif", s.root / "link.tif");
  struct Case {
    fs::path path;
    int status;
  } cases[] = {
      {s.root / "huge.tif", 422},     // past the decode cap, refused before pixels are allocated
      {s.root / "huge.heic", 422},
      {s.root / "huge.dng", 422},     // its embedded preview claims the same size
      {s.root / "cut.tif", 422},      // truncated
      {s.root / "notes.psd", 415},    // no decoder knows it
      {s.root / "missing.tif", 404},
      {s.tmp / "outside.tif", 403},
      {s.root / "link.tif", 403},     // the link leaves the scope
      {s.root / ".." / "outside.tif", 403},
      {"relative.tif", 403},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto r = s.get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " " << r->body;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
  }
}

// A folder, a FIFO, a link loop and a device behind a link, inside the scope:
// each answered within a second, and the server still answers afterwards.
TEST(HostilePaths, RenditionRouteAnswersWithinASecond) {
  Server s;
  const fs::path at = s.root;
  fs::create_directories(at / "folder.heic");
  ASSERT_EQ(::mkfifo((at / "pipe.tif").c_str(), 0600), 0);
  fs::create_symlink(at / "loop-b.tif", at / "loop-a.tif");
  fs::create_symlink(at / "loop-a.tif", at / "loop-b.tif");
  fs::create_symlink("/dev/zero", at / "zero.tif");
  for (const char* name : {"folder.heic", "pipe.tif", "loop-a.tif", "zero.tif"}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = s.get(at / name);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r) << name;
    EXPECT_GE(r->status, 400) << name;
    EXPECT_LT(ms, 1000) << name;
  }
  write(at / "ok.tif", make_tiff(4, 4, ByteVec(48, 9)));
  auto ok = s.get(at / "ok.tif");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

}  // namespace rendition_test
}  // namespace lumora
