/*
 * Runs whole board imports through the db_import_pureref_streaming command and checks the reply,
 * the workspace folder, the database rows and the admission slot that lets one import run at a
 * time. Boards are built as SQLite databases from SQL text, and board_2x wraps them in the layout
 * of a 2.x board. Many tests damage or replace the file to see which error text comes back and
 * that nothing is left in the workspace root. Others go directly to the folder and board naming,
 * the mapped file reader, or the import function with a cancel flag.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "base/file_read.hpp"
#include "db/canvas_shape.hpp"
#include "pipeline/admission.hpp"
#include "pur_import/board_file.hpp"
#include "pur_import/canvas.hpp"
#include "pur_import/commands.hpp"
#include "support/board_builders.hpp"
#include "support/import_fixture.hpp"
#include "support/image_builders.hpp"

namespace lumora::pur_import {
namespace {

namespace fs = std::filesystem;
using test::be_doubles_hex;
using test::hex_of;

// A board with one embedded picture in a group, a note and nothing else.
std::vector<std::uint8_t> small_board(const fs::path& at) {
  // The picture's own bytes go into the image row as a blob, so the import needs no file outside
  // the board.
  const auto png = test::make_png(test::solid_image(12, 8, 1, 2, 3));
  std::string sql = test::board_schema_sql();
  sql += "INSERT INTO images VALUES (1, 1, 0, NULL, 'PNG', '" + std::string(32, 'a') + "', x'" +
         hex_of({png.begin(), png.end()}) + "');";
  sql += test::board_item_sql(1, std::nullopt, {1, 0, 0, 1, 0, 0}, 0);
  sql += "INSERT INTO items_groups VALUES (1, '#ff336699', 0);";
  sql += test::board_item_sql(2, 1, {-1, 0, 0, 1, 40, 30}, 1);
  // The matrix ends in -6, -4, half of the 12 x 8 picture, so the picture is centred on its item.
  sql += "INSERT INTO items_images VALUES (1, 0, 2, 0, x'" + be_doubles_hex({1, 0, 0, 0, 1, 0, -6, -4, 1}) +
         "', x'', 0, 0);";
  sql += test::board_item_sql(3, std::nullopt, {1, 0, 0, 1, -80, -60}, 2);
  sql += "INSERT INTO items_notes VALUES (0, 3, x'" + be_doubles_hex({120, -1}) +
         "', '#ff202020', '<p><span style=\"font-size:16px\">Hello</span></p>', 0);";
  // The database is written to the given path and its bytes are returned too, so a caller can
  // store them as they are or wrap them first.
  return test::write_sqlite_database(at, sql);
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Adds the command's arguments to the shared fixture. The ids and the root have to fit the
// workspace that the fixture opens.
struct ImportEnv : test::ImportFixture {
  nlohmann::json args(const fs::path& board, bool reuse = false) const {
    return {{"purFilePath", board.string()}, {"userId", "U"},         {"workspaceId", "W"},
            {"workspaceRoot", root.string()}, {"reuseInPlace", reuse}};
  }
};

TEST(BoardImportCommand, ImportsABoardEndToEnd) {
  ImportEnv env;
  // The board and the database it is made from lie outside the root, so whatever turns up in the
  // root was made by the import.
  write_file(env.dir / "Moodboard.pur", test::board_2x(small_board(env.dir / "db.sqlite"), 700));
  auto reply = env.call("db_import_pureref_streaming", env.args(env.dir / "Moodboard.pur"));
  ASSERT_TRUE(reply.ok) << reply.error();
  const auto& r = reply.value;
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(r["boardName"], "Moodboard");
  EXPECT_EQ(r["folderRootName"], "Moodboard");
  EXPECT_EQ(r["folderRootPath"], "/Moodboard");
  EXPECT_EQ(r["canvasFileName"], "Moodboard.lumora-canvas");
  EXPECT_EQ(r["discovered"], 1);
  EXPECT_EQ(r["imported"], 1);
  EXPECT_EQ(r["flaggedNoSource"], 0);
  EXPECT_EQ(r["notes"], 1);
  EXPECT_EQ(r["groups"], 1);
  EXPECT_EQ(r["errors"], nlohmann::json::array());
  // The number of reply fields is fixed here, so a field added or dropped shows up even though
  // several are not checked by value.
  EXPECT_EQ(keys.size(), 18u);

  std::ifstream in(env.root / "Moodboard" / "Moodboard.lumora-canvas", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto shape = db::parse_canvas_file_shape(text);
  ASSERT_TRUE(shape) << shape.error();
  const auto doc = nlohmann::json::parse(text);
  ASSERT_EQ(doc["elements"].size(), 2u);
  // A directory row holds its parent in path and its own name apart, so the new folder is found
  // under "/".
  EXPECT_EQ(env.count("kind = 'directory' AND path = '/' AND name = 'Moodboard' AND isDir = 1"), 1);
  EXPECT_EQ(env.count("fileType = 'canvas' AND id = '" + r["canvasFileId"].get<std::string>() + "'"), 1);
  // The picture has to hang on the same folder id that the reply gives, not merely share its path.
  EXPECT_EQ(env.count("fileType = 'image' AND path = '/Moodboard' AND parentId = '" +
                      r["folderRootId"].get<std::string>() + "'"),
            1);
  EXPECT_TRUE(fs::is_directory(env.root / "lumora-thumbnails"));
  EXPECT_EQ(pipeline::snapshot_progress(*env.progress).phase, "done");
  // The slot is free again.
  EXPECT_TRUE(env.progress->admission->try_acquire());
}

TEST(BoardImportCommand, FolderNamesSkipWhatIsTaken) {
  ImportEnv env;
  fs::create_directories(env.root / "Board");  // on disk, no row
  {
    db::Entity live = test::minimal_entity("d2", db::EntityKind::Directory);
    live.workspaceId = "W";
    live.path = "/";
    live.name = "Board (2)";
    test::insert_entity(*env.ws, live);
    db::Entity trashed = test::minimal_entity("d3", db::EntityKind::Directory);
    trashed.workspaceId = "W";
    trashed.path = "/";
    trashed.name = "Board (3)";
    trashed.deletedAt = "2026-01-01T00:00:00.000Z";
    test::insert_entity(*env.ws, trashed);
  }
  // "Board" is taken on disk and "Board (2)" by a live row. "Board (3)" exists only as a deleted
  // row, which does not block the name.
  EXPECT_EQ(choose_pur_folder_name(*env.ws, "W", env.root, "Board").value(), "Board (3)");
  EXPECT_EQ(choose_pur_folder_name(*env.ws, "W", env.root, "Other").value(), "Other");
}

TEST(BoardImportCommand, BoardNames) {
  EXPECT_EQ(pur_board_name("/b/Board.pur"), "Board");
  // A run of characters not allowed in a name becomes one underscore.
  EXPECT_EQ(pur_board_name("/b/???.pur"), "_");
  EXPECT_EQ(pur_board_name("/b/"), "PureRef Board");
  // Without its extension the name is a blank and two dots. Trimming those leaves nothing, so the
  // fallback name is used, as it is for a path with no file name.
  EXPECT_EQ(pur_board_name("/b/ ...pur"), "PureRef Board");
  // Only the last extension is removed.
  EXPECT_EQ(pur_board_name("/b/a.b.pur"), "a.b");
}

TEST(BoardImportCommand, RefusalsAndUnreadableBoards) {
  ImportEnv env;
  write_file(env.dir / "old.pur", {'P', 'U', 'R', 'E', 'R', 'E', 'F', 0, 1, 2, 3, 4, 5, 6, 7, 8});
  auto old = env.call("db_import_pureref_streaming", env.args(env.dir / "old.pur"));
  ASSERT_FALSE(old.ok);
  EXPECT_EQ(old.error(), OLDER_BOARD_TEXT);

  std::vector<std::uint8_t> bad(200, 0);
  // The literal is 15 characters plus its closing zero, exactly the 16 bytes that open a SQLite
  // file. The zeros after it make the file recognisable as a database but its header unreadable,
  // so the message differs from that for an old board.
  const char magic[] = "SQLite format 3";
  std::copy(magic, magic + 16, bad.begin());
  write_file(env.dir / "bad.pur", bad);
  auto damaged = env.call("db_import_pureref_streaming", env.args(env.dir / "bad.pur"));
  ASSERT_FALSE(damaged.ok);
  EXPECT_EQ(damaged.error(), "Couldn't read this PureRef file: unreadable SQLite header");

  // Each of these can trap a careless reader: opening a pipe for reading waits for a writer,
  // /dev/zero never ends, and the two links point at each other. The one-second limit below turns
  // a hang into a failure.
  ASSERT_EQ(::mkfifo((env.dir / "pipe.pur").c_str(), 0600), 0);
  fs::create_directories(env.dir / "folder.pur");
  fs::create_symlink(env.dir / "loop-b.pur", env.dir / "loop-a.pur");
  fs::create_symlink(env.dir / "loop-a.pur", env.dir / "loop-b.pur");
  fs::create_symlink("/dev/zero", env.dir / "zero.pur");
  for (const char* name : {"pipe.pur", "folder.pur", "missing.pur", "loop-a.pur", "zero.pur"}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = env.call("db_import_pureref_streaming", env.args(env.dir / name));
    ASSERT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error().rfind("read .pur: ", 0), 0u) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  EXPECT_TRUE(fs::is_empty(env.root));  // nothing made for a board that cannot be read

  {
    // While the slot is held here, the command must refuse at once with the busy text. The slot
    // goes back at the end of the block, so the calls after it can run.
    auto held = env.progress->admission->try_acquire();
    ASSERT_TRUE(held);
    auto busy = env.call("db_import_pureref_streaming", env.args(env.dir / "old.pur"));
    ASSERT_FALSE(busy.ok);
    EXPECT_EQ(busy.error(), pipeline::PIPELINE_BUSY_TEXT);
  }
  *env.workspace->cell->lock() = nullptr;
  auto none = env.call("db_import_pureref_streaming", env.args(env.dir / "old.pur"));
  ASSERT_FALSE(none.ok);
  EXPECT_EQ(none.error(), "no workspace open");
  // The second call proves that the failed one gave its slot back; had it kept the slot, this
  // would report busy instead.
  auto again = env.call("db_import_pureref_streaming", env.args(env.dir / "old.pur"));
  EXPECT_EQ(again.error(), "no workspace open");  // not the busy text
  auto bad_arg = env.call("db_import_pureref_streaming",
                          {{"purFilePath", "x"}, {"userId", "U"}, {"workspaceId", "W"}, {"workspaceRoot", "/r"},
                           {"reuseInPlace", "yes"}});
  EXPECT_FALSE(bad_arg.ok);
}

TEST(BoardImportCommand, ABoardCutShortIsCalledDamagedNotOld) {
  ImportEnv env;
  // Big enough for pages past the board's header; the cut loses the
  // database header that a 2.x board keeps at its end.
  // Rows early in the file, as a board's items are: the pages left after
  // the cut hold some of them.
  std::string sql = "CREATE TABLE filler (t TEXT);";
  for (int i = 0; i < 10; ++i) sql += "INSERT INTO filler VALUES ('" + std::string(300, char('a' + i % 26)) + "');";
  sql += test::board_schema_sql();
  const auto db = test::write_sqlite_database(env.dir / "db.sqlite", sql);
  auto board = test::board_2x(db, 700);
  // Half the file is dropped, and with it the database header near the end, while the filler rows
  // written first survive. Those leftover pages are what tells a cut board from an old one.
  board.resize(board.size() / 2);
  write_file(env.dir / "Cut.pur", board);
  auto cut = env.call("db_import_pureref_streaming", env.args(env.dir / "Cut.pur"));
  ASSERT_FALSE(cut.ok);
  EXPECT_EQ(cut.error(), CUT_BOARD_TEXT);
  // Bytes with no database pages at all read as an older board still.
  std::vector<std::uint8_t> old(64 * 1024);
  // Computes each byte from its index, so the data looks random yet is the same in every run.
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  write_file(env.dir / "Old.pur", old);
  auto older = env.call("db_import_pureref_streaming", env.args(env.dir / "Old.pur"));
  ASSERT_FALSE(older.ok);
  EXPECT_EQ(older.error(), OLDER_BOARD_TEXT);
  EXPECT_TRUE(fs::is_empty(env.root));
}

TEST(BoardImportCommand, AMissingLinkedPictureIsNamedAndKeepsItsPlace) {
  ImportEnv env;
  const auto png = test::make_png(test::solid_image(12, 8, 1, 2, 3));
  // This images table has width and height ahead of the id, unlike the shared schema, so reading
  // it by fixed column positions would take the wrong values.
  std::string sql =
      "CREATE TABLE images (width REAL, height REAL, id INTEGER PRIMARY KEY, source_type INT, source TEXT, "
      "format TEXT, checksum TEXT, data BLOB);";
  // Takes the shared schema from the metadata table onwards, leaving out its images table, which
  // would clash with the one just created. If that text were not found, substr would throw.
  sql += test::board_schema_sql().substr(test::board_schema_sql().find("CREATE TABLE metadata"));
  sql += "INSERT INTO images VALUES (12, 8, 1, 1, NULL, 'PNG', '" + std::string(32, 'a') + "', x'" +
         hex_of({png.begin(), png.end()}) + "');";
  // A linked picture: it has a source path and a size but no data, and no file exists at that
  // path.
  sql += "INSERT INTO images VALUES (300, 200, 2, 2, 'D:\\refs\\Sunset.png', 'png', NULL, NULL);";
  // The embedded picture shown twice, the linked one once at (40, 30).
  const std::string at_origin = be_doubles_hex({1, 0, 0, 0, 1, 0, -6, -4, 1});
  sql += test::board_item_sql(1, std::nullopt, {1, 0, 0, 1, -100, 0}, 0);
  sql += "INSERT INTO items_images VALUES (1, 0, 1, 0, x'" + at_origin + "', x'', 0, 0);";
  sql += test::board_item_sql(2, std::nullopt, {1, 0, 0, 1, 100, 0}, 1);
  sql += "INSERT INTO items_images VALUES (1, 0, 2, 0, x'" + at_origin + "', x'', 0, 0);";
  sql += test::board_item_sql(3, std::nullopt, {1, 0, 0, 1, 40, 30}, 2);
  sql += "INSERT INTO items_images VALUES (2, 0, 3, 0, x'" + be_doubles_hex({1, 0, 0, 0, 1, 0, -150, -100, 1}) +
         "', x'', 0, 0);";
  write_file(env.dir / "Linked.pur", test::board_2x(test::write_sqlite_database(env.dir / "db.sqlite", sql), 700));
  auto reply = env.call("db_import_pureref_streaming", env.args(env.dir / "Linked.pur"));
  ASSERT_TRUE(reply.ok) << reply.error();
  const auto& r = reply.value;
  // Placements and pictures are counted apart. Three items are placed, they use two different
  // images, one of those is imported, and the other has no source.
  EXPECT_EQ(r["discovered"], 3);
  EXPECT_EQ(r["distinctImages"], 2);
  EXPECT_EQ(r["imported"], 1);
  EXPECT_EQ(r["flaggedNoSource"], 1);
  EXPECT_EQ(r["missingSources"], nlohmann::json::array({"D:\\refs\\Sunset.png"}));

  std::ifstream in(env.root / "Linked" / "Linked.lumora-canvas", std::ios::binary);
  const auto doc = nlohmann::json::parse(std::string{std::istreambuf_iterator<char>(in), {}});
  const auto& els = doc["elements"];
  ASSERT_EQ(els.size(), 4u);  // two images, the frame and its label
  const auto& frame = els[2];
  EXPECT_EQ(frame["type"], "shape");
  EXPECT_EQ(frame["shape"], "rectangle");
  EXPECT_FALSE(frame.contains("imageEntityId"));
  // The linked item sits at (40, 30), and its matrix moves the picture by half of 300 x 200. The
  // frame's centre is therefore the item's own point, with y turned to -30.
  EXPECT_DOUBLE_EQ(frame["x"].get<double>(), 40);
  EXPECT_DOUBLE_EQ(frame["y"].get<double>(), -30);
  EXPECT_DOUBLE_EQ(frame["width"].get<double>(), 300);
  EXPECT_DOUBLE_EQ(frame["height"].get<double>(), 200);
  const auto& label = els[3];
  EXPECT_EQ(label["type"], "text");
  // The label shows just the file name, so the Windows path has to be split at its backslashes
  // even on a system that uses slashes.
  EXPECT_EQ(label["text"], std::string(MISSING_LABEL) + "\nSunset.png");
  EXPECT_EQ(label["x"], frame["x"]);
  // Order keys compare as text, and the higher one lies on top, so the label is not hidden by its
  // frame.
  EXPECT_GT(label["index"].get<std::string>(), frame["index"].get<std::string>());
  auto shape = db::parse_canvas_file_shape(doc.dump());
  EXPECT_TRUE(shape) << shape.error();
}

TEST(BoardFile, AFileShortenedWhileMappedReadsAsZerosAndIsMarked) {
  test::TempDir dir;
  const auto path = dir / "b.pur";
  // Truncation takes effect on a mapping in whole pages, so the file is sized in pages of this
  // machine: four now, one after the cut.
  const long page = ::sysconf(_SC_PAGESIZE);
  std::string bytes(static_cast<std::size_t>(page) * 4, 'x');
  std::ofstream(path, std::ios::binary) << bytes;
  auto board = MappedBoard::open(path);
  ASSERT_TRUE(board);
  ASSERT_EQ(board->bytes().size(), bytes.size());
  EXPECT_EQ(board->bytes()[0], 'x');
  EXPECT_FALSE(board->shortened());

  // The last three pages now lie past the end of the file. Touching such a page normally raises
  // SIGBUS and ends the process; here it has to read as zeros instead.
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(page));
  const auto view = board->bytes();
  EXPECT_EQ(view[0], 'x');
  std::uint64_t sum = 0;
  for (std::size_t i = static_cast<std::size_t>(page); i < view.size(); ++i) sum += view[i];
  EXPECT_EQ(sum, 0u);
  EXPECT_TRUE(board->shortened());

  // Another mapping of another file starts unmarked.
  const auto other = dir / "c.pur";
  std::ofstream(other, std::ios::binary) << "yy";
  auto second = MappedBoard::open(other);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->shortened());
  EXPECT_EQ(second->bytes()[1], 'y');
}

TEST(BoardFile, RefusesWhatIsNoRegularFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(MappedBoard::open(dir / "fifo"));
  EXPECT_FALSE(MappedBoard::open(dir.path()));
  std::ofstream(dir / "empty.pur", std::ios::binary);
  auto empty = MappedBoard::open(dir / "empty.pur");
  // An empty file is still a regular file and opens with no bytes. It needs its own path, because
  // mmap refuses a length of zero.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
}

// Shortened by another program between the open and the reads.
fs::path g_board_to_shorten;
// The hook is a plain function that cannot capture anything, so the path comes from a global.
// Other files opened while it is set are left alone.
void shorten_on_open(const fs::path& p) {
  if (p == g_board_to_shorten) fs::resize_file(p, 100);
}

TEST(BoardImportCommand, ABoardShortenedWhileReadFailsClearlyAndMakesNothing) {
  ImportEnv env;
  std::vector<std::uint8_t> big = test::board_2x(small_board(env.dir / "db.sqlite"), 700);
  // Padded to at least 64 KiB so that a cut to 100 bytes leaves whole pages missing and not just
  // the end of one.
  big.resize(std::max<std::size_t>(big.size(), 64 * 1024), 0);
  write_file(env.dir / "Cut.pur", big);
  g_board_to_shorten = env.dir / "Cut.pur";
  set_opened_file_hook(&shorten_on_open);
  auto r = env.call("db_import_pureref_streaming", env.args(env.dir / "Cut.pur"));
  // The hook is cleared before the first assertion, since a failing ASSERT returns at once and
  // would leave it set for later tests.
  set_opened_file_hook(nullptr);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "Couldn't read this PureRef file: " + std::string(BOARD_SHORTENED_TEXT));
  EXPECT_TRUE(fs::is_empty(env.root));
  // The slot must be free after a read that failed halfway, just as after a finished import.
  EXPECT_TRUE(env.progress->admission->try_acquire());
}

TEST(BoardImportCommand, ACancelledImportStillWritesItsCanvas) {
  ImportEnv env;
  // The database is stored without the 2.x wrapping here, and it is accepted as a board all the
  // same.
  write_file(env.dir / "Board.pur", small_board(env.dir / "db.sqlite"));
  pipeline::AdmissionState admission;
  Mutex<pipeline::PipelineProgress> progress;
  // The flag is set before the import starts, so no picture is taken in. Calling run_pur_import
  // directly is what lets the test pass its own flag, progress and admission state.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto profile = *env.profile->cell->lock();
  const PurImportInputs in{(env.dir / "Board.pur").string(), "U", "W", env.root.string(), false};
  auto r = run_pur_import(*profile, *env.ws, in, progress, admission, cancel);
  ASSERT_TRUE(r) << r.error();
  // Cancelling skips the pictures but not the rest: the board's image is still counted, the canvas
  // file and its row are written, and the phase ends as done.
  EXPECT_EQ((*r)["imported"], 0);
  EXPECT_EQ((*r)["discovered"], 1);
  EXPECT_TRUE(fs::exists(env.root / "Board" / "Board.lumora-canvas"));
  EXPECT_EQ(env.count("fileType = 'canvas'"), 1);
  EXPECT_FALSE(fs::exists(env.root / "lumora-thumbnails"));  // the thumbnail stage was skipped
  EXPECT_EQ(progress.lock()->phase, "done");
}

}  // namespace
}  // namespace lumora::pur_import
