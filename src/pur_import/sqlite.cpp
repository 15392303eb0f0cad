#include "pur_import/sqlite.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "base/utf8.hpp"

namespace lumora::pur_import {

namespace {

constexpr std::string_view HEADER_STRING{"SQLite format 3\0", 16};
// Payloads above this keep their local part in the scan; the one column
// that needs them (picture bytes) is read again on its own.
constexpr std::uint64_t SCAN_PAYLOAD_LIMIT = 1u << 20;
constexpr std::uint8_t TABLE_LEAF = 13;

std::uint32_t be16(const DbImage& img, std::uint64_t off) {
  return (std::uint32_t(img.at(off)) << 8) | img.at(off + 1);
}
std::uint32_t be32(const DbImage& img, std::uint64_t off) {
  return (std::uint32_t(img.at(off)) << 24) | (std::uint32_t(img.at(off + 1)) << 16) |
         (std::uint32_t(img.at(off + 2)) << 8) | img.at(off + 3);
}

// The varint rule over any byte source of `length` bytes.
template <class At>
Varint varint_at(At at, std::uint64_t length, std::uint64_t offset) {
  Varint v{0, offset};
  if (offset >= length) return v;
  for (int i = 0; i < 9; ++i) {
    if (offset + i >= length) {
      v.next = length;
      return v;
    }
    const std::uint8_t b = at(offset + i);
    if (i == 8) {
      v.value = (v.value << 8) | b;
      v.next = offset + 9;
      return v;
    }
    v.value = (v.value << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      v.next = offset + i + 1;
      return v;
    }
  }
  return v;
}

Varint image_varint(const DbImage& img, std::uint64_t offset) {
  return varint_at([&](std::uint64_t o) { return img.at(o); }, img.size(), offset);
}

// Where a cell's payload lies in the image: the local part, then the part
// of each overflow page the chain gives. Only page numbers are read to
// build it, so a large picture is copied once, by whoever wants its bytes.
struct PayloadMap {
  struct Piece {
    std::uint64_t logical = 0;  // offset in the payload
    std::uint64_t image = 0;    // offset in the database image
    std::uint64_t length = 0;
  };
  std::vector<Piece> pieces;
  std::uint64_t length = 0;   // L, the bytes there are
  std::int64_t declared = 0;  // S
  std::int64_t rowid = 0;

  void add(std::uint64_t image, std::uint64_t n) {
    if (n == 0) return;
    pieces.push_back({length, image, n});
    length += n;
  }
  // Copies [off, off + n) of the payload, which must lie inside L.
  void append(const DbImage& img, std::uint64_t off, std::uint64_t n, std::string& out) const {
    if (n == 0) return;
    auto it = std::upper_bound(pieces.begin(), pieces.end(), off,
                               [](std::uint64_t o, const Piece& p) { return o < p.logical; });
    for (--it; n > 0; ++it) {
      const std::uint64_t in = off - it->logical;
      const std::uint64_t take = std::min(n, it->length - in);
      img.append(it->image + in, static_cast<std::size_t>(take), out);
      off += take;
      n -= take;
    }
  }
  std::uint8_t at(const DbImage& img, std::uint64_t off) const {
    auto it = std::upper_bound(pieces.begin(), pieces.end(), off,
                               [](std::uint64_t o, const Piece& p) { return o < p.logical; });
    --it;
    return img.at(it->image + (off - it->logical));
  }
};

// The chain is followed only while it is bounded: at most S / (P - 4) + 4
// pages, no page twice, every page inside the image. With `scan_limit` a
// payload over 1 MiB keeps its local part.
std::optional<PayloadMap> map_payload(const BoardDatabase& db, std::uint64_t cell, bool scan_limit) {
  const DbImage& img = db.image;
  const DbGeometry& g = db.geometry;
  const std::uint64_t size = img.size();
  if (cell >= size) return std::nullopt;
  const Varint s = image_varint(img, cell);
  const Varint r = image_varint(img, s.next);
  PayloadMap p;
  p.declared = static_cast<std::int64_t>(s.value);
  p.rowid = static_cast<std::int64_t>(r.value);
  if (p.declared <= 0) return std::nullopt;
  const std::uint64_t total = s.value;
  const std::uint64_t start = r.next;
  if (total <= g.maxLocal) {
    p.add(start, std::min(size, start + total) - start);
    return p;
  }
  std::uint64_t local = g.minLocal + (total - g.minLocal) % (g.usable - 4);
  if (local > g.maxLocal) local = g.minLocal;
  const std::uint64_t e = std::min(size, start + local);
  p.add(start, e - start);
  const bool follow = (!scan_limit || total <= SCAN_PAYLOAD_LIMIT) && local < total && e + 4 <= size;
  if (!follow) return p;
  const std::uint64_t chunk = g.pageSize - 4;
  const std::uint64_t max_pages = total / chunk + 4;
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t page = be32(img, e);
  for (std::uint64_t followed = 0; page != 0; ++followed) {
    if (p.length >= total || followed >= max_pages || !visited.insert(page).second ||
        std::uint64_t(page) * g.pageSize > size)
      break;
    const std::uint64_t at = (std::uint64_t(page) - 1) * g.pageSize;
    p.add(at + 4, std::min(total - p.length, chunk));
    page = be32(img, at);
  }
  return p;
}

// No real record has a header this long; it would only cost memory.
constexpr std::uint64_t MAX_RECORD_HEADER = SCAN_PAYLOAD_LIMIT;

struct RecordHeader {
  std::uint64_t headerSize = 0;
  std::vector<std::uint64_t> types;
};

std::optional<RecordHeader> read_record_header(const DbImage& img, const PayloadMap& p) {
  auto at = [&](std::uint64_t o) { return p.at(img, o); };
  const std::uint64_t length = p.length;
  const Varint h = varint_at(at, length, 0);
  if (h.value == 0 || h.value > length || h.value > MAX_RECORD_HEADER) return std::nullopt;
  RecordHeader rh;
  rh.headerSize = h.value;
  for (std::uint64_t off = h.next; off < h.value;) {
    const Varint t = varint_at(at, length, off);
    rh.types.push_back(t.value);
    off = t.next;
  }
  return rh;
}

std::uint64_t integer_width(std::uint64_t type) {
  static constexpr std::uint64_t WIDTHS[] = {0, 1, 2, 3, 4, 6, 8};
  return WIDTHS[type];
}

std::optional<RawSqliteRow> decode_record(const BoardDatabase& db, std::uint64_t cell, const PayloadMap& p,
                                          const std::vector<bool>& left_in_file) {
  const DbImage& img = db.image;
  const auto header = read_record_header(img, p);
  if (!header) return std::nullopt;
  const std::uint64_t length = p.length;
  RawSqliteRow row;
  row.rowid = p.rowid;
  row.cellOffset = cell;
  bool stopped = false;
  std::uint64_t pos = header->headerSize;
  row.values.reserve(header->types.size());
  auto fixed = [&](std::uint64_t n) {
    std::uint64_t u = 0;
    for (std::uint64_t i = 0; i < n; ++i) u = (u << 8) | p.at(img, pos + i);
    return u;
  };
  for (const std::uint64_t t : header->types) {
    if (t >= 1 && t <= 6) {
      const std::uint64_t n = integer_width(t);
      if (pos + n > length) {
        row.values.emplace_back(std::monostate{});
        continue;
      }
      std::uint64_t u = fixed(n);
      if (n < 8 && (u >> (n * 8 - 1)) & 1) u |= ~std::uint64_t{0} << (n * 8);
      row.values.emplace_back(static_cast<std::int64_t>(u));
      pos += n;
    } else if (t == 7) {
      if (pos + 8 > length) {
        row.values.emplace_back(std::monostate{});
        stopped = true;
        break;
      }
      const std::uint64_t u = fixed(8);
      double d;
      std::memcpy(&d, &u, sizeof d);
      row.values.emplace_back(d);
      pos += 8;
    } else if (t == 8 || t == 9) {
      row.values.emplace_back(std::int64_t(t - 8));
    } else if (t >= 12) {
      const std::uint64_t declared = (t - 12) / 2;
      const std::uint64_t take = std::min(declared, length - pos);
      const std::size_t column = row.values.size();
      if (column < left_in_file.size() && left_in_file[column]) {
        row.values.emplace_back(std::monostate{});
      } else {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(take));
        p.append(img, pos, take, bytes);
        if (t % 2 == 0)
          row.values.emplace_back(SqlBlob{std::move(bytes)});
        else
          row.values.emplace_back(SqlText{std::move(bytes)});
      }
      pos += take;
      if (take < declared) {
        stopped = true;
        break;
      }
    } else {
      row.values.emplace_back(std::monostate{});
    }
  }
  row.truncated = length < static_cast<std::uint64_t>(p.declared) || stopped;
  return row;
}

}  // namespace

std::optional<RawSqliteRow> decode_table_cell(const BoardDatabase& db, std::uint64_t cell) {
  const auto payload = map_payload(db, cell, true);
  if (!payload) return std::nullopt;
  return decode_record(db, cell, *payload, {});
}

std::optional<RawSqliteRow> decode_whole_table_cell(const BoardDatabase& db, std::uint64_t cell,
                                                    const std::vector<bool>& leftInFile) {
  const auto payload = map_payload(db, cell, false);
  if (!payload) return std::nullopt;
  return decode_record(db, cell, *payload, leftInFile);
}

namespace {

// The cells of one table leaf page whose b-tree header is at `hdr`.
void leaf_cells(const BoardDatabase& db, std::uint64_t page_start, std::uint64_t hdr,
                std::vector<RawSqliteRow>& out) {
  const DbImage& img = db.image;
  const std::uint64_t size = img.size();
  const std::uint64_t count = be16(img, hdr + 3);
  if (count == 0 || count > db.geometry.pageSize / 2) return;
  for (std::uint64_t c = 0; c < count; ++c) {
    const std::uint64_t at = hdr + 8 + 2 * c;
    if (at + 2 > size) break;
    const std::uint64_t ptr = be16(img, at);
    if (ptr < 8 || ptr >= db.geometry.pageSize) continue;
    if (auto row = decode_table_cell(db, page_start + ptr)) out.push_back(std::move(*row));
  }
}

}  // namespace

void DbImage::copy(std::uint64_t off, std::size_t n, std::uint8_t* out) const {
  if (n == 0) return;  // also at the very end, where there is no byte to point at
  if (off < first_.size()) {
    const std::size_t a = static_cast<std::size_t>(std::min<std::uint64_t>(n, first_.size() - off));
    std::memcpy(out, first_.data() + off, a);
    if (a < n) std::memcpy(out + a, second_.data(), n - a);
  } else {
    std::memcpy(out, second_.data() + (off - first_.size()), n);
  }
}

void DbImage::append(std::uint64_t off, std::size_t n, std::string& out) const {
  const std::size_t at = out.size();
  out.resize(at + n);
  copy(off, n, reinterpret_cast<std::uint8_t*>(out.data() + at));
}

Varint read_sqlite_varint(const std::uint8_t* buf, std::uint64_t length, std::uint64_t offset) {
  return varint_at([buf](std::uint64_t o) { return buf[o]; }, length, offset);
}

Result<BoardDatabase, std::string> locate_sqlite_database(std::span<const std::uint8_t> file,
                                                          const std::function<void()>& releasePages) {
  const std::uint64_t length = file.size();
  if (length < HEADER_STRING.size()) return err(std::string(NO_DATABASE_TEXT));
  const auto* pattern = reinterpret_cast<const std::uint8_t*>(HEADER_STRING.data());
  const std::boyer_moore_horspool_searcher searcher(pattern, pattern + HEADER_STRING.size());
  // A 2.x board has the header string near its end: the search reads the
  // whole file, a slice at a time, letting each slice go.
  constexpr std::uint64_t SLICE = 8u << 20;
  auto found = file.end();
  for (std::uint64_t from = 0; from < length && found == file.end(); from += SLICE) {
    const std::uint64_t to = std::min(length, from + SLICE + HEADER_STRING.size() - 1);
    const auto end = file.begin() + static_cast<std::ptrdiff_t>(to);
    const auto hit = std::search(file.begin() + static_cast<std::ptrdiff_t>(from), end, searcher);
    if (hit != end) found = hit;
    if (releasePages) releasePages();
  }
  if (found == file.end()) return err(std::string(NO_DATABASE_TEXT));
  const std::uint64_t h = static_cast<std::uint64_t>(found - file.begin());
  // A 2.x board whose own header is shorter than the database header's 21
  // bytes keeps the rest of that header in place: byte o of the image is
  // then byte o of the file.
  const bool tail = h > 0 && length - h < h;
  const bool in_place = h + 20 >= length;
  if (in_place && (!tail || 20 >= h)) return err(std::string(UNREADABLE_HEADER_TEXT));
  auto header_byte = [&](std::uint64_t o) -> std::uint64_t { return h + o < length ? file[h + o] : file[o]; };
  std::uint64_t page = (header_byte(16) << 8) | header_byte(17);
  if (page == 1) page = 65536;
  const std::uint64_t reserved = header_byte(20);
  const std::uint64_t usable = reserved > page ? 0 : page - reserved;
  // No page to read, or the local-payload formulas underflow (U - 4 is a
  // divisor).
  if (page == 0 || usable < 12) return err(std::string(UNREADABLE_HEADER_TEXT));

  BoardDatabase db{DbImage(file), {}, h, {}};
  if (tail && h % page == 0)
    db.image = DbImage(file.subspan(h), file.subspan(length - h, h - (length - h)));
  else if (in_place)
    return err(std::string(UNREADABLE_HEADER_TEXT));
  DbGeometry& g = db.geometry;
  g.pageSize = page;
  g.usable = usable;
  g.maxLocal = usable >= 35 ? usable - 35 : 0;
  const std::int64_t m = static_cast<std::int64_t>((usable - 12) * 32 / 255) - 23;
  g.minLocal = m > 0 ? static_cast<std::uint64_t>(m) : 0;
  g.pageCount = db.image.size() / page;
  return db;
}

bool has_orphaned_table_pages(std::span<const std::uint8_t> file) {
  const DbImage img(file);
  const std::uint64_t length = file.size();
  auto serial_size = [](std::uint64_t t) -> std::uint64_t {
    static constexpr std::uint64_t FIXED[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (t < 10) return FIXED[t];
    return t >= 12 ? (t - 12) / 2 : 0;
  };
  // Every page size the format allows; page 1 (which held the header) is
  // not looked at, the others stay where the database had them.
  for (std::uint64_t page = 512; page <= 65536; page *= 2) {
    for (std::uint64_t s = page; s + page <= length; s += page) {
      if (img.at(s) != TABLE_LEAF) continue;
      const std::uint64_t count = be16(img, s + 3);
      const std::uint64_t cells_from = 8 + 2 * count;
      if (count == 0 || cells_from > page) continue;
      bool pointers_fit = true;
      for (std::uint64_t c = 0; c < count && pointers_fit; ++c) {
        const std::uint64_t ptr = be16(img, s + 8 + 2 * c);
        pointers_fit = ptr >= cells_from && ptr < page;
      }
      if (!pointers_fit) continue;
      // The first cell must be a whole record: its header's serial types
      // account for exactly the payload it declares.
      const std::uint64_t cell = s + be16(img, s + 8);
      const std::uint64_t end = s + page;
      const Varint size = varint_at([&](std::uint64_t o) { return img.at(o); }, end, cell);
      const Varint rowid = varint_at([&](std::uint64_t o) { return img.at(o); }, end, size.next);
      const std::uint64_t payload = rowid.next;
      if (size.value == 0 || size.value > end - payload) continue;
      const Varint header = varint_at([&](std::uint64_t o) { return img.at(o); }, end, payload);
      if (header.value == 0 || header.value > size.value) continue;
      std::uint64_t at = header.next, body = 0, columns = 0;
      while (at < payload + header.value) {
        const Varint t = varint_at([&](std::uint64_t o) { return img.at(o); }, end, at);
        if (t.next == at || t.value == 10 || t.value == 11) break;
        body += serial_size(t.value);
        at = t.next;
        ++columns;
      }
      if (columns > 0 && at == payload + header.value && header.value + body == size.value) return true;
    }
  }
  return false;
}

std::vector<RawSqliteRow> scan_sqlite_table_rows(const BoardDatabase& db) {
  std::vector<RawSqliteRow> rows;
  const std::uint64_t p = db.geometry.pageSize;
  for (std::uint64_t i = 0; i < db.geometry.pageCount; ++i) {
    const std::uint64_t s = i * p;
    if (db.image.at(s) != TABLE_LEAF) continue;
    leaf_cells(db, s, s, rows);
  }
  return rows;
}

Result<std::vector<RawSqliteRow>, std::string> scan_sqlite_table_rows(std::span<const std::uint8_t> file) {
  auto db = locate_sqlite_database(file);
  if (!db) return Err{std::move(db).error()};
  return scan_sqlite_table_rows(*db);
}

std::optional<std::string> read_sqlite_blob_column(const BoardDatabase& db, std::uint64_t cellOffset,
                                                   std::uint64_t column) {
  const auto payload = map_payload(db, cellOffset, false);
  if (!payload) return std::nullopt;
  const auto header = read_record_header(db.image, *payload);
  if (!header || column >= header->types.size()) return std::nullopt;
  const std::uint64_t length = payload->length;
  auto declared_size = [](std::uint64_t t) -> std::uint64_t {
    if (t >= 1 && t <= 6) return integer_width(t);
    if (t == 7) return 8;
    if (t >= 12) return (t - 12) / 2;
    return 0;
  };
  std::uint64_t pos = header->headerSize;
  for (std::uint64_t i = 0; i < column; ++i) pos = std::min(length, pos + declared_size(header->types[i]));
  const std::uint64_t t = header->types[column];
  if (t < 12 || t % 2 != 0) return std::nullopt;
  const std::uint64_t end = std::min(length, pos + declared_size(t));
  // Only the value is copied, never the whole payload first.
  std::string out;
  out.reserve(static_cast<std::size_t>(end - pos));
  payload->append(db.image, pos, end - pos, out);
  return out;
}

std::optional<std::string> sql_value_to_text(const SqlValue& value) {
  if (const auto* blob = std::get_if<SqlBlob>(&value)) return blob->bytes;
  const auto* text = std::get_if<SqlText>(&value);
  if (!text) return std::nullopt;
  const std::string& s = text->bytes;
  if (!is_valid_utf8(s)) return s;
  std::string latin;
  latin.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) {
      latin += s[i];
      ++i;
    } else if (b0 == 0xC2 || b0 == 0xC3) {
      latin += static_cast<char>(((b0 & 0x1F) << 6) | (static_cast<std::uint8_t>(s[i + 1]) & 0x3F));
      i += 2;
    } else {
      return s;
    }
  }
  return latin;
}

}  // namespace lumora::pur_import
