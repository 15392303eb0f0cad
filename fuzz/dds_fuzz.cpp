// The DDS decoder, on raw input and behind a valid 128-byte header prefix so
// the block and mask paths are reached quickly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "thumbnail/simple_codecs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::thumbnail;
  (void)decode_dds(std::span<const std::uint8_t>(data, size));
  if (size < 40) return 0;
  // Header: magic, size 124, then the fuzzer's height, width, pixel-format
  // flags, code, bit count and masks; the rest of the input is the surface.
  std::vector<std::uint8_t> file(128, 0);
  file[0] = 'D', file[1] = 'D', file[2] = 'S', file[3] = ' ', file[4] = 124;
  auto copy = [&](std::size_t to, std::size_t from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) file[to + i] = data[from + i];
  };
  copy(12, 0, 4);   // height
  copy(16, 4, 4);   // width
  copy(80, 8, 28);  // flags, code, bits, masks
  file.insert(file.end(), data + 36, data + size);
  (void)decode_general(file);
  return 0;
}
