// The canvas document reader on any bytes, then the placed-image scan.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/canvas_shape.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto shape = lumora::db::parse_canvas_file_shape(std::string_view(reinterpret_cast<const char*>(data), size));
  if (shape) (void)lumora::db::placed_image_ids(shape->elements);
  return 0;
}
