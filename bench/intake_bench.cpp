// The extension server against its references (bench/intake_bench.sh runs
// the comparisons; figures in bench/README.md).
//
//   intake_bench serve <dir>      lumora's extension server over a generated
//                                 profile with one workspace; prints the port
//   intake_bench bare <dir> [T]   a bare cpp-httplib server with the same
//                                 settings answering the same bytes; T
//                                 threads (default: the library's own pool)
//   intake_bench opencost <dir> N the workspace listing N times on one
//                                 thread: as served (databases opened per
//                                 request) and on one connection held open;
//                                 prints microseconds per listing for both
//   intake_bench fixture <dir> N  serves N generated 200 KB JPEGs; prints the port
//   intake_bench import <port> N  imports the fixture's N images through the
//                                 extension server; prints seconds and the
//                                 resident growth in KiB
//   intake_bench queue <dir> N R  R rewrites of a queue of N items; prints seconds
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "files/download.hpp"
#include "local_server/mod.hpp"
#include "profile_fixture.hpp"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

using bench::make_profile;

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

[[noreturn]] void wait_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int serve(const fs::path& dir) {
  make_profile(dir);
  auto s = local_server::start_local_server(nullptr, dir, dir / "save.sqlite", backup::RelocateGate{});
  if (!s) {
    std::cerr << s.error() << "\n";
    return 1;
  }
  std::cout << (*s)->port() << std::endl;
  wait_forever();
}

// The same answers, the same server settings, none of lumora's guard or lookups.
int bare(const fs::path& dir, int threads) {
  make_profile(dir);
  httplib::Server svr;
  // lumora's server gives every connection a thread of its own (imports
  // hold theirs for minutes); the library's pool serves a few at a time.
  if (threads > 0) svr.new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(1);
  svr.set_keep_alive_max_count(1'000'000);
  svr.set_payload_max_length(local_server::MAX_BODY_BYTES);
  const std::string status = R"({"version":"1.3.1","status":"online"})";
  const std::string workspaces = R"([{"id":"W1","name":"Bench workspace","rootPath":")" + (dir / "root").string() +
                                 R"(","userName":"Bench","roots":[{"id":"W1","path":")" + (dir / "root").string() +
                                 R"(","alias":null}]}])";
  svr.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) { res.set_content(status, "application/json"); });
  svr.Get("/api/workspaces", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(workspaces, "application/json");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::cout << port << std::endl;
  svr.listen_after_bind();
  return 0;
}

// What opening the databases for every request costs: the listing as the
// route runs it, against the same two queries on a connection kept open.
int opencost(const fs::path& dir, int n) {
  make_profile(dir);
  const fs::path profile = dir / "save.sqlite";
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i)
    if (!local_server::load_workspace_list(profile)) return 1;
  const auto t1 = std::chrono::steady_clock::now();
  auto held = local_server::open_server_db(profile);
  if (!held) return 1;
  std::size_t rows = 0;
  const auto t2 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    for (const char* sql : {"SELECT COALESCE(NULLIF(username, ''), name) FROM entities WHERE kind = 'user' AND "
                            "deletedAt IS NULL LIMIT 1",
                            "SELECT id, name, rootPath, roots FROM entities WHERE kind = 'workspace' AND deletedAt IS NULL"}) {
      auto st = held->prepare(sql);
      if (!st) return 1;
      while (auto r = st->step()) {
        if (!*r) break;
        ++rows;
      }
    }
  }
  const auto t3 = std::chrono::steady_clock::now();
  auto us = [n](auto a, auto b) { return std::chrono::duration<double, std::micro>(b - a).count() / n; };
  std::printf("%.1f %.1f\n", us(t0, t1), us(t2, t3));
  return rows == std::size_t(2 * n) ? 0 : 1;
}

int fixture(const fs::path& dir, int n) {
  fs::create_directories(dir);
  std::mt19937 rng(7);
  std::vector<std::string> images;
  for (int i = 0; i < n; ++i) {
    std::string b(200 * 1024, '\0');
    for (auto& ch : b) ch = static_cast<char>(rng());
    b[0] = '\xFF', b[1] = '\xD8', b[2] = '\xFF', b[3] = '\xE0';
    images.push_back(std::move(b));
  }
  httplib::Server svr;
  svr.set_tcp_nodelay(true);
  svr.Get(R"(/img/(\d+)\.jpg)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::size_t i = std::stoul(req.matches[1]);
    if (i >= images.size()) {
      res.status = 404;
      return;
    }
    res.set_content(images[i], "image/jpeg");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::cout << port << std::endl;
  svr.listen_after_bind();
  return 0;
}

int import(int fixture_port, int n) {
  const fs::path dir = fs::temp_directory_path() / ("lumora-intake-bench-" + std::to_string(::getpid()));
  make_profile(dir);
  files::DownloadPolicy p;
  p.allow_loopback = true;
  files::set_download_policy(p);
  auto s = local_server::start_local_server(nullptr, dir, dir / "save.sqlite", backup::RelocateGate{});
  if (!s) return 1;
  nlohmann::json images = nlohmann::json::array();
  for (int i = 0; i < n; ++i)
    images.push_back({{"url", "http://127.0.0.1:" + std::to_string(fixture_port) + "/img/" + std::to_string(i) + ".jpg"}});
  const std::string body = nlohmann::json{{"workspaceId", "W1"}, {"images", images}}.dump();
  httplib::Client c("127.0.0.1", (*s)->port());
  c.set_read_timeout(300, 0);
  const long rss_before = peak_rss_kib();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = c.Post("/api/import", body, "application/json");
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long growth = peak_rss_kib() - rss_before;
  const bool ok = r && r->status == 200 && nlohmann::json::parse(r->body)["importedCount"] == n;
  std::printf("%s %.3f %ld\n", ok ? "ok" : "FAILED", secs, growth);
  if (!ok) std::fprintf(stderr, "%s\n", r ? r->body.substr(0, 600).c_str() : httplib::to_string(r.error()).c_str());
  (*s)->stop();
  fs::remove_all(dir);
  return ok ? 0 : 1;
}

int queue(const fs::path& dir, int n, int rounds) {
  fs::create_directories(dir);
  std::vector<local_server::ImportQueueItem> items;
  for (int i = 0; i < n; ++i) {
    local_server::ImportQueueItem it;
    it.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    it.workspaceId = "W1";
    it.filename = "image_" + std::to_string(i) + ".jpg";
    it.filePath = "/home/user/Pictures/Inbox/" + it.filename;
    it.folderPath = "/Inbox";
    it.sourceUrl = "https://example.org/gallery/" + std::to_string(i);
    it.contentTags = {"cats", "sunset"};
    it.createdAt = "2026-12-17T20:00:00.123+00:00";
    items.push_back(std::move(it));
  }
  if (!local_server::write_import_queue(dir, items)) return 1;
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    auto q = local_server::read_import_queue(dir);
    if (!q || !local_server::write_import_queue(dir, *q)) return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.4f\n", secs / rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: intake_bench serve|bare|opencost|fixture|import|queue ...\n";
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "serve") return serve(argv[2]);
  if (mode == "bare") return bare(argv[2], argc >= 4 ? std::atoi(argv[3]) : 0);
  if (mode == "opencost" && argc >= 4) return opencost(argv[2], std::atoi(argv[3]));
  if (mode == "fixture" && argc >= 4) return fixture(argv[2], std::atoi(argv[3]));
  if (mode == "import" && argc >= 4) return import(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "queue" && argc >= 5) return queue(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::cerr << "unknown mode\n";
  return 2;
}
