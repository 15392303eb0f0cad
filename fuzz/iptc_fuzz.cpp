// The IPTC keyword reader on any APP13 payload, and on any JPEG.
// Sources: src/metadata/{exif,jpeg_segments,text,xmp,iptc,png,extractor}.cpp, src/log.cpp,
// src/path_safety.cpp, src/json_strict.cpp, src/json_write.cpp; libraries pugixml, ICU, fmt.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/log.hpp"
#include "metadata/iptc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::metadata;
  static const bool quiet = [] {
    lumora::log::set_test_sink([](lumora::log::Level, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  const Bytes bytes(data, size);
  (void)parse_iptc_keywords({JpegSegment{0xED, bytes}});
  (void)parse_iptc_keywords(jpeg_segments(bytes));
  return 0;
}
