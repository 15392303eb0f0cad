// The loopback server of `lumora --serve` inside the test process: every
// command registered behind the real HTTP transport, requests sent as the
// interface sends them. With `StartUp::Full` the app is set up as at start
// (its data folder under a scratch XDG_DATA_HOME), so the database,
// pipeline and thumbnail states are the program's own.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/shell.hpp"
#include "db/migrations_post.hpp"
#include "files/file_info.hpp"
#include "thumbnail/route.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/transport.hpp"
#include "support/temp_dir.hpp"

namespace lumora::test {

struct ServerReply {
  int status = 0;  // 0 when no answer came in time
  nlohmann::json body;
};

class TestServer {
  // First, so the scratch home outlives everything the app keeps open in it.
  TempDir home_;
  std::optional<std::string> old_data_home_;
  bool full_ = false;

 public:
  enum class StartUp { Bare, Full };

  // `data_home`: the scratch home of an earlier server, to start again on
  // the data folder it left (with StartUp::Full).
  explicit TestServer(StartUp start = StartUp::Bare, const std::filesystem::path& data_home = {})
      : full_(start == StartUp::Full) {
    if (full_) {
      if (const char* was = std::getenv("XDG_DATA_HOME")) old_data_home_ = was;
      ::setenv("XDG_DATA_HOME", data_home.empty() ? home_.path().c_str() : data_home.c_str(), 1);
    }
    host = platform::make_headless_host();
    app = std::make_unique<platform::App>(*host, app::build_generated_context());
    dispatcher = std::make_unique<dispatch::Dispatcher>(reg, *app);
    app::register_all_commands(reg);
    if (full_) EXPECT_TRUE(app::setup_app(*app).ok());
    else app->states().emplace<app::AppState>();
    transport = std::make_unique<platform::Transport>(*app, *dispatcher, platform::TransportOptions{});
    transport->add_get_route("/thumb/", thumbnail::thumb_route);
    EXPECT_TRUE(transport->start().ok());
    loop_ = std::thread([this] { host->run([](platform::RunEvent&) {}); });
  }
  ~TestServer() {
    host->post([this] { host->request_exit(0); });
    loop_.join();
    transport->stop();
    if (!full_) return;
    // Start-up installs these for the whole process; other suites run without.
    db::set_post_migration_repairs({});
    thumbnail::set_thumb_folder_provider({});
    files::set_orientation_reader({});
    if (old_data_home_) ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // The program's own data folder (with StartUp::Full).
  std::filesystem::path app_data_dir() const { return app->app_data_dir().value(); }

  ServerReply post(const std::string& command, const nlohmann::json& args,
                   std::chrono::seconds timeout = std::chrono::seconds(1)) {
    httplib::Client c("127.0.0.1", transport->port());
    c.set_read_timeout(timeout);
    c.set_connection_timeout(1, 0);
    auto r = c.Post("/ipc/" + command, {{"X-Lumora-Token", transport->token()}}, args.dump(), "application/json");
    if (!r) return {};
    return {r->status, nlohmann::json::parse(r->body, nullptr, false)};
  }
  // The answer's status, or 0 when none came within a second.
  int call(const std::string& command, const nlohmann::json& args) { return post(command, args).status; }

  std::unique_ptr<platform::Host> host;
  std::unique_ptr<platform::App> app;
  dispatch::CommandRegistry reg;
  std::unique_ptr<dispatch::Dispatcher> dispatcher;
  std::unique_ptr<platform::Transport> transport;

 private:
  std::thread loop_;
};

}  // namespace lumora::test
