// Drops from another program onto a window's drop target under a real X
// server: the drag is started in a small window of another process
// (lumora_drag_source) and driven by xdotool through XTest, so every type
// arrives as the toolkit's own selection data, asynchronously, after the
// leave that precedes each drop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.hpp"
#include "intake/drop_handler.hpp"
#include "platform/app.hpp"
#include "platform/events.hpp"
#include "platform/file_scope.hpp"
#include "platform/gtk/gtk_intake.hpp"
#include "platform/plugins.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace lumora {
namespace {

namespace fs = std::filesystem;
using platform::EventHub;

// Passes everything on to the window's handler and keeps what came.
struct RecordingSink final : platform::DropSink {
  explicit RecordingSink(std::shared_ptr<platform::DropSink> inner) : inner(std::move(inner)) {}
  bool enter(const std::vector<std::string>& types) override {
    offered = types;
    return inner->enter(types);
  }
  void leave() override {
    ++leaves;
    inner->leave();
  }
  void drop(const std::map<std::string, std::string>& d) override {
    data = d;
    dropped = true;
    inner->drop(d);
  }
  std::shared_ptr<platform::DropSink> inner;
  std::vector<std::string> offered;
  std::map<std::string, std::string> data;
  int leaves = 0;
  bool dropped = false;
};

// Runs the main loop until `done` or the deadline; false on the deadline.
bool iterate_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The drop target's window, a drag source of another process beside it,
// and the events the handler sends.
class DragFixture {
 public:
  test::TempDir dir;
  test::FakeHost host;
  platform::App app{host, app::build_generated_context()};
  std::shared_ptr<EventHub::Subscriber> events = app.events().subscribe("main");
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  std::unique_ptr<platform::DropTargets> targets;
  std::shared_ptr<RecordingSink> sink;

  DragFixture() {
    // No accessibility bus under Xvfb: without this GTK keeps trying to reach it.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    gtk_init_check(nullptr, nullptr);
    app.states().emplace<platform::PluginServices>();
    auto& services = *app.states().get<platform::PluginServices>();
    services.app = &app;
    services.scope = std::make_shared<platform::FileScope>(std::vector<fs::path>{dir.path() / "own"},
                                                           [] { return std::vector<fs::path>{}; });
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    gtk_window_move(GTK_WINDOW(window), 400, 100);
    view = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    // As the web view does: a destination that decides everything itself.
    gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    gtk_widget_show_all(window);
    iterate_until([&] { return gtk_widget_get_mapped(window); }, std::chrono::seconds(5));
    targets = platform::gtk::make_gtk_drop_targets([this](const std::string& label) {
      return label == "main" ? view : nullptr;
    });
  }
  ~DragFixture() {
    targets.reset();
    gtk_widget_destroy(window);
    while (g_main_context_iteration(nullptr, FALSE)) {}
  }

  void install() {
    sink = std::make_shared<RecordingSink>(std::make_shared<intake::WindowDropHandler>(app, std::nullopt));
    ASSERT_TRUE(targets->install("main", sink));
  }

  fs::path file(const std::string& name, const std::string& bytes = "x") {
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    return dir.path() / name;
  }

  // Drags from a window offering these types onto the target and drops.
  // False when the drop did not arrive in `tries` drags (real input on a
  // loaded machine can lose a motion the toolkit waits for).
  bool drag(const std::vector<std::pair<std::string, std::string>>& offers, int tries = 3) {
    for (int i = 0; i < tries; ++i)
      if (drag_once(offers)) return true;
    return false;
  }
  bool drag_once(const std::vector<std::pair<std::string, std::string>>& offers) {
    install();
    const fs::path ready = dir.path() / "source-ready";
    fs::remove(ready);
    std::vector<std::string> args = {LUMORA_DRAG_SOURCE, ready.string(), "20", "20"};
    int n = 0;
    for (const auto& [type, bytes] : offers) {
      args.push_back(type);
      args.push_back(file("offer-" + std::to_string(n++), bytes).string());
    }
    const pid_t source = spawn(args);
    if (source <= 0) return false;
    const bool up = iterate_until([&] { return fs::exists(ready); }, std::chrono::seconds(30));
    std::atomic<bool> driven{false};
    std::thread driver([&] {
      if (up)
        (void)std::system(
            "xdotool mousemove 70 70 sleep 0.2 mousedown 1 sleep 0.2 mousemove 90 90 sleep 0.2 "
            "mousemove 300 200 sleep 0.2 mousemove 500 200 sleep 0.3 mousemove 520 220 sleep 0.3 mouseup 1");
      driven = true;
    });
    // A refused drag drops nothing: wait a little past the release only.
    const bool arrived = up && iterate_until([&] { return driven.load() || sink->dropped; }, std::chrono::seconds(15)) &&
                         iterate_until([&] { return sink->dropped; }, std::chrono::seconds(3));
    driver.join();
    // The leave that came before the drop is served on an idle turn.
    iterate_until([] { return false; }, std::chrono::seconds(0));
    ::kill(source, SIGTERM);
    int status = 0;
    ::waitpid(source, &status, 0);
    return arrived;
  }

  std::vector<std::string> frames() {
    std::vector<std::string> out;
    while (auto f = EventHub::next_frame(*events, 0)) out.push_back(*f);
    return out;
  }
};

std::string ev(const std::string& name, const std::string& data) { return "event: " + name + "\ndata: " + data + "\n\n"; }

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(DesktopDrop, AFileDraggedFromAnotherProgramIsGrantedAndSent) {
  if (!have_display()) GTEST_SKIP() << "no X server";
  DragFixture f;
  const fs::path a = fs::canonical(f.file("a b.png"));
  fs::create_symlink(a, f.dir.path() / "link.png");
  const std::string list = "# a comment\r\nfile://" + f.dir.path().string() + "/a%20b.png\r\n\r\nfile://" +
                           f.dir.path().string() + "/link.png\r\nfile://otherhost" + a.string() + "\r\n";
  ASSERT_TRUE(f.drag({{"text/uri-list", list}, {"text/plain", "not a link"}}))
      << "no drop arrived: XTest could not drive the drag";
  EXPECT_EQ(f.sink->data.at("text/uri-list"), list);
  EXPECT_EQ(f.sink->data.at("text/plain"), "not a link");
  EXPECT_EQ(f.sink->offered, (std::vector<std::string>{"text/uri-list", "text/plain"}));
  // The link is its real path, once; the other host's file is refused.
  const std::string want = "{\"paths\":[\"" + a.string() + "\",\"" + a.string() + "\"]}";
  auto got = f.frames();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), ev("drag-hover", R"({"active":true})"));
  EXPECT_EQ(got.back(), ev("drop-files", want));
  EXPECT_TRUE(f.app.states().get<platform::PluginServices>()->scope->check(a.string(), platform::FileAccess::Original));
}

// Each row: what the other program offers, and the event the drop gives.
struct DropRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> offers;
  std::string event, data;
};

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(DesktopDrop, EachTypeArrivesThroughTheTargetAndDecides) {
  if (!have_display()) GTEST_SKIP() << "no X server";
  const std::vector<DropRow> rows = {
      {"web image in html",
       {{"text/html", R"x(<p>x</p><img src="javascript:alert(1)"><img src="/rel.png"><img src="https://example.com/p.png">)x"}},
       "drop-url",
       R"({"url":"https://example.com/p.png"})"},
      {"html without an image falls back to the link",
       {{"text/html", "<b>none</b>"}, {"text/x-moz-url", utf16le("https://example.com/page\nA title")}},
       "drop-url",
       R"({"url":"https://example.com/page"})"},
      {"link in utf-16 without a title", {{"text/x-moz-url", utf16le("https://example.com/i.jpg")}}, "drop-url",
       R"({"url":"https://example.com/i.jpg"})"},
      {"netscape link", {{"_NETSCAPE_URL", "https://example.com/n.gif\ntitle"}}, "drop-url",
       R"({"url":"https://example.com/n.gif"})"},
      {"plain text link", {{"text/plain;charset=utf-8", "https://example.com/t.webp"}}, "drop-url",
       R"({"url":"https://example.com/t.webp"})"},
      {"bad uri list and a javascript link", {{"text/uri-list", "file:///%zz\r\nfile:///no/such\r\n"},
                                              {"text/plain", "javascript:alert(1)"}},
       "drop-files", R"({"paths":[]})"},
  };
  DragFixture f;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(f.drag(row.offers)) << "no drop arrived: XTest could not drive the drag";
    for (const auto& [type, bytes] : row.offers) EXPECT_EQ(f.sink->data.at(type), bytes);
    auto got = f.frames();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(), ev(row.event, row.data));
    EXPECT_EQ(got[got.size() - 2], ev("drag-hover", R"({"active":false})"));
  }
}

TEST(DesktopDrop, ADragOfNoReadableTypeIsRefused) {
  if (!have_display()) GTEST_SKIP() << "no X server";
  DragFixture f;
  EXPECT_FALSE(f.drag({{"application/x-other", "bytes"}}, 1));
  EXPECT_FALSE(f.sink->dropped);
  EXPECT_EQ(f.sink->offered, std::vector<std::string>{"application/x-other"});
  EXPECT_TRUE(f.frames().empty());
}

}  // namespace
}  // namespace lumora
