// The loopback transport: the guard in front of every route, command
// answers by status, the token hand-over and the event stream.
#include <gtest/gtest.h>

#include <thread>

#include <httplib.h>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/transport.hpp"
#include "app/shell.hpp"

namespace lumora {
namespace {

using nlohmann::json;

struct Server {
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  std::unique_ptr<platform::Transport> transport;
  std::thread loop;

  explicit Server(platform::TransportOptions opts = {}) {
    app::register_all_commands(reg);
    app.states().emplace<app::AppState>();
    transport = std::make_unique<platform::Transport>(app, dispatcher, opts);
    EXPECT_TRUE(transport->start().ok());
    loop = std::thread([this] { host->run([](platform::RunEvent&) {}); });
  }
  ~Server() {
    host->post([this] { host->request_exit(0); });
    loop.join();
    transport->stop();
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", transport->port());
    c.set_keep_alive(true);
    return c;
  }
  httplib::Headers auth(httplib::Headers extra = {}) {
    extra.emplace("X-Lumora-Token", transport->token());
    return extra;
  }
};

TEST(Transport, GuardRefusesForeignRequests) {
  Server s;
  auto c = s.client();
  const std::string body = "{}";
  struct Case {
    const char* what;
    httplib::Headers headers;
    const char* type;
    int status;
  };
  const std::string host = "127.0.0.1:" + std::to_string(s.transport->port());
  Case cases[] = {
      {"no token", {}, "application/json", 401},
      {"wrong token", {{"X-Lumora-Token", std::string(64, '0')}}, "application/json", 401},
      {"short token", {{"X-Lumora-Token", s.transport->token().substr(0, 63)}}, "application/json", 401},
      {"foreign origin", s.auth({{"Origin", "http://evil.example"}}), "application/json", 403},
      {"localhost origin", s.auth({{"Origin", "http://localhost:" + std::to_string(s.transport->port())}}),
       "application/json", 403},
      {"cross-site fetch", s.auth({{"Sec-Fetch-Site", "cross-site"}}), "application/json", 403},
      {"same-site fetch", s.auth({{"Sec-Fetch-Site", "same-site"}}), "application/json", 403},
      {"form post", s.auth(), "application/x-www-form-urlencoded", 415},
      {"text post", s.auth(), "text/plain", 415},
      {"own origin", s.auth({{"Origin", s.transport->origin()}, {"Sec-Fetch-Site", "same-origin"}}),
       "application/json", 200},
      {"json with charset", s.auth(), "application/json; charset=utf-8", 200},
  };
  for (auto& cs : cases) {
    auto r = c.Post("/ipc/get_system_info", cs.headers, body, cs.type);
    ASSERT_TRUE(r) << cs.what;
    EXPECT_EQ(r->status, cs.status) << cs.what;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << cs.what;
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
  }
  // A rebinding attack names another host.
  auto r = c.Post("/ipc/get_system_info", s.auth({{"Host", "evil.example"}}), body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST(Transport, CommandsAnswerByStatus) {
  Server s;
  auto c = s.client();
  auto r = c.Post("/ipc/get_system_info", s.auth(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto j = nlohmann::ordered_json::parse(r->body);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"totalRamMb", "freeRamMb", "usedRamMb", "appVersion"}));
  EXPECT_EQ(j["appVersion"], LUMORA_VERSION);

  // A browser accepts brotli; answers still go out as they are (over
  // loopback, compressing costs more than it saves).
  r = c.Post("/ipc/get_system_info", s.auth({{"Accept-Encoding", "gzip, deflate, br"}}), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");

  r = c.Post("/ipc/Get_system_info", s.auth(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(json::parse(r->body), "Command Get_system_info not found");

  r = c.Post("/ipc/set_close_to_tray", s.auth(), R"({"enabled":"yes"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body),
            "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"yes\", expected a boolean");

  r = c.Post("/ipc/set_close_to_tray", s.auth(), "{not json", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);

  r = c.Get("/ipc/get_system_info", s.auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

TEST(Transport, BodiesPastTheCapAreRefused) {
  platform::TransportOptions o;
  o.max_body_bytes = 1024;
  Server s(o);
  auto c = s.client();
  std::string big = R"({"enabled":true,"pad":")" + std::string(2048, 'x') + "\"}";
  auto r = c.Post("/ipc/set_close_to_tray", s.auth(), big, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_FALSE(s.app.states().get<app::AppState>()->closeToTray);
}

TEST(Transport, EntryAddressSetsTheCookieAndDropsTheToken) {
  Server s;
  auto c = s.client();
  auto r = c.Get("/?token=" + s.transport->token() + "&label=viewer-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/?label=viewer-1");
  const std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "lumora_token=" + s.transport->token() + "; Path=/; HttpOnly; SameSite=Strict");

  r = c.Get("/?token=" + std::string(64, 'f'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);

  // The cookie alone authorises later requests.
  r = c.Post("/ipc/get_system_info", {{"Cookie", "other=1; lumora_token=" + s.transport->token()}}, "{}",
             "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Transport, EmittedEventsReachTheStreamsOfTheirWindow) {
  Server s;
  std::string received;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", s.transport->port());
    c.Get("/events?label=main", s.auth(), [&](const char* data, size_t n) {
      received.append(data, n);
      return received.find("event: drop-files") == std::string::npos;
    });
  });
  while (s.app.events().subscriber_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto c = s.client();
  auto r = c.Post("/emit", s.auth(), R"({"event":"drag-hover","payload":1,"target":"viewer-1"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = c.Post("/emit", s.auth(), R"({"event":"drop-files","payload":{"paths":["/a b"]}})", "application/json");
  ASSERT_TRUE(r);
  reader.join();
  EXPECT_EQ(received, "event: drop-files\ndata: {\"paths\":[\"/a b\"]}\n\n");

  r = c.Post("/emit", s.auth(), R"({"event":"bad\nname"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

TEST(Transport, TokensAreRandomAndComparedWhole) {
  auto a = platform::make_token(), b = platform::make_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(platform::token_matches(a, a));
  EXPECT_FALSE(platform::token_matches(a.substr(0, 63), a));
  EXPECT_FALSE(platform::token_matches("", ""));
}

}  // namespace
}  // namespace lumora
