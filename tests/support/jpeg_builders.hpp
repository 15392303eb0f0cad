// JPEG fixtures beyond the plain ones of image_builders.hpp: segments placed
// anywhere in the header, EXIF blocks of either byte order, and chroma
// layouts that only libjpeg writes.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/image_builders.hpp"

namespace lumora::test {

// A TIFF block holding IFD0 with one SHORT Orientation entry, big-endian.
ByteVec exif_tiff_big_endian(std::uint16_t orientation);
// A TIFF block holding IFD0 with one Orientation entry of any integer
// `type` (1 BYTE, 3 SHORT, 4 LONG, 6 SBYTE, 8 SSHORT, 9 SLONG), in either
// byte order.
ByteVec exif_tiff_orientation_typed(std::uint16_t type, std::uint32_t value, bool big_endian);
// One JPEG marker segment: FF, marker, 16-bit length, payload.
ByteVec jpeg_segment(std::uint8_t marker, const ByteVec& payload);
// An APP1 EXIF segment: `id` (normally "Exif\0\0") and the TIFF block.
ByteVec exif_segment(const ByteVec& tiff, std::string_view id = std::string_view("Exif\0\0", 6));
// `jpeg` with `segments` inserted in front of its first `before` marker
// (0xD8 puts them straight after SOI).
ByteVec insert_segments(ByteVec jpeg, std::uint8_t before, const std::vector<ByteVec>& segments);

// A YCbCr JPEG with the given horizontal and vertical sampling factors for
// Y, Cb and Cr (4:1:0 is {4, 2}, {1, 1}, {1, 1}), written by libjpeg.
struct Sampling {
  int h, v;
};
ByteVec make_sampled_jpeg(const Raster& image, Sampling y, Sampling cb, Sampling cr, int quality = 90);

}  // namespace lumora::test
