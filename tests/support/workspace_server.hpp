// Every command behind the real HTTP transport with one workspace database
// already open (no profile, no start-up): rows go in through
// test::insert and requests go out as the interface sends them. Commands of
// a test's own may be added before the server starts.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "app/shell.hpp"
#include "db/commands/duplicates.hpp"
#include "db/commands/read_fixture.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/transport.hpp"

namespace lumora::test {

// Members are built in the order they are declared, and later ones take references to earlier
// ones: `app` needs `host`, and `dispatcher` needs `reg` and `app`. Keep that order when adding
// fields. `dir` comes first so that it is destroyed last, after the database handles and the app
// have gone.
struct WorkspaceServer {
  TempDir dir;
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  db::WorkspaceDbHandle ws;
  std::unique_ptr<platform::Transport> transport;
  std::thread loop;

  explicit WorkspaceServer(platform::TransportOptions options = {},
                           const std::function<void(dispatch::CommandRegistry&)>& more = {}) {
    app::register_all_commands(reg);
    // The extra commands go in after the built-in ones and before the transport starts, so no
    // request can arrive while the registry is still being filled.
    if (more) more(reg);
    app.states().emplace<app::AppState>();
    app.states().emplace<db::ProfileDbState>();
    app.states().emplace<db::WorkspaceDbState>();
    app.states().emplace<db::commands::DuplicateState>();
    // `ws` and the state that commands read get the same handle, so rows a test writes through
    // `ws` land in the database the requests query. The states have to be emplaced before this
    // point.
    ws = db::WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite").value();
    *app.states().get<db::WorkspaceDbState>()->cell->lock() = ws;
    transport = std::make_unique<platform::Transport>(app, dispatcher, std::move(options));
    EXPECT_TRUE(transport->start().ok());
    // The host loop gets its own thread because the test body blocks in its requests.
    loop = std::thread([this] { host->run([](platform::RunEvent&) {}); });
  }
  // The loop has to end before `join` can return, so the exit request is posted to it first.
  // Without the join, destroying a running `std::thread` would terminate the process.
  ~WorkspaceServer() {
    host->post([this] { host->request_exit(0); });
    loop.join();
    transport->stop();
  }
  WorkspaceServer(const WorkspaceServer&) = delete;
  WorkspaceServer& operator=(const WorkspaceServer&) = delete;

  // The body is sent as given, so a test can post malformed JSON. The result tests false when no
  // answer came within the timeout; check it before reading a status.
  httplib::Result post(const std::string& command, const std::string& body, time_t read_timeout_sec = 10) {
    httplib::Client c("127.0.0.1", transport->port());
    c.set_read_timeout(read_timeout_sec);
    return c.Post(("/ipc/" + command).c_str(), {{"X-Lumora-Token", transport->token()}}, body, "application/json");
  }
  // A socket connected to the server.
  int connect_raw() const {
    // The caller owns the descriptor and has to close it. A failed connect is recorded as a test
    // failure, but the descriptor is returned all the same.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(transport->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  // The raw answer bytes up to the server's close.
  std::string raw(const std::string& command) {
    const int fd = connect_raw();
    // Content-Length 2 counts the two bytes of `{}`. `Connection: close` asks the server to hang
    // up after its answer, which is what ends the read loop below.
    const std::string req = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(transport->port()) + "\r\nX-Lumora-Token: " + transport->token() +
                            "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would kill the test process.
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    std::string got;
    char buf[65536];
    // Zero means the server closed and a negative value means an error. Both end the loop, and
    // what had arrived by then is returned.
    for (ssize_t k; (k = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, std::size_t(k));
    ::close(fd);
    return got;
  }
};

}  // namespace lumora::test
