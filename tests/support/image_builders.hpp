// Small image fixtures made by our own code at test time: rasters, JPEG
// (optionally CMYK, with an EXIF orientation), PNG (with eXIf), GIF
// (many frames, optionally damaged), animated and still WebP, HEIC, and
// TIFF-structured or box-structured synthetic camera RAW files.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "thumbnail/raster.hpp"

namespace lumora::test {

using ByteVec = std::vector<std::uint8_t>;
using thumbnail::Raster;

Raster solid_image(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                   std::optional<std::uint8_t> a = std::nullopt);
// Red rises left to right, green top to bottom, blue 128.
Raster gradient_image(std::uint32_t w, std::uint32_t h, bool alpha = false);
Raster checker_image(std::uint32_t w, std::uint32_t h);  // 1-pixel black/white checkerboard, RGB
Raster noise_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed);

// Little-endian TIFF: blobs and directories appended in order; the caller
// patches IFD0 with set_ifd0.
class TiffWriter {
 public:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;  // inline value or offset
  };
  TiffWriter(bool big_endian = false, std::uint16_t version = 42);
  std::uint32_t add_blob(const ByteVec& bytes);
  std::uint32_t add_ifd(std::vector<Entry> entries, std::uint32_t next = 0);
  void set_ifd0(std::uint32_t offset);
  const ByteVec& bytes() const { return out_; }

 private:
  void put16(std::uint16_t v);
  void put32(std::uint32_t v);
  bool big_;
  ByteVec out_;
};

// A TIFF block holding IFD0 with one Orientation entry (SHORT, or LONG).
ByteVec exif_tiff_with_orientation(std::uint32_t value, bool as_long = false);

ByteVec make_jpeg(const Raster& image, int quality = 90, std::optional<std::uint32_t> orientation = std::nullopt,
                  bool orientation_as_long = false);
ByteVec make_cmyk_jpeg(std::uint32_t w, std::uint32_t h);
ByteVec make_png(const Raster& image, std::optional<std::uint32_t> orientation = std::nullopt);
// Only the signature and IHDR: a header that claims w x h.
ByteVec make_png_header_only(std::uint32_t w, std::uint32_t h);
// `frames` frames of w x h, each one flat colour, a different one per frame; frame `damaged` (0-based)
// gets a broken LZW stream.
ByteVec make_gif(std::uint32_t w, std::uint32_t h, int frames, int damaged = -1);
ByteVec make_webp_still(const Raster& image);
ByteVec make_webp_animation(std::uint32_t w, std::uint32_t h, int frames);
// thumb_box > 0 adds one thumbnail scaled into a square of that side.
ByteVec make_heic(const Raster& image, int thumb_box = 0);

// DNG-like: IFD0 a small uncompressed thumbnail (+ orientation), SubIFD the
// JPEG preview as one JPEG-compressed strip.
ByteVec make_dng_like(const ByteVec& preview_jpeg, std::optional<std::uint32_t> orientation = std::nullopt);
// NEF-like: IFD0 a small JPEG through JPEGInterchangeFormat, SubIFD a large
// JPEG as a strip.
ByteVec make_nef_like(const ByteVec& small_jpeg, const ByteVec& large_jpeg);
// CR3-like: ISO media boxes with the JPEG streams inside, no TIFF header.
ByteVec make_cr3_like(const std::vector<ByteVec>& jpegs);

// A JPEG stream that the marker scan accepts: SOI, an APPn pad of
// `pad_before_frame` bytes, SOF0 with the given size, SOS, filler up to about
// `total` bytes, EOI. Not decodable, only scannable.
ByteVec make_scannable_jpeg(std::uint16_t w, std::uint16_t h, std::size_t total, std::size_t pad_before_frame = 0);

}  // namespace lumora::test
