/*
 * Tests how the SQLite bytes of a board turn into a scene: its view, its items in z order and its
 * picture records. Most tests write SQL to a temporary database and pass the file's bytes to
 * build_pur_scene, while some hand over rows built by hand. Rows can be read in two ways, by table
 * and column names or by the shape of their values, and several tests compare the two. A picture
 * record holds a cell offset and a column number in place of the bytes, and tests use these to
 * read the blob back from the located database.
 */
#include "pur_import/scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/board_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::pur_import {
namespace {

using test::board_item_sql;
using test::be_doubles_hex;

// All pictures of the sample board share this checksum, so they can be told apart by id but not by
// hash.
const std::string HASH(32, 'h');

// The board most tests here share. Its ids, z values and deliberately odd rows are what the
// expectations refer to, so a change here shows up in several tests.
std::string sample_board_sql() {
  std::string sql = test::board_schema_sql();
  // With NULL for the integer primary key SQLite numbers the rows 1, 2, 3 and keeps the id as the
  // rowid, not in the record. The reader has to take it from there.
  sql += "INSERT INTO images VALUES (NULL, 1, 0, '/pics/a.png', 'PNG', '" + HASH + "', x'89504e47');";
  // A source of spaces alone counts as no source.
  sql += "INSERT INTO images VALUES (NULL, 1, 0, '  ', 'webp', '" + HASH + "', x'00');";
  sql += "INSERT INTO images VALUES (NULL, 1, 0, NULL, 'WEBP ', '" + HASH + "', x'00');";  // the bytes decide
  // Item 1 has the highest z, 2, and so comes last in the scene although it is inserted first.
  sql += board_item_sql(1, std::nullopt, {1, 0, 0, 1, 10, 20}, 2);
  // Nine doubles form a 3 by 3 matrix whose last row holds the offset. The scene keeps six of
  // them: 1, 0, 0, 1, -50, -40.
  sql += "INSERT INTO items_images VALUES (1, 0, 1, 0, x'" + be_doubles_hex({1, 0, 0, 0, 1, 0, -50, -40, 1}) +
         "', x'', 0, 0);";
  // Names item 4 as parent before that item is inserted, so the join can't depend on row order.
  sql += board_item_sql(2, 4, {2, 0, 0, 2, 0, 0}, 1);
  // The blob holds width and height. A width of -1 stands for none, so the scene has just the
  // height, 250.
  sql += "INSERT INTO items_notes VALUES (0, 2, x'" + be_doubles_hex({-1, 250}) + "', '#80ff0000', '<p>hi</p>', 0);";
  // Has the same z as item 2, so the order of the two falls back to their ids.
  sql += board_item_sql(3, std::nullopt, {1, 0, 0, 1, 0, 0}, 1);
  sql += "INSERT INTO items_drawings VALUES (3, x'0102');";
  sql += board_item_sql(4, std::nullopt, {1, 0, 0, 1, 0, 0}, -1, 0.5);
  sql += "INSERT INTO items_groups VALUES (4, ' #00ff00 ', 0);";
  // An item row without a kind row, and a kind row without an item row.
  sql += board_item_sql(5, std::nullopt, {1, 0, 0, 1, 0, 0}, 0);
  sql += "INSERT INTO items_groups VALUES (9, NULL, 0);";
  // A note with empty text: neither a note nor a view.
  sql += board_item_sql(6, std::nullopt, {1, 0, 0, 1, 0, 0}, 0);
  sql += "INSERT INTO items_notes VALUES (0, 6, x'', NULL, '', 0);";
  sql += "INSERT INTO metadata VALUES (1, x'" + be_doubles_hex({1, 1, 1, 500}) + "', 'a.b', 0);";  // w = 1: no view
  // The extra ff byte in front of the four doubles must be skipped to reach x = -100. This is the
  // first usable view, and the row after it, with x = 0, must not replace it.
  sql += "INSERT INTO metadata VALUES (2, x'ff" + be_doubles_hex({-100, 50, 800, 600}) + "', 'v.1', 0);";
  sql += "INSERT INTO metadata VALUES (3, x'" + be_doubles_hex({0, 0, 10, 10}) + "', 'v.2', 0);";
  return sql;
}

// Reads the sample board at several page sizes, both as a bare database and in the board_2x form,
// where the database first has to be located inside the file.
TEST(BoardScene, RowsJoinIntoItemsByZ) {
  test::TempDir dir;
  // 512 and 65536 are the smallest and largest page sizes SQLite allows, and 4096 is its usual
  // one.
  for (int page : {512, 4096, 65536}) {
    SCOPED_TRACE(page);
    const auto db = test::write_sqlite_database(dir / "b.sqlite", sample_board_sql(), {page, 0, true});
    for (const auto& file : {db, test::board_2x(db, 300)}) {
      const PurScene scene = build_pur_scene(file).value();
      ASSERT_TRUE(scene.view);
      EXPECT_EQ(scene.view->x, -100);
      EXPECT_EQ(scene.view->height, 600);
      // Any format text is taken ("WEBP " too): the bytes decide.
      ASSERT_EQ(scene.images.size(), 3u);
      EXPECT_EQ(scene.images.at(1).format, "PNG");
      EXPECT_EQ(scene.images.at(1).source, "/pics/a.png");
      // Picture 2 has the blank source, which reads as missing and not as an empty string.
      EXPECT_FALSE(scene.images.at(2).source);
      EXPECT_EQ(scene.images.at(2).format, "webp");

      std::vector<std::int64_t> order;
      for (const auto& i : scene.items) order.push_back(i.id);
      EXPECT_EQ(order, (std::vector<std::int64_t>{4, 2, 3, 1}));  // z -1, 1, 1 (by id), 2

      const PurItem& group = scene.items[0];
      // The color keeps its surrounding spaces; the scene doesn't trim it.
      EXPECT_EQ(std::get<PurGroupItem>(group.kind).color, " #00ff00 ");
      EXPECT_EQ(group.opacity, 0.5);
      // An item without a parent reads as -1.
      EXPECT_EQ(group.parentId, -1);

      const PurItem& note = scene.items[1];
      EXPECT_EQ(note.parentId, 4);
      EXPECT_EQ(note.transform, (PurTransform{2, 0, 0, 2, 0, 0}));
      const auto& text = std::get<PurTextItem>(note.kind);
      EXPECT_EQ(text.html, "<p>hi</p>");
      EXPECT_FALSE(text.width);
      EXPECT_EQ(text.height, 250);
      EXPECT_EQ(text.backgroundColor, "#80ff0000");

      EXPECT_EQ(std::get<PurDrawingItem>(scene.items[2].kind).strokeData, std::string("\x01\x02"));
      const PurItem& image = scene.items[3];
      EXPECT_EQ(image.name, "item1");
      EXPECT_EQ(image.transform, (PurTransform{1, 0, 0, 1, 10, 20}));
      const auto& img = std::get<PurImageItem>(image.kind);
      EXPECT_EQ(img.imageId, 1);
      EXPECT_EQ(img.innerTransform, (PurTransform{1, 0, 0, 1, -50, -40}));
      EXPECT_TRUE(img.clipPath.empty());
      // Column 6, counted from 0, is the picture data in the shared schema. The four bytes 89 50
      // 4e 47 from the INSERT are "\x89PNG". The offset counts within the located database, not
      // within the whole file.
      EXPECT_EQ(read_sqlite_blob_column(locate_sqlite_database(file).value(), scene.images.at(1).cellOffset, 6),
                std::string("\x89PNG"));
    }
  }
}

TEST(BoardScene, EmptyAndMissingDatabases) {
  test::TempDir dir;
  const auto empty = test::write_sqlite_database(dir / "e.sqlite", "PRAGMA user_version = 1;");
  const PurScene scene = build_pur_scene(empty).value();
  EXPECT_FALSE(scene.view);
  EXPECT_TRUE(scene.items.empty());
  EXPECT_TRUE(scene.images.empty());
  const std::vector<std::uint8_t> not_a_board(100, 'x');
  EXPECT_EQ(build_pur_scene(not_a_board).error(), NO_DATABASE_TEXT);
}

TEST(BoardScene, ValueRules) {
  EXPECT_EQ(nonblank_text_column(nullptr), std::nullopt);
  // Text of blanks and a blob both count as no text. A byte that is not valid UTF-8 doesn't drop
  // the text: it is replaced by U+FFFD, whose encoding is EF BF BD.
  const SqlValue blank = SqlText{" \t"}, bad = SqlText{"a\xff"}, blob = SqlBlob{"x"};
  EXPECT_FALSE(nonblank_text_column(&blank));
  EXPECT_FALSE(nonblank_text_column(&blob));
  EXPECT_EQ(nonblank_text_column(&bad), "a\xEF\xBF\xBD");

  // A 9-value row with an Integer at value 1 is no item; z from text is 0.
  RawSqliteRow not_item{{std::monostate{}, std::int64_t{1}, SqlText{"n"}, SqlBlob{std::string(9, 'x')}, SqlBlob{"e"},
                         std::int64_t{3}, std::monostate{}, std::monostate{}, std::monostate{}},
                        1, 0, false};
  RawSqliteRow item = not_item;
  item.values[1] = std::monostate{};
  item.values[5] = SqlText{"3"};
  // Group and image both carry rowid 1, the id of the item, so both claim it and the reader has to
  // choose.
  RawSqliteRow group{{std::monostate{}, std::monostate{}, std::int64_t{0}}, 1, 0, false};
  // The first value, 7, is the picture's id. The item's id at value 2 is null, as SQLite stores an
  // integer primary key, so it comes from the rowid, 1.
  RawSqliteRow image{{std::int64_t{7}, std::monostate{}, std::monostate{}, std::monostate{}, SqlBlob{"i"}, SqlBlob{""},
                      std::monostate{}, std::monostate{}},
                     1, 0, false};
  const PurScene scene = build_pur_scene(std::vector<RawSqliteRow>{not_item, item, group, image});
  // One item is left: the row with an integer at value 1 is dropped, even though its rowid is the
  // same.
  ASSERT_EQ(scene.items.size(), 1u);
  EXPECT_EQ(scene.items[0].z, 0);
  EXPECT_EQ(scene.items[0].opacity, 1);
  // The transform blob is nine bytes long, which is no whole number of doubles, so the item has no
  // transform.
  EXPECT_FALSE(scene.items[0].transform);
  EXPECT_TRUE(std::holds_alternative<PurImageItem>(scene.items[0].kind));  // image wins over group
  EXPECT_EQ(std::get<PurImageItem>(scene.items[0].kind).imageId, 7);
}


// What a scene holds, as text, for comparing two readings of one board.
std::string scene_summary(const PurScene& scene, bool with_images = true) {
  std::ostringstream out;
  if (scene.view) out << "view " << scene.view->x << ' ' << scene.view->y << ' ' << scene.view->width << '\n';
  for (const auto& i : scene.items) {
    out << i.id << " p" << i.parentId << " n" << i.name.value_or("-") << " z" << i.z << " o" << i.opacity;
    if (i.transform) out << " t" << i.transform->m11 << ',' << i.transform->dx << ',' << i.transform->dy;
    if (const auto* img = std::get_if<PurImageItem>(&i.kind))
      out << " image " << img->imageId << ' ' << img->clipPath.size() << (img->innerTransform ? " inner" : "");
    // Prints -1 for a missing width or height, the value the board itself uses for none.
    if (const auto* t = std::get_if<PurTextItem>(&i.kind))
      out << " text " << t->html << ' ' << t->width.value_or(-1) << ' ' << t->height.value_or(-1) << ' '
          << t->backgroundColor.value_or("-");
    if (const auto* d = std::get_if<PurDrawingItem>(&i.kind)) out << " drawing " << d->strokeData.size();
    if (const auto* g = std::get_if<PurGroupItem>(&i.kind)) out << " group " << g->color.value_or("-");
    out << '\n';
  }
  if (with_images)
    for (const auto& [id, d] : scene.images)
      out << "img " << id << ' ' << d.format << ' ' << d.hash << ' ' << d.source.value_or("-") << ' ' << d.linked
          << '\n';
  return out.str();
}

// Reads the same board by names and by shapes and expects one result. The shared schema has its
// columns in the order the shape reading expects, so both must succeed.
TEST(BoardScene, NamesAndShapesGiveOneScene) {
  test::TempDir dir;
  for (int page : {512, 4096, 65536}) {
    SCOPED_TRACE(page);
    const auto db = test::write_sqlite_database(dir / "b.sqlite", sample_board_sql(), {page, 8, true});
    const auto located = locate_sqlite_database(db).value();
    const auto tables = read_sqlite_tables(located);
    ASSERT_TRUE(tables);
    const auto named = build_pur_scene_by_name(*tables);
    ASSERT_TRUE(named);
    const PurScene shaped = build_pur_scene(scan_sqlite_table_rows(located));
    EXPECT_EQ(scene_summary(*named, false), scene_summary(shaped, false));
    // Any format text is taken both ways, the bytes deciding the type.
    EXPECT_EQ(scene_summary(*named, true), scene_summary(shaped, true));
    ASSERT_EQ(named->images.size(), 3u);
    EXPECT_EQ(named->images.at(3).format, "WEBP ");
    // Equal offsets mean that both readings point at the same stored record, which the summary
    // doesn't show.
    EXPECT_EQ(named->images.at(1).cellOffset, shaped.images.at(1).cellOffset);
    EXPECT_EQ(named->images.at(1).dataColumn, 6u);
  }
}

TEST(BoardScene, ColumnsInAnotherOrderAreReadByName) {
  test::TempDir dir;
  const auto plain = test::write_sqlite_database(dir / "a.sqlite", sample_board_sql());
  // Appends statements that rebuild the tables with their columns in reverse order, leaving the
  // content as it was.
  const auto reversed =
      test::write_sqlite_database(dir / "b.sqlite", sample_board_sql() + test::board_reverse_tables_sql());
  // 0 stands for the bare database; the other two wrap it with a smaller and a larger header, so
  // locating it is covered as well.
  for (std::size_t header : {std::size_t{0}, std::size_t{300}, std::size_t{5000}}) {
    SCOPED_TRACE(header);
    const auto board = header ? test::board_2x(reversed, header) : reversed;
    const PurScene scene = build_pur_scene(board).value();
    EXPECT_EQ(scene_summary(scene, false), scene_summary(build_pur_scene(plain).value(), false));
    ASSERT_EQ(scene.items.size(), 4u);
    // Data sits first in the reversed picture table.
    const auto located = locate_sqlite_database(board).value();
    EXPECT_EQ(scene.images.at(1).dataColumn, 0u);
    EXPECT_EQ(read_sqlite_blob_column(located, scene.images.at(1).cellOffset, scene.images.at(1).dataColumn),
              std::string("\x89PNG"));
    // By shape alone the reversed board reads as empty.
    EXPECT_TRUE(build_pur_scene(scan_sqlite_table_rows(located)).items.empty());
  }
}

TEST(BoardScene, UnknownColumnNamesFallBackToShapes) {
  test::TempDir dir;
  std::string sql = sample_board_sql();
  // Runs after the inserts, so the values stay put and one name changes. That is enough for the
  // reading by names to give no result at all, and build_pur_scene then uses shapes, which don't
  // look at names.
  sql += "ALTER TABLE items RENAME COLUMN transform TO xf;";
  const auto db = test::write_sqlite_database(dir / "b.sqlite", sql);
  const auto located = locate_sqlite_database(db).value();
  EXPECT_FALSE(build_pur_scene_by_name(*read_sqlite_tables(located)));
  EXPECT_EQ(scene_summary(build_pur_scene(db).value()), scene_summary(build_pur_scene(scan_sqlite_table_rows(located))));
  EXPECT_EQ(build_pur_scene(db).value().items.size(), 4u);
}

TEST(BoardScene, LinkedPicturesAndStoredSizes) {
  test::TempDir dir;
  // Columns stand in an unusual order, so the values below can be matched by name alone: 600, 800
  // are height, then width.
  std::string sql =
      "CREATE TABLE images (height REAL, width REAL, data BLOB, checksum TEXT, format TEXT, source TEXT, "
      "source_type INT, id INTEGER PRIMARY KEY);";
  // Continues with the shared schema from its metadata table on, leaving out its picture table,
  // which would clash with the one above.
  sql += test::board_schema_sql().substr(test::board_schema_sql().find("CREATE TABLE metadata"));
  sql += "INSERT INTO images VALUES (600, 800, NULL, NULL, 'tif', 'C:\\pics\\far.tif', 2, 1);";
  // The width 'x' can't be converted to a number, so SQLite keeps it as text even in a REAL
  // column.
  sql += "INSERT INTO images VALUES (NULL, 'x', x'00', '" + HASH + "', 'jfif', 'https://e.test/a.jpg', 1, 2);";
  sql += "INSERT INTO images VALUES (-5, 1e300, x'00', '" + HASH + "', 'png', NULL, 1, 3);";
  const auto db = test::write_sqlite_database(dir / "b.sqlite", sql);
  const PurScene scene = build_pur_scene(db).value();
  ASSERT_EQ(scene.images.size(), 3u);
  const PurImageData& linked = scene.images.at(1);
  EXPECT_TRUE(linked.linked);
  EXPECT_EQ(linked.source, "C:\\pics\\far.tif");
  // A NULL checksum reads as an empty hash.
  EXPECT_EQ(linked.hash, "");
  EXPECT_EQ(linked.width, 800);
  EXPECT_EQ(linked.height, 600);
  // A source alone doesn't make a picture linked: this one has a web address but source type 1.
  EXPECT_FALSE(scene.images.at(2).linked);
  EXPECT_EQ(scene.images.at(2).format, "jfif");
  EXPECT_FALSE(scene.images.at(2).width);   // text
  EXPECT_FALSE(scene.images.at(3).width);   // out of range
  EXPECT_FALSE(scene.images.at(3).height);  // negative

  // By shape: source type 2 with no checksum is a linked picture too.
  const std::vector<SqlValue> values{std::monostate{}, std::int64_t{2}, std::int64_t{0}, SqlText{"/p/a.png"},
                                     SqlText{"PNG"}, std::monostate{}, std::monostate{}};
  // The first value is null, so the picture's id is the rowid given here, 4.
  const PurScene shaped = build_pur_scene(std::vector<RawSqliteRow>{{values, 4, 0, false}});
  ASSERT_EQ(shaped.images.count(4), 1u);
  EXPECT_TRUE(shaped.images.at(4).linked);
  // With neither a checksum nor a source there is nothing to load the picture from, so the row
  // gives no record.
  auto no_source = values;
  no_source[3] = std::monostate{};
  EXPECT_TRUE(build_pur_scene(std::vector<RawSqliteRow>{{no_source, 4, 0, false}}).images.empty());
}

// The data column comes first here, so with a large picture the checksum, format, source and sizes
// lie far behind its bytes in the record. They must still be read in full.
TEST(BoardScene, PicturesOverOneMebibyteDeclaredFirstKeepTheirLaterColumns) {
  test::TempDir dir;
  std::string sql =
      "CREATE TABLE images (data BLOB, checksum TEXT, format TEXT, source TEXT, source_type INT, width REAL, "
      "height REAL, id INTEGER PRIMARY KEY);";
  sql += test::board_schema_sql().substr(test::board_schema_sql().find("CREATE TABLE metadata"));
  // Just over the scan's 1 MiB, well over it, and a small one.
  const std::size_t sizes[] = {(1u << 20) + 1, 2000000, 40};
  // Builds the data inside SQL: the 8-byte PNG signature followed by zeros, so size 40 gets
  // zeroblob(32). The cast is needed because || yields text. Source, sizes and checksum differ per
  // picture, so a mix-up between rows would show.
  for (std::size_t i = 0; i < 3; ++i)
    sql += "INSERT INTO images VALUES (CAST(x'89504e470d0a1a0a' || zeroblob(" + std::to_string(sizes[i] - 8) +
           ") AS BLOB), '" + std::string(32, static_cast<char>('a' + i)) + "', 'png', '/pics/" + std::to_string(i) +
           ".png', 1, " + std::to_string(100 + i) + ", " + std::to_string(200 + i) + ", " + std::to_string(i + 1) +
           ");";
  for (int page : {512, 4096, 65536}) {
    const auto db = test::write_sqlite_database(dir / "b.sqlite", sql, {page, 0, true});
    for (std::size_t header : {std::size_t{0}, std::size_t{5000}}) {
      SCOPED_TRACE(testing::Message() << page << "/" << header);
      const auto board = header ? test::board_2x(db, header) : db;
      const PurScene scene = build_pur_scene(board).value();
      ASSERT_EQ(scene.images.size(), 3u);
      const auto located = locate_sqlite_database(board).value();
      for (std::size_t i = 0; i < 3; ++i) {
        const PurImageData& d = scene.images.at(static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(d.format, "png");
        EXPECT_EQ(d.hash, std::string(32, static_cast<char>('a' + i)));
        EXPECT_EQ(d.source, "/pics/" + std::to_string(i) + ".png");
        EXPECT_EQ(d.width, 100.0 + static_cast<double>(i));
        EXPECT_EQ(d.height, 200.0 + static_cast<double>(i));
        EXPECT_EQ(d.dataColumn, 0u);
        const auto bytes = read_sqlite_blob_column(located, d.cellOffset, d.dataColumn);
        ASSERT_TRUE(bytes);
        // The full size has to come back, so the blob read isn't bound by the scan's limit.
        EXPECT_EQ(bytes->size(), sizes[i]);
        EXPECT_EQ(bytes->substr(0, 4), "\x89PNG");
      }
      // The table read leaves the picture bytes in the file.
      const ColumnName left[] = {{"IMAGES", "Data"}};
      const auto tables = read_sqlite_tables(located, left).value();
      const auto images = std::find_if(tables.begin(), tables.end(), [](const SqliteTable& t) { return t.name == "images"; });
      // Must stop the test here, because the loop below dereferences the iterator.
      ASSERT_NE(images, tables.end());
      for (const auto& row : images->rows) {
        // A column left out reads as null, and skipping it doesn't mark the row as truncated.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(row.values[0]));
        EXPECT_FALSE(row.truncated);
      }
    }
  }
}

}  // namespace
}  // namespace lumora::pur_import
