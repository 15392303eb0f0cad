// Screen capture: the monitors, the pointer and the pixels of one monitor.
// The desktop host opens a display connection of its own per session, on
// the calling worker, so a capture never waits for the window's thread.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

// In the pointer's screen coordinates.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PointerPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// 8-bit RGBA rows, width x height.
struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  virtual Result<std::vector<MonitorRect>> monitors() = 0;
  virtual std::optional<PointerPosition> pointer() = 0;
  virtual Result<CapturedImage> capture(const MonitorRect& monitor) = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Safe from any thread.
  virtual Result<std::unique_ptr<CaptureSession>> open() = 0;
};

}  // namespace lumora::platform
