#include "ai/preprocess.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/file_read.hpp"
#include "base/path_safety.hpp"
#include "base/utf8.hpp"
#include "thumbnail/codecs.hpp"
#include "thumbnail/model_resample.hpp"
#include "thumbnail/orientation.hpp"

namespace lumora::ai {

namespace {

bool regular_file_at(const std::filesystem::path& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// round(c * a + (1 - a) * 255), half away from zero, in 32-bit floats.
std::uint8_t over_white(std::uint8_t c, std::uint8_t alpha) {
  const float a = static_cast<float>(alpha) / 255.0f;
  const float v = std::round(static_cast<float>(c) * a + (1.0f - a) * 255.0f);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

using ByteValues = std::array<std::array<float, 256>, 3>;

void fill_planes(float* t, const std::uint8_t* px, std::size_t plane, const ByteValues& values) {
  for (std::size_t i = 0; i < plane; ++i)
    for (std::size_t c = 0; c < 3; ++c) t[c * plane + i] = values[c][px[i * 3 + c]];
}

void fill_tensor(std::vector<float>& t, const std::vector<std::uint8_t>& px, std::uint32_t side, float scale,
                 const Triple& mean, const Triple& stdev) {
  ByteValues values;
  for (std::size_t c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) values[c][std::size_t(v)] = (static_cast<float>(v) * scale - mean[c]) / stdev[c];
  fill_planes(t.data(), px.data(), static_cast<std::size_t>(side) * side, values);
}

}  // namespace

std::filesystem::path ai_thumbnail_path(const std::filesystem::path& thumbs_dir, std::string_view id,
                                        std::string_view ext, bool poster) {
  if (!is_safe_id(id) || !is_safe_id(ext)) return {};
  const std::string first = id.size() < 4 ? "xx" : std::string(id.substr(0, 2));
  const std::string second = id.size() < 4 ? "xx" : std::string(id.substr(2, 2));
  const std::string name = poster ? fmt::format("{}_poster.{}", id, ext) : fmt::format("{}.{}", id, ext);
  return thumbs_dir / first / second / name;
}

std::optional<std::filesystem::path> ai_input_path(const std::filesystem::path& data_dir, std::string_view id,
                                                   const std::optional<std::string>& thumbnail_ext,
                                                   const std::optional<std::filesystem::path>& original) {
  const auto thumbs = data_dir / "lumora-thumbnails";
  const std::string ext = thumbnail_ext.value_or("webp");
  if (ascii_iequal(ext, "gif")) {
    if (auto poster = ai_thumbnail_path(thumbs, id, "webp", true); regular_file_at(poster)) return poster;
  }
  if (auto thumb = ai_thumbnail_path(thumbs, id, ext, false); regular_file_at(thumb)) return thumb;
  if (original && regular_file_at(*original)) return *original;
  return std::nullopt;
}

Result<RgbImage> decode_rgb_bytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& shown,
                                  std::optional<DecodeNeed> need) {
  const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
  std::optional<thumbnail::Raster> shrunk;
  if (need && jpeg) shrunk = thumbnail::decode_jpeg_reaching(bytes, need->long_side, need->short_side);
  auto decoded = shrunk ? Result<thumbnail::Raster, thumbnail::DecodeError>(std::move(*shrunk))
                        : thumbnail::decode_general(bytes);
  if (!decoded) {
    const auto& e = decoded.error();
    return err(fmt::format("decode {}: {}", shown.string(),
                           e.kind == thumbnail::GeneralFailure::Unrecognised
                               ? "The image format could not be determined"
                               : e.message));
  }
  thumbnail::Raster raster = std::move(*decoded);
  if (auto o = thumbnail::read_exif_orientation_from_bytes(bytes); o && *o > 1)
    raster = thumbnail::apply_orientation(raster, *o);
  RgbImage out;
  out.width = raster.width;
  out.height = raster.height;
  const std::size_t n = static_cast<std::size_t>(raster.width) * raster.height;
  out.pixels.resize(n * 3);
  if (thumbnail::has_alpha(raster.layout)) {
    const auto rgba = thumbnail::to_rgba8(raster);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t a = rgba.data[i * 4 + 3];
      for (int c = 0; c < 3; ++c) out.pixels[i * 3 + c] = over_white(rgba.data[i * 4 + c], a);
    }
  } else {
    auto rgb = thumbnail::to_rgb8(raster);
    out.pixels = std::move(rgb.data);
  }
  return out;
}

Result<RgbImage> decode_rgb(const std::filesystem::path& path, std::optional<DecodeNeed> need) {
  auto bytes = read_regular_file(path);
  if (!bytes) return err(fmt::format("open {}: {}", path.string(), bytes.error().message()));
  return decode_rgb_bytes(*bytes, path, need);
}

std::vector<std::uint8_t> square_picture(const RgbImage& image, std::uint32_t side) {
  const std::uint32_t m = std::max(image.width, image.height);
  thumbnail::ModelResampleSource src{image.pixels.data(), image.width, image.height, m, m,
                                     (m - image.width) / 2, (m - image.height) / 2};
  return thumbnail::model_resample(src, side, side, thumbnail::ModelFilter::CatmullRom);
}

std::vector<std::uint8_t> stretched_picture(const RgbImage& image, std::uint32_t width, std::uint32_t height,
                                            bool triangle) {
  thumbnail::ModelResampleSource src{image.pixels.data(), image.width, image.height, image.width, image.height, 0, 0};
  return thumbnail::model_resample(src, width, height,
                                   triangle ? thumbnail::ModelFilter::Triangle : thumbnail::ModelFilter::CatmullRom);
}

std::vector<float> prepare_square_input(const RgbImage& image, std::uint32_t side, const Triple& mean,
                                        const Triple& stdev) {
  const auto px = square_picture(image, side);
  return planar_over_255(px.data(), static_cast<std::size_t>(side) * side, mean, stdev);
}

std::vector<float> planar_over_255(const std::uint8_t* rgb, std::size_t pixels, const Triple& mean, const Triple& stdev) {
  // Division by 255 as the models were trained; 1/255 as a factor differs in the last bit.
  ByteValues values;
  for (std::size_t c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) values[c][std::size_t(v)] = (static_cast<float>(v) / 255.0f - mean[c]) / stdev[c];
  std::vector<float> t(pixels * 3);
  fill_planes(t.data(), rgb, pixels, values);
  return t;
}

std::vector<float> prepare_stretched_input(const RgbImage& image, std::uint32_t side, float rescale,
                                           const Triple& mean, const Triple& stdev) {
  std::vector<float> t(static_cast<std::size_t>(side) * side * 3, 0.0f);
  fill_tensor(t, stretched_picture(image, side, side), side, rescale, mean, stdev);
  return t;
}

}  // namespace lumora::ai
