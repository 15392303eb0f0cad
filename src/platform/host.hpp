// The event loop, windows and tray that lumora runs in: a GTK desktop host or
// a headless one. Everything above the platform layer talks to these
// interfaces only; no GTK or WebKit header is seen outside src/platform/gtk/.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

class Dialogs;

struct WindowConfig {
  std::string label;   // "main", "viewer-1", ...
  std::string title;
  int width = 1280;
  int height = 800;
  std::string url;     // the page to load (the loopback origin)
  std::string token;   // set as the session cookie before the first load
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool transparent = false;  // painted by the page; needs an RGBA visual
  // The smallest size the user may shrink it to; 0: no limit.
  int min_width = 0;
  int min_height = 0;
  // The first close request is held (and reported) so the page can save and
  // destroy the window itself; a page that does not is closed after a grace.
  bool hold_first_close = false;
  // "#rrggbb": the window's and its view's colour from the first frame, until
  // the page paints (the stored theme's background); empty: none.
  std::string background{};
};

// What the window plug-in reports of a window.
struct WindowState {
  std::string title;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool decorated = true;
  bool resizable = true;
  int width = 0;
  int height = 0;
  double scale_factor = 1.0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status hide() = 0;
  virtual Status set_decorations(bool on) = 0;
  // The native window (an X11 window id); an error where none exists.
  virtual Result<std::uintptr_t> native_handle() = 0;

  // The window plug-in's operations; main thread only. A host that cannot do
  // one answers an error.
  virtual Result<WindowState> state() { return err("window state is not available"); }
  virtual Status minimize() { return err("minimize is not available"); }
  virtual Status set_maximized(bool) { return err("maximize is not available"); }
  // Asks the window to close, as its close button does (the run-event
  // handler may refuse); destroy closes it without asking.
  virtual Status close() { return err("close is not available"); }
  virtual Status destroy() { return err("destroy is not available"); }
  virtual Status set_always_on_top(bool) { return err("always on top is not available"); }
  virtual Status start_dragging() { return err("dragging is not available"); }
  // The pointer on the screen and the top-left corner of the window's page,
  // in physical pixels (drops land where the pointer is).
  virtual Result<std::pair<int, int>> cursor_position() { return err("the cursor position is not available"); }
  virtual Result<std::pair<int, int>> inner_position() { return err("the window position is not available"); }
};

// One application event, handed to the run-event handler on the main thread.
struct RunEvent {
  enum class Kind { ExitRequested, WindowCloseRequested, WindowDestroyed, Exit };
  Kind kind;
  std::optional<int> exit_code;  // ExitRequested
  std::string window_label;      // WindowCloseRequested, WindowDestroyed
  bool prevented = false;        // set by the handler to refuse the exit or close
  void prevent() { prevented = true; }
};

struct TrayItem {
  std::string id;
  std::string text;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayConfig {
  std::vector<TrayItem> items;   // menu order
  std::string icon_name;         // themed icon name or a file path
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class Host {
 public:
  virtual ~Host() = default;

  // Runs fn on the main thread; safe from any thread, also before run().
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  virtual Status create_window(const WindowConfig& config) = 0;
  // Main thread only; nullptr when no window has the label.
  virtual Window* window(std::string_view label) = 0;
  // Main thread only: the labels of the open windows, in creation order.
  virtual std::vector<std::string> window_labels() { return {}; }
  // False for a host without a display: window operations are then no-ops.
  virtual bool has_windows() const { return false; }
  // The native dialogs; nullptr without a display.
  virtual Dialogs* dialogs() { return nullptr; }
  virtual Status build_tray(TrayConfig config) = 0;

  // SIGTERM, SIGINT and SIGHUP arrive here, on the main thread.
  virtual void set_signal_handler(std::function<void()> handler) = 0;

  // Raises an exit request; if the run-event handler does not refuse it, the
  // final Exit event follows and run() returns the code.
  virtual void request_exit(int code) = 0;

  // Runs the event loop until the final exit; returns the exit code.
  virtual int run(std::function<void(RunEvent&)> on_event) = 0;
};

// A host without windows: a plain task loop on the calling thread.
std::unique_ptr<Host> make_headless_host();

// The GTK host; an error when no display can be opened. Defined in the
// desktop library (src/platform/gtk), which only the executable links.
Result<std::unique_ptr<Host>> make_desktop_host(int& argc, char**& argv);

}  // namespace lumora::platform
