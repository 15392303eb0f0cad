// The frame-by-frame GIF reader with its disposal handling.
#include <cstddef>
#include <cstdint>
#include <span>

#include "thumbnail/codecs.hpp"

// Decodes the input as a GIF frame by frame, stopping at an open failure, a read error, the end or
// 60 frames, so runs stay bounded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto frames = lumora::thumbnail::open_gif_frames(std::span<const std::uint8_t>(data, size));
  if (!frames) return 0;
  for (int i = 0; i < 60; ++i) {
    auto next = frames.value()->next();
    if (!next || !next.value()) break;
  }
  return 0;
}
