// The stored colour signature read back, a typed colour turned into the
// same space, and how far an image's colours are from it. Pure functions;
// any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "thumbnail/features.hpp"

namespace lumora::search {

// Hue on a 256-step circle, saturation and value, as rgb_to_hsv gives them.
using Hsv8 = thumbnail::Hsv;

struct PaletteEntry {
  std::uint8_t h = 0, s = 0, v = 0, weight = 0;
};

// The decoded 512-byte signature of the visualFeatures column (the column
// text itself is thumbnail::VisualFeatures::visual_features).
struct VisualFeatures {
  std::array<std::uint16_t, 32> hue{};
  std::array<std::uint16_t, 16> saturation{};
  std::array<std::uint16_t, 16> value{};
  std::array<std::uint8_t, 192> grid{};  // 64 cells of Y, Cb, Cr
  std::array<std::uint16_t, 80> edges{};
  std::array<PaletteEntry, 5> palette{};
};

inline constexpr double COLOR_MATCH_THRESHOLD = 0.65;

// Canonical base64 of exactly 512 bytes, else nothing. Never reads past
// the text or the 512 bytes.
std::optional<VisualFeatures> decode_visual_features(std::string_view text);
// "#" and six hexadecimal digits, or the six digits alone.
std::optional<Hsv8> parse_target_hex(std::string_view text);
// In [0, 1]; 0 is a perfect match.
double color_match_distance(const Hsv8& target, const VisualFeatures& f);
// Circular difference of two hues on the 256-step circle.
int hue_difference(int a, int b);

}  // namespace lumora::search
