/*
 * Tests how the pictures of a board become image files in a workspace folder and rows in its
 * database. A resolver test collects SQL in a BoardFixture, writes it as a SQLite file and passes
 * the bytes to ResolverEnv::run, which builds the scene and resolves it against a temporary
 * workspace. The test then compares the result's counters, the file names under Board and the
 * database rows. A picture takes part through an item that shows it, so a test has to add both.
 * The remaining tests call the sniffing, extension, path and download functions directly, and
 * those that fetch from a local server need a LoopbackDownloads alive during the call.
 */
#include "pur_import/resolver.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <httplib.h>
#include <set>

#include "db/commands/insert.hpp"
#include "files/download.hpp"
#include "import_common/common.hpp"
#include "files/http_client.hpp"
#include "support/board_builders.hpp"
#include "support/fake_model_server.hpp"
#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::pur_import {
namespace {

namespace fs = std::filesystem;
using test::be_doubles_hex;
using test::hex_of;


// Gives a 32-character checksum that is easy to tell apart. The resolver uses it as the file stem,
// so hash_of('a') leads to a file named with 32 times "a" plus ".png". Letters such as 'j' or 'x'
// are no hex digits, so the checksum has to be carried as plain text.
std::string hash_of(char c) { return std::string(32, c); }

// Encodes a real PNG, so its size can be read back from the bytes. Tests give the embedded copy
// and the original different sizes, and the resulting width then shows which of the two was used.
std::vector<std::uint8_t> png_bytes(std::uint32_t w, std::uint32_t h) {
  auto v = test::make_png(test::solid_image(w, h, 10, 20, 30));
  return {v.begin(), v.end()};
}
std::vector<std::uint8_t> jpeg_bytes(std::uint32_t w, std::uint32_t h) {
  auto v = test::make_jpeg(test::solid_image(w, h, 200, 20, 30));
  return {v.begin(), v.end()};
}

// A board whose pictures and image items a test adds one by one.
struct BoardFixture {
  // Starts with the schema because image() and item() append INSERT statements that need the
  // tables. Nothing runs until write().
  std::string sql = test::board_schema_sql();
  int next_item = 1;
  int next_image = 1;

  // Returns the new picture's id, which is also the key in the resolved images. The source goes
  // between single quotes as it stands, so it must not contain one itself. No source becomes SQL
  // NULL, and empty data becomes x'', a picture with nothing embedded.
  int image(const std::string& hash, std::optional<std::string> source, const std::string& format,
            const std::vector<std::uint8_t>& data) {
    const int id = next_image++;
    const std::string src = source ? "'" + *source + "'" : std::string("NULL");
    sql += "INSERT INTO images VALUES (" + std::to_string(id) + ", 1, 0, " + src + ", '" + format + "', '" + hash +
           "', x'" + hex_of(data) + "');";
    return id;
  }
  // Adds an item that shows the given picture. The id isn't checked: the same one can be shown
  // twice, and an unknown one such as 99 makes an item whose picture row is missing.
  void item(int image_id) {
    const int id = next_item++;
    // The item's id doubles as its z, so items stack in the order they were added.
    sql += test::board_item_sql(id, std::nullopt, {1, 0, 0, 1, 0, 0}, id);
    // The nine doubles are a 3 by 3 identity matrix, which leaves the picture unmoved inside its
    // item.
    sql += "INSERT INTO items_images VALUES (" + std::to_string(image_id) + ", 0, " + std::to_string(id) + ", 0, x'" +
           be_doubles_hex({1, 0, 0, 0, 1, 0, 0, 0, 1}) + "', x'', 0, 0);";
  }
  // Runs the collected SQL into a database at the given path and returns the file's bytes, the
  // form run() takes.
  std::vector<std::uint8_t> write(const fs::path& at) { return test::write_sqlite_database(at, sql); }
};

// Builds a row for an image already in the workspace. The path is the folder alone, such as
// "/refs", and the name is the file name; lookups and clashes depend on this split.
db::Entity image_row(const std::string& id, const std::string& path, const std::string& name) {
  db::Entity e = import_common::new_import_entity(id, db::EntityKind::File, "2026-12-18T00:00:00.000Z");
  e.workspaceId = "W";
  e.path = path;
  e.name = name;
  e.fileType = "image";
  return e;
}

// A temporary workspace with its database and a context ready for the resolver. The dir member
// comes first because db and root are built from it, and members are destroyed in reverse, so this
// handle on the database goes before the directory object does.
struct ResolverEnv {
  test::TempDir dir;
  std::shared_ptr<db::WorkspaceDb> db = db::WorkspaceDb::open(dir / "ws.sqlite").value();
  fs::path root = dir / "root";
  PurResolveContext ctx;
  // Shared with the resolver by run(). A test can set it beforehand to see a cancelled run.
  pipeline::CancelToken cancel = std::make_shared<std::atomic<bool>>(false);

  // The Board directory on disk and folderPath "/Board" have to name the same folder, since files
  // land in the first and rows record the second. New rows take folderId as their parent and, with
  // no roots set, the workspace id as their root id.
  ResolverEnv() {
    fs::create_directories(root / "Board");
    ctx.workspaceId = "W";
    ctx.userId = "U";
    ctx.workspaceRoot = root;
    ctx.folderId = "folder";
    ctx.folderPath = "/Board";
    ctx.readConcurrency = 2;
  }
  // The resolver gets the file as well as the scene, because the scene records where a picture's
  // bytes lie and doesn't hold them. Both must come from the same bytes or the offsets would point
  // elsewhere.
  Result<PurResolvedImages, std::string> run(const std::vector<std::uint8_t>& file) {
    const PurScene scene = build_pur_scene(file).value();
    return resolve_pur_images(*db, ctx, scene, file, cancel);
  }
  // The writer is released on return, so a test can lock it again right afterwards. A failed
  // ASSERT_TRUE leaves just this helper: the failure is recorded and the calling test goes on.
  void insert(const db::Entity& e) {
    auto w = db->lock_writer().value();
    auto r = db::commands::insert_entity(*w, e);
    ASSERT_TRUE(r) << r.error().display();
  }
  // Names in the Board folder as a set, since directory iteration has no fixed order. Files a test
  // puts elsewhere, such as under refs, don't show up here.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root / "Board")) out.insert(e.path().filename().string());
    return out;
  }
  // Counts image rows in the whole database, including those a test inserted itself.
  std::int64_t rows() {
    auto r = db->checkout_reader().value();
    auto st = r->prepare("SELECT COUNT(*) FROM entities WHERE fileType = 'image'").value();
    EXPECT_TRUE(st.step().value());
    return st.get_int64(0).value();
  }
};

// Headers are whole lines such as "Location: /ok.png". The reason text is "OK" for 200 and a
// filler for other codes.
test::CannedReply reply(int status, std::string body, std::vector<std::string> headers = {}) {
  test::CannedReply r;
  r.status = status;
  r.reason = status == 200 ? "OK" : "Other";
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

struct LoopbackDownloads {
  LoopbackDownloads() {
    files::DownloadPolicy p;
    p.allow_loopback = true;
    files::set_download_policy(p);
  }
  ~LoopbackDownloads() { files::set_download_policy({}); }
};

TEST(BoardSniff, ReadsTheFirstBytes) {
  // Builds the start of an ISO media file: a four-byte big-endian length, the tag "ftyp", then the
  // brands. The length counts its own four bytes and the tag, so "avif0000" gives 8 + 8 = 16. One
  // byte holds it as long as the brands stay short.
  auto ftyp = [](std::string brands) {
    std::string b(4, '\0');
    b[3] = static_cast<char>(8 + brands.size());
    return b + "ftyp" + brands;
  };
  // Samples with a zero byte or a high byte give their length explicitly, since a plain literal
  // would end at the zero in "II*\0". In "mif10000avis" the main brand is the general mif1, and
  // the avis listed after the four version bytes makes it AVIF; without it the same main brand
  // counts as HEIC.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {std::string("\xFF\xD8\xFF\xE0", 4) + std::string(8, 'x'), "jpg"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + "xxxx", "png"},
      {"GIF89a123456", "gif"},
      {"RIFF1234WEBPxx", "webp"},
      {"BM0123456789", "bmp"},
      {std::string("II*\0", 4) + "12345678", "tiff"},
      {std::string("MM\0*", 4) + "12345678", "tiff"},
      {ftyp("avif0000"), "avif"},
      {ftyp("mif10000avis"), "avif"},
      {ftyp("heic0000"), "heic"},
      {ftyp("mif10000"), "heic"},
      {ftyp("isom0000"), std::nullopt},
      {"GIF8", std::nullopt},  // under 12 bytes
      {"<svg></svg>xx", std::nullopt},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(sniff_image_extension(bytes), want) << bytes;
}

TEST(BoardSniff, ExtensionMatches) {
  // The first argument is the extension a picture was given, the second the one its bytes call
  // for. Case is ignored and jpeg equals jpg.
  EXPECT_TRUE(extension_matches("JPEG", "jpg"));
  EXPECT_TRUE(extension_matches("jpg", "jpg"));
  EXPECT_TRUE(extension_matches("png", "png"));
  EXPECT_TRUE(extension_matches("tif", "tiff"));  // a board's "tif" keeps its name
  // Related names are not enough: heif and heic count as different.
  EXPECT_FALSE(extension_matches("heif", "heic"));
  EXPECT_FALSE(extension_matches("png", "jpg"));
}

TEST(BoardPlannedExtension, FromThePathOnlyAndImageExtensionsOnly) {
  // Each case is source, format text, wanted extension. An image extension in the source's path
  // wins and is lowercased; otherwise the format decides, and an unknown format ends as png. So
  // "/pics/a.JPEG" keeps "jpeg" while the format "JPEG" alone gives "jpg". A URL's query is cut
  // off first: "a.webp?size=large.exe" gives webp, and "get?file=x.exe" has no extension left, so
  // its format is used.
  const std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> cases = {
      {"/pics/a.JPEG", "PNG", "jpeg"},
      {std::nullopt, "JPEG", "jpg"},
      {std::nullopt, "", "png"},
      {std::nullopt, "tif", "tif"},
      {std::nullopt, "exe", "png"},
      {"C:\\refs\\shot.TIF", "png", "tif"},
      {"https://example.com/a.webp?size=large.exe", "png", "webp"},
      {"https://example.com/get?file=x.exe", "jpg", "jpg"},
      {"https://example.com/tool.exe", "gif", "gif"},
      {"/pics/.hidden", "bmp", "bmp"},
      {"  HTTPS://EXAMPLE.COM/A.PNG  ", "jpg", "png"},
  };
  for (const auto& [source, format, want] : cases)
    EXPECT_EQ(planned_pur_extension(source, format), want) << source.value_or("(none)") << " " << format;
}

TEST(BoardResolver, EmbeddedPicturesGetFilesAndOneEntityEach) {
  ResolverEnv env;
  BoardFixture b;
  const int a = b.image(hash_of('a'), std::nullopt, "PNG", png_bytes(8, 6));
  b.item(a);
  b.item(a);  // shown twice: one file
  const int j = b.image(hash_of('j'), std::nullopt, "PNG", jpeg_bytes(5, 4));  // JPEG bytes under PNG
  b.item(j);
  // Equal checksums don't merge pictures. Both rows want the same name, and the later one is
  // numbered " (2)".
  const int same = b.image(hash_of('a'), std::nullopt, "PNG", png_bytes(3, 3));  // same hash, same extension
  b.item(same);
  // These 16 bytes are a complete ftyp box with the avif brand. The sniffer knows the type, yet
  // the picture gets no file and is counted as having no source.
  const int avif = b.image(hash_of('v'), std::nullopt, "PNG",
                           {0, 0, 0, 16, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0});
  b.item(avif);
  b.item(99);  // no such picture
  auto r = env.run(b.write(env.dir / "b.sqlite"));
  ASSERT_TRUE(r) << r.error();
  // The three are a, j and same. The second item showing a adds nothing.
  EXPECT_EQ(r->imported, 3u);
  EXPECT_EQ(r->extractedFromEmbedded, 3u);
  EXPECT_EQ(r->flaggedNoSource, 2u);  // AVIF and the missing row
  EXPECT_EQ(env.files(), (std::set<std::string>{hash_of('a') + ".png", hash_of('a') + " (2).png",
                                                hash_of('j') + ".jpg"}));
  EXPECT_EQ(r->images.at(a).name, hash_of('a') + ".png");
  EXPECT_EQ(r->images.at(a).width, 8);
  EXPECT_EQ(r->images.at(a).height, 6);
  EXPECT_EQ(r->images.at(same).name, hash_of('a') + " (2).png");
  EXPECT_EQ(r->images.at(j).name, hash_of('j') + ".jpg");
  EXPECT_EQ(env.rows(), 3);

  auto reader = env.db->checkout_reader().value();
  // Reads back the row of j, the picture whose planned extension was changed, so the stored
  // extension and size have to describe the file as placed.
  auto st = reader->prepare("SELECT customMetadata, parentId, path, parentPath, extension, sizeInBytes, rootId, "
                            "createdAt FROM entities WHERE id = ?1")
                .value();
  ASSERT_TRUE(st.bind_text(1, r->images.at(j).entityId));
  ASSERT_TRUE(st.step().value());
  // Compared as text, so key order and the literal null for a missing source are part of what is
  // checked.
  EXPECT_EQ(st.get_text(0).value(), R"({"purChecksum":")" + hash_of('j') + R"(","purSource":null})");
  EXPECT_EQ(st.get_text(1).value(), "folder");
  EXPECT_EQ(st.get_text(2).value(), "/Board");
  EXPECT_EQ(st.get_text(3).value(), "/Board");
  EXPECT_EQ(st.get_text(4).value(), "jpg");
  EXPECT_EQ(st.get_int64(5).value(), static_cast<std::int64_t>(fs::file_size(env.root / "Board" / (hash_of('j') + ".jpg"))));
  EXPECT_EQ(st.get_text(6).value(), "W");
}

TEST(BoardResolver, ASniffRenamedTargetNeverTakesAnotherPlansFile) {
  ResolverEnv env;
  BoardFixture b;
  // The first is planned as x.jpg; the second as x.png, holding JPEG bytes,
  // would become x.jpg too.
  const int first = b.image(hash_of('x'), std::nullopt, "JPEG", jpeg_bytes(4, 4));
  const int second = b.image(hash_of('x'), std::nullopt, "PNG", jpeg_bytes(6, 6));
  b.item(first);
  b.item(second);
  auto r = env.run(b.write(env.dir / "b.sqlite"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported, 2u);
  EXPECT_EQ(r->skippedDuplicateImage, 0u);
  // The test leaves open which picture gets the number: it checks the set of names here and that
  // the two differ below.
  EXPECT_EQ(env.files(), (std::set<std::string>{hash_of('x') + ".jpg", hash_of('x') + " (2).jpg"}));
  EXPECT_NE(r->images.at(first).name, r->images.at(second).name);
}

TEST(BoardLinkedPictures, CandidatesDropLeadingPartsBesideTheBoard) {
  const fs::path board("/boards");
  using V = std::vector<fs::path>;
  // The order of candidates matters, as the first one that exists is to be used. An absolute path
  // is tried as it is, then below the board's folder with one more leading part dropped each time.
  // A Windows path loses its drive and is split at backslashes, so "C:\pics\sub\x.png" starts at
  // /boards/pics/sub/x.png. A path with a zero byte gives no candidates.
  const std::vector<std::pair<std::string, V>> cases = {
      {"/home/a/x.png", {"/home/a/x.png", "/boards/home/a/x.png", "/boards/a/x.png", "/boards/x.png"}},
      {"C:\\pics\\sub\\x.png", {"/boards/pics/sub/x.png", "/boards/sub/x.png", "/boards/x.png"}},
      {"rel/x.png", {"/boards/rel/x.png", "/boards/x.png"}},
      {"/a/../x.png", {"/a/../x.png"}},  // never climbs out of the board's folder
      {std::string("/a\0b.png", 8), {}},
  };
  for (const auto& [source, want] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(linked_picture_candidates(source, board), want);
  }
  // Without a board folder just the absolute path itself is left.
  EXPECT_EQ(linked_picture_candidates("/a/x.png", {}), (V{"/a/x.png"}));
}

TEST(BoardResolver, LinkedPicturesAreFoundBesideTheBoardAndSizedAsTheBoardStoredThem) {
  ResolverEnv env;
  fs::create_directories(env.dir / "boards" / "sub");
  const auto file = png_bytes(40, 20);
  std::ofstream(env.dir / "boards" / "sub" / "near.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // The source D:\work\sub\near.png is first looked for as boards/work/sub/near.png, which doesn't
  // exist, and then as boards/sub/near.png, the file written above.
  env.ctx.boardFolder = env.dir / "boards";
  // This board declares its own picture table, with stored sizes and room for a NULL checksum.
  std::string sql =
      "CREATE TABLE images (width REAL, height REAL, id INTEGER PRIMARY KEY, source_type INT, source TEXT, "
      "format TEXT, checksum TEXT, data BLOB);";
  // Takes the shared schema from its metadata table on, which leaves out the shared picture table.
  // If that text were not found, substr would throw.
  sql += test::board_schema_sql().substr(test::board_schema_sql().find("CREATE TABLE metadata"));
  // Linked, found one folder up from where it was; linked and gone; an
  // embedded reduced copy whose board size is twice the bytes'.
  sql += "INSERT INTO images VALUES (400, 200, 1, 2, 'D:\\work\\sub\\near.png', 'png', NULL, NULL);";
  sql += "INSERT INTO images VALUES (10, 10, 2, 2, '/nowhere/gone.png', 'png', NULL, NULL);";
  sql += "INSERT INTO images VALUES (6, 4, 3, 1, NULL, 'jfif', '" + hash_of('e') + "', x'" +
         hex_of(jpeg_bytes(3, 2)) + "');";
  for (int id = 1; id <= 3; ++id) {
    sql += test::board_item_sql(id, std::nullopt, {1, 0, 0, 1, 0, 0}, id);
    sql += "INSERT INTO items_images VALUES (" + std::to_string(id) + ", 0, " + std::to_string(id) + ", 0, x'" +
           be_doubles_hex({1, 0, 0, 0, 1, 0, 0, 0, 1}) + "', x'', 0, 0);";
  }
  auto r = env.run(test::write_sqlite_database(env.dir / "b.sqlite", sql));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported, 2u);
  EXPECT_EQ(r->flaggedNoSource, 1u);
  EXPECT_EQ(r->extractedFromEmbedded, 1u);
  // The file on disk is 40 by 20, but the size stored in the board, 400 by 200, wins. Items are
  // laid out in the board's units.
  EXPECT_EQ(r->images.at(1).width, 400);
  EXPECT_EQ(r->images.at(1).height, 200);
  EXPECT_EQ(r->images.at(3).width, 6);
  EXPECT_EQ(r->images.at(3).height, 4);
  EXPECT_FALSE(r->images.count(2));
  // A linked picture has no checksum, so its id 1 serves as the file stem. The format jfif becomes
  // .jpg.
  EXPECT_EQ(env.files(), (std::set<std::string>{"1.png", hash_of('e') + ".jpg"}));
  EXPECT_EQ(env.rows(), 2);
}

TEST(BoardResolver, LocalSourcesAreCopiedAndAMissingOneFallsBackToTheBoardsCopy) {
  ResolverEnv env;
  fs::create_directories(env.dir / "pics");
  const auto original = png_bytes(20, 10);
  std::ofstream(env.dir / "pics" / "Full.PNG", std::ios::binary)
      .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
  BoardFixture b;
  // The original is 20 by 10 and the embedded copy 2 by 1, so the width checked below tells which
  // was taken.
  const int copied = b.image(hash_of('c'), (env.dir / "pics" / "Full.PNG").string(), "PNG", png_bytes(2, 1));
  const int missing = b.image(hash_of('m'), (env.dir / "pics" / "gone.png").string(), "PNG", png_bytes(3, 2));
  const int relative = b.image(hash_of('r'), "pics/Full.PNG", "PNG", {});  // nothing embedded either
  b.item(copied);
  b.item(missing);
  b.item(relative);
  auto r = env.run(b.write(env.dir / "b.sqlite"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported, 2u);
  EXPECT_EQ(r->extractedFromEmbedded, 1u);
  EXPECT_EQ(r->flaggedNoSource, 1u);
  // The name comes from the checksum, not from "Full", and the extension from the source's ".PNG"
  // in lower case.
  EXPECT_EQ(r->images.at(copied).name, hash_of('c') + ".png");
  EXPECT_EQ(r->images.at(copied).width, 20);  // the original, not the board's reduced copy
  EXPECT_EQ(r->images.at(missing).width, 3);
  EXPECT_EQ(env.files(), (std::set<std::string>{hash_of('c') + ".png", hash_of('m') + ".png"}));
}

TEST(BoardResolver, ReusesALiveImageUnderAContentRoot) {
  ResolverEnv env;
  fs::create_directories(env.root / "refs");
  const auto bytes = png_bytes(4, 4);
  std::ofstream(env.root / "refs" / "a.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  {
    // Indexed before rows had a root id: NULL counts as the workspace's root.
    db::Entity old = image_row("old", "/refs", "a.png");
    // The file is 4 by 4, so a width of 40 in the result can come from nowhere but this row.
    old.width = 40;
    old.height = 30;
    env.insert(old);
    // The lock lasts to the end of this block, so the writer is free again when run() starts.
    auto w = env.db->lock_writer().value();
    ASSERT_TRUE(w->exec("UPDATE entities SET rootId = NULL WHERE id = 'old'"));
  }
  // With this root the source path splits into folder "/refs" and name "a.png", the two values the
  // row above holds.
  env.ctx.roots = {{"W", env.root.string(), std::nullopt}};
  env.ctx.reuseInPlace = true;
  BoardFixture b;
  const int reused = b.image(hash_of('a'), (env.root / "refs" / "a.png").string(), "PNG", png_bytes(1, 1));
  b.item(reused);
  auto r = env.run(b.write(env.dir / "b.sqlite"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reusedInPlace, 1u);
  EXPECT_EQ(r->imported, 0u);
  EXPECT_EQ(r->images.at(reused).entityId, "old");
  EXPECT_EQ(r->images.at(reused).width, 40);
  // Reuse points the picture at the existing entity and copies nothing into Board.
  EXPECT_TRUE(env.files().empty());
}

TEST(BoardResolver, APlacedFileWhoseRowExistsIsRemovedAgain) {
  ResolverEnv env;
  // Adds the row without a file. The name is therefore free on disk and the picture is placed, but
  // its own row then clashes on folder and name, and the placed file has to go again.
  env.insert(image_row("twin", "/Board", hash_of('d') + ".png"));
  BoardFixture b;
  const int d = b.image(hash_of('d'), std::nullopt, "PNG", png_bytes(2, 2));
  b.item(d);
  auto r = env.run(b.write(env.dir / "b.sqlite"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->skippedDuplicateImage, 1u);
  EXPECT_EQ(r->imported, 0u);
  EXPECT_TRUE(r->images.empty());
  EXPECT_TRUE(env.files().empty());
}

TEST(BoardResolver, CancelledBeforeTheStartPlacesNothing) {
  ResolverEnv env;
  BoardFixture b;
  b.item(b.image(hash_of('a'), std::nullopt, "PNG", png_bytes(2, 2)));
  env.cancel->store(true);
  auto r = env.run(b.write(env.dir / "b.sqlite"));
  // Cancelling is no error: the run succeeds with empty counters, and pictures it didn't get to
  // aren't reported as lacking a source.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported, 0u);
  EXPECT_EQ(r->flaggedNoSource, 0u);
  EXPECT_TRUE(env.files().empty());
  EXPECT_EQ(env.rows(), 0);
}

TEST(BoardResolver, NoImageItemsWritesNothing) {
  ResolverEnv env;
  BoardFixture b;
  b.image(hash_of('a'), std::nullopt, "PNG", png_bytes(2, 2));  // no item shows it
  auto r = env.run(b.write(env.dir / "b.sqlite"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported + r->flaggedNoSource + r->reusedInPlace, 0u);
  EXPECT_TRUE(env.files().empty());
}

// Every outcome of a web source against a local server.
TEST(BoardResolver, WebSourcesAgainstALocalServer) {
  // Has to be in place before run(), since the server listens on loopback.
  LoopbackDownloads loopback;
  test::FakeModelServer server;
  const auto jpeg = jpeg_bytes(30, 20);
  const std::string jpeg_text(jpeg.begin(), jpeg.end());
  server.set("/ok.png", reply(200, jpeg_text));  // JPEG bytes under .png
  server.set("/notfound.png", reply(404, "no"));
  server.set("/error.png", reply(500, "no"));
  server.set("/page.jpg", reply(200, "<html>not a picture</html>"));
  server.set("/empty.gif", reply(200, ""));
  server.set("/hop", reply(302, "", {"Location: /ok.png"}));
  ResolverEnv env;
  BoardFixture b;
  // The spaces around the address check that it is trimmed before being recognised as a web
  // source.
  const int ok = b.image(hash_of('o'), "  " + server.base() + "/ok.png  ", "PNG", {});
  const int nf = b.image(hash_of('n'), server.base() + "/notfound.png", "PNG", png_bytes(7, 7));
  const int se = b.image(hash_of('s'), server.base() + "/error.png", "PNG", {});
  const int page = b.image(hash_of('p'), server.base() + "/page.jpg", "JPEG", png_bytes(5, 5));
  const int empty = b.image(hash_of('e'), server.base() + "/empty.gif", "GIF", {});
  // The path /hop has no extension, so the name is planned from the format JPEG, and the redirect
  // leads to matching bytes.
  const int hop = b.image(hash_of('h'), server.base() + "/hop", "JPEG", {});
  const int ftp = b.image(hash_of('f'), "ftp://127.0.0.1/x.png", "PNG", {});  // a local path that is no file
  for (int id : {ok, nf, se, page, empty, hop, ftp}) b.item(id);
  auto r = env.run(b.write(env.dir / "b.sqlite"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->images.at(ok).name, hash_of('o') + ".jpg");
  EXPECT_EQ(r->images.at(ok).width, 30);
  EXPECT_EQ(r->images.at(nf).width, 7);    // the board's own copy
  EXPECT_FALSE(r->images.contains(se));    // failed, nothing embedded
  EXPECT_EQ(r->images.at(page).width, 5);  // not a picture: the board's copy
  EXPECT_EQ(r->images.at(empty).name, hash_of('e') + ".gif");  // an empty body as it came
  EXPECT_EQ(r->images.at(hop).name, hash_of('h') + ".jpg");
  EXPECT_FALSE(r->images.contains(ftp));
  // The seven pictures split up as follows: ok, empty and hop come from the web, nf and page from
  // the embedded copy, while se and ftp have neither.
  EXPECT_EQ(r->downloadedFromWeb, 3u);
  EXPECT_EQ(r->extractedFromEmbedded, 2u);
  EXPECT_EQ(r->flaggedNoSource, 2u);
}

TEST(BoardDownload, RefusesWhatThePolicyRefusesAndCapsTheBody) {
  test::FakeModelServer server;
  server.set("/big", reply(200, std::string(2048, 'x')));
  server.set("/fit", reply(200, std::string(1024, 'x')));
  PurDownloadContext ctx;
  // Loopback is refused by default.
  EXPECT_FALSE(download_source_image(ctx, server.base() + "/fit"));
  // Created after the refusal check above on purpose; the fetches below rely on it.
  LoopbackDownloads loopback;
  // The cap is inclusive: a body of exactly 1024 bytes passes and one of 2048 fails as a whole
  // instead of being cut short.
  ctx.maxBytes = 1024;
  EXPECT_EQ(download_source_image(ctx, server.base() + "/fit").value().size(), 1024u);
  EXPECT_FALSE(download_source_image(ctx, server.base() + "/big"));
  EXPECT_FALSE(download_source_image(ctx, "not a url"));
  EXPECT_FALSE(download_source_image(ctx, "file:///etc/passwd"));
  // The scheme is checked again after a redirect, so an http address can't lead on to a local
  // file.
  server.set("/to-file", reply(302, "", {"Location: file:///etc/passwd"}));
  EXPECT_FALSE(download_source_image(ctx, server.base() + "/to-file"));
  // Chains /r0 to /r12. Starting at /r0 takes 12 redirects, which is over the limit, while /r3
  // takes 9 and arrives.
  for (int i = 0; i < 12; ++i)
    server.set("/r" + std::to_string(i),
               reply(302, "", {"Location: /r" + std::to_string(i + 1)}));
  server.set("/r12", reply(200, "end"));
  EXPECT_FALSE(download_source_image(ctx, server.base() + "/r0"));  // more than 10 redirects
  EXPECT_EQ(download_source_image(ctx, server.base() + "/r3").value(), "end");
  // 104,857,600 is 100 * 1024 * 1024, or 100 MiB.
  EXPECT_EQ(make_pur_download_context().maxBytes, 104'857'600u);
}

TEST(BoardDownload, SendsTheFixedHeaders) {
  LoopbackDownloads loopback;
  httplib::Server server;
  // Written on the server's thread and read by the test after loop.join(), which orders the two
  // accesses.
  std::string agent, accept;
  server.Get("/a.png", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    accept = req.get_header_value("Accept");
    res.set_content("body", "image/png");
  });
  // Binding comes before the thread starts, because the address below needs the port that was
  // picked.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread loop([&] { server.listen_after_bind(); });
  auto body = download_source_image(PurDownloadContext{}, "http://127.0.0.1:" + std::to_string(port) + "/a.png");
  // Stopping makes listen_after_bind() return so that join() can finish. The join has to come
  // before the checks and before the thread object is destroyed, which would otherwise end the
  // program.
  server.stop();
  loop.join();
  EXPECT_EQ(body.value_or(""), "body");
  EXPECT_EQ(agent, PUR_DOWNLOAD_USER_AGENT);
  EXPECT_EQ(accept, PUR_DOWNLOAD_ACCEPT);
}

}  // namespace
}  // namespace lumora::pur_import
