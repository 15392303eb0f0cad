// Every command that takes a file or folder path from the interface, fed a
// folder, a FIFO, a symlink loop and a device through the real server: each must
// answer within a second. A path handed to a library that reads it as a
// stream (or an open that waits for a FIFO's writer) would block the main
// thread and with it every synchronous command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "backup/relocate.hpp"
#include "backup/relocate_gate.hpp"
#include "db/states.hpp"
#include "intake/clipboard_command.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "thumbnail/route.hpp"

namespace lumora {
namespace {

using Server = test::TestServer;

bool names_a_path(const std::string& p) {
  auto ends = [&](std::string_view tail) { return p.size() > tail.size() && p.ends_with(tail); };
  return p == "path" || p == "paths" || p == "dir" || ends("Path") || ends("Root") || ends("Dir");
}

// Rows of the manifest whose parameters name a file or folder path (or a
// list of them, "paths"), with whether the row also takes a workspaceId.
struct PathCommand {
  std::vector<std::string> params;
  bool workspace_id = false;
};
std::map<std::string, PathCommand> path_commands() {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/tests/dispatch/command_manifest.txt");
  std::map<std::string, PathCommand> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string name, mode, area, param;
    row >> name >> mode >> area;
    PathCommand c;
    while (row >> param) {
      if (param.find(':') != std::string::npos) continue;
      if (names_a_path(param)) c.params.push_back(param);
      if (param == "workspaceId") c.workspace_id = true;
    }
    if (!c.params.empty()) out[name] = std::move(c);
  }
  return out;
}

// The four hostile paths, made afresh in `at` (a command may have removed
// or replaced one). The device is reached through a link of our own, so a
// command that deletes or renames what it is given touches only the link.
std::vector<std::string> make_hostile(const std::filesystem::path& at) {
  std::error_code ec;
  std::filesystem::remove_all(at, ec);
  std::filesystem::create_directories(at / "folder.heic");
  EXPECT_EQ(::mkfifo((at / "pipe.jpg").c_str(), 0600), 0);
  std::filesystem::create_symlink(at / "loop-b.png", at / "loop-a.png");
  std::filesystem::create_symlink(at / "loop-a.png", at / "loop-b.png");
  std::filesystem::create_symlink("/dev/zero", at / "zero.jpg");
  return {(at / "folder.heic").string(), (at / "pipe.jpg").string(), (at / "loop-a.png").string(),
          (at / "zero.jpg").string()};
}

TEST(HostilePaths, EveryPathTakingCommandAnswersWithinASecond) {
  test::TempDir dir;
  Server s;
  // The clipboard commands act for a linked application: linked, the image
  // copy opens its path before it looks for a clipboard.
  intake::link_clipboard_app(*s.app);
  const auto commands = path_commands();
  ASSERT_GT(commands.size(), 50u);
  std::size_t called = 0;
  std::set<std::string> tried;
  for (const auto& [name, command] : commands) {
    if (!s.reg.find(name)) continue;  // not built yet
    tried.insert(name);
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string path = make_hostile(dir.path() / "h")[i];
      nlohmann::json args = nlohmann::json::object();
      for (const auto& p : command.params) args[p] = p == "paths" ? nlohmann::json::array({path}) : nlohmann::json(path);
      if (command.workspace_id) args["workspaceId"] = "hostile";
      const auto start = std::chrono::steady_clock::now();
      const int status = s.call(name, args);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      EXPECT_NE(status, 0) << name << " " << path << ": no answer";
      EXPECT_LT(ms, 1000) << name << " " << path;
      ++called;
    }
  }
  EXPECT_GT(called, 200u);
  EXPECT_TRUE(tried.count("capture"));
  EXPECT_TRUE(tried.count("copy_image_to_clipboard"));
  EXPECT_TRUE(tried.count("db_import_eagle_library_streaming"));
  EXPECT_TRUE(tried.count("db_peek_allusion_backup"));
  EXPECT_TRUE(tried.count("db_import_allusion_backup_streaming"));
  EXPECT_TRUE(tried.count("ai_tag_entities"));
  // Nothing was left blocking the main thread.
  EXPECT_EQ(s.call("get_system_info", nlohmann::json::object()), 200);
}

// The data-folder move's paths (`newDataDir`, `dir`) past the state checks
// the bare server stops them at: a real profile with the workspace to move.
// Each answers at once and the workspace's data stays where it is.
TEST(HostilePaths, DataFolderMoveTargetsAnswerWithinASecond) {
  test::TempDir dir;
  Server s;
  auto& states = s.app->states();
  states.emplace<db::ProfileDbState>();
  states.emplace<db::WorkspaceDbState>();
  states.emplace<backup::RelocateGate>();
  states.emplace<backup::RelocateCancelState>();
  const std::filesystem::path data = dir.path() / "data";
  std::filesystem::create_directories(data);
  {
    auto ws = db::WorkspaceDb::open(data / "lumora-db.sqlite");
    ASSERT_TRUE(ws);
    auto profile = db::WorkspaceDb::open(dir.path() / "save.sqlite");
    ASSERT_TRUE(profile);
    test::insert_workspace(**profile, {.id = "hostile", .rootPath = (dir.path() / "root").string(),
                                       .dataPath = data.string(), .pipelineState = "done"});
    *states.get<db::ProfileDbState>()->cell->lock() = *profile;
  }
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"db_relocate_workspace_data", "newDataDir"}, {"db_cleanup_relocate_target", "dir"},
      {"db_relocate_marker_present", "dir"}};
  for (const auto& [name, param] : calls) {
    // An empty folder is a fine place to move to: the move is for the other three.
    for (std::size_t i = name == "db_relocate_workspace_data" ? 1 : 0; i < 4; ++i) {
      const std::string path = make_hostile(dir.path() / "h")[i];
      nlohmann::json args = {{param, path}};
      if (name == "db_relocate_workspace_data") {
        args["workspaceId"] = "hostile";
        args["copyThumbnails"] = true;
      }
      const auto start = std::chrono::steady_clock::now();
      const int status = s.call(name, args);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      EXPECT_NE(status, 0) << name << " " << path << ": no answer";
      EXPECT_LT(ms, 1000) << name << " " << path;
      EXPECT_TRUE(std::filesystem::exists(data / "lumora-db.sqlite")) << name << " " << path;
    }
  }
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

// Special files named like thumbnails inside a served thumbnail folder: the
// route answers at once and never holds a server thread on an open or read.
TEST(HostilePaths, ThumbnailRouteRefusesSpecialFilesAtOnce) {
  test::TempDir dir;
  const std::filesystem::path thumbs = dir.path() / "data" / "lumora-thumbnails";
  std::filesystem::create_directories(thumbs / "ab");
  thumbnail::set_thumb_folder_provider([thumbs] { return std::vector<std::filesystem::path>{thumbs}; });
  Server s;
  struct Case {
    const char* what;
    std::string name;
    int status;
  };
  std::vector<Case> cases = {{"folder", "ab/folder.webp", 404},
                             {"FIFO", "ab/pipe.webp", 404},
                             {"symlink loop", "ab/loop-a.webp", 404},
                             {"file past the cap", "ab/huge.webp", 404}};
  std::filesystem::create_directories(thumbs / "ab" / "folder.webp");
  ASSERT_EQ(::mkfifo((thumbs / "ab" / "pipe.webp").c_str(), 0600), 0);
  std::filesystem::create_symlink(thumbs / "ab" / "loop-b.webp", thumbs / "ab" / "loop-a.webp");
  std::filesystem::create_symlink(thumbs / "ab" / "loop-a.webp", thumbs / "ab" / "loop-b.webp");
  std::filesystem::resize_file((std::ofstream(thumbs / "ab" / "huge.webp"), thumbs / "ab" / "huge.webp"),
                               thumbnail::MAX_THUMB_FILE_BYTES + 1);
  // A device node needs the right to make one; a link to one leads out of
  // the folder, which the route refuses before any open.
  if (::mknod((thumbs / "ab" / "zero.webp").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0)
    cases.push_back({"device", "ab/zero.webp", 404});
  std::filesystem::create_symlink("/dev/zero", thumbs / "ab" / "dev-link.webp");
  cases.push_back({"link to a device", "ab/dev-link.webp", 403});
  {
    std::ofstream(thumbs / "ab" / "cap.webp", std::ios::binary);
    std::filesystem::resize_file(thumbs / "ab" / "cap.webp", thumbnail::MAX_THUMB_FILE_BYTES);
  }
  cases.push_back({"file of exactly the cap", "ab/cap.webp", 200});

  for (const auto& c : cases) {
    httplib::Client client("127.0.0.1", s.transport->port());
    client.set_read_timeout(30, 0);
    const std::string target = "/thumb/" + httplib::detail::encode_query_param((thumbs / c.name).string());
    const auto start = std::chrono::steady_clock::now();
    auto r = client.Get(target.c_str(), {{"X-Lumora-Token", s.transport->token()}});
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    if (c.status != 200) {
      EXPECT_LT(ms, 1000) << c.what;
    }
  }
  EXPECT_EQ(s.call("get_system_info", nlohmann::json::object()), 200);
  thumbnail::set_thumb_folder_provider({});
}

}  // namespace
}  // namespace lumora
