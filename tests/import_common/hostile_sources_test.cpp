// Library files name the sources an import copies. A board, an Eagle
// library and an Allusion backup that name files outside where they may
// reach, or files that are no pictures, get none of them copied; each
// refusal is counted in the report with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "allusion_import/commands.hpp"
#include "eagle_import/commands.hpp"
#include "import_common/fs_ops.hpp"
#include "pur_import/commands.hpp"
#include "support/allusion_backup.hpp"
#include "support/board_builders.hpp"
#include "support/eagle_library.hpp"
#include "support/image_builders.hpp"
#include "support/import_fixture.hpp"
#include "support/temp_dir.hpp"

namespace lumora::import_common {
namespace hostile_sources_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Adds to the import fixture a text file that lies outside the workspace root. It really exists,
// so when a source pointing at it is not copied, the cause is a refusal and not a missing file.
// The path is built from the base class's dir, which is ready before this member's initialiser
// runs.
struct Env : test::ImportFixture {
  fs::path secret = dir / "secret" / "shadow";
  Env() {
    fs::create_directories(secret.parent_path());
    test::write_bytes(secret, "root:$6$salt$hash:19000:0:99999:7:::\n");
  }
  // Every regular file under the workspace content folder.
  std::vector<std::string> copied() {
    // Thumbnails and canvas files are left out because they are not copies of a source. The
    // thumbnail filter searches the full path, so the workspace root itself must not contain that
    // folder name. Sorting is needed because directory iteration has no fixed order.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().string().find("lumora-thumbnails") == std::string::npos &&
          e.path().extension() != ".lumora-canvas")
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(SourceChecks, SniffsTheImportableFormatsOnly) {
  EXPECT_TRUE(sniffs_as_importable_picture(test::tiny_png()));
  // The length is passed explicitly because the literal holds a NUL byte; built from the bare
  // pointer, the string would end before it. The filler after each signature gives the sniffer
  // more than the bare magic bytes.
  EXPECT_TRUE(sniffs_as_importable_picture(std::string("II*\0", 4) + std::string(20, '\0')));
  EXPECT_TRUE(sniffs_as_importable_picture(std::string("\0\0\1\0", 4) + std::string(20, '\1')));
  // The literal is split after \x18 because the f that follows is itself a hex digit and would be
  // read as part of the escape. The leading size, 0x18, is 24, which equals the 12 bytes given
  // here plus 12 bytes of filler.
  EXPECT_TRUE(sniffs_as_importable_picture(std::string("\0\0\0\x18" "ftypcrx ", 12) + std::string(12, '\0')));
  EXPECT_FALSE(sniffs_as_importable_picture("root:x:0:0:root:/root:/bin/bash\n"));
  // The same ftyp layout as the accepted case but with another brand, so the brand decides and not
  // the container alone.
  EXPECT_FALSE(sniffs_as_importable_picture(std::string("\0\0\0\x1c" "ftypavif", 12) + std::string(20, '\0')));
  EXPECT_FALSE(sniffs_as_importable_picture(""));
}

// What the copy opener lets through: pictures whose header a decoder reads,
// not files that only begin with a picture's magic bytes.
TEST(SourceChecks, ACopiedSourceMustShowAHeaderItsDecoderReads) {
  test::TempDir dir;
  const auto text = [](const test::ByteVec& b) { return std::string(b.begin(), b.end()); };
  const std::string junk(4096, '\x5a');
  const auto jpeg = text(test::make_jpeg(test::noise_image(40, 30, 3)));
  // A JPEG whose frame header follows 300 KiB of comment segments.
  std::string late_frame = jpeg.substr(0, 2);
  // A segment's length field counts its own two bytes, so the largest value, 0xFFFF, leaves 0xFFFD
  // bytes of payload. With the two marker bytes each round adds 65,537 bytes, 327,685 in total.
  // They go between the start marker, which has to stay first, and the rest of the real JPEG, so
  // the file is still valid but its size can't be found in a short prefix.
  for (int i = 0; i < 5; ++i) late_frame += "\xFF\xFE\xFF\xFF" + std::string(0xFFFD, 'c');
  late_frame += jpeg.substr(2);
  struct Case {
    const char* name;
    std::string bytes;
    bool copied;
  };
  // The first 8 bytes of a PNG are its signature, and the width and height start at offsets 16 and
  // 20. Replacing byte 20 with 0x7f therefore makes the height enormous and also breaks the
  // chunk's checksum, while signature and chunk name stay intact. The false cases carry a
  // plausible beginning, so a check of magic bytes alone would pass them.
  const std::vector<Case> cases = {
      {"png", test::tiny_png(), true},
      {"png signature, then anything", test::tiny_png().substr(0, 8) + junk, false},
      {"png with a damaged IHDR", test::tiny_png().substr(0, 20) + "\x7f" + test::tiny_png().substr(21), false},
      {"jpeg", jpeg, true},
      {"jpeg, its frame header far in", late_frame, true},
      {"jpeg start, then anything", "\xFF\xD8\xFF" + junk, false},
      {"gif", text(test::make_gif(4, 3, 1)), true},
      {"gif signature, no size", "GIF89a" + std::string(600, '\0'), false},
      {"webp", text(test::make_webp_still(test::noise_image(8, 8, 1))), true},
      {"webp container, then anything", std::string("RIFF\x10\0\0\0WEBP", 12) + junk, false},
      {"bmp start, then anything", "BM" + junk, false},
  };
  // The check wraps another opener and has the same call shape, so an import can use it wherever
  // it would use the plain one. A source has to pass the inner opener first, then the picture
  // check.
  const SourceOpener open = checked_picture_opener(open_regular_source);
  for (const auto& c : cases) {
    // One path without an extension is overwritten for every case, so the outcome can depend on
    // nothing but the bytes.
    const fs::path src = dir / "source";
    test::write_bytes(src, c.bytes);
    auto opened = open(src);
    EXPECT_EQ(bool(opened), c.copied) << c.name;
    // A refused source yields an error instead of a reader, so there is nothing to read back and
    // the loop goes on to the next case.
    if (!opened) {
      EXPECT_EQ(opened.error(), make_error_code(SourceRefusal::NotAPicture)) << c.name;
      continue;
    }
    // The reader gives the whole file, the bytes read for the check first.
    std::string back;
    // The check has already consumed the beginning of the file before the reader is handed out.
    // Reading in pieces of at most 7000 bytes takes the long JPEG through many calls, across the
    // point where the bytes kept from the check end and the rest of the file begins. A gap or a
    // repeat there shows up in the final comparison.
    std::uint8_t buf[7000];
    for (;;) {
      auto n = (*opened)(buf, sizeof buf);
      // A read error leaves the test here; a count of zero is the normal end of the file.
      ASSERT_TRUE(n) << c.name;
      if (*n == 0) break;
      back.append(reinterpret_cast<const char*>(buf), *n);
    }
    EXPECT_EQ(back, c.bytes) << c.name;
  }
}

TEST(SourceChecks, ABoardsLinkedSourceMustBeARegularPictureFile) {
  Env env;
  // The link has a picture's extension and its target is a regular file, so a check that follows
  // links would see nothing unusual about the file type.
  const fs::path link = env.dir / "secret" / "link.png";
  fs::create_symlink(env.secret, link);
  const fs::path good = env.dir / "secret" / "good.png";
  test::write_bytes(good, test::tiny_png());
  // Only the first bytes of a PNG, then anything.
  const fs::path magic = env.dir / "secret" / "magic.png";
  test::write_bytes(magic, test::tiny_png().substr(0, 8) + "root:x:0:0:root:/root:/bin/bash\n" + std::string(600, 'x'));
  std::string sql = test::board_schema_sql();
  int id = 1;
  // The order matters: the rows get ids 1 to 5, the errors are checked by position, and the one
  // good picture comes last, so it also shows that four refusals do not stop the import. The
  // device never reaches an end of file, so reading it like a file would not finish.
  for (const fs::path& source : {env.secret, link, fs::path("/dev/zero"), magic, good}) {
    // Every row claims the format png, whatever the source holds, so the board's own word is not
    // enough to get a file copied. The path goes into the SQL text unescaped and must not contain
    // an apostrophe.
    sql += "INSERT INTO images VALUES (" + std::to_string(id) + ", 2, NULL, '" + source.string() +
           "', 'png', NULL, NULL);";
    sql += test::board_item_sql(id, std::nullopt, {1, 0, 0, 1, 0, 0}, id);
    sql += "INSERT INTO items_images VALUES (" + std::to_string(id) + ", 0, " + std::to_string(id) + ", 0, x'" +
           test::be_doubles_hex({1, 0, 0, 0, 1, 0, 0, 0, 1}) + "', x'', 0, 0);";
    ++id;
  }
  const auto db = test::write_sqlite_database(env.dir / "db.sqlite", sql);
  // The stream is a temporary that closes at the end of this statement, so the board is complete
  // on disk before the import opens it.
  std::ofstream(env.dir / "Board.pur", std::ios::binary)
      .write(reinterpret_cast<const char*>(db.data()), static_cast<std::streamsize>(db.size()));
  auto reply = env.call("db_import_pureref_streaming",
                        {{"purFilePath", (env.dir / "Board.pur").string()}, {"userId", "U"}, {"workspaceId", "W"},
                         {"workspaceRoot", env.root.string()}, {"reuseInPlace", false}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["imported"], 1);
  EXPECT_EQ(reply.value["flaggedNoSource"], 4);
  // Error 0 belongs to id 1, the text file, and error 3 to id 4, the PNG signature followed by
  // text. The link and the device lie between them, and their reasons are not pinned here.
  ASSERT_EQ(reply.value["errors"].size(), 4u);
  EXPECT_NE(reply.value["errors"][0].get<std::string>().find("not a picture"), std::string::npos);
  EXPECT_NE(reply.value["errors"][3].get<std::string>().find("not a picture"), std::string::npos)
      << reply.value["errors"].dump();
  // The copy is named after the image's id, so 5.png is the good source of the fifth row.
  EXPECT_EQ(env.copied(), std::vector<std::string>{"5.png"});
}

TEST(SourceChecks, AnEagleItemFolderLinkedOutOfTheLibraryIsNotImported) {
  Env env;
  test::EagleLibraryWriter lib(env.dir / "My.library");
  lib.add_item("KAAAAAAAAAAA1", "inside", "png");
  // An item whose folder is a link to a folder outside the library.
  const fs::path outside = env.dir / "outside";
  test::EagleLibraryWriter other(outside);
  // This item is complete and holds a real picture, so the link is the sole reason to refuse it.
  const fs::path far = other.add_item("KAAAAAAAAAAA2", "far", "png");
  fs::create_symlink(far, lib.dir() / "images" / "KAAAAAAAAAAA2.info");
  // A picture name over bytes that are none.
  const fs::path fake = lib.add_item("KAAAAAAAAAAA3", "fake", "png");
  // Overwrites the picture the writer made but leaves the item's metadata in place, so the item
  // still calls itself a png.
  test::write_bytes(fake / "fake.png", "#!/bin/sh\necho not a picture\n");
  auto reply = env.call("db_import_eagle_library_streaming",
                        {{"libraryPath", lib.dir().string()}, {"includeTrashed", false}, {"userId", "U"},
                         {"workspaceId", "W"}, {"workspaceRoot", env.root.string()}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["imageCount"], 1);
  // The messages are joined before searching, which keeps the test independent of the order in
  // which items fail.
  std::string messages;
  for (const auto& f : reply.value["failedItems"]) messages += f["message"].get<std::string>() + "\n";
  EXPECT_NE(messages.find("outside the library"), std::string::npos) << messages;
  EXPECT_NE(messages.find("not a picture"), std::string::npos) << messages;
  EXPECT_EQ(env.copied(), std::vector<std::string>{"inside.png"});
}

TEST(SourceChecks, AnAllusionFileOutsideEveryLocationIsNotCopied) {
  Env env;
  const fs::path loc = env.dir / "pictures";
  fs::create_directories(loc);
  test::write_bytes(loc / "a.png", test::tiny_png());
  // A real PNG, so f3 and f4 can't be refused for their content. The one names it directly, the
  // other reaches it through a link that itself lies inside the location.
  test::write_bytes(env.dir / "elsewhere.png", test::tiny_png());
  fs::create_symlink(env.dir / "elsewhere.png", loc / "link.png");
  test::write_bytes(loc / "text.png", "plain text, not a picture");
  // All five rows name the location L1, including the two whose paths lie elsewhere. The claimed
  // location therefore has to be compared with where the path really leads.
  const json files = json::array({
      test::allusion_file_row("f1", "L1", "a.png", loc / "a.png"),
      test::allusion_file_row("f2", "L1", "passwd.png", env.secret),
      test::allusion_file_row("f3", "L1", "elsewhere.png", env.dir / "elsewhere.png"),
      test::allusion_file_row("f4", "L1", "link.png", loc / "link.png"),
      test::allusion_file_row("f5", "L1", "text.png", loc / "text.png"),
  });
  const json locations = json::array({{{"id", "L1"}, {"path", loc.string()}}});
  const fs::path backup = test::write_allusion_backup(
      env.dir / "b.json", test::allusion_envelope(files, json::array(), locations));
  auto reply = env.call("db_import_allusion_backup_streaming",
                        {{"backupPath", backup.string()}, {"userId", "U"}, {"workspaceId", "W"},
                         {"workspaceRoot", env.root.string()}, {"reuseInPlace", false}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["imageCount"], 1);
  EXPECT_EQ(reply.value["errored"], 4);
  std::string messages;
  // Each message is prefixed with its file id, so the searches below tie a reason to a particular
  // row. The row f3 is covered by the error count and by the list of copied files.
  for (const auto& e : reply.value["errors"]) messages += e["fileId"].get<std::string>() + " " + e["message"].get<std::string>() + "\n";
  EXPECT_NE(messages.find("f2 io: open src: outside the library"), std::string::npos) << messages;
  EXPECT_NE(messages.find("f4 io: open src: outside the library"), std::string::npos) << messages;
  EXPECT_NE(messages.find("f5 io: open src: not a picture"), std::string::npos) << messages;
  EXPECT_EQ(env.copied(), std::vector<std::string>{"a.png"});
}

}  // namespace hostile_sources_test
}  // namespace lumora::import_common
