// The extension server against clients that send slowly or not at all, and
// its downloads: deadlines for heads and bodies, the slowest waiting
// connection closed when the server holds all it may, downloads written to
// their file as they arrive (and removed when they fail), and the bound on
// downloads running at once.
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "db/connection.hpp"
#include "files/download.hpp"
#include "files/watcher.hpp"
#include "local_server/intake_fixture.hpp"
#include "support/image_builders.hpp"

namespace lumora::local_server {
namespace connections_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The intake server started with other limits; the usual ones come back
// once it runs (it reads them at start).
struct LimitedServer : test::IntakeServer {
  std::function<void(ServerSettings&)> adjust;
  void start_with(std::function<void(ServerSettings&)> f) {
    adjust = std::move(f);
    SetUp();
  }
  void SetUp() override {
    if (!adjust) return;  // started by the test, with its limits
    const ServerSettings usual = server_settings();
    ServerSettings limited = usual;
    adjust(limited);
    set_server_settings(limited);
    test::IntakeServer::SetUp();
    set_server_settings(usual);
  }

  // A connection that has sent `bytes` and nothing more.
  int open_raw(const std::string& bytes) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(server->port()));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (!bytes.empty()) {
      EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    return fd;
  }
  int status_code() const {
    auto r = get("/api/status");
    return r ? r->status : 0;
  }
};

// True once the server has closed `fd` (its end of the stream read), within `ms`.
bool closed_within(int fd, int ms, std::string* answer = nullptr) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(std::max<long long>(0, left))) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n > 0 && answer) answer->append(buf, std::size_t(n));
  }
}

// A client that trickles a byte every 50 ms is closed once its head (or
// its body) is past the deadline, counted from its start, however steadily
// it sends; the status route answers all the while. A body's deadline ends
// in the 400 of a body that could not be read.
TEST_F(LimitedServer, ATricklingClientIsClosedAtItsDeadlineWhileStatusAnswers) {
  start_with([](ServerSettings& s) {
    s.idle_timeout = std::chrono::seconds(60);
    s.header_deadline = std::chrono::milliseconds(600);
    s.body_deadline = std::chrono::milliseconds(600);
  });
  struct Case {
    std::string name, start;
    std::string answer_prefix;  // empty: closed without an answer
  };
  const std::vector<Case> cases = {
      {"head", "GET /api/status HTTP/1.1\r\n" + host_header() + "X-Pad: ", ""},
      {"body",
       "POST /api/tags HTTP/1.1\r\n" + host_header() + "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{",
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    const auto t0 = Clock::now();  // before the server can have seen it
    const int fd = open_raw(c.start);
    int answered = 0;
    bool closed = false;
    std::string answer;
    // At most 30 s: without a deadline the trickle would hold on for ever.
    while (!closed && Clock::now() - t0 < std::chrono::seconds(30)) {
      (void)::send(fd, " ", 1, MSG_NOSIGNAL);
      closed = closed_within(fd, 50, &answer);
      if (!closed && answered < 3) answered += status_code() == 200;
    }
    const auto lived = Clock::now() - t0;
    ::close(fd);
    EXPECT_TRUE(closed) << c.name;
    EXPECT_GE(lived, std::chrono::milliseconds(600)) << c.name;
    EXPECT_EQ(answered, 3) << c.name;
    if (c.answer_prefix.empty()) EXPECT_EQ(answer, "") << c.name;
    else EXPECT_EQ(answer.rfind(c.answer_prefix, 0), 0u) << c.name << ": " << answer.substr(0, 80);
  }
  EXPECT_EQ(status_code(), 200);
}

// With every place taken, a new client closes the one that has waited
// longest for the fewest bytes: not the oldest (it sent part of a head),
// and not one that sent a byte; the new request is answered.
TEST_F(LimitedServer, AFullServerClosesTheSlowestWaitingConnectionFirst) {
  start_with([](ServerSettings& s) {
    s.idle_timeout = std::chrono::seconds(60);
    s.header_deadline = std::chrono::seconds(60);
    s.max_connections = 3;
  });
  const int oldest = open_raw("GET /api/status HTTP/1.1\r\n");
  const int silent = open_raw("");
  const int one_byte = open_raw("G");
  // Past the grace a connection just made gets, so that all three are judged.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(status_code(), 200);
  // It was closed before the new request was read, so before its answer.
  EXPECT_TRUE(closed_within(silent, 0));
  EXPECT_FALSE(closed_within(oldest, 0));
  EXPECT_FALSE(closed_within(one_byte, 0));
  // The oldest can still finish its request.
  const std::string rest = host_header() + "Connection: close\r\n\r\n";
  ASSERT_EQ(::send(oldest, rest.data(), rest.size(), MSG_NOSIGNAL), ssize_t(rest.size()));
  std::string answer;
  EXPECT_TRUE(closed_within(oldest, 30000, &answer));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 80);
  for (int fd : {oldest, silent, one_byte}) ::close(fd);
}

// One GET on a connection kept open: status and body, or {0, ""} when the
// connection is gone.
std::pair<int, std::string> get_on(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return {0, ""};
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return {0, ""};
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {0, ""};
    got.append(buf, std::size_t(n));
    const auto end = got.find("\r\n\r\n");
    const auto cl = got.find("Content-Length: ");
    if (end == std::string::npos || cl == std::string::npos) continue;
    const std::size_t length = std::stoul(got.substr(cl + 16));
    if (got.size() < end + 4 + length) continue;
    return {std::stoi(got.substr(9, 3)), got.substr(end + 4, length)};
  }
}

// One client connection reads the profile on a connection it keeps, but
// nothing it read: each listing on it sees the rows as they are now,
// another file put in the profile's place, and no file at all.
TEST_F(LimitedServer, AKeptConnectionListsWorkspacesAsTheyAreNow) {
  start_with([](ServerSettings& s) { s.idle_timeout = std::chrono::seconds(60); });
  const int fd = open_raw("");
  const std::string request = "GET /api/workspaces HTTP/1.1\r\n" + host_header() + "\r\n";
  auto ids = [&] {
    auto [status, body] = get_on(fd, request);
    std::vector<std::string> out{std::to_string(status)};
    if (status == 200)
      for (const auto& w : nlohmann::json::parse(body)) out.push_back(w["id"]);
    else
      out.push_back(body);
    return out;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(), (Ids{"200", "W1"}));
  auto added = test::minimal_entity("W4", db::EntityKind::Workspace);
  added.name = "Added";
  added.rootPath = "/added";
  test::insert(*profile, added);
  EXPECT_EQ(ids(), (Ids{"200", "W1", "W4"}));

  // Another profile renamed into its place, each with its log folded in.
  const fs::path other = dir.path() / "other";
  {
    auto o = db::WorkspaceDb::open(other / "save.sqlite").value();
    auto w = test::minimal_entity("W5", db::EntityKind::Workspace);
    w.name = "Restored";
    w.rootPath = "/restored";
    test::insert(*o, w);
    ASSERT_TRUE((*o->lock_writer())->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  ASSERT_TRUE((*profile->lock_writer())->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  fs::rename(other / "save.sqlite", app_dir / "save.sqlite");
  EXPECT_EQ(ids(), (Ids{"200", "W5"}));

  fs::rename(app_dir / "save.sqlite", app_dir / "save.gone");
  EXPECT_EQ(ids(), (Ids{"500", "Database not found: " + (app_dir / "save.sqlite").string()}));
  fs::rename(app_dir / "save.gone", app_dir / "save.sqlite");
  EXPECT_EQ(ids(), (Ids{"200", "W5"}));
  ::close(fd);
}

// An image server whose answers the test paces: /paced sends the first
// half of its body, then waits for `go` and sends the rest, or breaks off
// when `cut`; /held answers once `hold` is lifted, counting how many wait
// at once.
struct PacedImages {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  std::string png;
  std::atomic<bool> go{false}, cut{false}, hold{true};
  std::atomic<int> in_flight{0}, peak{0}, arrived{0};
  PacedImages() {
    png = [] {
      auto b = test::make_png(test::gradient_image(64, 64));
      std::string s(b.begin(), b.end());
      s.resize(std::max<std::size_t>(s.size(), 200000), '\0');  // trailing bytes after IEND
      return s;
    }();
    svr.Get("/paced.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(png.size(), "image/png", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        const std::size_t half = png.size() / 2;
        if (offset < half) return sink.write(png.data(), half);
        while (!go && !cut) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (cut) return false;
        return sink.write(png.data() + half, png.size() - half);
      });
    });
    svr.Get(R"(/held/(\d+)\.png)", [this](const httplib::Request&, httplib::Response& res) {
      ++arrived;
      const int now = ++in_flight;
      for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
      }
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --in_flight;
      res.set_content(png, "image/png");
    });
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
    files::DownloadPolicy p;
    p.allow_loopback = true;
    files::set_download_policy(p);
  }
  ~PacedImages() {
    files::set_download_policy(files::DownloadPolicy{});
    go = true;
    hold = false;
    svr.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

std::vector<fs::path> parts_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("lumora-download-", 0) == 0) out.push_back(e.path());
  return out;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// While the body arrives it is already on disk, in the download's own file
// beside where it lands; whole, it takes its name; broken off, the file is
// gone and nothing else is left.
TEST_F(LimitedServer, ADownloadIsWrittenToItsFileAsItArrivesAndRemovedWhenItFails) {
  start_with([](ServerSettings&) {});
  PacedImages img;
  for (const bool whole : {true, false}) {
    img.go = false;
    img.cut = false;
    nlohmann::json reply;
    std::thread request([&] {
      auto r = post("/api/import", nlohmann::json{{"workspaceId", "W1"}, {"images", {{{"url", img.url("/paced.png")}}}}}.dump(),
                    extension_headers());
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      reply = nlohmann::json::parse(r->body);
    });
    // The first half, on disk before the rest is sent.
    std::uintmax_t size = 0;
    for (int i = 0; i < 2000 && size < img.png.size() / 2; ++i) {
      const auto parts = parts_in(root);
      std::error_code ec;
      if (parts.size() == 1) size = fs::file_size(parts[0], ec);
      if (size < img.png.size() / 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(size, img.png.size() / 2) << (whole ? "whole" : "cut");
    (whole ? img.go : img.cut) = true;
    request.join();
    ASSERT_EQ(reply["results"].size(), 1u);
    const auto& result = reply["results"][0];
    EXPECT_TRUE(parts_in(root).empty());
    if (whole) {
      ASSERT_EQ(result["status"], "success") << result.dump();
      EXPECT_EQ(file_text(root / result["filename"].get<std::string>()), img.png);
    } else {
      EXPECT_EQ(result["status"], "error") << result.dump();
      std::size_t files = 0;
      for (const auto& e : fs::directory_iterator(root)) files += e.is_regular_file();
      EXPECT_EQ(files, 1u);  // the whole one of the first round only
    }
  }
  auto queue = read_import_queue(app_dir);
  if (queue)
    for (const auto& item : *queue) files::remove_ignore_path(item.filePath);
}

// Two imports of two images each with one download allowed at a time:
// one request reaches the image server, the other three wait their turn,
// and all four land.
TEST_F(LimitedServer, DownloadsRunNoMoreAtOnceThanTheSettingAllows) {
  start_with([](ServerSettings& s) { s.max_downloads = 1; });
  PacedImages img;
  nlohmann::json replies[2];
  std::vector<std::thread> requests;
  for (int i = 0; i < 2; ++i)
    requests.emplace_back([&, i] {
      const nlohmann::json images = {{{"url", img.url("/held/" + std::to_string(2 * i) + ".png")}},
                                     {{"url", img.url("/held/" + std::to_string(2 * i + 1) + ".png")}}};
      auto r = post("/api/import", nlohmann::json{{"workspaceId", "W1"}, {"images", images}}.dump(), extension_headers());
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      replies[i] = nlohmann::json::parse(r->body);
    });
  DownloadSlots& slots = server->state()->downloads;
  for (int i = 0; i < 2000 && !(slots.running() == 1 && slots.waiting() == 3 && img.arrived == 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(slots.running(), 1u);
  EXPECT_EQ(slots.waiting(), 3u);
  EXPECT_EQ(img.arrived.load(), 1);
  img.hold = false;
  for (auto& t : requests) t.join();
  EXPECT_EQ(img.arrived.load(), 4);
  EXPECT_EQ(img.peak.load(), 1);
  EXPECT_EQ(replies[0]["importedCount"], 2);
  EXPECT_EQ(replies[1]["importedCount"], 2);
  auto queue = read_import_queue(app_dir);
  if (queue)
    for (const auto& item : *queue) files::remove_ignore_path(item.filePath);
}

}  // namespace connections_test
}  // namespace lumora::local_server
