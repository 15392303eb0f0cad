// Boards as the board program writes them: every table under its real name
// with the real columns, declared in one build's order, in the reverse and
// in a third, each value stored the way the program stores it (serialised
// values as TEXT of one code point per byte). Each order must give the same
// canvas, element by element.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "db/commands/workspace.hpp"
#include "pipeline/state.hpp"
#include "pur_import/commands.hpp"
#include "support/board_builders.hpp"
#include "support/import_fixture.hpp"
#include "support/image_builders.hpp"

namespace lumora::pur_import {
namespace real_board_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Highest byte first, as Qt's data streams write by default: 1024 becomes 00 00 04 00.
void put_u32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// Copies the bits into an integer first, so the shifts give the same byte order on any host.
void put_double(Bytes& b, double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(u >> s));
}

// A serialised value as the program stores it: TEXT whose code points
// U+0000..U+00FF are the bytes.
std::string qt_text(const Bytes& bytes) {
  // A byte from 0x80 up takes two bytes in UTF-8: 0xC0 becomes C3 80. Without this step the column
  // would hold invalid text.
  Bytes utf8;
  for (std::uint8_t c : bytes) {
    if (c < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    }
  }
  // Going through a hex blob keeps the zero bytes, which these values are full of and which would
  // cut off an SQL string.
  return "CAST(x'" + test::hex_of(utf8) + "' AS TEXT)";
}

// The start of a serialised variant: type number, a zero byte and, for types known by name, the
// name with its length. The callers here give a name with 1024 and none with the built-in types.
Bytes variant_head(std::uint32_t type, std::string_view name = {}) {
  Bytes b;
  put_u32(b, type);
  b.push_back(0);
  if (!name.empty()) {
    // The length counts the closing zero byte: "QPainterPath" has 12 characters and is stored as
    // 13.
    put_u32(b, static_cast<std::uint32_t>(name.size() + 1));
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
  }
  return b;
}

// Scale and translation only, without rotation or shear. dx and dy are the seventh and eighth of
// the nine doubles, the same layout the transform search looks for.
Bytes qtransform(double m11, double m22, double dx, double dy) {
  Bytes b = variant_head(80);
  for (double d : {m11, 0.0, 0.0, 0.0, m22, 0.0, dx, dy, 1.0}) put_double(b, d);
  return b;
}

// The clip: a rectangle in the item's local coordinates.
Bytes qpath_rect(double x, double y, double w, double h) {
  Bytes b = variant_head(1024, "QPainterPath");
  put_u32(b, 5);
  // The fifth point repeats the first to close the rectangle. The first element is a move and the
  // others are lines, hence the type word 0 and then 1.
  const double pts[5][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
  for (int i = 0; i < 5; ++i) {
    put_u32(b, i == 0 ? 0 : 1);
    put_double(b, pts[i][0]);
    put_double(b, pts[i][1]);
  }
  put_u32(b, 0);
  put_u32(b, 0);
  return b;
}

// Stores the corner and the size, not two corners.
Bytes qrectf(double x, double y, double w, double h) {
  Bytes b = variant_head(20);
  for (double d : {x, y, w, h}) put_double(b, d);
  return b;
}

Bytes qsizef(double w, double h) {
  Bytes b = variant_head(22);
  put_double(b, w);
  put_double(b, h);
  return b;
}

// One red stroke of two points, the layout with a version byte.
Bytes one_stroke() {
  Bytes b = variant_head(1024, "QList<GraphicsDrawItem::Stroke>");
  put_u32(b, 1);
  b.push_back(100);
  b.push_back(1);
  // Alpha and red at full, then green, blue and padding at zero, each as 16 bits with the high
  // byte first.
  for (std::uint16_t c : {0xFFFF, 0xFFFF, 0, 0, 0}) b.push_back(static_cast<std::uint8_t>(c >> 8)), b.push_back(static_cast<std::uint8_t>(c));
  put_double(b, 4);
  put_u32(b, 2);
  for (int i = 0; i < 2; ++i) {
    put_u32(b, i == 0 ? 0 : 1);
    put_double(b, i * 50.0);
    put_double(b, 0);
  }
  // The fields after the points make 4 + 4 + 8 + 8 + 4 = 28 bytes. A reader has to step over them
  // to find the next stroke.
  put_u32(b, 0);
  put_u32(b, 0);
  put_double(b, 0);
  put_double(b, 0);
  put_u32(b, 0);
  return b;
}

// A baseline greyscale TIFF of w x h.
Bytes tiff_bytes(std::uint16_t w, std::uint16_t h) {
  // "II" marks little-endian order, 42 is the TIFF signature, and the last four bytes say that the
  // directory starts at byte 8.
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  // The pixels follow the header of 8 bytes, the entry count of 2, eight entries of 12 and the
  // 4-byte link to a next directory: 110. Adding a tag means changing the 8 here and in the count
  // written below.
  const std::uint32_t pixels_at = 8 + 2 + 8 * 12 + 4;
  // TIFF wants the entries in ascending order of tag.
  const Entry entries[] = {{256, 3, w}, {257, 3, h}, {258, 3, 8}, {259, 3, 1},
                           {262, 3, 1}, {273, 4, pixels_at}, {278, 3, h}, {279, 4, std::uint32_t(w) * h}};
  auto le16 = [&](std::uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); };
  auto le32 = [&](std::uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  le16(8);
  for (const Entry& e : entries) {
    le16(e.tag);
    le16(e.type);
    le32(1);
    // A 16-bit value fills the first half of the four-byte field, and the zero after it keeps the
    // entry at 12 bytes.
    if (e.type == 3) le16(static_cast<std::uint16_t>(e.value)), le16(0);
    else le32(e.value);
  }
  // Zero means that no further directory follows. After it come w * h grey bytes, so 16 x 12 gives
  // a file of 110 + 192 = 302 bytes.
  le32(0);
  b.resize(b.size() + std::size_t(w) * h, 128);
  return b;
}

Bytes png(std::uint32_t w, std::uint32_t h) {
  auto v = test::make_png(test::solid_image(w, h, 10, 120, 30));
  return {v.begin(), v.end()};
}
// Stored under the format name "jfif" on the board, while the import must name the file .jpg.
Bytes jpeg(std::uint32_t w, std::uint32_t h) {
  auto v = test::make_jpeg(test::solid_image(w, h, 200, 20, 30));
  return {v.begin(), v.end()};
}

// The temporary stream is closed when the statement ends, so the bytes can be read by the next
// line of a test.
void write_file(const fs::path& p, const Bytes& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The type is pasted into CREATE TABLE as it stands, so it may carry a constraint such as PRIMARY
// KEY.
struct Column {
  std::string name, type;
};
struct Table {
  std::string name;
  std::vector<Column> columns;
};

// The tables and columns boards hold, in the order one build declares them.
const std::vector<Table>& real_tables() {
  // Built once and shared by every schema, so it stays constant; the reordering works on copies.
  static const std::vector<Table> tables = {
      {"images",
       {{"id", "INTEGER PRIMARY KEY"}, {"source_type", "INTEGER"}, {"origin", "TEXT"}, {"source", "TEXT"},
        {"format", "TEXT"}, {"checksum", "TEXT"}, {"data", "BLOB"}, {"width", "INTEGER"}, {"height", "INTEGER"}}},
      {"items",
       {{"parent", "INTEGER"}, {"id", "INTEGER PRIMARY KEY"}, {"name", "TEXT"}, {"transform", "BLOB"},
        {"sort_order", "BLOB"}, {"z", "REAL"}, {"opacity", "REAL"}, {"locked", "INTEGER"}, {"comment", "INTEGER"}}},
      {"items_images",
       {{"image", "INTEGER"}, {"playback_speed", "REAL"}, {"id", "INTEGER PRIMARY KEY"}, {"playback_state", "INTEGER"},
        {"image_transform", "BLOB"}, {"image_bounds", "BLOB"}, {"playback_frame", "INTEGER"}, {"flags", "INTEGER"}}},
      {"items_notes",
       {{"text_color", "TEXT"}, {"id", "INTEGER PRIMARY KEY"}, {"fixed_size", "BLOB"}, {"background_color", "TEXT"},
        {"text", "TEXT"}, {"style", "INTEGER"}}},
      {"items_groups", {{"id", "INTEGER PRIMARY KEY"}, {"background_color", "TEXT"}, {"lock_mode", "INTEGER"}}},
      {"items_drawings", {{"id", "INTEGER PRIMARY KEY"}, {"strokes", "BLOB"}}},
      {"metadata",
       {{"id", "INTEGER PRIMARY KEY"}, {"scene_rect", "BLOB"}, {"application_version", "TEXT"},
        {"view_transform", "BLOB"}, {"thumbnail", "BLOB"}, {"horizontal_scroll", "INTEGER"},
        {"vertical_scroll", "INTEGER"}, {"last_save_path", "TEXT"}, {"last_load_path", "TEXT"},
        {"last_load_checksum", "TEXT"}, {"saved", "INTEGER"}}},
  };
  return tables;
}

// The orders differ only in where columns stand, and Rotated adds one unknown column. A reader
// that goes by position instead of by name gives a different canvas in at least one of them.
enum class Order { AsNoted, Reversed, Rotated };

std::string schema_sql(Order order) {
  std::string sql;
  // Taken by value on purpose, because the branches below reorder the columns.
  for (Table t : real_tables()) {
    if (order == Order::Reversed) std::reverse(t.columns.begin(), t.columns.end());
    if (order == Order::Rotated) {
      // Moves the first column to the end: images then starts with source_type and has id last,
      // just before the added column.
      std::rotate(t.columns.begin(), t.columns.begin() + 1, t.columns.end());
      t.columns.push_back({"added_later", "TEXT"});  // a column no reader knows
    }
    sql += "CREATE TABLE " + t.name + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      sql += (i ? ", " : "") + t.columns[i].name + " " + t.columns[i].type;
    sql += ");";
  }
  return sql;
}

// Rows by column name, so every order holds the same values.
std::string insert(const std::string& table, const std::vector<std::pair<std::string, std::string>>& values) {
  // Values are SQL expressions, not plain text, so a caller quotes its own strings. Naming the
  // columns lets one row fit every order, and a column left out, such as the added one, becomes
  // NULL.
  std::string cols, vals;
  for (const auto& [c, v] : values) {
    cols += (cols.empty() ? "" : ", ") + c;
    vals += (vals.empty() ? "" : ", ") + v;
  }
  return "INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ");";
}

// Only adds the outer quotes and escapes nothing, so the text must not contain a single quote.
// That goes for the temporary folder's path too.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// One picture as the test expects it. rows() writes the board from this list and the test compares
// the canvas with the same list, so a new picture needs an entry here, a row in images and an
// expected file name.
struct Picture {
  std::string key;  // what the test calls it
  int id;
  double px, py;              // the item's centre on the board
  double w, h;                // stored size
  std::optional<std::array<double, 4>> crop;  // left, top, width, height in stored pixels
};

// Six pictures: embedded PNG, a "tif", a "jfif", a downscaled copy of an
// original on disk with an off-centre crop, a linked picture and a web one
// (whose address is refused, so the board's copy is taken). A group holds
// the PNG; a note and a drawing beside them. The view is centred on 0, 0.
struct RealBoard {
  fs::path dir;
  std::vector<Picture> pictures = {
      {"png", 1, 100, 50, 20, 10, std::nullopt},
      {"tif", 2, -100, 80, 16, 12, std::nullopt},
      {"jfif", 3, 0, -120, 24, 18, std::nullopt},
      {"downscaled", 4, 200, -40, 48, 64, std::array<double, 4>{8, 16, 24, 32}},
      {"linked", 5, -220, -60, 30, 20, std::nullopt},
      {"web", 6, 40, 200, 14, 14, std::nullopt},
  };

  // Writes the original files to disk as well as returning the INSERTs, and must follow a schema
  // in the script. Items are numbered as they are made: group 1, pictures 2 to 7, note 8, drawing
  // 9. Item and image numbers therefore differ, and mixing them up would show.
  std::string rows() {
    fs::create_directories(dir / "originals");
    // Exactly twice the stored 48 x 64 copy: the proportions match, and the width tells which of
    // the two was imported.
    write_file(dir / "originals" / "big.png", png(96, 128));
    write_file(dir / "originals" / "linked.png", png(30, 20));
    std::string sql;
    // Adds a picture whose bytes lie in the board. The checksum is one letter repeated 32 times,
    // which makes the expected file name easy to write, and an empty source becomes NULL.
    auto embedded = [&](int id, const std::string& format, const Bytes& data, const std::string& source, int w,
                        int h, char hash) {
      sql += insert("images", {{"id", std::to_string(id)},
                               {"source_type", "1"},
                               {"origin", source.empty() ? "NULL" : quoted(source)},
                               {"source", source.empty() ? "NULL" : quoted(source)},
                               {"format", quoted(format)},
                               {"checksum", quoted(std::string(32, hash))},
                               {"data", "x'" + test::hex_of(data) + "'"},
                               {"width", std::to_string(w)},
                               {"height", std::to_string(h)}});
    };
    embedded(1, "PNG", png(20, 10), "", 20, 10, 'a');
    embedded(2, "tif", tiff_bytes(16, 12), "", 16, 12, 'b');
    embedded(3, "jfif", jpeg(24, 18), "", 24, 18, 'c');
    embedded(4, "png", png(48, 64), (dir / "originals" / "big.png").string(), 48, 64, 'd');
    // A linked picture has neither bytes nor checksum in the board, so the import has to read the
    // file that source points to.
    sql += insert("images", {{"id", "5"},
                             {"source_type", "2"},
                             {"source", quoted((dir / "originals" / "linked.png").string())},
                             {"format", "'png'"},
                             {"checksum", "NULL"},
                             {"data", "NULL"},
                             {"width", "30"},
                             {"height", "20"}});
    embedded(6, "PNG", png(14, 14), "http://127.0.0.1:9/web.png", 14, 14, 'f');

    int next_item = 1;
    // Makes the shared row of an item and returns its number, which the table for its kind then
    // uses as id. A parent of -1 puts the item at the top level.
    auto item = [&](int parent, const Bytes& xf, double z) {
      const int id = next_item++;
      sql += insert("items", {{"parent", std::to_string(parent)},
                              {"id", std::to_string(id)},
                              {"name", quoted("item" + std::to_string(id))},
                              {"transform", qt_text(xf)},
                              {"sort_order", qt_text(variant_head(1024, "BigRational"))},
                              {"z", std::to_string(z)},
                              {"opacity", "1.0"},
                              {"locked", "0"},
                              {"comment", "''"}});
      return id;
    };
    // The group comes first because the PNG's item needs its number as parent. It has no offset of
    // its own, so the picture inside keeps its position on the board.
    const int group = item(-1, qtransform(1, 1, 0, 0), 0);
    sql += insert("items_groups", {{"id", std::to_string(group)}, {"background_color", "'#ff336699'"}, {"lock_mode", "0"}});
    for (const Picture& p : pictures) {
      const int id = item(p.id == 1 ? group : -1, qtransform(1, 1, p.px, p.py), p.id);
      // The clip counts from the item's centre, the crop from the picture's top left corner, so
      // half the size is taken off. For the downscaled one, 8 - 24 = -16 and 16 - 32 = -16, with
      // size 24 x 32.
      const Bytes bounds = p.crop ? qpath_rect((*p.crop)[0] - p.w / 2, (*p.crop)[1] - p.h / 2, (*p.crop)[2], (*p.crop)[3])
                                  : qpath_rect(-p.w / 2, -p.h / 2, p.w, p.h);
      sql += insert("items_images", {{"image", std::to_string(p.id)},
                                     {"playback_speed", "1.0"},
                                     {"id", std::to_string(id)},
                                     {"playback_state", "0"},
                                     {"image_transform", qt_text(qtransform(1, 1, -p.w / 2, -p.h / 2))},
                                     {"image_bounds", qt_text(bounds)},
                                     {"playback_frame", "0"},
                                     {"flags", "1"}});
    }
    const int note = item(-1, qtransform(1, 1, -300, 250), 10);
    sql += insert("items_notes", {{"text_color", "'#ffffffff'"},
                                  {"id", std::to_string(note)},
                                  {"fixed_size", qt_text(qsizef(-1, -1))},
                                  {"background_color", "'#ff202020'"},
                                  {"text", "'<p>Hello board</p>'"},
                                  {"style", "0"}});
    const int drawing = item(-1, qtransform(1, 1, 0, 0), 11);
    sql += insert("items_drawings", {{"id", std::to_string(drawing)}, {"strokes", qt_text(one_stroke())}});
    // The scene runs from -500 to 500 and from -400 to 400 and the view is not shifted, so board
    // positions carry over without an offset.
    sql += insert("metadata", {{"id", "1"},
                               {"scene_rect", qt_text(qrectf(-500, -400, 1000, 800))},
                               {"application_version", "'2.1.3'"},
                               {"view_transform", qt_text(qtransform(1, 1, 0, 0))},
                               {"saved", "1"}});
    return sql;
  }
};

// Each test, and each column order, builds a new one, so no import meets the files or rows of
// another.
struct ImportEnv : test::ImportFixture {
  nlohmann::json args(const fs::path& board) const {
    return {{"purFilePath", board.string()}, {"userId", "U"}, {"workspaceId", "W"},
            {"workspaceRoot", root.string()}, {"reuseInPlace", false}};
  }
  // Canvas elements refer to a picture by entity id, so the test goes through the name to tell
  // which picture an element shows.
  std::string entity_name(const std::string& id) {
    auto r = ws->checkout_reader().value();
    auto st = r->prepare("SELECT name FROM entities WHERE id = ?1").value();
    EXPECT_TRUE(st.bind_text(1, id));
    EXPECT_TRUE(st.step().value());
    return std::string(st.get_text(0).value());
  }
};

TEST(RealBoardImport, EveryColumnOrderGivesTheSameSceneElementByElement) {
  for (Order order : {Order::AsNoted, Order::Reversed, Order::Rotated}) {
    SCOPED_TRACE(static_cast<int>(order));
    ImportEnv env;
    RealBoard board{env.dir.path()};
    // The schema has to come first, as the rows insert into its tables.
    const Bytes db = test::write_sqlite_database(env.dir / "db.sqlite", schema_sql(order) + board.rows());
    // The database is wrapped by board_2x here, while the last test writes it as a bare SQLite
    // file. Both forms have to import.
    write_file(env.dir / "Board.pur", test::board_2x(db, 1200));
    auto reply = env.call("db_import_pureref_streaming", env.args(env.dir / "Board.pur"));
    ASSERT_TRUE(reply.ok) << reply.error();
    const auto& r = reply.value;
    EXPECT_EQ(r["discovered"], 6);
    EXPECT_EQ(r["imported"], 6);
    // Zero although one picture is linked and another has a web source.
    EXPECT_EQ(r["flaggedNoSource"], 0);
    EXPECT_EQ(r["notes"], 1);
    EXPECT_EQ(r["drawings"], 1);
    EXPECT_EQ(r["groups"], 1);

    std::ifstream in(env.root / "Board" / "Board.lumora-canvas", std::ios::binary);
    const auto doc = nlohmann::json::parse(std::string{std::istreambuf_iterator<char>(in), {}});
    std::map<std::string, nlohmann::json> by_name;
    std::size_t texts = 0, drawings = 0;
    for (const auto& e : doc["elements"]) {
      if (e["type"] == "image") by_name[env.entity_name(e["imageEntityId"])] = e;
      // The comparison adds 1 or 0, so this counts the elements of the type.
      texts += e["type"] == "text";
      drawings += e["type"] == "drawing";
    }
    EXPECT_EQ(texts, 1u);
    EXPECT_EQ(drawings, 1u);
    // Names by checksum (the linked picture has none: its key), the type
    // from the bytes.
    const std::map<std::string, std::string> names = {
        {"png", std::string(32, 'a') + ".png"}, {"tif", std::string(32, 'b') + ".tif"},
        {"jfif", std::string(32, 'c') + ".jpg"}, {"downscaled", std::string(32, 'd') + ".png"},
        {"linked", "5.png"},                     {"web", std::string(32, 'f') + ".png"}};
    // Two elements with the same file name would share one entry, so the size also shows that all
    // six names differ.
    ASSERT_EQ(by_name.size(), 6u);
    for (const Picture& p : board.pictures) {
      SCOPED_TRACE(p.key);
      ASSERT_TRUE(by_name.count(names.at(p.key)));
      const auto& e = by_name.at(names.at(p.key));
      double cw = p.w, ch = p.h, ox = 0, oy = 0;
      if (p.crop) {
        const auto [l, t, w, h] = *p.crop;
        cw = w, ch = h;
        // A cropped element is centred on the visible part, so its centre moves by the distance
        // between the two centres. For the downscaled one that is 8 + 12 - 24 = -4 across and 16 +
        // 16 - 32 = 0 down, which puts x at 200 - 4 = 196.
        ox = l + w / 2 - p.w / 2, oy = t + h / 2 - p.h / 2;
        ASSERT_TRUE(e.contains("crop"));
        // The canvas keeps the crop as fractions of the picture: 8 / 48 across, 16 / 64 down, and
        // half of each side. They hold for the larger original too.
        EXPECT_DOUBLE_EQ(e["crop"]["x"].get<double>(), l / p.w);
        EXPECT_DOUBLE_EQ(e["crop"]["y"].get<double>(), t / p.h);
        EXPECT_DOUBLE_EQ(e["crop"]["width"].get<double>(), w / p.w);
        EXPECT_DOUBLE_EQ(e["crop"]["height"].get<double>(), h / p.h);
      } else {
        EXPECT_FALSE(e.contains("crop"));
      }
      EXPECT_NEAR(e["width"].get<double>(), cw, 1e-9);
      EXPECT_NEAR(e["height"].get<double>(), ch, 1e-9);
      EXPECT_NEAR(e["x"].get<double>(), p.px + ox, 1e-9);
      // The vertical axis is turned over between board and canvas: the tif at 80 on the board ends
      // up at -80.
      EXPECT_NEAR(e["y"].get<double>(), -(p.py + oy), 1e-9);
      // Only the PNG was given the group as parent; the other pictures stay on the default layer.
      EXPECT_EQ(e["layerId"], p.id == 1 ? "pur-group-1" : "default");
    }
    // The downscaled picture is the full original, the others as stored.
    EXPECT_EQ(fs::file_size(env.root / "Board" / names.at("downscaled")), fs::file_size(env.dir / "originals" / "big.png"));
    // The row must carry the original's width of 96, not the 48 noted in the board.
    EXPECT_EQ(env.count("fileType = 'image' AND name = '" + names.at("downscaled") + "' AND width = 96"), 1);
  }
}

TEST(RealBoardImport, ABoardOfWhichNoItemCanBeReadIsAnError) {
  ImportEnv env;
  RealBoard board{env.dir.path()};
  // Every table under a name no build uses: neither reading finds an item.
  std::string schema = schema_sql(Order::Reversed);
  // Renames the z column of items in the schema, and the loop below does so in the inserts, so the
  // script still runs. The two columns stand in this sequence only in the reversed order; with
  // another one, find would miss and replace would throw.
  const std::string z = "opacity REAL, z REAL";
  schema.replace(schema.find(z), z.size(), "opacity REAL, zz REAL");
  std::string rows = board.rows();
  // The loop ends because the new text ", zz, " no longer contains the one it looks for.
  for (std::size_t at; (at = rows.find(", z, ")) != std::string::npos;) rows.replace(at, 5, ", zz, ");
  const Bytes db = test::write_sqlite_database(env.dir / "db.sqlite", schema + rows);
  write_file(env.dir / "Board.pur", test::board_2x(db, 1200));
  auto reply = env.call("db_import_pureref_streaming", env.args(env.dir / "Board.pur"));
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), UNREAD_BOARD_TEXT);
  // A refused board must not leave even an empty folder in the workspace.
  EXPECT_TRUE(fs::is_empty(env.root));
}

TEST(RealBoardImport, TheWorkspacePipelineReadsDoneAfterAnImport) {
  ImportEnv env;
  RealBoard board{env.dir.path()};
  const Bytes db = test::write_sqlite_database(env.dir / "db.sqlite", schema_sql(Order::AsNoted) + board.rows());
  write_file(env.dir / "Board.pur", db);
  {
    // The inner scope lets go of this handle on the profile database before the import is called.
    auto profile = *env.profile->cell->lock();
    test::insert_workspace(*profile, {.id = "W", .rootPath = env.root.string()});
  }
  auto reply = env.call("db_import_pureref_streaming", env.args(env.dir / "Board.pur"));
  ASSERT_TRUE(reply.ok) << reply.error();
  // Asked after the import has replied, so the state must already be settled by then and not some
  // time later.
  auto state = env.call("db_get_pipeline_state", {{"workspaceId", "W"}});
  ASSERT_TRUE(state.ok) << state.error();
  EXPECT_EQ(state.value, "done");
}

}  // namespace real_board_test
}  // namespace lumora::pur_import
