// A dispatcher fixture for the run commands: a profile with workspace "w1"
// (a content folder and a data folder of its own), its workspace database
// open, a fixed memory figure, and requests sent without waiting.
#pragma once
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/commands/workspace.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/rows_support.hpp"
#include "pipeline/scan_support.hpp"
#include "support/command_fixture.hpp"

namespace lumora::test {

inline constexpr std::uint32_t FIXED_RSS_MB = 77;

struct RunFixture {
  TempDir t;
  CommandFixture fx;
  db::WorkspaceDb* profile = nullptr;
  db::WorkspaceDbHandle ws;
  std::string content, data;

  RunFixture() {
    fx.app.states().manage(std::make_shared<pipeline::AdmissionState>(
        [] { return std::optional<std::uint64_t>(std::uint64_t{FIXED_RSS_MB} << 20); }));
    std::filesystem::create_directories(t / "content");
    std::filesystem::create_directories(t / "data");
    content = pipeline::canonical_root_form((t / "content").string());
    data = pipeline::canonical_root_form((t / "data").string());
    profile = &fx.open_profile(t / "profile.sqlite");
    ws = open_workspace_db(t / "data/lumora-db.sqlite");
    *fx.workspace->cell->lock() = ws;
  }
  ~RunFixture() { db::commands::set_current_workspace_id(std::nullopt); }

  void add_workspace(std::optional<std::string> root_path, std::optional<std::string> data_path,
                     std::optional<std::string> state = std::nullopt, std::optional<std::string> roots = std::nullopt) {
    insert_workspace(*profile, {.id = "w1", .rootPath = root_path, .dataPath = data_path, .roots = roots,
                                .pipelineState = state});
  }
  void add_workspace() { add_workspace(content, data); }

  nlohmann::json index_args() const {
    return {{"workspaceRoot", content}, {"workspaceId", "w1"}, {"userId", "u1"}};
  }

  std::string stored_state() {
    auto s = db::commands::read_pipeline_state(*profile, "w1");
    EXPECT_TRUE(s);
    if (!s || !*s) return "none";
    return std::string(pipeline::pipeline_state_text(**s));
  }

  // Sends one request; the answer arrives on the future.
  std::future<dispatch::Answer> send(std::string name, nlohmann::json payload) {
    auto p = std::make_shared<std::promise<dispatch::Answer>>();
    auto f = p->get_future();
    dispatch::CommandRequest req{std::move(name), std::move(payload), "main",
                                 [p](dispatch::Answer a) { p->set_value(std::move(a)); }};
    EXPECT_TRUE(fx.dispatcher.dispatch(req));
    return f;
  }

  // Polls the progress record until its phase is `phase`; false after 20 s.
  bool wait_for_phase(const std::string& phase) {
    for (int i = 0; i < 20000; ++i) {
      if (pipeline::snapshot_progress(*fx.progress).phase == phase) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// Until the thumbnail phase is built its stand-in refuses every run; the
// tests that need a finished phase are skipped on that answer alone.
inline CommandFixture::Reply reply_of(std::future<dispatch::Answer>& f) {
  auto a = f.get();
  return {a.ok, nlohmann::json::parse(a.body)};
}

}  // namespace lumora::test
