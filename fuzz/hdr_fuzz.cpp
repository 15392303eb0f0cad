// The Radiance HDR decoder, on raw input and behind a valid header so the
// scan-line paths (flat, old runs, new runs) are reached quickly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "thumbnail/simple_codecs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::thumbnail;
  (void)decode_hdr(std::span<const std::uint8_t>(data, size));
  if (size < 2) return 0;
  // Size from the first two bytes (1..256 each), pixels from the rest.
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(data[0] + 1) + " +X " +
                           std::to_string(data[1] + 1) + "\n";
  std::vector<std::uint8_t> file(head.begin(), head.end());
  file.insert(file.end(), data + 2, data + size);
  (void)decode_general(file);
  return 0;
}
