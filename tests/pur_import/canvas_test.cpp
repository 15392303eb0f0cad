/*
 * Builds small PurScene values by hand and checks the canvas document that build_pur_canvas makes
 * of them. Groups become layers, while images, drawings and notes become elements placed relative
 * to the centre of the view, with y turned upwards. Images are looked up in a map from the board's
 * image id to an entity and its pixel size, and an item whose image is not in that map gives no
 * element. The last test starts one step earlier, from a SQLite board read by build_pur_scene, and
 * compares the result with a stored file byte for byte.
 */
#include "pur_import/canvas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "db/canvas_shape.hpp"
#include "support/board_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::pur_import {
namespace {

// Fills just the fields these tests vary. A parent that is not in the scene, such as -1 or 99,
// puts the item on the default layer, and a missing transform places it as the identity would.
PurItem item(std::int64_t id, std::int64_t parent, std::optional<PurTransform> xf, PurItemKind kind, double z = 0) {
  PurItem i;
  i.id = id;
  i.parentId = parent;
  i.transform = xf;
  i.kind = std::move(kind);
  i.z = z;
  return i;
}

// Counts matches of the type only, because nth is lowered after the type test has passed; nth = 1
// therefore gives the second match. The pointer leads into doc, which must outlive it, and it is
// null when there are too few matches.
const nlohmann::json* find_element(const nlohmann::json& doc, std::string_view type, std::size_t nth = 0) {
  for (const auto& e : doc["elements"])
    if (e["type"] == type && nth-- == 0) return &e;
  return nullptr;
}

TEST(BoardCanvas, EmptySceneGivesTheDefaultDocument) {
  const auto build = build_pur_canvas({}, {}).value();
  // The dump has sorted keys and no blanks, so the whole text can be compared. That also fixes
  // number forms: 1.0 for the zoom but 7 for the version.
  EXPECT_EQ(build.document.dump(),
            R"({"elements":[],"layers":[{"blendMode":"normal","id":"default","index":"a0","locked":false,)"
            R"("name":"Root","opacity":1.0,"parentId":null,"visible":true}],"showGrid":true,"version":7,)"
            R"("viewport":{"x":0.0,"y":0.0,"zoom":1.0}})");
  EXPECT_EQ(build.images + build.notes + build.drawings + build.groups, 0u);
}

TEST(BoardCanvas, GroupsNestAndCyclesEnd) {
  PurScene scene;
  // Alpha comes first in the color: 0x80 is 128, which becomes the background opacity 128 / 255,
  // and the rest becomes #ff0000.
  PurGroupItem colored{"#80ff0000"};
  scene.items = {item(1, 2, PurTransform{2, 0, 0, 2, 0, 0}, colored), item(2, 1, PurTransform{1, 0, 0, 1, 100, 0}, PurGroupItem{}),
                 item(3, 1, PurTransform{1, 0, 0, 1, 10, 0}, PurImageItem{7, {}, {}}),
                 item(4, 99, std::nullopt, PurImageItem{7, {}, {}}),
                 item(5, 1, PurTransform{1, 0, 0, 1, 0, 0}, PurImageItem{8, {}, {}})};
  scene.items[0].name = "Mood";
  scene.items[1].opacity = 1.7;
  // Image 7 is 100 wide with a height of 0, which means unknown. Image 8 has no entry, so item 5
  // is not placed.
  const auto build = build_pur_canvas(scene, {{7, {"e7", 100, 0, "picture"}}}).value();
  const auto& layers = build.document["layers"];
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[1]["id"], "pur-group-1");
  EXPECT_EQ(layers[1]["name"], "Mood");
  EXPECT_EQ(layers[1]["index"], "a0");
  EXPECT_EQ(layers[1]["parentId"], "pur-group-2");  // the cycle 1 -> 2 -> 1
  EXPECT_EQ(layers[1]["background"]["color"], "#ff0000");
  EXPECT_NEAR(layers[1]["background"]["opacity"].get<double>(), 128 / 255.0, 1e-12);
  EXPECT_EQ(layers[2]["name"], "Group");
  EXPECT_EQ(layers[2]["index"], "a1");
  // The opacity of 1.7 set above is cut to 1.
  EXPECT_EQ(layers[2]["opacity"], 1.0);
  EXPECT_FALSE(layers[2].contains("background"));
  EXPECT_EQ(build.groups, 2u);

  // Image 3: local x group 1 x group 2, each group once. The unplaced
  // image (entity 8) takes no key.
  ASSERT_EQ(build.document["elements"].size(), 2u);
  const auto& a = build.document["elements"][0];
  EXPECT_EQ(a["layerId"], "pur-group-1");
  // Layers and elements draw on one run of order keys: the two groups took a0 and a1, so the first
  // image gets a2.
  EXPECT_EQ(a["index"], "a2");
  EXPECT_EQ(a["x"], 120.0);  // (10 * 2) + 100
  EXPECT_EQ(a["width"], 200.0);
  EXPECT_EQ(a["height"], 800.0);  // unknown height: 400, scaled by 2
  const auto& b = build.document["elements"][1];
  // Parent 99 does not exist, so the image falls back to the default layer instead of being lost.
  EXPECT_EQ(b["layerId"], "default");
  EXPECT_EQ(b["index"], "a3");
  EXPECT_EQ(b["x"], 0.0);
  EXPECT_EQ(b["width"], 100.0);
  EXPECT_EQ(build.images, 2u);
}

TEST(BoardCanvas, MirrorsAreFlipsWithoutATurn) {
  struct Case {
    PurTransform xf;
    double rotation;
    bool flip;
  };
  // A negative determinant means a mirror, written as flipX plus whatever turn is left. The third
  // case has determinant 0 * 0 - 1 * (-1) = 1, so it is a plain quarter turn, negative because
  // canvas y points up.
  const Case cases[] = {
      {{-1, 0, 0, 1, 0, 0}, 0, true},
      {{1, 0, 0, -1, 0, 0}, -M_PI, true},  // flipped upside down: x flip and a half turn
      {{0, 1, -1, 0, 0, 0}, -M_PI / 2, false},
      {{1, 0, 0, 1, 0, 0}, 0, false},
  };
  for (const auto& c : cases) {
    PurScene scene;
    scene.items = {item(1, -1, c.xf, PurImageItem{1, {}, {}})};
    const auto e = build_pur_canvas(scene, {{1, {"e", 10, 10, "picture"}}}).value().document["elements"][0];
    // The remainder folds whole turns away, so pi and -pi count as the same angle: their
    // difference of 2 pi becomes 0.
    EXPECT_NEAR(std::remainder(e["rotation"].get<double>() - c.rotation, 2 * M_PI), 0, 1e-12) << c.xf.m11;
    EXPECT_EQ(e.contains("flipX"), c.flip);
    if (c.flip) {
      EXPECT_EQ(e["flipX"], true);
    }
    EXPECT_FALSE(e.contains("flipY"));
  }
  // The x axis (0, 0) has no length, so its scale is given as 1 instead of 0. The y axis (3, 4)
  // has length 5.
  EXPECT_EQ(decompose({0, 0, 3, 4, 0, 0}).scaleY, 5);
  EXPECT_EQ(decompose({0, 0, 3, 4, 0, 0}).scaleX, 1);
}

// Writes a rectangular clip in the form the parser reads: the type name with its closing zero
// byte, a big-endian count of 4, then for each corner four zero bytes and two big-endian doubles.
// That makes 13 + 4 + 4 * 20 = 97 bytes.
std::string clip_bytes(double x0, double y0, double x1, double y1) {
  // The count starts with zero bytes, so its length is passed along; without it the string would
  // end at the first one and be empty.
  std::string b = std::string("QPainterPath") + '\0' + std::string("\0\0\0\4", 4);
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    b += std::string(4, '\0');
    for (double v : {x, y}) {
      std::uint64_t u;
      // Copies the bits of the double into an integer so that shifts can put out the highest byte
      // first, whatever the byte order of the machine.
      std::memcpy(&u, &v, 8);
      for (int i = 7; i >= 0; --i) b += static_cast<char>(u >> (8 * i));
    }
  }
  return b;
}

TEST(BoardCanvas, CropsKeepTheirPlaceOnThePicture) {
  PurScene scene;
  // The right half of a 200 x 100 picture, turned a quarter.
  scene.items = {item(1, -1, PurTransform{0, 1, -1, 0, 500, 300},
                      PurImageItem{1, PurTransform{}, clip_bytes(-100, -100, 0, 0)})};
  // The centre of this view is (500, 300), the very point the item is moved to, so what remains in
  // x and y below is the crop's own offset.
  scene.view = PurViewRect{0, 0, 1000, 600};
  const auto e = build_pur_canvas(scene, {{1, {"e", 200, 100, "picture"}}}).value().document["elements"][0];
  // The crop is given in fractions of the picture: 100 of 200 pixels is 0.5. The element's width
  // is then the cropped 100, not the full 200.
  EXPECT_EQ(e["crop"]["x"], 0.5);
  EXPECT_EQ(e["crop"]["width"], 0.5);
  EXPECT_EQ(e["crop"]["height"], 1.0);
  EXPECT_EQ(e["width"], 100.0);
  EXPECT_EQ(e["height"], 100.0);
  // The crop's centre is 50 right of the picture's centre, which the
  // quarter turn sends 50 down on the board: canvas y -50 from the view centre.
  EXPECT_NEAR(e["x"].get<double>(), 0, 1e-9);
  EXPECT_NEAR(e["y"].get<double>(), -50, 1e-9);
}

TEST(BoardCanvas, StrokesNotesAndNumbersTheReaderTakes) {
  PurScene scene;
  // Encodes a list of one stroke: type name and zero byte, count, color as 16-bit values with
  // alpha first, pen width, number of points, then the points. All numbers are big-endian, and a
  // wrong order or size would shift everything after it.
  auto stroke_data = [](std::vector<PurPoint> pts, std::uint8_t alpha) {
    std::string b = std::string("QList<GraphicsDrawItem::Stroke>") + '\0' + std::string("\0\0\0\1", 4);
    b += '\x01';
    for (std::uint16_t v : {std::uint16_t(alpha), std::uint16_t(0x1a), std::uint16_t(0x2b), std::uint16_t(0x3c),
                            std::uint16_t(0)})
      b += static_cast<char>(v >> 8), b += static_cast<char>(v);
    b += '\0';
    const double width = 4;
    std::uint64_t u;
    std::memcpy(&u, &width, 8);
    for (int i = 7; i >= 0; --i) b += static_cast<char>(u >> (8 * i));
    // Writes the low four bytes of the size, since the count is a 32-bit field.
    for (int i = 3; i >= 0; --i) b += static_cast<char>(pts.size() >> (8 * i));
    for (const auto& p : pts) {
      b += std::string(4, '\0');
      for (double v : {p.x, p.y}) {
        std::memcpy(&u, &v, 8);
        for (int i = 7; i >= 0; --i) b += static_cast<char>(u >> (8 * i));
      }
    }
    return b + std::string(28, '\0');
  };
  scene.items = {item(1, -1, std::nullopt, PurDrawingItem{stroke_data({{0, 0}, {100, 0}}, 255)}),
                 item(2, -1, PurTransform{1, 0, 0, 1, 0, 0}, PurDrawingItem{stroke_data({{5, 5}}, 128)}),
                 item(3, -1, PurTransform{1, 0, 0, 1, NAN, 0}, PurTextItem{"<p>hi</p>", {}, {}, {}}),
                 item(4, -1, PurTransform{1, 0, 0, 1, 0, 0}, PurImageItem{1, {}, {}})};
  // A number that is not finite would be dumped as null by the JSON library, so it has to be
  // replaced before that; the image below must show 1.0.
  scene.items[3].opacity = NAN;
  const auto build = build_pur_canvas(scene, {{1, {"e", 10, 10, "picture"}}}).value();
  EXPECT_EQ(build.drawings, 2u);
  EXPECT_EQ(build.notes, 1u);
  const auto* line = find_element(build.document, "drawing", 0);
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["color"], "#1a2b3c");
  // The line runs from 0 to 100, so its centre is 50. The points are stored relative to that
  // centre as a flat list of x, y pairs: -50, 0 and 50, 0.
  EXPECT_EQ((*line)["x"], 50.0);
  EXPECT_EQ((*line)["points"], nlohmann::json({-50.0, 0.0, 50.0, 0.0}));
  EXPECT_EQ((*line)["outline"][0].size(), 36u);
  EXPECT_EQ((*line)["thickness"], 4.0);
  const auto* dot = find_element(build.document, "drawing", 1);
  ASSERT_TRUE(dot);
  // Alpha 128 is appended as 80, while the fully opaque stroke above has no alpha digits.
  EXPECT_EQ((*dot)["color"], "#1a2b3c80");
  // A single point has no extent and the pen is 4 wide, yet the element is made 20 wide.
  EXPECT_EQ((*dot)["width"], 20.0);
  EXPECT_EQ((*dot)["y"], -5.0);
  const auto* note = find_element(build.document, "text");
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)["x"], 0.0);  // not finite: the default
  EXPECT_EQ((*note)["text"], "hi");
  const auto* image = find_element(build.document, "image");
  EXPECT_EQ((*image)["opacity"], 1.0);
  // Nothing in the document is null where the reader wants a number.
  const std::string text = build.document.dump();
  // The root layer's parentId is rightly null. Keys are sorted, so "elements" comes before
  // "layers", and a null in an element would be found ahead of that one and make the positions
  // differ.
  EXPECT_EQ(text.find("null"), text.find("\"parentId\":null") + std::string_view("\"parentId\":").size());
}

// A fixture board through the scene to the canvas, kept in the fixtures
// the interface's reader tests read (ids made fixed).
TEST(BoardCanvas, GoldenCanvasOfAFixtureBoard) {
  test::TempDir dir;
  using test::be_doubles_hex;
  std::string sql = test::board_schema_sql();
  sql += "INSERT INTO images VALUES (NULL, 1, 0, '/pics/a.png', 'PNG', '" + std::string(32, 'a') + "', x'00');";
  sql += test::board_item_sql(1, std::nullopt, {1, 0, 0, 1, 0, 0}, 0);
  sql += "INSERT INTO items_groups VALUES (1, '#ff336699', 0);";
  sql += test::board_item_sql(2, 1, {-1, 0, 0, 1, 40, 30}, 1);
  // The nine doubles are a 3 x 3 matrix, row by row. Its last row moves the picture by -32, -24,
  // half of the 64 x 48 given below, so the picture is centred on its item.
  sql += "INSERT INTO items_images VALUES (1, 0, 2, 0, x'" + be_doubles_hex({1, 0, 0, 0, 1, 0, -32, -24, 1}) +
         "', x'', 0, 0);";
  sql += test::board_item_sql(3, std::nullopt, {1, 0, 0, 1, -80, -60}, 1);
  sql += "INSERT INTO items_notes VALUES (0, 3, x'" + be_doubles_hex({120, -1}) +
         "', '#ff202020', '<p><span style=\"font-size:16px; color:#eeeeee\">Board &amp; notes</span></p>', 0);";
  sql += "INSERT INTO metadata VALUES (1, x'" + be_doubles_hex({-200, -150, 400, 300}) + "', 'v.1', 0);";
  const auto file = test::write_sqlite_database(dir / "b.sqlite", sql);
  const PurScene scene = build_pur_scene(file).value();
  auto build = build_pur_canvas(scene, {{1, {"image-entity-1", 64, 48, "picture"}}}).value();
  int n = 0;
  // Element ids differ from run to run, so they are numbered before the comparison. Layer ids come
  // from the item ids, as in pur-group-1, and are stable already.
  for (auto& e : build.document["elements"]) e["id"] = "element-" + std::to_string(++n);
  const std::string text = build.document.dump();

  // Checks the text with the shape parser first, so that a document it cannot read fails even
  // while the stored file is being rewritten.
  const auto shape = db::parse_canvas_file_shape(text);
  ASSERT_TRUE(shape) << shape.error();
  EXPECT_EQ(db::placed_image_ids(shape->elements), std::vector<std::string>{"image-entity-1"});
  ASSERT_EQ(shape->elements.size(), 2u);

  const std::filesystem::path golden =
      std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/fixtures/canvas/golden/board-import.lumora-canvas";
  // With the variable set, the file is written and then read back, so the comparison passes in
  // that run. The stream is a temporary and closes at the end of its statement, before the file is
  // opened for reading.
  if (std::getenv("LUMORA_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary) << text;
  }
  std::ifstream in(golden, std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(stored, text) << "LUMORA_UPDATE_GOLDEN=1 writes it again";
}

}  // namespace
}  // namespace lumora::pur_import
