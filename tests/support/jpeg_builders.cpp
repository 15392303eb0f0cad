/*
 * Builds EXIF blocks and JPEG segments, splices segments into finished JPEG streams, and encodes
 * JPEGs with chosen sampling factors through libjpeg. The pieces chain: a TIFF block goes into
 * exif_segment, its result into insert_segments, together with a JPEG from any encoder.
 */
#include "support/jpeg_builders.hpp"

// jpeglib.h needs FILE declared first.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <stdexcept>

namespace lumora::test {

ByteVec exif_tiff_big_endian(std::uint16_t orientation) {
  TiffWriter t(true);
  const auto ifd = t.add_ifd({{274, 3, 1, orientation}});
  t.set_ifd0(ifd);
  return t.bytes();
}

ByteVec exif_tiff_orientation_typed(std::uint16_t type, std::uint32_t value, bool big_endian) {
  TiffWriter t(big_endian);
  const auto ifd = t.add_ifd({{274, type, 1, value}});
  t.set_ifd0(ifd);
  return t.bytes();
}

ByteVec jpeg_segment(std::uint8_t marker, const ByteVec& payload) {
  const std::size_t len = 2 + payload.size();
  // The length counts its own two bytes, so a payload may have at most 65533.
  if (len > 0xFFFF) throw std::runtime_error("segment too long");
  ByteVec seg = {0xFF, marker, std::uint8_t(len >> 8), std::uint8_t(len)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  return seg;
}

ByteVec exif_segment(const ByteVec& tiff, std::string_view id) {
  ByteVec payload(id.begin(), id.end());
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return jpeg_segment(0xE1, payload);
}

ByteVec insert_segments(ByteVec jpeg, std::uint8_t before, const std::vector<ByteVec>& segments) {
  std::size_t at = 2;
  if (before != 0xD8) {
    // Hops from marker to marker by segment length: an APP0 at 2 with length 16 leads to 2 + 2 +
    // 16 = 20. The walk cannot pass SOS, since entropy-coded data follows it, but SOS itself can
    // be the target.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != before) {
      if (jpeg[at + 1] == 0xDA) throw std::runtime_error("marker not in the header");
      at += 2 + ((std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]);
    }
  }
  // All go in at the same offset, so inserting the last one first leaves them in the order given.
  for (auto it = segments.rbegin(); it != segments.rend(); ++it)
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), it->begin(), it->end());
  return jpeg;
}

ByteVec make_sampled_jpeg(const Raster& image, Sampling y, Sampling cb, Sampling cr, int quality) {
  const Raster rgb = thumbnail::to_rgb8(image);
  jpeg_compress_struct c{};
  jpeg_error_mgr jerr{};
  c.err = jpeg_std_error(&jerr);  // the default error exit: fixtures are well-formed
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = rgb.width;
  c.image_height = rgb.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // The factors must follow jpeg_set_defaults, which fills in its own.
  const Sampling f[3] = {y, cb, cr};
  for (int i = 0; i < 3; ++i) {
    c.comp_info[i].h_samp_factor = f[i].h;
    c.comp_info[i].v_samp_factor = f[i].v;
  }
  jpeg_start_compress(&c, TRUE);
  const std::size_t row = std::size_t(rgb.width) * 3;
  while (c.next_scanline < c.image_height) {
    JSAMPROW r[1] = {const_cast<std::uint8_t*>(rgb.data.data() + std::size_t(c.next_scanline) * row)};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The buffer from jpeg_mem_dest outlives the compressor and came from malloc, so it is copied
  // here and then freed.
  ByteVec out(buf, buf + size);
  std::free(buf);
  return out;
}

}  // namespace lumora::test
