// Segment walker, EXIF block finder and the whole JPEG extractor on any bytes.
// Sources: src/metadata/{exif,jpeg_segments,text,xmp,iptc,png,extractor}.cpp, src/log.cpp,
// src/path_safety.cpp, src/json_strict.cpp, src/json_write.cpp; libraries pugixml, ICU, fmt.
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
