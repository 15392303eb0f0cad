// The XMP packet reader on any bytes.
// Sources: src/metadata/{exif,jpeg_segments,text,xmp,iptc,png,extractor}.cpp, src/log.cpp,
// src/path_safety.cpp, src/json_strict.cpp, src/json_write.cpp; libraries pugixml, ICU, fmt.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/log.hpp"
#include "metadata/xmp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    lumora::log::set_test_sink([](lumora::log::Level, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  (void)lumora::metadata::parse_xmp_packet(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
