// Long answers through the loopback transport: sent in parts as the rows
// are produced, a failure before the first part still a failure answer, a
// failure after it a broken transfer, never a short list that looks whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <httplib.h>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "app/shell.hpp"
#include "db/commands/read_fixture.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/answer_rest.hpp"
#include "platform/transport.hpp"

namespace lumora {
namespace {

using nlohmann::json;

// A command whose answer fails after its first part.
Result<dispatch::RawJson, std::string> broken_list() {
  dispatch::RawJson first{"[" + std::string(1000, ' ')};
  if (!platform::caller_sends_answer_rest()) return err(std::string("rows unreadable"));
  platform::leave_answer_rest([](std::string&) -> Result<bool, std::string> { return err(std::string("rows unreadable")); });
  return first;
}

struct ListServer {
  test::TempDir dir;
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  db::WorkspaceDbHandle ws;
  std::unique_ptr<platform::Transport> transport;
  std::thread loop;

  ListServer() {
    app::register_all_commands(reg);
    reg.add(dispatch::Mode::Async, "broken_list_answer", broken_list);
    app.states().emplace<app::AppState>();
    app.states().emplace<db::WorkspaceDbState>();
    ws = db::WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite").value();
    *app.states().get<db::WorkspaceDbState>()->cell->lock() = ws;
    transport = std::make_unique<platform::Transport>(app, dispatcher);
    EXPECT_TRUE(transport->start().ok());
    loop = std::thread([this] { host->run([](platform::RunEvent&) {}); });
  }
  ~ListServer() {
    host->post([this] { host->request_exit(0); });
    loop.join();
    transport->stop();
  }
  httplib::Result post(const std::string& command, const std::string& body) {
    httplib::Client c("127.0.0.1", transport->port());
    c.set_read_timeout(10);
    return c.Post(("/ipc/" + command).c_str(), {{"X-Lumora-Token", transport->token()}}, body, "application/json");
  }
  // The raw answer bytes up to the server's close.
  std::string raw(const std::string& command) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(transport->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(transport->port()) + "\r\nX-Lumora-Token: " + transport->token() +
                            "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    std::string got;
    char buf[65536];
    for (ssize_t k; (k = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, std::size_t(k));
    ::close(fd);
    return got;
  }
};

TEST(LongAnswers, ListsComeWholeInPartsAndFailuresBeforeThemAreAnswers) {
  ListServer s;
  // About 2 MB of JSON: several parts.
  for (int i = 0; i < 3000; ++i)
    test::insert(*s.ws, test::row("img" + std::to_string(i), db::EntityKind::File, std::nullopt, "image"));

  auto r = s.post("db_get_many_image", "{}");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  const json streamed = json::parse(r->body);
  ASSERT_EQ(streamed.size(), 3000u);
  // The same rows as a caller that takes the answer whole.
  auto whole = s.dispatcher.call("db_get_many_image", json::object(), "main");
  ASSERT_TRUE(whole && whole->ok);
  EXPECT_EQ(json::parse(whole->body), streamed);

  // A short list is one ordinary answer.
  r = s.post("db_get_many_image", R"({"pagination":{"limit":2,"offset":0}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Transfer-Encoding"));

  *s.app.states().get<db::WorkspaceDbState>()->cell->lock() = nullptr;
  r = s.post("db_get_many_image", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body), "no workspace open");
}

TEST(LongAnswers, FailureAfterTheFirstPartBreaksTheTransfer) {
  ListServer s;
  for (int i = 0; i < 3000; ++i)
    test::insert(*s.ws, test::row("f" + std::to_string(i), db::EntityKind::File, std::nullopt, "image"));
  // The last row cannot be read (a text column holding a blob).
  test::exec(*s.ws, "UPDATE entities SET name = X'00' WHERE id = 'f2999'");
  auto whole = s.dispatcher.call("db_get_many_any", json::object(), "main");
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->ok) << "an in-process caller gets the failure";

  for (const char* command : {"db_get_many_any", "broken_list_answer"}) {
    const std::string got = s.raw(command);
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << command;
    EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << command;
    EXPECT_NE(got.find("\r\n["), std::string::npos) << command << ": the first part was sent";
    EXPECT_FALSE(got.size() >= 5 && got.compare(got.size() - 5, 5, "0\r\n\r\n") == 0)
        << command << ": the body must not end as a whole one";
    EXPECT_FALSE(s.post(command, "{}")) << command << ": a client sees a broken transfer";
  }
}

}  // namespace
}  // namespace lumora
