/*
 * Decodes a stored signature, parses a typed colour and scores one against the other. The score
 * adds three penalties, at most 0.55 for the palette, 0.35 for the histograms and 0.1 for the
 * grid, which together make 1. The target and the grid cells go through the same rgb_to_hsv, so
 * their values can be compared directly. The edges are decoded but take no part in the score.
 */
#include "search/color_match.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/base64.hpp"

namespace lumora::search {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Converted colours can leave the byte range: Y 255 with Cr 127 gives about 433 for red, which
// becomes 255.
std::uint8_t clamp_round(double x) {
  const double r = std::round(x);  // half away from zero
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

// (H[i] + 0.5 (H[i-1] + H[i+1]) + 0.25 (H[i-2] + H[i+2])) / 2.5; the hue
// circle wraps, the other two clamp at their ends.
template <std::size_t N>
double smoothed(const std::array<std::uint16_t, N>& h, int i, bool wrap) {
  const auto at = [&](int k) -> double {
    // The remainder of a negative number is negative in C++, so N is added before the second one:
    // -1 of 32 bins becomes 31.
    if (wrap) k = ((k % static_cast<int>(N)) + static_cast<int>(N)) % static_cast<int>(N);
    else k = std::clamp(k, 0, static_cast<int>(N) - 1);
    return h[static_cast<std::size_t>(k)];
  };
  // The weights add up to 2.5, so a flat histogram keeps its height.
  return (at(i) + 0.5 * (at(i - 1) + at(i + 1)) + 0.25 * (at(i - 2) + at(i + 2))) / 2.5;
}

}  // namespace

int hue_difference(int a, int b) {
  // The shorter way round counts: 250 and 10 are 240 apart directly, but 16 across the end.
  const int d = std::abs(a - b);
  return std::min(d, 256 - d);
}

std::optional<VisualFeatures> decode_visual_features(std::string_view text) {
  // 512 bytes are exactly 684 characters; anything longer is refused
  // before decoding.
  if (text.size() != 684) return std::nullopt;
  std::array<std::uint8_t, thumbnail::VISUAL_FEATURES_BYTES> b{};
  auto n = base64_decode_into(text, b);
  // With 684 characters the padding still allows 511, 512 or 513 bytes, so the decoded count is
  // checked as well.
  if (!n || *n != b.size()) return std::nullopt;
  VisualFeatures f;
  for (std::size_t i = 0; i < 32; ++i) f.hue[i] = le16(&b[i * 2]);
  for (std::size_t i = 0; i < 16; ++i) f.saturation[i] = le16(&b[64 + i * 2]);
  for (std::size_t i = 0; i < 16; ++i) f.value[i] = le16(&b[96 + i * 2]);
  for (std::size_t i = 0; i < 5; ++i) {
    // Entries are 6 bytes apart and the first four are read. The last one ends before byte 160,
    // where the grid starts.
    const std::uint8_t* p = &b[128 + i * 6];
    f.palette[i] = PaletteEntry{p[0], p[1], p[2], p[3]};
  }
  std::copy(b.begin() + 160, b.begin() + 352, f.grid.begin());
  for (std::size_t i = 0; i < 80; ++i) f.edges[i] = le16(&b[352 + i * 2]);
  return f;
}

std::optional<Hsv8> parse_target_hex(std::string_view text) {
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  int v[6];
  for (std::size_t i = 0; i < 6; ++i) {
    v[i] = hex_digit(text[i]);
    if (v[i] < 0) return std::nullopt;
  }
  return thumbnail::rgb_to_hsv(static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                               static_cast<std::uint8_t>(v[4] * 16 + v[5]));
}

double color_match_distance(const Hsv8& t, const VisualFeatures& f) {
  // Palette: weighted mean distance of the used entries to the target.
  double palette = 0.55;
  double weighted = 0.0;
  double total = 0.0;
  for (const auto& e : f.palette) {
    // Unused entries carry no weight. If none is used, total stays 0, the division is skipped and
    // the full 0.55 stands.
    if (e.weight == 0) continue;
    const double dh = hue_difference(e.h, t.h);
    const double ds = std::abs(int(e.s) - int(t.s));
    const double dv = std::abs(int(e.v) - int(t.v));
    weighted += e.weight * (std::sqrt(dv * dv + ds * ds + 2.0 * dh * dh) / 362.0);
    total += e.weight;
  }
  if (total != 0.0) palette = 0.55 * std::min(weighted / total, 1.0);

  // Histograms: the smoothed mass around the target's bins.
  const double mass = 0.5 * smoothed(f.hue, t.h / 8, true) + 0.3 * smoothed(f.saturation, t.s / 16, false) +
                      0.2 * smoothed(f.value, t.v / 16, false);
  // A mass of 1500 costs 0.175, and 3000 or more costs nothing.
  const double histogram = 0.35 * (1.0 - std::min(mass / 3000.0, 1.0));

  // Grid: the share of cells close to the target in hue, saturation, value.
  int matching = 0;
  for (std::size_t c = 0; c < 64; ++c) {
    const double y = f.grid[c * 3];
    const double cb = f.grid[c * 3 + 1] - 128.0;
    const double cr = f.grid[c * 3 + 2] - 128.0;
    const Hsv8 hsv = thumbnail::rgb_to_hsv(clamp_round(y + 1.402 * cr), clamp_round(y - 0.344136 * cb - 0.714136 * cr),
                                           clamp_round(y + 1.772 * cb));
    // All three limits must hold for a cell to count. With 16 of 64 cells matching, the grid adds
    // 0.075.
    if (hue_difference(hsv.h, t.h) < 30 && std::abs(int(hsv.s) - int(t.s)) < 60 && std::abs(int(hsv.v) - int(t.v)) < 60)
      ++matching;
  }
  const double grid = 0.1 * (1.0 - matching / 64.0);
  return palette + histogram + grid;
}

}  // namespace lumora::search
