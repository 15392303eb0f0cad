// The stored-signature decoder, the strict base64 reader and the distances
// on whatever decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.hpp"
#include "search/color_match.hpp"
#include "search/similarity.hpp"
#include "thumbnail/features.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = lumora::base64_decode(text)) {
    // The decoded bytes must encode back to exactly the input, so a decoder that took a second
    // spelling of the same bytes would abort here.
    if (lumora::base64_encode(*bytes) != text) std::abort();  // canonical only
  }
  auto f = lumora::search::decode_visual_features(text);
  if (!f) return 0;
  const double c = lumora::search::color_match_distance(lumora::search::Hsv8{data[0], data[1], data[2]}, *f);
  const double v = lumora::search::visual_distance(*f, *f);
  // The ranges are tested in negated form so that a NaN, which fails every comparison, aborts as
  // well.
  if (!(c >= 0.0 && c <= 1.0) || !(v >= 0.0 && v <= 1.0)) std::abort();
  return 0;
}
