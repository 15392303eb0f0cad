// The RAW preview walk and marker scan, and the EXIF orientation lookup, on
// arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "thumbnail/orientation.hpp"
#include "thumbnail/raw_preview.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)lumora::thumbnail::extract_raw_preview(bytes);
  (void)lumora::thumbnail::read_exif_orientation_from_bytes(bytes);
  return 0;
}
