// Kept apart from the rest: Xlib's macros (Status, None, ...) clash with
// lumora's names.
#pragma once
#include <cstdint>

typedef struct _GdkWindow GdkWindow;

namespace lumora::platform::gtk {

// The X11 window id; 0 when the window is not an X11 one.
std::uintptr_t x11_window_id(GdkWindow* window);

}  // namespace lumora::platform::gtk
