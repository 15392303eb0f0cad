// The resampler that prepares pictures for the AI models: separable,
// vertical pass first with the intermediate kept in floats, its kernel
// widened by the reduction factor when shrinking, weights normalised to sum
// 1, results rounded and clamped to 0..255. Catmull-Rom (support 2) or
// triangle (support 1). Unlike the thumbnail resizer it works on packed
// 8-bit RGB and can resize a picture as if pasted on a larger white canvas,
// without ever building that canvas.
#pragma once
#include <cstdint>
#include <vector>

namespace lumora::thumbnail {

enum class ModelFilter { CatmullRom, Triangle };

// The picture (width x height, packed RGB rows) lies at (left, top) of a
// canvas_width x canvas_height canvas whose other pixels are white; the
// canvas is resized to out_width x out_height. The picture must lie inside
// the canvas. Memory stays near one canvas row of floats, whatever the
// canvas size.
struct ModelResampleSource {
  const std::uint8_t* rgb = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::uint32_t left = 0;
  std::uint32_t top = 0;
};

// out_width x out_height x 3 bytes. An empty canvas gives white.
std::vector<std::uint8_t> model_resample(const ModelResampleSource& source, std::uint32_t out_width,
                                         std::uint32_t out_height, ModelFilter filter);

}  // namespace lumora::thumbnail
