/*
 * Gives the X11 id of a GDK window, or 0 for null, another backend's window or a build without
 * X11.
 */
#include "platform/gtk/x11_window.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace lumora::platform::gtk {

std::uintptr_t x11_window_id(GdkWindow* window) {
#ifdef GDK_WINDOWING_X11
  if (window && GDK_IS_X11_WINDOW(window)) return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(window));
#endif
  (void)window;
  return 0;
}

}  // namespace lumora::platform::gtk
