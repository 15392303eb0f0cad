// Decoders from file bytes to a Raster. Every decoder reads the image size
// first and refuses images above MAX_DECODE_BYTES of RGBA before it
// allocates pixels; every length and offset from the file is bounded.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "thumbnail/raster.hpp"
#include "thumbnail/resize.hpp"

namespace lumora::thumbnail {

using Bytes = std::span<const std::uint8_t>;

struct ScaledJpeg {
  Raster image;     // Gray8 or Rgb8, at the chosen DCT scale
  Size header_size; // the stored size, before scaling
};

// JPEG decoded at the smallest of 1/8, 1/4, 1/2, 1/1 whose rounded-up size
// reaches the target on either side. Grey and RGB only: CMYK/YCCK fails
// ("unsupported JPEG pixel format") so the general decoder takes over.
Result<ScaledJpeg> decode_jpeg_scaled(Bytes bytes);

// Full-size JPEG decode (grey, RGB, CMYK converted to RGB).
Result<Raster> decode_jpeg(Bytes bytes);

// A JPEG decoded at the smallest of 1/8, 1/4, 1/2 whose longer side still
// reaches `long_side` and whose shorter side reaches `short_side` (each
// capped at the stored size), else at full size. Nothing when the bytes are
// not a JPEG the scaled path takes (CMYK, an unreadable header): the caller
// decodes them in full.
std::optional<Raster> decode_jpeg_reaching(Bytes bytes, std::uint32_t long_side, std::uint32_t short_side);

// The general decoder: format from the first bytes (PNG, JPEG, GIF first
// frame, WebP first frame, TIFF, BMP, ICO, PNM, QOI, farbfeld, DDS, Radiance
// HDR, OpenEXR). Nothing when no decoder recognises the content; an error
// when a recognised file cannot be decoded.
enum class GeneralFailure { Unrecognised, Failed };
struct DecodeError {
  GeneralFailure kind;
  std::string message;
};
Result<Raster, DecodeError> decode_general(Bytes bytes);

// One frame of an animation: the full canvas after blending and disposal.
struct AnimationFrame {
  Raster image;  // Rgba8, canvas size
  std::uint32_t delay_ms = 0;
};

// A decoder's frame sequence. next() gives a frame, nothing at the end, or
// the decoder's message.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual Result<std::optional<AnimationFrame>> next() = 0;
  virtual Size canvas() const = 0;
};

// GIF frames, decoded one at a time (50,000,000-byte memory limit).
// Errors "gif decode: ...".
Result<std::unique_ptr<FrameSource>> open_gif_frames(Bytes bytes);

// Animated WebP frames. Errors "webp decode: ..."; a still WebP gives the
// error text NOT_ANIMATED.
inline constexpr const char* NOT_ANIMATED = "not animated";
Result<std::unique_ptr<FrameSource>> open_webp_frames(Bytes bytes);

}  // namespace lumora::thumbnail
