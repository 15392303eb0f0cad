/*
 * Finds the longest JPEG embedded in a TIFF-structured buffer and decodes it. The directory walk
 * runs first, and the byte scan follows when the walk has offered nothing; both report to one
 * Best, which keeps the longest candidate so far. The TIFF readers answer an out-of-range position
 * with nothing or a shorter list, so one damaged entry does not end the walk. The file entry point
 * reads a bounded prefix, hands it to the extraction and decodes the bytes that come back.
 */
#include "thumbnail/raw_preview.hpp"
#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "thumbnail/codecs.hpp"

namespace lumora::thumbnail {
namespace {

constexpr std::uint64_t MIN_CANDIDATE = 10'000;
// Caps the elements read from one entry, so a count field in the billions costs 20 reads and no
// large allocation.
constexpr std::size_t MAX_LIST = 20;
constexpr std::uint64_t FRAME_SEARCH = 2'048;

using Data = std::span<const std::uint8_t>;

// The longest candidate so far, held either as a range of the input or as bytes of its own.
// is_owned says which; length is set in both cases so that the two kinds compare directly, while
// start has meaning for a range alone.
struct Best {
  std::uint64_t start = 0, length = 0;
  std::vector<std::uint8_t> owned;  // for concatenated strips
  bool has = false;
  bool is_owned = false;
  void offer_range(std::uint64_t s, std::uint64_t len) {
    // A tie keeps the earlier candidate: with 50,000 bytes held, another offer of 50,000 is
    // ignored.
    if (has && len <= length) return;
    has = true, is_owned = false, start = s, length = len;
    owned.clear();
    owned.shrink_to_fit();
  }
  void offer_bytes(std::vector<std::uint8_t> bytes) {
    if (has && bytes.size() <= length) return;
    // length is taken before the move below, which leaves bytes without its content.
    has = true, is_owned = true, length = bytes.size();
    owned = std::move(bytes);
  }
  // Owned bytes are moved out, so this is good for one call. A range is copied from d, which must
  // be the same buffer the offers were measured in.
  std::vector<std::uint8_t> take(Data d) {
    if (is_owned) return std::move(owned);
    return std::vector<std::uint8_t>(d.begin() + std::ptrdiff_t(start), d.begin() + std::ptrdiff_t(start + length));
  }
};

// Visits directories from an explicit stack of offsets instead of recursing, so deep nesting in
// the file cannot exhaust the call stack. Bytes 2 and 3 of the header are not compared with
// anything, so TIFF variants with a different number there are walked as well.
void tiff_walk(Data d, Best& best) {
  if (d.size() < 8) return;
  ByteOrder order;
  if (d[0] == 'I' && d[1] == 'I') order = ByteOrder::Little;
  else if (d[0] == 'M' && d[1] == 'M') order = ByteOrder::Big;
  else return;
  auto ifd0 = read_tiff_u32(d, 4, order);
  if (!ifd0) return;
  std::vector<std::uint64_t> stack{*ifd0};
  std::unordered_set<std::uint64_t> visited;
  const std::uint64_t len = d.size();
  while (!stack.empty()) {
    const std::uint64_t off = stack.back();
    stack.pop_back();
    // Offset 0 means no directory. The visited set ends loops, such as a directory whose next
    // pointer leads back to itself.
    if (off == 0 || visited.count(off) || off + 2 > len) continue;
    visited.insert(off);
    auto count = read_tiff_u16(d, off, order);
    if (!count) continue;
    const std::uint64_t n = *count;
    // The entry table must end before the last byte, or the whole directory is skipped. With 10
    // entries at offset 8 the table ends at 8 + 2 + 120 = 130, so the data needs at least 131
    // bytes.
    if (off + 2 + 12 * n >= len) continue;
    std::optional<std::uint32_t> compression, jpeg_offset, jpeg_length;
    std::vector<std::uint32_t> strip_offsets, strip_counts;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t e = off + 2 + 12 * i;
      if (e + 12 > len) break;
      const auto tag = read_tiff_u16(d, e, order);
      if (!tag) break;
      switch (*tag) {
        case 259: compression = read_tiff_entry_value(d, e, order); break;
        case 273: strip_offsets = read_tiff_entry_values(d, e, order); break;
        case 279: strip_counts = read_tiff_entry_values(d, e, order); break;
        // Sub-directory offsets go on the same stack as the first directory, so they get the same
        // range and loop checks when popped.
        case 330:
          for (std::uint32_t v : read_tiff_entry_values(d, e, order)) stack.push_back(v);
          break;
        case 513: jpeg_offset = read_tiff_entry_value(d, e, order); break;
        case 514: jpeg_length = read_tiff_entry_value(d, e, order); break;
        case 34665:
          if (auto v = read_tiff_entry_value(d, e, order)) stack.push_back(*v);
          break;
        default: break;
      }
    }
    if (auto next = read_tiff_u32(d, off + 2 + 12 * n, order); next && *next != 0) stack.push_back(*next);
    // Strips of a JPEG-compressed directory, concatenated.
    if (compression == 7u && !strip_offsets.empty() && !strip_counts.empty()) {
      std::uint64_t total = 0;
      for (std::uint32_t c : strip_counts) total += c;
      // The two lists can differ in length because unreadable elements are left out; strips are
      // paired up to the shorter one.
      const std::size_t k = std::min(strip_offsets.size(), strip_counts.size());
      bool inside = total > MIN_CANDIDATE;
      std::uint64_t used = 0;
      for (std::size_t s = 0; inside && s < k; ++s) {
        // Widened to 64 bits before adding: in 32 bits, 4,294,967,000 + 1,000 would wrap to 704
        // and pass the check.
        inside = std::uint64_t(strip_offsets[s]) + strip_counts[s] <= len;
        used += strip_counts[s];
      }
      // Overlapping strips could otherwise concatenate to many times the
      // file: no picture in this file can be longer than the file.
      if (inside && total <= len && used <= len && used >= 2 && (!best.has || used > best.length)) {
        // Reached when the strips would beat the current best, so a shorter set costs no copy.
        // used is the exact joined size, which makes this a single allocation.
        std::vector<std::uint8_t> joined;
        joined.reserve(used);
        for (std::size_t s = 0; s < k; ++s)
          joined.insert(joined.end(), d.begin() + std::ptrdiff_t(strip_offsets[s]),
                        d.begin() + std::ptrdiff_t(std::uint64_t(strip_offsets[s]) + strip_counts[s]));
        // A JPEG stream opens with FF D8. The used >= 2 test above makes both indexes valid.
        if (joined[0] == 0xFF && joined[1] == 0xD8) best.offer_bytes(std::move(joined));
      }
    }
    // The order of these tests matters: a length above the minimum and an end inside the data must
    // hold before the two start bytes are read.
    if (jpeg_offset && *jpeg_offset != 0 && jpeg_length && *jpeg_length > MIN_CANDIDATE &&
        std::uint64_t(*jpeg_offset) + *jpeg_length <= len && d[*jpeg_offset] == 0xFF && d[*jpeg_offset + 1] == 0xD8)
      best.offer_range(*jpeg_offset, *jpeg_length);
  }
}

// Walks the markers after a start-of-image at p; the position of a frame
// header within FRAME_SEARCH bytes, or nothing.
std::optional<std::uint64_t> find_frame(Data d, std::uint64_t p) {
  // Stopping one byte short of the end keeps d[q + 1] readable in the loop. The data must hold at
  // least two bytes, which marker_scan checks before calling.
  const std::uint64_t limit = std::min<std::uint64_t>(p + FRAME_SEARCH, d.size() - 1);
  std::uint64_t q = p + 2;
  while (q < limit) {
    if (d[q] != 0xFF) {
      ++q;
      continue;
    }
    const std::uint8_t m = d[q + 1];
    // C0 and C2 are baseline and progressive frames. Other frame types, such as lossless C3, are
    // stepped over like an ordinary segment.
    if (m == 0xC0 || m == 0xC2) return q;
    // FF 00 is a stuffed data byte and FF FF is fill. Moving one byte, not two, lets the second FF
    // start a marker.
    if (m == 0x00 || m == 0xFF) {
      ++q;
      continue;
    }
    if (q + 4 > d.size()) return std::nullopt;
    // JPEG lengths are big-endian whatever the TIFF byte order, and count their own two bytes but
    // not the marker. A segment at 20 with length 16 leads to 38; a length of 0 still advances by
    // 2, so the loop ends.
    const std::uint64_t seg = std::uint64_t(d[q + 2]) << 8 | d[q + 3];
    q = q + 2 + seg;
  }
  return std::nullopt;
}

// Needs no TIFF structure: it tries each start-of-image, accepts it by the frame size, then looks
// for its end marker.
void marker_scan(Data d, Best& best) {
  const std::uint64_t len = d.size();
  if (len < 2) return;
  // Once the search for an end marker fails from some start, it fails from
  // every later start too (it would scan a suffix of the same bytes), so the
  // scan stops there: linear time on any input.
  std::uint64_t p = 0;
  while (p + 1 < len) {
    if (!(d[p] == 0xFF && d[p + 1] == 0xD8)) {
      ++p;
      continue;
    }
    auto f = find_frame(d, p);
    bool ok = false;
    // The nine bytes from the marker run through the width at offsets 7 and 8. Height comes first:
    // 04 38 reads as 1080. The 100 to 10,000 range drops tiny thumbnails and implausible sizes.
    if (f && *f + 9 <= len) {
      const std::uint64_t fh = std::uint64_t(d[*f + 5]) << 8 | d[*f + 6];
      const std::uint64_t fw = std::uint64_t(d[*f + 7]) << 8 | d[*f + 8];
      ok = fh >= 100 && fh <= 10'000 && fw >= 100 && fw <= 10'000;
    }
    if (!ok) {
      // Skips just the two start bytes, so another start further inside this stretch is still
      // tried.
      p += 2;
      continue;
    }
    bool sos = false;
    std::optional<std::uint64_t> end;
    for (std::uint64_t q = p + 2; q + 1 < len; ++q) {
      if (d[q] != 0xFF) continue;
      // An end marker counts once a start-of-scan has been seen, so FF D9 among the header bytes
      // does not cut the stream short.
      if (d[q + 1] == 0xDA) sos = true;
      else if (d[q + 1] == 0xD9 && sos) {
        end = q + 2;
        break;
      }
    }
    if (!end) return;
    if (*end - p > MIN_CANDIDATE) best.offer_range(p, *end - p);
    p = *end;
  }
}

}  // namespace

// Compares by subtraction, so an offset near the 64-bit maximum cannot wrap past the check. Bytes
// 01 02 give 0x0201 in Little and 0x0102 in Big.
std::optional<std::uint16_t> read_tiff_u16(Data d, std::uint64_t off, ByteOrder o) {
  if (off > d.size() || d.size() - off < 2) return std::nullopt;
  return o == ByteOrder::Little ? std::uint16_t(d[off] | d[off + 1] << 8) : std::uint16_t(d[off] << 8 | d[off + 1]);
}

std::optional<std::uint32_t> read_tiff_u32(Data d, std::uint64_t off, ByteOrder o) {
  if (off > d.size() || d.size() - off < 4) return std::nullopt;
  // Copied to 32-bit unsigned first: shifting a promoted byte of 128 or more by 24 would overflow
  // a signed int.
  const std::uint32_t a = d[off], b = d[off + 1], c = d[off + 2], e = d[off + 3];
  return o == ByteOrder::Little ? (a | b << 8 | c << 16 | e << 24) : (a << 24 | b << 16 | c << 8 | e);
}

// An entry has its type at p + 2, its count at p + 4 and, at p + 8, four bytes holding either the
// value or the offset of the values.
std::optional<std::uint32_t> read_tiff_entry_value(Data d, std::uint64_t p, ByteOrder o) {
  const auto type = read_tiff_u16(d, p + 2, o);
  const auto count = read_tiff_u32(d, p + 4, o);
  if (!type || !count) return std::nullopt;
  switch (*type) {
    case 1:
      if (p + 8 < d.size()) return d[p + 8];
      return std::nullopt;
    case 3: {
      // Two 16-bit values fit in the four-byte field; from three on, the field holds an offset to
      // them.
      if (*count <= 2) return read_tiff_u16(d, p + 8, o);
      const auto at = read_tiff_u32(d, p + 8, o);
      if (!at) return std::nullopt;
      return read_tiff_u16(d, *at, o);
    }
    case 4: {
      if (*count == 1) return read_tiff_u32(d, p + 8, o);
      const auto at = read_tiff_u32(d, p + 8, o);
      if (!at) return std::nullopt;
      return read_tiff_u32(d, *at, o);
    }
    default: return read_tiff_u32(d, p + 8, o);
  }
}

std::vector<std::uint32_t> read_tiff_entry_values(Data d, std::uint64_t p, ByteOrder o) {
  std::vector<std::uint32_t> out;
  const auto type = read_tiff_u16(d, p + 2, o);
  const auto count = read_tiff_u32(d, p + 4, o);
  if (!count || *count == 0) return out;
  const bool shorts = type == std::uint16_t{3};
  // Same rule as for a single value: two shorts or one 32-bit value sit in the entry itself,
  // longer lists elsewhere.
  const bool inline_values = shorts ? *count <= 2 : *count <= 1;
  std::uint64_t base = p + 8;
  if (!inline_values) base = read_tiff_u32(d, p + 8, o).value_or(0);
  const std::size_t n = std::min<std::size_t>(*count, MAX_LIST);
  for (std::size_t i = 0; i < n; ++i) {
    if (shorts) {
      if (auto v = read_tiff_u16(d, base + 2 * i, o)) out.push_back(*v);
    } else {
      if (auto v = read_tiff_u32(d, base + 4 * i, o)) out.push_back(*v);
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> extract_raw_preview(Data data) {
  Best best;
  tiff_walk(data, best);
  if (!best.has) marker_scan(data, best);
  if (!best.has) return err(NO_RAW_PREVIEW);
  return best.take(data);
}

Result<Raster> decode_raw_preview(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return err("open: " + file.error().message());
  // A file above the cap is read as a prefix; candidates reaching past it then fail the range
  // checks like any other bad offset.
  const std::uint64_t n = std::min<std::uint64_t>(file->size(), RAW_READ_CAP);
  auto read = read_open_file(*file, {.cap = n, .allow_prefix = true});
  if (!read) return err("read: " + read.error().message());
  // Fewer bytes than the size asked for, for example when the file shrank after it was opened, is
  // an error and not a shorter input.
  if (read->size() < n) return err("read: failed to fill whole buffer");
  const std::vector<std::uint8_t> bytes = std::move(read).value();
  auto preview = extract_raw_preview(bytes);
  if (!preview) return err(preview.error());
  auto image = decode_jpeg(preview.value());
  if (!image) return err("decode embedded JPEG: " + image.error());
  return std::move(image).value();
}

}  // namespace lumora::thumbnail
