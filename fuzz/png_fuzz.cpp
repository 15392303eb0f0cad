// The PNG chunk reader on any bytes (with and without a valid signature).
// Sources: src/metadata/{exif,jpeg_segments,text,xmp,iptc,png,extractor}.cpp, src/log.cpp,
// src/path_safety.cpp, src/json_strict.cpp, src/json_write.cpp; libraries pugixml, ICU, fmt.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "metadata/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::metadata;
  static const bool quiet = [] {
    lumora::log::set_test_sink([](lumora::log::Level, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  (void)extract_png_metadata(Bytes(data, size));
  std::vector<std::uint8_t> signed_input = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  signed_input.insert(signed_input.end(), data, data + size);
  (void)extract_png_metadata(Bytes(signed_input.data(), signed_input.size()));
  return 0;
}
