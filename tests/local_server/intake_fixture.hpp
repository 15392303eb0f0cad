// The extension server on any free port over a scratch profile and one
// workspace (W1, its root folder and data folder), requests sent as the
// browser extension sends them, and the events it emits collected.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "db/connection.hpp"
#include "local_server/mod.hpp"
#include "platform/app.hpp"
#include "platform/events.hpp"
#include "db/commands/read_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora::test {

// Builds a profile and a workspace database, starts the server on them and gives the tests two
// ways in: HTTP requests through the helpers, and direct access to the databases, the gate and the
// event subscription behind the routes. The request helpers read the port from `server`, so they
// work only after SetUp has succeeded. drain_events takes events out of the subscription, so what
// one call returns is not seen by the next.
inline constexpr const char* EXTENSION_ORIGIN = "chrome-extension://abcdefghijklmnop";

struct IntakeServer : ::testing::Test {
  // Declared first and so destroyed last: the folder object outlives the database handles and the
  // server that use files in it.
  TempDir dir;
  std::filesystem::path app_dir, root, data;
  db::WorkspaceDbHandle profile, ws;
  FakeHost host;
  platform::App app{host, app::build_generated_context()};
  std::shared_ptr<platform::EventHub::Subscriber> events;
  // Its `core` is shared with the server: a workspace set here is refused by the routes, and a
  // lease taken by a request is counted here.
  backup::RelocateGate gate;
  std::shared_ptr<local_server::LocalServer> server;

  void SetUp() override {
    app_dir = dir.path() / "app";
    root = dir.path() / "root";
    data = dir.path() / "data";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(app_dir);
    profile = db::WorkspaceDb::open(app_dir / "save.sqlite").value();
    // SetUp never creates the data folder, so opening the database has to.
    ws = db::WorkspaceDb::open(data / "lumora-db.sqlite").value();
    auto user = minimal_entity("u1", db::EntityKind::User);
    user.name = "Ada";
    // An empty username makes the workspace list fall back to the name, "Ada".
    user.username = "";
    insert(*profile, user);
    auto w = minimal_entity("W1", db::EntityKind::Workspace);
    w.name = "Main";
    w.rootPath = root.string();
    w.dataPath = data.string();
    insert(*profile, w);
    // Subscribed before the server starts, so no event of a request can come too early to be
    // collected.
    events = app.events().subscribe("main");
    auto started = local_server::start_local_server(&app, app_dir, app_dir / "save.sqlite", gate);
    ASSERT_TRUE(started) << started.error();
    server = std::move(started).value();
  }
  void TearDown() override {
    // The pointer is null when SetUp stopped before the server was stored.
    if (server) server->stop();
  }

  httplib::Headers extension_headers() const { return {{"Origin", EXTENSION_ORIGIN}}; }
  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    // An import is answered after its downloads, and some tests hold those back, so the client
    // waits up to 60 seconds.
    c->set_read_timeout(60, 0);
    return c;
  }
  httplib::Result get(const std::string& path, httplib::Headers h = {}) const { return client()->Get(path, h); }
  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers h = {}) const {
    return client()->Post(path, h, body, "application/json");
  }
  httplib::Result del(const std::string& path, const std::string& body) const {
    return client()->Delete(path, {}, body, "application/json");
  }

  // The events emitted so far, as (name, payload).
  std::vector<std::pair<std::string, nlohmann::json>> drain_events(int wait_ms = 0) {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    while (auto frame = platform::EventHub::next_frame(*events, wait_ms)) {
      // "event: <name>\ndata: <json>\n\n"
      const std::string& f = *frame;
      // Both "event: " and "\ndata: " are 7 characters long. For "event: import:end\ndata: {}"
      // data_at is 17, the name is the 10 characters from 7, and the payload starts at 24. Bad
      // JSON gives a discarded value instead of an exception.
      const auto data_at = f.find("\ndata: ");
      out.emplace_back(f.substr(7, data_at - 7), nlohmann::json::parse(f.substr(data_at + 7), nullptr, false));
      // The wait applies to the first frame; later ones are taken without waiting.
      wait_ms = 0;
    }
    return out;
  }

  // Sends raw bytes and reads the whole answer (for what httplib's client
  // will not send: an empty header, a chunked body).
  std::string raw(const std::string& bytes) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(server->port()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return {};
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t off = 0;
    while (off < bytes.size()) {
      // One send may take a part of the bytes, hence the offset. MSG_NOSIGNAL turns a connection
      // closed by the server into an error instead of a fatal SIGPIPE; after the break the answer
      // is still read.
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += std::size_t(n);
    }
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, std::size_t(n));
      // A bodyless answer ends here even if the connection stays open. Other answers end when the
      // server closes or after the 10 second receive timeout.
      if (out.find("\r\n\r\n") != std::string::npos && out.find("Content-Length: 0") != std::string::npos) break;
    }
    ::close(fd);
    return out;
  }
  std::string host_header() const { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }
};

}  // namespace lumora::test
