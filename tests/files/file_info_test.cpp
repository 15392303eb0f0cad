// File information and folder scans, image sizes from headers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <httplib.h>
#include <libheif/heif.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include "app/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "files/commands.hpp"
#include "files/download.hpp"
#include "files/file_info.hpp"
#include "files/watcher.hpp"
#include "base/log.hpp"
#include "support/fake_host.hpp"
#include "files/png_header.hpp"
#include "support/temp_dir.hpp"

namespace lumora::files {
namespace file_info_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates missing parent folders first, so tests can name nested paths directly. The stream is a
// temporary that is flushed and closed at the end of the statement, so the next line can already
// read the file.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sets access and modification time alike, in whole seconds; a negative value lies before 1970.
// ASSERT leaves only this helper on failure, and the calling test goes on.
void set_mtime(const fs::path& p, long seconds) {
  timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// Letter case is ignored. A missing extension, an empty one, an unknown one and one that is not
// valid UTF-8 all end up as "file".
TEST(FileInfo, ClassifiesByExtension) {
  struct Case {
    std::optional<std::string> ext;
    const char* type;
  };
  const Case cases[] = {{"HEIC", "image"}, {"jpg", "image"},  {"cur", "image"},  {"jfif", "image"}, {"M2TS", "video"},
                        {"webm", "video"}, {"flac", "audio"}, {"pdf", "pdf"},    {"md", "text"},    {"JSON", "text"},
                        {"lumora-canvas", "canvas"},          {"exe", "file"},   {std::nullopt, "file"},
                        {"", "file"},      {"p\xFFg", "file"}};
  for (const auto& c : cases) EXPECT_EQ(classify_file_type(c.ext), c.type) << c.ext.value_or("<none>");
}

TEST(FileInfo, NamesFlagsAndTimes) {
  test::TempDir dir;
  write_file(dir / ".hidden", "abc");
  write_file(dir / "a.b.TXT", "12345");
  write_file(dir / "trail.", "");
  write_file(dir / "old.md", "x");
  // This has to come after the write, which would set the time to now again. A time before 1970 is
  // later reported as no time at all.
  set_mtime(dir / "old.md", -5000);
  ::chmod((dir / "a.b.TXT").c_str(), 0444);
  fs::create_symlink(dir / "a.b.TXT", dir / "link.txt");

  auto hidden = read_file_info(dir / ".hidden", false);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->is_hidden);
  // The dot of ".hidden" begins the name, so there is no extension (null). "trail." below does
  // have one, and it is the empty string.
  EXPECT_EQ(hidden->extension, std::nullopt);
  EXPECT_EQ(hidden->file_type, "file");
  // `path` holds the containing folder; the file's own name is only in `name`.
  EXPECT_EQ(hidden->path, dir.path().string());
  EXPECT_EQ(hidden->size, 3u);
  EXPECT_FALSE(hidden->readonly);

  auto txt = read_file_info(dir / "a.b.TXT", false);
  ASSERT_TRUE(txt);
  EXPECT_EQ(txt->name, "a.b.TXT");
  // The extension is what follows the last dot, in its original letter case; only the
  // classification ignores case.
  EXPECT_EQ(txt->extension, "TXT");
  EXPECT_EQ(txt->file_type, "text");
  EXPECT_TRUE(txt->readonly);
  EXPECT_FALSE(txt->is_symlink);
  ASSERT_TRUE(txt->updated_at);
  // Pins the unit to milliseconds: a present-day time in seconds is near 1.7 billion, far below
  // this bound.
  EXPECT_GT(*txt->updated_at, 1'600'000'000'000);

  auto link = read_file_info(dir / "link.txt", false);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->is_symlink);
  // The size is that of the target, the 5 bytes of "12345", while is_symlink describes the link
  // itself.
  EXPECT_EQ(link->size, 5u);

  EXPECT_EQ(read_file_info(dir / "trail.", false)->extension, "");
  EXPECT_EQ(read_file_info(dir / "old.md", false)->updated_at, std::nullopt);

  // The trailing slash must not lead to an empty name: the last real component is still reported.
  auto folder = get_file_metadata(dir.path().string() + "/");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->file_type, "directory");
  EXPECT_EQ(folder->size, 0u);
  EXPECT_EQ(folder->width, std::nullopt);
  EXPECT_EQ(folder->name, dir.path().filename().string());
  EXPECT_EQ(get_file_metadata((dir / "missing").string()).error(), "Failed to extract metadata");
  // A link whose target is gone gives the same error as a path that does not exist.
  fs::create_symlink(dir / "nowhere", dir / "broken");
  EXPECT_EQ(get_file_metadata((dir / "broken").string()).error(), "Failed to extract metadata");

  // ordered_json keeps insertion order, whereas plain json sorts its keys, so this check covers
  // the order of the fields too. An absent extension is written as null and not left out.
  nlohmann::ordered_json j = *read_file_info(dir / ".hidden", true);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "extension", "is_dir", "is_symlink", "is_hidden", "readonly",
                                            "size", "created_at", "updated_at", "file_type", "width", "height"}));
  EXPECT_TRUE(j["extension"].is_null());
}

// Compresses a plain grey picture, since the tests need just a real header with known sides.
// TurboJPEG allocates `out` itself, so the bytes are copied into the string before tjFree releases
// them.
std::string jpeg_bytes(int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 3), 128);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0), 0);
  std::string s(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return s;
}

// The WebP counterpart of jpeg_bytes: the stride is w * 3 because the rows are packed, and the
// library's buffer is copied before WebPFree.
std::string webp_bytes(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 3), 200);
  std::uint8_t* out = nullptr;
  std::size_t size = WebPEncodeRGB(px.data(), w, h, w * 3, 75, &out);
  std::string s(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return s;
}

TEST(ImageSize, ReadsHeadersOfEachFormat) {
  test::TempDir dir;
  // 54 bytes are the 14-byte file header plus the 40-byte info header. Width sits at offset 18 and
  // height at 22, both little-endian. FB FF FF FF is -5, which marks rows stored top-down, and the
  // expected height is its absolute value, 5.
  std::string bmp(54, '\0');
  bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40, bmp[18] = 7, bmp[22] = static_cast<char>(0xFB);  // height -5
  for (int i = 23; i < 26; ++i) bmp[i] = static_cast<char>(0xFF);
  // An icon directory with two entries of 16 bytes each. The first is 16 x 16. The second stores
  // width 0, which means 256, and height 0x40, so the expected size of 256 x 64 is that of the
  // larger entry, not of the first.
  std::string ico("\0\0\1\0\2\0", 6);
  ico += std::string("\x10\x10", 2) + std::string(14, '\0') + std::string("\0\x40", 2) + std::string(14, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::uint32_t> w, h;
  };
  // Content wins over the name for the JPEG called .png, yet a .dng holding PNG bytes gets no
  // size. GIF sides are little-endian: 2c 01 is 300 and c8 00 is 200. An SVG width of 100.5 rounds
  // to 101, viewBox stands in for absent sides, and a zero height discards both values.
  const Case cases[] = {
      {"a.jpg", jpeg_bytes(40, 30), 40, 30},
      {"jpeg-named.png", jpeg_bytes(8, 16), 8, 16},
      {"b.webp", webp_bytes(24, 10), 24, 10},
      {"c.png", png_header(4000, 3000), 4000, 3000},
      {"d.gif", std::string("GIF89a\x2c\x01\xc8\x00", 10) + std::string(4, '\0'), 300, 200},
      {"e.bmp", bmp, 7, 5},
      {"f.ico", ico, 256, 64},
      {"g.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="100.5" height="50"/>)", 101, 50},
      {"h.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20"/>)", 30, 20},
      {"i.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="100.5" height="0"/>)", std::nullopt, std::nullopt},
      {"j.svg", "not svg at all", std::nullopt, std::nullopt},
      {"k.png", "garbage that is no image", std::nullopt, std::nullopt},
      {"l.heic", "not heif", std::nullopt, std::nullopt},
      {"m.dng", png_header(10, 10), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    ImageSize s = open_image_for_decode(dir / c.name);
    EXPECT_EQ(s.width, c.w) << c.name;
    EXPECT_EQ(s.height, c.h) << c.name;
  }
  EXPECT_EQ(open_image_for_decode(dir / "missing.jpg").width, std::nullopt);
  auto info = read_file_info(dir / "k.png", false);
  // The type follows from the extension alone, so an unreadable picture is still an "image", just
  // without a size.
  EXPECT_EQ(info->file_type, "image");
  EXPECT_EQ(info->width, std::nullopt);
  // Passing true skips reading the image size; false reads it.
  EXPECT_EQ(read_file_info(dir / "a.jpg", true)->width, std::nullopt);
  EXPECT_EQ(read_file_info(dir / "a.jpg", false)->width, 40u);
}

// A small HEIF image (AV1-coded: the HEVC encoder leaks inside itself), written to `path`.
bool write_heic(const fs::path& path, int w, int h) {
  // Tested before anything is allocated, so this early return has nothing to release.
  if (!heif_have_encoder_for_format(heif_compression_AV1)) return false;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_image* img = nullptr;
  // Each step runs only if the one before it succeeded. After a failure the later pointers are
  // still null, which is why the releases below test them.
  bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_AV1, &enc).code == heif_error_Ok &&
            heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code == heif_error_Ok &&
            heif_image_add_plane(img, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
  if (ok) {
    int stride = 0;
    std::uint8_t* px = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    // Rows are `stride` bytes apart, which can be more than w * 3, so each row is filled on its
    // own.
    for (int y = 0; y < h; ++y) std::fill(px + y * stride, px + y * stride + w * 3, 90);
    heif_encoder_set_lossy_quality(enc, 50);
    ok = heif_context_encode_image(ctx, img, enc, nullptr, nullptr).code == heif_error_Ok &&
         heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  }
  if (img) heif_image_release(img);
  if (enc) heif_encoder_release(enc);
  heif_context_free(ctx);
  return ok;
}

TEST(ImageSize, HeifSizeFromThePrimaryImage) {
  test::TempDir dir;
  // A build of libheif without an AV1 encoder cannot make the sample, so the test is skipped there
  // instead of failing.
  if (!write_heic(dir / "p.HEIC", 64, 48)) GTEST_SKIP() << "no AV1 encoder";
  ImageSize s = open_image_for_decode(dir / "p.HEIC");
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.height, 48u);
  EXPECT_EQ(read_file_info(dir / "p.HEIC", false)->file_type, "image");
}

TEST(ImageSize, QuarterTurnOrientationsSwapTheSides) {
  test::TempDir dir;
  write_file(dir / "photo.jpg", jpeg_bytes(40, 30));
  // EXIF orientations 5 to 8 include a quarter turn, so the stored 40 x 30 is reported as 30 x 40;
  // 1 to 4 only mirror or turn by half and keep the sides. The reader is replaced by one that
  // returns `o`, so the JPEG needs no EXIF data.
  for (std::uint16_t o : {1, 2, 3, 4, 5, 6, 7, 8}) {
    set_orientation_reader([o](const fs::path&) { return std::optional<std::uint16_t>(o); });
    ImageSize s = open_image_for_decode(dir / "photo.jpg");
    const bool turned = o >= 5;
    EXPECT_EQ(s.width, turned ? 30u : 40u) << o;
    EXPECT_EQ(s.height, turned ? 40u : 30u) << o;
  }
  // The reader is set outside this test's scope and would affect later tests in the same process.
  // The loop uses EXPECT, so a mismatch does not skip this line.
  set_orientation_reader(nullptr);
}

TEST(ScanDirectory, ListsTheTreeWithoutTheRootOrOwnDataFolders) {
  test::TempDir dir;
  const fs::path root = dir / "lib";
  write_file(root / "a.JPG", jpeg_bytes(8, 8));
  write_file(root / "b.txt", "t");
  write_file(root / "sub" / "c.png", png_header(2, 3));
  write_file(root / ".hidden", "h");
  write_file(root / "lumora-thumbnails" / "ab" / "x.webp", "w");
  write_file(root / "sub" / ".lumora-presence" / "d.json", "{}");
  // Unlike the reserved names for downloads, the folder names skipped by a scan are compared with
  // letter case, so this folder counts as the user's own.
  write_file(root / "Lumora-Backups" / "kept.png", png_header(1, 1));
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "z.png", png_header(1, 1));
  // The link itself is listed, but the scan does not go through it: z.png is absent from the
  // results below.
  fs::create_directory_symlink(dir / "elsewhere", root / "linked");

  // Keys each entry by folder and name, so the checks do not depend on the order in which the scan
  // returns files.
  auto names = [](const std::vector<FileInfo>& list) {
    std::map<std::string, FileInfo> m;
    for (const auto& f : list) m[f.path + "|" + f.name] = f;
    return m;
  };
  auto images = names(scan_directory(root.string(), std::vector<std::string>{"image"}, false));
  ASSERT_EQ(images.size(), 3u);
  const auto& a = images.at(root.string() + "|a.JPG");
  EXPECT_EQ(a.extension, "JPG");
  EXPECT_EQ(a.width, 8u);
  EXPECT_EQ(images.at((root / "sub").string() + "|c.png").height, 3u);
  EXPECT_TRUE(images.count((root / "Lumora-Backups").string() + "|kept.png"));

  // Without a type filter folders are listed as well, but not the root. The last argument leaves
  // out image sizes, so a.JPG has no width here.
  auto all = names(scan_directory(root.string(), std::nullopt, true));
  std::set<std::string> keys;
  for (auto& [k, v] : all) keys.insert(k);
  const std::string r = root.string();
  EXPECT_EQ(keys, (std::set<std::string>{r + "|a.JPG", r + "|b.txt", r + "|sub", r + "/sub|c.png", r + "|.hidden",
                                         r + "|Lumora-Backups", r + "/Lumora-Backups|kept.png", r + "|linked"}));
  EXPECT_EQ(all.at(r + "|sub").file_type, "directory");
  EXPECT_EQ(all.at(r + "|sub").extension, std::nullopt);
  EXPECT_EQ(all.at(r + "|a.JPG").width, std::nullopt);
  EXPECT_TRUE(all.at(r + "|linked").is_symlink);

  // An empty filter matches nothing, whereas nullopt means no filter. The types are matched
  // exactly, so "Image" finds nothing either.
  EXPECT_TRUE(scan_directory(r, std::vector<std::string>{}, false).empty());
  EXPECT_TRUE(scan_directory(r, std::vector<std::string>{"Image"}, false).empty());
  EXPECT_TRUE(scan_directory((dir / "missing").string(), std::nullopt, false).empty());
  // An own data folder yields nothing even when it is the root of the scan, although it holds
  // x.webp.
  EXPECT_TRUE(scan_directory((root / "lumora-thumbnails").string(), std::nullopt, false).empty());
  // A trailing slash changes nothing. This compares the raw list with the keyed map, so an entry
  // listed twice would also show up here.
  EXPECT_EQ(scan_directory(r + "/", std::nullopt, true).size(), all.size());
}

}  // namespace file_info_test
}  // namespace lumora::files
