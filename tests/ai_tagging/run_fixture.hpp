// A fixture workspace of two roots with the generated models installed,
// shared by the tests of the tagging run and of reviewing its results.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "ai/experts/loaders.hpp"
#include "ai_tagging/run.hpp"
#include "support/image_builders.hpp"

namespace lumora::ai_tagging {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Builds a workspace "W" with two root folders, a database and installed models inside one scratch
// folder, then drives the tagging commands against it. Tests add rows and files with fill() or
// image() and png(), start a run through fx with the arguments from params(), and poll until it
// reaches a state. Results are then read from the database by scalar() and text(). The fixture and
// the commands share one workspace handle, and the destructor stops a run before any member goes
// away.
struct RunFixture : test::AiCommandFixture {
  // Declared first because the paths below are built from it; members are destroyed in reverse, so
  // ws lets go of its handle before this folder goes.
  test::TempDir dir;
  fs::path root = dir / "content", second = dir / "second", wsdata = dir / "data";
  db::WorkspaceDbHandle ws;

  RunFixture() {
    for (auto& p : {root, second, wsdata}) fs::create_directories(p);
    auto& profile = fx.open_profile(dir / "save.sqlite");
    // The primary root's id equals the workspace id "W"; only the second root has an id of its
    // own, "R2".
    test::insert_workspace(profile, {.id = "W", .rootPath = root.string(), .dataPath = wsdata.string(),
                                     .roots = R"([{"id":"W","path":")" + root.string() +
                                              R"(","alias":null},{"id":"R2","path":")" + second.string() +
                                              R"(","alias":null}])"});
    ws = db::WorkspaceDb::open(wsdata / "lumora-db.sqlite").value();
    *fx.workspace->cell->lock() = ws;
    install_models();
    // A paused run looks again after 20 ms, so pause tests resume quickly. The setting outlives
    // the fixture, hence the reset to 1000 ms in the destructor.
    set_pause_poll_for_tests(20ms);
  }
  ~RunFixture() {
    // A run still going holds the scratch folders; stop it and wait.
    fx.call("ai_cancel_pipeline");
    // Waits at most 30 seconds (3000 x 10 ms), so a stuck run cannot hang the test program here.
    for (int i = 0; i < 3000 && ai_state().running->load(); ++i) std::this_thread::sleep_for(10ms);
    set_pause_poll_for_tests(1000ms);
    // Reset here as well, since a failed ASSERT can leave a test before its own reset.
    refuse_decode_threads_for_tests(false);
  }

  // Call once per data folder: only the runtime library may be overwritten, and copying a model
  // onto an existing file throws.
  void install_models() {
    const auto lib = ai::runtime_library_path(data);
    fs::create_directories(lib.parent_path());
    fs::copy_file(test::test_runtime_library(), lib, fs::copy_options::overwrite_existing);
    const auto m = test::test_models_dir();
    const auto tagger = data / "models/tagger-art", clip = data / "models/embeddings";
    fs::create_directories(tagger);
    fs::create_directories(clip);
    fs::copy_file(m / "tagger.onnx", tagger / "model.onnx");
    test::write_file(tagger / "selected_tags.csv",
                     "tag_id,name,category,count\n1,long_hair,0,1\n2,hero,4,1\n3,general,9,1\n4,explicit,9,1\n");
    test::write_file(tagger / "revision.txt", "1");
    fs::copy_file(m / "clip_vision.onnx", clip / "vision_model.onnx");
    fs::copy_file(m / "clip_text.onnx", clip / "text_model.onnx");
    fs::copy_file(m / "clip_tokenizer.json", clip / "tokenizer.json");
    fs::copy_file(m / "clip_config.json", clip / "model_config.json");
    test::write_file(clip / "revision.txt", "1");
    test::write_file(clip / "general_tags.txt", "red\ngreen\nblue\n");
    ai::experts::register_expert_loaders();
  }

  // ASSERT_TRUE needs a void function and leaves only this one, so the calling test carries on
  // after a failed statement. The writer is held until return.
  void exec(const std::string& sql) {
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    auto r = (*w)->exec(sql);
    ASSERT_TRUE(r) << r.error().debug();
  }
  // Adds only the row, never a file. `path` is the folder inside the root and `name` the file in
  // it, so "/sub" and "b.png" mean sub/b.png. A null `root_id` is stored as NULL, which stands for
  // the primary root just as "W" does. Values go into the SQL unescaped and must not contain a
  // single quote.
  void image(const std::string& id, const char* root_id, const char* path, const std::string& name,
             const char* parent = nullptr) {
    exec(fmt::format("INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, fileType, name, path, rootId, "
                     "parentId) VALUES ('{}', 'file', 'c', 'u', 'W', 'image', '{}', '{}', {}, {})",
                     id, name, path, root_id ? fmt::format("'{}'", root_id) : "NULL",
                     parent ? fmt::format("'{}'", parent) : "NULL"));
  }
  static void png(const fs::path& p, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const auto bytes = test::make_png(test::solid_image(16, 16, r, g, b));
    test::write_file(p, std::string(bytes.begin(), bytes.end()));
  }

  // Five images: two of the primary root (one in /sub), one of the second
  // root at the same place as a primary one, one without any file and one
  // that is a FIFO; the folder /sub.
  void fill() {
    exec("INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, name, path) VALUES "
         "('d1', 'directory', 'c', 'u', 'W', 'sub', '/')");
    image("i1", nullptr, "/", "a.png");
    image("i2", "W", "/sub", "b.png", "d1");
    image("i3", "R2", "/", "a.png");
    image("i4", nullptr, "/", "missing.png");
    image("i5", nullptr, "/", "pipe.png");
    // i1 and i3 share folder and name, so colour tells them apart: red in the primary root, green
    // in the second.
    png(root / "a.png", 255, 0, 0);
    png(root / "sub/b.png", 0, 0, 255);
    png(second / "a.png", 0, 255, 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so i5 shows whether a run
    // gets past such an entry.
    ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
  }

  json params(json extra = json::object()) {
    json p = {{"workspaceId", "W"}, {"workspaceRoot", root.string()}, {"dataDir", wsdata.string()},
              {"experts", {"wd", "clip"}}, {"threshold", 0.5}, {"refreshOutdated", false}};
    // Replaces whole top-level keys: passing experts ["wd","ocr"] drops "clip" rather than adding
    // to the default list.
    p.update(extra);
    return p;
  }
  json progress() { return fx.call("ai_get_pipeline_progress").value; }
  // The record once its state is one of `states` (a guard of a minute).
  json wait_state(std::initializer_list<const char*> states) {
    for (int i = 0; i < 6000; ++i) {
      auto p = progress();
      for (auto s : states)
        if (p["state"] == s) return p;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "state stayed " << progress().dump();
    return progress();
  }
  // The running flag is separate from the reported state, so tests wait for it too before starting
  // another run.
  void wait_stopped() {
    for (int i = 0; i < 6000 && ai_state().running->load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(ai_state().running->load());
  }
  // The query must give a row whose first column is not NULL.
  std::int64_t scalar(const std::string& sql) {
    auto r = ws->checkout_reader();
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st && st->step().value());
    return st->get_int64(0).value();
  }
  // An empty result means the column was NULL; a query without any row fails the expectation
  // instead.
  std::optional<std::string> text(const std::string& sql) {
    auto r = ws->checkout_reader();
    auto st = (*r)->prepare(sql);
    EXPECT_TRUE(st && st->step().value());
    auto v = st->get_optional_text(0).value();
    // Copied into an own string so the result does not depend on the statement and reader, which
    // end with this function.
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  }
};

}  // namespace lumora::ai_tagging
