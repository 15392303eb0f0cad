// Makes the thumbnail of one image file from its bytes: decode by type, turn
// upright, scale, write "<id>.webp" (or an animated "<id>.gif" with its
// poster, or an "<id>_hq.jpg" proxy for HEIF and RAW sources) into the id's
// shard folder, and return the hashes of the thumbnail pixels. Never fails
// as a call: every failure is a result status. No shared state.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "thumbnail/codecs.hpp"
#include "thumbnail/work_item.hpp"

namespace lumora::thumbnail {

inline constexpr std::size_t MAX_ANIMATION_FRAMES = 60;

struct AnimationFrames {
  std::vector<AnimationFrame> frames;  // scaled to the target, at most 60
  std::optional<Raster> first;
};

// Error "frame decode: ..." when the first frame cannot be decoded; a later
// failure ends the collection quietly.
Result<AnimationFrames> collect_animation_frames(FrameSource& source, std::uint32_t canvas_width,
                                                 std::uint32_t canvas_height);

ThumbnailResult generate_thumbnail(const std::filesystem::path& folder, const ThumbnailWorkItem& item,
                                   std::optional<std::string_view> lower_ext, std::span<const std::uint8_t> bytes,
                                   const MetadataExtractor& extractor = {});

// Decoders for the HEIF and SVG paths, shared with the conversions.
// HEIF: decoded with the file's transforms applied. Errors are the inner
// texts ("heif open: ...", ...), without the "HEIC decode failed: " frame.
Result<Raster> decode_heif(std::span<const std::uint8_t> bytes);
// SVG rendered with its long side at most 2,400 pixels, un-premultiplied.
Result<Raster> render_svg(std::span<const std::uint8_t> bytes);

}  // namespace lumora::thumbnail
