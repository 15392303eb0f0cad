// Our own reader of the SQLite database a board file carries: the board is
// never opened with the SQL engine (no temporary file, no SQL). Two ways in:
// a scan of every table leaf page in file order, which finds rows of any
// table (freed pages included), and a walk of each table's own b-tree from
// the schema on page 1, which gives the rows with their column names. Every
// read is bounded by the bytes there are; damage skips a page or a cell, or
// cuts a row short and marks it truncated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace lumora::pur_import {

struct SqlText {
  std::string bytes;  // in no particular encoding
  bool operator==(const SqlText&) const = default;
};
struct SqlBlob {
  std::string bytes;
  bool operator==(const SqlBlob&) const = default;
};
// monostate is NULL, and every value whose bytes are missing.
using SqlValue = std::variant<std::monostate, std::int64_t, double, SqlText, SqlBlob>;

struct RawSqliteRow {
  std::vector<SqlValue> values;  // fewer than declared when decoding stopped
  std::int64_t rowid = 0;
  // Of the cell's payload-size varint, in the database image.
  std::uint64_t cellOffset = 0;
  bool truncated = false;
};

inline constexpr std::string_view NO_DATABASE_TEXT = "not a PureRef 2.x file (no embedded SQLite database)";
inline constexpr std::string_view UNREADABLE_HEADER_TEXT = "unreadable SQLite header";

// The database bytes. A 2.x board stores its first H bytes (the board's own
// header, thumbnail included) at the end of the file, after the rest of
// the database: the image is then the file from the header string on,
// followed by the file from H up to the header string. Otherwise the image
// is the file itself, page grid at offset 0, wherever the header string is.
class DbImage {
 public:
  explicit DbImage(std::span<const std::uint8_t> whole) : first_(whole) {}
  DbImage(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second)
      : first_(first), second_(second) {}

  std::uint64_t size() const { return first_.size() + second_.size(); }
  std::uint8_t at(std::uint64_t off) const {
    return off < first_.size() ? first_[off] : second_[off - first_.size()];
  }
  // Copies [off, off + n), which must lie inside the image.
  void copy(std::uint64_t off, std::size_t n, std::uint8_t* out) const;
  void append(std::uint64_t off, std::size_t n, std::string& out) const;
  bool rotated() const { return !second_.empty(); }

 private:
  std::span<const std::uint8_t> first_;
  std::span<const std::uint8_t> second_;
};

struct DbGeometry {
  std::uint64_t pageSize = 0;  // P
  std::uint64_t usable = 0;    // U = P - reserved
  std::uint64_t maxLocal = 0;  // X
  std::uint64_t minLocal = 0;  // M
  std::uint64_t pageCount = 0;
};

struct BoardDatabase {
  DbImage image;
  DbGeometry geometry;
  std::uint64_t headerOffset = 0;  // of the header string in the file
  // Called after each row of a table whose values are left in the file
  // (read_sqlite_tables): a mapped board lets the pages just read go.
  std::function<void()> releasePages;
};

// Finds the header string (the first one from offset 0) and the image.
// Errors: NO_DATABASE_TEXT; UNREADABLE_HEADER_TEXT when its page size or
// usable size is missing or cannot describe a page (P = 0, U < 12).
// `releasePages` as in BoardDatabase, called as the search moves on.
Result<BoardDatabase, std::string> locate_sqlite_database(std::span<const std::uint8_t> file,
                                                          const std::function<void()>& releasePages = {});

// Whether a file without the header string still holds database pages at
// their places: a table leaf page whose first cell is a whole record. A 2.x
// board cut short loses the header (kept at its end) but not these; a 1.x
// board never had them.
bool has_orphaned_table_pages(std::span<const std::uint8_t> file);

// Every decodable table leaf cell of the page grid, in page order and, in a
// page, in cell pointer order. Payloads over 1 MiB keep their local part.
std::vector<RawSqliteRow> scan_sqlite_table_rows(const BoardDatabase& db);
Result<std::vector<RawSqliteRow>, std::string> scan_sqlite_table_rows(std::span<const std::uint8_t> file);

// The table leaf cell at `cell` under the scan's rules; nothing when it has
// no payload or no record header.
std::optional<RawSqliteRow> decode_table_cell(const BoardDatabase& db, std::uint64_t cell);

// The same cell read whole, with no 1 MiB limit: the overflow chain is
// walked (under the same bounds) to reach the values after a large one. A
// TEXT or BLOB value whose index is true in `leftInFile` is not copied; it
// comes back NULL, for read_sqlite_blob_column to fetch when it is wanted.
std::optional<RawSqliteRow> decode_whole_table_cell(const BoardDatabase& db, std::uint64_t cell,
                                                    const std::vector<bool>& leftInFile = {});

// Value `column` of the cell at `cellOffset` when it is a BLOB, assembled
// whole (no 1 MiB limit); nothing for every other outcome.
std::optional<std::string> read_sqlite_blob_column(const BoardDatabase& db, std::uint64_t cellOffset,
                                                   std::uint64_t column);

struct Varint {
  std::uint64_t value = 0;
  std::uint64_t next = 0;
};
// One SQLite varint; cut by `length`, the bits so far and `length` as next.
Varint read_sqlite_varint(const std::uint8_t* buf, std::uint64_t length, std::uint64_t offset);

// A Blob as it is; a Text of valid UTF-8 with every character at or below
// U+00FF as one byte per character, any other Text unchanged; else nothing.
std::optional<std::string> sql_value_to_text(const SqlValue& value);

// One table as its schema row and its own b-tree give it.
struct SqliteTable {
  std::string name;
  std::vector<std::string> columns;
  // Rows with one value per column: the rowid alias column (INTEGER
  // PRIMARY KEY, stored NULL) holds the rowid; columns a row lacks (added
  // later) are NULL.
  std::vector<RawSqliteRow> rows;
  // False when the walk met a damaged page or a page twice.
  bool complete = true;
};

// A column whose values the table read leaves in the file (names compared
// ignoring ASCII case).
struct ColumnName {
  std::string_view table;
  std::string_view column;
};

// The schema's ordinary tables with their rows, each cell read whole
// (decode_whole_table_cell); nothing when page 1 holds no readable schema.
std::optional<std::vector<SqliteTable>> read_sqlite_tables(const BoardDatabase& db,
                                                          std::span<const ColumnName> leftInFile = {});

// Column names of a CREATE TABLE statement and which one is the rowid
// alias; nothing for text that is not one, or for a WITHOUT ROWID table.
struct TableShape {
  std::vector<std::string> columns;
  std::optional<std::size_t> rowidAlias;
};
std::optional<TableShape> parse_create_table(std::string_view sql);

}  // namespace lumora::pur_import
