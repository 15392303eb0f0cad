// Every command that takes a file path from the interface, fed a folder, a
// FIFO, a symlink loop and a device through the real server: each must
// answer within a second. A path handed to a library that reads it as a
// stream (or an open that waits for a FIFO's writer) would block the main
// thread and with it every synchronous command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "app/shell.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/transport.hpp"
#include "support/temp_dir.hpp"

namespace lumora {
namespace {

struct Server {
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  std::unique_ptr<platform::Transport> transport;
  std::thread loop;

  Server() {
    app::register_all_commands(reg);
    app.states().emplace<app::AppState>();
    transport = std::make_unique<platform::Transport>(app, dispatcher, platform::TransportOptions{});
    EXPECT_TRUE(transport->start().ok());
    loop = std::thread([this] { host->run([](platform::RunEvent&) {}); });
  }
  ~Server() {
    host->post([this] { host->request_exit(0); });
    loop.join();
    transport->stop();
  }
  // The answer's status, or 0 when none came within a second.
  int call(const std::string& command, const nlohmann::json& args) {
    httplib::Client c("127.0.0.1", transport->port());
    c.set_read_timeout(1, 0);
    c.set_connection_timeout(1, 0);
    auto r = c.Post("/ipc/" + command, {{"X-Lumora-Token", transport->token()}}, args.dump(), "application/json");
    return r ? r->status : 0;
  }
};

// Rows of the manifest whose parameters name a file or folder path.
std::map<std::string, std::vector<std::string>> path_commands() {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/tests/dispatch/command_manifest.txt");
  std::map<std::string, std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string name, mode, area, param;
    row >> name >> mode >> area;
    while (row >> param) {
      if (param.find(':') != std::string::npos) continue;
      const bool pathy = param == "path" || (param.size() > 4 && param.ends_with("Path"));
      if (pathy) out[name].push_back(param);
    }
  }
  return out;
}

TEST(HostilePaths, EveryPathTakingCommandAnswersWithinASecond) {
  test::TempDir dir;
  const auto folder = dir.path() / "folder.heic";
  std::filesystem::create_directory(folder);
  const auto fifo = dir.path() / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto loop_a = dir.path() / "loop-a.png", loop_b = dir.path() / "loop-b.png";
  std::filesystem::create_symlink(loop_b, loop_a);
  std::filesystem::create_symlink(loop_a, loop_b);
  const std::string hostile[] = {folder.string(), fifo.string(), loop_a.string(), "/dev/zero"};

  Server s;
  const auto commands = path_commands();
  ASSERT_FALSE(commands.empty());
  std::size_t called = 0;
  for (const auto& [name, params] : commands) {
    if (!s.reg.find(name)) continue;  // not built yet
    for (const auto& path : hostile) {
      nlohmann::json args = nlohmann::json::object();
      for (const auto& p : params) args[p] = path;
      const auto start = std::chrono::steady_clock::now();
      const int status = s.call(name, args);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      EXPECT_NE(status, 0) << name << " " << path << ": no answer";
      EXPECT_LT(ms, 1000) << name << " " << path;
      ++called;
    }
  }
  EXPECT_GT(called, 0u);
  // Nothing was left blocking the main thread.
  EXPECT_EQ(s.call("get_system_info", nlohmann::json::object()), 200);
}

TEST(HostilePaths, HeicConversionOfAFolderDoesNotFreezeTheServer) {
  test::TempDir dir;
  Server s;
  const nlohmann::json args = {{"path", dir.path().string()}};
  for (int i = 0; i < 2; ++i) {
    httplib::Client c("127.0.0.1", s.transport->port());
    c.set_read_timeout(1, 0);
    auto r = c.Post("/ipc/convert_heic_to_jpeg", {{"X-Lumora-Token", s.transport->token()}}, args.dump(),
                    "application/json");
    ASSERT_TRUE(r) << "call " << i;
    EXPECT_EQ(r->status, 422);
    EXPECT_EQ(nlohmann::json::parse(r->body), "heif open: Is a directory");
  }
  EXPECT_EQ(s.call("get_system_info", nlohmann::json::object()), 200);
}

}  // namespace
}  // namespace lumora
