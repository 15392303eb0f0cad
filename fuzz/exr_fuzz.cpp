// The OpenEXR decoder, on raw input and behind the magic and version, so
// the attribute, offset-table and block paths are reached quickly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "thumbnail/simple_codecs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::thumbnail;
  (void)decode_exr(std::span<const std::uint8_t>(data, size));
  std::vector<std::uint8_t> file = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
  file.insert(file.end(), data, data + size);
  (void)decode_general(file);
  return 0;
}
