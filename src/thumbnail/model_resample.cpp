/*
 * Resizes in two one-dimensional passes driven by a table of weights per axis. For each output
 * row, the canvas rows it needs are blended into a float buffer, and that buffer is then blended
 * across into bytes. The tables use canvas coordinates, so the picture's rectangle decides, tap by
 * tap, whether a real pixel or plain white is read. White is never stored: it enters the vertical
 * pass as a summed weight and the horizontal pass as a constant. The buffer is refilled for each
 * run of outputs, so nothing carries over between rows.
 */
#include "thumbnail/model_resample.hpp"

#include <algorithm>
#include <cmath>

namespace lumora::thumbnail {

namespace {

// The distance x is already divided by the filter scale. The cubic is 1 at 0, 0 at 1 and 2, and
// negative in between: at 0.5 it gives 0.5625, at 1.5 it gives -0.0625.
double model_kernel(ModelFilter f, double x) {
  x = std::fabs(x);
  if (f == ModelFilter::Triangle) return x < 1.0 ? 1.0 - x : 0.0;
  constexpr double a = -0.5;
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

// The taps of every output position along one axis, in canvas coordinates.
struct AxisTaps {
  std::vector<std::uint32_t> first;  // first canvas index per output
  // Falls below max_taps near the canvas edges; the unused rest of the slot stays 0.
  std::vector<std::uint32_t> count;
  std::vector<float> weights;        // `max_taps` per output
  std::uint32_t max_taps = 0;
};

AxisTaps axis_taps(std::uint32_t in, std::uint32_t out, ModelFilter f) {
  AxisTaps t;
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(scale, 1.0);  // widened when shrinking
  const double support = (f == ModelFilter::Triangle ? 1.0 : 2.0) * filter_scale;
  // Upper bound for one output, also the stride of the weight table. Halving with Catmull-Rom
  // gives scale 2, support 4 and 9 slots.
  t.max_taps = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(static_cast<std::size_t>(out) * t.max_taps, 0.0f);
  std::vector<double> w(t.max_taps);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double center = (o + 0.5) * scale;
    // Range [lo, hi) of pixels whose centres the kernel reaches. Going from 100 to 50 with
    // Catmull-Rom, output 10 has centre 21 and support 4, so it takes pixels 17 to 24.
    auto lo = static_cast<std::int64_t>(center - support + 0.5);
    auto hi = static_cast<std::int64_t>(center + support + 0.5);
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, in);
    if (hi - lo > t.max_taps) hi = lo + t.max_taps;
    double sum = 0.0;
    const auto n = static_cast<std::uint32_t>(std::max<std::int64_t>(hi - lo, 0));
    for (std::uint32_t k = 0; k < n; ++k) {
      w[k] = model_kernel(f, (static_cast<double>(lo + k) - center + 0.5) / filter_scale);
      sum += w[k];
    }
    t.first[o] = static_cast<std::uint32_t>(lo);
    t.count[o] = n;
    // Dividing by the sum makes up for taps cut off at the canvas edge; without it, borders would
    // darken or brighten.
    for (std::uint32_t k = 0; k < n; ++k)
      t.weights[static_cast<std::size_t>(o) * t.max_taps + k] = static_cast<float>(sum != 0.0 ? w[k] / sum : 0.0);
  }
  return t;
}

// std::round (half away from zero) clamped to 0..255, without the library
// call std::round is on this target: between 0 and 255 the fraction
// v - trunc(v) is exact.
std::uint8_t to_byte(float v) {
  // Written as a negated test so that NaN also ends here and never reaches the integer cast.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  const auto whole = static_cast<std::uint32_t>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1u : 0u));
}

// Largest run of canvas columns whose vertical pass is held at once.
constexpr std::uint32_t COLUMN_BUDGET = 1u << 20;

}  // namespace

std::vector<std::uint8_t> model_resample(const ModelResampleSource& s, std::uint32_t out_w, std::uint32_t out_h,
                                         ModelFilter filter) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_w) * out_h * 3, 255);
  // Also keeps axis_taps from dividing by a zero output size.
  if (s.canvas_width == 0 || s.canvas_height == 0 || out_w == 0 || out_h == 0) return out;
  const AxisTaps vt = axis_taps(s.canvas_height, out_h, filter);
  const AxisTaps ht = axis_taps(s.canvas_width, out_w, filter);
  const std::uint32_t pic_x0 = s.left, pic_x1 = s.left + s.width;
  const std::uint32_t pic_y0 = s.top, pic_y1 = s.top + s.height;
  const std::size_t stride = static_cast<std::size_t>(s.width) * 3;
  std::vector<float> column;  // vertical pass of picture columns [col_lo, col_hi)

  for (std::uint32_t oy = 0; oy < out_h; ++oy) {
    const float* wy = &vt.weights[static_cast<std::size_t>(oy) * vt.max_taps];
    const std::uint32_t y0 = vt.first[oy];
    const std::uint32_t ny = vt.count[oy];
    // Canvas rows outside the picture are white: their weights fold into one term.
    float white_rows = 0.0f;
    // If a quarter of the weight falls on rows outside the picture, each column starts from 63.75
    // and only the picture's rows are added to it.
    for (std::uint32_t k = 0; k < ny; ++k)
      if (y0 + k < pic_y0 || y0 + k >= pic_y1) white_rows += wy[k];
    const float white_base = 255.0f * white_rows;

    std::uint32_t ox = 0;
    while (ox < out_w) {
      // A run of outputs whose picture columns fit the budget (one run for
      // any picture of ordinary width).
      std::uint32_t run_end = ox;
      // An inverted range means empty. Outputs whose taps all fall on white leave it as it is.
      std::uint32_t col_lo = UINT32_MAX, col_hi = 0;
      while (run_end < out_w) {
        const std::uint32_t a = std::max(ht.first[run_end], pic_x0);
        const std::uint32_t b = std::min(ht.first[run_end] + ht.count[run_end], pic_x1);
        const std::uint32_t lo = a < b ? std::min(col_lo, a) : col_lo;
        const std::uint32_t hi = a < b ? std::max(col_hi, b) : col_hi;
        // The first output of a run is accepted whatever its span, so the loop advances even when
        // that one span exceeds the budget.
        if (run_end > ox && lo < hi && hi - lo > COLUMN_BUDGET) break;
        col_lo = lo;
        col_hi = hi;
        ++run_end;
      }
      const bool any = col_lo < col_hi;
      if (any) {
        const std::size_t n = static_cast<std::size_t>(col_hi - col_lo) * 3;
        column.assign(n, white_base);
        for (std::uint32_t k = 0; k < ny; ++k) {
          const std::uint32_t cy = y0 + k;
          if (cy < pic_y0 || cy >= pic_y1) continue;
          const float w = wy[k];
          // col_lo is never left of pic_x0, because each span was clipped to the picture above.
          const std::uint8_t* row = s.rgb + static_cast<std::size_t>(cy - pic_y0) * stride +
                                    static_cast<std::size_t>(col_lo - pic_x0) * 3;
          float* dst = column.data();
          for (std::size_t i = 0; i < n; ++i) dst[i] += w * static_cast<float>(row[i]);
        }
      }
      for (; ox < run_end; ++ox) {
        const float* wx = &ht.weights[static_cast<std::size_t>(ox) * ht.max_taps];
        float acc[3] = {0.0f, 0.0f, 0.0f};
        for (std::uint32_t k = 0; k < ht.count[ox]; ++k) {
          const std::uint32_t cx = ht.first[ox] + k;
          const float w = wx[k];
          // Without any picture column in the run, the buffer is stale or empty and must not be
          // read.
          if (cx < pic_x0 || cx >= pic_x1 || !any) {
            // A white column stays white through the vertical pass.
            acc[0] += w * 255.0f, acc[1] += w * 255.0f, acc[2] += w * 255.0f;
          } else {
            const float* p = &column[static_cast<std::size_t>(cx - col_lo) * 3];
            acc[0] += w * p[0], acc[1] += w * p[1], acc[2] += w * p[2];
          }
        }
        std::uint8_t* o = &out[(static_cast<std::size_t>(oy) * out_w + ox) * 3];
        // The only rounding in both passes. The clamp matters because negative cubic weights can
        // push a sum below 0 or above 255.
        o[0] = to_byte(acc[0]), o[1] = to_byte(acc[1]), o[2] = to_byte(acc[2]);
      }
    }
  }
  return out;
}

}  // namespace lumora::thumbnail
