// Raw bytes, downloads, and the file commands' rows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>
#include <libheif/heif.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include "app/app_context.hpp"
#include "base/base64.hpp"
#include "app/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "files/commands.hpp"
#include "files/download.hpp"
#include "files/http_client.hpp"
#include "files/file_info.hpp"
#include "files/own_names.hpp"
#include "files/staged_pieces.hpp"
#include "files/watcher.hpp"
#include "platform/file_scope.hpp"
#include "platform/plugins.hpp"
#include "base/log.hpp"
#include "support/fake_host.hpp"
#include "files/png_header.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace lumora::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parent folders are made first, so a test can name a nested path directly. The unnamed stream
// closes at the end of the statement, which puts the bytes on disk before the caller's next step.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Member order matters: the app is built on the host, and the dispatcher on the registry and the
// app, so each must be declared after what it uses. The constructor body then fills the registry,
// which has to happen before the first call().
struct Commands {
  test::FakeHost host;
  platform::App app{host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  Commands() { register_file_processor_commands(reg); }
  // Turns an asynchronous answer into a return value. The reply callback fills the promise,
  // drain() runs the work queued on the fake host, and get() blocks until the answer is there,
  // whichever thread gives it. The callback holds the local promise by reference, so this function
  // must not return before the answer; get() ensures that. A command that does not answer hangs
  // the test, and one that answers twice makes set_value throw.
  dispatch::Answer call(std::string name, json payload) {
    std::promise<dispatch::Answer> p;
    auto f = p.get_future();
    dispatch::CommandRequest req{std::move(name), std::move(payload), "main",
                                 [&p](dispatch::Answer a) { p.set_value(std::move(a)); }};
    // EXPECT rather than ASSERT, because ASSERT expands to a plain return and this function
    // returns a value.
    EXPECT_TRUE(dispatcher.dispatch(req));
    host.drain();
    return f.get();
  }
};

TEST(FileCommands, MatchTheirManifestRows) {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/tests/dispatch/command_manifest.txt");
  std::map<std::string, std::string> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The key is the text before the first space, the command's name. A line without a space is
    // its own key, since find() then gives npos and substr takes the whole line.
    rows[line.substr(0, line.find(' '))] = line;
  }
  dispatch::CommandRegistry reg;
  register_file_processor_commands(reg);
  // The loop below walks the registered commands, so a command dropped from registration would go
  // unnoticed there; the count catches it. It must change whenever a command is added or removed.
  ASSERT_EQ(reg.entries().size(), 17u);
  for (const auto& e : reg.entries()) {
    // Builds the row as name, mode, number, then the parameter keys in declared order, one space
    // apart. A sync command with keys "a" and "b" gives "name sync 8 a b", so reordering
    // parameters fails the test too.
    std::string row = e->name + (e->mode == dispatch::Mode::Sync ? " sync 8" : " async 8");
    for (const auto& p : e->params) row += " " + p.key;
    // operator[] yields an empty string for a name the manifest lacks, so the failure prints the
    // full row that was expected there.
    EXPECT_EQ(row, rows[e->name]);
  }
}

// The interface's drop import names its copies through this: lumora's own
// names give way to the fallback, others stay, the order is kept.
TEST(FileCommands, OutsideFileNamesFreeLumorasOwnNames) {
  Commands c;
  // Indexes 1 to 3 are the reserved names, one of them written with capitals; 0 and 4 are ordinary
  // and must come back unchanged at the same positions.
  const json names = {"photo.png", "lumora-db.sqlite-wal", ".lumora-relocate-finish.json", "Lumora-Thumbnails", "ok.jpg"};
  auto a = c.call("outside_file_names", {{"names", names}});
  ASSERT_TRUE(a.ok) << a.body;
  const auto got = json::parse(a.body);
  ASSERT_EQ(got.size(), names.size());
  EXPECT_EQ(got[0], "photo.png");
  EXPECT_EQ(got[4], "ok.jpg");
  for (std::size_t i : {1u, 2u, 3u}) {
    const std::string n = got[i].get<std::string>();
    // The replacement must not be reserved itself, or the copy would clash again under its new
    // name.
    EXPECT_TRUE(n.starts_with("image_")) << n;
    EXPECT_FALSE(is_reserved_name(n)) << n;
  }
  // The fallback replaces the stem and keeps the extension, so the .json name still ends in .json.
  EXPECT_TRUE(got[2].get<std::string>().ends_with(".json"));
  EXPECT_EQ(c.call("outside_file_names", {{"names", json::array()}}).body, "[]");
}

TEST(FileCommands, ImageDataUrlAnswersTheBytes) {
  test::TempDir dir;
  write_file(dir / "three", std::string("\x89PN", 3));
  write_file(dir / "empty", "");
  Commands c;
  auto three = c.call("get_image_data_url", {{"path", (dir / "three").string()}});
  EXPECT_TRUE(three.ok);
  // The answer is a JSON array of byte values, not a data URL: 0x89 is 137, 'P' is 80 and 'N' is
  // 78. An empty file gives an empty array rather than an error.
  EXPECT_EQ(three.body, "[137,80,78]");
  EXPECT_EQ(c.call("get_image_data_url", {{"path", (dir / "empty").string()}}).body, "[]");
  const std::string folder = dir.path().string();
  auto failed = c.call("get_image_data_url", {{"path", folder}});
  EXPECT_FALSE(failed.ok);
  // An error body is a JSON string, so it is parsed before the comparison. A folder exists but
  // cannot be read as a file, which gives a different system text from the missing path below.
  EXPECT_EQ(json::parse(failed.body), "read " + folder + ": Is a directory");
  auto missing = c.call("get_image_data_url", {{"path", folder + "/none"}});
  EXPECT_EQ(json::parse(missing.body), "read " + folder + "/none: No such file or directory");
}

TEST(FileCommands, SyncCommandsAnswerAsTheRowsSay) {
  test::TempDir dir;
  write_file(dir / "p.png", png_header(5, 6));
  Commands c;
  auto meta = c.call("get_file_metadata", {{"path", (dir / "p.png").string()}});
  ASSERT_TRUE(meta.ok);
  EXPECT_EQ(json::parse(meta.body)["width"], 5);
  // An explicit null for allowedTypes must be accepted and must leave the PNG in the listing.
  auto scan = c.call("scan_directory", {{"path", dir.path().string()}, {"allowedTypes", nullptr}});
  EXPECT_EQ(json::parse(scan.body).size(), 1u);
  // These bodies are compared as raw JSON text, so the quotes belong to the expected message, and
  // a command without a result answers null.
  EXPECT_EQ(c.call("watch_dir", {{"path", (dir / "none").string()}}).body, "\"Directory does not exist\"");
  EXPECT_EQ(c.call("watch_dir", {{"path", dir.path().string()}}).body, "null");
  // The watch was started on the line above and nothing has been written since, so the answer is
  // the empty one. The comparison is textual, which pins the key order as well.
  EXPECT_EQ(c.call("check_fs_changes", {{"path", dir.path().string()}}).body,
            R"({"hasChanges":false,"fullScanNeeded":false,"events":[]})");
  EXPECT_EQ(c.call("add_import_ignore_paths", {{"paths", json::array({"/a"})}}).body, "null");
  EXPECT_EQ(c.call("stop_watching", {{"path", dir.path().string()}}).body, "null");
}

// A whole-file write in progress leaves a ".lumora-tmp-" sibling for a
// moment; the listing shows only the real entries, at any depth.
TEST(FileCommands, ScanDirectoryListsNoTemporaryWriteSiblings) {
  test::TempDir dir;
  write_file(dir / "board.lumora", "{}");
  // The marker sits in the middle of the name, once after a leading dot and once without it, so
  // neither a dot-file rule nor a suffix rule alone would hide both.
  write_file(dir / ".board.lumora.lumora-tmp-1a2b", "{\"half");
  write_file(dir / "sub" / "a.png", "png");
  write_file(dir / "sub" / "a.png.lumora-tmp-9", "pn");
  test::TestServer s;
  auto r = s.post("scan_directory", {{"path", dir.path().string()}, {"skipDimensions", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The listing is flat: the folder "sub" and the file inside it are separate entries. A set makes
  // the check independent of the order in which the file system returns them.
  std::set<std::string> names;
  for (const auto& f : r.body) names.insert(f["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"board.lumora", "sub", "a.png"}));
}

TEST(Download, FolderIsPrivateAndNeverALink) {
  test::TempDir dir;
  auto made = download_folder(dir.path());
  ASSERT_TRUE(made.ok()) << made.error();
  struct stat st {};
  // lstat reports a link as a link, where stat would describe its target and let a linked folder
  // pass as a real one.
  ASSERT_EQ(::lstat(made->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The user id in the name keeps two users who share one temporary folder from colliding.
  EXPECT_NE(made->filename().string().find(std::to_string(::getuid())), std::string::npos);
  ::chmod(made->c_str(), 0755);
  // The folder now exists with mode 0755. A second call has to accept it and tighten it back to
  // 0700, not just return it because it is there.
  ASSERT_TRUE(download_folder(dir.path()).ok());
  ::lstat(made->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  test::TempDir other;
  fs::create_directories(other / "target");
  // The folder's name does not depend on its parent, so the name made above can be reused to put a
  // link where the second folder would go. The link leads to a real directory, so following it
  // would succeed; the call must fail instead.
  fs::create_directory_symlink(other / "target", other / made->filename());
  auto linked = download_folder(other.path());
  ASSERT_FALSE(linked.ok());
  // rfind with position 0 can match just at the start, which makes it a prefix test. The same form
  // is used for the error texts and generated names further down.
  EXPECT_EQ(linked.error().rfind("Failed to create temp dir: ", 0), 0u);
}

// A local image server; the fixture allows loopback while it runs.
struct FixtureServer {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  // Handlers run on the server's threads while the test body reads these counters, hence the
  // atomics.
  std::atomic<int> flaky_hits{0};
  std::atomic<int> stall_hits{0};
  // A stalled answer holds its connection until the fixture ends.
  std::mutex stall_mu;
  std::condition_variable stall_cv;
  // Guarded by stall_mu. It goes from false to true once, in the destructor, and all stalled
  // handlers wait on it.
  bool stall_released = false;
  std::mutex seen_mu;
  // Guarded by seen_mu. Each request to /named adds one entry to both lists, so equal indexes
  // belong to the same request.
  std::vector<std::string> seen_encodings, seen_origins;
  FixtureServer() {
    svr.Get("/named", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard l(seen_mu);
        // "-" records that the header was absent, which an empty string could not tell from a
        // header sent empty.
        seen_encodings.push_back(req.has_header("Accept-Encoding") ? req.get_header_value("Accept-Encoding") : "-");
        seen_origins.push_back(req.has_header("Origin") ? req.get_header_value("Origin") : "-");
      }
      // The header says .png while the type and the leading bytes say JPEG, so a test can see
      // which of them decides the extension.
      res.set_header("Content-Disposition", "attachment; filename=\"sunset photo.png\"");
      res.set_content(std::string("\xFF\xD8\xFF\xE0") + std::string(20, '\0'), "image/jpeg");
    });
    svr.Get("/flaky/pic.gif", [this](const httplib::Request&, httplib::Response& res) {
      // The post-increment lets exactly the first request see 0 and get the 404; later ones get
      // the picture.
      if (flaky_hits++ == 0) {
        res.status = 404;
        return;
      }
      res.set_content(std::string("GIF89a") + std::string(10, '\0'), "image/gif");
    });
    svr.Get("/img/cat.png", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Saw-Referer", req.get_header_value("Referer"));
      res.set_content(png_header(1, 1), "image/png");
    });
    svr.Get("/page.html", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
    svr.Get("/big.png", [](const httplib::Request&, httplib::Response& res) {
      // 5000 bytes is above the 4096 limit that this fixture sets below.
      res.set_content(std::string(5000, 'x'), "image/png");
    });
    svr.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    svr.Get("/to-zero", [this](const httplib::Request&, httplib::Response& res) {
      // The port is read when a request comes in, not when the handler is registered; at
      // registration it is still 0.
      res.set_redirect("http://0.0.0.0:" + std::to_string(port) + "/img/cat.png");
    });
    svr.Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // An endless chain, /loop/0 to /loop/1 to /loop/2 and so on, so it ends when the client
      // gives up on redirects.
      res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
    });
    svr.Get("/slow.png", [](const httplib::Request&, httplib::Response& res) {
      // Longer than the one-second limit that the timeout test sets, so that limit expires before
      // any answer is sent.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content(png_header(1, 1), "image/png");
    });
    // A 200 whose body stalls: before its first byte ("head") or after a few.
    svr.Get(R"(/stall/(head|body)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
      ++stall_hits;
      const bool some_bytes = req.matches[1] == "body";
      // The declared length of 2000 lets the status and headers go out before the body exists. The
      // provider then sends 12 bytes or none, waits, and returns false to end the transfer short
      // of that length.
      res.set_content_provider(2000, "image/png", [this, some_bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0 && some_bytes) sink.write(png_header(1, 1).data(), 12);
        std::unique_lock l(stall_mu);
        // The predicate covers spurious wake-ups, and also a release that happened before this
        // handler began to wait.
        stall_cv.wait(l, [this] { return stall_released; });
        return false;
      });
    });
    svr.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    svr.Get("/to-literal", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/img/cat.png");
    });
    svr.Get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(port) + "/img/cat.png");
    });
    svr.Get("/to-named", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/img/cat.png"); });
    svr.Get(R"(/names/[\s\S]*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(png_header(1, 1), "image/png");
    });
    // Routes are matched against the decoded path, so %0A and %01 arrive here as single control
    // characters. "." in this regex syntax does not match a newline, hence [\s\S].
    svr.Get(R"(/a[\s\S]b/evil[\s\S]name\.png)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(png_header(1, 1), "image/png");
    });
    // Binding before the thread starts makes the port known before a test can build a URL from it.
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
    DownloadPolicy p;
    p.allow_loopback = true;
    p.max_bytes = 4096;
    // The policy is shared by the whole process. A test that needs other limits must set them
    // after constructing the fixture, or this call overwrites them.
    set_download_policy(p);
  }
  // The order matters. Stalled handlers have to be released before the server is stopped and
  // joined, because the listening thread waits for its workers and join() would hang on one that
  // is still blocked. Resetting the policy keeps this fixture's settings from leaking into the
  // next test.
  ~FixtureServer() {
    set_download_policy(DownloadPolicy{});
    {
      // Setting the flag under the lock prevents a lost wake-up between a handler's check of the
      // predicate and its going to sleep.
      std::lock_guard l(stall_mu);
      stall_released = true;
    }
    stall_cv.notify_all();
    svr.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

TEST(Download, SavesImagesUnderFreshNames) {
  FixtureServer s;
  test::TempDir dir;
  auto first = download_image(s.url("/img/cat.png"), std::nullopt, dir.path());
  // The query is not part of the name, so this asks for cat.png again. That name is taken, and the
  // counter goes before the extension: cat-1.png.
  auto second = download_image(s.url("/img/cat.png?x=1"), std::string("https://example.org/page"), dir.path());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(first.value(), "cat.png");
  EXPECT_EQ(second.value(), "cat-1.png");
  std::ifstream in(dir / "cat-1.png", std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(body, png_header(1, 1));

  // The newline lies in an earlier path segment and drops out with it; the control character %01
  // is in the name itself and becomes "_".
  auto odd = download_image(s.url("/a%0Ab/evil%01name.png"), std::nullopt, dir.path());
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_EQ(odd.value(), "evil_name.png");

  // A data URL carries no file name, so a generated "image_" name is expected, with the extension
  // of its image type.
  auto data = download_image("data:image/png;base64,iVBORw0KGgo=", std::nullopt, dir.path());
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->rfind("image_", 0), 0u);
  EXPECT_EQ(data->substr(data->size() - 4), ".png");
}

// Names with "#", "?", "%", "[", spaces and accents, as a page links them
// and as a browser tab hands them over: a name is never cut as if it were a
// URL, and a URL's last segment is decoded once after its query and
// fragment are off.
TEST(Download, OddNamesKeepTheirExtensionFromAUrlAndFromATab) {
  FixtureServer s;
  test::TempDir dir;
  // Raw "?" and "#" end the path, while %23 and %3F belong to the name: a%23b.png?size=large#top
  // gives "a#b.png", and the decoded "?" is then replaced by "_". Decoding half%2525.png once
  // gives "half%25.png"; a second pass would wrongly give "half%.png".
  const std::pair<std::string, std::string> urls[] = {
      {"/names/weird%20%231%20%5Bx%5D%20%C3%A9.png", "weird #1 [x] \xC3\xA9.png"},
      {"/names/a%23b.png?size=large#top", "a#b.png"},
      {"/names/cover%3Fv2.png", "cover_v2.png"},
      {"/names/half%2525.png", "half%25.png"},
      {"/names/caf%C3%A9%20au%20lait.png", "caf\xC3\xA9 au lait.png"},
  };
  for (const auto& [path, expected] : urls) {
    auto got = download_image(s.url(path), std::nullopt, dir.path());
    ASSERT_TRUE(got.ok()) << path << ": " << got.error();
    EXPECT_EQ(got.value(), expected) << path;
    EXPECT_TRUE(fs::is_regular_file(dir / expected)) << expected;
  }

  test::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer getenv returned. After this, old
  // serves just to tell "unset" from "set".
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  Commands c;
  const std::string png = base64_encode(png_header(1, 1));
  // Names from a tab are taken literally, without URL decoding, so "%23.png" stays as it is. "?"
  // is still replaced, as it is for downloads.
  const std::pair<std::string, std::string> names[] = {
      {"weird #1 [x] \xC3\xA9.png", "weird #1 [x] \xC3\xA9.png"},
      {"a#b.png", "a#b.png"},
      {"x?.png", "x_.png"},
      {"100%.png", "100%.png"},
      {"%23.png", "%23.png"},
  };
  std::vector<std::pair<std::string, dispatch::Answer>> staged;
  for (const auto& [name, expected] : names) staged.emplace_back(expected, c.call("stage_file_bytes", {{"name", name}, {"data", png}}));
  // TMPDIR is restored before the first ASSERT. A failing ASSERT leaves the test at once, and
  // later tests would then inherit a temporary folder that has been removed. This is why the
  // answers are collected first and checked afterwards.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  for (const auto& [expected, a] : staged) {
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(fs::path(json::parse(a.body).get<std::string>()).filename().string(), expected);
  }
}

TEST(Download, NamesFollowTheHeaderAndTheContentAndRetriesPassAFailure) {
  FixtureServer s;
  test::TempDir dir;
  // The page address becomes the Origin header as scheme and host: the default port 443, the path
  // and the query are dropped. The file: page below has no such origin and is sent as "null".
  auto named = download_image(s.url("/named"), std::string("https://example.org:443/page?q"), dir.path());
  ASSERT_TRUE(named.ok()) << named.error();
  // The stem comes from Content-Disposition rather than from the URL, and the extension from the
  // JPEG content, so "sunset photo.png" is saved as "sunset photo.jpg".
  EXPECT_EQ(named.value(), "sunset photo.jpg");
  auto again = download_image(s.url("/named"), std::string("file:///home/x.html"), dir.path());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), "sunset photo-1.jpg");
  {
    std::lock_guard l(s.seen_mu);
    EXPECT_EQ(s.seen_encodings, (std::vector<std::string>{"-", "-"})) << "no compressed bodies";
    EXPECT_EQ(s.seen_origins, (std::vector<std::string>{"https://example.org", "null"}));
  }
  auto flaky = download_image(s.url("/flaky/pic.gif"), std::nullopt, dir.path());
  ASSERT_TRUE(flaky.ok()) << flaky.error();
  EXPECT_EQ(flaky.value(), "pic.gif");
  // One 404 and one success: the first failure is retried, and the retry stops as soon as a
  // picture arrives.
  EXPECT_EQ(s.flaky_hits.load(), 2);
  // Only final names: no hidden partial file is left behind.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"sunset photo.jpg", "sunset photo-1.jpg", "pic.gif"}));
}

TEST(Download, OwnServerPortsAreNeverFetchedFrom) {
  DownloadPolicy p;
  // With loopback allowed, a refusal below can come from the port alone.
  p.allow_loopback = true;
  set_download_policy(p);
  auto at = [](int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return address_refused(reinterpret_cast<const sockaddr*>(&a));
  };
  // 7743 refused and 7744 accepted pin the upper edge of the reserved port range; 8080 stands for
  // an unrelated local server.
  EXPECT_TRUE(at(7733));
  EXPECT_TRUE(at(7743));
  EXPECT_FALSE(at(7744));
  EXPECT_FALSE(at(8080));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  v6.sin6_port = htons(7740);
  EXPECT_TRUE(address_refused(reinterpret_cast<const sockaddr*>(&v6)));
  // Back to the default policy, under which loopback itself is refused, so port 8080, accepted a
  // moment ago, is now refused too. It also restores the shared setting for later tests.
  set_download_policy(DownloadPolicy{});
  EXPECT_TRUE(at(8080));
}

// After a public address, a private one is refused on the same transfer;
// a private address named first stays allowed.
TEST(Download, ARedirectFromPublicToPrivateIsRefused) {
  auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &a.sin_addr);
    return a;
  };
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &a.sin6_addr);
    return a;
  };
  auto reach = [](const auto& a) { return address_reach(reinterpret_cast<const sockaddr*>(&a)); };
  for (const char* p : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.1", "100.64.0.1", "100.127.255.255"})
    EXPECT_EQ(reach(v4(p)), AddressReach::Private) << p;
  // The last two are IPv4 addresses in IPv6 form and are judged by the IPv4 address inside;
  // otherwise a private host could pass as public through its mapped spelling.
  for (const char* p : {"fc00::1", "fd12:3456::1", "::ffff:10.1.2.3", "::ffff:192.168.0.9"})
    EXPECT_EQ(reach(v6(p)), AddressReach::Private) << p;
  for (const char* p : {"93.184.216.34", "172.32.0.1", "100.128.0.1", "11.0.0.1"})
    EXPECT_EQ(reach(v4(p)), AddressReach::Public) << p;
  EXPECT_EQ(reach(v6("2606:2800:220:1::1")), AddressReach::Public);
  // Loopback, unspecified and link-local addresses form a group of their own, neither Private nor
  // Public.
  for (const char* p : {"127.0.0.1", "0.0.0.0", "169.254.1.1"}) EXPECT_EQ(reach(v4(p)), AddressReach::Other) << p;

  const auto pub = v4("93.184.216.34"), priv = v4("192.168.1.10");
  const auto mapped = v6("::ffff:10.0.0.5");
  auto sa = [](const auto& a) { return reinterpret_cast<const sockaddr*>(&a); };
  // A guard remembers what it has let through, so the order of calls is the point here and each
  // transfer needs a fresh one.
  RedirectGuard from_public;
  EXPECT_TRUE(from_public.allows(sa(pub)));
  EXPECT_FALSE(from_public.allows(sa(priv)));
  EXPECT_FALSE(from_public.allows(sa(mapped)));
  RedirectGuard from_private;  // a page on the user's own network
  EXPECT_TRUE(from_private.allows(sa(priv)));
  EXPECT_TRUE(from_private.allows(sa(mapped)));
  EXPECT_TRUE(from_private.allows(sa(pub)));
  // The same address passed three calls earlier. Allowing the public address in between changed
  // the guard's state, and from then on private addresses are refused.
  EXPECT_FALSE(from_private.allows(sa(priv)));
}

TEST(Download, RefusalsHaveTheDownloadersTexts) {
  FixtureServer s;
  test::TempDir dir;
  struct Case {
    std::string url;
    std::string error_prefix;
  };
  // Built after the fixture, because the URLs contain its port. Only the start of each text is
  // compared, as the rest may hold the URL or a detail from the client. The redirect cases share
  // one message since they fail inside the client's request, without a final HTTP status.
  const Case cases[] = {
      {"ftp://example.org/a.png", "Unsupported URL scheme: ftp"},
      {"file:///etc/passwd", "Unsupported URL scheme: file"},
      {"not a url", "Invalid URL: "},
      {s.url("/page.html"), "Not an image: content-type is text/html"},
      {s.url("/big.png"), "Image too large: 5000 bytes (max 4096)"},
      {s.url("/to-file"), "error sending request for url"},
      {s.url("/missing.png"), "HTTP status 404"},
      {s.url("/to-zero"), "error sending request for url"},
      {s.url("/loop/0"), "error sending request for url"},
      {"data:image/png,plain", "Only base64-encoded data URLs are supported"},
      {"data:image/png;base64", "Invalid data URL: missing comma separator"},
      {"data:text/plain;base64,aGk=", "Not an image: MIME type is text/plain"},
      {"data:image/avif;base64,aGk=", "AVIF isn't supported yet"},
      {"data:image/png;base64,a b=", "Failed to decode base64: "},
  };
  for (const auto& c : cases) {
    auto r = download_image(c.url, std::nullopt, dir.path());
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.url << " -> " << r.error();
  }
  // A refused download must leave nothing behind, whether it failed before the request, during it
  // or after the answer.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Download, AnUnfinishedRequestIsAbandonedAtTheTimeLimit) {
  FixtureServer s;
  // This replaces the fixture's policy as a whole, so allow_loopback has to be set again or the
  // address would be refused before the timeout could be tested.
  DownloadPolicy p;
  p.allow_loopback = true;
  p.timeout_seconds = 1;
  set_download_policy(p);
  test::TempDir dir;
  auto r = download_image(s.url("/slow.png"), std::nullopt, dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

// Once a 200 answer has arrived nothing is fetched again: a body that stalls
// fails the download at the first time limit, with the client's reason.
TEST(Download, ABodyThatStallsAfterTheAnswerFailsOnceWithTheReason) {
  FixtureServer s;
  DownloadPolicy p;
  p.allow_loopback = true;
  p.max_bytes = 4096;
  p.timeout_seconds = 1;
  set_download_policy(p);
  test::TempDir dir;
  for (const char* mode : {"head", "body"}) {
    SCOPED_TRACE(mode);
    // Reset for each mode, so the count below belongs to this one download.
    s.stall_hits = 0;
    auto r = download_image(s.url(std::string("/stall/") + mode + ".png"), std::nullopt, dir.path());
    ASSERT_FALSE(r.ok()) << r.value();
    // A 404 is tried again, but here the 200 has already arrived, so a second hit would mean that
    // the body failure had triggered a retry.
    EXPECT_EQ(s.stall_hits.load(), 1) << "fetched once";
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "no partial file stays";
}

TEST(Download, LoopbackAndLinkLocalAreRefusedByDefault) {
  FixtureServer s;
  // The server keeps running under the default policy, so for its own address the failure comes
  // from the refusal and not from a closed port.
  set_download_policy(DownloadPolicy{});
  test::TempDir dir;
  for (std::string url : {s.url("/img/cat.png"), std::string("http://localhost:") + std::to_string(s.port) + "/img/cat.png",
                          std::string("http://[::1]:") + std::to_string(s.port) + "/img/cat.png",
                          std::string("http://0.0.0.0:") + std::to_string(s.port) + "/img/cat.png",
                          std::string("http://169.254.169.254/latest/meta-data")}) {
    auto r = download_image(url, std::nullopt, dir.path());
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().rfind("error sending request for url", 0), 0u) << r.error();
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The end-to-end harness maps one test name to its loopback image server.
struct ScopedEnv {
  // The pointer is kept, not copied, so the name must outlive this object; setenv copies the
  // value, so a temporary is fine there. The destructor removes the variable rather than restoring
  // an earlier value, which makes nested use for one name unsuitable.
  const char* name;
  ScopedEnv(const char* n, const std::string& value) : name(n) { ::setenv(n, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name); }
};

TEST(Download, TheTestNameMappingParsesOnlyANameAPortAndALoopbackAddress) {
  auto pinned = parse_pinned_name("Images.Test:8123:127.0.0.1");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->host, "images.test");
  EXPECT_EQ(pinned->port, 8123);
  EXPECT_EQ(pinned->address, "127.0.0.1");
  // Each entry breaks one rule: a missing or extra field, an address other than IPv4 loopback
  // (even ::1), a port that is empty, zero, above 65535, not fully numeric or among lumora's own,
  // or a host that is empty, contains a space or is itself an address.
  for (std::string bad : {"images.test:8123", "images.test:8123:10.0.0.1", "images.test:8123:169.254.169.254",
                          "images.test:8123:0.0.0.0", "images.test:8123:::1", "images.test:7735:127.0.0.1",
                          "images.test:0:127.0.0.1", "images.test:70000:127.0.0.1", "images.test:80a:127.0.0.1",
                          "127.0.0.2:8123:127.0.0.1", "images test:8123:127.0.0.1", ":8123:127.0.0.1",
                          "images.test::127.0.0.1", "images.test:8123:127.0.0.1:x"})
    EXPECT_FALSE(parse_pinned_name(bad)) << bad;
}

TEST(Download, TheTestNameMappingLetsOnlyItsNameThrough) {
  FixtureServer s;
  set_download_policy(DownloadPolicy{});
  test::TempDir dir;
  const std::string port = std::to_string(s.port);
  const std::string mapped = "http://images.test:" + port;
  // ASSERT inside a lambda returns from the lambda alone, so after a failure the remaining URLs
  // are still tried.
  auto refused = [&](const std::string& url) {
    auto r = download_image(url, std::nullopt, dir.path());
    ASSERT_FALSE(r.ok()) << url << " -> " << r.value();
    EXPECT_EQ(r.error().rfind("error sending request for url", 0), 0u) << url << " -> " << r.error();
  };
  refused(mapped + "/img/cat.png");  // no mapping: the name does not resolve
  {
    ScopedEnv env(TEST_RESOLVE_ENV, "images.test:" + port + ":127.0.0.1");
    // The name, in any case, and a redirect to it (saved under a generated name: "to-named" says nothing).
    for (const std::string& url : {mapped + "/img/cat.png", "http://IMAGES.test:" + port + "/img/cat.png", mapped + "/to-named"}) {
      auto r = download_image(url, std::nullopt, dir.path());
      ASSERT_TRUE(r.ok()) << url << " -> " << r.error();
    }
    // The mapping opens one name on one port. The same server stays refused by address, as
    // localhost and under another name, and the redirects show that the check is repeated for each
    // hop, even when the first hop was allowed.
    for (const std::string& url : {s.url("/img/cat.png"), "http://localhost:" + port + "/img/cat.png",
                                  "http://[::1]:" + port + "/img/cat.png", "http://other.test:" + port + "/img/cat.png",
                                  "http://images.test:" + std::to_string(s.port + 1) + "/img/cat.png",
                                  mapped + "/to-literal", mapped + "/to-localhost", mapped + "/to-zero"})
      refused(url);
  }
  {
    ScopedEnv env(TEST_RESOLVE_ENV, "images.test:" + port + ":10.0.0.1");  // not loopback: maps nothing
    refused(mapped + "/img/cat.png");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted; '-' comes before '.', which puts
  // cat-1.png first. Three files for three accepted URLs also shows that the refused ones left
  // nothing.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "cat-1.png");
  EXPECT_EQ(names[1], "cat.png");
  EXPECT_EQ(names[2].rfind("image_", 0), 0u) << names[2];
}

TEST(Download, CommandAnswersThePathInThePrivateFolder) {
  FixtureServer s;
  test::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  Commands c;
  c.app.states().emplace<platform::PluginServices>();
  auto& services = *c.app.states().get<platform::PluginServices>();
  services.app = &c.app;
  // The scope starts with one root that does not contain the download folder, and with a callback
  // that adds no folders. The access check at the end can therefore pass just because the command
  // itself granted the file.
  services.scope = std::make_shared<platform::FileScope>(std::vector<fs::path>{tmp / "own"},
                                                         [] { return std::vector<fs::path>{}; });
  auto a = c.call("download_url_to_temp", {{"url", s.url("/img/cat.png")}});
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(a.ok) << a.body;
  const fs::path got = json::parse(a.body).get<std::string>();
  EXPECT_EQ(got.parent_path(), tmp / ("lumora-drag-drop-" + std::to_string(::getuid())));
  EXPECT_TRUE(fs::exists(got));
  // The staging screen shows the picture itself, as it does a dropped file.
  EXPECT_TRUE(services.scope->check(got.string(), platform::FileAccess::Original));
}

TEST(Download, StagedBytesLandUnderFreeSanitisedNamesInThePrivateFolder) {
  test::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  Commands c;
  // The explicit length counts the 8-byte PNG signature, four filler characters and "IHDR", 16
  // bytes in all, which the file size check below relies on.
  const std::string png = base64_encode(std::string_view("\x89PNG\r\n\x1a\n0000IHDR", 16));
  auto first = c.call("stage_file_bytes", {{"name", "shot.png"}, {"data", png}});
  auto second = c.call("stage_file_bytes", {{"name", "shot.png"}, {"data", png}});
  auto hostile = c.call("stage_file_bytes", {{"name", "../../escape.png"}, {"data", png}});
  auto bad = c.call("stage_file_bytes", {{"name", "x.png"}, {"data", "not base64!"}});
  // Valid base64 of a multiple of four characters, so size is the sole reason to refuse it. It
  // decodes to (MAX / 3 + 8) * 3 bytes; integer division loses at most 2, which leaves at least 22
  // bytes over the limit.
  auto huge = c.call("stage_file_bytes", {{"name", "x.png"}, {"data", std::string((MAX_STAGED_FILE_BYTES / 3 + 8) * 4, 'A')}});
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  const fs::path dir = tmp / ("lumora-drag-drop-" + std::to_string(::getuid()));
  ASSERT_TRUE(first.ok) << first.body;
  ASSERT_TRUE(second.ok) << second.body;
  ASSERT_TRUE(hostile.ok) << hostile.body;
  EXPECT_EQ(fs::path(json::parse(first.body).get<std::string>()), dir / "shot.png");
  EXPECT_EQ(fs::path(json::parse(second.body).get<std::string>()), dir / "shot-1.png");
  const fs::path h = json::parse(hostile.body).get<std::string>();
  // The exact name is left open; what counts is that the "../" parts do not lead out of the
  // folder.
  EXPECT_EQ(h.parent_path(), dir);
  EXPECT_EQ(fs::file_size(dir / "shot.png"), 16u);
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(huge.ok);
  EXPECT_NE(huge.body.find("too large"), std::string::npos) << huge.body;
}

// A browser tab's file past what one request carries (32 MiB, 24 MiB of
// bytes as base64) goes to the staging folder in pieces over the real
// server, whole under its name; a piece refused for its arguments drops the
// file, leaving neither it nor its part file. Before 2026-12-31 a tab could
// not stage a file over 24 MiB.
TEST(Download, ABrowserTabsLargeFileIsStagedInPieces) {
  test::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string bytes(26u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
  // 26 MiB splits into pieces at offsets 0, 8, 16 and 24 MiB, the last one 2 MiB long. As base64 a
  // full piece takes about 10.7 MiB, well within one request.
  constexpr std::size_t PIECE = 8u << 20;
  test::TestServer s;
  // Runs one upload in its required order: begin gives the id, each piece names that id and its
  // byte offset, and commit finishes the file. With a non-null bad_piece, that piece follows the
  // first good one and must be refused; the loop then stops and commit is still tried, so the
  // caller can check that it fails.
  const auto stage = [&](const std::string& name, std::size_t size, const json& bad_piece) {
    auto begun = s.post("stage_file_begin", {{"name", name}}, std::chrono::seconds(30));
    EXPECT_EQ(begun.status, 200) << begun.body.dump();
    // If begin fails, an empty id lets the remaining requests run and fail visibly, instead of
    // get() throwing on a body that is not a string.
    const std::string id = begun.body.is_string() ? begun.body.get<std::string>() : "";
    for (std::size_t at = 0; at < size; at += PIECE) {
      const auto data = base64_encode(std::string_view(bytes).substr(at, std::min(PIECE, size - at)));
      auto r = s.post("stage_file_piece", {{"id", id}, {"offset", at}, {"data", data}}, std::chrono::seconds(30));
      EXPECT_EQ(r.status, 200) << at << " " << r.body.dump();
      if (!bad_piece.is_null() && at == 0) {
        json piece = bad_piece;
        piece["id"] = id;
        EXPECT_NE(s.post("stage_file_piece", piece, std::chrono::seconds(30)).status, 200);
        break;
      }
    }
    return s.post("stage_file_commit", {{"id", id}}, std::chrono::seconds(30));
  };
  auto whole = stage("camera.jpg", bytes.size(), nullptr);
  // The offset is a string where a number is expected, so this piece is refused for its arguments.
  // Two pieces' worth of data means the upload is still incomplete at that point.
  auto refused = stage("torn.jpg", 2 * PIECE, {{"offset", "100"}, {"data", "AAAA"}});
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  const fs::path dir = tmp / ("lumora-drag-drop-" + std::to_string(::getuid()));
  ASSERT_EQ(whole.status, 200) << whole.body.dump();
  EXPECT_EQ(fs::path(whole.body.get<std::string>()), dir / "camera.jpg");
  std::ifstream in(dir / "camera.jpg", std::ios::binary);
  // Comparing to a bool keeps a failure from printing both 26 MiB strings.
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), {}) == bytes) << "the staged file is not the bytes sent";
  EXPECT_NE(refused.status, 200) << refused.body.dump();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The exact list rules out torn.jpg and any part file from either upload.
  EXPECT_EQ(names, std::vector<std::string>{"camera.jpg"});
  EXPECT_EQ(staged_pieces().open_count(), 0u);
}

// A piece that does not start where the staged bytes end (a repeat, an
// overlap, a gap) is refused and drops the file with its part file.
TEST(StagedPieces, APieceAnywhereButTheEndDropsTheFile) {
  test::TempDir tmp;
  StagedPieces pieces;
  // After "abc" the next valid offset is 3, so 0 is the repeat, 2 the overlap and 4 the gap.
  for (std::uint64_t offset : {0u, 2u, 4u}) {
    auto id = pieces.begin(tmp.path(), "a.png");
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(pieces.append(*id, 0, "abc"));
    EXPECT_FALSE(pieces.append(*id, offset, "d")) << offset;
    // The refusal has already dropped the entry, so its id no longer commits. Each pass needs a
    // new begin(), and the emptied folder leaves "a.png" free for it.
    EXPECT_FALSE(pieces.commit(*id)) << offset;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << offset;
  }
  EXPECT_EQ(pieces.open_count(), 0u);
}

}  // namespace
}  // namespace lumora::files
