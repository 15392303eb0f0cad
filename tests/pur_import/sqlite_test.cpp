/*
 * Checks two ways of reading rows from SQLite files, a scan over table leaf pages and a walk
 * through the schema, and compares them where both apply. The tests first build bytes, either from
 * SQL or page by page through RawDatabase, then locate the database in them and pass the result to
 * the readers. A scanned row carries the offset of its cell, which is fed back to read one blob or
 * the whole cell again. Damaged and looping input must give cut rows or an error.
 */
#include "pur_import/sqlite.hpp"

#include <gtest/gtest.h>

#include "support/board_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::pur_import {
namespace {

using test::Bytes;

// No ids are given, so SQLite hands out 1, 2 and 3. The integers need different stored widths (-5
// one byte, 70000 three, -9000000000 six), and the 100000-byte blob spills to overflow pages even
// at page size 65536.
const std::string PICTURES_SQL =
    "CREATE TABLE pics (id INTEGER PRIMARY KEY, a INT, b REAL, source TEXT, data BLOB);"
    "INSERT INTO pics (a, b, source, data) VALUES (-5, 1.5, 'caf\xC3\xA9.png', x'0102');"
    "INSERT INTO pics (a, b, source, data) VALUES (70000, -0.25, NULL, zeroblob(3000));"
    "INSERT INTO pics (a, b, source, data) VALUES (-9000000000, 2e300, '', randomblob(100000));";

std::string blob_of(const SqlValue& v) { return std::get<SqlBlob>(v).bytes; }

// The tests tell tables apart in a scan by the number of values in a row. A row cut short by
// damage has fewer values and is left out too.
std::vector<RawSqliteRow> rows_with_width(const std::vector<RawSqliteRow>& rows, std::size_t width) {
  std::vector<RawSqliteRow> out;
  for (const auto& r : rows)
    if (r.values.size() == width) out.push_back(r);
  return out;
}

BoardDatabase locate(const Bytes& b) {
  auto db = locate_sqlite_database(b);
  EXPECT_TRUE(db) << (db ? "" : db.error());
  return std::move(db).value();
}

TEST(BoardSqlite, ScanFindsEveryRowAcrossPageSizesAndReservedBytes) {
  test::TempDir dir;
  struct Case {
    int page, reserved;
  };
  // Reserved bytes sit at the end of each page and shrink the room for cells: 512 with 32 reserved
  // leaves 480, the smallest usable size SQLite permits.
  for (const Case c : {Case{512, 0}, Case{512, 32}, Case{4096, 0}, Case{4096, 8}, Case{65536, 0}, Case{65536, 40}}) {
    SCOPED_TRACE(testing::Message() << c.page << "/" << c.reserved);
    const Bytes file = test::write_sqlite_database(dir / "b.sqlite", PICTURES_SQL, {c.page, c.reserved, true});
    const BoardDatabase db = locate(file);
    EXPECT_EQ(db.geometry.pageSize, static_cast<std::uint64_t>(c.page));
    EXPECT_EQ(db.geometry.usable, static_cast<std::uint64_t>(c.page - c.reserved));
    // Schema rows have five values as well (type, name, tbl_name, rootpage, sql), so a count of
    // exactly three also shows that the scan does not return the row describing pics.
    const auto rows = rows_with_width(scan_sqlite_table_rows(db), 5);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].rowid, 1);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0].values[0]));  // the rowid alias is stored NULL
    EXPECT_EQ(std::get<std::int64_t>(rows[0].values[1]), -5);
    EXPECT_EQ(std::get<double>(rows[0].values[2]), 1.5);
    EXPECT_EQ(std::get<SqlText>(rows[0].values[3]).bytes, "caf\xC3\xA9.png");
    EXPECT_EQ(blob_of(rows[0].values[4]), std::string("\x01\x02"));
    EXPECT_EQ(std::get<std::int64_t>(rows[1].values[1]), 70000);
    EXPECT_EQ(blob_of(rows[1].values[4]), std::string(3000, '\0'));
    EXPECT_EQ(std::get<std::int64_t>(rows[2].values[1]), -9000000000);
    EXPECT_EQ(std::get<double>(rows[2].values[2]), 2e300);
    EXPECT_EQ(blob_of(rows[2].values[4]).size(), 100000u);
    for (const auto& r : rows) EXPECT_FALSE(r.truncated);
    // The blob read again matches the scan's copy.
    EXPECT_EQ(read_sqlite_blob_column(db, rows[2].cellOffset, 4), blob_of(rows[2].values[4]));
    // A column that is no blob, an index beyond 0 to 4 and an offset one past the last byte must
    // all give no result, not an empty blob.
    EXPECT_FALSE(read_sqlite_blob_column(db, rows[2].cellOffset, 3));  // a text
    EXPECT_FALSE(read_sqlite_blob_column(db, rows[2].cellOffset, 5));  // past the record
    EXPECT_FALSE(read_sqlite_blob_column(db, file.size(), 4));

    // The schema way gives the same rows with the alias filled.
    const auto tables = read_sqlite_tables(db);
    ASSERT_TRUE(tables);
    ASSERT_EQ(tables->size(), 1u);
    EXPECT_EQ((*tables)[0].name, "pics");
    EXPECT_EQ((*tables)[0].columns, (std::vector<std::string>{"id", "a", "b", "source", "data"}));
    ASSERT_EQ((*tables)[0].rows.size(), 3u);
    EXPECT_TRUE((*tables)[0].complete);
    for (std::size_t i = 0; i < 3; ++i) {
      // The scan left this column NULL; the schema walk must put the rowid there, so index 0 gives
      // 1 and index 2 gives 3.
      EXPECT_EQ(std::get<std::int64_t>((*tables)[0].rows[i].values[0]), static_cast<std::int64_t>(i + 1));
      EXPECT_EQ((*tables)[0].rows[i].values[4], rows[i].values[4]);
    }
  }
}

TEST(BoardSqlite, LargeBlobKeepsItsLocalPartUntilReadAgain) {
  test::TempDir dir;
  const Bytes file = test::write_sqlite_database(
      dir / "b.sqlite", "CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB); INSERT INTO t (data) VALUES (randomblob(2000000));");
  const BoardDatabase db = locate(file);
  const auto rows = rows_with_width(scan_sqlite_table_rows(db), 2);
  ASSERT_EQ(rows.size(), 1u);
  // The 100000-byte blob came back whole in the test above, this one does not: the scan keeps the
  // part held in the leaf cell and sets truncated, and cellOffset is the way back to the rest.
  EXPECT_TRUE(rows[0].truncated);
  EXPECT_LT(blob_of(rows[0].values[1]).size(), 4096u);
  const auto whole = read_sqlite_blob_column(db, rows[0].cellOffset, 1);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 2000000u);
  // This needs a local part of at least 100 bytes; with fewer, the right-hand substr would be
  // shorter and the comparison would fail.
  EXPECT_EQ(whole->substr(0, 100), blob_of(rows[0].values[1]).substr(0, 100));
  // Read whole, the cell gives the value entire and untruncated.
  const auto cell = decode_whole_table_cell(db, rows[0].cellOffset);
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->truncated);
  EXPECT_EQ(blob_of(cell->values[1]), *whole);
}

// Eight tables written in the order a board creates them, each with its
// columns in its own order; 512-byte pages put the schema and the bigger
// tables on interior pages.
const std::string BOARD_SQL = [] {
  // The layout test picks tables by position (items is 2, items_images 3, items_notes 5), so the
  // order of these statements matters. It also counts items rows by their four values, a width no
  // other table here has.
  std::string sql =
      "CREATE TABLE images (id INTEGER PRIMARY KEY, hash TEXT, data BLOB);"
      "CREATE TABLE metadata (key TEXT, value TEXT);"
      "CREATE TABLE items (z REAL, name TEXT, id INTEGER PRIMARY KEY, parent INT);"
      "CREATE TABLE items_images (image_id INT, id INTEGER, PRIMARY KEY (id));"
      "CREATE TABLE items_drawings (id INTEGER PRIMARY KEY, strokes BLOB);"
      "CREATE TABLE items_notes (\"text\" TEXT, [id] INTEGER PRIMARY KEY /* note */, size BLOB);"
      "CREATE TABLE items_groups (id INTEGER PRIMARY KEY, `color` TEXT DEFAULT '#fff', flags INT NOT NULL DEFAULT 0);";
  for (int i = 1; i <= 60; ++i)
    sql += "INSERT INTO items (z, name, parent) VALUES (" + std::to_string(i) + ".5, 'item " + std::to_string(i) +
           "', NULL);";
  // The blobs run from 700 to 3500 bytes. A 512-byte page keeps at most 477 payload bytes in a
  // leaf cell, so all five overflow there, while with 4096-byte pages all five stay in the leaf.
  for (int i = 1; i <= 5; ++i)
    sql += "INSERT INTO images (hash, data) VALUES ('h" + std::to_string(i) + "', randomblob(" +
           std::to_string(i * 700) + "));";
  sql += "INSERT INTO items_notes (\"text\", size) VALUES ('hello', x'00');";
  sql += "INSERT INTO items_groups (color) VALUES ('#00ff00');";
  return sql;
}();

// Gives one string to compare: 60 complete rows of items read "items:60 ", and an incomplete table
// shows as "items:60! ".
std::string table_summary(const std::vector<SqliteTable>& tables) {
  std::string out;
  for (const auto& t : tables) out += t.name + ":" + std::to_string(t.rows.size()) + (t.complete ? "" : "!") + " ";
  return out;
}

TEST(BoardSqlite, BoardLayoutsReadTheSameTables) {
  test::TempDir dir;
  for (int page : {512, 4096}) {
    SCOPED_TRACE(page);
    const Bytes db_bytes = test::write_sqlite_database(dir / "b.sqlite", BOARD_SQL, {page, 0, true});
    const std::string want = table_summary(*read_sqlite_tables(locate(db_bytes)));
    // The literal pins the reference taken from the plain layout, so a mistake shared by all
    // layouts cannot pass as agreement.
    EXPECT_EQ(want, "images:5 metadata:0 items:60 items_images:0 items_drawings:0 items_notes:1 items_groups:1 ");

    Bytes copied_header = db_bytes;  // header string copied to 300, the original blanked
    std::memcpy(copied_header.data() + 300, db_bytes.data(), 100);
    // Just the 16-byte string is cleared. The page size and the other header fields at 16 to 99
    // stay, so it is the string that decides where the database is found.
    std::fill(copied_header.begin(), copied_header.begin() + 16, 0);

    struct Layout {
      const char* name;
      Bytes bytes;
      bool rotated;
    };
    const Layout layouts[] = {
        {"1.x, no header", db_bytes, false},
        {"16-byte header", test::board_2x(db_bytes, 16), true},
        {"header over two pages", test::board_2x(db_bytes, 5000), true},
        {"header string only at 300", copied_header, false},
    };
    for (const auto& l : layouts) {
      SCOPED_TRACE(l.name);
      const BoardDatabase db = locate(l.bytes);
      EXPECT_EQ(db.image.rotated(), l.rotated);
      // The scan finds every item row, whichever layout.
      std::size_t items = 0;
      // The text check looks at the name column. An exact 60 also rules out rows found twice.
      for (const auto& r : scan_sqlite_table_rows(db))
        if (r.values.size() == 4 && std::holds_alternative<SqlText>(r.values[1])) ++items;
      EXPECT_EQ(items, 60u);
      // This layout is held to the scan alone. The std::string makes it a comparison of text, so
      // the literal must stay equal to the label in layouts.
      if (l.name != std::string("header string only at 300")) {
        const auto tables = read_sqlite_tables(db);
        ASSERT_TRUE(tables);
        EXPECT_EQ(table_summary(*tables), want);
        const auto& items_table = (*tables)[2];
        EXPECT_EQ(items_table.columns, (std::vector<std::string>{"z", "name", "id", "parent"}));
        // The INSERT gave no id, so 60 can come only from the rowid, placed at the alias's own
        // position, third in this table.
        EXPECT_EQ(std::get<std::int64_t>(items_table.rows[59].values[2]), 60);
        EXPECT_EQ(std::get<SqlText>(items_table.rows[59].values[1]).bytes, "item 60");
        // PRIMARY KEY (id) is a table constraint and must not be taken for a third column.
        EXPECT_EQ((*tables)[3].columns, (std::vector<std::string>{"image_id", "id"}));
        EXPECT_EQ((*tables)[5].columns, (std::vector<std::string>{"text", "id", "size"}));
        EXPECT_EQ(std::get<std::int64_t>((*tables)[5].rows[0].values[1]), 1);
      }
    }
  }
}

TEST(BoardSqlite, DroppedTableLeavesStaleRowsForTheScanOnly) {
  test::TempDir dir;
  // With secure_delete off, SQLite leaves the content of freed pages in the file instead of
  // overwriting it with zeros; without that there would be nothing stale to find.
  std::string sql = "PRAGMA secure_delete = OFF; CREATE TABLE keep (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO keep (v) VALUES ('kept');"
                    "CREATE TABLE gone (id INTEGER PRIMARY KEY, v TEXT);";
  // The texts are 11 to 13 bytes long, so 200 rows take more than 2200 bytes and spread over
  // several 512-byte pages, which the DROP then frees.
  for (int i = 0; i < 200; ++i) sql += "INSERT INTO gone (v) VALUES ('stale row " + std::to_string(i) + "');";
  sql += "DROP TABLE gone;";
  const Bytes file = test::write_sqlite_database(dir / "b.sqlite", sql, {512, 0, false});
  const BoardDatabase db = locate(file);
  std::size_t stale = 0;
  for (const auto& r : scan_sqlite_table_rows(db))
    if (r.values.size() == 2 && std::get_if<SqlText>(&r.values[1]) &&
        std::get<SqlText>(r.values[1]).bytes.rfind("stale row", 0) == 0)
      ++stale;
  // No exact count is asked for, since SQLite may reuse some freed pages for its own bookkeeping.
  EXPECT_GT(stale, 0u);
  const auto tables = read_sqlite_tables(db);
  ASSERT_TRUE(tables);
  EXPECT_EQ(table_summary(*tables), "keep:1 ");
}

TEST(BoardSqlite, HeaderErrors) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view text;
  };
  // Copying 16 bytes takes the 15 characters and the terminating zero, which belongs to the header
  // string. The page size is big-endian at offset 16, the reserved count at 20.
  auto header = [](std::uint32_t page, std::uint8_t reserved, std::size_t size) {
    Bytes b(size, 0);
    std::memcpy(b.data(), "SQLite format 3", 16);
    test::put_be16(b, 16, page);
    b[20] = reserved;
    return b;
  };
  Bytes only_string(16, 0);
  std::memcpy(only_string.data(), "SQLite format 3", 16);
  // Two messages are told apart: input without the full 16-byte string holds no database, while a
  // string followed by unusable fields is an unreadable header. Page size 256 with 250 reserved
  // leaves 6 usable bytes.
  const Case cases[] = {
      {"short", Bytes(15, 'S'), NO_DATABASE_TEXT},
      {"no string", Bytes(5000, 'x'), NO_DATABASE_TEXT},
      {"16 bytes", only_string, UNREADABLE_HEADER_TEXT},
      {"page size 0", header(0, 0, 4096), UNREADABLE_HEADER_TEXT},
      {"usable below 12", header(256, 250, 4096), UNREADABLE_HEADER_TEXT},
  };
  for (const auto& c : cases) {
    auto r = scan_sqlite_table_rows(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
  }
  // A stored page size of 1 means 65536, which 16 bits cannot hold. The header's page count is
  // zero here, so the 2 comes from the file size, 131072 / 65536.
  const BoardDatabase big = locate(header(1, 0, 65536 * 2));
  EXPECT_EQ(big.geometry.pageSize, 65536u);
  EXPECT_EQ(big.geometry.pageCount, 2u);
}

TEST(BoardSqlite, DamagedPagesSkipCellsOrCutRows) {
  using test::record;
  using test::leaf_cell;
  const std::uint32_t P = 512;
  test::RawDatabase raw(P, 5);
  // An odd serial type from 13 up is a text of (type - 13) / 2 bytes, so 19 means 3.
  const Bytes text_row = record({13 + 2 * 3}, {'a', 'b', 'c'});
  // Page 2: a good cell, the same cell twice, pointers out of range.
  raw.leaf(2, {leaf_cell(7, text_row)});
  // The cell takes 7 bytes (payload size, rowid and a 5-byte record) and ends at the page end, so
  // it starts at 505.
  const std::uint32_t good = P - static_cast<std::uint32_t>(leaf_cell(7, text_row).size());
  // 3 points into the page's own header, P is one past its last byte and 0xFFFF lies far outside;
  // the two good pointers each yield a row.
  raw.leaf(2, {leaf_cell(7, text_row)}, {good, good, 3, P, 0xFFFF});
  // Page 3: more cells than half a page can hold.
  raw.leaf(3, {leaf_cell(1, text_row)}, {}, P / 2 + 1);
  // Page 4: a text declared longer than the payload, a real and an integer
  // with bytes missing, a zero payload size, a record header past its end.
  raw.leaf(4, {leaf_cell(1, record({13 + 2 * 10, 1}, {'x', 'y'})),
               leaf_cell(2, record({1, 7, 1}, {5, 1, 2})),
               leaf_cell(3, record({4, 1}, {9}), 4),
               leaf_cell(4, {}, 0),
               leaf_cell(5, {50, 1})});
  auto db = locate_sqlite_database(raw.bytes());
  ASSERT_TRUE(db);
  const auto rows = scan_sqlite_table_rows(*db);
  std::vector<std::int64_t> rowids;
  for (const auto& r : rows) rowids.push_back(r.rowid);
  // Page 3 gives nothing, so the 1 is from page 4, whose cells 4 and 5 are dropped: one has no
  // payload, the other claims a 50-byte record header in a 2-byte payload.
  EXPECT_EQ(rowids, (std::vector<std::int64_t>{7, 7, 1, 2, 3}));
  EXPECT_EQ(rows[0].values, (std::vector<SqlValue>{SqlText{"abc"}}));
  EXPECT_EQ(rows[1].values, rows[0].values);
  // Cut text: the rest of the record is gone.
  EXPECT_EQ(rows[2].values, (std::vector<SqlValue>{SqlText{"xy"}}));
  EXPECT_TRUE(rows[2].truncated);
  // Missing real ends the row; a missing integer is NULL and decoding goes on.
  EXPECT_EQ(rows[3].values, (std::vector<SqlValue>{std::int64_t{5}, std::monostate{}}));
  EXPECT_TRUE(rows[3].truncated);
  // The 4-byte integer finds one byte left and becomes NULL without consuming it, so the 1-byte
  // integer after it still reads 9.
  EXPECT_EQ(rows[4].values, (std::vector<SqlValue>{std::monostate{}, std::int64_t{9}}));
}

TEST(BoardSqlite, OverflowLoopsAndPagesPastTheEndStopTheChain) {
  using test::record;
  const std::uint32_t P = 512;
  test::RawDatabase raw(P, 6);
  const BoardDatabase geometry_only = locate(raw.bytes());
  const std::uint64_t S = 3000;
  const std::uint64_t M = geometry_only.geometry.minLocal;
  const std::uint64_t X = geometry_only.geometry.maxLocal;
  // SQLite's rule for how much of a long payload stays in the leaf. With M 39 and X 477, K is 39 +
  // 2961 % 508 = 460, leaving 2540 bytes, exactly five overflow pages.
  std::uint64_t K = M + (S - M) % (P - 4);
  if (K > X) K = M;
  // Payload: a record of one blob filling it, local part then page 3.
  Bytes payload = record({12 + 2 * (S - 3)}, Bytes(S - 3, 'q'));
  ASSERT_EQ(payload.size(), S);
  // The cell declares all 3000 bytes but holds the first 460; the four bytes added after them name
  // the first overflow page.
  Bytes cell = test::leaf_cell(1, Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(K)),
                               static_cast<std::int64_t>(S));
  cell.resize(cell.size() + 4);
  test::put_be32(cell, cell.size() - 4, 3);
  raw.leaf(2, {cell});
  raw.overflow(3, 4, Bytes(P - 4, 'q'));
  raw.overflow(4, 3, Bytes(P - 4, 'q'));  // back to 3
  const BoardDatabase db = locate(raw.bytes());
  auto rows = scan_sqlite_table_rows(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].truncated);
  // Pages 3 and 4 are read once each, then the link back to 3 ends the chain: 457 + 2 * 508 = 1473
  // of the 2997 bytes.
  EXPECT_EQ(blob_of(rows[0].values[0]).size(), K - 3 + 2 * (P - 4));
  auto again = read_sqlite_blob_column(db, rows[0].cellOffset, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), K - 3 + 2 * (P - 4));
  // Read whole, the loop ends the chain the same way; a value left in the
  // file is not copied at all.
  for (const bool left : {false, true}) {
    const auto whole = decode_whole_table_cell(db, rows[0].cellOffset, {left});
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->truncated);
    ASSERT_EQ(whole->values.size(), 1u);
    if (left)
      EXPECT_TRUE(std::holds_alternative<std::monostate>(whole->values[0]));
    else
      EXPECT_EQ(blob_of(whole->values[0]).size(), K - 3 + 2 * (P - 4));
  }

  // The chain's next page lies past the end of the file.
  raw.overflow(4, 99, Bytes(P - 4, 'q'));
  rows = scan_sqlite_table_rows(raw.bytes()).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].truncated);
  EXPECT_EQ(blob_of(rows[0].values[0]).size(), K - 3 + 2 * (P - 4));
}

TEST(BoardSqlite, VarintsAndText) {
  const std::uint8_t cut[] = {0x81, 0x82};
  const Varint v = read_sqlite_varint(cut, 2, 0);
  // Both bytes carry the continuation bit, so the input ends before the varint does; the bits read
  // so far still count, 128 + 2 = 130.
  EXPECT_EQ(v.value, (1u << 7) | 2u);
  EXPECT_EQ(v.next, 2u);
  const std::uint8_t nine[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Eight bytes give 7 bits each and the ninth all 8, together 64.
  EXPECT_EQ(read_sqlite_varint(nine, 9, 0).value, ~std::uint64_t{0});
  EXPECT_EQ(read_sqlite_varint(nine, 9, 9).next, 9u);

  // U+00E9 fits in one byte and comes out as that byte; U+20AC in the next check does not, so its
  // UTF-8 bytes stay.
  EXPECT_EQ(sql_value_to_text(SqlText{"\xC3\xA9"}), std::string("\xE9"));
  EXPECT_EQ(sql_value_to_text(SqlText{"\xE2\x82\xAC"}), std::string("\xE2\x82\xAC"));
  EXPECT_EQ(sql_value_to_text(SqlText{"\xE9t\xE9"}), std::string("\xE9t\xE9"));  // not UTF-8: as stored
  EXPECT_EQ(sql_value_to_text(SqlBlob{"\x00\x01"}), std::string("\x00\x01"));
  EXPECT_EQ(sql_value_to_text(SqlText{""}), std::string());
  EXPECT_FALSE(sql_value_to_text(std::int64_t{3}));
  EXPECT_FALSE(sql_value_to_text(std::monostate{}));
}

TEST(BoardSqlite, CreateTableShapes) {
  struct Case {
    std::string sql;
    std::vector<std::string> columns;
    std::optional<std::size_t> alias;
  };
  // SQLite aliases the rowid only for the exact type INTEGER, so "int primary key" has none, nor
  // does the inline form with DESC. Commas inside quotes or parentheses must not split columns.
  const Case cases[] = {
      {"CREATE TABLE t (a TEXT, id INTEGER PRIMARY KEY AUTOINCREMENT)", {"a", "id"}, 1},
      {"CREATE TABLE IF NOT EXISTS \"x y\" (\"a\"\"b\" BLOB, c, d INTEGER PRIMARY KEY DESC)", {"a\"b", "c", "d"}, {}},
      {"create table t(k int primary key, v)", {"k", "v"}, {}},
      {"CREATE TABLE t (id INTEGER, v TEXT, CONSTRAINT pk PRIMARY KEY (id), CHECK (v <> ','))", {"id", "v"}, 0},
      {"CREATE TABLE t (v DECIMAL(10, 2) NOT NULL, w VARCHAR(3))", {"v", "w"}, {}},
  };
  for (const auto& c : cases) {
    auto shape = parse_create_table(c.sql);
    ASSERT_TRUE(shape) << c.sql;
    EXPECT_EQ(shape->columns, c.columns) << c.sql;
    EXPECT_EQ(shape->rowidAlias, c.alias) << c.sql;
  }
  // Refused are a table without rowids, one with no column list, a statement that makes no table
  // and an unclosed list.
  EXPECT_FALSE(parse_create_table("CREATE TABLE t (a, b) WITHOUT ROWID"));
  EXPECT_FALSE(parse_create_table("CREATE TABLE t AS SELECT 1"));
  EXPECT_FALSE(parse_create_table("CREATE INDEX i ON t (a)"));
  EXPECT_FALSE(parse_create_table("CREATE TABLE t (a"));
}

}  // namespace
}  // namespace lumora::pur_import

namespace lumora::pur_import {
namespace {

// The search goes slice by slice (8 MiB); a header string across a slice
// edge is still the one found, and each slice is let go.
TEST(BoardSqlite, HeaderSearchAcrossSlices) {
  const std::size_t slice = 8u << 20;
  // The string has 5 bytes before the edge and 11 after it, then ends right at the edge, then
  // starts on it. In the second case the page size already lies in the next slice.
  for (const std::size_t at : {slice - 5, slice - 16, slice}) {
    SCOPED_TRACE(at);
    test::Bytes file(slice + 4096, 0);
    std::memcpy(file.data() + at, "SQLite format 3", 16);
    test::put_be16(file, at + 16, 512);
    int released = 0;
    auto db = locate_sqlite_database(file, [&] { ++released; });
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(db->headerOffset, at);
    EXPECT_GE(released, 1);
  }
}

}  // namespace
}  // namespace lumora::pur_import
