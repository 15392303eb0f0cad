// Image preparation for the models: which file to read for an entity, its
// decoding into 8-bit RGB with transparency flattened onto white and the
// EXIF orientation applied, and the float tensors the models take.
//
// Every picture passes the decoders' 512 MiB cap, and the padded square of
// the art tagger is never built: the resampler reads the picture as if it
// lay on the white canvas, so no prepared image costs more memory than the
// decoded one plus one row.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumora::ai {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width x height x 3, rows top to bottom
};

// <thumbs>/<id[0..2]>/<id[2..4]>/<id>.<ext> ("xx"/"xx" for ids shorter than
// 4 bytes), "<id>_poster.<ext>" with the poster flag. Empty for an id that is
// not a safe file name.
std::filesystem::path ai_thumbnail_path(const std::filesystem::path& thumbs_dir, std::string_view id,
                                        std::string_view ext, bool poster);
// The file to decode for an entity: the poster of a gif thumbnail, the
// thumbnail, else the original; nothing when none is a regular file.
std::optional<std::filesystem::path> ai_input_path(const std::filesystem::path& data_dir, std::string_view id,
                                                   const std::optional<std::string>& thumbnail_ext,
                                                   const std::optional<std::filesystem::path>& original);

// How large a decoded picture must stay for the tensors built from it: a
// JPEG may then be decoded shrunk by 2, 4 or 8 in its DCT, as long as its
// longer side keeps `long_side` pixels and its shorter side `short_side`
// (each capped at the stored size). Other formats decode in full.
struct DecodeNeed {
  std::uint32_t long_side = 0;
  std::uint32_t short_side = 0;
};
// What a padded square of side S needs (the canvas is the longer side) and
// what a picture stretched to S x S needs: twice S, so that the resampler's
// own widened filter still does at least half the reduction. (Shrunk to
// just S, the DCT's block averages stood alone and hard edges moved by up
// to 28 levels against the whole decode.)
constexpr DecodeNeed square_need(std::uint32_t side) { return {2 * side, 0}; }
constexpr DecodeNeed stretched_need(std::uint32_t side) { return {2 * side, 2 * side}; }

// "open {}: {}", "sniff {}: {}" or "decode {}: {}". Without a need the
// picture keeps its stored size.
Result<RgbImage> decode_rgb(const std::filesystem::path& path, std::optional<DecodeNeed> need = std::nullopt);
// The same from bytes already read (`shown` names them in errors).
Result<RgbImage> decode_rgb_bytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& shown,
                                  std::optional<DecodeNeed> need = std::nullopt);

using Triple = std::array<float, 3>;

// [1, 3, S, S] NCHW: the picture centred on a white square (extra row or
// column at the bottom or right), Catmull-Rom to S, (v / 255 - mean) / std.
std::vector<float> prepare_square_input(const RgbImage& image, std::uint32_t side, const Triple& mean,
                                        const Triple& stdev);
// [1, 3, S, S]: the picture stretched to S x S, (v * rescale - mean) / std.
std::vector<float> prepare_stretched_input(const RgbImage& image, std::uint32_t side, float rescale,
                                           const Triple& mean, const Triple& stdev);

// Packed RGB bytes as planes R, G, B of (v / 255 - mean) / std. A byte has
// 256 values, so each channel's are computed once per call: the same floats
// as per pixel, without two divisions per value.
std::vector<float> planar_over_255(const std::uint8_t* rgb, std::size_t pixels, const Triple& mean, const Triple& stdev);

// The resized pictures behind the two tensors (S x S x 3 bytes).
std::vector<std::uint8_t> square_picture(const RgbImage& image, std::uint32_t side);
std::vector<std::uint8_t> stretched_picture(const RgbImage& image, std::uint32_t width, std::uint32_t height,
                                            bool triangle = false);

}  // namespace lumora::ai
