// Radiance HDR and OpenEXR files built here byte by byte, decoded by the
// general decoder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "thumbnail/codecs.hpp"
#include "thumbnail/fixture_files.hpp"
#include "thumbnail/simple_codecs.hpp"

namespace lumora::thumbnail {
namespace float_codecs_test {

using ByteVec = std::vector<std::uint8_t>;

// Adds no terminator; callers push the zero or newline themselves where the format wants one.
void put_str(ByteVec& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void put32(ByteVec& b, std::uint32_t v) { fixtures::put_le32(b, v); }
// The low half goes first, so all eight bytes are in little-endian order.
void put64(ByteVec& b, std::uint64_t v) {
  put32(b, std::uint32_t(v));
  put32(b, std::uint32_t(v >> 32));
}

// ---- Radiance ---------------------------------------------------------------

ByteVec hdr_file(std::string_view resolution, const ByteVec& pixels) {
  ByteVec b;
  // The empty line ends the header, and the resolution line must follow it directly. Callers pass
  // that line without its newline.
  put_str(b, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n");
  put_str(b, resolution);
  b.push_back('\n');
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

TEST(RadianceHdr, FlatPixelsBecomeSrgb) {
  // 1/128 scale: 128 -> 1.0 (white), 64 -> 0.5 linear (sRGB 188), 0 -> black.
  const ByteVec px = {128, 64, 0, 129, 0, 0, 0, 0, 128, 128, 128, 129,  // row 0
                      0, 0, 128, 129, 1, 1, 1, 1, 64, 64, 64, 129};     // row 1: old run form repeats
  // The shared exponent 129 scales by 2^(129 - 136) = 1/128, and an exponent of 0 means black. In
  // row 1 the pixel 1, 1, 1, 1 is an old-style run that repeats the previous pixel once, so four
  // stored bytes give the second pixel.
  auto r = decode_general(hdr_file("-Y 2 +X 3", px));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->width, 3u);
  EXPECT_EQ(r->height, 2u);
  ASSERT_EQ(r->layout, PixelLayout::Rgb8);
  const auto& d = r->data;
  EXPECT_EQ(d[0], 255);
  EXPECT_NEAR(d[1], 188, 1);
  // The bound leaves room for a decoder that adds half a step to the stored value: 0.5 / 128 =
  // 0.0039 linear comes out near 13 in sRGB.
  EXPECT_LE(d[2], 13);
  EXPECT_EQ((std::vector<int>{d[3], d[4], d[5]}), (std::vector<int>{0, 0, 0}));
  // Three pixels of three bytes make a row of 9, so row 1 starts at byte 9.
  EXPECT_EQ(d[9 + 2], 255);   // row 1 pixel 0 blue
  EXPECT_EQ(d[9 + 5], 255);   // pixel 1 repeats pixel 0
  EXPECT_NEAR(d[9 + 6], 188, 1);
}

TEST(RadianceHdr, RunLengthLinesAndBottomUpRows) {
  ByteVec px;
  for (int y = 0; y < 2; ++y) {
    const std::uint8_t v = y == 0 ? 128 : 0;
    // 2, 2 marks a run-length line, and the width follows with its high byte first: 0 * 256 + 8.
    // The four components then come one after another as separate runs of 8 values.
    px.insert(px.end(), {2, 2, 0, 8});
    // A count above 128 is a run of count - 128 equal values, so 136 covers the whole line with
    // one value.
    for (int c = 0; c < 3; ++c) px.insert(px.end(), {128 + 8, v});
    // 132 repeats 129 four times; the 4 then announces four literal bytes, which the next line
    // supplies. Together they fill the 8 exponents.
    px.insert(px.end(), {128 + 4, 129, 4});  // exponent: a run, then literals
    px.insert(px.end(), {129, 129, 129, 129});
  }
  auto top_down = decode_hdr(hdr_file("-Y 2 +X 8", px));
  ASSERT_TRUE(top_down) << top_down.error();
  EXPECT_EQ(top_down->data[0], 255);
  EXPECT_EQ(top_down->data[8 * 3], 0);
  // The bytes are the same, but +Y stores the bottom row first, so the two rows must trade places
  // in the output.
  auto bottom_up = decode_hdr(hdr_file("+Y 2 +X 8", px));
  ASSERT_TRUE(bottom_up) << bottom_up.error();
  EXPECT_EQ(bottom_up->data[0], 0);
  EXPECT_EQ(bottom_up->data[8 * 3], 255);
}

TEST(RadianceHdr, RefusesBadFiles) {
  // The first case has no pixels, yet must fail on its size and not on missing data. Two flat
  // pixels need 8 bytes and the second case gives 3. A height of 0 is reported with the same
  // message as an unsupported axis order.
  struct Case {
    ByteVec bytes;
    std::string error;
  } cases[] = {
      {hdr_file("-Y 60000 +X 60000", {}), "image too large"},
      {hdr_file("-Y 1 +X 2", {1, 2, 3}), "truncated HDR data"},
      {hdr_file("-X 1 +Y 1", {1, 2, 3, 4}), "unsupported HDR orientation"},
      {hdr_file("-Y 1 +X 1", {1, 1, 1, 5}), "invalid HDR run"},  // a run with nothing before it
      {hdr_file("-Y 0 +X 1", {}), "unsupported HDR orientation"},
  };
  for (const auto& c : cases) {
    auto r = decode_hdr(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Built by hand because hdr_file writes the rgbe format line into its header.
  ByteVec xyz;
  put_str(xyz, "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n");
  EXPECT_EQ(decode_hdr(xyz).error(), "unsupported HDR pixel format");
}

// ---- OpenEXR ------------------------------------------------------------------

struct ExrChannelSpec {
  std::string name;
  std::uint32_t type;  // 1 half, 2 float
};

// Name and type each end in a zero byte, and the 32-bit size counts the value alone.
void attribute(ByteVec& b, std::string_view name, std::string_view type, const ByteVec& value) {
  put_str(b, name);
  b.push_back(0);
  put_str(b, type);
  b.push_back(0);
  put32(b, std::uint32_t(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}

// Writer side of the RLE/ZIP byte split and delta step.
ByteVec predict(const ByteVec& raw) {
  // Even-numbered bytes go to the first half and odd ones to the second, then each byte becomes
  // its difference from the one before, plus 128, modulo 256. Raw 1 2 3 4 5 is split into 1 3 5 2
  // 4 and stored as 1 130 130 125 130. With an odd count the first half is the longer one.
  ByteVec t(raw.size());
  const std::size_t half = (raw.size() + 1) / 2;
  for (std::size_t i = 0; i < raw.size(); ++i) (i % 2 == 0 ? t[i / 2] : t[half + i / 2]) = raw[i];
  ByteVec d(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) d[i] = i == 0 ? t[0] : std::uint8_t(t[i] - t[i - 1] + 128);
  return d;
}

ByteVec zlib_compress(const ByteVec& in) {
  using CompressFn = int (*)(Bytef*, uLongf*, const Bytef*, uLong);
  // The compressor is looked up at run time, and the zlib header serves for its types. A library
  // or function that cannot be found gives an empty result, just as a failed compression does.
  void* lib = ::dlopen("libz.so.1", RTLD_NOW);
  auto fn = lib ? reinterpret_cast<CompressFn>(::dlsym(lib, "compress")) : nullptr;
  if (!fn) return {};
  // On entry n is the room in the buffer, and on return the number of bytes written, hence the
  // resize afterwards. Twice the input plus 64 leaves space for data that grows.
  uLongf n = uLongf(in.size() * 2 + 64);
  ByteVec out(n);
  if (fn(out.data(), &n, in.data(), uLong(in.size())) != Z_OK) return {};
  out.resize(n);
  return out;
}

// An image of w x h whose channel c at (x, y) is value(c, x, y), stored as
// halves or floats; compression 0 (none), 1 (RLE) or 3 (ZIP, 16 lines).
template <class F>
ByteVec exr_file(std::uint32_t w, std::uint32_t h, const std::vector<ExrChannelSpec>& chans, int compression,
                 F value, std::uint32_t version = 2) {
  ByteVec b;
  put32(b, 20000630u);
  // The low byte is the format version and the higher bits are flags, which is how a caller can
  // mark the file as tiled.
  put32(b, version);
  ByteVec chlist;
  for (const auto& c : chans) {
    put_str(chlist, c.name);
    chlist.push_back(0);
    put32(chlist, c.type);
    // After the type come four bytes for the linear flag and padding, then the horizontal and
    // vertical sampling steps, both 1 for a full-size channel.
    put32(chlist, 0);
    put32(chlist, 1);
    put32(chlist, 1);
  }
  // An empty name ends the channel list, just as the single zero byte further down ends the list
  // of attributes.
  chlist.push_back(0);
  attribute(b, "channels", "chlist", chlist);
  attribute(b, "compression", "compression", {std::uint8_t(compression)});
  ByteVec box;
  // The window's corners are inclusive, so a width of 5 is stored as 0 to 4. Width and height must
  // be at least 1, or the subtraction wraps around.
  for (std::uint32_t v : {0u, 0u, w - 1, h - 1}) put32(box, v);
  attribute(b, "dataWindow", "box2i", box);
  attribute(b, "displayWindow", "box2i", box);
  attribute(b, "lineOrder", "lineOrder", {0});
  b.push_back(0);
  const std::uint32_t lines = compression == 3 ? 16 : 1;
  // Rounds up so that a short last block is counted: 20 rows at 16 per block give (20 + 15) / 16 =
  // 2, the second holding 4 rows.
  const std::uint32_t blocks = (h + lines - 1) / lines;
  const std::size_t table = b.size();
  // Reserves one 8-byte entry per block. The offsets depend on the size of earlier blocks, so they
  // are filled in as the blocks are appended.
  for (std::uint32_t i = 0; i < blocks; ++i) put64(b, 0);
  for (std::uint32_t blk = 0; blk < blocks; ++blk) {
    ByteVec raw;
    // Within a line a channel's whole row comes before the next channel's, so samples are not
    // interleaved by pixel.
    for (std::uint32_t y = blk * lines; y < std::min(h, (blk + 1) * lines); ++y)
      for (std::size_t c = 0; c < chans.size(); ++c)
        for (std::uint32_t x = 0; x < w; ++x) {
          const float v = value(c, x, y);
          if (chans[c].type == 2) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            put32(raw, bits);
          } else {  // exact halves for the test values 0, 0.5, 1
            const std::uint16_t hv = v >= 1.0f ? 0x3C00 : v >= 0.5f ? 0x3800 : 0;
            raw.push_back(std::uint8_t(hv));
            raw.push_back(std::uint8_t(hv >> 8));
          }
        }
    ByteVec data = raw;
    if (compression == 1) {
      const ByteVec d = predict(raw);
      data.clear();
      // Writes literal stretches and no real runs: a negative count -n is followed by n plain
      // bytes. The limit of 127 keeps the count in a signed byte; a 50-byte line becomes the count
      // 0xCE, which is -50, and its 50 bytes.
      for (std::size_t i = 0; i < d.size(); i += 127) {
        const std::size_t n = std::min<std::size_t>(127, d.size() - i);
        data.push_back(std::uint8_t(-int(n)));
        data.insert(data.end(), d.begin() + std::ptrdiff_t(i), d.begin() + std::ptrdiff_t(i + n));
      }
    } else if (compression == 3) {
      data = zlib_compress(predict(raw));
    }
    const std::uint64_t off = b.size();
    // The offset points at the block's own head, the line number and data size written next, and
    // counts from the start of the file.
    for (int k = 0; k < 8; ++k) b[table + blk * 8 + std::size_t(k)] = std::uint8_t(off >> (8 * k));
    put32(b, blk * lines);
    put32(b, std::uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

float pattern(std::size_t c, std::uint32_t x, std::uint32_t y) {
  // Channels in stored (name) order: A, B, G, R.
  if (c == 0) return 1.0f;
  // The index follows the caller's channel list, so the list and these cases have to keep the same
  // order.
  if (c == 1) return 0.0f;
  if (c == 2) return 0.5f;
  return (x + y) % 2 ? 1.0f : 0.0f;
}

TEST(OpenExr, EveryCompressionGivesThePixels) {
  // Green is stored as a 4-byte float among 2-byte halves, so a decoder that assumed one sample
  // size would misplace the channels after it. Twenty rows also make the ZIP file use two blocks,
  // one of them short.
  const std::vector<ExrChannelSpec> chans = {{"A", 1}, {"B", 1}, {"G", 2}, {"R", 1}};
  for (int compression : {0, 1, 3}) {
    auto r = decode_general(exr_file(5, 20, chans, compression, pattern));
    ASSERT_TRUE(r) << compression << ": " << r.error().message;
    ASSERT_EQ(r->layout, PixelLayout::Rgba8);
    EXPECT_EQ(r->width, 5u);
    EXPECT_EQ(r->height, 20u);
    for (std::uint32_t y = 0; y < 20; ++y)
      for (std::uint32_t x = 0; x < 5; ++x) {
        const std::uint8_t* p = r->data.data() + (y * 5 + x) * 4;
        // Red alternates along both axes, so a shift by one row or column shows up, while the
        // constant channels reveal a swap. Linear 0.5 in green comes out as 188 in sRGB.
        ASSERT_EQ(p[0], (x + y) % 2 ? 255 : 0) << compression << " at " << x << "," << y;
        ASSERT_NEAR(p[1], 188, 1);
        ASSERT_EQ(p[2], 0);
        ASSERT_EQ(p[3], 255);
      }
  }
}

TEST(OpenExr, LuminanceOnlyIsGrey) {
  // A lone Y channel is copied to red, green and blue, and with no A channel the result has three
  // bytes per pixel. The left column is black and the right one white.
  auto r = decode_exr(exr_file(2, 2, {{"Y", 1}}, 0, [](std::size_t, std::uint32_t x, std::uint32_t) {
    return x ? 1.0f : 0.0f;
  }));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->layout, PixelLayout::Rgb8);
  EXPECT_EQ((ByteVec(r->data.begin(), r->data.begin() + 6)), (ByteVec{0, 0, 0, 255, 255, 255}));
}

TEST(OpenExr, RefusesWhatItCannotReadSafely) {
  auto one = [](std::size_t, std::uint32_t, std::uint32_t) { return 1.0f; };
  const std::vector<ExrChannelSpec> rgb = {{"B", 1}, {"G", 1}, {"R", 1}};
  // The flag is the sole difference from an ordinary file; the blocks behind it still hold plain
  // scan lines. Compression 4 below likewise changes just the attribute, with the samples stored
  // raw.
  EXPECT_EQ(decode_exr(exr_file(2, 2, rgb, 0, one, 2 | 0x200)).error(), "tiled EXR images are not supported");
  EXPECT_EQ(decode_exr(exr_file(2, 2, rgb, 4, one)).error(), "unsupported EXR compression 4");
  // A data window of 60000 x 60000 pixels, refused before any allocation.
  ByteVec bomb = exr_file(1, 1, rgb, 0, one);
  const std::string key = "dataWindow";
  auto at = std::search(bomb.begin(), bomb.end(), key.begin(), key.end()) - bomb.begin();
  // Steps over the name and its zero, the 6 bytes of the type box2i with its zero, and the 4-byte
  // size. The value holds four 32-bit corners, and bytes 8 and 12 start the right and bottom ones;
  // 59999 inclusive means 60000 pixels.
  const std::size_t value = std::size_t(at) + key.size() + 1 + 6 + 4;
  for (std::size_t k : {8u, 12u}) {
    const std::uint32_t v = 59999;
    std::memcpy(&bomb[value + k], &v, 4);
  }
  EXPECT_EQ(decode_exr(bomb).error(), "image too large");
  ByteVec cut = exr_file(4, 4, rgb, 0, one);
  // A line takes 4 pixels * 3 channels * 2 bytes = 24 bytes, so the cut falls inside the last
  // block's samples.
  cut.resize(cut.size() - 10);
  EXPECT_FALSE(decode_exr(cut));
  ByteVec bad_offset = exr_file(2, 1, rgb, 0, one);
  // Counts back from the end: the single block is an 8-byte head plus 2 pixels * 3 channels * 2
  // bytes, and its 8-byte table entry sits just before it.
  const auto table = bad_offset.size() - (8 + 2 * 3 * 2) - 8;
  // This is the highest byte of the little-endian offset. 0x7F makes the offset enormous yet still
  // positive when read as a signed 64-bit number, so a test for negative values alone would not
  // catch it.
  bad_offset[table + 7] = 0x7F;
  EXPECT_EQ(decode_exr(bad_offset).error(), "invalid EXR block offset");
}

}  // namespace float_codecs_test
}  // namespace lumora::thumbnail
