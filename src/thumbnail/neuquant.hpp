// NeuQuant neural-net colour quantiser (Dekker, 1994) on RGB samples.
// sampling factor 1 (slowest, best) to 30 (fastest).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora::thumbnail {

class NeuQuant {
 public:
  // `rgb` holds packed RGB triples; `colors` is 2..256.
  NeuQuant(std::span<const std::uint8_t> rgb, int colors, int sample_factor);
  const std::vector<std::array<std::uint8_t, 3>>& palette() const { return palette_; }
  // Index of the nearest palette colour.
  int index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

 private:
  void learn(std::span<const std::uint8_t> rgb, int sample_factor);
  int contest(int b, int g, int r);
  void alter_single(int alpha, int i, int b, int g, int r);
  void alter_neigh(int rad, int i, int b, int g, int r);
  void build_index();

  int netsize_;
  std::vector<std::array<int, 4>> network_;  // b, g, r, original index
  std::vector<int> bias_, freq_, radpower_;
  std::array<int, 256> netindex_{};
  std::vector<std::array<std::uint8_t, 3>> palette_;
};

}  // namespace lumora::thumbnail
