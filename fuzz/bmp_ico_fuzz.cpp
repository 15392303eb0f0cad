// Our own small decoders: BMP, ICO (with BMP and PNG payloads), PNM, QOI,
// farbfeld.
#include <cstddef>
#include <cstdint>
#include <span>

#include "thumbnail/simple_codecs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::thumbnail;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)decode_bmp(bytes);
  (void)decode_ico(bytes);
  (void)decode_pnm(bytes);
  (void)decode_qoi(bytes);
  (void)decode_farbfeld(bytes);
  return 0;
}
