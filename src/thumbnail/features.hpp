// Colour features, palette and perceptual hash of a thumbnail image. The
// values are stored and compared across runs and machines, so every step is
// fixed to the bit: doubles unless noted, rounding half away from zero.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "thumbnail/raster.hpp"

namespace lumora::thumbnail {

struct Hsv {
  std::uint8_t h = 0, s = 0, v = 0;
  bool operator==(const Hsv&) const = default;
};

// Hue scaled so that 256 steps are a full turn.
Hsv rgb_to_hsv(std::uint8_t r, std::uint8_t g, std::uint8_t b);

inline constexpr std::size_t VISUAL_FEATURES_BYTES = 512;

// The 512-byte record: histograms, palette, colour layout, edge histogram.
std::array<std::uint8_t, VISUAL_FEATURES_BYTES> visual_feature_record(const Raster& image);

struct VisualFeatures {
  std::string visual_features;  // base64 of the record, 684 characters
  std::string color_palette;    // JSON array text, e.g. ["#FF0000"]
};

// Always succeeds; an empty image gives zero parts and "[]".
VisualFeatures compute_visual_features(const Raster& image);

// The 5 hash bytes (40 bits: row gradients, then column gradients of a 5x5
// grey image); nothing when the buffer does not match the size.
std::optional<std::array<std::uint8_t, 5>> phash_bytes(const Raster& image);
// Base64 of phash_bytes, 8 characters.
std::optional<std::string> compute_phash(const Raster& image);


}  // namespace lumora::thumbnail
