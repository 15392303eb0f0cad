// PNG bytes of an 8-bit image, for screenshots and pasted images.
#pragma once
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "thumbnail/raster.hpp"

namespace lumora::intake {

// Grey, RGB or RGBA in 8 bits; zlib level 0-9 (1 is fast and still small for
// screens). Error "encode png: ...".
Result<std::vector<std::uint8_t>> encode_png_bytes(const thumbnail::Raster& image, int level);

}  // namespace lumora::intake
