#include "app/lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "thumbnail/batch_route.hpp"
#include "thumbnail/rendition.hpp"
#include "thumbnail/route.hpp"
#include "dispatch/dispatcher.hpp"
#include "base/log.hpp"
#include "base/mutex.hpp"
#include "platform/assets.hpp"
#include "platform/color_scheme.hpp"
#include "platform/desktop_facilities.hpp"
#include "platform/fatal_hook.hpp"
#include "platform/interface_state.hpp"
#include "platform/paths.hpp"
#include "platform/plugins.hpp"
#include "platform/single_instance.hpp"
#include "platform/transport.hpp"
#include "local_server/mod.hpp"
#include "app/setup.hpp"
#include "app/shell.hpp"

namespace lumora::app {

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8u * 1024 * 1024;

struct Options {
  bool serve = false;
  bool exit_on_eof = false;
  bool help = false;
  bool version = false;
  std::string unknown;  // the first option the program does not take
};

// The user's options, one line each. --exit-on-eof (the test harnesses'
// way to end a serving child with its input) is taken but not listed.
constexpr const char* USAGE =
    "Usage: lumora [OPTION]...\n"
    "\n"
    "  --serve      run without a window: serve the interface on this machine only and print its address\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n";

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--serve") o.serve = true;
    else if (a == "--exit-on-eof") o.exit_on_eof = true;
    else if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--version") o.version = true;
    else if (a.size() > 1 && a[0] == '-' && o.unknown.empty()) o.unknown = std::string(a);
  }
  return o;
}

// The generated context is built on a thread with an 8 MiB stack.
platform::AppContext build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
  platform::AppContext ctx;
  pthread_t t;
  auto body = [](void* p) -> void* {
    pthread_setname_np(pthread_self(), "lumora-context");
    *static_cast<platform::AppContext*>(p) = build_generated_context();
    return nullptr;
  };
  int rc = pthread_create(&t, &attr, body, &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  pthread_join(t, nullptr);
  return ctx;
}

}  // namespace

int run(int argc, char** argv) {
  platform::install_fatal_hook();
  // A folder that does not exist: libheif then loads no plug-ins from disk.
  setenv("LIBHEIF_PLUGIN_PATH", "/__no_heif_plugins__", 1);

  // Answered before anything starts: no data folder, no server, no window.
  Options opts = parse_options(argc, argv);
  if (!opts.unknown.empty()) {
    std::fprintf(stderr, "lumora: unknown option '%s'\n%s", opts.unknown.c_str(), USAGE);
    return 2;
  }
  if (opts.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (opts.version) {
    std::printf("lumora %s\n", LUMORA_VERSION);
    return 0;
  }
  platform::AppContext context = build_context_on_big_stack();

  auto data_dir = platform::resolve_app_data_dir(context.identifier);
  if (!data_dir) {
    std::fprintf(stderr, "Failed to get app data dir: %s\n", data_dir.error().c_str());
    return 1;
  }

  // The host comes first so a second start can reach the loop of the first.
  std::unique_ptr<platform::Host> host;
  if (!opts.serve) {
    auto desktop = platform::make_desktop_host(argc, argv);
    if (desktop) host = std::move(desktop).value();
    else opts.serve = true;  // no display: the same back end, headless
  }
  if (!host) host = platform::make_headless_host();

  platform::App app(*host, std::move(context));

  platform::SecondStart self;
  for (int i = 0; i < argc; ++i) self.args.emplace_back(argv[i]);
  if (char cwd[4096]; getcwd(cwd, sizeof cwd)) self.cwd = cwd;
  auto instance = platform::SingleInstance::acquire(
      *data_dir, self, [&app](platform::SecondStart) { app.host().post([&app] { on_second_instance(app); }); });
  if (!instance) {
    std::fprintf(stderr, "lumora: %s\n", instance.error().c_str());
    return 1;
  }
  if (instance->first == platform::SingleInstance::Outcome::HandedOver) return 0;

  log::Settings ls;
  // In serve mode standard output carries only the serving line.
  ls.console = opts.serve ? log::Console::Stderr : log::Console::Stdout;
  if (auto logdir = app.app_log_dir()) ls.dir = *logdir;
  if (auto s = log::init(ls); !s) std::fprintf(stderr, "lumora: log: %s\n", s.error().c_str());

  // The interface's keys, read once; the page gets them before its first
  // script and writes them back through state/set_items.
  auto interface_state = std::make_shared<platform::InterfaceState>(*data_dir / platform::INTERFACE_STATE_FILE);
  app.states().manage(interface_state);

  dispatch::CommandRegistry registry;
  register_all_commands(registry);
  dispatch::Dispatcher dispatcher(registry, app);

  platform::TransportOptions topts;
  if (const char* report = std::getenv("LUMORA_TEST_REPORT"); report && *report) topts.report_path = report;
  // How long one request's database reads may run (milliseconds).
  if (const char* ms = std::getenv("LUMORA_READ_DEADLINE_MS"); ms && *ms) {
    char* end = nullptr;
    const long long v = std::strtoll(ms, &end, 10);
    if (end && *end == '\0' && v > 0) topts.read_deadline = std::chrono::milliseconds(v);
  }
  platform::Transport transport(app, dispatcher, topts);
  transport.add_get_route("/thumb/", thumbnail::thumb_route);
  transport.add_get_route("/thumbs", thumbnail::thumb_batch_route);
  thumbnail::add_rendition_route(transport, app);
  // The profile's theme for the page's first paint (index.html loads this
  // before anything else): the page's own stored choice is gone with the
  // port of the previous run.
  const std::filesystem::path profile_dir = *data_dir;
  auto theme_script = [profile_dir] { return "window.__lumoraStartTheme = \"" + read_start_theme(profile_dir) + "\";\n"; };
  auto state_script = [interface_state] { return platform::start_state_script(interface_state->snapshot()); };
  auto script_route = [](std::function<std::string()> body) {
    return [body = std::move(body)](const platform::RawRequest&) {
      platform::RawResponse r;
      r.content_type = "text/javascript; charset=utf-8";
      r.body = body();
      r.headers.emplace_back("Cache-Control", "no-store");
      return r;
    };
  };
  // The routes stay for a page served from elsewhere (a build on disk, the dev server) and for tests.
  transport.add_get_route("/start-theme.js", script_route(theme_script));
  transport.add_get_route("/start-state.js", script_route(state_script));
  // The page served here gets the two theme scripts written in: two round trips fewer before its
  // first paint. The kept state stays a request of its own, after the boot frame (which paints
  // meanwhile): a copy taken with the document would miss what a page reloading at that moment
  // sends as it goes, since the going page's last changes reach the back end after its
  // successor's document was asked for.
  transport.add_document_script("/start-theme.js", theme_script);
  if (const auto* boot = platform::find_asset("/boot-theme.js"))
    transport.add_document_script("/boot-theme.js", [text = platform::asset_identity_bytes(*boot)] { return text; });
  // bench/startup.sh's floor: the window loads an empty static page of
  // this server instead of the interface (with the start-up trace only).
  const char* trace = std::getenv("LUMORA_STARTUP_TRACE");
  const char* empty = std::getenv("LUMORA_STARTUP_EMPTY_PAGE");
  const bool empty_page = trace && *trace && empty && *empty;
  if (empty_page) {
    transport.add_get_route("/startup-empty.html", [](const platform::RawRequest&) {
      platform::RawResponse r;
      r.content_type = "text/html; charset=utf-8";
      r.body = "<!doctype html><title>lumora</title><p>lumora</p>\n";
      return r;
    });
  }
  // Drops and clipboard content a test harness hands the windows.
  if (platform::test_drops_enabled()) {
    transport.add_post_route("/test-drop", [&app](const std::string& body) {
      return platform::inject_test_drop(app.host(), platform::host_clipboard(app.host()), body);
    });
  }
  const std::string start_theme = read_start_theme(*data_dir);
  auto port = transport.start();
  if (!port) {
    log::error("lumora_lib", "[STARTUP] the interface server could not start: {}", port.error());
    return 1;
  }

  // The interface drains the import queue from its own origin.
  local_server::allow_origin(transport.origin());

  for (const auto& w : app.context().windows) {
    platform::WindowConfig wc;
    wc.label = w.label;
    wc.title = w.title;
    wc.width = w.width;
    wc.height = w.height;
    wc.transparent = w.transparent;
    // The stored theme's background until the page paints; "system" as
    // the desktop's scheme, which the page's prefers-color-scheme also reads.
    const bool dark = start_theme == "dark" || (start_theme == "system" && platform::desktop_prefers_dark());
    wc.background = dark ? "#121212" : "#f4f4f4";
    wc.url = opts.serve ? transport.origin() + "/" : platform::window_page_url(app, transport.origin(), w.label, "/");
    if (empty_page) wc.url = transport.origin() + "/startup-empty.html";
    wc.token = transport.token();
    if (!opts.serve) {
      if (auto s = app.host().create_window(wc); !s)
        log::error("lumora_lib", "[STARTUP] window {}: {}", w.label, s.error());
    }
  }

  if (auto s = setup_app(app); !s) {
    log::error("lumora_lib", "Failed to setup app: {}", s.error());
    std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
    return 1;
  }

  app.host().set_signal_handler([&app] { quit_app(app); });
  // The reader outlives `app` when the run ends first (a signal, a window close): it may post
  // only while the run has not returned.
  auto eof_target = std::make_shared<Mutex<platform::App*>>(&app);
  if (opts.exit_on_eof) {
    std::thread([eof_target] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      auto target = eof_target->lock();
      if (platform::App* a = *target) a->host().post([a] { quit_app(*a); });
    }).detach();
  }

  if (opts.serve) {
    std::cout << transport.serving_line() << std::endl;
    std::fprintf(stderr, "lumora: open that address in a browser; Ctrl+C stops lumora\n");
  }
  log::info("lumora_lib", "[STARTUP] lumora {} serving on {}", app.context().version, transport.origin());

  int code = app.host().run([&app](platform::RunEvent& e) { on_run_event(app, e); });
  *eof_target->lock() = nullptr;
  if (auto* intake = app.states().get<local_server::LocalServer>()) intake->stop();
  transport.stop();
  log::info("lumora_lib", "[SHUTDOWN] exit code {}", code);
  log::shutdown();
  return code;
}

}  // namespace lumora::app
