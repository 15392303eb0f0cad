/*
 * Encodes an 8-bit raster as PNG into memory through libpng. encode_png_bytes checks the image and
 * builds the row pointers, then write_png_to_memory drives the encoder, whose callbacks append to
 * a PngMemoryOut. A libpng error stores its message there and jumps back to the setjmp, so the
 * failure returns as an ordinary error.
 */
#include "intake/png_encode.hpp"

#include <png.h>

#include <algorithm>
#include <string>

namespace lumora::intake {

namespace {

struct PngMemoryOut {
  std::vector<std::uint8_t> bytes;
  std::string message;
};

// libpng does not allow an error handler to return, so this must end in the jump; the message is
// saved first because the caller reads it afterwards.
void png_memory_error(png_structp png, png_const_charp msg) {
  static_cast<PngMemoryOut*>(png_get_error_ptr(png))->message = msg ? msg : "png error";
  png_longjmp(png, 1);
}
void png_memory_warning(png_structp, png_const_charp) {}
void png_memory_write(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<PngMemoryOut*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + n);
}
void png_memory_flush(png_structp) {}

// Apart from the caller, so that setjmp never crosses a local with a destructor.
bool write_png_to_memory(PngMemoryOut& out, const thumbnail::Raster& img, int level, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, png_memory_error, png_memory_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Must come before any call that can fail inside libpng, as errors land here a second time. png
  // and info are not changed after setjmp, so their values are still valid for the cleanup.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, png_memory_write, png_memory_flush);
  int type = PNG_COLOR_TYPE_RGBA;
  switch (thumbnail::channels_of(img.layout)) {
    case 1: type = PNG_COLOR_TYPE_GRAY; break;
    case 2: type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case 3: type = PNG_COLOR_TYPE_RGB; break;
    default: break;
  }
  png_set_IHDR(png, info, img.width, img.height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  // One cheap filter for fast levels: screens are flat areas and text.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, level <= 3 ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_bytes(const thumbnail::Raster& image, int level) {
  if (thumbnail::is_16_bit(image.layout)) return err("encode png: 16-bit images are written as 8-bit first");
  if (!image.consistent() || image.width == 0 || image.height == 0) return err("encode png: empty or torn image");
  PngMemoryOut out;
  out.bytes.reserve(image.data.size() / 4 + 1024);
  // Bytes from one row to the next, without padding: 1920 pixels of RGBA make 7680. The const_cast
  // is there for libpng's signature; writing only reads the rows.
  const std::size_t row = image.width * image.bytes_per_pixel();
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.data.data() + y * row);
  if (!write_png_to_memory(out, image, std::clamp(level, 0, 9), rows.data()))
    return err("encode png: " + (out.message.empty() ? std::string("cannot start the PNG encoder") : out.message));
  return std::move(out.bytes);
}

}  // namespace lumora::intake
