// The desktop facilities a host may offer beside its windows and dialogs:
// the system clipboard, screen capture and drop targets. A host without a
// display offers none (the headless host at most a test clipboard).
#pragma once
#include "platform/clipboard.hpp"
#include "platform/drop_target.hpp"
#include "platform/host.hpp"
#include "platform/screen_capture.hpp"

namespace lumora::platform {

class DesktopFacilities {
 public:
  virtual ~DesktopFacilities() = default;
  virtual Clipboard* clipboard() { return nullptr; }
  virtual ScreenCapture* screen_capture() { return nullptr; }
  virtual DropTargets* drop_targets() { return nullptr; }
};

// Each nullptr when the host has no such facility.
inline Clipboard* host_clipboard(Host& host) {
  auto* f = dynamic_cast<DesktopFacilities*>(&host);
  return f ? f->clipboard() : nullptr;
}
inline ScreenCapture* host_screen_capture(Host& host) {
  auto* f = dynamic_cast<DesktopFacilities*>(&host);
  return f ? f->screen_capture() : nullptr;
}
inline DropTargets* host_drop_targets(Host& host) {
  auto* f = dynamic_cast<DesktopFacilities*>(&host);
  return f ? f->drop_targets() : nullptr;
}

}  // namespace lumora::platform
