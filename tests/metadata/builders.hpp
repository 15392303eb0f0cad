// Builders for the metadata tests: TIFF/EXIF blocks and the containers that
// carry them, JPEG segments, PNG chunks. Everything is made from scratch.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"


namespace lumora::metadata::fixtures {

using ByteVec = std::vector<std::uint8_t>;

// Collects log records while alive.
class LogCapture {
 public:
  struct Record {
    log::Level level;
    std::string target;
    std::string message;
  };
  // The sink holds this object's address, so the capture must stay at one place in memory while
  // installed. That is why copying is deleted, which also rules out moving.
  LogCapture() {
    log::set_test_sink([this](log::Level l, std::string_view t, std::string_view m) {
      records.push_back({l, std::string(t), std::string(m)});
    });
  }
  // Replacing the sink with an empty one keeps later log calls from writing into a destroyed
  // records vector.
  ~LogCapture() { log::set_test_sink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<Record> records;
};

// Text with embedded NULs needs a string_view with an explicit length, as in the Exif identifier
// with length 6, because a plain literal ends at its first NUL.
inline ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }
// The two vectors must be different objects, since inserting a vector's own range into itself is
// not allowed.
inline void append(ByteVec& out, const ByteVec& b) { out.insert(out.end(), b.begin(), b.end()); }
inline void append(ByteVec& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
// Only the low 16 bits are kept, so larger values wrap silently. The 32-bit writers are built from
// two such halves: 0x12345678 becomes 12 34 56 78 here and 78 56 34 12 in the little-endian form.
inline void put_be16(ByteVec& o, std::uint32_t v) { o.push_back(std::uint8_t(v >> 8)); o.push_back(std::uint8_t(v)); }
inline void put_be32(ByteVec& o, std::uint32_t v) { put_be16(o, v >> 16); put_be16(o, v & 0xFFFF); }
inline void put_le16(ByteVec& o, std::uint32_t v) { o.push_back(std::uint8_t(v)); o.push_back(std::uint8_t(v >> 8)); }
inline void put_le32(ByteVec& o, std::uint32_t v) { put_le16(o, v & 0xFFFF); put_le16(o, v >> 16); }

// Bitwise CRC-32 as PNG uses it, with a register that starts as all ones and is inverted at the
// end. The nine ASCII digits "123456789" give 0xCBF43926.
inline std::uint32_t crc32_of(const ByteVec& b) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t x : b) {
    c ^= x;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  ByteVec value;  // already in the block's byte order
};

// A TIFF block with one IFD at offset 8; values longer than 4 bytes follow the IFD.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool little = true) : little_(little) {}
  // Entries are written in the order of these calls and are not sorted by tag. The count is taken
  // as given and not checked against the value's size, which lets tests describe odd entries.
  TiffBuilder& add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, ByteVec value) {
    entries_.push_back({tag, type, count, std::move(value)});
    return *this;
  }
  // No terminating NUL is added and the count is the exact text length, so a test that wants a NUL
  // must include it in the text.
  TiffBuilder& ascii(std::uint16_t tag, std::string_view text) {
    return add(tag, 2, std::uint32_t(text.size()), bytes_of(text));
  }
  TiffBuilder& short_value(std::uint16_t tag, std::uint16_t v) {
    ByteVec b;
    little_ ? put_le16(b, v) : put_be16(b, v);
    return add(tag, 3, 1, b);
  }
  TiffBuilder& long_value(std::uint16_t tag, std::uint32_t v) {
    ByteVec b;
    little_ ? put_le32(b, v) : put_be32(b, v);
    return add(tag, 4, 1, b);
  }
  ByteVec build() const {
    ByteVec o;
    append(o, little_ ? std::string_view("II\x2a\0", 4) : std::string_view("MM\0\x2a", 4));
    u32(o, 8);
    u16(o, std::uint32_t(entries_.size()));
    // Offset of the first byte after the IFD, counted from the block's start: header 8, entry
    // count 2, 12 per entry, next-IFD link 4. Two entries give 8 + 2 + 24 + 4 = 38.
    std::uint32_t data = std::uint32_t(8 + 2 + entries_.size() * 12 + 4);
    ByteVec tail;
    for (const auto& e : entries_) {
      u16(o, e.tag);
      u16(o, e.type);
      u32(o, e.count);
      if (e.value.size() <= 4) {
        ByteVec v = e.value;
        // Short values are left-justified in the four-byte field and padded with zeros. A
        // big-endian short of 6 is stored as 00 06 00 00, not as a 32-bit 6.
        v.resize(4, 0);
        append(o, v);
      } else {
        u32(o, data + std::uint32_t(tail.size()));
        append(tail, e.value);
        // The IFD ends at an even offset, so padding odd values keeps the start of each
        // out-of-line value even. The entry's count does not include the pad byte.
        if (tail.size() & 1) tail.push_back(0);
      }
    }
    // A zero link marks this IFD as the last one.
    u32(o, 0);
    append(o, tail);
    return o;
  }

 private:
  void u16(ByteVec& o, std::uint32_t v) const { little_ ? put_le16(o, v) : put_be16(o, v); }
  void u32(ByteVec& o, std::uint32_t v) const { little_ ? put_le32(o, v) : put_be32(o, v); }
  bool little_;
  std::vector<TiffEntry> entries_;
};

// A JPEG marker segment (marker byte, then length and payload).
inline ByteVec jpeg_segment(std::uint8_t marker, const ByteVec& payload) {
  ByteVec o{0xFF, marker};
  // The length covers its own two bytes but not the marker, so a 6-byte payload is written as 8.
  // Payloads above 65533 bytes do not fit the 16-bit field.
  put_be16(o, std::uint32_t(payload.size() + 2));
  append(o, payload);
  return o;
}

// SOI, the given segments, a tiny SOS and EOI (no real image data).
inline ByteVec jpeg_file(const std::vector<ByteVec>& segments) {
  ByteVec o{0xFF, 0xD8};
  for (const auto& s : segments) append(o, s);
  append(o, jpeg_segment(0xDA, ByteVec{1, 1, 0, 0, 63, 0}));
  // Two bytes of scan data without 0xFF, so the next marker a reader meets is the closing FF D9.
  append(o, ByteVec{0x12, 0x34, 0xFF, 0xD9});
  return o;
}

inline ByteVec exif_app1(const ByteVec& tiff) {
  // Offsets inside the TIFF block count from its own first byte, so the six identifier bytes in
  // front do not shift them.
  ByteVec p = bytes_of(std::string_view("Exif\0\0", 6));
  append(p, tiff);
  return jpeg_segment(0xE1, p);
}

inline ByteVec png_chunk(std::string_view type, const ByteVec& data) {
  ByteVec o;
  // The length counts the data alone, while the checksum covers type and data together. The type
  // must be four characters for the chunk to be well formed.
  put_be32(o, std::uint32_t(data.size()));
  ByteVec td = bytes_of(type);
  append(td, data);
  append(o, td);
  put_be32(o, crc32_of(td));
  return o;
}

inline ByteVec png_signature() { return ByteVec{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

// Signature, IHDR of a 1x1 grey image, the chunks, IEND; then `after`.
inline ByteVec png_file(const std::vector<ByteVec>& chunks, const ByteVec& after = {}) {
  ByteVec o = png_signature();
  ByteVec ihdr;
  put_be32(ihdr, 1);
  put_be32(ihdr, 1);
  append(ihdr, ByteVec{8, 0, 0, 0, 0});
  append(o, png_chunk("IHDR", ihdr));
  for (const auto& c : chunks) append(o, c);
  append(o, png_chunk("IEND", {}));
  append(o, after);
  return o;
}

inline ByteVec webp_file(const ByteVec& exif_payload) {
  ByteVec body = bytes_of("WEBP");
  append(body, "VP8X");
  put_le32(body, 10);
  // Ten bytes to match the size just written: a flags byte whose 0x08 bit announces EXIF, three
  // reserved bytes, then width and height minus one in three bytes each.
  append(body, ByteVec{0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  append(body, "EXIF");
  put_le32(body, std::uint32_t(exif_payload.size()));
  append(body, exif_payload);
  // The pad byte is left out of the chunk's own size but counts in the RIFF size. A 26-byte
  // payload needs none and gives 4 + 18 + 34 = 56.
  if (exif_payload.size() & 1) body.push_back(0);
  ByteVec o = bytes_of("RIFF");
  put_le32(o, std::uint32_t(body.size()));
  append(o, body);
  return o;
}

inline ByteVec bmff_box(std::string_view type, const ByteVec& body) {
  ByteVec o;
  // The size includes the eight bytes of size and type, so an empty body gives 8.
  put_be32(o, std::uint32_t(body.size() + 8));
  append(o, type);
  append(o, body);
  return o;
}

// A minimal HEIF: ftyp, meta{hdlr, iinf{infe hvc1 #1, infe Exif #2}, iloc}, mdat with the Exif item.
inline ByteVec heif_file(const ByteVec& tiff) {
  ByteVec ftyp = bytes_of("heic");
  put_be32(ftyp, 0);
  append(ftyp, "mif1heic");
  auto infe = [](std::uint16_t id, std::string_view type) {
    ByteVec b{2, 0, 0, 0};
    put_be16(b, id);
    put_be16(b, 0);
    append(b, type);
    b.push_back(0);  // empty name
    return bmff_box("infe", b);
  };
  ByteVec iinf{0, 0, 0, 0};
  put_be16(iinf, 2);
  append(iinf, infe(1, "hvc1"));
  append(iinf, infe(2, "Exif"));
  ByteVec exif_item;
  // The item opens with the distance from the end of this field to the TIFF header; 6 steps over
  // the identifier.
  put_be32(exif_item, 6);
  append(exif_item, bytes_of(std::string_view("Exif\0\0", 6)));
  append(exif_item, tiff);

  ByteVec out = bmff_box("ftyp", ftyp);
  ByteVec hdlr{0, 0, 0, 0, 0, 0, 0, 0};
  append(hdlr, "pict");
  hdlr.resize(hdlr.size() + 13, 0);
  // The iloc size does not depend on the offsets, so build it twice.
  auto make_meta = [&](std::uint32_t exif_offset) {
    ByteVec iloc{1, 0, 0, 0, 0x44, 0x00};  // version 1; offset 4, length 4, base 0, index 0
    put_be16(iloc, 1);
    put_be16(iloc, 2);  // item id
    put_be16(iloc, 0);  // construction method 0
    put_be16(iloc, 0);  // data reference
    put_be16(iloc, 1);  // one extent
    put_be32(iloc, exif_offset);
    put_be32(iloc, std::uint32_t(exif_item.size()));
    ByteVec meta{0, 0, 0, 0};
    append(meta, bmff_box("hdlr", hdlr));
    append(meta, bmff_box("iinf", iinf));
    append(meta, bmff_box("iloc", iloc));
    return bmff_box("meta", meta);
  };
  // The extent offset counts from the start of the file, so it needs the size of everything before
  // the item. That is 24 for ftyp, 133 for meta and 8 for the mdat header, hence 165. The first
  // make_meta call serves only to measure.
  const std::uint32_t mdat_data = std::uint32_t(out.size() + make_meta(0).size() + 8);
  append(out, make_meta(mdat_data));
  append(out, bmff_box("mdat", exif_item));
  return out;
}

// An XMP APP1 segment carrying `packet`.
inline ByteVec xmp_app1(std::string_view packet) {
  ByteVec p = bytes_of("http://ns.adobe.com/xap/1.0/");
  p.push_back(0);
  append(p, packet);
  return jpeg_segment(0xE1, p);
}

// An XMP packet whose rdf:Description holds `attrs` and `body`, with the usual
// namespaces bound to their usual prefixes.
inline std::string xmp_packet(std::string_view attrs, std::string_view body) {
  // Both arguments are inserted unescaped: attrs inside the start tag, body between the tags.
  // Callers must pass valid XML and may use the prefixes bound here.
  std::string s =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\""
      " xmlns:digiKam=\"http://www.digikam.org/ns/1.0/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" ";
  s += attrs;
  s += ">";
  s += body;
  s += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return s;
}

inline std::string rdf_list(std::string_view container, const std::vector<std::string>& items) {
  std::string s = "<rdf:" + std::string(container) + ">";
  for (const auto& i : items) s += "<rdf:li>" + i + "</rdf:li>";
  return s + "</rdf:" + std::string(container) + ">";
}

// One IIM data set.
inline ByteVec iim(std::uint8_t record, std::uint8_t dataset, std::string_view value) {
  ByteVec o{0x1C, record, dataset};
  // The length is the plain 16-bit form, so values must stay below 32768 bytes; a set high bit
  // would mean an extended length. "Cat" gets 00 03.
  put_be16(o, std::uint32_t(value.size()));
  append(o, value);
  return o;
}

// One 8BIM image resource block, the name padded to even and the data too.
inline ByteVec resource_block(std::uint16_t id, std::string_view name, const ByteVec& data) {
  ByteVec o = bytes_of("8BIM");
  put_be16(o, id);
  o.push_back(std::uint8_t(name.size()));
  append(o, name);
  // The length byte and the name are padded as one unit, so an even name length needs the extra
  // zero. An empty name takes two bytes, "abc" takes four without padding.
  if (name.size() % 2 == 0) o.push_back(0);
  put_be32(o, std::uint32_t(data.size()));
  append(o, data);
  if (data.size() & 1) o.push_back(0);
  return o;
}

inline ByteVec app13(const std::vector<ByteVec>& blocks) {
  ByteVec p = bytes_of(std::string_view("Photoshop 3.0\0", 14));
  for (const auto& b : blocks) append(p, b);
  return jpeg_segment(0xED, p);
}

inline ByteVec itxt(std::string_view keyword, std::uint8_t compressed, std::string_view text) {
  ByteVec d = bytes_of(keyword);
  d.push_back(0);
  // This sets only the flag. Text is appended as given, so a caller passing 1 must supply data
  // that is already compressed.
  d.push_back(compressed);
  d.push_back(0);
  append(d, "en");
  d.push_back(0);
  d.push_back(0);  // no translated keyword
  append(d, text);
  return png_chunk("iTXt", d);
}

}  // namespace lumora::metadata::fixtures
