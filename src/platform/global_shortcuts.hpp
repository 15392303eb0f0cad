// Global shortcuts: keys that reach a window while another program has the
// focus. The interface registers them by their accelerator text
// ("CommandOrControl+Shift+S"); a press is sent to the registering window as
// the event "global-shortcut" {shortcut, state: "Pressed"}. The desktop host
// grabs the keys on the X server; where no grab can be made (Wayland, no
// display) registering fails with UNAVAILABLE_TEXT and the page keeps the
// shortcut to its own window.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

class App;

inline constexpr std::string_view GLOBAL_SHORTCUT_EVENT = "global-shortcut";
inline constexpr std::string_view SHORTCUTS_UNAVAILABLE_TEXT =
    "global shortcuts are not available here (they need an X11 desktop; under Wayland or in a browser tab "
    "a shortcut works only while lumora's window has the focus)";

// A parsed accelerator: modifiers and one key, named as X keysyms name it
// ("s", "4", "F5", "Print", "Page_Up").
struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;

  // One spelling per key combination, "Control+Shift+S": what two texts
  // for the same keys compare equal by.
  std::string canonical() const;
  // GTK's accelerator text, "<Control><Shift>s".
  std::string gtk() const;
};

// "CommandOrControl+Shift+S", "Ctrl+Alt+PrintScreen", "Super+F5"; letters
// and digits also as "KeyS" and "Digit4". Case does not matter. An error
// names what is wrong.
Result<Accelerator> parse_accelerator(std::string_view text);

// The host's key grabs; main thread only.
class KeyGrabs {
 public:
  virtual ~KeyGrabs() = default;
  // An error when the key cannot be grabbed (another program holds it).
  virtual Status grab(const Accelerator& key, std::function<void()> pressed) = 0;
  virtual void release(const Accelerator& key) = 0;
};

// Every window's shortcuts, kept as the application's managed state.
// All calls on the main thread. The grabs end with the display connection,
// so nothing is released at exit.
class GlobalShortcuts {
 public:
  // grabs: nullptr where none can be made.
  GlobalShortcuts(KeyGrabs* grabs, std::function<void(const std::string& label, const std::string& shortcut)> pressed);

  // All of them or none: an invalid, taken or already registered one
  // leaves nothing registered by this call.
  Status register_shortcuts(const std::string& label, const std::vector<std::string>& shortcuts);
  Status unregister(const std::vector<std::string>& shortcuts);
  void unregister_all();
  // Every shortcut the window registered: a window that went keeps no grab.
  void release_window(const std::string& label);
  Result<bool> is_registered(const std::string& shortcut) const;

 private:
  struct Held {
    std::string label;
    std::string text;  // as the window registered it
    Accelerator key;
  };
  KeyGrabs* grabs_;
  std::function<void(const std::string&, const std::string&)> pressed_;
  std::map<std::string, Held> held_;  // by canonical text
};

// The application's shortcuts (made on first use from the host's grabs);
// main thread only.
GlobalShortcuts& global_shortcuts(App& app);

// Once a window is gone: its shortcuts are released (none are made here).
void release_window_shortcuts(App& app, const std::string& label);

}  // namespace lumora::platform
