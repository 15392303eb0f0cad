// Small formats decoded by our own code: BMP, ICO, PNM/PAM, QOI, farbfeld.
// Outside files: every read goes through ByteReader.
#include "thumbnail/simple_codecs.hpp"

#include <array>
#include <cstring>

#include "thumbnail/byte_reader.hpp"

namespace lumora::thumbnail {
namespace {

using In = ByteReader;

Raster make(std::uint32_t w, std::uint32_t h, PixelLayout layout) { return make_raster(w, h, layout); }

std::uint8_t from_mask(std::uint32_t v, std::uint32_t mask) { return masked_to_8bit(v, mask); }

// A DIB (BITMAPCOREHEADER or BITMAPINFOHEADER and later) at `dib`; pixels
// at `pixels` (0: right after the header, masks and palette). An icon DIB
// stores twice its height and an AND mask after the colour rows.
Result<Raster> decode_dib(const In& in, std::uint64_t dib, std::uint64_t pixels, bool icon) {
  const std::uint32_t hsize = in.le32(dib);
  if (!in.has(dib, 4) || (hsize != 12 && hsize < 40) || !in.has(dib, hsize == 12 ? 12 : 40))
    return err("invalid BMP header");
  // Held in 64 bits so that the height can be negated below without overflow, even for the
  // smallest 32-bit value. That one becomes 2147483648 and the size check refuses it.
  std::int64_t w, h;
  std::uint32_t bpp, compression = 0, colors_used = 0;
  if (hsize == 12) {
    w = in.le16(dib + 4);
    h = std::int16_t(in.le16(dib + 6));
    bpp = in.le16(dib + 10);
  } else {
    w = std::int32_t(in.le32(dib + 4));
    h = std::int32_t(in.le32(dib + 8));
    bpp = in.le16(dib + 14);
    compression = in.le32(dib + 16);
    colors_used = in.le32(dib + 32);
  }
  // Halved before the sign is examined, so a stored height of 64 means 32 colour rows followed by
  // 32 mask rows.
  if (icon) h /= 2;
  const bool top_down = h < 0;
  if (h < 0) h = -h;
  if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return err("invalid BMP size");
  if (!pixels_within_limit(std::uint64_t(w), std::uint64_t(h))) return err("image too large");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return err("unsupported BMP bit depth");
  std::uint32_t rmask = 0, gmask = 0, bmask = 0, amask = 0;
  // Tracks where the next block starts: header, then separate masks, then palette. Each block read
  // below moves it on, and the pixels begin there when the caller gave no offset.
  std::uint64_t after = dib + hsize;
  if (compression == 3 || compression == 6) {
    // Headers of 52 bytes or more contain the masks, so `after` already lies past them. With a
    // shorter header they follow it as 12 bytes, or 16 with alpha, and must be stepped over.
    if (hsize >= 52) {
      rmask = in.le32(dib + 40), gmask = in.le32(dib + 44), bmask = in.le32(dib + 48);
      if (hsize >= 56) amask = in.le32(dib + 52);
    } else {
      if (!in.has(after, compression == 6 ? 16 : 12)) return err("truncated BMP masks");
      rmask = in.le32(after), gmask = in.le32(after + 4), bmask = in.le32(after + 8);
      if (compression == 6) amask = in.le32(after + 12);
      after += compression == 6 ? 16 : 12;
    }
  } else if ((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4)) {
    // The run-length branch below writes its rows bottom-up without looking at top_down, so the
    // combination is refused here.
    if (top_down) return err("top-down RLE BMP");
  } else if (compression != 0) {
    return err("unsupported BMP compression");
  } else if (bpp == 16) {
    // Five bits for each colour; the top bit of the 16 is not used.
    rmask = 0x7C00, gmask = 0x03E0, bmask = 0x001F;
  } else if (bpp == 32) {
    rmask = 0x00FF0000, gmask = 0x0000FF00, bmask = 0x000000FF;
    if (icon) amask = 0xFF000000;
  }
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  if (bpp <= 8) {
    const std::uint32_t entry = hsize == 12 ? 3 : 4;
    // Zero means the full table for the depth, for example 16 entries at 4 bits. The cap of 256
    // keeps the loop inside the array, and entries the file does not supply stay black.
    std::uint32_t n = colors_used ? colors_used : (1u << bpp);
    if (n > 256) n = 256;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t at = after + std::uint64_t(i) * entry;
      if (!in.has(at, 3)) return err("truncated BMP palette");
      // Entries are stored blue, green, red and are turned round here, so later code can copy them
      // straight out as RGB.
      palette[i] = {in.b[at + 2], in.b[at + 1], in.b[at]};
    }
    after += std::uint64_t(n) * entry;
  }
  if (pixels == 0) pixels = after;
  if (compression == 1 || compression == 2) {
    // Run-length coded palette indices, bottom row first; skipped pixels
    // keep index 0.
    std::vector<std::uint8_t> idx(std::size_t(w) * std::size_t(h), 0);
    std::uint64_t p = pixels, x = 0, row = 0;
    const bool four = compression == 2;
    // Data that ends between two codes is no error: the rows not reached keep index 0. A literal
    // run that is cut short does fail, further down.
    while (row < std::uint64_t(h) && in.has(p, 2)) {
      const std::uint8_t a = in.b[p], b = in.b[p + 1];
      p += 2;
      auto put = [&](std::uint8_t v) {
        // Pixels beyond the row or the image are dropped, but x still advances, so an overlong run
        // neither wraps into the next row nor writes outside idx.
        if (x < std::uint64_t(w) && row < std::uint64_t(h)) idx[std::size_t(row) * std::size_t(w) + x] = v;
        ++x;
      };
      if (a > 0) {
        // In the 4-bit form the two halves of b alternate, high half first: a = 5 with b = 0x2F
        // writes 2, F, 2, F, 2.
        for (unsigned k = 0; k < a; ++k) put(four ? std::uint8_t((k % 2 ? b : b >> 4) & 0x0F) : b);
      } else if (b == 0) {
        x = 0, ++row;
      } else if (b == 1) {
        break;
      } else if (b == 2) {
        if (!in.has(p, 2)) break;
        // A delta code moves the position right and up without writing; the two offsets are
        // unsigned, so it cannot move back.
        x += in.b[p], row += in.b[p + 1];
        p += 2;
      } else {
        // Here b is 3 or more and counts literal pixels. Their bytes are padded to an even number:
        // five 4-bit pixels take 3 bytes plus 1 of padding, so p moves by 4.
        const std::uint64_t bytes = four ? (std::uint64_t(b) + 1) / 2 : b;
        if (!in.has(p, bytes)) return err("truncated BMP pixel data");
        for (unsigned k = 0; k < b; ++k) {
          const std::uint8_t v = in.b[p + (four ? k / 2 : k)];
          put(four ? std::uint8_t((k % 2 ? v : v >> 4) & 0x0F) : v);
        }
        p += bytes + (bytes & 1);
      }
    }
    Raster out = make(std::uint32_t(w), std::uint32_t(h), PixelLayout::Rgb8);
    for (std::int64_t r = 0; r < h; ++r)
      for (std::int64_t c = 0; c < w; ++c) {
        const auto& col = palette[idx[std::size_t(r) * std::size_t(w) + std::size_t(c)]];
        // Row 0 of idx is the bottom of the picture, so it lands in raster row h - 1.
        std::memcpy(out.data.data() + ((std::size_t(h - 1 - r) * std::size_t(w)) + std::size_t(c)) * 3, col.data(), 3);
      }
    return out;
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes, and (120 + 31) /
  // 32 * 4 gives 16. The check after it covers every row, so the loops read without further tests.
  const std::uint64_t stride = (std::uint64_t(w) * bpp + 31) / 32 * 4;
  if (!in.has(pixels, stride * std::uint64_t(h))) return err("truncated BMP pixel data");
  const bool alpha = amask != 0;
  // An icon gets an alpha channel even when its pixels have none, because the AND mask below needs
  // somewhere to write transparency.
  Raster out = make(std::uint32_t(w), std::uint32_t(h), alpha || icon ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const unsigned oc = channels_of(out.layout);
  for (std::int64_t row = 0; row < h; ++row) {
    const std::uint8_t* s = in.b.data() + pixels + stride * std::uint64_t(row);
    const std::int64_t y = top_down ? row : h - 1 - row;
    std::uint8_t* d = out.data.data() + std::size_t(y) * std::size_t(w) * oc;
    for (std::int64_t x = 0; x < w; ++x, d += oc) {
      std::uint8_t r, g, b, a = 255;
      if (bpp <= 8) {
        const std::uint64_t bit = std::uint64_t(x) * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 1 gives bit = 4
        // and a shift of 0, which selects the low half of the first byte.
        const unsigned idx = (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        r = palette[idx][0], g = palette[idx][1], b = palette[idx][2];
      } else if (bpp == 24) {
        b = s[x * 3], g = s[x * 3 + 1], r = s[x * 3 + 2];
      } else {
        const std::uint32_t v = bpp == 16 ? std::uint32_t(s[x * 2] | s[x * 2 + 1] << 8)
                                          : std::uint32_t(s[x * 4]) | std::uint32_t(s[x * 4 + 1]) << 8 |
                                                std::uint32_t(s[x * 4 + 2]) << 16 | std::uint32_t(s[x * 4 + 3]) << 24;
        r = from_mask(v, rmask), g = from_mask(v, gmask), b = from_mask(v, bmask);
        if (alpha) a = from_mask(v, amask);
      }
      d[0] = r, d[1] = g, d[2] = b;
      if (oc == 4) d[3] = a;
    }
  }
  // Pixels with their own alpha mask take precedence and the AND mask is ignored. If the mask does
  // not fit in the data, the icon stays fully opaque instead of failing.
  if (icon && !alpha) {
    // AND mask: 1 bit per pixel, set = transparent.
    const std::uint64_t mstride = (std::uint64_t(w) + 31) / 32 * 4;
    const std::uint64_t mbase = pixels + stride * std::uint64_t(h);
    if (in.has(mbase, mstride * std::uint64_t(h)))
      for (std::int64_t row = 0; row < h; ++row) {
        const std::uint8_t* m = in.b.data() + mbase + mstride * std::uint64_t(row);
        const std::int64_t y = top_down ? row : h - 1 - row;
        for (std::int64_t x = 0; x < w; ++x)
          if ((m[x / 8] >> (7 - x % 8)) & 1) out.data[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + 3] = 0;
      }
  }
  return out;
}

}  // namespace

Result<Raster> decode_bmp(Bytes bytes) {
  In in{bytes};
  // 18 bytes cover the 14-byte file header and the size field of the DIB header that follows. The
  // pixel offset counts from the start of the file, which is why the whole input is passed on.
  if (!in.has(0, 18) || bytes[0] != 'B' || bytes[1] != 'M') return err("invalid BMP header");
  const std::uint32_t offset = in.le32(10);
  return decode_dib(in, 14, offset, false);
}

// Picks one directory entry and hands only its payload to the PNG or DIB decoder, so offsets
// inside the payload count from its own start.
Result<Raster> decode_ico(Bytes bytes) {
  In in{bytes};
  if (!in.has(0, 6) || in.le16(0) != 0 || in.le16(2) != 1) return err("invalid ICO header");
  const std::uint32_t count = in.le16(4);
  if (count == 0) return err("ICO without images");
  std::int64_t best = -1;
  std::uint64_t best_score = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t e = 6 + std::uint64_t(i) * 16;
    // A directory shorter than its count is tolerated: the entries read so far still compete, and
    // only having none is an error.
    if (!in.has(e, 16)) break;
    // A side does not fit 256 into its byte, so 0 stands for 256.
    const std::uint64_t w = bytes[e] ? bytes[e] : 256, h = bytes[e + 1] ? bytes[e + 1] : 256;
    // Area comes first and the 16-bit field at offset 6 breaks ties: 32 x 32 with 32 there scores
    // 1024 * 256 + 32 = 262176, against 262152 with 8. On equal scores the earlier entry stays.
    const std::uint64_t score = (w * h) << 8 | in.le16(e + 6);
    if (best < 0 || score > best_score) best = i, best_score = score;
  }
  if (best < 0) return err("truncated ICO directory");
  const std::uint64_t e = 6 + std::uint64_t(best) * 16;
  const std::uint32_t size = in.le32(e + 8), offset = in.le32(e + 12);
  // The minimum of 8 bytes keeps the signature comparison below inside the payload.
  if (!in.has(offset, size) || size < 8) return err("ICO entry outside the file");
  const Bytes payload = bytes.subspan(offset, size);
  static const std::uint8_t PNG_SIG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(payload.data(), PNG_SIG, 8) == 0) return decode_png(payload);
  return decode_dib(In{payload}, 0, 0, true);
}

namespace {

// PNM header tokens: whitespace and '#' comments.
struct PnmHeader {
  const In& in;
  // Starts after the 'P' and the kind character. Both readers stop on the first character that is
  // not part of their token, so the caller decides how to treat the separator.
  std::uint64_t pos = 2;
  std::optional<std::uint64_t> number() {
    for (;;) {
      if (!in.has(pos, 1)) return std::nullopt;
      const char c = char(in.b[pos]);
      if (c == '#') {
        while (in.has(pos, 1) && in.b[pos] != '\n') ++pos;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos;
      } else {
        break;
      }
    }
    std::uint64_t v = 0;
    bool any = false;
    while (in.has(pos, 1) && in.b[pos] >= '0' && in.b[pos] <= '9') {
      v = v * 10 + (in.b[pos] - '0');
      // Tested after each digit, so v never gets near the 64-bit limit however many digits the
      // file holds.
      if (v > 0xFFFFFFFFull) return std::nullopt;
      ++pos;
      any = true;
    }
    if (!any) return std::nullopt;
    return v;
  }
  std::string word() {
    while (in.has(pos, 1) && (in.b[pos] == ' ' || in.b[pos] == '\t' || in.b[pos] == '\r' || in.b[pos] == '\n')) ++pos;
    std::string w;
    while (in.has(pos, 1) && in.b[pos] > ' ' && w.size() < 64) w += char(in.b[pos++]);
    return w;
  }
};

}  // namespace

// Reads the header into width, height, depth and maxval, and checks them before the raster is
// allocated. After that one branch per kind fills the samples; store scales them to the full 8-bit
// or 16-bit range.
Result<Raster> decode_pnm(Bytes bytes) {
  In in{bytes};
  if (!in.has(0, 3) || bytes[0] != 'P') return err("invalid PNM header");
  const char kind = char(bytes[1]);
  PnmHeader hd{in};
  std::uint64_t w = 0, h = 0, maxval = 1, depth = 1;
  if (kind == '7') {
    for (;;) {
      const std::string key = hd.word();
      // An empty word means the data ended before ENDHDR, so this also stops the loop on a cut
      // header.
      if (key.empty()) return err("invalid PAM header");
      if (key == "ENDHDR") break;
      if (key[0] == '#' || key == "TUPLTYPE") {
        while (in.has(hd.pos, 1) && in.b[hd.pos] != '\n') ++hd.pos;
        continue;
      }
      // Unknown keys must have a number too; it is read and then ignored. A missing WIDTH or
      // HEIGHT stays 0 and fails the size check.
      auto v = hd.number();
      if (!v) return err("invalid PAM header");
      if (key == "WIDTH") w = *v;
      else if (key == "HEIGHT") h = *v;
      else if (key == "DEPTH") depth = *v;
      else if (key == "MAXVAL") maxval = *v;
    }
    if (depth < 1 || depth > 4) return err("unsupported PAM depth");
  } else if (kind >= '1' && kind <= '6') {
    auto a = hd.number(), b = hd.number();
    if (!a || !b) return err("invalid PNM header");
    w = *a, h = *b;
    if (kind != '1' && kind != '4') {
      auto m = hd.number();
      if (!m) return err("invalid PNM header");
      maxval = *m;
    }
    depth = (kind == '3' || kind == '6') ? 3 : 1;
  } else {
    return err("invalid PNM header");
  }
  if (w == 0 || h == 0 || maxval == 0 || maxval > 65535) return err("invalid PNM size");
  if (!pixels_within_limit(w, h)) return err("image too large");
  ++hd.pos;  // the single whitespace byte before binary data
  const bool wide = maxval > 255;
  static const PixelLayout L8[] = {PixelLayout::Gray8, PixelLayout::GrayAlpha8, PixelLayout::Rgb8, PixelLayout::Rgba8};
  static const PixelLayout L16[] = {PixelLayout::Gray16, PixelLayout::GrayAlpha16, PixelLayout::Rgb16,
                                    PixelLayout::Rgba16};
  Raster out = make(std::uint32_t(w), std::uint32_t(h), (wide ? L16 : L8)[depth - 1]);
  const std::uint64_t samples = w * h * depth;
  auto store = [&](std::uint64_t i, std::uint64_t v) {
    // Clamped first, as a larger value would scale past the range of the output type. With maxval
    // 100, a sample of 50 becomes 50 * 255 / 100 = 127.
    if (v > maxval) v = maxval;
    if (wide) {
      const std::uint16_t s = std::uint16_t(v * 65535 / maxval);
      std::memcpy(out.data.data() + i * 2, &s, 2);
    } else {
      out.data[i] = std::uint8_t(v * 255 / maxval);
    }
  };
  if (kind == '4') {
    // Each row starts on a new byte, so 10 pixels take 2 bytes. A set bit is black, hence the
    // inverted values.
    const std::uint64_t stride = (w + 7) / 8;
    if (!in.has(hd.pos, stride * h)) return err("truncated PNM data");
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        out.data[y * w + x] = ((in.b[hd.pos + y * stride + x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
  } else if (kind == '1') {
    // Digits may stand together without spaces, so they are taken one character at a time;
    // number() would read "101" as a single value.
    --hd.pos;
    for (std::uint64_t i = 0; i < samples; ++i) {
      while (in.has(hd.pos, 1) && in.b[hd.pos] != '0' && in.b[hd.pos] != '1') ++hd.pos;
      if (!in.has(hd.pos, 1)) return err("truncated PNM data");
      out.data[i] = in.b[hd.pos++] == '1' ? 0 : 255;
    }
  } else if (kind == '2' || kind == '3') {
    // Undoes the step past the separator. If that character is a '#', number() has to see it to
    // skip the comment.
    --hd.pos;
    for (std::uint64_t i = 0; i < samples; ++i) {
      auto v = hd.number();
      if (!v) return err("truncated PNM data");
      store(i, *v);
    }
  } else {
    const std::uint64_t bps = wide ? 2 : 1;
    if (!in.has(hd.pos, samples * bps)) return err("truncated PNM data");
    for (std::uint64_t i = 0; i < samples; ++i) {
      const std::uint8_t* p = in.b.data() + hd.pos + i * bps;
      // Two-byte samples are stored high byte first, so they are assembled by hand and do not
      // depend on the machine's byte order.
      store(i, wide ? std::uint64_t(p[0]) << 8 | p[1] : p[0]);
    }
  }
  return out;
}

// Rebuilds each pixel from the previous one, from a table of 64 recently seen pixels, or from
// literal bytes. px and index carry over from pixel to pixel, so the chunks can only be decoded in
// order.
Result<Raster> decode_qoi(Bytes bytes) {
  In in{bytes};
  if (!in.has(0, 14) || std::memcmp(bytes.data(), "qoif", 4) != 0) return err("invalid QOI header");
  const std::uint32_t w = in.be32(4), h = in.be32(8);
  const unsigned ch = bytes[12];
  if (w == 0 || h == 0 || (ch != 3 && ch != 4)) return err("invalid QOI header");
  if (!pixels_within_limit(w, h)) return err("image too large");
  Raster out = make(w, h, ch == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  std::array<std::array<std::uint8_t, 4>, 64> index{};
  std::array<std::uint8_t, 4> px{0, 0, 0, 255};
  std::uint64_t pos = 14, run = 0;
  const std::uint64_t n = std::uint64_t(w) * h;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (run > 0) {
      --run;
    } else {
      if (!in.has(pos, 1)) return err("truncated QOI data");
      const std::uint8_t b1 = bytes[pos++];
      // The two literal codes share their top bits with the run code and must be tested first.
      // That leaves 0x3D as the longest run value.
      if (b1 == 0xFE) {
        if (!in.has(pos, 3)) return err("truncated QOI data");
        px[0] = bytes[pos], px[1] = bytes[pos + 1], px[2] = bytes[pos + 2];
        pos += 3;
      } else if (b1 == 0xFF) {
        if (!in.has(pos, 4)) return err("truncated QOI data");
        px = {bytes[pos], bytes[pos + 1], bytes[pos + 2], bytes[pos + 3]};
        pos += 4;
      } else if ((b1 & 0xC0) == 0x00) {
        px = index[b1];
      } else if ((b1 & 0xC0) == 0x40) {
        // Each 2-bit field holds a difference from -2 to 1, and the cast wraps it modulo 256: 0
        // with a difference of -2 becomes 254.
        px[0] = std::uint8_t(px[0] + ((b1 >> 4) & 3) - 2);
        px[1] = std::uint8_t(px[1] + ((b1 >> 2) & 3) - 2);
        px[2] = std::uint8_t(px[2] + (b1 & 3) - 2);
      } else if ((b1 & 0xC0) == 0x80) {
        if (!in.has(pos, 1)) return err("truncated QOI data");
        const std::uint8_t b2 = bytes[pos++];
        const int vg = (b1 & 0x3F) - 32;
        // Red and blue are coded relative to the change in green. With b1 = 0xA5 and b2 = 0x97, vg
        // is 5, so red changes by 5 - 8 + 9 = 6 and blue by 5 - 8 + 7 = 4.
        px[0] = std::uint8_t(px[0] + vg - 8 + ((b2 >> 4) & 0x0F));
        px[1] = std::uint8_t(px[1] + vg);
        px[2] = std::uint8_t(px[2] + vg - 8 + (b2 & 0x0F));
      } else {
        // This pixel is written below as the first of the run, so 0xC5 sets run to 5 and yields
        // six equal pixels.
        run = b1 & 0x3F;
      }
      index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px;
    }
    std::memcpy(out.data.data() + i * ch, px.data(), ch);
  }
  return out;
}

Result<Raster> decode_farbfeld(Bytes bytes) {
  In in{bytes};
  if (!in.has(0, 16) || std::memcmp(bytes.data(), "farbfeld", 8) != 0) return err("invalid farbfeld header");
  const std::uint32_t w = in.be32(8), h = in.be32(12);
  if (w == 0 || h == 0) return err("invalid farbfeld size");
  if (!pixels_within_limit(w, h)) return err("image too large");
  const std::uint64_t n = std::uint64_t(w) * h * 4;
  if (!in.has(16, n * 2)) return err("truncated farbfeld data");
  Raster out = make(w, h, PixelLayout::Rgba16);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Samples are stored high byte first, and the raster takes them in the machine's own order, so
    // each is assembled before it is copied.
    const std::uint16_t v = std::uint16_t(bytes[16 + i * 2] << 8 | bytes[17 + i * 2]);
    std::memcpy(out.data.data() + i * 2, &v, 2);
  }
  return out;
}

}  // namespace lumora::thumbnail
