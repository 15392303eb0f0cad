/*
 * Checks how thumbnail and source files are named, found, removed and read, by running the layout
 * functions on real files in a temporary folder. The id decides the place: its first two pairs of
 * characters name two nested shard folders, while older files lie flat in the thumbnail folder
 * itself. Lookup and removal both work from that pair of places, and the read tests cover the size
 * cap and the reuse of a caller's buffer. Tests that touch the disk each have their own TempDir,
 * so no state passes between them.
 */
#include "thumbnail/layout.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace lumora::thumbnail {
namespace layout_test {
namespace fs = std::filesystem;

// Creates the missing parent folders first, since an ofstream cannot; the single byte makes the
// file non-empty.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(ThumbnailLayout, ShardFolders) {
  const fs::path t = "/data/lumora-thumbnails";
  // An id shorter than four characters cannot fill both pairs and goes to the fixed xx/xx folder;
  // "abcd" has just enough.
  EXPECT_EQ(thumbnail_path(t, "ab"), t / "xx" / "xx");
  EXPECT_EQ(thumbnail_path(t, "abcd"), t / "ab" / "cd");
  EXPECT_EQ(thumbnail_path(t, "3f2a0c11-aaaa"), t / "3f" / "2a");
  EXPECT_EQ(thumbnail_file_path(t, "3f2a0c11", "webp"), t / "3f" / "2a" / "3f2a0c11.webp");
}

TEST(ThumbnailLayout, FindExistingOrder) {
  test::TempDir dir;
  const fs::path t = dir.path();
  const std::string id = "abcd1234";
  EXPECT_EQ(find_existing_thumbnail(t, id), std::nullopt);
  // Files are added from the lowest precedence to the highest, so each new one must win over those
  // already there: flat png, flat jpg, shard gif, shard webp. Adding them in another order would
  // prove less.
  touch(t / (id + ".png"));
  EXPECT_EQ(find_existing_thumbnail(t, id), t / (id + ".png"));
  touch(t / (id + ".jpg"));
  EXPECT_EQ(find_existing_thumbnail(t, id), t / (id + ".jpg"));
  touch(thumbnail_path(t, id) / (id + ".gif"));
  EXPECT_EQ(find_existing_thumbnail(t, id), thumbnail_path(t, id) / (id + ".gif"));
  touch(thumbnail_path(t, id) / (id + ".webp"));
  EXPECT_EQ(find_existing_thumbnail(t, id), thumbnail_path(t, id) / (id + ".webp"));
}

TEST(ThumbnailLayout, UnsafeIdsGetNoFileIo) {
  test::TempDir dir;
  touch(dir / "outside.webp");
  // The folder has to exist, or "t/../outside.webp" would not resolve and the lookup would miss
  // for the wrong reason.
  fs::create_directories(dir / "t");
  // "../outside" would find (and delete) files beside the thumbnail folder.
  EXPECT_EQ(find_existing_thumbnail(dir / "t", "../outside"), std::nullopt);
  remove_stale_thumbnails(dir / "t", "../outside", "gif");
  EXPECT_TRUE(fs::exists(dir / "outside.webp"));
}

TEST(ThumbnailLayout, RemoveStaleKeepsShardCopyProxyAndPoster) {
  test::TempDir dir;
  const fs::path t = dir.path();
  const std::string id = "abcd1234";
  const fs::path shard = thumbnail_path(t, id);
  for (const char* ext : {"jpg", "gif", "png", "webp"}) {
    touch(shard / (id + "." + ext));
    touch(t / (id + "." + ext));
  }
  touch(shard / (id + "_hq.jpg"));
  touch(shard / (id + "_poster.webp"));
  // "gif" is the extension to keep, and only in the shard: the flat gif goes with the other flat
  // copies. The suffixed names share the id as a prefix, so removal must match whole names.
  remove_stale_thumbnails(t, id, "gif");
  EXPECT_TRUE(fs::exists(shard / (id + ".gif")));
  EXPECT_TRUE(fs::exists(shard / (id + "_hq.jpg")));
  EXPECT_TRUE(fs::exists(shard / (id + "_poster.webp")));
  for (const char* ext : {"jpg", "png", "webp"}) EXPECT_FALSE(fs::exists(shard / (id + "." + ext))) << ext;
  for (const char* ext : {"jpg", "gif", "png", "webp"}) EXPECT_FALSE(fs::exists(t / (id + "." + ext))) << ext;
}

TEST(ThumbnailLayout, LowerExtensionTable) {
  struct Case {
    const char* path;
    std::optional<std::string> ext;
  } cases[] = {{"/a/photo.JPG", "jpg"},   {"/a/.profile", std::nullopt}, {"/a/archive.tar.GZ", "gz"},
               {"/a/noext", std::nullopt}, {"/a/x.ÄbC", "Äbc"},          {"/a/x.\xff", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(lower_extension(c.path), c.ext) << c.path;
}

TEST(ThumbnailLayout, RawExtensions) {
  for (const char* e : {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "sr2", "pef"}) EXPECT_TRUE(is_raw_extension(e));
  for (const char* e : {"jpg", "tiff", "crw", "", "nefx"}) EXPECT_FALSE(is_raw_extension(e));
}

TEST(ThumbnailLayout, CappedReadTable) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::uintmax_t size;
    std::size_t read;
    bool truncated;
  } cases[] = {{"big.nef", 40u << 20, 31'457'280, true},
               {"small.nef", 10u << 20, 10u << 20, false},
               {"big.jpg", 40u << 20, 40u << 20, false}};
  for (const auto& c : cases) {
    touch(dir / c.name);
    // Grows the one-byte file to the wanted size without writing the content out.
    fs::resize_file(dir / c.name, c.size);
    const auto ext = lower_extension(dir / c.name);
    auto r = read_file_capped(dir / c.name, *ext);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->bytes.size(), c.read) << c.name;
    EXPECT_EQ(r->truncated, c.truncated) << c.name;
  }
  EXPECT_FALSE(read_file_capped(dir / "missing.nef", "nef"));
}

TEST(ThumbnailLayout, ReadIntoAGivenBufferReusesItsStorageWhenLargeEnough) {
  test::TempDir dir;
  const std::vector<std::uint8_t> content = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::ofstream(dir / "a.jpg", std::ios::binary).write(reinterpret_cast<const char*>(content.data()), 9);
  struct Case {
    std::size_t size, capacity;
    bool reused;
  } cases[] = {{100, 100, true}, {3, 64, true}, {0, 4, false}, {0, 0, false}};
  // Nine bytes are read. Capacity decides, not size: {3, 64} holds too few elements but has room,
  // so its storage stays; {0, 4} must allocate.
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer(c.size, 0xEE);
    buffer.reserve(c.capacity);
    // Taken after reserve, which may move the storage; moving the vector itself keeps the pointer,
    // so equality later shows that nothing was reallocated.
    const auto* storage = buffer.data();
    auto r = read_file_capped(dir / "a.jpg", "jpg", std::move(buffer));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes, content) << c.size << "/" << c.capacity;
    EXPECT_EQ(r->bytes.data() == storage, c.reused) << c.size << "/" << c.capacity;
  }
}

}  // namespace layout_test
}  // namespace lumora::thumbnail
