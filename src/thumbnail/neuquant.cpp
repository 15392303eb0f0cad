/*
 * Trains a line of colour nodes on samples of a picture until they can serve as its palette, then
 * finds the nearest palette entry for a given colour. The constructor does all the training, and
 * its order matters: a grey ramp is set up, learn() pulls the nodes towards samples, the palette
 * is copied out, and only then does build_index() sort the nodes by green. The fourth value of a
 * node keeps its palette position through that sort. index_of() depends on both the sort and that
 * value, and changes nothing.
 */
#include "thumbnail/neuquant.hpp"

#include <algorithm>
#include <cstdlib>

namespace lumora::thumbnail {
namespace {

constexpr int NCYCLES = 100;
constexpr int NETBIASSHIFT = 4;
constexpr int INTBIASSHIFT = 16;
constexpr int INTBIAS = 1 << INTBIASSHIFT;
constexpr int GAMMASHIFT = 10;
constexpr int BETASHIFT = 10;
constexpr int BETA = INTBIAS >> BETASHIFT;
constexpr int BETAGAMMA = INTBIAS << (GAMMASHIFT - BETASHIFT);
constexpr int RADIUSBIASSHIFT = 6;
constexpr int RADIUSBIAS = 1 << RADIUSBIASSHIFT;
constexpr int RADIUSDEC = 30;
constexpr int ALPHABIASSHIFT = 10;
constexpr int INITALPHA = 1 << ALPHABIASSHIFT;
constexpr int RADBIASSHIFT = 8;
constexpr int RADBIAS = 1 << RADBIASSHIFT;
constexpr int ALPHARADBSHIFT = ALPHABIASSHIFT + RADBIASSHIFT;
constexpr int ALPHARADBIAS = 1 << ALPHARADBSHIFT;
constexpr int PRIMES[4] = {499, 491, 487, 503};

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgb, int colors, int sample_factor)
    : netsize_(std::clamp(colors, 2, 256)) {
  network_.resize(netsize_);
  bias_.assign(netsize_, 0);
  freq_.assign(netsize_, INTBIAS / netsize_);
  // Under 8 colours the shift gives 0, so one entry is kept for the lookups in alter_neigh.
  radpower_.assign(netsize_ >> 3 ? netsize_ >> 3 : 1, 0);
  for (int i = 0; i < netsize_; ++i) {
    // Grey ramp with 4 fraction bits: with 256 colours, node 128 starts at 2048, which is level
    // 128.
    const int v = (i << (NETBIASSHIFT + 8)) / netsize_;
    network_[i] = {v, v, v, i};
  }
  learn(rgb, std::clamp(sample_factor, 1, 30));
  // Unbias and keep the original order for the palette.
  palette_.resize(netsize_);
  for (int i = 0; i < netsize_; ++i) {
    for (int c = 0; c < 3; ++c) network_[i][c] = std::clamp(network_[i][c] >> NETBIASSHIFT, 0, 255);
    palette_[i] = {std::uint8_t(network_[i][2]), std::uint8_t(network_[i][1]), std::uint8_t(network_[i][0])};
  }
  build_index();
}

// Finds two winners. The node truly closest has its frequency raised and its bias lowered; the
// node returned for training is the closest after bias, so a node that keeps winning gives way to
// others.
int NeuQuant::contest(int b, int g, int r) {
  int bestd = 0x7FFFFFFF, bestbiasd = 0x7FFFFFFF, bestpos = -1, bestbiaspos = -1;
  for (int i = 0; i < netsize_; ++i) {
    const auto& n = network_[i];
    const int dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
    if (dist < bestd) bestd = dist, bestpos = i;
    // The shift by 12 brings the bias to the scale of the distances. One win costs 65536, which
    // adds 16 here, one 8-bit level.
    const int biasdist = dist - (bias_[i] >> (INTBIASSHIFT - NETBIASSHIFT));
    if (biasdist < bestbiasd) bestbiasd = biasdist, bestbiaspos = i;
    const int betafreq = freq_[i] >> BETASHIFT;
    freq_[i] -= betafreq;
    bias_[i] += betafreq << GAMMASHIFT;
  }
  freq_[bestpos] += BETA;
  bias_[bestpos] -= BETAGAMMA;
  return bestbiaspos;
}

// Moves the node by alpha/1024 of the gap. At the starting alpha of 1024 it lands exactly on the
// sample.
void NeuQuant::alter_single(int alpha, int i, int b, int g, int r) {
  auto& n = network_[i];
  n[0] -= (alpha * (n[0] - b)) / INITALPHA;
  n[1] -= (alpha * (n[1] - g)) / INITALPHA;
  n[2] -= (alpha * (n[2] - r)) / INITALPHA;
}

// Walks outwards from the winner on both sides, pulling less the farther it gets. Both bounds are
// exclusive, and m starts at 1 because alter_single has already moved the winner. The products
// stay within int: at most 262144 * 4080.
void NeuQuant::alter_neigh(int rad, int i, int b, int g, int r) {
  const int lo = std::max(i - rad, -1), hi = std::min(i + rad, netsize_);
  int j = i + 1, k = i - 1, m = 1;
  while (j < hi || k > lo) {
    const int a = radpower_[std::min<int>(m++, int(radpower_.size()) - 1)];
    if (j < hi) {
      auto& n = network_[j++];
      n[0] -= (a * (n[0] - b)) / ALPHARADBIAS;
      n[1] -= (a * (n[1] - g)) / ALPHARADBIAS;
      n[2] -= (a * (n[2] - r)) / ALPHARADBIAS;
    }
    if (k > lo) {
      auto& n = network_[k--];
      n[0] -= (a * (n[0] - b)) / ALPHARADBIAS;
      n[1] -= (a * (n[1] - g)) / ALPHARADBIAS;
      n[2] -= (a * (n[2] - r)) / ALPHARADBIAS;
    }
  }
}

void NeuQuant::learn(std::span<const std::uint8_t> rgb, int samplefac) {
  const int lengthcount = int(rgb.size() / 3);
  // With no pixels the grey ramp becomes the palette.
  if (lengthcount == 0) return;
  const int alphadec = 30 + (samplefac - 1) / 3;
  const int samplepixels = std::max(1, lengthcount / samplefac);
  // Spreads about 100 cooling steps over the run: 50000 pixels at factor 10 give 5000 samples and
  // a step every 50.
  const int delta = std::max(1, samplepixels / NCYCLES);
  int alpha = INITALPHA;
  const int initrad = std::max(1, netsize_ >> 3);
  int radius = initrad * RADIUSBIAS;
  int rad = radius >> RADIUSBIASSHIFT;
  if (rad <= 1) rad = 0;
  // The pull falls off as a parabola: with rad 32, the neighbour at distance 16 gets 192/256,
  // three quarters of alpha.
  for (int i = 0; i < rad && i < int(radpower_.size()); ++i)
    radpower_[i] = alpha * (((rad * rad - i * i) * RADBIAS) / (rad * rad));
  int step;
  // A prime that does not divide the pixel count makes the walk reach every pixel before repeating
  // one, and spreads early samples over the picture.
  if (lengthcount < 3 * PRIMES[3]) step = 1;
  else if (lengthcount % PRIMES[0] != 0) step = PRIMES[0];
  else if (lengthcount % PRIMES[1] != 0) step = PRIMES[1];
  else if (lengthcount % PRIMES[2] != 0) step = PRIMES[2];
  else step = PRIMES[3];
  int pos = 0;
  for (int i = 0; i < samplepixels;) {
    const int r = rgb[pos * 3] << NETBIASSHIFT, g = rgb[pos * 3 + 1] << NETBIASSHIFT, b = rgb[pos * 3 + 2] << NETBIASSHIFT;
    const int j = contest(b, g, r);
    alter_single(alpha, j, b, g, r);
    if (rad) alter_neigh(rad, j, b, g, r);
    pos = (pos + step) % lengthcount;
    ++i;
    if (i % delta == 0) {
      // Cooling: with factor 10 the first step takes alpha from 1024 to 993. Once rad drops to 0,
      // only the winner moves.
      alpha -= alpha / alphadec;
      radius -= radius / RADIUSDEC;
      rad = radius >> RADIUSBIASSHIFT;
      if (rad <= 1) rad = 0;
      for (int k = 0; k < rad && k < int(radpower_.size()); ++k)
        radpower_[k] = alpha * (((rad * rad - k * k) * RADBIAS) / (rad * rad));
    }
  }
}

void NeuQuant::build_index() {
  // Sort by green for the index search.
  std::sort(network_.begin(), network_.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
  int previouscol = 0, startpos = 0;
  for (int i = 0; i < netsize_; ++i) {
    const int g = network_[i][1];
    if (g != previouscol) {
      // A green value in use points to the middle of its run, and unused values below the next
      // green point to the next node. Greens 10, 10, 40 give 0 for 0 to 9, 1 for 10, and 2 from 11
      // on.
      netindex_[previouscol] = (startpos + i) >> 1;
      for (int j = previouscol + 1; j < g; ++j) netindex_[j] = i;
      previouscol = g;
      startpos = i;
    }
  }
  netindex_[previouscol] = (startpos + netsize_ - 1) >> 1;
  for (int j = previouscol + 1; j < 256; ++j) netindex_[j] = netsize_ - 1;
}

int NeuQuant::index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  // Above the largest possible distance, 765, so the first node looked at is always taken.
  int bestd = 1000, best = 0;
  int i = netindex_[g], j = i - 1;
  while (i < netsize_ || j >= 0) {
    if (i < netsize_) {
      const auto& n = network_[i];
      int dist = n[1] - g;
      // Nodes are sorted by green, so once green alone is no better than the best distance, the
      // rest of this side cannot win and the walk up ends. The walk down does the same.
      if (dist >= bestd) {
        i = netsize_;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(n[0] - b);
        if (dist < bestd) {
          dist += std::abs(n[2] - r);
          if (dist < bestd) bestd = dist, best = n[3];
        }
      }
    }
    if (j >= 0) {
      const auto& n = network_[j];
      int dist = g - n[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(n[0] - b);
        if (dist < bestd) {
          dist += std::abs(n[2] - r);
          if (dist < bestd) bestd = dist, best = n[3];
        }
      }
    }
  }
  return best;
}

}  // namespace lumora::thumbnail
