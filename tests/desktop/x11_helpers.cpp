/*
 * Each connection is opened here separately from the toolkit's, and the stalled owner travels as
 * an opaque pointer from own_clipboard_and_stall to release_stalled_owner, which takes null too.
 */
#include "desktop/x11_helpers.hpp"

#include <X11/Xlib.h>

namespace lumora::test {

struct StalledOwner {
  Display* display;
  ::Window window;
};

void* own_clipboard_and_stall() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
  // Waits until the server has processed the requests, so a caller asking for the clipboard next
  // meets this owner.
  XSync(d, False);
  return new StalledOwner{d, w};
}

void release_stalled_owner(void* owner) {
  auto* o = static_cast<StalledOwner*>(owner);
  if (!o) return;
  XDestroyWindow(o->display, o->window);
  XCloseDisplay(o->display);
  delete o;
}

void keep_display_open() {
  static Display* kept = XOpenDisplay(nullptr);
  (void)kept;
}

void warp_pointer(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace lumora::test
