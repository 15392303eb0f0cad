// Xlib pieces of the desktop tests, apart from the tests themselves so that
// Xlib's macros stay out of them.
#pragma once
#include <cstdint>

namespace lumora::test {

// Takes the CLIPBOARD selection on a connection of its own and never
// answers a request for it, as a hung program would. Nullptr on failure.
void* own_clipboard_and_stall();
void release_stalled_owner(void* owner);

// Keeps a connection to the display open for the rest of the run: an X
// server started without -noreset resets (root colour, pointer) when its
// last client leaves, as each xsetroot does.
void keep_display_open();

// Moves the pointer to (x, y) of the root window.
void warp_pointer(int x, int y);

}  // namespace lumora::test
