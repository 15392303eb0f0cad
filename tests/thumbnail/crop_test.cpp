/*
 * Crops images, and backs up, restores and purges their originals, on real files in a scratch
 * folder. Crops are checked by decoding the output again, which shows its size and pixel layout.
 * Many of the other checks are about what must not happen: a failed crop leaves the source and the
 * folder as they were, and restore and purge act only inside the backup folder. That folder's root
 * is state shared by the whole process and is set by `purge_crop_backups`, so a test that restores
 * or purges has to call it first with its own folder.
 */
#include "thumbnail/crop.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "dispatch/registry.hpp"
#include "base/log.hpp"
#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/codecs.hpp"
#include "thumbnail/orientation.hpp"

namespace lumora::thumbnail {
namespace {
namespace fs = std::filesystem;
using test::ByteVec;
using thumbnail::PixelLayout;

// Creates missing parent folders and replaces a file that already exists, so tests can name deep
// paths directly.
void write(const fs::path& p, const ByteVec& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A file that cannot be opened reads as empty, so comparing it with expected content fails instead
// of throwing.
ByteVec read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A failed decode is recorded and an empty raster returned, so the caller's size checks run on
// without touching a missing value.
thumbnail::Raster decode(const fs::path& p) {
  auto r = thumbnail::decode_general(read(p));
  EXPECT_TRUE(r) << p;
  return r ? std::move(r).value() : thumbnail::Raster{};
}

// PNG and WebP keep the alpha channel and JPEG drops it. The region is the whole picture, so the
// size stays at 200 x 100 and only the format differs between cases.
TEST(CropImage, FormatsKeepOrDropAlpha) {
  test::TempDir dir;
  auto src = test::gradient_image(200, 100, true);
  // Each pixel takes four bytes with alpha last, so `i * 4 + 3` is the alpha of pixel `i`, and 200
  // * 10 pixels are the top ten rows. Real transparency is needed, or an encoder could drop an
  // opaque alpha channel unnoticed.
  for (std::size_t i = 0; i < 200 * 10; ++i) src.data[i * 4 + 3] = 0;  // top rows transparent
  write(dir / "a.png", test::make_png(src));
  struct Case {
    const char* hint;
    PixelLayout layout;
  } cases[] = {{"png", PixelLayout::Rgba8}, {"jpeg", PixelLayout::Rgb8}, {"webp", PixelLayout::Rgba8}};
  for (const auto& c : cases) {
    const fs::path out = dir / (std::string("out.") + c.hint);
    auto r = crop_image_file(dir / "a.png", out, {0, 0, 1, 1}, c.hint);
    ASSERT_TRUE(r) << c.hint << ": " << r.error();
    EXPECT_EQ(r->width, 200u);
    EXPECT_EQ(r->height, 100u);
    EXPECT_EQ(r->size_in_bytes, fs::file_size(out));
    const auto img = decode(out);
    EXPECT_EQ(img.layout, c.layout) << c.hint;
    // The output is written under a `.tmp` name first; none may remain after a success.
    EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
  }
}

// The source is a binary PPM with a maximum of 65535, so a pixel takes 6 bytes and the 4 x 4
// picture takes 96. Half of 4 columns leaves a width of 2.
TEST(CropImage, SixteenBitPngStaysSixteenBit) {
  test::TempDir dir;
  std::string pnm = "P6\n4 4\n65535\n" + std::string(4 * 4 * 6, '\x7f');
  write(dir / "a.ppm", ByteVec(pnm.begin(), pnm.end()));
  auto r = crop_image_file(dir / "a.ppm", dir / "b.png", {0.25, 0.25, 0.5, 0.5}, "png");
  ASSERT_TRUE(r) << r.error();
  const auto img = decode(dir / "b.png");
  EXPECT_EQ(img.layout, PixelLayout::Rgb16);
  EXPECT_EQ(img.width, 2u);
  std::uint16_t v;
  std::memcpy(&v, img.data.data(), 2);
  // Both bytes of each sample are 0x7f, so the value reads the same in either byte order. Going
  // through 8 bits would not be noticed here by value, which is why the layout is checked as well.
  EXPECT_EQ(v, 0x7f7f);
}

TEST(CropImage, RegionIsMeasuredOnTheUprightImage) {
  test::TempDir dir;
  // 600 x 400 stored, orientation 6: upright 400 x 600.
  write(dir / "a.jpg", test::make_jpeg(test::gradient_image(600, 400), 90, 6));
  // The right half of the upright 400 x 600 picture is 200 x 600. Measured on the stored pixels it
  // would have been 300 x 400.
  auto r = crop_image_file(dir / "a.jpg", dir / "b.jpg", {0.5, 0, 0.5, 1}, "jpeg");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 200u);
  EXPECT_EQ(r->height, 600u);
  // The pixels are already turned, so a leftover orientation tag would make viewers turn them a
  // second time.
  EXPECT_EQ(thumbnail::read_exif_orientation(dir / "b.jpg"), std::nullopt);
}

// The source is 1000 pixels wide. A start of -0.5 is moved to 0 and the width of 0.1 is kept,
// giving 100. A region from 0.75 with width 0.5 is cut at the right edge, giving 250. A width of
// 0.0001 comes to a tenth of a pixel and counts as empty, as do a NaN width and a start at or past
// the edge.
TEST(CropImage, RegionTable) {
  test::TempDir dir;
  write(dir / "a.png", test::make_png(test::gradient_image(1000, 10)));
  struct Case {
    CropRegion region;
    std::optional<std::uint32_t> width;  // nothing: "crop region is empty"
  } cases[] = {{{1, 0, 1, 1}, std::nullopt},      {{1.5, 0, 1, 1}, std::nullopt}, {{-0.5, 0, 0.1, 1}, 100},
               {{0, 0, 0.0001, 1}, std::nullopt}, {{0.75, 0, 0.5, 1}, 250},       {{0, 0, 1, 0}, std::nullopt},
               {{0, 0, std::nan(""), 1}, std::nullopt}};
  for (const auto& c : cases) {
    auto r = crop_image_file(dir / "a.png", dir / "b.png", c.region, "png");
    if (!c.width) {
      ASSERT_FALSE(r) << c.region.x << " " << c.region.w;
      EXPECT_EQ(r.error(), "crop region is empty");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->width, *c.width);
    }
  }
}

TEST(CropImage, RefusalsTouchNothing) {
  test::TempDir dir;
  // Hints are matched exactly, including case. The source doesn't exist either, yet the error
  // names the hint, so the hint is checked before the file is opened.
  for (const char* hint : {"jpg", "PNG", "image/png"}) {
    auto r = crop_image_file(dir / "missing.png", dir / "out.png", {}, hint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("unsupported crop format: ") + hint);
  }
  auto missing = crop_image_file(dir / "missing.png", dir / "out.png", {}, "png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "decode: No such file or directory");
  // Neither the output nor a temporary file may be left by a refusal.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Source and output are the same path here, so writing directly to the output would destroy the
// picture if the encoder failed halfway.
TEST(CropImage, InPlaceCropReplacesOrLeavesTheSource) {
  test::TempDir dir;
  const ByteVec original = test::make_png(test::gradient_image(100, 100));
  write(dir / "a.png", original);
  // A folder where the temporary file goes: the encode fails, the source stays.
  fs::create_directories(dir / "a.png.tmp");
  auto failed = crop_image_file(dir / "a.png", dir / "a.png", {0, 0, 0.5, 0.5}, "png");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("encode png: ", 0), 0u);
  EXPECT_EQ(read(dir / "a.png"), original);
  // Removes the empty folder that blocked the temporary name, so the same crop can now succeed.
  fs::remove(dir / "a.png.tmp");
  auto ok = crop_image_file(dir / "a.png", dir / "a.png", {0, 0, 0.5, 0.5}, "png");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(decode(dir / "a.png").width, 50u);
}

// A backup is named after the given time and keeps the source's extension, including its case.
// `README` has no extension and the leading dot of `.hidden` doesn't start one, so both become
// `.bin`.
TEST(CropBackup, CreatePathsAndNames) {
  test::TempDir dir;
  write(dir / "src" / "photo.JPG", {1, 2, 3});
  write(dir / "src" / "README", {4});
  write(dir / "src" / ".hidden", {5});
  auto a = crop_backup_create_in(dir / "app", "e1", dir / "src" / "photo.JPG", 1'700'000'000'123);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a.value(), dir / "app" / "lumora-crop-backups" / "e1" / "1700000000123.JPG");
  EXPECT_EQ(read(a.value()), (ByteVec{1, 2, 3}));
  auto b = crop_backup_create_in(dir / "app", "e1", dir / "src" / "README", 5);
  ASSERT_TRUE(b);
  EXPECT_EQ(b.value().filename(), "5.bin");
  auto c = crop_backup_create_in(dir / "app", "e1", dir / "src" / ".hidden", 6);
  ASSERT_TRUE(c);
  EXPECT_EQ(c.value().filename(), "6.bin");
  // The entity id becomes a folder name, so an id that is empty, made of dots or contains a
  // separator or colon is refused. The source exists in each case, so the id alone is the reason.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:", "../../x"}) {
    EXPECT_FALSE(crop_backup_create_in(dir / "app", bad, dir / "src" / "README", 7)) << bad;
  }
  auto missing = crop_backup_create_in(dir / "app", "e2", dir / "src" / "none.png", 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("copy to backup: ", 0), 0u);
}

// The backup folder sits on a 64 KiB tmpfs, so a write runs out of space partway through. Mounting
// needs privileges, and without them the test is skipped.
TEST(CropBackup, AFullVolumeLeavesNoPartialFilesAndSaysWhere) {
  test::TempDir dir;
  const fs::path app = dir / "app";
  fs::create_directories(app);
  if (::mount("tmpfs", app.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(errno) << ")";
  // Declared after `dir`, so it runs first and the mount is gone before the scratch folder is
  // removed, also when an ASSERT returns early. MNT_DETACH lets the unmount succeed even while
  // something still holds the mount open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{app};
  // Noise hardly compresses, which keeps the PNG well above the 64 KiB available.
  const ByteVec big = test::make_png(test::noise_image(400, 400, 7));
  ASSERT_GT(big.size(), 100'000u);
  write(dir / "src" / "big.png", big);

  auto backup = crop_backup_create_in(app, "e1", dir / "src" / "big.png", 9);
  ASSERT_FALSE(backup);
  const fs::path folder = app / "lumora-crop-backups" / "e1";
  // A full tmpfs answers ENOSPC or, through the kernel's copy path, EIO.
  const bool says_where = backup.error().rfind("copy to backup: not enough space in " + folder.string() + " (", 0) == 0 ||
                          backup.error().rfind("copy to backup: cannot write to " + folder.string() + " (", 0) == 0;
  EXPECT_TRUE(says_where) << backup.error();
  // The partial copy is deleted but the entity's folder stays.
  EXPECT_TRUE(fs::is_empty(folder));

  auto crop = crop_image_file(dir / "src" / "big.png", app / "out.png", {0, 0, 1, 1}, "png");
  ASSERT_FALSE(crop);
  EXPECT_FALSE(fs::exists(app / "out.png.tmp"));
  EXPECT_FALSE(fs::exists(app / "out.png"));
  EXPECT_EQ(read(dir / "src" / "big.png"), big);
}

TEST(CropBackup, RestoreAndPurgeOnlyInsideTheBackupFolder) {
  test::TempDir dir;
  // The backup root is process-wide: an earlier start-up in this process
  // may have registered another one.
  purge_crop_backups(dir / "app");
  write(dir / "src" / "photo.png", {1, 2, 3});
  auto backup = crop_backup_create_in(dir / "app", "e1", dir / "src" / "photo.png", 42);
  ASSERT_TRUE(backup);
  // Changes the source after the backup was taken, so the restore has something to undo.
  write(dir / "src" / "photo.png", {9, 9});
  ASSERT_TRUE(crop_backup_restore(backup.value(), dir / "src" / "photo.png"));
  EXPECT_EQ(read(dir / "src" / "photo.png"), (ByteVec{1, 2, 3}));
  EXPECT_TRUE(fs::exists(backup.value()));  // restore keeps the backup

  // Restore doesn't create a missing target folder, so a photo whose folder was deleted doesn't
  // bring that folder back.
  auto gone_folder = crop_backup_restore(backup.value(), dir / "deleted" / "photo.png");
  ASSERT_FALSE(gone_folder);
  EXPECT_EQ(gone_folder.error().rfind("copy backup to tmp: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "deleted"));

  // Anything that is not a backup is neither read nor deleted.
  write(dir / "secret.txt", {7});
  EXPECT_FALSE(crop_backup_restore(dir / "secret.txt", dir / "src" / "photo.png"));
  // As text this path begins with the backup folder, but the three `..` steps lead from `e1` back
  // to the scratch folder. Comparing prefixes alone would accept it.
  EXPECT_FALSE(crop_backup_restore(dir / "app" / "lumora-crop-backups" / "e1" / ".." / ".." / ".." / "secret.txt",
                                   dir / "src" / "photo.png"));
  crop_backup_purge(dir / "secret.txt");
  crop_backup_purge(dir / "app" / "lumora-crop-backups" / "e1" / ".." / ".." / ".." / "secret.txt");
  EXPECT_TRUE(fs::exists(dir / "secret.txt"));
  // A symbolic link planted as an entity folder is not followed.
  fs::create_directories(dir / "app" / "lumora-crop-backups");
  fs::create_directory_symlink(dir.path(), dir / "app" / "lumora-crop-backups" / "evil");
  // `evil` points to the scratch folder, so this path has no `..` and still names `secret.txt`
  // outside the backups.
  crop_backup_purge(dir / "app" / "lumora-crop-backups" / "evil" / "secret.txt");
  EXPECT_TRUE(fs::exists(dir / "secret.txt"));

  crop_backup_purge(backup.value());
  EXPECT_FALSE(fs::exists(backup.value()));
  crop_backup_purge(backup.value());  // twice: still fine
  // Purging one backup removes its file and leaves the entity's folder in place.
  EXPECT_TRUE(fs::exists(backup.value().parent_path()));
}

// With no backup folder there is nothing to purge and nothing is logged; with one, the whole tree
// goes and a single line says where it was.
TEST(CropBackup, PurgeAtStart) {
  test::TempDir dir;
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  purge_crop_backups(dir / "app");
  EXPECT_TRUE(lines.empty());
  write(dir / "app" / "lumora-crop-backups" / "e1" / "1.png", {1});
  purge_crop_backups(dir / "app");
  // The sink writes into the local `lines`, so it has to be removed before an ASSERT can end the
  // test and leave it with a dangling reference.
  log::set_test_sink({});
  EXPECT_FALSE(fs::exists(dir / "app" / "lumora-crop-backups"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[CROP] Purged crop-backup directory at " + (dir / "app" / "lumora-crop-backups").string());
  // Backups are then accepted only from this application data folder.
  write(dir / "other" / "lumora-crop-backups" / "e1" / "1.png", {1});
  crop_backup_purge(dir / "other" / "lumora-crop-backups" / "e1" / "1.png");
  EXPECT_TRUE(fs::exists(dir / "other" / "lumora-crop-backups" / "e1" / "1.png"));
}

// Checks each command's name, its async mode and its parameter keys. The keys are compared as a
// list, so their order counts too.
TEST(CropCommands, RegisteredAsTheManifestSays) {
  dispatch::CommandRegistry reg;
  register_crop_commands(reg);
  struct Row {
    const char* name;
    std::vector<std::string> keys;
  } rows[] = {{"crop_backup_create", {"app", "entityId", "sourceAbsolutePath"}},
              {"crop_backup_purge", {"backupAbsolutePath"}},
              {"crop_backup_restore", {"backupAbsolutePath", "targetAbsolutePath"}},
              {"crop_image",
               {"sourceAbsolutePath", "outputAbsolutePath", "xPct", "yPct", "wPct", "hPct", "formatHint"}}};
  for (const auto& row : rows) {
    const dispatch::CommandEntry* e = reg.find(row.name);
    // `find` gives a null pointer for an unknown name, so the test has to stop here before reading
    // the entry.
    ASSERT_NE(e, nullptr) << row.name;
    EXPECT_EQ(e->mode, dispatch::Mode::Async);
    std::vector<std::string> keys;
    for (const auto& p : e->params) keys.push_back(p.key);
    EXPECT_EQ(keys, row.keys) << row.name;
  }
}

}  // namespace
}  // namespace lumora::thumbnail
