/*
 * Chooses thumbnail dimensions and resamples images in two passes, first along rows and then along
 * columns. Both resizers get their filter weights from the same tap builder: the Lanczos one turns
 * them into fixed point and produces 8-bit RGBA, the triangle one works in doubles and keeps the
 * source layout, 16-bit included. The thumbnail entry point returns small sources unchanged, tries
 * Lanczos, and falls back to the triangle filter when that reports an error.
 */
#include "thumbnail/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/log.hpp"

namespace lumora::thumbnail {
namespace {

constexpr std::string_view RESIZE_LOG_TARGET = "lumora_lib::thumbnail_command";

// Clamps before the cast, because converting an out-of-range double to an integer is undefined.
// The negated test also sends NaN to 0. The fraction is cut off, so callers round first.
std::uint32_t u32(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(x);
}

constexpr double PI = 3.14159265358979323846;

double sinc(double x) {
  // The limit at zero is 1; the formula below would compute 0 / 0.
  if (x == 0.0) return 1.0;
  x *= PI;
  return std::sin(x) / x;
}

// Reaches three units to each side and dips below zero, for example about -0.135 at 1.5. Sums can
// thus leave the 0 to 255 range, which is why clip8 clamps.
double lanczos3(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// Filter taps for one axis: out_size outputs from in_size inputs.
struct Taps {
  // Output i reads count[i] inputs starting at first[i]; its weights start at i * max_count, and
  // unused places in that row are left out by the count.
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<double> weights;  // max_count per output
  std::uint32_t max_count = 0;
};

Taps make_taps(std::uint32_t in_size, std::uint32_t out_size, double (*kernel)(double), double support_base) {
  Taps t;
  const double scale = double(in_size) / double(out_size);
  // When shrinking, the kernel is widened so that every input contributes; when enlarging it keeps
  // its natural width. From 1000 to 250 the scale is 4, Lanczos support becomes 12 and max_count
  // 25.
  const double fscale = std::max(scale, 1.0);
  const double support = support_base * fscale;
  t.max_count = static_cast<std::uint32_t>(std::ceil(support) * 2 + 1);
  t.first.resize(out_size);
  t.count.resize(out_size);
  t.weights.assign(std::size_t(out_size) * t.max_count, 0.0);
  for (std::uint32_t i = 0; i < out_size; ++i) {
    // Centres are measured at pixel middles. In the 1000 to 250 case output 0 is centred on 2.0,
    // giving lo = -10, clamped to 0, and hi = 14, exclusive: 14 taps.
    const double centre = (i + 0.5) * scale;
    long lo = static_cast<long>(std::floor(centre - support + 0.5));
    long hi = static_cast<long>(std::floor(centre + support + 0.5));
    lo = std::max<long>(lo, 0);
    hi = std::min<long>(hi, long(in_size));
    // An empty window after clamping is replaced by a single input, so each output has something
    // to read.
    if (hi <= lo) hi = std::min<long>(lo + 1, long(in_size)), lo = hi - 1;
    std::uint32_t n = static_cast<std::uint32_t>(std::min<long>(hi - lo, t.max_count));
    double* w = &t.weights[std::size_t(i) * t.max_count];
    double sum = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      w[k] = kernel((double(lo + long(k)) - centre + 0.5) / fscale);
      sum += w[k];
    }
    // Dividing by the sum makes the weights add up to 1, so flat areas keep their value even at
    // the borders, where part of the window is cut off.
    if (sum != 0)
      for (std::uint32_t k = 0; k < n; ++k) w[k] /= sum;
    else if (n > 0) {
      // With all weights cancelling to zero there is nothing to normalise; the first input is
      // taken alone.
      w[0] = 1.0;
      n = 1;
    }
    t.first[i] = static_cast<std::uint32_t>(lo);
    t.count[i] = n;
  }
  return t;
}

// Fixed-point copy of the taps for the 8-bit path.
constexpr int PRECISION = 14;

struct FixedTaps {
  std::vector<std::uint32_t> first, count;
  std::vector<std::int32_t> weights;
  std::uint32_t max_count;
};

// Scales each weight by 2^14, so 0.25 becomes 4096. The normalised weights keep sums of 8-bit
// samples well inside 32 bits.
FixedTaps fixed(const Taps& t) {
  FixedTaps f{t.first, t.count, {}, t.max_count};
  f.weights.resize(t.weights.size());
  for (std::size_t i = 0; i < t.weights.size(); ++i)
    f.weights[i] = static_cast<std::int32_t>(std::lround(t.weights[i] * (1 << PRECISION)));
  return f;
}

inline std::uint8_t clip8(std::int32_t acc) {
  // Adding half a unit before the shift rounds to nearest: 100.5 is held as 1,646,592, and adding
  // 8,192 gives 101 after the shift.
  acc = (acc + (1 << (PRECISION - 1))) >> PRECISION;
  return static_cast<std::uint8_t>(std::clamp(acc, 0, 255));
}

// Horizontal pass: C-channel source rows (3: RGB, taken as opaque) into
// 4-channel rows.
template <int C>
void pass_h(const std::uint8_t* src, std::uint32_t sw, std::uint32_t rows, std::uint8_t* dst, std::uint32_t dw,
            const FixedTaps& t) {
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* s = src + std::size_t(y) * sw * C;
    std::uint8_t* d = dst + std::size_t(y) * dw * 4;
    for (std::uint32_t x = 0; x < dw; ++x) {
      const std::int32_t* w = &t.weights[std::size_t(x) * t.max_count];
      const std::uint8_t* p = s + std::size_t(t.first[x]) * C;
      std::int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      const std::uint32_t n = t.count[x];
      for (std::uint32_t k = 0; k < n; ++k, p += C) {
        a0 += w[k] * p[0];
        a1 += w[k] * p[1];
        a2 += w[k] * p[2];
        if constexpr (C == 4) a3 += w[k] * p[3];
      }
      d[x * 4] = clip8(a0);
      d[x * 4 + 1] = clip8(a1);
      d[x * 4 + 2] = clip8(a2);
      // Three-channel sources skip the alpha sum and get a constant 255, so the vertical pass can
      // assume four channels.
      d[x * 4 + 3] = C == 4 ? clip8(a3) : 255;
    }
  }
}

// Vertical pass: rows of `width * 4` bytes.
void pass_v(const std::uint8_t* src, std::uint32_t width, std::uint8_t* dst, std::uint32_t dh, const FixedTaps& t) {
  const std::size_t stride = std::size_t(width) * 4;
  // One accumulator per output byte lets whole source rows be added in memory order instead of
  // walking down each column.
  std::vector<std::int32_t> acc(stride);
  for (std::uint32_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const std::int32_t* w = &t.weights[std::size_t(y) * t.max_count];
    for (std::uint32_t k = 0; k < t.count[y]; ++k) {
      const std::uint8_t* s = src + (std::size_t(t.first[y]) + k) * stride;
      const std::int32_t wk = w[k];
      for (std::size_t i = 0; i < stride; ++i) acc[i] += wk * s[i];
    }
    std::uint8_t* d = dst + std::size_t(y) * stride;
    for (std::size_t i = 0; i < stride; ++i) d[i] = clip8(acc[i]);
  }
}

}  // namespace

// Aims at the area of 400 x 400 in the source's proportions: 4000 x 3000 becomes 462 x 346. The
// short side is then raised to 200, and after that the long side is cut to 1000.
Size thumbnail_target_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {400, 400};
  const double s = std::sqrt(160000.0 / (double(width) * double(height)));
  std::uint32_t tw = u32(std::max(std::round(width * s), 1.0));
  std::uint32_t th = u32(std::max(std::round(height * s), 1.0));
  if (std::min(tw, th) < 200) {
    const double f = 200.0 / std::min(tw, th);
    tw = u32(std::round(tw * f));
    th = u32(std::round(th * f));
  }
  // Runs last, so the upper limit wins over the lower one. 6000 x 1000 goes from 980 x 163 to 1202
  // x 200 and ends as 1000 x 166.
  if (std::max(tw, th) > 1000) {
    const double f = 1000.0 / std::max(tw, th);
    tw = u32(std::round(tw * f));
    th = u32(std::round(th * f));
  }
  // Extreme shapes can round to zero in the last step: 100000 x 1 would end with height 0.
  return {std::max(tw, 1u), std::max(th, 1u)};
}

// Stretches to exactly the given size without regard to proportions; the result is Rgba8 whatever
// the source layout.
Result<Raster> resize_exact_lanczos(const Raster& image, std::uint32_t width, std::uint32_t height) {
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0)
    return err("Resize error: image or target size is zero");
  if (!image.consistent()) return err("Resize error: pixel buffer does not match the image size");
  if (!pixels_within_limit(width, height)) return err("Resize error: target too large");
  // RGB and opaque RGBA are read in place; anything else is converted and,
  // when it has transparency, premultiplied first.
  Raster converted;
  // Points at the caller's image or at converted, which therefore has to live until both passes
  // are done.
  const Raster* src = &image;
  bool opaque = image.layout == PixelLayout::Rgb8;
  if (image.layout == PixelLayout::Rgba8) {
    opaque = true;
    for (std::size_t i = 3; i < image.data.size(); i += 4)
      if (image.data[i] != 255) {
        opaque = false;
        break;
      }
  }
  if (!opaque || (image.layout != PixelLayout::Rgb8 && image.layout != PixelLayout::Rgba8)) {
    converted = to_rgba8(image);
    // Checked again on the converted pixels, since a 16-bit or grey source had no 8-bit alpha to
    // examine before.
    opaque = true;
    for (std::size_t i = 3; i < converted.data.size(); i += 4)
      if (converted.data[i] != 255) {
        opaque = false;
        break;
      }
    if (!opaque)
      for (std::size_t i = 0; i < converted.data.size(); i += 4) {
        // Weighting colour by alpha keeps the hidden colour of transparent pixels from bleeding
        // into visible edges. Colour 200 at alpha 128 becomes (25,600 + 127) / 255 = 100.
        const unsigned a = converted.data[i + 3];
        for (int c = 0; c < 3; ++c)
          converted.data[i + c] = static_cast<std::uint8_t>((converted.data[i + c] * a + 127) / 255);
      }
    src = &converted;
  }
  const FixedTaps th = fixed(make_taps(src->width, width, lanczos3, 3.0));
  const FixedTaps tv = fixed(make_taps(src->height, height, lanczos3, 3.0));
  // Target width by source height: the columns are still unscaled after the first pass.
  std::vector<std::uint8_t> mid(std::size_t(width) * src->height * 4);
  if (src->layout == PixelLayout::Rgb8) pass_h<3>(src->data.data(), src->width, src->height, mid.data(), width, th);
  else pass_h<4>(src->data.data(), src->width, src->height, mid.data(), width, th);
  Raster out;
  out.width = width;
  out.height = height;
  out.layout = PixelLayout::Rgba8;
  out.data.resize(std::size_t(width) * height * 4);
  pass_v(mid.data(), width, out.data.data(), height, tv);
  if (!opaque)
    for (std::size_t i = 0; i < out.data.size(); i += 4) {
      const unsigned a = out.data[i + 3];
      // Alpha 0 would divide by zero, and at 255 the colour is already right. Otherwise the
      // weighting is undone: 100 at alpha 128 gives (25,500 + 64) / 128 = 199. The cap at 255
      // covers colour that filtering left above its alpha.
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c)
        out.data[i + c] = static_cast<std::uint8_t>(std::min(255u, (out.data[i + c] * 255u + a / 2) / a));
    }
  if (out.data.size() < std::size_t(width) * height * 4)
    return err("Failed to create ImageBuffer from resized data");
  return out;
}

// Fits the image into the box with its proportions kept, enlarging if the box is bigger: 400 x 200
// in 100 x 100 has factor 0.25 and becomes 100 x 50. An empty or inconsistent image comes back as
// it is.
Raster resize_fit_triangle(const Raster& image, std::uint32_t box_width, std::uint32_t box_height) {
  if (image.width == 0 || image.height == 0 || !image.consistent()) return image;
  const double factor = std::min(double(box_width) / image.width, double(box_height) / image.height);
  double nw = std::round(image.width * factor), nh = std::round(image.height * factor);
  const double aspect = double(image.width) / image.height;
  // If a side exceeds 32 bits it is capped and the other side recomputed from the aspect ratio.
  if (nw > 4294967295.0) nw = 4294967295.0, nh = std::round(nw / aspect);
  if (nh > 4294967295.0) nh = 4294967295.0, nw = std::round(nh * aspect);
  const std::uint32_t w = std::max<std::uint32_t>(1, u32(nw)), h = std::max<std::uint32_t>(1, u32(nh));
  if (w == image.width && h == image.height) return image;
  // There is no error path here: a target over the pixel limit returns the source unchanged.
  if (!pixels_within_limit(w, h)) return image;
  const Taps tx = make_taps(image.width, w, triangle, 1.0);
  const Taps ty = make_taps(image.height, h, triangle, 1.0);
  const unsigned ch = channels_of(image.layout);
  const bool wide = is_16_bit(image.layout);
  const double maxv = wide ? 65535.0 : 255.0;
  auto get = [&](std::size_t x, std::size_t y, unsigned c) -> double {
    const std::size_t i = (y * image.width + x) * ch + c;
    if (!wide) return image.data[i];
    std::uint16_t v;
    // Samples lie in a byte vector, so they are copied out instead of being read through a 16-bit
    // pointer.
    std::memcpy(&v, image.data.data() + i * 2, 2);
    return v;
  };
  // Kept in doubles, so rounding happens once, after the vertical pass.
  std::vector<double> mid(std::size_t(w) * image.height * ch);
  for (std::size_t y = 0; y < image.height; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) {
        double acc = 0;
        for (std::uint32_t k = 0; k < tx.count[x]; ++k)
          acc += tx.weights[x * tx.max_count + k] * get(tx.first[x] + k, y, c);
        mid[(y * w + x) * ch + c] = acc;
      }
  Raster out;
  out.width = w;
  out.height = h;
  out.layout = image.layout;
  out.data.resize(out.expected_size());
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) {
        double acc = 0;
        for (std::uint32_t k = 0; k < ty.count[y]; ++k)
          acc += ty.weights[y * ty.max_count + k] * mid[((ty.first[y] + k) * w + x) * ch + c];
        const double v = std::clamp(std::round(acc), 0.0, maxv);
        const std::size_t i = (y * w + x) * ch + c;
        if (!wide) {
          out.data[i] = static_cast<std::uint8_t>(v);
        } else {
          const std::uint16_t s = static_cast<std::uint16_t>(v);
          std::memcpy(out.data.data() + i * 2, &s, 2);
        }
      }
  return out;
}

Raster resize_for_thumbnail(const Raster& image, Size target, std::string_view id_for_log) {
  // Both sides must be at least as large to skip the work; a target that is smaller in one
  // direction is still resized.
  if (target.width >= image.width && target.height >= image.height) return image;
  auto resized = resize_exact_lanczos(image, target.width, target.height);
  if (resized) return std::move(resized).value();
  log::warn(RESIZE_LOG_TARGET, "[THUMB] lanczos3 failed for {}, falling back: {}", id_for_log, resized.error());
  // The fallback keeps proportions, so its result can be smaller than target on one side, where
  // Lanczos would have filled it exactly.
  return resize_fit_triangle(image, target.width, target.height);
}

}  // namespace lumora::thumbnail
