// The thumbnail's own pixel kernels on a 462 x 346 thumbnail and a scaled
// JPEG decode's 500 x 375 output: build/release/thumbnail_kernels
#include <benchmark/benchmark.h>

#include <random>

#include "thumbnail/features.hpp"
#include "thumbnail/resize.hpp"

using namespace lumora::thumbnail;

namespace {

// Fills a raster with bytes from a generator with a fixed seed, so repeated runs time the same
// pixels. The size is computed from the raster itself, so width, height and layout are set before
// data is resized.
Raster noise(std::uint32_t w, std::uint32_t h, PixelLayout layout) {
  Raster r;
  r.width = w, r.height = h, r.layout = layout;
  r.data.resize(r.expected_size());
  std::mt19937 rng(7);
  for (auto& b : r.data) b = std::uint8_t(rng());
  return r;
}

void BM_VisualFeatures(benchmark::State& s) {
  const Raster img = noise(462, 346, PixelLayout::Rgba8);
  // The image is built before the loop, which keeps its generation out of the timing.
  // DoNotOptimize stops the compiler from dropping a result nobody reads.
  for (auto _ : s) benchmark::DoNotOptimize(compute_visual_features(img));
}
BENCHMARK(BM_VisualFeatures)->Unit(benchmark::kMillisecond);

void BM_Phash(benchmark::State& s) {
  const Raster img = noise(462, 346, PixelLayout::Rgba8);
  for (auto _ : s) benchmark::DoNotOptimize(compute_phash(img));
}
BENCHMARK(BM_Phash)->Unit(benchmark::kMillisecond);

void BM_ResizeScaledJpeg(benchmark::State& s) {
  const Raster img = noise(500, 375, PixelLayout::Rgb8);
  for (auto _ : s) benchmark::DoNotOptimize(resize_exact_lanczos(img, 462, 346));
}
BENCHMARK(BM_ResizeScaledJpeg)->Unit(benchmark::kMillisecond);

void BM_ResizeFullFrame(benchmark::State& s) {
  // 3,000,000 source pixels against 187,500 in the scaled case, 16 times as many for the same
  // output size.
  const Raster img = noise(2000, 1500, PixelLayout::Rgb8);
  for (auto _ : s) benchmark::DoNotOptimize(resize_exact_lanczos(img, 462, 346));
}
BENCHMARK(BM_ResizeFullFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
