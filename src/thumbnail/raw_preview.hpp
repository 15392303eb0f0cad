// The embedded JPEG preview of a camera RAW file: a walk over its TIFF
// directories, then a linear scan for JPEG streams. Offsets and lengths
// from the file are never trusted; all arithmetic is 64-bit.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "thumbnail/raster.hpp"

namespace lumora::thumbnail {

enum class ByteOrder : std::uint8_t { Little, Big };

inline constexpr std::uint64_t RAW_READ_CAP = 31'457'280;
inline constexpr const char* NO_RAW_PREVIEW = "no embedded JPEG preview found in RAW file";

std::optional<std::uint16_t> read_tiff_u16(std::span<const std::uint8_t> data, std::uint64_t offset, ByteOrder order);
std::optional<std::uint32_t> read_tiff_u32(std::span<const std::uint8_t> data, std::uint64_t offset, ByteOrder order);
// First value of the 12-byte directory entry at `entry`.
std::optional<std::uint32_t> read_tiff_entry_value(std::span<const std::uint8_t> data, std::uint64_t entry,
                                                   ByteOrder order);
// Up to 20 values of the entry; unreadable elements are left out.
std::vector<std::uint32_t> read_tiff_entry_values(std::span<const std::uint8_t> data, std::uint64_t entry,
                                                  ByteOrder order);

// The longest JPEG candidate (more than 10,000 bytes) as a copy, or the
// error NO_RAW_PREVIEW.
Result<std::vector<std::uint8_t>> extract_raw_preview(std::span<const std::uint8_t> data);

// Reads at most RAW_READ_CAP bytes of the file, extracts and decodes the
// preview (no orientation applied). Errors "open: ...", "meta: ...",
// "read: ...", NO_RAW_PREVIEW, "decode embedded JPEG: ...".
Result<Raster> decode_raw_preview(const std::filesystem::path& path);

}  // namespace lumora::thumbnail
