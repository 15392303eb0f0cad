// The board's Qt value readers on any bytes: transform, painter path and
// crop, strokes and their outlines, colour text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pur_import/qt.hpp"
#include "pur_import/strokes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::pur_import;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto transform = find_qtransform(bytes);
  (void)clip_path_crop(std::string(bytes), transform, 640, 480);
  for (const auto& stroke : parse_pur_strokes(bytes)) (void)stroke_outline_polygon(stroke.points, stroke.width);
  (void)parse_qt_color(bytes.substr(0, 16));
  return 0;
}
