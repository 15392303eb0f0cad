// High-dynamic-range formats decoded by our own code: Radiance RGBE and
// single-part scan-line OpenEXR (uncompressed, RLE, ZIPS, ZIP). Linear light
// is clipped to 0..1 and encoded as sRGB 8-bit, which is what a thumbnail
// shows. Outside files: every length, count and offset is bounded first.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "thumbnail/byte_reader.hpp"
#include "thumbnail/simple_codecs.hpp"

namespace lumora::thumbnail {
namespace {

// Linear 0..1 in 4096 steps to sRGB 8-bit.
const std::array<std::uint8_t, 4096>& srgb_table() {
  // Built once, on the first call, and only read afterwards. Index 0 stands for 0.0 and index 4095
  // for 1.0, so both ends of the range are hit exactly.
  static const auto table = [] {
    std::array<std::uint8_t, 4096> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double v = double(i) / double(t.size() - 1);
      const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
      t[i] = static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
    }
    return t;
  }();
  return table;
}

// Clipping comes before the lookup, so the index stays in range: a v just under 1 gives at most
// 4095.5 before truncation, hence 4095. Infinity ends at 255. For example, 0.5 gives index 2048,
// which the table maps to 188.
std::uint8_t to_srgb8(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return srgb_table()[static_cast<std::size_t>(v * 4095.0f + 0.5f)];
}

// Alpha is stored linearly.
std::uint8_t to_unorm8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// ---- Radiance RGBE ------------------------------------------------------

constexpr std::size_t HDR_MAX_HEADER = 64 * 1024;

// The fourth byte is an exponent shared by the three colour bytes, and zero there means black
// whatever the others hold. The 128 is the exponent bias, and the extra 8 turns a colour byte into
// a fraction of 256. With exponent 129 the factor is 2^-7, so a byte of 128 becomes 1.0 and is
// written as 255.
void rgbe_to_rgb8(const std::uint8_t* rgbe, std::uint8_t* out) {
  if (rgbe[3] == 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const float f = std::ldexp(1.0f, int(rgbe[3]) - (128 + 8));
  for (int c = 0; c < 3; ++c) out[c] = to_srgb8(float(rgbe[c]) * f);
}

// One scan line of w RGBE pixels into `line` (4 bytes each), from `pos`.
Status read_hdr_line(Bytes b, std::uint64_t& pos, std::uint32_t w, std::vector<std::uint8_t>& line) {
  const ByteReader in{b};
  // A run-length line opens with 2, 2 and the width in big-endian order, so a width of 1024 reads
  // 2, 2, 4, 0. If anything differs, pos has not moved and the same four bytes are read below as
  // an ordinary pixel.
  const bool rle = w >= 8 && w <= 0x7FFF && in.has(pos, 4) && b[pos] == 2 && b[pos + 1] == 2 &&
                   ((std::uint32_t(b[pos + 2]) << 8) | b[pos + 3]) == w && !(b[pos + 2] & 0x80);
  if (rle) {
    pos += 4;
    // The four components are stored one after another, each as a full line of w bytes, and are
    // interleaved here. A run may not cross from one component into the next, which is why each
    // count is checked against w - x.
    for (std::uint32_t c = 0; c < 4; ++c) {
      std::uint32_t x = 0;
      while (x < w) {
        if (!in.has(pos, 1)) return err("truncated HDR data");
        std::uint32_t count = b[pos++];
        // Above 128 the count is a repeat: 130 means the next byte twice. From 1 to 128 it is the
        // number of literal bytes that follow.
        if (count > 128) {
          count -= 128;
          if (count > w - x || !in.has(pos, 1)) return err("invalid HDR run");
          const std::uint8_t v = b[pos++];
          for (std::uint32_t i = 0; i < count; ++i) line[(x++) * 4 + c] = v;
        } else {
          if (count == 0 || count > w - x || !in.has(pos, count)) return err("invalid HDR run");
          for (std::uint32_t i = 0; i < count; ++i) line[(x++) * 4 + c] = b[pos++];
        }
      }
    }
    return {};
  }
  // Flat pixels, with the old run form (1, 1, 1, n) repeating the last one.
  std::uint32_t x = 0;
  // Run markers that follow each other directly supply higher and higher bytes of one count: an n
  // of 4 and then an n of 1 repeat the pixel 4 + 256 times. An ordinary pixel sets the shift back
  // to 0.
  unsigned shift = 0;
  while (x < w) {
    if (!in.has(pos, 4)) return err("truncated HDR data");
    const std::uint8_t* p = b.data() + pos;
    pos += 4;
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      // At x == 0 there is no earlier pixel in this line to repeat. The shift limit allows three
      // markers in a row, at shifts 0, 8 and 16.
      if (x == 0 || shift > 16) return err("invalid HDR run");
      const std::uint64_t count = std::uint64_t(p[3]) << shift;
      if (count > w - x) return err("invalid HDR run");
      for (std::uint64_t i = 0; i < count; ++i, ++x) std::memcpy(&line[x * 4], &line[(x - 1) * 4], 4);
      shift += 8;
    } else {
      std::memcpy(&line[x * 4], p, 4);
      ++x;
      shift = 0;
    }
  }
  return {};
}

// Reads a decimal from 1 to 0x7FFFFFFF and leaves `at` behind the last digit taken. It stops after
// ten digits, so v cannot overflow; a longer number leaves a digit at `at`, and the caller's check
// of the text that follows then rejects it.
bool parse_dim(std::string_view s, std::size_t& at, std::uint32_t& out) {
  std::uint64_t v = 0;
  const std::size_t start = at;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < 10) v = v * 10 + std::uint64_t(s[at++] - '0');
  if (at == start || v == 0 || v > 0x7FFFFFFF) return false;
  out = std::uint32_t(v);
  return true;
}

// ---- OpenEXR ------------------------------------------------------------

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
  std::uint32_t exp = (h >> 10) & 0x1F;
  std::uint32_t mant = h & 0x3FF;
  std::uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // A subnormal half has no implicit leading one, while a float can hold the same value as a
      // normal number. The mantissa is shifted until bit 10 is set, lowering the exponent each
      // time: 0x0001 takes ten shifts, giving exponent 103 and the value 2^-24.
      exp = 127 - 14;
      while (!(mant & 0x400)) {
        mant <<= 1;
        --exp;
      }
      mant &= 0x3FF;
      bits = sign | (exp << 23) | (mant << 13);
    }
  } else if (exp == 31) {
    // Infinity and NaN keep their meaning in the wider format, so the clipping in to_srgb8 and
    // to_unorm8 still sees them as such.
    bits = sign | 0x7F800000u | (mant << 13);
  } else {
    // Only the exponent bias changes, from 15 to 127, and the mantissa moves up 13 bits: 0x3C00
    // becomes 1.0.
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

struct ExrChannel {
  std::string name;
  std::uint32_t type = 0;  // 0 uint, 1 half, 2 float
  std::uint32_t bytes() const { return type == 1 ? 2 : 4; }
};

constexpr std::size_t EXR_MAX_CHANNELS = 64;
constexpr std::size_t EXR_MAX_ATTRIBUTES = 1024;
constexpr std::uint64_t EXR_MAX_BLOCK_BYTES = 64ull * 1024 * 1024;

// The inverse of the writer's byte split and delta step (RLE and ZIP).
void exr_unpredict(std::vector<std::uint8_t>& t, std::vector<std::uint8_t>& out) {
  // This must run forwards and in place, because each byte is a difference, biased by 128, from
  // the byte already restored before it: 10, 130 becomes 10, 12.
  for (std::size_t i = 1; i < t.size(); ++i) t[i] = std::uint8_t(t[i - 1] + t[i] - 128);
  out.resize(t.size());
  // The first half holds the bytes for even positions and gets the extra one when the size is odd.
  // With 5 bytes, half is 3 and the output order is t[0], t[3], t[1], t[4], t[2].
  const std::size_t half = (t.size() + 1) / 2;
  for (std::size_t i = 0; i < t.size(); ++i) out[i] = (i % 2 == 0) ? t[i / 2] : t[half + i / 2];
}

// A negative count is followed by that many literal bytes; otherwise the next byte is repeated
// count + 1 times, so 0xFE copies two bytes and 3 writes four equal ones. t never grows beyond
// `expected`, which keeps the subtraction `expected - t.size()` from wrapping.
Status exr_rle(Bytes in, std::size_t expected, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> t;
  t.reserve(expected);
  std::size_t pos = 0;
  while (pos < in.size()) {
    const auto count = static_cast<std::int8_t>(in[pos++]);
    if (count < 0) {
      const std::size_t n = std::size_t(-int(count));
      if (n > in.size() - pos || n > expected - t.size()) return err("invalid EXR RLE data");
      t.insert(t.end(), in.begin() + std::ptrdiff_t(pos), in.begin() + std::ptrdiff_t(pos + n));
      pos += n;
    } else {
      const std::size_t n = std::size_t(count) + 1;
      if (pos >= in.size() || n > expected - t.size()) return err("invalid EXR RLE data");
      t.insert(t.end(), n, in[pos++]);
    }
  }
  if (t.size() != expected) return err("invalid EXR RLE data");
  exr_unpredict(t, out);
  return {};
}

// The unpacked size is known from the header, so zlib gets a buffer of just that size. Data that
// would unpack to more makes uncompress fail, and data that unpacks to less is caught by comparing
// n.
Status exr_zip(Bytes in, std::size_t expected, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> t(expected);
  uLongf n = static_cast<uLongf>(expected);
  if (::uncompress(t.data(), &n, in.data(), static_cast<uLong>(in.size())) != Z_OK || n != expected)
    return err("invalid EXR ZIP data");
  exr_unpredict(t, out);
  return {};
}

}  // namespace

Result<Raster> decode_hdr(Bytes b) {
  // Only this prefix is searched for line ends, which bounds the work on a file without any. It
  // starts at byte 0, so positions in `text` are also positions in `b`.
  const std::string_view text(reinterpret_cast<const char*>(b.data()), std::min(b.size(), HDR_MAX_HEADER));
  if (!(text.substr(0, 10) == "#?RADIANCE" || text.substr(0, 6) == "#?RGBE")) return err("invalid HDR header");
  // Header lines up to an empty line, then the resolution line.
  std::size_t at = 0;
  bool rgbe = true;
  for (;;) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return err("invalid HDR header");
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) break;
    // A header without a FORMAT line is accepted as RGBE. If there are several, the last one
    // decides.
    if (line.substr(0, 7) == "FORMAT=") rgbe = line == "FORMAT=32-bit_rle_rgbe";
  }
  if (!rgbe) return err("unsupported HDR pixel format");
  const std::size_t nl = text.find('\n', at);
  if (nl == std::string_view::npos) return err("invalid HDR resolution");
  const std::string_view res = text.substr(at, nl - at);
  std::uint32_t w = 0, h = 0;
  // Skips the three characters of the axis prefix. Height comes first: "-Y 480 +X 640" is 640 wide
  // and 480 high.
  std::size_t p = 3;
  bool flip;
  if (res.substr(0, 3) == "-Y ") flip = false;
  else if (res.substr(0, 3) == "+Y ") flip = true;
  else return err("unsupported HDR orientation");
  if (!parse_dim(res, p, h) || res.substr(p, 4) != " +X ") return err("unsupported HDR orientation");
  p += 4;
  if (!parse_dim(res, p, w) || p != res.size()) return err("invalid HDR resolution");
  if (!pixels_within_limit(w, h)) return err("image too large");
  Raster out = make_raster(w, h, PixelLayout::Rgb8);
  std::vector<std::uint8_t> line(std::size_t(w) * 4);
  std::uint64_t pos = nl + 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    // pos is advanced by reference, so each line starts where the one before ended; lines have no
    // index, and a bad one ends the decode.
    if (auto s = read_hdr_line(b, pos, w, line); !s) return err(s.error());
    std::uint8_t* row = out.data.data() + std::size_t(flip ? h - 1 - y : y) * w * 3;
    for (std::uint32_t x = 0; x < w; ++x) rgbe_to_rgb8(&line[std::size_t(x) * 4], row + std::size_t(x) * 3);
  }
  return out;
}

Result<Raster> decode_exr(Bytes b) {
  const ByteReader in{b};
  if (in.le32(0) != 20000630u) return err("invalid EXR header");
  const std::uint32_t version = in.le32(4);
  if ((version & 0xFF) != 2) return err("unsupported EXR version");
  if (version & 0x200) return err("tiled EXR images are not supported");
  if (version & 0x1800) return err("multi-part and deep EXR images are not supported");
  const std::size_t name_max = (version & 0x400) ? 255 : 31;

  std::vector<ExrChannel> channels;
  int compression = -1;
  std::int32_t xmin = 0, ymin = 0, xmax = -1, ymax = -1;
  bool have_window = false;
  std::uint64_t pos = 8;
  auto read_name = [&](std::string& s) -> bool {
    s.clear();
    while (in.has(pos, 1) && b[pos] != 0) {
      if (s.size() >= name_max) return false;
      s.push_back(char(b[pos++]));
    }
    if (!in.has(pos, 1)) return false;
    ++pos;
    return true;
  };
  for (std::size_t count = 0;; ++count) {
    if (count > EXR_MAX_ATTRIBUTES || !in.has(pos, 1)) return err("invalid EXR header");
    if (b[pos] == 0) {
      ++pos;
      break;
    }
    std::string name, type;
    if (!read_name(name) || !read_name(type) || !in.has(pos, 4)) return err("invalid EXR header");
    const std::uint32_t size = in.le32(pos);
    pos += 4;
    if (!in.has(pos, size)) return err("invalid EXR header");
    // Every attribute carries its size, so unknown ones are skipped by jumping to `end`, and the
    // branches below need not move pos themselves.
    const std::uint64_t end = pos + size;
    if (name == "channels" && type == "chlist") {
      std::uint64_t c = pos;
      while (c < end && b[c] != 0) {
        ExrChannel ch;
        while (c < end && b[c] != 0 && ch.name.size() <= name_max) ch.name.push_back(char(b[c++]));
        // 17 is the name's closing zero plus the 16 bytes of fixed fields after it. Checking them
        // together keeps the reads at c, c + 8 and c + 12 inside the attribute.
        if (c >= end || b[c] != 0 || end - c < 17) return err("invalid EXR channel list");
        ++c;
        ch.type = in.le32(c);
        const std::uint32_t xs = in.le32(c + 8), ys = in.le32(c + 12);
        c += 16;
        if (ch.type > 2) return err("invalid EXR channel type");
        if (xs != 1 || ys != 1) return err("sub-sampled EXR channels are not supported");
        if (channels.size() >= EXR_MAX_CHANNELS) return err("too many EXR channels");
        channels.push_back(std::move(ch));
      }
    } else if (name == "compression" && type == "compression" && size == 1) {
      compression = b[pos];
    } else if (name == "dataWindow" && type == "box2i" && size == 16) {
      xmin = std::int32_t(in.le32(pos));
      ymin = std::int32_t(in.le32(pos + 4));
      xmax = std::int32_t(in.le32(pos + 8));
      ymax = std::int32_t(in.le32(pos + 12));
      have_window = true;
    }
    pos = end;
  }
  if (channels.empty() || compression < 0 || !have_window) return err("invalid EXR header");
  if (xmax < xmin || ymax < ymin) return err("invalid EXR data window");
  // The window is inclusive, so -10 to 9 is 20 pixels. The subtraction is done in 64 bits because
  // the full 32-bit range spans 2^32, which the next check then refuses before the sizes are
  // narrowed.
  const std::uint64_t w64 = std::uint64_t(std::int64_t(xmax) - xmin) + 1;
  const std::uint64_t h64 = std::uint64_t(std::int64_t(ymax) - ymin) + 1;
  if (w64 > 0x7FFFFFFF || h64 > 0x7FFFFFFF || !pixels_within_limit(w64, h64)) return err("image too large");
  const auto w = std::uint32_t(w64), h = std::uint32_t(h64);
  std::uint32_t lines_per_block;
  switch (compression) {
    case 0: case 1: case 2: lines_per_block = 1; break;
    case 3: lines_per_block = 16; break;
    default: return err("unsupported EXR compression " + std::to_string(compression));
  }

  // Which stored channel feeds R, G, B and A (Y alone: grey).
  auto find = [&](std::string_view n) -> int {
    for (std::size_t i = 0; i < channels.size(); ++i)
      if (channels[i].name == n) return int(i);
    return -1;
  };
  int src[4] = {find("R"), find("G"), find("B"), find("A")};
  if (src[0] < 0 && src[1] < 0 && src[2] < 0) {
    const int grey = find("Y") >= 0 ? find("Y") : 0;
    src[0] = src[1] = src[2] = grey;
  }
  const bool alpha = src[3] >= 0;
  std::uint64_t line_bytes = 0;
  // Within a stored line each channel's samples lie together, in header order. For a width of 100
  // and channels of types half, half and float, the offsets are 0, 200 and 400, and line_bytes is
  // 800.
  std::vector<std::uint64_t> channel_offset;
  for (const auto& ch : channels) {
    channel_offset.push_back(line_bytes);
    line_bytes += std::uint64_t(ch.bytes()) * w;
  }
  // One unpacked block of every stored channel stays small.
  if (line_bytes * lines_per_block > EXR_MAX_BLOCK_BYTES) return err("image too large");

  // Rounded up, so a shorter last block counts too: 33 lines in blocks of 16 need 3 table entries.
  const std::uint64_t blocks = (h64 + lines_per_block - 1) / lines_per_block;
  if (!in.has(pos, blocks * 8)) return err("truncated EXR offset table");
  const std::uint64_t table = pos;
  Raster out = make_raster(w, h, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const unsigned out_ch = alpha ? 4 : 3;
  std::vector<std::uint8_t> unpacked;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint64_t off = in.le64(table + i * 8);
    if (!in.has(off, 8)) return err("invalid EXR block offset");
    const std::int64_t y = std::int32_t(in.le32(off));
    const std::uint32_t size = in.le32(off + 4);
    if (!in.has(off + 8, size)) return err("truncated EXR block");
    // y is in data window coordinates and must be the first line of a block: with ymin -10 and 16
    // lines per block, -10, 6 and 22 are valid. Rows are placed by y, so blocks may be stored in
    // any order.
    if (y < ymin || y > ymax || (std::uint64_t(y - ymin) % lines_per_block) != 0) return err("invalid EXR block line");
    const std::uint64_t first = std::uint64_t(y - ymin);
    // The last block may be short: with 33 lines, the block starting at 32 holds one.
    const std::uint64_t lines = std::min<std::uint64_t>(lines_per_block, h64 - first);
    const std::size_t expected = std::size_t(lines * line_bytes);
    const Bytes data = b.subspan(std::size_t(off + 8), size);
    // A block of exactly the unpacked size is taken as stored raw, whatever the compression, and
    // so must not go through exr_unpredict. For compression 0 this is the only accepted size.
    if (size == expected) {
      unpacked.assign(data.begin(), data.end());
    } else if (compression == 1) {
      if (auto s = exr_rle(data, expected, unpacked); !s) return err(s.error());
    } else if (compression == 2 || compression == 3) {
      if (auto s = exr_zip(data, expected, unpacked); !s) return err(s.error());
    } else {
      return err("invalid EXR block size");
    }
    for (std::uint64_t l = 0; l < lines; ++l) {
      const std::uint8_t* line = unpacked.data() + l * line_bytes;
      std::uint8_t* row = out.data.data() + (first + l) * w * out_ch;
      for (std::uint32_t x = 0; x < w; ++x) {
        for (unsigned c = 0; c < out_ch; ++c) {
          const auto& ch = channels[std::size_t(src[c])];
          const std::uint8_t* p = line + channel_offset[std::size_t(src[c])] + std::uint64_t(x) * ch.bytes();
          float v;
          if (ch.type == 1) {
            // Samples are little-endian and put together byte by byte, which works at any
            // alignment and on any host byte order.
            v = half_to_float(std::uint16_t(p[0] | p[1] << 8));
          } else if (ch.type == 2) {
            std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                 std::uint32_t(p[3]) << 24;
            std::memcpy(&v, &bits, 4);
          } else {
            const std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                    std::uint32_t(p[3]) << 24;
            // Integer samples are scaled by the full 32-bit range, so 2^31 becomes 0.5 and the
            // largest value 1.0.
            v = float(u) / 4294967295.0f;
          }
          row[std::size_t(x) * out_ch + c] = c == 3 ? to_unorm8(v) : to_srgb8(v);
        }
      }
    }
  }
  return out;
}

}  // namespace lumora::thumbnail
