// EXIF block location and IFD0 reading. Every container walk is bounded by the
// buffer: offsets and lengths are 64-bit and checked before use.
#include "metadata/exif.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "metadata/jpeg_segments.hpp"
#include "metadata/text.hpp"

namespace lumora::metadata {

namespace {

// exif_item_id also uses this limit for the number of infe boxes it looks at.
constexpr std::uint64_t MAX_BOXES = 4096;  // per container level, against box floods
constexpr int MAX_BOX_DEPTH = 4;

// The byte readers index without a bounds check, so the caller must first prove the range, with
// has or an equal test. Widening the bytes before the shift keeps a top byte such as 0xFF out of a
// signed int's sign bit.
std::uint32_t be32(Bytes b, std::uint64_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16(Bytes b, std::uint64_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t le32(Bytes b, std::uint64_t at) {
  return (std::uint32_t{b[at + 3]} << 24) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 1]} << 8) | b[at];
}
// A width of 0 gives 0 without touching the buffer; item_bytes relies on that for iloc fields
// whose declared size is 0. Widths above 8 would lose the leading bytes.
std::uint64_t be_n(Bytes b, std::uint64_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// Subtracting instead of adding keeps huge lengths from wrapping. With 100 bytes, at = 10 and n =
// 2^64 - 1, the sum would wrap to 9 and pass, while n <= 90 fails as it must.
bool has(Bytes b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }

bool starts_with(Bytes b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

// A TIFF header: byte-order mark, any 16-bit version except BigTIFF's 43.
bool is_tiff_header(Bytes b) {
  // Eight bytes cover the order mark, the version and the IFD0 offset, which read_exif_ifd0 then
  // reads at 4 with no check of its own.
  if (b.size() < 8) return false;
  if (b[0] == 'I' && b[1] == 'I') return !(b[2] == 43 && b[3] == 0);
  if (b[0] == 'M' && b[1] == 'M') return !(b[2] == 0 && b[3] == 43);
  return false;
}

std::optional<Bytes> tiff_or_nothing(Bytes b) {
  if (is_tiff_header(b)) return b;
  return std::nullopt;
}

// The first APP1 that holds a readable TIFF block after "Exif\0" and one
// more byte (writers put NUL or 0xFF there). An EXIF segment whose TIFF
// header is damaged does not hide a good one after it.
std::optional<Bytes> find_in_jpeg(Bytes file) {
  static constexpr std::array<std::uint8_t, 5> EXIF_ID = {'E', 'x', 'i', 'f', 0};
  constexpr std::size_t ID_SIZE = EXIF_ID.size() + 1;
  JpegSegmentWalker walker(file);
  while (auto seg = walker.next()) {
    // XMP packets also travel in 0xE1 segments, so the marker alone proves nothing. The size test
    // must come before the compare and the subspan below, which both need ID_SIZE bytes.
    if (seg->marker != 0xE1 || seg->payload.size() < ID_SIZE) continue;
    if (std::memcmp(seg->payload.data(), EXIF_ID.data(), EXIF_ID.size()) != 0) continue;
    if (auto tiff = tiff_or_nothing(seg->payload.subspan(ID_SIZE))) return tiff;
  }
  return std::nullopt;
}

std::optional<Bytes> find_in_png(Bytes file) {
  // Chunks start after the 8-byte signature, each with a big-endian length, a type, the data and a
  // CRC.
  std::uint64_t pos = 8;
  for (std::uint64_t n = 0; has(file, pos, 8); ++n) {
    const std::uint64_t len = be32(file, pos);
    const Bytes type = file.subspan(pos + 4, 4);
    if (!has(file, pos + 8, len)) return std::nullopt;
    // The first eXIf chunk decides: if its TIFF header is damaged the search ends, unlike in
    // find_in_jpeg.
    if (std::memcmp(type.data(), "eXIf", 4) == 0) return tiff_or_nothing(file.subspan(pos + 8, len));
    if (std::memcmp(type.data(), "IEND", 4) == 0) return std::nullopt;
    // A 13-byte IHDR at 8 puts the next chunk at 8 + 8 + 13 + 4 = 33. If the CRC is cut off, pos
    // lands past the buffer and has ends the loop.
    pos += 8 + len + 4;  // data and CRC
  }
  return std::nullopt;
}

std::optional<Bytes> find_in_webp(Bytes file) {
  // Skips "RIFF", the RIFF size and "WEBP". The stored RIFF size is not consulted; the buffer
  // alone bounds the walk.
  std::uint64_t pos = 12;
  while (has(file, pos, 8)) {
    const std::uint64_t len = le32(file, pos + 4);
    if (!has(file, pos + 8, len)) return std::nullopt;
    if (std::memcmp(file.data() + pos, "EXIF", 4) == 0) {
      Bytes data = file.subspan(pos + 8, len);
      // Some writers keep the JPEG APP1 identifier in front of the TIFF header.
      if (starts_with(data, std::string_view("Exif\0\0", 6))) data = data.subspan(6);
      return tiff_or_nothing(data);
    }
    // RIFF pads odd chunks to an even length without counting the pad byte in len: 5 bytes of data
    // take 8 + 5 + 1 = 14.
    pos += 8 + len + (len & 1);
  }
  return std::nullopt;
}

// ISO base media boxes. A box is found by its type among its siblings.
struct Box {
  std::uint64_t body = 0;  // offset of the payload (after size/type/largesize)
  std::uint64_t end = 0;   // offset just past the box
};

// Searches the siblings in [begin, end) and does not descend into them. The caller must keep end
// within the file and pass a four-character type, since both are used unchecked.
std::optional<Box> find_box(Bytes file, std::uint64_t begin, std::uint64_t end, std::string_view type) {
  std::uint64_t pos = begin;
  for (std::uint64_t n = 0; n < MAX_BOXES && pos < end && end - pos >= 8; ++n) {
    std::uint64_t size = be32(file, pos);
    std::uint64_t header = 8;
    // A size of 1 means the real size is in the 64 bits after the type; 0 means the box runs to
    // the end of its parent.
    if (size == 1) {
      if (end - pos < 16) return std::nullopt;
      size = be_n(file, pos + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // Rejecting sizes below the header guarantees that pos moves forward and that body never
    // passes end. The other bound keeps the box inside its parent, so nested searches stay inside
    // the buffer.
    if (size < header || size > end - pos) return std::nullopt;
    if (std::memcmp(file.data() + pos + 4, type.data(), 4) == 0) return Box{pos + header, pos + size};
    pos += size;
  }
  return std::nullopt;
}

// The item id of the first 'Exif' entry of an iinf box.
std::optional<std::uint32_t> exif_item_id(Bytes file, Box iinf) {
  if (iinf.end - iinf.body < 4) return std::nullopt;
  const std::uint8_t version = file[iinf.body];
  // Skips version and flags, then the entry count, which is 16 bits wide in version 0 and 32 bits
  // otherwise. The count itself is not used; the walk ends with the box.
  std::uint64_t pos = iinf.body + 4 + (version == 0 ? 2 : 4);
  if (pos > iinf.end) return std::nullopt;
  for (std::uint64_t n = 0; n < MAX_BOXES; ++n) {
    auto infe = find_box(file, pos, iinf.end, "infe");
    if (!infe) return std::nullopt;
    const std::uint64_t b = infe->body;
    if (infe->end - b >= 4) {
      const std::uint8_t v = file[b];
      const std::uint64_t id_len = v == 2 ? 2 : 4;
      // Entries below version 2 carry no four-character item type. The sum covers version and
      // flags, the id, the protection index and the type: 12 bytes in version 2, 14 with a 32-bit
      // id.
      if (v >= 2 && infe->end - b >= 4 + id_len + 2 + 4) {
        const std::uint32_t id = static_cast<std::uint32_t>(be_n(file, b + 4, static_cast<unsigned>(id_len)));
        if (std::memcmp(file.data() + b + 4 + id_len + 2, "Exif", 4) == 0) return id;
      }
    }
    pos = infe->end;
  }
  return std::nullopt;
}

// The file range of item `id` from an iloc box (construction method 0, one extent).
std::optional<Bytes> item_bytes(Bytes file, Box iloc, std::uint32_t id) {
  const std::uint64_t end = iloc.end;
  std::uint64_t p = iloc.body;
  if (end - p < 6) return std::nullopt;
  const std::uint8_t version = file[p];
  if (version > 2) return std::nullopt;
  p += 4;
  // Each nibble is a field width in bytes: 0x44 means 4-byte offsets and 4-byte lengths. In
  // version 0 the last nibble is reserved, so index_size stays 0.
  const unsigned offset_size = file[p] >> 4, length_size = file[p] & 15;
  const unsigned base_size = file[p + 1] >> 4, index_size = version >= 1 ? (file[p + 1] & 15) : 0;
  p += 2;
  auto valid = [](unsigned s) { return s == 0 || s == 4 || s == 8; };
  if (!valid(offset_size) || !valid(length_size) || !valid(base_size) || !valid(index_size)) return std::nullopt;
  const unsigned count_size = version < 2 ? 2 : 4;
  if (end - p < count_size) return std::nullopt;
  const std::uint64_t items = be_n(file, p, count_size);
  p += count_size;
  for (std::uint64_t i = 0; i < items; ++i) {
    const unsigned id_size = version < 2 ? 2 : 4;
    // Covers an item's fields up to and including its extent count, so one check serves the reads
    // below. Version 0 with a 4-byte base needs 2 + 0 + 2 + 4 + 2 = 10 bytes.
    const std::uint64_t fixed = id_size + (version >= 1 ? 2 : 0) + 2 + base_size + 2;
    if (end - p < fixed) return std::nullopt;
    const std::uint64_t item_id = be_n(file, p, id_size);
    p += id_size;
    unsigned method = 0;
    if (version >= 1) {
      method = be16(file, p) & 15;
      p += 2;
    }
    p += 2;  // data reference index
    const std::uint64_t base = be_n(file, p, base_size);
    p += base_size;
    const std::uint64_t extents = be16(file, p);
    p += 2;
    const std::uint64_t extent_size = std::uint64_t{index_size} + offset_size + length_size;
    // Proves that the whole extent table fits before it is read or skipped. The zero test also
    // guards the division.
    if (extent_size != 0 && extents > (end - p) / extent_size) return std::nullopt;
    if (item_id == id) {
      // The result is a single view into the file, so an item split over several extents cannot be
      // returned.
      if (method != 0 || extents != 1) return std::nullopt;
      p += index_size;
      const std::uint64_t off = be_n(file, p, offset_size);
      const std::uint64_t len = be_n(file, p + offset_size, length_size);
      // Both numbers can be 64 bits wide, so their sum is tested for wrapping before has sees it.
      // The offset counts from the start of the file, not of the iloc box.
      if (off > UINT64_MAX - base) return std::nullopt;
      const std::uint64_t start = base + off;
      if (!has(file, start, len)) return std::nullopt;
      return file.subspan(start, len);
    }
    p += extents * extent_size;
  }
  return std::nullopt;
}

// Joins two tables inside meta: iinf gives the id of the Exif item and iloc gives the place of
// that id in the file. Each is searched from the first child, so their order does not matter.
std::optional<Bytes> find_in_heif(Bytes file) {
  auto meta = find_box(file, 0, file.size(), "meta");
  if (!meta || meta->end - meta->body < 4) return std::nullopt;
  const std::uint64_t children = meta->body + 4;  // full box: version and flags
  auto iinf = find_box(file, children, meta->end, "iinf");
  auto iloc = find_box(file, children, meta->end, "iloc");
  if (!iinf || !iloc) return std::nullopt;
  auto id = exif_item_id(file, *iinf);
  if (!id) return std::nullopt;
  auto item = item_bytes(file, *iloc, *id);
  // The item begins with the 32-bit offset of the TIFF header after it.
  if (!item || item->size() < 4) return std::nullopt;
  const std::uint64_t skip = be32(*item, 0);
  if (!has(*item, 4, skip)) return std::nullopt;
  // With a skip of 6, for an "Exif\0\0" prefix, the TIFF header starts at byte 10 of the item.
  return tiff_or_nothing(item->subspan(4 + skip));
}

// Accepts every ftyp brand, so other ISO media files come this way too and give nothing unless
// they hold an Exif item.
bool is_heif(Bytes file) {
  return file.size() >= 12 && std::memcmp(file.data() + 4, "ftyp", 4) == 0;
}

// Returns 0 for an unknown type, which read_exif_ifd0 takes as the sign to drop the entry.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

}  // namespace

std::optional<Bytes> find_exif_tiff(Bytes file) {
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) return find_in_jpeg(file);
  if (starts_with(file, "\x89PNG\r\n\x1a\n")) return find_in_png(file);
  if (file.size() >= 12 && starts_with(file, "RIFF") && std::memcmp(file.data() + 8, "WEBP", 4) == 0)
    return find_in_webp(file);
  if (is_heif(file)) return find_in_heif(file);
  // Bare TIFF is tried only when no container signature matched. A recognised container without
  // EXIF has already answered nothing above.
  return tiff_or_nothing(file);
}

std::vector<ExifEntry> read_exif_ifd0(Bytes tiff) {
  std::vector<ExifEntry> out;
  if (!is_tiff_header(tiff)) return out;
  const ExifByteOrder order = tiff[0] == 'I' ? ExifByteOrder::Little : ExifByteOrder::Big;
  const auto u16 = [&](std::uint64_t at) -> std::uint16_t {
    return order == ExifByteOrder::Little ? static_cast<std::uint16_t>(tiff[at] | (tiff[at + 1] << 8))
                                          : be16(tiff, at);
  };
  const auto u32 = [&](std::uint64_t at) { return order == ExifByteOrder::Little ? le32(tiff, at) : be32(tiff, at); };
  const std::uint64_t ifd = u32(4);
  if (!has(tiff, ifd, 2)) return out;
  const std::uint64_t count = u16(ifd);
  // One check covers the full table. The count is 16 bits, so the product is at most 65535 x 12
  // and cannot overflow.
  if (!has(tiff, ifd + 2, count * 12)) return out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = ifd + 2 + i * 12;
    ExifEntry e;
    e.tag = u16(at);
    e.type = u16(at + 2);
    e.count = u32(at + 4);
    e.order = order;
    const std::uint64_t size = type_size(e.type) * e.count;  // at most 8 x (2^32 - 1)
    if (type_size(e.type) == 0) continue;
    // Values of up to 4 bytes sit in the offset field itself, from its first byte in either byte
    // order; a single SHORT takes the first two.
    if (size <= 4) {
      e.value = tiff.subspan(at + 8, size);
    } else {
      const std::uint64_t off = u32(at + 8);
      // Offsets count from the order mark, which is why the view passed in must begin there. A bad
      // offset drops this entry only.
      if (!has(tiff, off, size)) continue;
      e.value = tiff.subspan(off, size);
    }
    out.push_back(e);
  }
  return out;
}

// The pointer refers into the vector, so it is valid only while the vector lives unchanged.
const ExifEntry* find_exif_entry(const std::vector<ExifEntry>& entries, std::uint16_t tag) {
  for (const auto& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

// Reads without a size check: a count of at least 1 implies a full component in value, as
// read_exif_ifd0 guarantees. Entries built elsewhere must keep that rule.
std::optional<std::uint32_t> exif_entry_first_unsigned(const ExifEntry& entry) {
  if (entry.count == 0) return std::nullopt;
  const Bytes v = entry.value;
  const bool le = entry.order == ExifByteOrder::Little;
  const auto u16 = [&] { return le ? std::uint32_t(v[0] | (v[1] << 8)) : std::uint32_t(be16(v, 0)); };
  const auto u32 = [&] { return le ? le32(v, 0) : be32(v, 0); };
  const auto non_negative = [](std::int64_t x) -> std::optional<std::uint32_t> {
    if (x < 0) return std::nullopt;
    return std::uint32_t(x);
  };
  switch (entry.type) {
    case 1:
      return v[0];
    case 3:
      return u16();
    case 4:
      return u32();
    case 6:
      return non_negative(std::int8_t(v[0]));
    case 8:
      // The cast to the stored width has to come before widening: 0xFFFF becomes -1 and gives
      // nothing, instead of 65535.
      return non_negative(std::int16_t(u16()));
    case 9:
      return non_negative(std::int32_t(u32()));
    default:
      return std::nullopt;
  }
}

ExifFields read_exif_fields(Bytes file) {
  ExifFields out;
  const auto tiff = find_exif_tiff(file);
  if (!tiff) return out;
  const auto entries = read_exif_ifd0(*tiff);
  const auto text = [&](std::uint16_t tag) -> std::optional<std::string> {
    const ExifEntry* e = find_exif_entry(entries, tag);
    // Entries of type BYTE or UNDEFINED are ignored even when they hold readable text.
    if (!e || e->type != 2) return std::nullopt;
    // Components are NUL-terminated strings; joining them drops the NULs.
    std::string joined;
    joined.reserve(e->value.size());
    for (std::uint8_t b : e->value) {
      if (b != 0) joined.push_back(static_cast<char>(b));
    }
    std::string s = clean_text_field(joined);
    if (s.empty()) return std::nullopt;
    return s;
  };
  out.artist = text(0x013B);
  out.imageDescription = text(0x010E);
  return out;
}

}  // namespace lumora::metadata
