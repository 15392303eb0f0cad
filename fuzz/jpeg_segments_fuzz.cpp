// Segment walker, EXIF block finder and the whole JPEG extractor on any bytes.
#include <cstddef>
#include <cstdint>

#include "metadata/exif.hpp"
#include "metadata/extractor.hpp"
#include "metadata/jpeg_segments.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::metadata;
  const Bytes bytes(data, size);
  for (const auto& seg : jpeg_segments(bytes)) {
    if (!seg.payload.empty() && seg.payload.data() < data) __builtin_trap();
  }
  if (auto tiff = find_exif_tiff(bytes)) {
    for (const auto& e : read_exif_ifd0(*tiff)) (void)exif_entry_first_unsigned(e);
  }
  (void)extract_jpeg_metadata(bytes);
  return 0;
}
