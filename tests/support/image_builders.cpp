/*
 * Builds image files in memory and returns them as byte vectors. Raster makers supply pixels,
 * which the JPEG, PNG, WebP and HEIC builders compress through each format's library, while EXIF
 * blocks, extra PNG chunks and RAW-like containers are put together byte by byte. TiffWriter
 * serves both the orientation blocks and the TIFF-shaped RAW files: data goes in first, then the
 * directories that point at it, and set_ifd0 comes last. The builders share no mutable state, so
 * they can be called in any order.
 */
#include "support/image_builders.hpp"

#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <random>
#include <stdexcept>

namespace lumora::test {
using thumbnail::PixelLayout;

Raster solid_image(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                   std::optional<std::uint8_t> a) {
  Raster out;
  out.width = w;
  out.height = h;
  out.layout = a ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const unsigned ch = a ? 4 : 3;
  // Widening w before the multiplication keeps it out of 32 bits, where 65536 x 65536 would wrap
  // to 0. A zero side gives an empty raster.
  out.data.resize(std::size_t(w) * h * ch);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    out.data[i * ch] = r, out.data[i * ch + 1] = g, out.data[i * ch + 2] = b;
    if (a) out.data[i * ch + 3] = *a;
  }
  return out;
}

Raster gradient_image(std::uint32_t w, std::uint32_t h, bool alpha) {
  Raster out;
  out.width = w;
  out.height = h;
  out.layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const unsigned ch = alpha ? 4 : 3;
  out.data.resize(std::size_t(w) * h * ch);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out.data.data() + (std::size_t(y) * w + x) * ch;
      // Integer scaling makes the first column 0 and the last 255: with w = 5 the reds are 0, 63,
      // 127, 191, 255. A side of one pixel would divide by zero, hence the test.
      p[0] = std::uint8_t(w > 1 ? x * 255 / (w - 1) : 0);
      p[1] = std::uint8_t(h > 1 ? y * 255 / (h - 1) : 0);
      p[2] = 128;
      if (alpha) p[3] = 255;
    }
  return out;
}

Raster checker_image(std::uint32_t w, std::uint32_t h) {
  Raster out = solid_image(w, h, 0, 0, 0);
  // The raster starts black, so only pixels with an even x + y are painted, which makes the top
  // left one white.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if ((x + y) % 2 == 0) std::memset(out.data.data() + (std::size_t(y) * w + x) * 3, 255, 3);
  return out;
}

Raster noise_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Raster out = solid_image(w, h, 0, 0, 0);
  // The C++ standard fixes the output of mt19937, so a seed gives the same bytes with any standard
  // library. Each byte keeps the low 8 bits of one draw.
  std::mt19937 rng(seed);
  for (auto& b : out.data) b = std::uint8_t(rng());
  return out;
}

// ---- TIFF ----------------------------------------------------------------------

TiffWriter::TiffWriter(bool big_endian, std::uint16_t version) : big_(big_endian) {
  out_.push_back(big_ ? 'M' : 'I');
  out_.push_back(big_ ? 'M' : 'I');
  put16(version);
  // Placeholder for the IFD0 offset at bytes 4 to 7. It stays 0 until set_ifd0, and the first blob
  // or directory therefore lands at offset 8.
  put32(0);
}

void TiffWriter::put16(std::uint16_t v) {
  if (big_) out_.push_back(std::uint8_t(v >> 8)), out_.push_back(std::uint8_t(v));
  else out_.push_back(std::uint8_t(v)), out_.push_back(std::uint8_t(v >> 8));
}

void TiffWriter::put32(std::uint32_t v) {
  // Each half goes through put16, which orders the bytes within it, so only the order of the
  // halves is decided here.
  if (big_) put16(std::uint16_t(v >> 16)), put16(std::uint16_t(v));
  else put16(std::uint16_t(v)), put16(std::uint16_t(v >> 16));
}

std::uint32_t TiffWriter::add_blob(const ByteVec& bytes) {
  // TIFF offsets are expected to be even, so an odd end gets one zero byte first. The returned
  // offset counts from the start of the TIFF block, as directory entries need it.
  if (out_.size() % 2) out_.push_back(0);
  const auto at = std::uint32_t(out_.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return at;
}

// Entries are written in the order given, and TIFF wants them in ascending tag order, so the
// caller must sort them. Anything an entry points at must be added earlier, because its offset has
// to be known here. A next of 0 ends the chain of directories.
std::uint32_t TiffWriter::add_ifd(std::vector<Entry> entries, std::uint32_t next) {
  if (out_.size() % 2) out_.push_back(0);
  const auto at = std::uint32_t(out_.size());
  put16(std::uint16_t(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    // Values shorter than four bytes sit at the start of the value field. In a big-endian file a
    // SHORT 6 must read 00 06 00 00; put32 would give 00 00 00 06, which a reader takes as 0.
    if ((e.type == 3 || e.type == 8) && e.count <= 2) {  // SHORT, SSHORT
      put16(std::uint16_t(e.value));
      put16(0);
    } else if ((e.type == 1 || e.type == 6) && e.count <= 4) {  // BYTE, SBYTE
      out_.push_back(std::uint8_t(e.value));
      out_.push_back(0), out_.push_back(0), out_.push_back(0);
    } else {
      put32(e.value);
    }
  }
  put32(next);
  return at;
}

void TiffWriter::set_ifd0(std::uint32_t offset) {
  ByteVec saved;
  // put32 can only append, so the block is rebuilt around it: the first four bytes, the offset in
  // the file's own byte order, then everything after the old offset. The length stays the same, so
  // offsets already handed out remain valid.
  std::swap(saved, out_);
  out_.assign(saved.begin(), saved.begin() + 4);
  put32(offset);
  out_.insert(out_.end(), saved.begin() + 8, saved.end());
}

ByteVec exif_tiff_with_orientation(std::uint32_t value, bool as_long) {
  TiffWriter t;
  // The directory starts at offset 8 and takes 2 + 12 + 4 bytes, so the whole block is 26 bytes
  // long.
  const auto ifd = t.add_ifd({{274, std::uint16_t(as_long ? 4 : 3), 1, value}});
  t.set_ifd0(ifd);
  return t.bytes();
}

// ---- JPEG ----------------------------------------------------------------------

namespace {

ByteVec tj_compress(const std::uint8_t* px, int w, int h, int pf, int quality, int subsamp) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // The pitch of 0 declares the rows tightly packed, so px must have no padding between them. The
  // null buf makes the library allocate the output, which is why tjFree has to release it.
  if (tjCompress2(tj, px, w, 0, h, pf, &buf, &size, subsamp, quality, 0) != 0) {
    tjDestroy(tj);
    throw std::runtime_error("tjCompress2 failed");
  }
  ByteVec out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

}  // namespace

ByteVec make_jpeg(const Raster& image, int quality, std::optional<std::uint32_t> orientation, bool as_long) {
  const Raster rgb = thumbnail::to_rgb8(image);
  ByteVec jpeg = tj_compress(rgb.data.data(), int(rgb.width), int(rgb.height), TJPF_RGB, quality, TJSAMP_420);
  if (!orientation) return jpeg;
  const ByteVec tiff = exif_tiff_with_orientation(*orientation, as_long);
  ByteVec app1 = {0xFF, 0xE1};
  // A segment length counts its own two bytes and the payload, but not the FF E1 marker. With the
  // 26-byte TIFF block it is 2 + 6 + 26 = 34, written as 00 22.
  const std::size_t len = 2 + 6 + tiff.size();
  app1.push_back(std::uint8_t(len >> 8));
  app1.push_back(std::uint8_t(len));
  // The explicit length of 6 keeps the two NUL bytes of the identifier; built from the bare
  // literal, the string would stop after "Exif".
  for (char c : std::string("Exif\0\0", 6)) app1.push_back(std::uint8_t(c));
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // Offset 2 is just behind the SOI marker, so the EXIF segment comes ahead of whatever header
  // segments the encoder wrote.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

ByteVec make_cmyk_jpeg(std::uint32_t w, std::uint32_t h) {
  ByteVec px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    // The first channel counts through 0 to 250 and starts over, so the picture is not flat; the
    // other three are constant.
    px[i * 4] = std::uint8_t(i % 251);
    px[i * 4 + 1] = 200;
    px[i * 4 + 2] = 100;
    px[i * 4 + 3] = 255;
  }
  return tj_compress(px.data(), int(w), int(h), TJPF_CMYK, 90, TJSAMP_444);
}

// ---- PNG -----------------------------------------------------------------------

namespace {

// Bitwise CRC-32, low bit first. The subtraction turns the lowest bit into a mask of all ones or
// all zeros, so the polynomial is applied only when that bit was set. The result lacks the final
// inversion, so it can be passed back as crc to continue over more data; png_chunk inverts it at
// the end.
std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0xFFFFFFFFu) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

void put_be32(ByteVec& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

ByteVec png_chunk(const char* type, const ByteVec& data) {
  ByteVec c;
  // The length covers the data alone, while the CRC below covers the type and the data. An empty
  // IEND chunk thus has length 0 but still a CRC over its four type letters.
  put_be32(c, std::uint32_t(data.size()));
  ByteVec body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  c.insert(c.end(), body.begin(), body.end());
  put_be32(c, crc32_of(body.data(), body.size()) ^ 0xFFFFFFFFu);
  return c;
}

}  // namespace

ByteVec make_png(const Raster& image, std::optional<std::uint32_t> orientation) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = image.width;
  img.height = image.height;
  switch (image.layout) {
    case PixelLayout::Gray8: img.format = PNG_FORMAT_GRAY; break;
    case PixelLayout::GrayAlpha8: img.format = PNG_FORMAT_GA; break;
    case PixelLayout::Rgb8: img.format = PNG_FORMAT_RGB; break;
    case PixelLayout::Rgba8: img.format = PNG_FORMAT_RGBA; break;
    default: throw std::runtime_error("make_png: 8-bit layouts only");
  }
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second one writes. Row
  // stride 0 means tightly packed rows. The second call sets size to the bytes really written, and
  // the vector is cut to that.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, image.data.data(), 0, nullptr))
    throw std::runtime_error("png size failed");
  ByteVec out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, image.data.data(), 0, nullptr))
    throw std::runtime_error("png write failed");
  out.resize(size);
  if (orientation) {
    // eXIf right after IHDR (8 signature + 25 IHDR bytes).
    const ByteVec chunk = png_chunk("eXIf", exif_tiff_with_orientation(*orientation));
    out.insert(out.begin() + 33, chunk.begin(), chunk.end());
  }
  return out;
}

ByteVec make_png_header_only(std::uint32_t w, std::uint32_t h) {
  ByteVec out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  ByteVec ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  // Bit depth 8 and colour type 6 (RGBA), then the default compression and filter methods and no
  // interlacing. No raster is built, so a huge claimed size costs no memory here.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  const ByteVec c = png_chunk("IHDR", ihdr);
  out.insert(out.end(), c.begin(), c.end());
  // One (empty-stream) IDAT so a reader gets past the header chunks.
  const ByteVec d = png_chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  out.insert(out.end(), d.begin(), d.end());
  const ByteVec e = png_chunk("IEND", {});
  out.insert(out.end(), e.begin(), e.end());
  return out;
}

// ---- GIF -----------------------------------------------------------------------

namespace {

int gif_out(GifFileType* gif, const GifByteType* data, int n) {
  // UserData is the vector whose address make_gif gave to EGifOpen. Returning n tells the library
  // that all bytes were taken.
  auto* out = static_cast<ByteVec*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

}  // namespace

ByteVec make_gif(std::uint32_t w, std::uint32_t h, int frames, int damaged) {
  ByteVec out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_out, &error);
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i)
    colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType((i * 7) & 255)};
  ColorMapObject* map = GifMakeMapObject(256, colors);
  // Graphics control extensions belong to GIF89a, so the version is set before the screen
  // descriptor, when the header goes out.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, int(w), int(h), 8, 0, map);
  std::vector<GifPixelType> line(w);
  for (int f = 0; f < frames; ++f) {
    GraphicsControlBlock gcb{};
    gcb.DelayTime = 4;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    const std::size_t at = out.size();
    EGifPutImageDesc(gif, 0, 0, int(w), int(h), false, nullptr);
    // The image descriptor takes 10 bytes from its separator on, so the code size byte is at
    // offset 10. It is changed only in the output: the encoder goes on with its own value, and the
    // other frames stay intact. The default of -1 matches no frame.
    if (f == damaged) out[at + 10] = 11;  // LZW code size above 8: invalid
    for (std::uint32_t y = 0; y < h; ++y) {
      // Since 13 is odd, the palette index repeats only after 256 frames. Frame 20 gets 260 & 255
      // = 4, which is the colour (4, 251, 28).
      for (std::uint32_t x = 0; x < w; ++x) line[x] = GifPixelType((f * 13) & 255);
      EGifPutLine(gif, line.data(), int(w));
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// ---- WebP ----------------------------------------------------------------------

ByteVec make_webp_still(const Raster& image) {
  const Raster rgba = thumbnail::to_rgba8(image);
  std::uint8_t* buf = nullptr;
  // The stride is in bytes, four per pixel. On failure the encoder returns 0, so the result is an
  // empty vector rather than an exception.
  const std::size_t n = WebPEncodeRGBA(rgba.data.data(), int(rgba.width), int(rgba.height), int(rgba.width * 4), 80, &buf);
  ByteVec out(buf, buf + n);
  WebPFree(buf);
  return out;
}

ByteVec make_webp_animation(std::uint32_t w, std::uint32_t h, int frames) {
  WebPAnimEncoderOptions opts;
  WebPAnimEncoderOptionsInit(&opts);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(int(w), int(h), &opts);
  WebPConfig config;
  WebPConfigInit(&config);
  int ts = 0;
  for (int f = 0; f < frames; ++f) {
    // The casts wrap, so frame 7 has red 280 - 256 = 24. Neighbouring frames still differ in
    // colour, which keeps the encoder from merging them as identical.
    const Raster img = solid_image(w, h, std::uint8_t(f * 40), 100, std::uint8_t(255 - f * 40), 255);
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = int(w);
    pic.height = int(h);
    // Must be set before the import, so that the pixels are stored as ARGB and not converted to
    // YUV.
    pic.use_argb = 1;
    WebPPictureImportRGBA(&pic, img.data.data(), int(w * 4));
    WebPAnimEncoderAdd(enc, &pic, ts, &config);
    WebPPictureFree(&pic);
    ts += 100;
  }
  // A frame lasts until the next timestamp, so the null frame only marks the end. Three frames
  // start at 0, 100 and 200 ms, and this call at 300 gives the last one its 100 ms.
  WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  ByteVec out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

// ---- HEIC ----------------------------------------------------------------------

namespace {

// Matches the callback type of heif_writer. The user pointer is the vector passed to
// heif_context_write, and each call appends to it.
heif_error heif_write(heif_context*, const void* data, size_t size, void* user) {
  auto* out = static_cast<ByteVec*>(user);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

ByteVec make_heic(const Raster& image, int thumb_box) {
  const Raster rgb = thumbnail::to_rgb8(image);
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code != heif_error_Ok)
    throw std::runtime_error("no HEVC encoder");
  heif_encoder_set_lossy_quality(enc, 80);
  heif_image* img = nullptr;
  heif_image_create(int(rgb.width), int(rgb.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
  heif_image_add_plane(img, heif_channel_interleaved, int(rgb.width), int(rgb.height), 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  // The plane's stride may be larger than width * 3, so rows are copied one at a time; a single
  // copy would skew the picture.
  for (std::uint32_t y = 0; y < rgb.height; ++y)
    std::memcpy(plane + std::size_t(y) * stride, rgb.data.data() + std::size_t(y) * rgb.width * 3, rgb.width * 3);
  heif_image_handle* handle = nullptr;
  heif_context_encode_image(ctx, img, enc, nullptr, &handle);
  // The thumbnail is attached to the main image through its handle, so it has to be encoded after
  // that image and before the context is written.
  if (thumb_box > 0) {
    heif_image_handle* thumb = nullptr;
    if (heif_context_encode_thumbnail(ctx, img, handle, enc, nullptr, thumb_box, &thumb).code != heif_error_Ok)
      throw std::runtime_error("HEIC thumbnail not encoded");
    if (thumb) heif_image_handle_release(thumb);
  }
  ByteVec out;
  heif_writer writer{1, heif_write};
  heif_context_write(ctx, &writer, &out);
  heif_image_handle_release(handle);
  heif_image_release(img);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return out;
}

// ---- synthetic RAW --------------------------------------------------------------

ByteVec make_dng_like(const ByteVec& preview, std::optional<std::uint32_t> orientation) {
  TiffWriter t;
  const ByteVec thumb(16 * 16 * 3, 90);
  // The thumbnail is 768 zero-free bytes at offset 8, so the preview begins at 776. Both go in
  // before the directories that hold their offsets.
  const auto thumb_at = t.add_blob(thumb);
  const auto preview_at = t.add_blob(preview);
  const auto sub = t.add_ifd({{254, 4, 1, 0}, {259, 3, 1, 7}, {273, 4, 1, preview_at},
                              {279, 4, 1, std::uint32_t(preview.size())}});
  std::vector<TiffWriter::Entry> e = {{254, 4, 1, 1}, {256, 3, 1, 16}, {257, 3, 1, 16},
                                      {259, 3, 1, 1}, {273, 4, 1, thumb_at}};
  // Added between 273 and 279 to keep the tags in ascending order.
  if (orientation) e.push_back({274, 3, 1, *orientation});
  e.push_back({279, 4, 1, std::uint32_t(thumb.size())});
  e.push_back({330, 4, 1, sub});
  t.set_ifd0(t.add_ifd(e));
  return t.bytes();
}

ByteVec make_nef_like(const ByteVec& small_jpeg, const ByteVec& large_jpeg) {
  // Big-endian, unlike the DNG-like file. An odd-sized JPEG is padded before the next blob, but
  // the entries store its exact length: 101 bytes from offset 8 end at 109, and the large one
  // starts at 110.
  TiffWriter t(true);
  const auto small_at = t.add_blob(small_jpeg);
  const auto large_at = t.add_blob(large_jpeg);
  const auto sub = t.add_ifd({{259, 3, 1, 7}, {273, 4, 1, large_at}, {279, 4, 1, std::uint32_t(large_jpeg.size())}});
  t.set_ifd0(t.add_ifd({{330, 4, 1, sub}, {513, 4, 1, small_at}, {514, 4, 1, std::uint32_t(small_jpeg.size())}}));
  return t.bytes();
}

ByteVec make_cr3_like(const std::vector<ByteVec>& jpegs) {
  ByteVec out = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1,
                 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
  for (const ByteVec& j : jpegs) {
    // A box size includes its 8-byte header and the 32 zero bytes on either side of the stream. A
    // 1000-byte JPEG makes a box of 1072 and starts 40 bytes into it.
    const std::uint32_t size = std::uint32_t(j.size() + 8 + 64);
    put_be32(out, size);
    out.insert(out.end(), {'P', 'R', 'V', 'W'});
    out.insert(out.end(), 32, 0);
    out.insert(out.end(), j.begin(), j.end());
    out.insert(out.end(), 32, 0);
  }
  return out;
}

ByteVec make_scannable_jpeg(std::uint16_t w, std::uint16_t h, std::size_t total, std::size_t pad) {
  ByteVec out = {0xFF, 0xD8};
  while (pad > 0) {
    // The 16-bit length field cannot describe a larger pad in one segment. A pad of 100000 becomes
    // 60000 (length 60002, or EA 62) and 40000, and each segment adds 4 bytes of its own.
    const std::size_t n = std::min<std::size_t>(pad, 60000);
    out.insert(out.end(), {0xFF, 0xE1, std::uint8_t((n + 2) >> 8), std::uint8_t(n + 2)});
    out.insert(out.end(), n, 0);
    pad -= n;
  }
  // SOF0 stores the height before the width. Its length of 17 is 8 fixed bytes plus 3 for each of
  // the three components.
  out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, std::uint8_t(h >> 8), std::uint8_t(h), std::uint8_t(w >> 8),
                         std::uint8_t(w), 0x03, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1});
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0});
  // The filler contains no FF, so it cannot look like a marker. Without a pad the fixed parts take
  // 37 bytes: a total of 100 gets 63 filler bytes, and a total below 37 still gives 37. The test
  // also keeps the unsigned subtraction from wrapping.
  if (out.size() + 2 < total) out.insert(out.end(), total - 2 - out.size(), 0x55);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace lumora::test

// x265 (used only to make HEIC fixtures) keeps one allocation for the life of
// the process; it is not ours to free.
// The inference runtime keeps a few allocations of its own for the life of
// the process; it is loaded through its descriptor, hence the module name.
// fontconfig (cairo's text, for rendered OCR lines) keeps its configuration
// for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its unmangled name, so renaming it would switch the
  // suppressions off. Each line is one pattern.
  return "leak:libx265\nleak:/proc/self/fd/\nleak:libfontconfig\n";
}
