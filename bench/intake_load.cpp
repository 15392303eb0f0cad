// The extension server under load: slow clients, endless downloads, and its
// two read routes under wrk beside bare references (bench/intake_load.sh
// runs the comparisons; figures in bench/README.md).
//
//   intake_load serve <dir>         lumora's extension server over a generated
//                                   profile with one workspace; prints the port
//   intake_load bare <dir> [T]      a bare cpp-httplib server (the library's
//                                   pool, or T threads and a listen backlog
//                                   of 1024; the same settings) answering the
//                                   status and workspace bytes; prints the port
//   intake_load held <dir> [T]      the same bare server answering
//                                   /api/workspaces from the listing's two
//                                   statements on a connection each thread holds
//                                   open; prints the port
//   intake_load slow <port> <clients> <seconds> [<path>...]
//                                   <clients> connections that send one byte
//                                   of a request head every 0.9 s (opened
//                                   again when closed) while each path is
//                                   polled on a fresh connection every 10 ms;
//                                   prints per path p50, p99, max and the
//                                   polls that got no answer within 10 s
//   intake_load keepalive <port> <path> <conns> <seconds>
//                                   <conns> keep-alive connections (a thread for each processor it may use, at most four), each
//                                   sending its next GET when the last answer
//                                   is in; after two seconds not counted,
//                                   prints requests/s, p50, p99, p99.9, max
//                                   and how many connections were answered
//   intake_load endless-fixture     serves /endless: an image/png answer without
//                                   length whose body never ends; prints the port
//   intake_load endless <port> <n>  n imports at once through lumora's server
//                                   in this process, each of one endless body;
//                                   prints the resident growth and the answers
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_common.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "files/download.hpp"
#include "local_server/mod.hpp"
#include "profile_fixture.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;

namespace {

using bench::make_profile;

// Any free port: the program's range may be taken by other instances.
void any_port() {
  auto s = local_server::server_settings();
  s.port_first = 0;
  s.port_last = 0;
  local_server::set_server_settings(s);
}

[[noreturn]] void wait_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int serve(const fs::path& dir) {
  make_profile(dir);
  // Open for the whole run, as the program keeps them: a reader that opens a
  // database nothing else holds open rebuilds its log index, and two such
  // readers at once wait for each other (the engine's busy waits, up to
  // hundreds of milliseconds).
  auto profile = db::WorkspaceDb::open(dir / "save.sqlite").value();
  auto workspace = db::WorkspaceDb::open(dir / "data" / "lumora-db.sqlite").value();
  any_port();
  auto s = local_server::start_local_server(nullptr, dir, dir / "save.sqlite", backup::RelocateGate{});
  if (!s) {
    std::cerr << s.error() << "\n";
    return 1;
  }
  std::cout << (*s)->port() << std::endl;
  wait_forever();
}

// The workspace listing's answer, written as the route writes it.
std::string listing_json(db::Connection& c) {
  std::string user;
  {
    auto st = c.prepare("SELECT COALESCE(NULLIF(username, ''), name) FROM entities WHERE kind = 'user' AND "
                        "deletedAt IS NULL LIMIT 1");
    if (st)
      if (auto r = st->step(); r && *r)
        if (auto v = st->get_text(0)) user = std::string(*v);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  auto st = c.prepare("SELECT id, name, rootPath, roots FROM entities WHERE kind = 'workspace' AND deletedAt IS NULL");
  if (!st) return "[]";
  while (auto r = st->step()) {
    if (!*r) break;
    const std::string id(*st->get_text(0)), root(*st->get_text(2));
    out.push_back({{"id", id},
                   {"name", std::string(*st->get_text(1))},
                   {"rootPath", root},
                   {"userName", user},
                   {"roots", {{{"id", id}, {"path", root}, {"alias", nullptr}}}}});
  }
  return out.dump();
}

// The same answers, the same server settings, none of lumora's guard or
// lookups; with `held`, the workspace listing is read for every request on
// a connection its thread keeps open.
// The library's server with its listen backlog reachable: it listens with
// five, and connections past that in a burst wait for seconds.
struct ListeningServer : httplib::Server {
  void listen_deeper() { ::listen(int(svr_sock_.load()), 1024); }
};

int bare(const fs::path& dir, bool held, int threads) {
  make_profile(dir);
  ListeningServer svr;
  // The library's pool serves a connection for its whole life on one of
  // its threads; with `threads` as many connections are served at once,
  // and the backlog is deep enough for them all.
  if (threads > 0) svr.new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(1);
  svr.set_keep_alive_max_count(1'000'000);
  svr.set_payload_max_length(local_server::MAX_BODY_BYTES);
  const std::string status = R"({"version":"1.3.1","status":"online"})";
  const fs::path profile = dir / "save.sqlite";
  std::string fixed;
  {
    auto c = local_server::open_server_db(profile);
    fixed = listing_json(*c);
  }
  svr.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) { res.set_content(status, "application/json"); });
  svr.Get("/api/workspaces", [&](const httplib::Request&, httplib::Response& res) {
    if (!held) return res.set_content(fixed, "application/json");
    thread_local std::optional<db::Connection> conn;
    if (!conn) conn.emplace(std::move(local_server::open_server_db(profile)).value());
    res.set_content(listing_json(*conn), "application/json");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  if (threads > 0) svr.listen_deeper();
  std::cout << port << std::endl;
  svr.listen_after_bind();
  return 0;
}

// ---- Clients ------------------------------------------------------------------

int connect_to(int port, bool nonblocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One GET on a fresh connection: milliseconds to the whole answer, or why
// there was none ("connect", "closed", "reset", "late", "status").
struct Timed {
  double ms = -1;
  const char* failure = nullptr;
};
Timed timed_get(int port, const std::string& path, std::chrono::milliseconds limit) {
  const auto t0 = Clock::now();
  const auto until = t0 + limit;
  const int fd = connect_to(port, false);
  if (fd < 0) return {-1, "connect"};
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nOrigin: chrome-extension://bench\r\nConnection: close\r\n\r\n";
  auto left_ms = [&] { return int(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count())); };
  Timed out{-1, "late"};
  std::size_t off = 0;
  while (off < req.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left_ms()) <= 0) break;
    const ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      out.failure = "reset";
      break;
    }
    off += std::size_t(n);
  }
  std::string got;
  char buf[8192];
  while (off == req.size()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left_ms()) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.failure = n == 0 ? "closed" : "reset";
      break;
    }
    got.append(buf, std::size_t(n));
    const auto end = got.find("\r\n\r\n");
    const auto cl = got.find("Content-Length: ");
    if (end != std::string::npos && cl != std::string::npos && cl < end &&
        got.size() >= end + 4 + std::stoul(got.substr(cl + 16))) {
      if (got.rfind("HTTP/1.1 200", 0) == 0) out = {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), nullptr};
      else out.failure = "status";
      break;
    }
  }
  ::close(fd);
  return out;
}

// Slow clients: each connection sends one byte of a head that never ends,
// every 0.9 s (staggered), and is opened again when the server closes it.
struct SlowClients {
  int port;
  std::size_t count;
  std::atomic<bool> stop{false};
  std::atomic<long> closed{0};
  std::atomic<long> open_now{0};
  std::vector<double> lifetimes_s;  // of the connections the server closed
  std::thread thread;

  SlowClients(int p, std::size_t n) : port(p), count(n) {
    thread = std::thread([this] { run(); });
  }
  ~SlowClients() { finish(); }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }

  void run() {
    const std::string head = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pad: ";
    struct Conn {
      int fd = -1;
      std::size_t sent = 0;
      Clock::time_point opened, next;
    };
    std::vector<Conn> conns(count);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) conns[i].next = start + std::chrono::microseconds(900'000 * i / count);
    std::vector<pollfd> fds(count);
    while (!stop) {
      const auto now = Clock::now();
      for (std::size_t i = 0; i < count; ++i) {
        Conn& c = conns[i];
        if (c.fd < 0 && now >= c.next) {
          c.fd = connect_to(port, true);
          c.sent = 0;
          c.opened = now;
          if (c.fd >= 0) ++open_now;
        }
        if (c.fd >= 0 && now >= c.next) {
          const char b = c.sent < head.size() ? head[c.sent] : 'a';
          const ssize_t n = ::send(c.fd, &b, 1, MSG_NOSIGNAL);
          if (n == 1) ++c.sent;
          c.next = now + std::chrono::milliseconds(900);
        }
        fds[i] = pollfd{c.fd, POLLIN | POLLRDHUP, 0};
      }
      ::poll(fds.data(), fds.size(), 20);
      for (std::size_t i = 0; i < count; ++i) {
        Conn& c = conns[i];
        if (c.fd < 0 || !(fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EAGAIN)) continue;
        ::close(c.fd);
        c.fd = -1;
        --open_now;
        ++closed;
        lifetimes_s.push_back(std::chrono::duration<double>(Clock::now() - c.opened).count());
        c.next = Clock::now() + std::chrono::milliseconds(50);
      }
    }
    for (auto& c : conns)
      if (c.fd >= 0) ::close(c.fd);
  }
};

void print_latencies(const std::string& label, std::vector<double> v, const std::map<std::string, long>& failed) {
  std::string failures;
  for (const auto& [why, n] : failed) failures += " " + why + " " + std::to_string(n);
  if (failures.empty()) failures = " none";
  if (v.empty()) {
    std::printf("%-28s no answers; failed:%s\n", label.c_str(), failures.c_str());
    return;
  }
  std::sort(v.begin(), v.end());
  std::printf("%-28s n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms; failed:%s\n", label.c_str(), v.size(),
              bench::percentile(v, 0.5), bench::percentile(v, 0.99), v.back(), failures.c_str());
}

int slow(int port, std::size_t clients, int seconds, std::vector<std::string> paths) {
  if (paths.empty()) paths = {"/api/status"};
  std::optional<SlowClients> slow_clients;
  if (clients > 0) {
    slow_clients.emplace(port, clients);
    // Until they all hold their connection (or ten seconds).
    for (int i = 0; i < 1000 && slow_clients->open_now < long(clients); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  std::map<std::string, std::vector<double>> lat;
  std::map<std::string, std::map<std::string, long>> failed;
  std::mutex mu;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> pollers;
  for (const auto& path : paths)
    pollers.emplace_back([&, path] {
      auto next = Clock::now();
      while (Clock::now() < end) {
        const Timed t = timed_get(port, path, std::chrono::seconds(10));
        {
          std::lock_guard lock(mu);
          if (t.failure) ++failed[path][t.failure];
          else lat[path].push_back(t.ms);
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(std::max(next, Clock::now()));
      }
    });
  for (auto& t : pollers) t.join();
  for (const auto& path : paths) print_latencies(path, lat[path], failed[path]);
  if (slow_clients) {
    const long open_now = slow_clients->open_now;
    slow_clients->finish();
    auto& life = slow_clients->lifetimes_s;
    std::printf("slow clients: %zu, open at the end %ld, closed by the server %ld", clients, open_now,
                slow_clients->closed.load());
    if (!life.empty())
      std::printf(" (lived p50 %.1f s, max %.1f s)", bench::percentile(life, 0.5), *std::max_element(life.begin(), life.end()));
    std::printf("\n");
  }
  return 0;
}

// Keep-alive load as wrk gives it, with what wrk does not say: how many of
// the connections were answered at all (a pool that serves a connection
// for its whole life leaves the others waiting, and their waits in no
// figure). Each connection sends its next request when the last answer is
// in; latencies are per request, those sent in the first two seconds left
// out.
int keepalive(int port, const std::string& path, std::size_t conns, int seconds) {
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nOrigin: chrome-extension://bench\r\n\r\n";
  // A thread for each processor it may run on: more put their own waits
  // for a processor into the figures.
  cpu_set_t set;
  CPU_ZERO(&set);
  const std::size_t usable = ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::size_t(CPU_COUNT(&set)) : 4;
  const std::size_t threads = std::clamp<std::size_t>(std::min<std::size_t>(4, usable), 1, conns);
  std::vector<std::vector<double>> lat(threads);
  std::vector<long> answered(conns, 0);
  // Two seconds first, counted nowhere: a server whose listen backlog is
  // short takes the connections of a burst in over a second or more.
  const auto counted_from = Clock::now() + std::chrono::seconds(2);
  const auto end = counted_from + std::chrono::seconds(seconds);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      struct Conn {
        std::size_t index;
        int fd;
        std::string got;
        Clock::time_point sent;
      };
      std::vector<Conn> mine;
      for (std::size_t i = t; i < conns; i += threads) mine.push_back(Conn{i, connect_to(port, false), {}, {}});
      for (auto& c : mine) {
        c.sent = Clock::now();
        (void)::send(c.fd, req.data(), req.size(), MSG_NOSIGNAL);
      }
      std::vector<pollfd> fds(mine.size());
      char buf[16384];
      while (Clock::now() < end) {
        for (std::size_t i = 0; i < mine.size(); ++i) fds[i] = pollfd{mine[i].fd, POLLIN, 0};
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < mine.size(); ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          Conn& c = mine[i];
          const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n <= 0) continue;
          c.got.append(buf, std::size_t(n));
          const auto head_end = c.got.find("\r\n\r\n");
          const auto cl = c.got.find("Content-Length: ");
          if (head_end == std::string::npos || cl == std::string::npos) continue;
          const std::size_t whole = head_end + 4 + std::stoul(c.got.substr(cl + 16));
          if (c.got.size() < whole) continue;
          const auto now = Clock::now();
          if (c.sent >= counted_from) {
            lat[t].push_back(std::chrono::duration<double, std::milli>(now - c.sent).count());
            ++answered[c.index];
          }
          c.got.erase(0, whole);
          c.sent = now;
          (void)::send(c.fd, req.data(), req.size(), MSG_NOSIGNAL);
        }
      }
      for (auto& c : mine) ::close(c.fd);
    });
  for (auto& th : pool) th.join();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  if (all.empty()) {
    std::printf("no answers\n");
    return 1;
  }
  std::sort(all.begin(), all.end());
  const long served = long(std::count_if(answered.begin(), answered.end(), [](long a) { return a > 0; }));
  std::printf("%.0f requests/s, p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.1f ms; %ld of %zu connections answered "
              "(fewest answers %ld, most %ld)\n",
              double(all.size()) / seconds, bench::percentile(all, 0.5), bench::percentile(all, 0.99),
              bench::percentile(all, 0.999), all.back(), served, conns,
              *std::min_element(answered.begin(), answered.end()), *std::max_element(answered.begin(), answered.end()));
  return 0;
}

// ---- Endless downloads ----------------------------------------------------------

// An image/png answer without a length whose body never ends, one thread a
// connection, until the client goes.
int endless_fixture() {
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 128) != 0) return 1;
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::cout << ntohs(a.sin_port) << std::endl;
  std::string chunk(65536, 'x');
  std::memcpy(chunk.data(), "\x89PNG\r\n\x1a\n", 8);
  for (;;) {
    const int c = ::accept(lfd, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([c, chunk] {
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, std::size_t(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n";
      bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      while (ok) ok = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
      ::close(c);
    }).detach();
  }
}

int endless(int fixture_port, int n) {
  bench::quiet_log();
  const fs::path dir = bench::temp_base() / ("lumora-intake-load-" + std::to_string(::getpid()));
  make_profile(dir);
  files::DownloadPolicy p;
  p.allow_loopback = true;
  files::set_download_policy(p);
  any_port();
  auto s = local_server::start_local_server(nullptr, dir, dir / "save.sqlite", backup::RelocateGate{});
  if (!s) return 1;
  const int port = (*s)->port();
  const std::string body = nlohmann::json{{"workspaceId", "W1"},
                                          {"images", {{{"url", "http://127.0.0.1:" + std::to_string(fixture_port) +
                                                                   "/endless"}}}}}.dump();
  // Warm: one listing, so the baseline holds what any request needs.
  { httplib::Client(std::string("127.0.0.1"), port).Get("/api/status"); }
  const long before = rss_kib();
  std::atomic<bool> done{false};
  long peak = before;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto t0 = Clock::now();
  std::vector<std::string> answers(static_cast<std::size_t>(n));
  std::vector<std::thread> posts;
  for (int i = 0; i < n; ++i)
    posts.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(600, 0);
      auto r = c.Post("/api/import", body, "application/json");
      answers[std::size_t(i)] = r ? std::to_string(r->status) + " " + r->body : "no answer: " + httplib::to_string(r.error());
    });
  for (auto& t : posts) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  done = true;
  sampler.join();
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir / "root")) {
    (void)e;
    ++left;
  }
  std::printf("%d endless downloads at once: %.2f s, resident before %ld KiB, peak growth %ld KiB (%.1f MB), files left %zu\n",
              n, secs, before, peak - before, double(peak - before) * 1024.0 / 1e6, left);
  std::map<std::string, int> kinds;
  for (const auto& a : answers) {
    const auto err_at = a.find("\"error\":");
    std::string k = err_at == std::string::npos ? a.substr(0, 120) : a.substr(err_at, a.find('"', err_at + 9) - err_at + 1);
    // One line per kind of answer, whatever byte count it names.
    k.erase(std::remove_if(k.begin(), k.end(), [](char ch) { return ch >= '0' && ch <= '9'; }), k.end());
    ++kinds[k];
  }
  for (const auto& [k, count] : kinds) std::printf("  %d x %s\n", count, k.c_str());
  (*s)->stop();
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: intake_load serve|bare|held|slow|endless-fixture|endless ...\n";
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "serve" && argc >= 3) return serve(argv[2]);
  if (mode == "bare" && argc >= 3) return bare(argv[2], false, argc >= 4 ? std::atoi(argv[3]) : 0);
  if (mode == "held" && argc >= 3) return bare(argv[2], true, argc >= 4 ? std::atoi(argv[3]) : 0);
  if (mode == "slow" && argc >= 5) {
    std::vector<std::string> paths;
    for (int i = 5; i < argc; ++i) paths.emplace_back(argv[i]);
    return slow(std::atoi(argv[2]), std::size_t(std::atol(argv[3])), std::atoi(argv[4]), paths);
  }
  if (mode == "keepalive" && argc >= 6)
    return keepalive(std::atoi(argv[2]), argv[3], std::size_t(std::atol(argv[4])), std::atoi(argv[5]));
  if (mode == "endless-fixture") return endless_fixture();
  if (mode == "endless" && argc >= 4) return endless(std::atoi(argv[2]), std::atoi(argv[3]));
  std::cerr << "unknown mode\n";
  return 2;
}
