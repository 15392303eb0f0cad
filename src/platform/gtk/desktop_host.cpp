// The GTK host: GtkWindows holding WebKit views, an AppIndicator tray, and
// the GLib main loop as the main thread's task queue.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "platform/color_scheme.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/gtk_intake.hpp"
#include "platform/gtk/x11_window.hpp"
#include "platform/gtk/zoom.hpp"
#include "platform/host.hpp"

namespace lumora::platform {

namespace {

constexpr std::string_view kTarget = "lumora_lib";
constexpr const char* kCookieName = "lumora_token";
constexpr const char* kFallbackIcon = "image-x-generic";

// C callbacks must not let an exception unwind through GTK's frames.
template <class F>
void guarded(const char* what, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::error(kTarget, "[PANIC] {}: {}", what, e.what());
  } catch (...) {
    log::error(kTarget, "[PANIC] {}: unknown failure", what);
  }
}

std::string host_of(const std::string& url) {
  std::string out;
  if (GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* host = g_uri_get_host(uri)) out = host;
    g_uri_unref(uri);
  }
  return out;
}

std::string lowercase(std::string s) {
  for (char& c : s) c = g_ascii_tolower(c);
  return s;
}

// "scheme://host:port" of an http(s) URL, the port always written out; empty
// for anything else. A blob: URL has the origin of the URL inside it.
std::string origin_of(std::string_view url) {
  if (url.starts_with("blob:")) url.remove_prefix(5);
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  std::string out;
  std::string scheme = lowercase(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  const char* host = g_uri_get_host(uri);
  int port = g_uri_get_port(uri);
  if (port < 0) port = scheme == "http" ? 80 : scheme == "https" ? 443 : -1;
  if (host && *host && port >= 0) out = scheme + "://" + lowercase(host) + ":" + std::to_string(port);
  g_uri_unref(uri);
  return out;
}

// The page stays on its own origin; about:blank and about:srcdoc frames
// inherit it.
bool navigation_allowed(const std::string& origin, std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  return !origin.empty() && origin_of(uri) == origin;
}

// Start-up trace for bench/startup.sh: with LUMORA_STARTUP_TRACE naming a
// file, each step of the window's start is appended to it as
// "<CLOCK_REALTIME ns> <step>". Off (one getenv) otherwise.
const char* startup_trace_path() {
  static const char* path = [] {
    const char* p = std::getenv("LUMORA_STARTUP_TRACE");
    return p && *p ? p : nullptr;
  }();
  return path;
}

void trace_step_at(std::int64_t ns, const char* step) {
  const char* path = startup_trace_path();
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%lld %s\n", static_cast<long long>(ns), step);
    std::fclose(f);
  }
}

void trace_step(const char* step) {
  if (!startup_trace_path()) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  trace_step_at(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, step);
}

// Test harnesses only: with LUMORA_TEST_REPORT set, the script in the file
// named by LUMORA_TEST_SCRIPT runs in each window's top frame before the
// page's own scripts (a probe that reports what the page shows). Empty
// otherwise.
const std::string& test_script() {
  static const std::string text = [] {
    const char* report = std::getenv("LUMORA_TEST_REPORT");
    const char* path = std::getenv("LUMORA_TEST_SCRIPT");
    if (!report || !*report || !path || !*path) return std::string();
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path, &contents, &length, &error)) {
      log::error(kTarget, "could not read the test script {}: {}", path, error ? error->message : "unknown error");
      g_clear_error(&error);
      return std::string();
    }
    std::string out(contents, length);
    g_free(contents);
    return out;
  }();
  return text;
}

// The page's own first contentful paint, read through the paint timing
// entries once the load is committed (epoch milliseconds).
constexpr const char* FIRST_PAINT_JS = R"(
  return await new Promise((resolve) => {
    const at = (e) => resolve(performance.timeOrigin + e.startTime);
    const seen = performance.getEntriesByName('first-contentful-paint');
    if (seen.length) return at(seen[0]);
    new PerformanceObserver((list, obs) => {
      const e = list.getEntriesByName('first-contentful-paint')[0];
      if (e) { obs.disconnect(); at(e); }
    }).observe({ type: 'paint', buffered: true });
  });
)";

// The page's first rendered frame: two animation frames after its document
// is parsed (the boot spinner of index.html, before the script runs).
constexpr const char* FIRST_FRAME_JS = R"(
  return await new Promise((resolve) => {
    const go = () => requestAnimationFrame(() => requestAnimationFrame(() =>
      resolve(performance.timeOrigin + performance.now())));
    if (document.readyState === 'loading') {
      document.addEventListener('readystatechange', go, { once: true });
    } else {
      go();
    }
  });
)";

void trace_page_time(WebKitWebView* view, const char* js, const char* step) {
  webkit_web_view_call_async_javascript_function(
      view, js, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        const char* step = static_cast<const char*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (!value) {
          trace_step((std::string(step) + "-unknown").c_str());
          g_clear_error(&error);
          return;
        }
        if (jsc_value_is_number(value))
          trace_step_at(static_cast<std::int64_t>(jsc_value_to_double(value) * 1e6), step);
        g_object_unref(value);
      },
      const_cast<char*>(step));
}

// The window's own first frame (the view's background, before the page has
// painted anything).
gboolean on_traced_first_draw(GtkWidget* widget, cairo_t*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_traced_first_draw), nullptr);
  trace_step("window-drawn");
  return FALSE;
}

void on_traced_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && std::strcmp(uri, "about:blank") == 0) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED: trace_step("load-started"); break;
    case WEBKIT_LOAD_COMMITTED:
      trace_step("load-committed");
      trace_page_time(view, FIRST_FRAME_JS, "first-frame");
      trace_page_time(view, FIRST_PAINT_JS, "first-paint");
      break;
    case WEBKIT_LOAD_FINISHED: trace_step("load-finished"); break;
    default: break;
  }
}

// The window's first frame as it reached the screen: an idle after the first
// draw, its centre pixel traced as "first-frame-color #rrggbb" and the whole
// frame saved beside the trace file (startup traces only).
gboolean sample_first_frame(gpointer data) {
  GtkWidget* widget = GTK_WIDGET(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  if (gdk && w > 0 && h > 0) {
    if (GdkPixbuf* frame = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h)) {
      const guchar* px = gdk_pixbuf_get_pixels(frame) + (h / 2) * gdk_pixbuf_get_rowstride(frame) +
                         (w / 2) * gdk_pixbuf_get_n_channels(frame);
      char color[32];
      std::snprintf(color, sizeof color, "first-frame-color #%02x%02x%02x", px[0], px[1], px[2]);
      trace_step(color);
      const std::string png = std::string(startup_trace_path()) + ".first-frame.png";
      gdk_pixbuf_save(frame, png.c_str(), "png", nullptr, nullptr);
      g_object_unref(frame);
    }
  }
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

gboolean on_sampled_first_draw(GtkWidget* widget, cairo_t*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_sampled_first_draw), nullptr);
  g_idle_add_full(G_PRIORITY_LOW, sample_first_frame, g_object_ref(widget), nullptr);
  return FALSE;
}

// The window's own colour under the page, painted before its children.
gboolean paint_background(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto* rgba = static_cast<const GdkRGBA*>(data);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, rgba->red, rgba->green, rgba->blue, 1.0);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;
}

// A session bus to talk to: its address, or the user's bus socket.
bool has_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  const std::string socket = std::string(runtime) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

// The settings portal's "color-scheme"; nullopt without a portal (a bare X
// server) or when it does not answer within half a second.
std::optional<std::uint32_t> portal_color_scheme() {
  if (!has_session_bus()) return std::nullopt;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  // Read wraps the value in one more variant.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<std::uint32_t> out;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value);
  if (value) g_variant_unref(value);
  return out;
}

// The desktop's scheme, handed to GTK's prefer-dark setting too: WebKitGTK
// answers the page's prefers-color-scheme from it, so the page's "system"
// and the window's first frame agree.
bool resolve_desktop_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const char* forced = g_getenv("GTK_THEME");
  const std::string name = forced && *forced ? forced : (theme ? theme : "");
  g_free(theme);
  const bool dark = desktop_scheme_is_dark(portal_color_scheme(), prefer_dark != FALSE, name);
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  return dark;
}

// GLib's own warnings go to lumora's log, not to standard error; a fatal
// error still takes GLib's default path (it aborts).
GLogWriterOutput glib_to_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  if (level & G_LOG_LEVEL_ERROR) return g_log_writer_default(level, fields, n, nullptr);
  if (level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) return G_LOG_WRITER_HANDLED;
  std::string domain = "glib", message;
  for (gsize i = 0; i < n; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) domain = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0)
      message = fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                     : std::string(static_cast<const char*>(fields[i].value), static_cast<std::size_t>(fields[i].length));
  }
  log::warn(kTarget, "[GLIB] {}: {}", domain, message);
  return G_LOG_WRITER_HANDLED;
}

Status main_thread_only(bool on_main) {
  if (!on_main) return err("not on the main thread");
  return {};
}

}  // namespace

class DesktopHost;

class DesktopWindow final : public Window {
 public:
  DesktopWindow(DesktopHost* host, const WindowConfig& config, std::uint64_t serial, WebKitWebContext* context);
  ~DesktopWindow() override;
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Status hide() override;
  Status set_decorations(bool on) override;
  Result<std::uintptr_t> native_handle() override;
  Result<WindowState> state() override;
  Status minimize() override;
  Status set_maximized(bool on) override;
  Status close() override;
  Status destroy() override;
  Status set_always_on_top(bool on) override;
  Status start_dragging() override;
  Result<std::pair<int, int>> cursor_position() override;
  Result<std::pair<int, int>> inner_position() override;

  std::uint64_t serial() const { return serial_; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  GtkWidget* view_widget() const { return view_ ? GTK_WIDGET(view_) : nullptr; }
  void load(const std::string& url);
  // GTK is destroying the window on its own: stop touching it.
  void detach();
  // Whether this close request is the one held for the page (see WindowConfig).
  bool hold_this_close();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_close_grace_over(gpointer self);
  void stop_close_grace();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  Status alive() const;

  DesktopHost* host_;
  std::string label_;
  std::uint64_t serial_;
  std::string origin_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkRGBA background_{};
  bool has_background_ = false;
  bool hold_first_close_ = false;
  bool close_held_ = false;
  guint close_grace_ = 0;
};

class DesktopHost final : public Host, public DesktopFacilities {
 public:
  DesktopHost() : main_thread_(std::this_thread::get_id()) {
    context_ = webkit_web_context_new_ephemeral();
    trace_step("web-context");
    // One local page per window: no need for a browser-sized cache.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (GdkDisplay* d = gdk_display_get_default()) display_name_ = gdk_display_get_name(d);
  }

  ~DesktopHost() override {
    close_all_windows();
    drop_tray();
    for (guint id : signal_sources_) g_source_remove(id);
    g_object_unref(context_);
    g_main_loop_unref(loop_);
  }

  void post(std::function<void()> fn) override {
    // An idle source, not g_main_context_invoke: invoke would run fn at once
    // on whichever thread can acquire the context, and before run() any can.
    auto* task = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          guarded("posted task", *static_cast<std::function<void()>*>(p));
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  Status create_window(const WindowConfig& config) override {
    if (auto s = main_thread_only(on_main_thread()); !s) return s;
    if (exited_) return err("the application is exiting");
    if (config.label.empty()) return err("a window needs a label");
    if (windows_.contains(config.label)) return err("a window labelled '" + config.label + "' already exists");
    if (origin_of(config.url).empty()) return err("not an http(s) URL: " + config.url);

    auto window = std::make_unique<DesktopWindow>(this, config, next_serial_++, context_);
    DesktopWindow* raw = window.get();
    windows_.emplace(config.label, std::move(window));

    std::string host = host_of(config.url);
    if (config.token.empty() || host.empty()) {
      raw->load(config.url);
      return {};
    }
    // The token goes in as a cookie before the first request, never in the URL.
    SoupCookie* cookie = soup_cookie_new(kCookieName, config.token.c_str(), host.c_str(), "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    auto* pending = new PendingLoad{this, raw->serial(), config.url};
    webkit_cookie_manager_add_cookie(webkit_web_context_get_cookie_manager(context_), cookie, nullptr,
                                     &DesktopHost::on_cookie_added, pending);
    soup_cookie_free(cookie);
    return {};
  }

  Window* window(std::string_view label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }

  bool has_windows() const override { return true; }

  Dialogs* dialogs() override {
    if (!dialogs_) {
      dialogs_ = gtk::make_gtk_dialogs(*this, [this](const std::string& label) -> GtkWindow* {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second->gtk_window();
      });
    }
    return dialogs_.get();
  }

  Clipboard* clipboard() override {
    std::call_once(clipboard_once_, [this] { clipboard_ = gtk::make_gtk_clipboard(*this, kClipboardTimeoutMs); });
    return clipboard_.get();
  }

  ScreenCapture* screen_capture() override {
    std::call_once(capture_once_, [this] { capture_ = gtk::make_x11_capture(display_name_); });
    return capture_.get();
  }

  DropTargets* drop_targets() override {
    if (!on_main_thread()) return nullptr;
    if (!drop_targets_) {
      drop_targets_ = gtk::make_gtk_drop_targets([this](const std::string& label) -> GtkWidget* {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second->view_widget();
      });
    }
    return drop_targets_.get();
  }

  KeyGrabs* key_grabs() override {
    if (!on_main_thread()) return nullptr;
    std::call_once(grabs_once_, [this] { key_grabs_ = gtk::make_key_grabs(); });
    return key_grabs_.get();
  }

  Status build_tray(TrayConfig config) override {
    if (auto s = main_thread_only(on_main_thread()); !s) return s;
    if (exited_) return err("the application is exiting");
    // Indicators talk to the panel over the session bus; without one (a bare
    // X server) every attempt only prints warnings.
    if (!has_session_bus()) {
      log::info(kTarget, "[TRAY] no session bus: the tray icon is skipped");
      return {};
    }
    tray_ = std::move(config);

    // A file path becomes a theme folder plus an icon name: StatusNotifier
    // hosts look icons up by name.
    std::string icon = tray_.icon_name.empty() ? kFallbackIcon : tray_.icon_name;
    std::string theme_path;
    if (g_path_is_absolute(icon.c_str())) {
      gchar* dir = g_path_get_dirname(icon.c_str());
      gchar* base = g_path_get_basename(icon.c_str());
      theme_path = dir;
      icon = base;
      if (auto dot = icon.rfind('.'); dot != std::string::npos && dot > 0) icon.resize(dot);
      g_free(dir);
      g_free(base);
    }

    if (!indicator_) {
      indicator_ = app_indicator_new("lumora", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      if (!indicator_) return err("could not create the tray indicator");
      app_indicator_set_title(indicator_, "Lumora");
    }
    app_indicator_set_icon_theme_path(indicator_, theme_path.empty() ? nullptr : theme_path.c_str());
    app_indicator_set_icon_full(indicator_, icon.c_str(), "Lumora");

    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show_item = nullptr;
    for (const auto& item : tray_.items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      g_signal_connect_data(entry, "activate", G_CALLBACK(&DesktopHost::on_menu_activate),
                            new MenuAction{this, item.id},
                            [](gpointer p, GClosure*) { delete static_cast<MenuAction*>(p); }, GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      if (item.id == "show") show_item = entry;
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // AppIndicator reports no clicks on the icon; a middle click can at least show the window.
    app_indicator_set_secondary_activate_target(indicator_, show_item);
    // Our own reference: the indicator destroys the menu it holds when it goes.
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    menu_ = GTK_WIDGET(g_object_ref(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  void set_signal_handler(std::function<void()> handler) override {
    on_signal_ = std::move(handler);
    if (!signal_sources_.empty()) return;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(
          sig,
          [](gpointer p) -> gboolean {
            auto* self = static_cast<DesktopHost*>(p);
            if (self->on_signal_) guarded("signal handler", self->on_signal_);
            return G_SOURCE_CONTINUE;
          },
          this));
    }
  }

  void request_exit(int code) override {
    // Always from the loop: a caller may be a GTK or WebKit callback of a
    // window that the exit is about to destroy.
    post([this, code] { raise_exit_request(code); });
  }

  int run(std::function<void(RunEvent&)> on_event) override {
    on_event_ = std::move(on_event);
    trace_step("main-loop");
    if (!exited_) g_main_loop_run(loop_);
    return exit_code_;
  }

  // From the windows.
  gboolean window_close_requested(const std::string& label) {
    if (exited_) return FALSE;
    RunEvent event{RunEvent::Kind::WindowCloseRequested, std::nullopt, label};
    deliver(event);
    return event.prevented ? TRUE : FALSE;
  }

  void window_destroyed(DesktopWindow* window) {
    window->detach();
    auto it = windows_.find(window->label());
    if (it == windows_.end() || it->second.get() != window) return;
    const std::string label = window->label();
    windows_.erase(it);  // deletes window
    if (!exited_) {
      RunEvent event{RunEvent::Kind::WindowDestroyed, std::nullopt, label};
      deliver(event);
    }
    if (windows_.empty() && !exited_) {
      post([this] {
        if (windows_.empty()) raise_exit_request(std::nullopt);
      });
    }
  }

 private:
  struct PendingLoad {
    DesktopHost* host;
    std::uint64_t serial;
    std::string url;
  };
  struct MenuAction {
    DesktopHost* host;
    std::string id;
  };

  static void on_cookie_added(GObject* manager, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingLoad> pending(static_cast<PendingLoad*>(data));
    GError* error = nullptr;
    if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error)) {
      // Load anyway: the page then shows the back end's refusal instead of a blank window.
      log::warn(kTarget, "could not set the session cookie: {}", error ? error->message : "unknown error");
      g_clear_error(&error);
    }
    for (auto& [label, window] : pending->host->windows_) {
      if (window->serial() == pending->serial) {
        window->load(pending->url);
        break;
      }
    }
  }

  static void on_menu_activate(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<MenuAction*>(data);
    DesktopHost* self = action->host;
    if (self->tray_.on_menu) guarded("tray menu", [&] { self->tray_.on_menu(action->id); });
  }

  void deliver(RunEvent& event) {
    if (on_event_) guarded("run-event handler", [&] { on_event_(event); });
  }

  void raise_exit_request(std::optional<int> code) {
    if (exited_) return;
    RunEvent event{RunEvent::Kind::ExitRequested, code, {}};
    deliver(event);
    if (event.prevented || exited_) return;
    exit_code_ = code.value_or(0);
    exited_ = true;
    RunEvent exit_event{RunEvent::Kind::Exit, exit_code_, {}};
    deliver(exit_event);
    close_all_windows();
    drop_tray();
    g_main_loop_quit(loop_);
  }

  void close_all_windows() {
    auto windows = std::move(windows_);
    windows_.clear();
    windows.clear();  // each destroys its GTK window
  }

  void drop_tray() {
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
      menu_ = nullptr;
    }
  }

  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::map<std::string, std::unique_ptr<DesktopWindow>, std::less<>> windows_;
  std::unique_ptr<Dialogs> dialogs_;
  // A clipboard owner that never answers costs this much, not the window.
  static constexpr int kClipboardTimeoutMs = 2000;
  std::once_flag clipboard_once_, capture_once_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<ScreenCapture> capture_;
  std::unique_ptr<DropTargets> drop_targets_;
  std::once_flag grabs_once_;
  std::unique_ptr<KeyGrabs> key_grabs_;
  std::string display_name_;
  std::uint64_t next_serial_ = 1;
  std::function<void(RunEvent&)> on_event_;
  std::function<void()> on_signal_;
  std::vector<guint> signal_sources_;
  TrayConfig tray_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool exited_ = false;
  int exit_code_ = 0;
};

DesktopWindow::DesktopWindow(DesktopHost* host, const WindowConfig& config, std::uint64_t serial,
                             WebKitWebContext* context)
    : host_(host), label_(config.label), serial_(serial), origin_(origin_of(config.url)),
      hold_first_close_(config.hold_first_close) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (config.min_width > 0 && config.min_height > 0) gtk_widget_set_size_request(window_, config.min_width, config.min_height);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations ? TRUE : FALSE);
  if (config.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  // Transparent only where the screen can show it; elsewhere the page's own
  // background shows from the first paint.
  GdkVisual* rgba = config.transparent ? gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)) : nullptr;
  if (rgba) {
    gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  // From the first frame the window and the view show the theme's
  // background (a transparent window under a screen without compositing
  // would show black), with the page's boot spinner on it.
  if (!config.background.empty() && gdk_rgba_parse(&background_, config.background.c_str())) {
    background_.alpha = 1.0;
    has_background_ = true;
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(paint_background), &background_);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk::track_webview_zoom(config.label, view_);
  if (has_background_) {
    webkit_web_view_set_background_color(view_, &background_);
  } else if (rgba) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (const std::string& probe = test_script(); !probe.empty()) {
    WebKitUserScript* script = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  const char* devtools = std::getenv("LUMORA_DEVTOOLS");
  webkit_settings_set_enable_developer_extras(settings, devtools && std::strcmp(devtools, "1") == 0);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&DesktopWindow::on_destroy), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopWindow::on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&DesktopWindow::on_web_process_terminated), this);
  if (startup_trace_path()) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_traced_load_changed), nullptr);
    g_signal_connect_after(window_, "draw", G_CALLBACK(on_traced_first_draw), nullptr);
    g_signal_connect_after(window_, "draw", G_CALLBACK(on_sampled_first_draw), nullptr);
  }
  trace_step("web-view");

  if (config.visible) gtk_widget_show_all(window_);
  else gtk_widget_show(GTK_WIDGET(view_));
  // The view's first web process starts now, while the back end finishes
  // its setup and the session cookie is stored, not once the page is asked for.
  webkit_web_view_load_uri(view_, "about:blank");
}

DesktopWindow::~DesktopWindow() {
  stop_close_grace();
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

void DesktopWindow::detach() {
  stop_close_grace();
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  view_ = nullptr;
}

void DesktopWindow::load(const std::string& url) {
  trace_step("load-requested");
  if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

Status DesktopWindow::alive() const {
  if (!host_->on_main_thread()) return err("not on the main thread");
  if (!window_) return err("the window '" + label_ + "' is gone");
  return {};
}

Status DesktopWindow::show() {
  if (auto s = alive(); !s) return s;
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status DesktopWindow::unminimize() {
  if (auto s = alive(); !s) return s;
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status DesktopWindow::set_focus() {
  if (auto s = alive(); !s) return s;
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status DesktopWindow::hide() {
  if (auto s = alive(); !s) return s;
  gtk_widget_hide(window_);
  return {};
}

Status DesktopWindow::set_decorations(bool on) {
  if (auto s = alive(); !s) return s;
  gtk_window_set_decorated(GTK_WINDOW(window_), on ? TRUE : FALSE);
  return {};
}

Result<std::uintptr_t> DesktopWindow::native_handle() {
  if (auto s = alive(); !s) return err(s.error());
  // A hidden window has no native window until realized; setup wants one anyway.
  if (!gtk_widget_get_realized(window_)) gtk_widget_realize(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return err("the window '" + label_ + "' is not realized");
  if (std::uintptr_t id = gtk::x11_window_id(gdk_window)) return id;
  return err("the window '" + label_ + "' is not an X11 window");
}

Result<std::pair<int, int>> DesktopWindow::cursor_position() {
  if (auto s = alive(); !s) return err(s.error());
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return err("no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = gtk_widget_get_scale_factor(window_);
  return std::pair<int, int>{x * scale, y * scale};
}

Result<std::pair<int, int>> DesktopWindow::inner_position() {
  if (auto s = alive(); !s) return err(s.error());
  GtkWidget* page = view_widget() ? view_widget() : window_;
  GdkWindow* gdk = gtk_widget_get_window(page);
  if (!gdk) return err("the window is not shown");
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(page, &a);
  // A child without a window of its own sits at its allocation inside its parent's.
  if (!gtk_widget_get_has_window(page)) {
    x += a.x;
    y += a.y;
  }
  const int scale = gtk_widget_get_scale_factor(window_);
  return std::pair<int, int>{x * scale, y * scale};
}

Result<WindowState> DesktopWindow::state() {
  if (auto s = alive(); !s) return err(s.error());
  WindowState st;
  GtkWindow* w = GTK_WINDOW(window_);
  const char* title = gtk_window_get_title(w);
  st.title = title ? title : "";
  st.visible = gtk_widget_get_visible(window_);
  st.focused = gtk_window_is_active(w);
  st.decorated = gtk_window_get_decorated(w);
  st.resizable = gtk_window_get_resizable(w);
  gtk_window_get_size(w, &st.width, &st.height);
  st.scale_factor = gtk_widget_get_scale_factor(window_);
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
    const GdkWindowState flags = gdk_window_get_state(gdk);
    st.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
    st.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    st.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
    st.always_on_top = flags & GDK_WINDOW_STATE_ABOVE;
  }
  return st;
}

Status DesktopWindow::minimize() {
  if (auto s = alive(); !s) return s;
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Status DesktopWindow::set_maximized(bool on) {
  if (auto s = alive(); !s) return s;
  if (on) gtk_window_maximize(GTK_WINDOW(window_));
  else gtk_window_unmaximize(GTK_WINDOW(window_));
  return {};
}

Status DesktopWindow::close() {
  if (auto s = alive(); !s) return s;
  // As the close button: the run-event handler may keep the window.
  gtk_window_close(GTK_WINDOW(window_));
  return {};
}

Status DesktopWindow::destroy() {
  if (auto s = alive(); !s) return s;
  // Destroying ends this object (the host drops it): touch nothing after.
  gtk_widget_destroy(window_);
  return {};
}

Status DesktopWindow::set_always_on_top(bool on) {
  if (auto s = alive(); !s) return s;
  // Without a window manager the flag has no one to honour it: the log tells.
  log::info(kTarget, "[WINDOW] {} {} above other windows", label_, on ? "kept" : "no longer kept");
  gtk_window_set_keep_above(GTK_WINDOW(window_), on ? TRUE : FALSE);
  return {};
}

Status DesktopWindow::start_dragging() {
  if (auto s = alive(); !s) return s;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return err("no pointer to drag with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

gboolean DesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  // Copied: the handler may end up destroying this window.
  std::string label = window->label_;
  DesktopHost* host = window->host_;
  const bool held = window->hold_this_close();
  const gboolean kept = host->window_close_requested(label);
  return kept || held ? TRUE : FALSE;
}

// A held close gives the page this long to save and destroy the window itself.
constexpr guint kCloseGraceMs = 10000;

bool DesktopWindow::hold_this_close() {
  if (!hold_first_close_ || close_held_ || !window_) return false;
  close_held_ = true;
  close_grace_ = g_timeout_add(kCloseGraceMs, &DesktopWindow::on_close_grace_over, this);
  return true;
}

void DesktopWindow::stop_close_grace() {
  if (close_grace_ == 0) return;
  g_source_remove(close_grace_);
  close_grace_ = 0;
}

gboolean DesktopWindow::on_close_grace_over(gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  window->close_grace_ = 0;
  log::warn(kTarget, "[WINDOW] {} did not close itself after its close request: closing it", window->label_);
  // Ends this object: touch nothing after.
  if (window->window_) gtk_widget_destroy(window->window_);
  return G_SOURCE_REMOVE;
}

void DesktopWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  window->host_->window_destroyed(window);
}

gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* window = static_cast<DesktopWindow*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (navigation_allowed(window->origin_, uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  // A link meant for a new tab (target _blank, or Ctrl/Shift held) to the
  // web, e-mail or telephone goes to the system's handler instead.
  const std::string target = uri ? uri : "";
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool main_button = webkit_navigation_action_get_mouse_button(action) == 1;
  const bool new_tab = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                       (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  const bool plain = (mods & (GDK_MOD1_MASK | GDK_META_MASK)) == 0;
  const bool external_scheme = target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 ||
                               target.rfind("mailto:", 0) == 0 || target.rfind("tel:", 0) == 0;
  if (link && main_button && new_tab && plain && external_scheme) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
      log::warn(kTarget, "could not open {}: {}", target, error ? error->message : "unknown error");
      g_clear_error(&error);
    }
    return TRUE;
  }
  log::warn(kTarget, "refused a navigation of window '{}' to {}", window->label_, target.empty() ? "(none)" : target);
  return TRUE;
}

void DesktopWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  log::error(kTarget, "the web process of window '{}' ended ({})", window->label_,
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
}

Result<std::unique_ptr<Host>> make_desktop_host(int& argc, char**& argv) {
  // Read by JavaScriptCore when the first web process starts.
  setenv("JSC_useSharedArrayBuffer", "1", 1);
  g_log_set_writer_func(glib_to_log, nullptr, nullptr);
  if (!has_session_bus()) {
    // Settings and accessibility would each try to start a bus and warn.
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
    g_setenv("NO_AT_BRIDGE", "1", FALSE);
  }
  trace_step("gtk-init");
  if (!gtk_init_check(&argc, &argv)) return err("no display");
  trace_step("gtk-ready");
  g_set_application_name("Lumora");
  const bool dark = resolve_desktop_dark();
  set_desktop_prefers_dark(dark);
  trace_step(dark ? "desktop-dark" : "desktop-light");
  return std::unique_ptr<Host>(new DesktopHost());
}

}  // namespace lumora::platform
