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
#include "support/import_fixture.hpp"

namespace lumora::import_common {
namespace hostile_sources_test {

namespace fs = std::filesystem;
using nlohmann::json;

struct Env : test::ImportFixture {
  fs::path secret = dir / "secret" / "shadow";
  Env() {
    fs::create_directories(secret.parent_path());
    test::write_bytes(secret, "root:$6$salt$hash:19000:0:99999:7:::\n");
  }
  // Every regular file under the workspace content folder.
  std::vector<std::string> copied() {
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
  EXPECT_TRUE(sniffs_as_importable_picture(std::string("II*\0", 4) + std::string(20, '\0')));
  EXPECT_TRUE(sniffs_as_importable_picture(std::string("\0\0\1\0", 4) + std::string(20, '\1')));
  EXPECT_TRUE(sniffs_as_importable_picture(std::string("\0\0\0\x18" "ftypcrx ", 12) + std::string(12, '\0')));
  EXPECT_FALSE(sniffs_as_importable_picture("root:x:0:0:root:/root:/bin/bash\n"));
  EXPECT_FALSE(sniffs_as_importable_picture(std::string("\0\0\0\x1c" "ftypavif", 12) + std::string(20, '\0')));
  EXPECT_FALSE(sniffs_as_importable_picture(""));
}

TEST(SourceChecks, ABoardsLinkedSourceMustBeARegularPictureFile) {
  Env env;
  const fs::path link = env.dir / "secret" / "link.png";
  fs::create_symlink(env.secret, link);
  const fs::path good = env.dir / "secret" / "good.png";
  test::write_bytes(good, test::tiny_png());
  std::string sql = test::board_schema_sql();
  int id = 1;
  for (const fs::path& source : {env.secret, link, fs::path("/dev/zero"), good}) {
    sql += "INSERT INTO images VALUES (" + std::to_string(id) + ", 2, NULL, '" + source.string() +
           "', 'png', NULL, NULL);";
    sql += test::board_item_sql(id, std::nullopt, {1, 0, 0, 1, 0, 0}, id);
    sql += "INSERT INTO items_images VALUES (" + std::to_string(id) + ", 0, " + std::to_string(id) + ", 0, x'" +
           test::be_doubles_hex({1, 0, 0, 0, 1, 0, 0, 0, 1}) + "', x'', 0, 0);";
    ++id;
  }
  const auto db = test::write_sqlite_database(env.dir / "db.sqlite", sql);
  std::ofstream(env.dir / "Board.pur", std::ios::binary)
      .write(reinterpret_cast<const char*>(db.data()), static_cast<std::streamsize>(db.size()));
  auto reply = env.call("db_import_pureref_streaming",
                        {{"purFilePath", (env.dir / "Board.pur").string()}, {"userId", "U"}, {"workspaceId", "W"},
                         {"workspaceRoot", env.root.string()}, {"reuseInPlace", false}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["imported"], 1);
  EXPECT_EQ(reply.value["flaggedNoSource"], 3);
  ASSERT_EQ(reply.value["errors"].size(), 3u);
  EXPECT_NE(reply.value["errors"][0].get<std::string>().find("not a picture"), std::string::npos);
  EXPECT_EQ(env.copied(), std::vector<std::string>{"4.png"});
}

TEST(SourceChecks, AnEagleItemFolderLinkedOutOfTheLibraryIsNotImported) {
  Env env;
  test::EagleLibraryWriter lib(env.dir / "My.library");
  lib.add_item("KAAAAAAAAAAA1", "inside", "png");
  // An item whose folder is a link to a folder outside the library.
  const fs::path outside = env.dir / "outside";
  test::EagleLibraryWriter other(outside);
  const fs::path far = other.add_item("KAAAAAAAAAAA2", "far", "png");
  fs::create_symlink(far, lib.dir() / "images" / "KAAAAAAAAAAA2.info");
  // A picture name over bytes that are none.
  const fs::path fake = lib.add_item("KAAAAAAAAAAA3", "fake", "png");
  test::write_bytes(fake / "fake.png", "#!/bin/sh\necho not a picture\n");
  auto reply = env.call("db_import_eagle_library_streaming",
                        {{"libraryPath", lib.dir().string()}, {"includeTrashed", false}, {"userId", "U"},
                         {"workspaceId", "W"}, {"workspaceRoot", env.root.string()}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["imageCount"], 1);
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
  test::write_bytes(env.dir / "elsewhere.png", test::tiny_png());
  fs::create_symlink(env.dir / "elsewhere.png", loc / "link.png");
  test::write_bytes(loc / "text.png", "plain text, not a picture");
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
  for (const auto& e : reply.value["errors"]) messages += e["fileId"].get<std::string>() + " " + e["message"].get<std::string>() + "\n";
  EXPECT_NE(messages.find("f2 io: open src: outside the library"), std::string::npos) << messages;
  EXPECT_NE(messages.find("f4 io: open src: outside the library"), std::string::npos) << messages;
  EXPECT_NE(messages.find("f5 io: open src: not a picture"), std::string::npos) << messages;
  EXPECT_EQ(env.copied(), std::vector<std::string>{"a.png"});
}

}  // namespace hostile_sources_test
}  // namespace lumora::import_common
