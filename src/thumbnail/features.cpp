#include "thumbnail/features.hpp"

#include "base/base64.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lumora::thumbnail {
namespace {

// std::round for v >= 0 without the library call it is on this target (the
// fraction v - trunc(v) is exact below 2^52); anything else goes to std::round.
inline double round_nonneg(double v) {
  if (!(v >= 0.0 && v < 4503599627370496.0)) return std::round(v);
  const auto whole = static_cast<std::uint64_t>(v);
  return static_cast<double>(whole + (v - static_cast<double>(whole) >= 0.5 ? 1u : 0u));
}
inline float round_nonneg(float v) {
  if (!(v >= 0.0f && v < 8388608.0f)) return std::round(v);
  const auto whole = static_cast<std::uint32_t>(v);
  return static_cast<float>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1u : 0u));
}

std::uint8_t clamp_u8(double v) {
  if (!(v > 0)) return 0;
  if (v > 255) return 255;
  return static_cast<std::uint8_t>(v);
}

std::uint16_t per_ten_thousand(std::uint64_t count, std::uint64_t total) {
  if (total == 0) return 0;
  double v = std::round(static_cast<double>(count) / static_cast<double>(total) * 10000.0);
  if (v < 0) v = 0;
  if (v > 65535) v = 65535;
  return static_cast<std::uint16_t>(v);
}

void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// What every pixel's conversion would divide out again: each byte over
// 255, the value byte of a largest channel, and the saturation byte of a
// (largest, smallest) pair, computed once with the very operations of the
// conversion, so they are the same numbers.
struct HsvTables {
  std::array<double, 256> unit;
  std::array<std::uint8_t, 256> value;
  std::vector<std::uint8_t> saturation;  // [largest * 256 + smallest]
  HsvTables() : saturation(256 * 256) {
    for (int i = 0; i < 256; ++i) unit[std::size_t(i)] = i / 255.0;
    for (int i = 0; i < 256; ++i) value[std::size_t(i)] = clamp_u8(round_nonneg(unit[std::size_t(i)] * 255.0));
    for (int mx = 0; mx < 256; ++mx)
      for (int mn = 0; mn <= mx; ++mn) {
        const double top = unit[std::size_t(mx)], d = top - unit[std::size_t(mn)];
        saturation[std::size_t(mx) * 256 + std::size_t(mn)] = clamp_u8(top != 0 ? round_nonneg(d / top * 255.0) : 0.0);
      }
  }
};

inline Hsv hsv_of(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  static const HsvTables t;
  // Byte order is the order of their doubles, so the largest and smallest
  // doubles are those of the largest and smallest bytes.
  const std::uint8_t M = std::max(std::max(R, G), B), m = std::min(std::min(R, G), B);
  const double c[3] = {t.unit[R], t.unit[G], t.unit[B]};
  const double d = t.unit[M] - t.unit[m];
  // The sector of the largest channel (red first, then green, on a tie),
  // chosen by index rather than by branches a noisy picture mispredicts:
  // ((g - b) / d) * 60, ((b - r) / d + 2) * 60 or ((r - g) / d + 4) * 60.
  // (g - b) / d lies in [-1, 1], where fmod(x, 6) is x itself. Adding 0 to
  // the red sector only turns -0 into 0, which rounds the same.
  static constexpr int minuend[3] = {1, 2, 0}, subtrahend[3] = {2, 0, 1};
  static constexpr double offset[3] = {0.0, 2.0, 4.0};
  const int k = M == R ? 0 : M == G ? 1 : 2;
  const double sector = ((c[minuend[k]] - c[subtrahend[k]]) / d + offset[k]) * 60.0;
  double hue = d != 0 ? sector : 0.0;
  hue = hue < 0 ? hue + 360.0 : hue;
  return Hsv{clamp_u8(round_nonneg(hue / 360.0 * 255.0)), t.saturation[std::size_t(M) * 256 + m], t.value[M]};
}

// Luma by the sRGB rule in single precision, as the codecs compute it.
std::vector<std::uint8_t> luma_of(const Raster& rgb) {
  const std::size_t n = static_cast<std::size_t>(rgb.width) * rgb.height;
  std::vector<std::uint8_t> out(n);
  const float inv = 1.0f / 255.0f;
  const float kr = 0.2126f, kg = 0.7152f, kb = 0.0722f;
  for (std::size_t i = 0; i < n; ++i) {
    const float r = rgb.data[i * 3] * inv, g = rgb.data[i * 3 + 1] * inv, b = rgb.data[i * 3 + 2] * inv;
    const float l = kr * r + kg * g + kb * b;
    float v = round_nonneg(l * 255.0f);
    v = std::clamp(v, 0.0f, 255.0f);
    out[i] = static_cast<std::uint8_t>(v);
  }
  return out;
}

// `rgba` holds the pixels' own colours and alpha. A sample counts by its alpha:
// a transparent pixel (whatever colour it stores, often black) not at all, so
// an icon's palette is the icon's. Opaque images cluster exactly as before.
// The RGB image of an RGBA one laid over mid grey. What a transparent pixel
// stores (mostly black) would otherwise make every icon with clear corners look
// alike to the hash and the histograms. Opaque pixels keep their values.
Raster over_neutral(const Raster& rgba) {
  constexpr unsigned NEUTRAL = 128;
  Raster out;
  out.width = rgba.width;
  out.height = rgba.height;
  out.layout = PixelLayout::Rgb8;
  const std::size_t n = std::size_t(rgba.width) * rgba.height;
  if (rgba.data.size() < n * 4) return to_rgb8(rgba);
  out.data.resize(n * 3);
  bool opaque = true;
  for (std::size_t i = 0; i < n; ++i) opaque &= rgba.data[i * 4 + 3] == 255;
  if (opaque) {
    // The colours as they are, without the blend's per-pixel test.
    const std::uint8_t* p = rgba.data.data();
    std::uint8_t* o = out.data.data();
    for (std::size_t i = 0; i < n; ++i, p += 4, o += 3) o[0] = p[0], o[1] = p[1], o[2] = p[2];
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgba.data.data() + i * 4;
    const unsigned a = p[3];
    for (int k = 0; k < 3; ++k)
      out.data[i * 3 + k] = a == 255 ? p[k] : static_cast<std::uint8_t>((p[k] * a + NEUTRAL * (255 - a) + 127) / 255);
  }
  return out;
}

void palette_part(const Raster& rgba, std::uint8_t* out, std::string& text) {
  text.clear();
  text.push_back('[');
  const std::uint32_t w = rgba.width, h = rgba.height;
  std::vector<Hsv> samples;
  std::vector<double> weight;
  if (w > 0 && h > 0) {
    const std::uint32_t sx = std::max<std::uint32_t>(1, w / 64), sy = std::max<std::uint32_t>(1, h / 64);
    for (std::uint32_t y = 0; y < h; y += sy)
      for (std::uint32_t x = 0; x < w; x += sx) {
        const std::uint8_t* p = rgba.data.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        if (p[3] == 0) continue;
        samples.push_back(hsv_of(p[0], p[1], p[2]));
        weight.push_back(p[3] == 255 ? 1.0 : double(p[3]) / 255.0);
      }
  }
  const std::size_t n = samples.size();
  double total = 0;
  for (double v : weight) total += v;
  if (n == 0) {
    text += "]";
    return;
  }
  struct Centre { double h, s, v; };
  std::array<Centre, 5> c{};
  for (std::size_t j = 0; j < 5; ++j) {
    const Hsv& s = samples[std::min(n - 1, j * n / 5)];
    c[j] = {double(s.h), double(s.s), double(s.v)};
  }
  std::vector<std::uint8_t> assign(n);
  std::array<std::size_t, 5> members{};
  std::array<double, 5> mass{};
  constexpr double TWO_PI = 2.0 * 3.14159265358979323846;
  // A hue byte's place on the circle, for each of the 256.
  static const struct HueCircle {
    std::array<double, 256> sin, cos;
    HueCircle() {
      for (int h = 0; h < 256; ++h) {
        const double a = double(h) / 255.0 * TWO_PI;
        sin[std::size_t(h)] = std::sin(a);
        cos[std::size_t(h)] = std::cos(a);
      }
    }
  } hue_circle;
  for (int round = 0; round < 10; ++round) {
    std::array<int, 5> hc, sc, vc;
    for (int j = 0; j < 5; ++j) {
      hc[j] = clamp_u8(std::round(c[j].h));
      sc[j] = clamp_u8(std::round(c[j].s));
      vc[j] = clamp_u8(std::round(c[j].v));
    }
    std::array<double, 5> sum_sin{}, sum_cos{}, sum_s{}, sum_v{};
    members.fill(0);
    mass.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
      const Hsv& s = samples[i];
      int best = 0;
      double best_d = 0;
      for (int j = 0; j < 5; ++j) {
        int dh = std::abs(int(s.h) - hc[j]);
        dh = std::min(dh, 256 - dh);
        const double ds = int(s.s) - sc[j], dv = int(s.v) - vc[j];
        // The squared distance, a whole number under 2^20 (exact in a double):
        // distinct whole numbers there have distinct square roots, so it
        // picks the centre the distance itself picks.
        const double d = dv * dv + 2.0 * double(dh) * double(dh) + ds * ds;
        if (j == 0 || d < best_d) {
          best = j;
          best_d = d;
        }
      }
      assign[i] = static_cast<std::uint8_t>(best);
      const double wt = weight[i];
      sum_sin[best] += wt * hue_circle.sin[s.h];
      sum_cos[best] += wt * hue_circle.cos[s.h];
      sum_s[best] += wt * s.s;
      sum_v[best] += wt * s.v;
      ++members[best];
      mass[best] += wt;
    }
    for (int j = 0; j < 5; ++j) {
      if (members[j] > 0) {
        const double m = mass[j];
        c[j].h = std::fmod(std::atan2(sum_sin[j], sum_cos[j]) / TWO_PI * 255.0 + 256.0, 256.0);
        c[j].s = sum_s[j] / m;
        c[j].v = sum_v[j] / m;
      } else {
        int most = 0;
        for (int k = 0; k < 5; ++k)
          if (members[k] >= members[most]) most = k;
        c[j] = c[most];
      }
    }
  }
  std::array<int, 5> order{0, 1, 2, 3, 4};
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return mass[a] > mass[b]; });
  bool first = true;
  for (int e = 0; e < 5; ++e) {
    const int j = order[e];
    std::uint8_t* p = out + e * 6;
    p[0] = clamp_u8(std::round(c[j].h));
    p[1] = clamp_u8(std::round(c[j].s));
    p[2] = clamp_u8(std::round(c[j].v));
    p[3] = clamp_u8(std::round(mass[j] / total * 255.0));
    p[4] = static_cast<std::uint8_t>((members[j] >> 8) & 0xFF);
    p[5] = static_cast<std::uint8_t>(members[j] & 0xFF);
    if (p[3] == 0) continue;
    // HSV bytes back to RGB for the text form.
    const double s = p[1] / 255.0, v = p[2] / 255.0;
    std::uint8_t R, G, B;
    if (s == 0) {
      R = G = B = clamp_u8(std::round(v * 255.0));
    } else {
      const double hs = (p[0] / 255.0 * 360.0) / 60.0;
      const double x = std::fmod(hs, 2.0);
      const double cc = s * v, X = (1.0 - std::fabs(x - 1.0)) * cc, m = v - cc;
      double r1, g1, b1;
      if (hs < 1) { r1 = cc; g1 = X; b1 = 0; }
      else if (hs < 2) { r1 = X; g1 = cc; b1 = 0; }
      else if (hs < 3) { r1 = 0; g1 = cc; b1 = X; }
      else if (hs < 4) { r1 = 0; g1 = X; b1 = cc; }
      else if (hs < 5) { r1 = X; g1 = 0; b1 = cc; }
      else { r1 = cc; g1 = 0; b1 = X; }
      R = clamp_u8(std::round((r1 + m) * 255.0));
      G = clamp_u8(std::round((g1 + m) * 255.0));
      B = clamp_u8(std::round((b1 + m) * 255.0));
    }
    static const char* HEX = "0123456789ABCDEF";
    if (!first) text += ",";
    first = false;
    text += "\"#";
    for (std::uint8_t ch : {R, G, B}) {
      text += HEX[ch >> 4];
      text += HEX[ch & 15];
    }
    text += "\"";
  }
  text += "]";
}

void layout_part(const Raster& rgb, std::uint8_t* out) {
  const std::uint32_t w = rgb.width, h = rgb.height;
  if (w == 0 || h == 0) return;
  const std::uint32_t cw = w >> 3, ch = h >> 3;
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::uint32_t y0 = k * ch, y1 = k == 7 ? h : (k + 1) * ch;
    for (std::uint32_t o = 0; o < 8; ++o) {
      const std::uint32_t x0 = o * cw, x1 = o == 7 ? w : (o + 1) * cw;
      std::uint8_t* p = out + (k * 8 + o) * 3;
      if (y1 <= y0 || x1 <= x0) continue;
      std::uint64_t sr = 0, sg = 0, sb = 0;
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = rgb.data.data() + (static_cast<std::size_t>(y) * w) * 3;
        for (std::uint32_t x = x0; x < x1; ++x) {
          sr += row[x * 3];
          sg += row[x * 3 + 1];
          sb += row[x * 3 + 2];
        }
      }
      const std::uint64_t cnt = std::uint64_t(y1 - y0) * (x1 - x0);
      const double R = double(sr / cnt), G = double(sg / cnt), B = double(sb / cnt);
      p[0] = clamp_u8(std::round((0.299 * R + 0.587 * G) + 0.114 * B));
      p[1] = clamp_u8(std::round(0.5 * B + ((-0.169 * R + 128.0) - 0.331 * G)));
      p[2] = clamp_u8(std::round(((0.5 * R + 128.0) - 0.419 * G) - 0.081 * B));
    }
  }
}

void edge_part(const Raster& rgb, std::uint8_t* out) {
  const std::uint32_t w = rgb.width, h = rgb.height;
  if (w < 8 || h < 8) return;
  const std::vector<std::uint8_t> luma = luma_of(rgb);
  const std::uint32_t bw = w >> 2, bh = h >> 2;
  std::array<std::uint64_t, 80> counts{};
  const double SQRT2 = std::sqrt(2.0);
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t y0 = k * bh, y1 = k == 3 ? h - 1 : (k + 1) * bh;
    for (std::uint32_t z = 0; z < 4; ++z) {
      const std::uint32_t x0 = z * bw, x1 = z == 3 ? w - 1 : (z + 1) * bw;
      for (std::uint32_t y = y0; y + 1 < y1; y += 2) {
        for (std::uint32_t x = x0; x + 1 < x1; x += 2) {
          const double a = luma[std::size_t(y) * w + x], b = luma[std::size_t(y) * w + x + 1];
          const double c = luma[std::size_t(y + 1) * w + x], d = luma[std::size_t(y + 1) * w + x + 1];
          const double s[5] = {std::fabs((d - c) + (b - a)), std::fabs((c + d) + (-a - b)),
                               std::fabs((d - a) * SQRT2), std::fabs((b - c) * SQRT2),
                               std::fabs(2 * d + ((2 * a - 2 * b) - 2 * c)) * 0.5};
          int best = 0;
          for (int q = 1; q < 5; ++q)
            if (s[q] > s[best]) best = q;
          if (s[best] > 40.0) ++counts[(k * 4 + z) * 5 + best];
        }
      }
    }
  }
  std::uint64_t total = 0;
  for (auto v : counts) total += v;
  for (int i = 0; i < 80; ++i) put_le16(out + i * 2, per_ten_thousand(counts[i], total));
}

}  // namespace

Hsv rgb_to_hsv(std::uint8_t R, std::uint8_t G, std::uint8_t B) { return hsv_of(R, G, B); }

namespace {

std::array<std::uint8_t, VISUAL_FEATURES_BYTES> build_record(const Raster& image, std::string& palette_text) {
  std::array<std::uint8_t, VISUAL_FEATURES_BYTES> rec{};
  // An RGBA picture (what the resizer gives) is read in place.
  Raster converted;
  if (image.layout != PixelLayout::Rgba8) converted = to_rgba8(image);
  const Raster& rgba = image.layout == PixelLayout::Rgba8 ? image : converted;
  const Raster rgb = over_neutral(rgba);
  const std::uint64_t n = std::uint64_t(rgb.width) * rgb.height;
  std::array<std::uint64_t, 32> hh{};
  std::array<std::uint64_t, 16> sh{}, vh{};
  for (std::uint64_t i = 0; i < n; ++i) {
    const Hsv c = hsv_of(rgb.data[i * 3], rgb.data[i * 3 + 1], rgb.data[i * 3 + 2]);
    ++hh[c.h >> 3];
    ++sh[c.s >> 4];
    ++vh[c.v >> 4];
  }
  for (int i = 0; i < 32; ++i) put_le16(rec.data() + i * 2, per_ten_thousand(hh[i], n));
  for (int i = 0; i < 16; ++i) put_le16(rec.data() + 64 + i * 2, per_ten_thousand(sh[i], n));
  for (int i = 0; i < 16; ++i) put_le16(rec.data() + 96 + i * 2, per_ten_thousand(vh[i], n));
  palette_part(rgba, rec.data() + 128, palette_text);
  layout_part(rgb, rec.data() + 160);
  edge_part(rgb, rec.data() + 352);
  return rec;
}

}  // namespace

std::array<std::uint8_t, VISUAL_FEATURES_BYTES> visual_feature_record(const Raster& image) {
  std::string ignored;
  return build_record(image, ignored);
}

VisualFeatures compute_visual_features(const Raster& image) {
  VisualFeatures out;
  const auto rec = build_record(image, out.color_palette);
  out.visual_features = base64_encode(rec);
  return out;
}

namespace {

float feature_sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * 3.14159265358979323846f;
  return std::sin(a) / a;
}

float feature_lanczos3(float x) { return std::fabs(x) < 3.0f ? feature_sinc(x) * feature_sinc(x / 3.0f) : 0.0f; }

// One pass of the hash's resize: `src` holds `count` lines of `size` samples
// (sample t of line l at src[l * line_stride + t * step]); writes 5 samples
// per line.
struct Pass {
  std::size_t size;
  std::vector<std::pair<std::size_t, std::vector<float>>> taps;  // first index, weights
};

Pass make_pass(std::size_t size) {
  Pass p{size, {}};
  const float ratio = float(size) / 5.0f;
  const float scale = std::max(1.0f, ratio);
  const float support = 3.0f * scale;
  for (int i = 0; i < 5; ++i) {
    const float centre = (float(i) + 0.5f) * ratio;
    float f = std::floor(centre - support);
    long first = static_cast<long>(f);
    first = std::clamp<long>(first, 0, long(size) - 1);
    long end = static_cast<long>(std::ceil(centre + support));
    end = std::min<long>(end, long(size));
    end = std::max<long>(end, first + 1);
    std::vector<float> w;
    for (long t = first; t < end; ++t) w.push_back(feature_lanczos3((float(t) - (centre - 0.5f)) / scale));
    p.taps.emplace_back(std::size_t(first), std::move(w));
  }
  return p;
}

std::uint8_t apply_taps(const std::pair<std::size_t, std::vector<float>>& tap, const std::uint8_t* base,
                        std::size_t step) {
  float sum = 0, wsum = 0;
  for (std::size_t k = 0; k < tap.second.size(); ++k) {
    sum += tap.second[k] * float(base[(tap.first + k) * step]);
    wsum += tap.second[k];
  }
  float v = wsum != 0.0f ? sum / wsum : 0.0f;
  v = std::clamp(v, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(round_nonneg(v));
}

}  // namespace

std::optional<std::array<std::uint8_t, 5>> phash_bytes(const Raster& image) {
  if (!image.consistent() || image.width == 0 || image.height == 0) return std::nullopt;
  Raster converted;
  if (image.layout != PixelLayout::Rgba8) converted = to_rgba8(image);
  const Raster rgb = over_neutral(image.layout == PixelLayout::Rgba8 ? image : converted);
  const std::size_t w = rgb.width, h = rgb.height;
  std::vector<std::uint8_t> grey(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::uint8_t* p = rgb.data.data() + i * 3;
    grey[i] = static_cast<std::uint8_t>(
        std::trunc((0.2126f * float(p[0]) + 0.7152f * float(p[1])) + 0.0722f * float(p[2])));
  }
  // Vertical pass to 5 rows, then horizontal to 5 columns.
  const Pass vp = make_pass(h);
  std::vector<std::uint8_t> tall(w * 5);
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t x = 0; x < w; ++x) tall[i * w + x] = apply_taps(vp.taps[i], grey.data() + x, w);
  const Pass hp = make_pass(w);
  std::uint8_t small[5][5];
  for (std::size_t y = 0; y < 5; ++y)
    for (std::size_t i = 0; i < 5; ++i) small[y][i] = apply_taps(hp.taps[i], tall.data() + y * w, 1);
  std::array<std::uint8_t, 5> out{};
  int bit = 0;
  auto put = [&](bool on) {
    if (on) out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    ++bit;
  };
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) put(small[y][x] < small[y][x + 1]);
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 4; ++y) put(small[y][x] < small[y + 1][x]);
  return out;
}

std::optional<std::string> compute_phash(const Raster& image) {
  auto bytes = phash_bytes(image);
  if (!bytes) return std::nullopt;
  return base64_encode(*bytes);
}

}  // namespace lumora::thumbnail
