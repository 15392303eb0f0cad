// Drops a test harness injects, where no real drag can be made (a browser
// tab) or should not have to be. Only while LUMORA_TEST_DROPS is set, which
// the harness alone sets: every window's drop handler is then also kept
// here, and POST /test-drop hands it what a drag would, on the main thread,
// in the order the toolkit's handler does (enter with the offered types, then
// the drop with their bytes), so the same events follow: "drag-hover",
// "drop-files" and "drop-url".
//
//   {"window": "main", "step": "enter" | "leave" | "drop", "data": {type: text}}
//   {"step": "clipboard", "data": {type: text}}   the test clipboard's content
#pragma once
#include <memory>
#include <string>

#include "platform/drop_target.hpp"

namespace lumora::platform {

class Host;
class Clipboard;
struct RawResponse;

inline constexpr const char* TEST_DROPS_ENV = "LUMORA_TEST_DROPS";

bool test_drops_enabled();

// `real` unchanged unless drops are injected; then the layer over it (which
// forwards every install to it when there is one).
DropTargets* with_test_drops(DropTargets* real);

// The answer of POST /test-drop: 200 {"accepted": bool} for enter and drop,
// 200 null for leave and clipboard; 404 when the window has no handler;
// 400 for a body of another form.
RawResponse inject_test_drop(Host& host, Clipboard* clipboard, const std::string& body);

}  // namespace lumora::platform
