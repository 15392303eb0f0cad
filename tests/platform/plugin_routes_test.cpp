// The plug-in and original-file routes through the loopback server: the
// guard first, then the window's grants and the file scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/plugins.hpp"
#include "platform/transport.hpp"
#include "support/temp_dir.hpp"

namespace lumora {
namespace plugin_routes_test {

namespace fs = std::filesystem;
using nlohmann::json;

// The headless loop, but a host with windows, as the desktop one is: calls
// must then prove their window with its token.
class WindowedLoop final : public platform::Host {
 public:
  // post, on_main_thread, request_exit and run all go to the same inner host: a function posted
  // elsewhere would not reach the loop that is running.
  void post(std::function<void()> fn) override { inner_->post(std::move(fn)); }
  bool on_main_thread() const override { return inner_->on_main_thread(); }
  Status create_window(const platform::WindowConfig&) override { return {}; }
  platform::Window* window(std::string_view) override { return nullptr; }
  // The answer that sets this host apart from the headless one and makes callers prove their label
  // with a window token. No window is really made: create_window reports success and window()
  // finds nothing.
  bool has_windows() const override { return true; }
  Status build_tray(platform::TrayConfig) override { return {}; }
  void set_signal_handler(std::function<void()>) override {}
  void request_exit(int code) override { inner_->request_exit(code); }
  int run(std::function<void(platform::RunEvent&)> on_event) override { return inner_->run(std::move(on_event)); }

 private:
  std::unique_ptr<platform::Host> inner_ = platform::make_headless_host();
};

// A whole server in a temporary folder, with its loop on a thread of its own. Members are built in
// the order declared, and that order matters: root and appdata come from tmp, app is built from
// *host, and dispatcher from reg and app. Moving one above what it uses would read an object that
// is not built yet.
struct Server {
  test::TempDir tmp;
  fs::path root = tmp / "root";
  fs::path appdata = tmp / "appdata";
  std::unique_ptr<platform::Host> host;
  std::shared_ptr<platform::PluginServices> services;
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  std::unique_ptr<platform::Transport> transport;
  std::thread loop;

  // with_plugins set to false leaves the plug-in services unregistered. windowed picks the host;
  // one arm of the choice is converted to the base pointer because both arms need the same type.
  explicit Server(bool with_plugins = true, bool windowed = false)
      : host(windowed ? std::unique_ptr<platform::Host>(std::make_unique<WindowedLoop>()) : platform::make_headless_host()) {
    fs::create_directories(root);
    fs::create_directories(appdata);
    // The space and the '#' would break an unencoded URL path, so this name also tests the
    // encoding on the way in.
    std::ofstream(root / "a b#1.png") << "IMG";
    // Lies beside root and appdata, not within either, so it is the file that the scope has to
    // refuse.
    std::ofstream(tmp / "secret.txt") << "secret";
    if (with_plugins) {
      services = std::make_shared<platform::PluginServices>();
      services->app = &app;
      // The application folder is given as a fixed list, the content roots through a callback. The
      // callback captures this Server, so the scope must not be asked once the Server is gone.
      services->scope = std::make_shared<platform::FileScope>(std::vector<fs::path>{appdata},
                                                              [this] { return std::vector<fs::path>{root}; });
      app.states().manage(services);
    }
    transport = std::make_unique<platform::Transport>(app, dispatcher);
    EXPECT_TRUE(transport->start().ok());
    loop = std::thread([this] { host->run([](platform::RunEvent&) {}); });
  }
  ~Server() {
    // The exit is requested from within the loop, which lets run() return. Joining without it
    // would wait forever, and leaving the thread unjoined would end the process. The transport is
    // stopped once the loop has ended.
    host->post([this] { host->request_exit(0); });
    loop.join();
    transport->stop();
  }
  // Sends one call as the given window. The session token and the window token are separate
  // proofs: token set to false leaves out the first header, and an empty window_token leaves out
  // the second altogether instead of sending it blank.
  httplib::Result post(const std::string& path, const json& body, const std::string& label = "main",
                       bool token = true, const std::string& window_token = "") {
    httplib::Client c("127.0.0.1", transport->port());
    httplib::Headers h{{"X-Lumora-Window", label}};
    if (token) h.emplace("X-Lumora-Token", transport->token());
    if (!window_token.empty()) h.emplace("X-Lumora-Window-Token", window_token);
    return c.Post(path.c_str(), h, body.dump(), "application/json");
  }
  httplib::Result get(const std::string& path) {
    httplib::Client c("127.0.0.1", transport->port());
    return c.Get(path.c_str(), httplib::Headers{{"X-Lumora-Token", transport->token()}});
  }
};

// Percent-encodes byte by byte, so "a b#1.png" becomes "a%20b%231.png". A '/' turns into %2F,
// which makes a whole file path one segment of the URL.
std::string encode_component(const std::string& s) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum must not be given a negative value and the shift by 4 has to stay
  // within the 16 hex digits for bytes above 0x7F.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

// Runs on the headless host, where the label is accepted without a window token. The statuses tell
// the stages apart: 400 for a malformed label, 404 for an unknown operation, 403 for a path
// outside the scope, and 401 when the session token is missing.
TEST(PluginRoutes, AnswerByGrantAndScope) {
  Server s;
  const std::string inside = (s.root / "a b#1.png").string();
  struct Case {
    const char* path;
    json body;
    const char* label;
    int status;
  };
  const Case cases[] = {
      {"/plugin/fs/exists", {{"path", inside}}, "main", 200},
      {"/plugin/fs/exists", {{"path", inside}}, "viewer-7", 200},
      {"/plugin/fs/read_text_file", {{"path", (s.tmp / "secret.txt").string()}}, "main", 403},
      {"/plugin/fs/nothing", json::object(), "main", 404},
      {"/plugin/fs/exists", {{"path", inside}}, "bad label!", 400},
  };
  for (const auto& c : cases) {
    auto r = s.post(c.path, c.body, c.label);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.label << " " << r->body;
  }
  auto r = s.post("/plugin/fs/exists", {{"path", inside}}, "main", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

// Runs with a host that has windows. Each token is issued for one label, and the label header is
// believed when the token sent with it belongs to that same label.
TEST(PluginRoutes, AWindowIsWhoItsTokenSays) {
  Server s(true, true);
  const std::string inside = (s.root / "a b#1.png").string();
  const std::string main_token = platform::window_tokens(s.app).issue("main");
  const std::string viewer_token = platform::window_tokens(s.app).issue("viewer-7");
  struct Case {
    const char* what;
    const char* path;
    const char* label;
    std::string token;
    int status;
    const char* says;
  };
  // Two different refusals share the status 403, so each row also gives words to look for: a
  // proven viewer is told what its window may not do, while a label that does not fit its token is
  // not trusted at all.
  const Case cases[] = {
      {"main", "/plugin/fs/exists", "main", main_token, 200, "true"},
      {"a viewer, its own grant", "/plugin/fs/exists", "viewer-7", viewer_token, 200, "true"},
      {"a viewer token asking for a main-only grant", "/plugin/process/restart", "viewer-7", viewer_token, 403,
       "process/restart not allowed on window viewer-7"},
      {"a viewer with a forged label header", "/plugin/process/restart", "main", viewer_token, 403,
       "cannot be trusted"},
      {"a label header without a token", "/plugin/process/restart", "main", "", 403, "cannot be trusted"},
      {"an unknown token", "/plugin/process/restart", "main", std::string(64, 'f'), 403, "cannot be trusted"},
  };
  for (const auto& c : cases) {
    auto r = s.post(c.path, {{"path", inside}}, c.label, true, c.token);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    EXPECT_NE(r->body.find(c.says), std::string::npos) << c.what << ": " << r->body;
  }
  // The window token never stands in for the session token.
  auto r = s.post("/plugin/fs/exists", {{"path", inside}}, "main", false, main_token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

// Commands and event streams are routed by window label too, so with
// windows open the label needs its token as well.
TEST(PluginRoutes, CommandsAndEventsProveTheirWindow) {
  Server s(true, true);
  const std::string main_token = platform::window_tokens(s.app).issue("main");
  const std::string viewer_token = platform::window_tokens(s.app).issue("viewer-7");
  struct Case {
    const char* what;
    const char* label;
    std::string token;
    int status;  // 404: through the guard to the (empty) registry
  };
  const Case cases[] = {
      {"main with its token", "main", main_token, 404},
      {"a viewer with its token", "viewer-7", viewer_token, 404},
      {"a viewer claiming main", "main", viewer_token, 403},
      {"no window token", "main", "", 403},
  };
  // Every row is tried on two routes, first as a command and then as an event stream, so both have
  // to apply the same check.
  for (const auto& c : cases) {
    auto r = s.post("/ipc/get_system_info", json::object(), c.label, true, c.token);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    httplib::Client client("127.0.0.1", s.transport->port());
    // Stays 0 if no response arrives, which matches neither expected status.
    int status = 0;
    // The event stream takes its label and window token from the query, not from headers as the
    // command does; the session token is still sent as a header.
    std::string path = std::string("/events?label=") + c.label + (c.token.empty() ? "" : "&windowToken=" + c.token);
    // An event stream does not end by itself, so the handler takes the status and returns false to
    // cancel. The request then counts as failed, which is why the status is read inside the
    // handler and not from the result.
    client.Get(path.c_str(), httplib::Headers{{"X-Lumora-Token", s.transport->token()}},
               [&](const httplib::Response& res) {
                 status = res.status;
                 return false;  // the headers are enough; leave the stream
               },
               [](const char*, size_t) { return false; });
    // The two routes show success differently: a command that passes the guard finds an empty
    // registry and gets 404, while the stream opens with 200. Both refuse with 403.
    EXPECT_EQ(status, c.status == 404 ? 200 : 403) << c.what;
  }
}

// On the headless host the label "main" needs no window token, and the 422 comes from the
// operation itself. A viewer with a valid token of its own is still held to the viewer's grants
// and gets 403.
TEST(PluginRoutes, InABrowserTheSessionsPageIsMain) {
  Server s;
  // It reaches the operation (no restart in this run), not the grant refusal.
  auto r = s.post("/plugin/process/restart", json::object(), "main");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422) << r->body;
  const std::string viewer_token = platform::window_tokens(s.app).issue("viewer-7");
  r = s.post("/plugin/process/restart", json::object(), "viewer-7", true, viewer_token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403) << r->body;
}

TEST(PluginRoutes, OriginalFilesByRealPath) {
  Server s;
  auto ok = s.get("/original/" + encode_component((s.root / "a b#1.png").string()));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "IMG");
  // The three bytes in the file are no real image, so the type cannot have been taken from the
  // content.
  EXPECT_EQ(ok->get_header_value("Content-Type"), "image/png");

  fs::create_symlink(s.tmp / "secret.txt", s.root / "link.png");
  // The link and the ".." path both begin inside the root but lead to the file outside it, so a
  // check on the text of the path alone would let them through. The scope has to judge where the
  // path ends up.
  for (const fs::path& p : {s.tmp / "secret.txt", s.root / "link.png", s.root / ".." / "secret.txt"}) {
    auto r = s.get("/original/" + encode_component(p.string()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << p;
    // The word is both the file's content and part of its name, so the refusal may not give away
    // the bytes or repeat the resolved path.
    EXPECT_EQ(r->body.find("secret"), std::string::npos);
  }
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The interface's file operations never replace, move or delete lumora's own
// files in a content root, data folder or the application folder, not even
// under a save-dialog answer (a canvas exported as "lumora-db.sqlite").
TEST(PluginRoutes, LumorasOwnFilesAreNeitherReplacedNorRemoved) {
  // The files get short known contents so that a partial or replaced write shows up when they are
  // read back after the refusals.
  Server s;
  std::ofstream(s.root / "lumora-db.sqlite") << "DB";
  std::ofstream(s.appdata / "save.sqlite") << "SAVE";
  std::ofstream(s.appdata / "session.lock") << "LOCK";
  fs::create_directories(s.root / "lumora-thumbnails");
  const fs::path db = s.root / "lumora-db.sqlite";
  const fs::path save = s.appdata / "save.sqlite";
  const std::string png = (s.root / "a b#1.png").string();
  // A save-dialog answer onto the database grants no way past the refusal.
  ASSERT_TRUE(s.services->scope->grant(db, platform::GrantKind::SaveTarget));
  struct Case {
    const char* op;
    json args;
    const char* name;  // the file the refusal names
  };
  // The rows cover files that exist and names that do not exist yet, a database side file, and a
  // name differing only in case. Rename is tried with the protected file as source and as target,
  // because moving it away loses it just as overwriting does. The last field is the name as the
  // caller wrote it.
  const Case cases[] = {
      {"write_file", {{"path", db.string()}, {"data", "AA=="}}, "lumora-db.sqlite"},
      {"write_file", {{"path", (s.root / "lumora-db.sqlite-wal").string()}, {"data", "AA=="}}, "lumora-db.sqlite-wal"},
      {"write_file", {{"path", (s.root / "LUMORA-DB.sqlite").string()}, {"data", "AA=="}}, "LUMORA-DB.sqlite"},
      {"write_text_file", {{"path", save.string()}, {"contents", "{}"}}, "save.sqlite"},
      {"write_text_file", {{"path", (s.appdata / "import-queue.json").string()}, {"contents", "[]"}}, "import-queue.json"},
      {"write_text_file", {{"path", (s.root / ".lumora-fingerprint.json").string()}, {"contents", "{}"}}, ".lumora-fingerprint.json"},
      {"write_file_begin", {{"path", db.string()}}, "lumora-db.sqlite"},
      {"write_file_begin", {{"path", save.string()}}, "save.sqlite"},
      {"remove", {{"path", save.string()}}, "save.sqlite"},
      {"remove", {{"path", (s.appdata / "session.lock").string()}}, "session.lock"},
      {"remove", {{"path", (s.root / "lumora-thumbnails").string()}, {"recursive", true}}, "lumora-thumbnails"},
      {"rename", {{"oldPath", png}, {"newPath", db.string()}}, "lumora-db.sqlite"},
      {"rename", {{"oldPath", db.string()}, {"newPath", (s.root / "old.sqlite").string()}}, "lumora-db.sqlite"},
      {"rename_many", {{"pairs", json::array({{{"from", png}, {"to", (s.appdata / "server-port.txt").string()}}})}}, "server-port.txt"},
      {"copy_file", {{"fromPath", png}, {"toPath", save.string()}}, "save.sqlite"},
  };
  for (const auto& c : cases) {
    auto r = s.post(std::string("/plugin/fs/") + c.op, c.args);
    ASSERT_TRUE(r) << c.op;
    EXPECT_EQ(r->status, 403) << c.op << " " << c.args.dump() << " " << r->body;
    // The body is a JSON string, so the quotes around the name arrive escaped; the text searched
    // for holds a backslash before each quote.
    EXPECT_NE(r->body.find(std::string("\\\"") + c.name + "\\\" is one of lumora's own files"), std::string::npos)
        << c.op << " " << r->body;
  }
  EXPECT_EQ(file_text(db), "DB");
  EXPECT_EQ(file_text(save), "SAVE");
  // The full listing proves several things at once: nothing was removed, the picture was not
  // renamed away, and no new or temporary file was left by a refused call.
  EXPECT_EQ(names_in(s.root), (std::vector<std::string>{"a b#1.png", "lumora-db.sqlite", "lumora-thumbnails"}));
  EXPECT_EQ(names_in(s.appdata), (std::vector<std::string>{"save.sqlite", "session.lock"}));
  // A refused write_file_begin must not leave a write open behind it.
  EXPECT_EQ(s.services->writes->open_count(), 0u);

  // What lies inside those folders of lumora's own, a subfolder's file of the
  // same name, and names that only resemble ours stay the interface's to write.
  const Case allowed[] = {
      {"mkdir", {{"path", (s.root / "lumora-thumbnails").string()}, {"recursive", true}}, ""},
      {"write_file", {{"path", (s.root / "lumora-thumbnails" / "c.jpg").string()}, {"data", "AA=="}}, ""},
      {"write_file", {{"path", (s.root / "board.lumora-canvas").string()}, {"data", "AA=="}}, ""},
      {"mkdir", {{"path", (s.root / "sub").string()}}, ""},
      {"write_file", {{"path", (s.root / "sub" / "lumora-db.sqlite").string()}, {"data", "AA=="}}, ""},
      {"remove", {{"path", (s.root / "sub" / "lumora-db.sqlite").string()}}, ""},
  };
  // The order of the rows matters: "sub" is made before a file is written into it, and that file
  // is written before it is removed. The first row makes a folder that already exists, which
  // recursive has to allow.
  for (const auto& c : allowed) {
    auto r = s.post(std::string("/plugin/fs/") + c.op, c.args);
    ASSERT_TRUE(r) << c.op;
    EXPECT_EQ(r->status, 200) << c.op << " " << c.args.dump() << " " << r->body;
  }
}

// A piece refused for its arguments (an offset given as text) drops the
// write: the commit that follows lands nothing, and no sibling is left.
TEST(PluginRoutes, ARefusedPieceDropsItsWrite) {
  Server s;
  const fs::path target = s.root / "board.png";
  struct Case {
    const char* name;
    json piece;
  };
  // The first piece sent below carries 3 bytes as 4 base64 characters, so offset 3 would be the
  // right place for the next one. Each row departs from that in one respect: the offset is text,
  // missing or negative, or the data is missing.
  const Case cases[] = {
      {"an offset as text", {{"offset", "3"}, {"data", "ZGVm"}}},
      {"no offset", {{"data", "ZGVm"}}},
      {"a negative offset", {{"offset", -3}, {"data", "ZGVm"}}},
      {"no data", {{"offset", 3}}},
  };
  for (const auto& c : cases) {
    auto begun = s.post("/plugin/fs/write_file_begin", {{"path", target.string()}});
    ASSERT_TRUE(begun);
    ASSERT_EQ(begun->status, 200) << begun->body;
    const std::string id = json::parse(begun->body);
    // A good piece goes first, so there are bytes on hand that a later commit could wrongly land
    // as a shortened file.
    auto first = s.post("/plugin/fs/write_file_piece", {{"id", id}, {"offset", 0}, {"data", "YWJj"}});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    json piece = c.piece;
    piece["id"] = id;
    auto refused = s.post("/plugin/fs/write_file_piece", piece);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422) << c.name;
    // The commit must fail as well, although its own arguments are in order: the refused piece has
    // already ended the write with this id.
    auto commit = s.post("/plugin/fs/write_file_commit", {{"id", id}});
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->status, 422) << c.name << " " << commit->body;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    // The target does not exist and the listing shows just the original picture, so the dropped
    // write took its temporary file with it.
    EXPECT_EQ(names_in(s.root), (std::vector<std::string>{"a b#1.png"})) << c.name;
  }
  // Checked after all four rounds, so one write left open in any of them would show.
  EXPECT_EQ(s.services->writes->open_count(), 0u);
}

// Without the plug-in services the operation route does not exist and gives 404. The original-file
// route still answers but has no scope to allow a path, so it refuses with 403 and does not fall
// back to serving the file.
TEST(PluginRoutes, AbsentBeforeSetup) {
  Server s(false);
  auto r = s.post("/plugin/fs/exists", {{"path", "/"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  auto o = s.get("/original/%2Fetc%2Fpasswd");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, 403);
}

}  // namespace plugin_routes_test
}  // namespace lumora
