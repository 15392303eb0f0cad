// Boards for tests: SQLite databases written by the engine itself (page
// size, reserved bytes, journal DELETE, VACUUM), the board layouts that
// carry them, and a raw page builder for damaged files.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::test {

using Bytes = std::vector<std::uint8_t>;

struct SqliteFixture {
  int pageSize = 4096;
  int reservedBytes = 0;
  bool vacuum = true;
};

// Runs `sql` (any number of statements; "?" binds nothing) on a new
// database file and returns its bytes. Blobs of a given size come from
// zeroblob() or randomblob() in the SQL itself.
inline Bytes write_sqlite_database(const std::filesystem::path& path, const std::string& sql,
                                   SqliteFixture options = {}) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open fixture database");
  auto exec = [&](const std::string& text) {
    char* msg = nullptr;
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string m = msg ? msg : "?";
      sqlite3_free(msg);
      sqlite3_close(db);
      throw std::runtime_error("fixture SQL: " + m);
    }
  };
  int reserve = options.reservedBytes;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  exec("PRAGMA page_size=" + std::to_string(options.pageSize) + "; PRAGMA journal_mode=DELETE;");
  exec(sql);
  if (options.vacuum) exec("VACUUM;");
  sqlite3_close(db);
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The 2.x layout: a board header of `header` bytes, the database from byte
// `header` on, then the database's first `header` bytes.
inline Bytes board_2x(const Bytes& db, std::size_t header) {
  Bytes out;
  out.reserve(db.size() + header);
  const char magic[] = "PUREREF-BOARD-HEADER";
  for (std::size_t i = 0; i < header; ++i)
    out.push_back(i < sizeof magic - 1 ? static_cast<std::uint8_t>(magic[i]) : static_cast<std::uint8_t>(i * 7));
  out.insert(out.end(), db.begin() + static_cast<std::ptrdiff_t>(header), db.end());
  out.insert(out.end(), db.begin(), db.begin() + static_cast<std::ptrdiff_t>(header));
  return out;
}

inline void put_be16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  put_be16(b, at, v >> 16);
  put_be16(b, at + 2, v & 0xFFFF);
}
inline void append_varint(Bytes& out, std::uint64_t v) {
  if (v > 0x00FFFFFFFFFFFFFFull) {
    std::uint8_t buf[9];
    buf[8] = static_cast<std::uint8_t>(v);
    v >>= 8;
    for (int i = 7; i >= 0; --i) {
      buf[i] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    out.insert(out.end(), buf, buf + 9);
    return;
  }
  std::uint8_t buf[9];
  int n = 0;
  do {
    buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(buf[i] | (i ? 0x80 : 0)));
}

// A record: header size, serial types, then the value bytes as given.
inline Bytes record(const std::vector<std::uint64_t>& types, const Bytes& body) {
  Bytes head;
  for (auto t : types) append_varint(head, t);
  Bytes out;
  append_varint(out, head.size() + 1);  // one-byte header-size varint
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A table leaf cell: payload size, rowid, then `payload` (which may be
// shorter or longer than `declared`).
inline Bytes leaf_cell(std::int64_t rowid, const Bytes& payload, std::int64_t declared = -1) {
  Bytes out;
  append_varint(out, static_cast<std::uint64_t>(declared < 0 ? static_cast<std::int64_t>(payload.size()) : declared));
  append_varint(out, static_cast<std::uint64_t>(rowid));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A database image page by page. Page 1 carries the header; every other
// page starts zeroed.
class RawDatabase {
 public:
  explicit RawDatabase(std::uint32_t page_size, std::size_t pages, std::uint8_t reserved = 0)
      : page_(page_size), bytes_(page_size * pages, 0) {
    std::memcpy(bytes_.data(), "SQLite format 3", 16);
    put_be16(bytes_, 16, page_size == 65536 ? 1 : page_size);
    bytes_[20] = reserved;
  }
  // A table leaf at page `n` (1-based, not 1) with its cells laid out from
  // the page's end; `pointers` overrides the pointer array when given.
  void leaf(std::size_t n, const std::vector<Bytes>& cells, std::vector<std::uint32_t> pointers = {},
            std::optional<std::uint32_t> count = std::nullopt) {
    const std::size_t s = (n - 1) * page_;
    bytes_[s] = 13;
    std::size_t end = page_;
    std::vector<std::uint32_t> auto_ptrs;
    for (const auto& c : cells) {
      end -= c.size();
      std::memcpy(bytes_.data() + s + end, c.data(), c.size());
      auto_ptrs.push_back(static_cast<std::uint32_t>(end));
    }
    if (pointers.empty()) pointers = auto_ptrs;
    put_be16(bytes_, s + 3, count.value_or(static_cast<std::uint32_t>(pointers.size())));
    for (std::size_t i = 0; i < pointers.size(); ++i) put_be16(bytes_, s + 8 + 2 * i, pointers[i]);
  }
  // An overflow page: next page number, then its bytes.
  void overflow(std::size_t n, std::uint32_t next, const Bytes& content) {
    const std::size_t s = (n - 1) * page_;
    put_be32(bytes_, s, next);
    std::memcpy(bytes_.data() + s + 4, content.data(), std::min<std::size_t>(content.size(), page_ - 4));
  }
  Bytes& bytes() { return bytes_; }
  std::uint32_t page_size() const { return page_; }

 private:
  std::uint32_t page_;
  Bytes bytes_;
};

}  // namespace lumora::test

namespace lumora::test {

// Hex text of big-endian doubles, for x'' literals.
// Lower-case hex of bytes, as SQL blob literals (x'...') take them.
inline std::string hex_of(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

inline std::string be_doubles_hex(std::initializer_list<double> values) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (double v : values) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 15; i >= 0; --i) out += digits[(u >> (4 * i)) & 0xF];
  }
  return out;
}

// The tables of a board under their real names, with the columns in one
// build's order (the order the shape rules expect); the pictures' table
// lacks the stored width and height, which some tests add themselves.
inline std::string board_schema_sql() {
  return "CREATE TABLE images (id INTEGER PRIMARY KEY, source_type INT, origin TEXT, source TEXT, format TEXT, "
         "checksum TEXT, data BLOB);"
         "CREATE TABLE metadata (id INTEGER PRIMARY KEY, scene_rect BLOB, application_version TEXT, "
         "view_transform BLOB);"
         "CREATE TABLE items (parent INT, id INTEGER PRIMARY KEY, name TEXT, transform BLOB, sort_order BLOB, z, "
         "opacity, locked, comment);"
         "CREATE TABLE items_images (image INT, playback_speed, id INTEGER PRIMARY KEY, playback_state, "
         "image_transform BLOB, image_bounds BLOB, playback_frame, flags);"
         "CREATE TABLE items_drawings (id INTEGER PRIMARY KEY, strokes BLOB);"
         "CREATE TABLE items_notes (text_color NOT NULL, id INTEGER PRIMARY KEY, fixed_size BLOB, "
         "background_color TEXT, text TEXT, style);"
         "CREATE TABLE items_groups (id INTEGER PRIMARY KEY, background_color TEXT, lock_mode INT);";
}

// The same tables with every column list reversed: the shape rules then
// read nothing, the names everything.
inline std::string board_schema_sql_reversed() {
  return "CREATE TABLE images (data BLOB, checksum TEXT, format TEXT, source TEXT, origin TEXT, source_type INT, "
         "id INTEGER PRIMARY KEY);"
         "CREATE TABLE metadata (view_transform BLOB, application_version TEXT, scene_rect BLOB, "
         "id INTEGER PRIMARY KEY);"
         "CREATE TABLE items (comment, locked, opacity, z, sort_order BLOB, transform BLOB, name TEXT, "
         "id INTEGER PRIMARY KEY, parent INT);"
         "CREATE TABLE items_images (flags, playback_frame, image_bounds BLOB, image_transform BLOB, playback_state, "
         "id INTEGER PRIMARY KEY, playback_speed, image INT);"
         "CREATE TABLE items_drawings (strokes BLOB, id INTEGER PRIMARY KEY);"
         "CREATE TABLE items_notes (style, text TEXT, background_color TEXT, fixed_size BLOB, id INTEGER PRIMARY KEY, "
         "text_color NOT NULL);"
         "CREATE TABLE items_groups (lock_mode INT, background_color TEXT, id INTEGER PRIMARY KEY);";
}

// Moves every table of board_schema_sql() into the reversed layout, rows
// and all, and drops the old ones (VACUUM then frees their pages).
inline std::string board_reverse_tables_sql() {
  struct T {
    const char* name;
    const char* columns;
  };
  static const T TABLES[] = {
      {"images", "id, source_type, origin, source, format, checksum, data"},
      {"metadata", "id, scene_rect, application_version, view_transform"},
      {"items", "parent, id, name, transform, sort_order, z, opacity, locked, comment"},
      {"items_images", "image, playback_speed, id, playback_state, image_transform, image_bounds, playback_frame, flags"},
      {"items_drawings", "id, strokes"},
      {"items_notes", "text_color, id, fixed_size, background_color, text, style"},
      {"items_groups", "id, background_color, lock_mode"},
  };
  std::string sql;
  for (const T& t : TABLES) sql += std::string("ALTER TABLE ") + t.name + " RENAME TO old_" + t.name + ";";
  sql += board_schema_sql_reversed();
  for (const T& t : TABLES)
    sql += std::string("INSERT INTO ") + t.name + " (" + t.columns + ") SELECT " + t.columns + " FROM old_" + t.name +
           "; DROP TABLE old_" + t.name + ";";
  return sql;
}

// An item row: parent (or NULL), transform m11 m12 m21 m22 dx dy, z, opacity.
inline std::string board_item_sql(int id, std::optional<int> parent, std::initializer_list<double> xf, double z,
                                  double opacity = 1) {
  const auto* v = xf.begin();
  return "INSERT INTO items VALUES (" + (parent ? std::to_string(*parent) : std::string("NULL")) + ", " +
         std::to_string(id) + ", 'item" + std::to_string(id) + "', x'0000" +
         be_doubles_hex({v[0], v[1], 0, v[2], v[3], 0, v[4], v[5], 1}) + "', x'01', " + std::to_string(z) + ", " +
         std::to_string(opacity) + ", 0, 0);";
}

}  // namespace lumora::test
