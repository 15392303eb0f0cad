// The loopback transport: the guard in front of every route, command
// answers by status, the token hand-over and the event stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <httplib.h>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/assets.hpp"
#include "platform/transport.hpp"
#include "app/shell.hpp"
#include "support/listen_backlog.hpp"

namespace lumora {
namespace transport_test {

using nlohmann::json;

// Runs a complete transport on a headless host for one test. Members are built in the order
// declared, so host exists before app, and reg and app before dispatcher, which refers to them;
// destruction runs the other way round. Moving a member can break this.
struct Server {
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  std::unique_ptr<platform::Transport> transport;
  std::thread loop;

  // Extra routes are added through the callback before start(), so they are in place when the
  // first request can arrive.
  explicit Server(platform::TransportOptions opts = {}, std::function<void(platform::Transport&)> routes = {}) {
    app::register_all_commands(reg);
    app.states().emplace<app::AppState>();
    transport = std::make_unique<platform::Transport>(app, dispatcher, opts);
    if (routes) routes(*transport);
    EXPECT_TRUE(transport->start().ok());
    // The host's loop blocks its caller, so it gets a thread of its own and the test thread stays
    // free to send requests.
    loop = std::thread([this] { host->run([](platform::RunEvent&) {}); });
  }
  ~Server() {
    // The exit request is posted to the loop's thread, and the join then waits for run() to
    // return. Without the join, destroying a running std::thread would end the whole process. The
    // transport is stopped after that, while app and dispatcher still exist.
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
    // Headers is a multimap, so emplace adds the token next to whatever the caller passed and
    // replaces nothing.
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
    // These headers are checked for every case, so refusals have to carry them just as successes
    // do.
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
  // ordered_json keeps the keys in the order sent. Plain json would sort them, and the comparison
  // below could not check the order.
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

  // A capital letter is enough to miss the command, so names are matched by case. The error body
  // is itself a JSON string, hence the parse before comparing.
  r = c.Post("/ipc/Get_system_info", s.auth(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(json::parse(r->body), "Command Get_system_info not found");

  r = c.Post("/ipc/set_close_to_tray", s.auth(), R"({"enabled":"yes"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body),
            "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"yes\", expected a boolean");

  // Text that does not parse gives 400, while the well-formed body with a wrong type above gives
  // 422.
  r = c.Post("/ipc/set_close_to_tray", s.auth(), "{not json", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);

  r = c.Get("/ipc/get_system_info", s.auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

// Scripts and the interface's files go out as they are, or in the bundle's
// own brotli form, never compressed (again) by the server on the way.
TEST(Transport, TextAnswersAreNotCompressedOnTheWay) {
  // A long run of one letter compresses extremely well, so any compression on the way would be
  // worthwhile and would show. The route captures this string by reference, so it is declared
  // before the server.
  const std::string script = "window.__x = \"" + std::string(100'000, 'a') + "\";\n";
  Server s({}, [&script](platform::Transport& t) {
    t.add_get_route("/start-x.js", [&script](const platform::RawRequest&) {
      platform::RawResponse r;
      r.content_type = "text/javascript; charset=utf-8";
      r.body = script;
      return r;
    });
  });
  auto c = s.client();
  // Otherwise the client would unpack a compressed answer and the body comparison could not notice
  // it.
  c.set_decompress(false);
  for (const char* accepted : {"gzip, deflate, br", "br", "BR;q=1, gzip", ""}) {
    httplib::Headers h = s.auth();
    if (*accepted) h.emplace("accept-encoding", accepted);
    auto r = c.Get("/start-x.js", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Content-Encoding")) << accepted << ": " << r->get_header_value("Content-Encoding");
    EXPECT_EQ(r->body, script) << accepted;
    // The unknown path answers with the entry page; where the bundle was
    // embedded compressed it comes once brotli-coded, as embedded.
    r = c.Get("/index.html", h);
    ASSERT_TRUE(r);
    // Coding the embedded page a second time would add a second header, so the count is checked
    // before the value.
    EXPECT_LE(r->get_header_value_count("Content-Encoding"), 1u) << accepted;
    const std::string enc = r->get_header_value("Content-Encoding");
    EXPECT_TRUE(enc.empty() || enc == "br") << accepted << ": " << enc;
    if (enc == "br") {
      EXPECT_NE(std::string(accepted).find("br"), std::string::npos);
    }
  }
}

// The entry page comes with its start scripts written in, each allowed by a
// nonce of that response alone; the policy stays strict otherwise.
TEST(Transport, TheEntryPageCarriesItsStartScriptsUnderAFreshNonce) {
  // The first script can be written into the page; the second contains an end tag and has to stay
  // a separate file. Between them they cover both outcomes in one page.
  Server s({}, [](platform::Transport& t) {
    t.add_document_script("/start-theme.js", [] { return std::string("window.__t = 'dark';"); });
    // A body that would end its element early keeps its tag.
    t.add_document_script("/start-state.js", [] { return std::string("window.__s = '</SCRIPT><script>alert(1)';"); });
  });
  auto c = s.client();
  std::string nonces[2];
  // The page is fetched twice so that the two nonces can be compared after the loop.
  for (auto& nonce : nonces) {
    auto r = c.Get("/", s.auth({{"Accept-Encoding", "gzip, deflate, br"}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    ASSERT_EQ(r->get_header_value_count("Content-Security-Policy"), 1u);
    const std::string policy = r->get_header_value("Content-Security-Policy");
    const auto at = policy.find("script-src 'self' 'nonce-");
    ASSERT_NE(at, std::string::npos) << policy;
    // The searched text is 25 characters long, so the nonce starts at at + 25 and runs to the next
    // single quote.
    nonce = policy.substr(at + 25, policy.find('\'', at + 25) - at - 25);
    EXPECT_EQ(nonce.size(), 32u);
    // Comparing the whole directive up to its semicolon shows that nothing else, such as a general
    // permission for inline scripts, was added.
    EXPECT_EQ(policy.substr(at, policy.find(';', at) - at), "script-src 'self' 'nonce-" + nonce + "'") << policy;
    // A stored copy would bring back an old nonce, so the page must not be cached, and it has no
    // ETag to revalidate with either.
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_FALSE(r->has_header("ETag"));
    EXPECT_FALSE(r->has_header("Content-Encoding"));
    EXPECT_NE(r->body.find("<script nonce=\"" + nonce + "\">window.__t = 'dark';</script>"), std::string::npos);
    EXPECT_EQ(r->body.find("src=\"/start-theme.js\""), std::string::npos);
    // HTML ends a script element at its end tag in any letter case, so this body would have closed
    // the element early. The tag therefore keeps its src, and none of the body appears in the
    // page.
    EXPECT_NE(r->body.find("<script src=\"/start-state.js\"></script>"), std::string::npos);
    EXPECT_EQ(r->body.find("alert(1)"), std::string::npos);
    EXPECT_NE(r->body.find("<div id=\"root\"></div>"), std::string::npos);
  }
  EXPECT_NE(nonces[0], nonces[1]);
  // Every other answer keeps the plain policy.
  for (const auto& a : platform::embedded_assets()) {
    // One asset other than the entry page is sampled; the break below ends the loop after it.
    if (a.path == "/index.html") continue;
    auto r = c.Get(std::string(a.path), s.auth());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Security-Policy").find("nonce"), std::string::npos) << a.path;
    break;
  }
}

TEST(Transport, DocumentScriptsAreWrittenInOnlyWhereSafe) {
  const std::string page = "<head><script src=\"/a.js\"></script></head><body><script src=\"/b.js\"></script></body>";
  struct Case {
    std::string body;
    bool written;
  };
  // In the second body the less-than sign is a JavaScript escape, so an HTML parser sees no end
  // tag and the text can be written in. The last three hold an end tag in some letter case, or a
  // comment opener, which changes how HTML finds the end of a script.
  const Case cases[] = {
      {"window.a = 1;", true},
      {"window.a = '\\u003c/script>';", true},
      {"x = '</script>'", false},
      {"x = '</ScRiPt '", false},
      {"x = '<!-- y'", false},
  };
  for (const auto& cs : cases) {
    // Neither side has to match completely: /missing.js has a body but no tag in the page, and
    // /b.js has a tag but no body, so its tag stays as it was.
    const std::string out = platform::write_document_scripts(page, {{"/a.js", cs.body}, {"/missing.js", "z"}}, "n0");
    EXPECT_EQ(out.find("<script nonce=\"n0\">" + cs.body + "</script>") != std::string::npos, cs.written) << cs.body;
    EXPECT_EQ(out.find("src=\"/a.js\"") == std::string::npos, cs.written) << cs.body;
    EXPECT_NE(out.find("<script src=\"/b.js\"></script>"), std::string::npos);
  }
  EXPECT_EQ(platform::document_policy("n0").find("script-src 'self' 'nonce-n0';"), platform::document_policy("n0").find("script-src"));
}

TEST(Transport, BodiesPastTheCapAreRefused) {
  platform::TransportOptions o;
  o.max_body_bytes = 1024;
  Server s(o);
  auto c = s.client();
  // The body is 2073 bytes against a cap of 1024. It is otherwise a valid command that would
  // switch the setting on, so the unchanged setting below shows that the command never ran.
  std::string big = R"({"enabled":true,"pad":")" + std::string(2048, 'x') + "\"}";
  auto r = c.Post("/ipc/set_close_to_tray", s.auth(), big, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_FALSE(s.app.states().get<app::AppState>()->closeToTray);
}

// A raw connection: the client library cannot send every framing or header.
struct RawConn {
  int fd = -1;
  explicit RawConn(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawConn() { ::close(fd); }
  // send may take only part of the data, so the loop goes on from done. False means the peer has
  // closed or the send failed; MSG_NOSIGNAL turns what would be a fatal signal into that result.
  bool send_all(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      const ssize_t k = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (k <= 0) return false;
      done += std::size_t(k);
    }
    return true;
  }
  bool answered(int ms) {
    pollfd p{fd, POLLIN, 0};
    // poll also reports a hang-up or an error, so true means there is something to read or the
    // connection has ended. With ms at 0 it only looks and does not wait.
    return ::poll(&p, 1, ms) > 0;
  }
  // The status code of the answer, or 0 when none came within `ms`.
  int status(int ms) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Waiting in steps of 50 ms lets the loop notice the deadline. It stops at the first line end,
    // since the status line is all that is needed; further bytes already received are dropped.
    while (got.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (!answered(50)) continue;
      char buf[4096];
      const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
      if (k <= 0) break;
      got.append(buf, std::size_t(k));
    }
    // The prefix takes 9 characters and the code the next 3, so at least 12 are needed: in
    // "HTTP/1.1 413 ..." the digits stand at 9 to 11.
    if (got.rfind("HTTP/1.1 ", 0) != 0 || got.size() < 12) return 0;
    return std::stoi(got.substr(9, 3));
  }
};

// Takes the second number of statm, the resident pages, times the page size: 2560 pages of 4096
// bytes are 10 MiB. The server runs in this process, so its buffers are included.
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, rss = 0;
  in >> pages >> rss;
  return rss * std::size_t(::sysconf(_SC_PAGESIZE));
}

// Builds a request that passes the guard but leaves the header block open. The caller's extra must
// end with an empty line, or the server goes on waiting for headers.
std::string request_head(Server& s, const std::string& extra) {
  return "POST /ipc/get_system_info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.transport->port()) +
         "\r\nX-Lumora-Token: " + s.transport->token() + "\r\nContent-Type: application/json\r\n" + extra;
}

TEST(Transport, ChunkedBodiesAreCappedAsTheyArrive) {
  Server s;  // the default 32 MiB cap
  const std::size_t before = resident_bytes();
  RawConn conn(s.transport->port());
  ASSERT_TRUE(conn.send_all(request_head(s, "Transfer-Encoding: chunked\r\n\r\n")));
  const std::string chunk_data(1 << 20, ' ');
  char size_line[32];
  // A chunk's size line is hexadecimal: 1 MiB is written as 100000.
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk_data.size());
  const std::string chunk = size_line + chunk_data + "\r\n";
  std::size_t sent = 0;
  // Forty chunks go 8 MiB past the cap. Sending stops as soon as the server answers or closes, as
  // it may do before the last chunk.
  for (int i = 0; i < 40 && !conn.answered(0); ++i) {
    if (!conn.send_all(chunk)) break;
    sent += chunk_data.size();
  }
  conn.send_all("0\r\n\r\n");
  EXPECT_EQ(conn.status(2000), 413);
  EXPECT_LE(sent, std::size_t(40) << 20);
  // Client and server share this process, so the limit leaves room for both sides' buffers above
  // the 32 MiB cap.
  EXPECT_LT(resident_bytes(), before + (std::size_t(100) << 20));
}

// A chunked body that never ends: the server must answer at the cap and
// close, so the sender is cut off long before it has sent it all (before
// 2026-12-17 a 512 MiB body was read to its end, 7.6 s, before the 413).
TEST(Transport, AChunkedBodyPastTheCapIsCutOffThere) {
  platform::TransportOptions opts;
  opts.max_body_bytes = 1 << 20;
  Server s(opts);
  RawConn conn(s.transport->port());
  ASSERT_TRUE(conn.send_all(request_head(s, "Transfer-Encoding: chunked\r\n\r\n")));
  // Chunks of 64 KiB reach the 1 MiB cap after 16 of them, so the sender looks for an answer
  // often.
  const std::string chunk_data(64 << 10, ' ');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk_data.size());
  const std::string chunk = size_line + chunk_data + "\r\n";
  std::size_t sent = 0;
  const std::size_t meant = std::size_t(512) << 20;
  bool answered = false;
  while (sent < meant) {
    if (conn.answered(0)) {
      answered = true;
      break;
    }
    if (!conn.send_all(chunk)) break;  // the server closed: cut off
    sent += chunk_data.size();
  }
  // The margin between 1 MiB and 64 MiB is for data already accepted by the socket buffers, which
  // counts as sent although the server has not read it.
  EXPECT_LT(sent, std::size_t(64) << 20) << "the sender went on far past the 1 MiB cap";
  EXPECT_TRUE(answered || sent < meant);
  EXPECT_EQ(conn.status(2000), 413);
  // And the connection is closed: nothing more is read from it.
  char buf[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Starting at 1 lets the loop begin. It drains the rest of the answer until recv gives 0 for an
  // orderly close or -1 for a reset; both count as closed. If neither comes within 5 seconds, k
  // stays positive.
  ssize_t k = 1;
  while (k > 0 && std::chrono::steady_clock::now() < until)
    if (conn.answered(50)) k = ::recv(conn.fd, buf, sizeof buf, 0);
  EXPECT_LE(k, 0) << "the connection stayed open";
}

TEST(Transport, OversizeOrRefusedRequestsAreAnsweredBeforeTheirBody) {
  Server s;
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  const std::string port = std::to_string(s.transport->port());
  // Only heads are sent. The first declares 40000000 bytes, more than the default cap of 33554432.
  // The refusals for token, origin and type show that the guard decides from the headers, whether
  // the body is chunked or has a declared length.
  Case cases[] = {
      {"declared length past the cap", request_head(s, "Content-Length: 40000000\r\n\r\n"), 413},
      // Before 2026-12-17 both answered 413 as if they were large.
      {"negative length", request_head(s, "Content-Length: -1\r\n\r\n"), 400},
      {"length that is no number", request_head(s, "Content-Length: abc\r\n\r\n"), 400},
      {"chunked without a token",
       "POST /ipc/get_system_info HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       401},
      {"chunked with a foreign origin",
       request_head(s, "Origin: http://evil.example\r\nTransfer-Encoding: chunked\r\n\r\n"), 403},
      {"chunked of the wrong type",
       "POST /ipc/get_system_info HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nX-Lumora-Token: " +
           s.transport->token() + "\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n",
       415},
      {"declared length without a token",
       "POST /ipc/get_system_info HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n",
       401},
  };
  for (auto& c : cases) {
    // Each case has its own connection, because after a refusal the unread body leaves the old one
    // unfit for another request.
    RawConn conn(s.transport->port());
    ASSERT_TRUE(conn.send_all(c.head)) << c.what;
    // No body is sent: the answer must not wait for one.
    EXPECT_EQ(conn.status(1000), c.status) << c.what;
  }
}

TEST(Transport, EmptyOriginIsRefused) {
  Server s;
  // Blanks around a header value are not part of it, so all three spellings are a present but
  // empty Origin. That is refused, whereas a request without the header is accepted in other
  // tests.
  for (const char* origin : {"Origin:\r\n", "Origin: \r\n", "Origin:\t \r\n"}) {
    RawConn conn(s.transport->port());
    ASSERT_TRUE(conn.send_all(request_head(s, std::string(origin) + "Content-Length: 2\r\n\r\n{}")));
    EXPECT_EQ(conn.status(1000), 403) << origin;
  }
}

TEST(Transport, RepeatedHostOrOriginIsRefused) {
  Server s;
  const std::string own = "127.0.0.1:" + std::to_string(s.transport->port());
  struct Case {
    std::string extra;
    int status;
  };
  // request_head already contains a Host line, so any Host here is a second one and gives 400 even
  // if it repeats the right value. A single Origin is fine; two are refused even when equal, and
  // header names match in any letter case.
  const Case cases[] = {
      {"Origin: " + s.transport->origin() + "\r\n", 200},
      {"Host: evil.example\r\n", 400},
      {"host: " + own + "\r\n", 400},
      {"Host:\r\n", 400},
      {"Origin: " + s.transport->origin() + "\r\nOrigin: http://evil.example\r\n", 400},
      {"Origin: " + s.transport->origin() + "\r\nORIGIN: " + s.transport->origin() + "\r\n", 400},
  };
  for (const auto& c : cases) {
    RawConn conn(s.transport->port());
    ASSERT_TRUE(conn.send_all(request_head(s, c.extra + "Content-Length: 2\r\n\r\n{}")));
    EXPECT_EQ(conn.status(5000), c.status) << c.extra;
  }
}

TEST(Transport, ListensWithTheSystemBacklog) {
  Server s;
  // The kernel silently cuts a listen backlog down to this value, so reading it here keeps the
  // test right on machines with other settings.
  std::ifstream in("/proc/sys/net/core/somaxconn");
  std::uint32_t most = 0;
  ASSERT_TRUE(in >> most);
  EXPECT_EQ(test::listen_backlog(s.transport->port()), most);
}

// A stop right after the start, before the serving thread began its loop,
// once left that thread in accept() for ever and the stop waiting for it.
TEST(Transport, AStopRightAfterTheStartEnds) {
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  // The race depends on how the threads are scheduled, so one round could pass by luck.
  for (int round = 0; round < 200; ++round) {
    auto* transport = new platform::Transport(app, dispatcher, {});
    ASSERT_TRUE(transport->start().ok());
    // Shared ownership keeps the promise alive for the detached thread even if the test gives up
    // on the round and returns.
    auto stopped = std::make_shared<std::promise<void>>();
    std::thread([transport, stopped] {
      transport->stop();
      stopped->set_value();
    }).detach();
    // One that never stops is left behind: destroying it would wait for ever too.
    ASSERT_EQ(stopped->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
    // Reached only after stop() has returned; the detached thread touches nothing of the transport
    // after that.
    delete transport;
  }
}

TEST(Transport, EntryAddressSetsTheCookieAndDropsTheToken) {
  Server s;
  auto c = s.client();
  auto r = c.Get("/?token=" + s.transport->token() + "&label=viewer-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  // The redirect leaves the token out of the address and keeps the other parameters, so it does
  // not stay visible in the browser's address bar.
  EXPECT_EQ(r->get_header_value("Location"), "/?label=viewer-1");
  const std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "lumora_token=" + s.transport->token() + "; Path=/; HttpOnly; SameSite=Strict");

  // This token has the right length, so it is refused for its content.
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
  // The streaming request blocks until its receiver returns false, hence the separate thread. The
  // test then waits for a subscriber before it emits, so that the stream is there to receive the
  // events.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", s.transport->port());
    c.Get("/events?label=main", s.auth(), [&](const char* data, size_t n) {
      received.append(data, n);
      return received.find("event: drop-files") == std::string::npos;
    });
  });
  while (s.app.events().subscriber_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto c = s.client();
  // This event is aimed at another window and goes out first. Had it leaked into the main stream,
  // it would stand ahead of drop-files in received.
  auto r = c.Post("/emit", s.auth(), R"({"event":"drag-hover","payload":1,"target":"viewer-1"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = c.Post("/emit", s.auth(), R"({"event":"drop-files","payload":{"paths":["/a b"]}})", "application/json");
  ASSERT_TRUE(r);
  reader.join();
  // The exact comparison also proves that the event for viewer-1 is absent. received has no lock
  // and is read only after the join.
  EXPECT_EQ(received, "event: drop-files\ndata: {\"paths\":[\"/a b\"]}\n\n");

  // The JSON escape becomes a real line break in the name. Event streams are framed by lines, so
  // such a name could start a field of its own.
  r = c.Post("/emit", s.auth(), R"({"event":"bad\nname"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

// The report of a test run: a line per answered command and the lines the
// page sends; the page's route exists only with a report to write.
TEST(Transport, PageLinesReachTheReportOnlyWhenOneIsKept) {
  // Part of a random token makes the folder name unique, so parallel runs do not share a report.
  const auto dir = std::filesystem::temp_directory_path() / ("lumora-report-" + platform::make_token().substr(0, 12));
  std::filesystem::create_directories(dir);
  platform::TransportOptions o;
  o.report_path = (dir / "report.txt").string();
  {
    // The server lives in this inner block so that it is shut down before the report is read.
    Server s(o);
    auto c = s.client();
    struct Case {
      const char* what;
      httplib::Headers headers;
      std::string body;
      int status;
    };
    // Two of these lines are accepted. In the second each control character becomes one blank, so
    // the carriage return and tab leave two blanks between two and three. The last line holds
    // 66560 characters and is refused for its length.
    Case cases[] = {
        {"a line", s.auth(), R"({"line":"state {\"n\":1}"})", 200},
        {"control characters", s.auth(), R"({"line":"one\ntwo\r\tthree"})", 200},
        {"no token", {}, R"({"line":"x"})", 401},
        {"foreign origin", s.auth({{"Origin", "http://evil.example"}}), R"({"line":"x"})", 403},
        {"no line", s.auth(), R"({"text":"x"})", 400},
        {"not json", s.auth(), "{", 400},
        {"too long", s.auth(), R"({"line":")" + std::string(65 * 1024, 'x') + "\"}", 413},
    };
    for (auto& cs : cases) {
      auto r = c.Post("/test-report", cs.headers, cs.body, "application/json");
      ASSERT_TRUE(r) << cs.what;
      EXPECT_EQ(r->status, cs.status) << cs.what;
    }
    auto r = c.Post("/ipc/get_system_info", s.auth(), "{}", "application/json");
    ASSERT_TRUE(r);
  }
  std::ifstream in(o.report_path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The list must match exactly, so the refused posts left no trace and the lines stand in the
  // order of the requests.
  EXPECT_EQ(lines, (std::vector<std::string>{"page state {\"n\":1}", "page one two  three", "ipc get_system_info main"}));
  std::filesystem::remove_all(dir);

  // Without a report path the route is not there at all, so even a request with a valid token gets
  // 404.
  Server plain;
  auto c = plain.client();
  auto r = c.Post("/test-report", plain.auth(), R"({"line":"x"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST(Transport, TokensAreRandomAndComparedWhole) {
  auto a = platform::make_token(), b = platform::make_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(platform::token_matches(a, a));
  EXPECT_FALSE(platform::token_matches(a.substr(0, 63), a));
  // Two empty strings are equal and still do not match, so an unset token cannot let a request in.
  EXPECT_FALSE(platform::token_matches("", ""));
}

}  // namespace transport_test
}  // namespace lumora
