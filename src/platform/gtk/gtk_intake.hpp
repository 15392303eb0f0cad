// The desktop host's clipboard, drop targets and screen capture.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop_facilities.hpp"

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

}  // namespace lumora::platform::gtk
