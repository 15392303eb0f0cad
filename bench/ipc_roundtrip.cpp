// Command round trips through the loopback transport, against a bare echo
// server built with the same HTTP library and settings, from a keep-alive
// C++ client.
//
//   ipc_roundtrip [rounds] [gap µs] both servers in this process, C++ client;
//                                   with a gap, the client pauses that long
//                                   between requests, as a page does, so
//                                   every request finds the servers asleep
//   ipc_roundtrip --serve-pair      both servers, print their addresses, wait
//                                   for stdin EOF (for the browser benchmark)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/assets.hpp"
#include "platform/plugins.hpp"
#include "platform/transport.hpp"
#include "app/shell.hpp"

using namespace lumora;

namespace {

// The reference: the same library and settings, no guard, no dispatcher.
struct EchoServer {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  EchoServer() {
    svr.set_tcp_nodelay(true);
    svr.set_keep_alive_timeout(1);
    svr.set_keep_alive_max_count(1'000'000);
    // The same response headers as lumora's, so only the guard and the
    // dispatcher differ.
    auto headers = platform::security_headers();
    svr.set_default_headers(httplib::Headers(headers.begin(), headers.end()));
    svr.Post("/echo", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");  // as lumora's answers
      res.set_content("null", platform::JSON_CONTENT_TYPE);
    });
    // The same page as lumora's (the embedded interface), so a browser
    // measures both servers from identical documents.
    svr.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      const auto* a = platform::resolve_asset(req.path);
      if (!a) {
        res.status = 404;
        return;
      }
      res.set_content(platform::asset_identity_bytes(*a), std::string(a->mime));
    });
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
  }
  ~EchoServer() {
    svr.stop();
    thread.join();
  }
};

struct LumoraServer {
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  platform::Transport transport{app, dispatcher};
  std::thread loop;
  LumoraServer() {
    app::register_all_commands(reg);
    app.states().emplace<app::AppState>();
    if (!transport.start()) throw std::runtime_error("transport did not start");
    loop = std::thread([this] { host->run([](platform::RunEvent&) {}); });
  }
  ~LumoraServer() {
    host->post([this] { host->request_exit(0); });
    loop.join();
    transport.stop();
  }
};

struct Stats {
  double p50, p90, p99;
};

int gap_us = 0;

Stats measure(httplib::Client& c, const std::string& path, const httplib::Headers& h, const std::string& body,
              int rounds) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds + 200; ++i) {
    if (gap_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.Post(path, h, body, "application/json");
    auto t1 = std::chrono::steady_clock::now();
    if (!r || r->status != 200) throw std::runtime_error("request failed: " + path);
    if (i >= 200) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());  // after warm-up
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
  return {at(0.5), at(0.9), at(0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve-pair") {
    EchoServer echo;
    LumoraServer lumora;
    std::cout << "echo http://127.0.0.1:" << echo.port << "/\n"
              << "lumora " << lumora.transport.origin() << "/?token=" << lumora.transport.token() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 20000;
  if (argc > 2) gap_us = std::stoi(argv[2]);
  EchoServer echo;
  LumoraServer lumora;
  httplib::Client ec("127.0.0.1", echo.port);
  ec.set_keep_alive(true);
  ec.set_tcp_nodelay(true);
  httplib::Client lc("127.0.0.1", lumora.transport.port());
  lc.set_keep_alive(true);
  lc.set_tcp_nodelay(true);
  httplib::Headers auth{{"X-Lumora-Token", lumora.transport.token()}};
  // Interleave the runs so that machine noise hits both alike.
  std::vector<Stats> bare, cmd;
  for (int rep = 0; rep < 5; ++rep) {
    bare.push_back(measure(ec, "/echo", {}, "{}", rounds / 5));
    cmd.push_back(measure(lc, "/ipc/set_close_to_tray", auth, R"({"enabled":false})", rounds / 5));
  }
  auto med = [](std::vector<Stats> v, double Stats::*f) {
    std::sort(v.begin(), v.end(), [f](const Stats& a, const Stats& b) { return a.*f < b.*f; });
    return v[v.size() / 2].*f;
  };
  std::printf("bare echo          p50 %7.1f us  p90 %7.1f us  p99 %7.1f us\n", med(bare, &Stats::p50),
              med(bare, &Stats::p90), med(bare, &Stats::p99));
  std::printf("set_close_to_tray  p50 %7.1f us  p90 %7.1f us  p99 %7.1f us\n", med(cmd, &Stats::p50),
              med(cmd, &Stats::p90), med(cmd, &Stats::p99));
  std::printf("dispatcher adds    p50 %7.1f us\n", med(cmd, &Stats::p50) - med(bare, &Stats::p50));
  return 0;
}
