// The pure pieces of an image download: sniffing, names, data URLs.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "files/download.hpp"
#include "files/own_names.hpp"

namespace lumora::files {
namespace {

// Zero-fills a short head up to 16 bytes, so a case is judged on its signature and not turned down
// for being under 12 bytes. A head of 16 bytes or more keeps its length, because the resize takes
// the larger of the two sizes.
std::string pad(std::string head) {
  head.resize(std::max<std::size_t>(head.size(), 16), '\0');
  return head;
}

// Keeps zero bytes inside a literal. A string built from a plain char pointer stops at the first
// zero, so "MM\0*" would shrink to "MM". Here N is deduced as 5, counting the closing zero, and N
// - 1 yields all four bytes.
template <std::size_t N>
std::string bin(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// Checks the shape of a generated name, not its 36 middle characters. For "jpg" the length must be
// 6 + 36 + 1 + 3 = 46. The length test comes before substr, so the offset cannot wrap below zero
// on a short name.
bool generated(const std::string& name, const std::string& ext) {
  return name.rfind("image_", 0) == 0 && name.size() == 6 + 36 + 1 + ext.size() &&
         name.substr(name.size() - ext.size() - 1) == "." + ext;
}

TEST(ImageSniff, FirstMatchingRuleWins) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> format;
  };
  // The ftyp literals are split after the size byte because a hex escape takes in every hex digit
  // that follows, and the "f" of "ftyp" is one. With box size 0x1c (28) the brand at offset 16
  // counts, although only 20 bytes are given; with 0x10 (16) that same offset lies just outside
  // the box.
  const Case cases[] = {
      {pad("\xFF\xD8\xFF"), "jpg"},
      {pad(bin("\x89PNG\r\n\x1a\n")), "png"},
      {pad("GIF89a"), "gif"},
      {pad(bin("RIFF\x10\0\0\0WEBP")), "webp"},
      {pad(bin("RIFF\x10\0\0\0WAVE")), std::nullopt},
      {pad("BM"), "bmp"},
      {pad(bin("II*\0")), "tiff"},
      {pad(bin("MM\0*")), "tiff"},
      {bin("\0\0\0\x1c" "ftypmif1\0\0\0\0avif"), "avif"},
      {bin("\0\0\0\x18" "ftypheic\0\0\0\0mif1"), "heic"},
      // A brand past the box size does not count; a box under 12 counts as 12.
      {bin("\0\0\0\x10" "ftypisom\0\0\0\0avif"), std::nullopt},
      {bin("\0\0\0\x01" "ftypheic\0\0\0\0"), "heic"},
      {"  \n<svg xmlns='x'>", "svg"},
      {"<?xml version='1.0'?>", "svg"},
      {"<html><svg></svg>", std::nullopt},
      {"\xFF\xD8\xFF", std::nullopt},  // under 12 bytes
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image_format(c.bytes), c.format) << testing::PrintToString(c.bytes);
}

// Separators, wildcards, quotes and control bytes each turn into one underscore, so the two
// control bytes before ".png" give two. Valid UTF-8 is kept, while a stray 0xFF becomes the
// three-byte replacement character EF BF BD.
TEST(DownloadNames, OutsideNamesBecomeOneSafeComponent) {
  EXPECT_EQ(sanitize_download_filename("a/b\\c:d*e?x#y"), "a_b_c_d_e_x#y");
  EXPECT_EQ(sanitize_download_filename("re\"po<r>t|.png"), "re_po_r_t_.png");
  EXPECT_EQ(sanitize_download_filename(bin("a\0b\x1f\x7f.png")), "a_b__.png");
  EXPECT_EQ(sanitize_download_filename("caf\xC3\xA9.png"), "caf\xC3\xA9.png");
  EXPECT_EQ(sanitize_download_filename("bad\xFF.png"), "bad\xEF\xBF\xBD.png");
  // These three cannot name a file in a folder, so a generated name with the default "jpg"
  // extension takes their place.
  for (std::string odd : {"", ".", ".."}) EXPECT_TRUE(generated(sanitize_download_filename(odd), "jpg")) << odd;
  // 255 bytes at most, cut on a character boundary, the extension kept.
  std::string long_name;
  // The stem is 200 two-byte characters, 400 bytes. With ".jpeg" taking 5 of the 255 allowed
  // bytes, at most 250 are left for it, or 125 whole characters.
  for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9";
  const std::string cut = sanitize_download_filename(long_name + ".jpeg");
  EXPECT_LE(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
  EXPECT_EQ((cut.size() - 5) % 2, 0u) << "no split sequence";
}

// A name is never read as a URL: "#", "%", "[" and "?" are part of it, so a
// picture keeps its extension ("a#b.png" was once staged as "a").
TEST(DownloadNames, NamesAreNeverCutAsIfTheyWereUrls) {
  // "?" turns into an underscore as a forbidden character and does not start a query. "%23" stays
  // three characters, since percent decoding belongs to the URL path of
  // filename_from_content_disposition and not to this function.
  const std::pair<std::string, std::string> cases[] = {
      {"weird #1 [x] \xC3\xA9.png", "weird #1 [x] \xC3\xA9.png"},
      {"a#b.png", "a#b.png"},
      {"x?.png", "x_.png"},
      {"100%.png", "100%.png"},
      {"%23.png", "%23.png"},
      {"#frag", "#frag"},
      {"?query", "_query"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(sanitize_download_filename(given), expected) << given;
}

// The extension does not help a name: "12.jpg" fails although "jpg" has letters. "ab" is too short
// and "1_2_3" has no letter, while "a1b" passes. The Cyrillic case shows that letters outside
// ASCII count too.
TEST(DownloadNames, MeaningfulNamesHaveAStemWithLetters) {
  for (std::string yes : {"IMG_1234.jpg", "a1b.png", "\xD0\xBA\xD0\xBE\xD1\x82.png", ".hidden", "photo"})
    EXPECT_TRUE(is_meaningful_filename(yes)) << yes;
  for (std::string no : {"12.jpg", "123456.jpg", "ab.png", "..", "", "a1.png", "1_2_3.png"})
    EXPECT_FALSE(is_meaningful_filename(no)) << no;
}

// An empty filename parameter is passed over for the next one, but a non-empty one that is refused
// ends the search of the header: "12.jpg" leads to the URL's "cat photo.png", not to "late.png". A
// name holding a path is refused in the same way rather than sanitized.
TEST(DownloadNames, ContentDispositionThenUrlThenGenerated) {
  const std::string url = "https://example.org/img/cat%20photo.png?x=1";
  struct Case {
    std::optional<std::string> header;
    std::string url;
    std::string expected;  // "" : a generated name with extension `ext`
    // Read only when `expected` is empty; the other cases leave it blank.
    std::string ext;
  };
  // Order matters for the URL cases. "a%23b.png?x=1#top" loses its query and fragment first and
  // then decodes to "a#b.png"; decoding first would make the new "#" look like a fragment.
  // "half%2525.png" becomes "half%25.png", which a second decoding would change again. A segment
  // that decodes to invalid UTF-8, such as "%FF%FEname.png", stays encoded.
  const Case cases[] = {
      {"attachment; filename=\"sunset.png\"", url, "sunset.png", ""},
      {"inline;filename='beach.jpg'", url, "beach.jpg", ""},
      {"attachment; filename=\"\"; filename=\"second.gif\"", url, "second.gif", ""},
      {"attachment; filename=\"../../etc/passwd\"", url, "cat photo.png", ""},
      {"attachment; filename*=UTF-8''x.png", url, "cat photo.png", ""},
      {"attachment; filename=\"12.jpg\"; filename=\"late.png\"", url, "cat photo.png", ""},  // abandoned header
      {"attachment; filename=\"caf\xC3\xA9.png\"", url, "cat photo.png", ""},               // not printable ASCII
      {std::nullopt, "https://example.org/a/1234.webp", "", "webp"},
      {std::nullopt, "https://example.org/a/noext", "", "jpg"},
      {std::nullopt, "https://example.org/a/%00evil.png", "_evil.png", ""},
      {std::nullopt, "https://example.org/a/%FF%FEname.png", "%FF%FEname.png", ""},
      // The query and fragment go first, then the segment is decoded once.
      {std::nullopt, "https://example.org/a/weird%20%231%20%5Bx%5D%20%C3%A9.png", "weird #1 [x] \xC3\xA9.png", ""},
      {std::nullopt, "https://example.org/a/a%23b.png?x=1#top", "a#b.png", ""},
      {std::nullopt, "https://example.org/a/cover%3Fv2.png", "cover_v2.png", ""},
      {std::nullopt, "https://example.org/a/half%2525.png", "half%25.png", ""},
      {"attachment; filename=\"shot #2.png\"", url, "shot #2.png", ""},
      {std::nullopt, "not a url", "", "jpg"},
  };
  for (const auto& c : cases) {
    const std::string got = filename_from_content_disposition(c.header, c.url);
    if (c.expected.empty()) {
      EXPECT_TRUE(generated(got, c.ext)) << c.url << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.header.value_or("-") << " " << c.url;
    }
  }
}

// The bytes outrank the name, but an accepted spelling is left alone, so "pic.JPEG" is not
// rewritten to "jpg". The text sample has 19 bytes, enough to be sniffed, so "notes.png" is kept
// because no format matches and not because the input is short.
TEST(DownloadNames, TheExtensionFollowsTheContent) {
  const std::string jpeg = pad("\xFF\xD8\xFF"), tiff = pad(bin("II*\0")), text = "just some text here";
  EXPECT_EQ(correct_image_extension("photo.png", jpeg), "photo.jpg");
  EXPECT_EQ(correct_image_extension("scan.tif", tiff), "scan.tiff");
  EXPECT_EQ(correct_image_extension("pic.JPEG", jpeg), "pic.JPEG");
  EXPECT_EQ(correct_image_extension("pic.jpg", jpeg), "pic.jpg");
  EXPECT_EQ(correct_image_extension("noext", jpeg), "noext.jpg");
  EXPECT_EQ(correct_image_extension("notes.png", text), "notes.png");
}

TEST(DownloadNames, DataUrlsAreBoundedBeforeDecoding) {
  auto png = decode_data_url("data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==", 1000);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(png->extension, "png");
  EXPECT_EQ(png->bytes.size(), 16u);
  // Three zero bytes are too few to sniff, so the extension here can only come from the declared
  // MIME type.
  EXPECT_EQ(decode_data_url("data:image/tiff;base64,AAAA", 10)->extension, "tiff");
  struct Case {
    std::string url;
    std::string error;
  };
  // The limit for these cases is 8 bytes, worked out from the base64 text. Twelve characters
  // without padding stand for 12 / 4 * 3 = 9 bytes and are refused; the same length ending in "=="
  // stands for 7 and passes.
  const Case cases[] = {
      {"data:image/png;base64", "Invalid data URL: missing comma separator"},
      {"data:image/png,abcd", "Only base64-encoded data URLs are supported"},
      {"data:text/html;base64,AAAA", "Not an image: MIME type is text/html"},
      {"data:image/avif;base64,AAAA", "AVIF isn't supported yet"},
      {"data:image/png;base64,AAA", "Failed to decode base64: "},
      {"data:image/png;base64,AA AA", "Failed to decode base64: "},
      {"data:image/png;base64,AAAAAAAAAAAA", "Data URL image too large: 9 bytes (max 8)"},
      {"data:image/png;base64,AAAAAAAAAA==", ""},  // 7 bytes: fits
  };
  // The payload decodes to the same 20 bytes as the AVIF case of the sniffing test. The declared
  // type is HEIC, so the refusal must come from the decoded content.
  auto avif_inside = decode_data_url("data:image/heic;base64,AAAAHGZ0eXBtaWYxAAAAAGF2aWY=", 1000);
  ASSERT_FALSE(avif_inside.ok());
  EXPECT_EQ(avif_inside.error(), "AVIF isn't supported yet");
  for (const auto& c : cases) {
    auto r = decode_data_url(c.url, 8);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.url;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.url;
    // Only the start is compared, because the base64 message goes on with details after its colon.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.url << " -> " << r.error();
  }
}

// Every name lumora reads where it keeps data, in any letter case and with
// any suffix, gives way to a generated one; other names stay as they are.
TEST(OwnNames, NamesLumoraReadsAreNeverGivenToOutsideFiles) {
  // Any leading dot is enough to reserve a name, as ".anything.png" shows, even though
  // is_meaningful_filename accepts ".hidden".
  for (const char* own : {".lumora-relocate-inprogress", ".lumora-relocate-finish.json", ".anything.png", ".",
                          "lumora-db.sqlite", "lumora-db.sqlite-wal", "Lumora-DB.sqlite-journal", "lumora-db.json",
                          "lumora-thumbnails", "lumora-backups", "lumora-backup-staging", "lumora-crop-backups",
                          "save.sqlite", "save.sqlite-shm", "save.json", "session.lock", "server-port.txt",
                          "import-queue.json", "import-queue.json.tmp", "db-verify-state.json", "tag_rules.json",
                          "interface-state.json", "open-writes", "models", "logs"}) {
    SCOPED_TRACE(own);
    EXPECT_TRUE(is_reserved_name(own));
    const std::string given = outside_file_name(own);
    // The replacement has to pass the same check as the original, or an outside file could still
    // land on a name that is read as lumora's own.
    EXPECT_FALSE(is_reserved_name(given)) << given;
    EXPECT_EQ(given.rfind("image_", 0), 0u) << given;
  }
  EXPECT_TRUE(generated(outside_file_name(".lumora-relocate-finish.json"), "json"));
  EXPECT_TRUE(generated(outside_file_name("session.lock"), "lock"));
  // With no extension there is no dot either, so the length is 42. The generated() helper always
  // expects a dot and cannot be used here.
  EXPECT_EQ(outside_file_name("lumora-thumbnails").size(), 6u + 36u);  // no extension to keep
  // Near misses: "models" is reserved but "models.png" is not, "saved.sqlite" only resembles
  // "save.sqlite", and "lumora-db" in the middle of a name does not count.
  for (const char* plain : {"cat.png", "IMG_1234.JPG", "models.png", "my lumora-db notes.txt", "saved.sqlite"})
    EXPECT_EQ(outside_file_name(plain), plain);
}

}  // namespace
}  // namespace lumora::files
