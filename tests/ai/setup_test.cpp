// Start-up registers the AI states and starts the idle unloader; the model
// commands answer through the real transport; a download killed midway
// leaves the installed component alone.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ai/ai_state.hpp"
#include "ai/download.hpp"
#include "ai/resident.hpp"
#include "ai_test_support.hpp"
#include "app/app_context.hpp"
#include "app/setup.hpp"
#include "support/fake_host.hpp"
#include "support/test_server.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::ai {
namespace {

using test::read_file;
using test::write_file;

TEST(AiSetup, RegistersTheStatesAndAnswersOverTheTransport) {
  // Full start-up runs once here. The checks on state come before the first request, so they see
  // what start-up alone left behind.
  test::TestServer server(test::TestServer::StartUp::Full);
  EXPECT_NE(server.app->states().get<DownloadState>(), nullptr);
  EXPECT_NE(server.app->states().get<AiState>(), nullptr);
  auto* resident = server.app->states().get<ResidentState>();
  ASSERT_NE(resident, nullptr);
  EXPECT_FALSE(resident->pipelineActive->load());
  // The lock yields a guard. Dereferenced, it must test false, which means no pool is held until
  // something asks for one.
  EXPECT_FALSE(*resident->pool->lock());
  // The unloader holds its own handles to both parts.
  EXPECT_GE(resident->pool.use_count(), 2);
  // ResidentState holds one handle itself, so a count of 2 needs another owner.
  EXPECT_GE(resident->pipelineActive.use_count(), 2);

  auto r = server.post("ai_get_downloads", nlohmann::json::object());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, nlohmann::json::array());
  r = server.post("ai_get_status", nlohmann::json::object());
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.body["runtimeInstalled"].get<bool>());
  // Nothing is downloading, as the empty list above showed, and cancelling is still answered with
  // 200.
  r = server.post("ai_cancel_download", {{"componentId", "ocr"}});
  EXPECT_EQ(r.status, 200);
  r = server.post("ai_delete_component", {{"componentId", "runtime"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "the tagging engine can't be removed while the app is running");
  // A number in place of the name must be refused with 422.
  r = server.post("ai_download_component", {{"componentId", 5}});
  EXPECT_EQ(r.status, 422);
}

TEST(AiSetup, StartUpStopsWhenTheIdleThreadCannotStart) {
  test::TempDir home;
  // Set before setup_app runs, so the data directory resolves inside the temporary one.
  test::ScopedEnv data_home("XDG_DATA_HOME", home.path().string());
  test::FakeHost host;
  platform::App app{host, app::build_generated_context()};
  (void)host.create_window({"main", "lumora", 1280, 800, "", "", true});
  refuse_idle_thread_for_tests(true);
  auto started = app::setup_app(app);
  // The refusal outlives this test's objects, so it is switched off before the first ASSERT, which
  // could return early and leave it on for later tests.
  refuse_idle_thread_for_tests(false);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "failed to spawn thread");
}

TEST(AiDownloadCrash, AKilledDownloadLeavesTheOldComponentAndAPartial) {
  test::AiCommandFixture f;
  const auto ocr = *find_component("ocr");
  // The "old " prefix differs from what the server sends, so the content shows which version is
  // installed.
  for (const auto& file : ocr.files) write_file(f.data / "models/ocr" / file, "old " + file);
  f.serve_component(ocr);
  test::CannedReply slow;
  // 2 MiB in pieces of 4096 bytes makes 512 pieces. At 2 ms each the transfer lasts about a
  // second, long enough to be killed midway.
  slow.body = std::string(2 * 1024 * 1024, 'n');
  slow.piece = 4096;
  slow.pause = std::chrono::milliseconds(2);
  f.server.set("/ocr/rec.onnx", slow);
  DownloadState state;
  const auto gen = *begin_download(state, "ocr");
  // The child works on its own copy of `state`, so the parent can't see its progress there and
  // watches the partial file instead.
  const pid_t child = ::lumora::test::fork_quiet();
  ASSERT_GE(child, 0);
  if (child == 0) {
    download_component(ocr, f.data, state, gen);
    ::_exit(0);
  }
  const auto part = f.data / "models/.ocr.staging/rec.onnx.part";
  bool started = false;
  for (int i = 0; i < 3000 && !started; ++i) {
    std::error_code ec;
    // On failure file_size returns the largest value, which also passes "> 10000". The check of
    // `ec` is what rejects a file that isn't there yet.
    started = std::filesystem::file_size(part, ec) > 10000 && !ec;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  // Reaping the child before any ASSERT means it has stopped writing when the files are compared,
  // and a failed check leaves no process behind.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(started);
  for (const auto& file : ocr.files) EXPECT_EQ(read_file(f.data / "models/ocr" / file), "old " + file);
  EXPECT_EQ(read_file(f.data / "models/.ocr.staging/det.onnx"), "ocr/det.onnx content");
  EXPECT_TRUE(std::filesystem::exists(part));
  EXPECT_FALSE(std::filesystem::exists(f.data / "models/.ocr.staging/rec.onnx"));

  // The next download starts clean and installs the new files.
  f.serve_component(ocr);
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
  auto rec = f.wait_finished("ocr");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->phase, DownloadPhase::Done) << rec->error.value_or("");
  EXPECT_EQ(read_file(f.data / "models/ocr/rec.onnx"), "ocr/rec.onnx content");
}

}  // namespace
}  // namespace lumora::ai
