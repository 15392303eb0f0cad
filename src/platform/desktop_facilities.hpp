// The desktop facilities a host may offer beside its windows and dialogs:
// the system clipboard, screen capture, drop targets and key grabs. A host
// without a display offers none (the headless host at most a test clipboard,
// and the drops a test harness injects).
#pragma once
#include "platform/clipboard.hpp"
#include "platform/drop_target.hpp"
#include "platform/host.hpp"
#include "platform/screen_capture.hpp"
#include "platform/test_drops.hpp"

namespace lumora::platform {

class KeyGrabs;

class DesktopFacilities {
 public:
  virtual ~DesktopFacilities() = default;
  virtual Clipboard* clipboard() { return nullptr; }
  virtual ScreenCapture* screen_capture() { return nullptr; }
  virtual DropTargets* drop_targets() { return nullptr; }
  // Main thread only.
  virtual KeyGrabs* key_grabs() { return nullptr; }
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
// While a test harness injects drops, a layer over the host's own that
// keeps each window's handler for it.
inline DropTargets* host_drop_targets(Host& host) {
  auto* f = dynamic_cast<DesktopFacilities*>(&host);
  return with_test_drops(f ? f->drop_targets() : nullptr);
}
inline KeyGrabs* host_key_grabs(Host& host) {
  auto* f = dynamic_cast<DesktopFacilities*>(&host);
  return f ? f->key_grabs() : nullptr;
}

}  // namespace lumora::platform
