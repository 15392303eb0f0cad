// Screen capture through Xlib and XRandR. Kept out of the unity batches:
// Xlib's macros (Status, None, Bool) would reach the files after it.
// lumora's headers first: Xlib's macros must not reach them.
#include "platform/gtk/gtk_intake.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>

namespace lumora::platform::gtk {

namespace {

// The shift that brings a channel mask's top byte to bits 0-7.
int channel_shift(unsigned long mask) {
  // A zero mask must be caught here, because __builtin_clzl is undefined for 0.
  if (!mask) return 0;
  // For 0xff0000 the highest set bit is 23, so the shift is 16; for a five-bit 0x1f it is 4, so
  // the shift is -3 and channel() moves the bits left instead.
  int high = 63 - __builtin_clzl(mask);
  return high - 7;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask, int shift) {
  const unsigned long v = pixel & mask;
  return static_cast<std::uint8_t>(shift >= 0 ? v >> shift : v << -shift);
}

// Owns its display connection from construction and closes it on destruction. The root window it
// keeps is the drawable that every query and capture reads.
class X11Session final : public CaptureSession {
 public:
  explicit X11Session(Display* d) : display_(d), root_(DefaultRootWindow(d)) {}
  ~X11Session() override { XCloseDisplay(display_); }

  Result<std::vector<MonitorRect>> monitors() override {
    std::vector<MonitorRect> out;
    int event_base = 0, error_base = 0;
    // Without the extension, or when XRRGetMonitors gives null, `out` stays empty and the root
    // window's size is reported instead.
    if (XRRQueryExtension(display_, &event_base, &error_base)) {
      int n = 0;
      XRRMonitorInfo* info = XRRGetMonitors(display_, root_, True, &n);
      for (int i = 0; info && i < n; ++i)
        out.push_back({info[i].x, info[i].y, static_cast<std::uint32_t>(std::max(0, info[i].width)),
                       static_cast<std::uint32_t>(std::max(0, info[i].height))});
      if (info) XRRFreeMonitors(info);
    }
    if (out.empty()) {  // no RandR monitors: the screen is one
      XWindowAttributes a{};
      if (!XGetWindowAttributes(display_, root_, &a)) return err("cannot read the screen's size");
      out.push_back({0, 0, static_cast<std::uint32_t>(a.width), static_cast<std::uint32_t>(a.height)});
    }
    return out;
  }

  std::optional<PointerPosition> pointer() override {
    ::Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen of the display, so there is no position
    // relative to this root.
    if (!XQueryPointer(display_, root_, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return PointerPosition{rx, ry};
  }

  // The image can be smaller than `m`, so callers must take the size from the result. A monitor at
  // x = -100, 1920 wide, on a 1920-wide screen gives x0 = 0, x1 = 1820 and a width of 1820.
  Result<CapturedImage> capture(const MonitorRect& m) override {
    // Clipped to the screen: Xlib ends the process on a request outside it.
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, root_, &a)) return err("cannot read the screen's size");
    const int x0 = std::max(0, m.x), y0 = std::max(0, m.y);
    // The sum is made in long, so a large offset plus width does not wrap before it is clipped.
    const int x1 = std::min<long>(a.width, static_cast<long>(m.x) + m.width);
    const int y1 = std::min<long>(a.height, static_cast<long>(m.y) + m.height);
    if (x1 <= x0 || y1 <= y0) return err("the monitor lies outside the screen");
    const unsigned w = static_cast<unsigned>(x1 - x0), h = static_cast<unsigned>(y1 - y0);
    XImage* img = XGetImage(display_, root_, x0, y0, w, h, AllPlanes, ZPixmap);
    if (!img) return err("the screen could not be read");
    CapturedImage out{w, h, {}};
    // Widening `w` first keeps the whole product in size_t rather than 32-bit arithmetic.
    out.rgba.resize(std::size_t{w} * h * 4);
    const int rs = channel_shift(img->red_mask), gs = channel_shift(img->green_mask), bs = channel_shift(img->blue_mask);
    // In this layout the bytes lie in memory as blue, green, red and one unused, so rows can be
    // copied bytewise. Other layouts go through XGetPixel, which is slower but handles any depth
    // and byte order.
    const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
                      img->green_mask == 0xff00 && img->blue_mask == 0xff;
    std::uint8_t* dst = out.rgba.data();
    for (unsigned y = 0; y < h; ++y) {
      if (fast) {
        // Each row starts from bytes_per_line, since rows may be padded beyond w * 4.
        const auto* src = reinterpret_cast<const std::uint8_t*>(img->data + static_cast<std::size_t>(y) * img->bytes_per_line);
        for (unsigned x = 0; x < w; ++x, src += 4, dst += 4) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          // The fourth source byte carries no colour, so alpha is set opaque rather than copied.
          dst[3] = 255;
        }
        continue;
      }
      for (unsigned x = 0; x < w; ++x, dst += 4) {
        const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
        dst[0] = channel(p, img->red_mask, rs);
        dst[1] = channel(p, img->green_mask, gs);
        dst[2] = channel(p, img->blue_mask, bs);
        dst[3] = 255;
      }
    }
    // Frees the pixel data together with the image, so nothing may read `img` after this.
    XDestroyImage(img);
    return out;
  }

 private:
  Display* display_;
  ::Window root_;
};

class X11Capture final : public ScreenCapture {
 public:
  explicit X11Capture(std::string name) : name_(std::move(name)) {}
  Result<std::unique_ptr<CaptureSession>> open() override {
    // Under Wayland the toolkit's display is no X11 one: $DISPLAY (XWayland) is.
    const bool x11_name = name_.find(':') != std::string::npos;
    // A name such as ":0" is opened as given; one without a colon, such as "wayland-0", passes
    // null, which makes Xlib read $DISPLAY.
    Display* d = XOpenDisplay(x11_name ? name_.c_str() : nullptr);
    if (!d) return err("cannot open the display " + (name_.empty() ? std::string("(default)") : name_));
    return std::unique_ptr<CaptureSession>(std::make_unique<X11Session>(d));
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_capture(std::string display_name) {
  return std::make_unique<X11Capture>(std::move(display_name));
}

}  // namespace lumora::platform::gtk
