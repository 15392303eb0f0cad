// The desktop host's clipboard, drop targets, screen capture and key grabs.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop_facilities.hpp"
#include "platform/global_shortcuts.hpp"

typedef struct _GtkWidget GtkWidget;

namespace lumora::platform::gtk {

// The GTK clipboard, reached from workers: each request runs on the main
// thread and is waited for at most `timeout_ms`.
std::unique_ptr<Clipboard> make_gtk_clipboard(Host& host, int timeout_ms);

// Drop targets on each window's web view (found by label).
std::unique_ptr<DropTargets> make_gtk_drop_targets(std::function<GtkWidget*(const std::string&)> view_of);

// Screen capture through Xlib and XRandR on a display connection of its own
// per session; an error when the display is no X11 one.
std::unique_ptr<ScreenCapture> make_x11_capture(std::string display_name);

// Global-shortcut grabs on the X server; nullptr where the display is no
// X11 one (Wayland). Main thread only.
std::unique_ptr<KeyGrabs> make_key_grabs();

}  // namespace lumora::platform::gtk
