// The thumbnail route: request parsing, the refusals (including NUL and
// control bytes, "..", links out of the folder, unregistered folders), the
// caching headers and 304 answers, and the route behind the real transport.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/host.hpp"
#include "platform/transport.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/route.hpp"
#include "thumbnail/route_fixture.hpp"

namespace lumora::thumbnail {
namespace {

namespace fs = std::filesystem;
using route_fixture::encode_component;
using route_fixture::RouteServer;
using route_fixture::write_file;

// Sets whole seconds, because the ETag is built from the modification time. A failed ASSERT leaves
// only this helper, not the calling test.
void set_mtime(const fs::path& p, long seconds) {
  timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// A data folder with one thumbnail, registered as the only allowed folder.
struct ThumbFixture {
  // Each path is built from the member above it, so the order of these three must stay.
  test::TempDir dir;
  fs::path thumbs = dir / "data" / "lumora-thumbnails";
  fs::path file = thumbs / "ab" / "cd" / "abcd-1.webp";
  ThumbFixture() {
    write_file(file, "RIFFxxxxWEBP");
    set_mtime(file, 1700000000);
    // The lambda holds its own copy of the path and does not depend on the fixture's lifetime. The
    // provider is shared by all tests, hence the reset in the destructor.
    set_thumb_folder_provider([t = thumbs] { return std::vector<fs::path>{t}; });
  }
  ~ThumbFixture() { set_thumb_folder_provider(nullptr); }
};

TEST(ThumbRequest, ParsesPathVersionAndIfNoneMatch) {
  struct Case {
    const char* what;
    std::string encoded;
    std::optional<std::string> query;
    std::optional<std::string> inm;
    std::string path;
    bool versioned;
    std::optional<std::string> inm_out;
  };
  // Only a parameter starting with "v=" makes a request versioned, even with an empty value;
  // "va=1" and a bare "v" do not. Broken input is kept readable rather than refused here: 0xFF
  // turns into the replacement character, and an incomplete "%2" stays as it is. A tag may contain
  // a tab, but one with non-ASCII bytes counts as not sent. The NUL case gives its length, since a
  // plain literal would end after "/a".
  const Case cases[] = {
      {"plain", "%2Ftmp%2Fa%20b.webp", std::nullopt, std::nullopt, "/tmp/a b.webp", false, std::nullopt},
      {"second parameter v=", "%2Fx", "a=1&v=", std::nullopt, "/x", true, std::nullopt},
      {"first parameter", "%2Fx", "v=2024-01-01T00%3A00", std::nullopt, "/x", true, std::nullopt},
      {"named va", "%2Fx", "va=1", std::nullopt, "/x", false, std::nullopt},
      {"just v", "%2Fx", "v", std::nullopt, "/x", false, std::nullopt},
      {"empty query", "%2Fx", "", std::nullopt, "/x", false, std::nullopt},
      {"invalid UTF-8", "%2F%FF.webp", std::nullopt, std::nullopt, "/\xEF\xBF\xBD.webp", false, std::nullopt},
      {"lone percent", "%2Fa%2", std::nullopt, std::nullopt, "/a%2", false, std::nullopt},
      {"NUL decoded", "%2Fa%00b", std::nullopt, std::nullopt, std::string("/a\0b", 4), false, std::nullopt},
      {"tag with tab", "%2Fx", std::nullopt, "\"1-2\"\t", "/x", false, "\"1-2\"\t"},
      {"tag with non-ASCII", "%2Fx", std::nullopt, "\"1-2\"\xC3\xA9", "/x", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The views borrow from the table row, which outlives the call; an absent value stays distinct
    // from an empty one.
    std::optional<std::string_view> q, inm;
    if (c.query) q = *c.query;
    if (c.inm) inm = *c.inm;
    auto r = parse_thumb_request(c.encoded, q, inm);
    EXPECT_EQ(r.path, c.path) << c.what;
    EXPECT_EQ(r.versioned, c.versioned) << c.what;
    EXPECT_EQ(r.if_none_match, c.inm_out) << c.what;
  }
}

TEST(ThumbServe, AnswersTheFileWithItsCachingHeadersInOrder) {
  ThumbFixture fx;
  auto r = serve_thumbnail_file(fx.file.string(), false, std::nullopt);
  ASSERT_EQ(r.status, 200);
  // Comparing vectors checks the order as well as the values. The ETag is modification time in
  // seconds, a dash and the size: the body "RIFFxxxxWEBP" has 12 bytes.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Access-Control-Allow-Origin", "*"},
      {"Cache-Control", "public, no-cache"},
      {"ETag", "\"1700000000-12\""},
      {"Content-Type", "image/webp"},
      {"Content-Length", "12"}};
  EXPECT_EQ(r.headers, expected);
  EXPECT_EQ(r.body, "RIFFxxxxWEBP");

  // With a version in the URL the answer may be cached for 31,536,000 seconds, which is 365 days,
  // because a changed thumbnail is asked for under another URL.
  auto v = serve_thumbnail_file(fx.file.string(), true, std::nullopt);
  EXPECT_EQ(v.header("Cache-Control"), "public, max-age=31536000, immutable");
}

TEST(ThumbServe, RevalidatesOnlyAnExactlyEqualTag) {
  ThumbFixture fx;
  const std::string etag = serve_thumbnail_file(fx.file.string(), false, std::nullopt).header("ETag");
  auto same = serve_thumbnail_file(fx.file.string(), false, etag);
  EXPECT_EQ(same.status, 304);
  EXPECT_TRUE(same.body.empty());
  // A 304 has no body and so no length, while the ETag and type are still sent.
  EXPECT_EQ(same.header("Content-Length"), "");
  EXPECT_EQ(same.header("ETag"), etag);
  EXPECT_EQ(same.header("Content-Type"), "image/webp");
  // The comparison is byte for byte: a weak tag, a list containing the right tag and "*" all get
  // the full file. The last one has the right size but the wrong time.
  for (std::string other : {"W/" + etag, etag + ", \"1-1\"", std::string("*"), std::string("\"0-12\"")}) {
    auto r = serve_thumbnail_file(fx.file.string(), false, other);
    EXPECT_EQ(r.status, 200) << other;
    EXPECT_EQ(r.body.size(), 12u) << other;
  }
}

TEST(ThumbServe, RefusesEverythingOutsideTheRegisteredThumbnailFolders) {
  ThumbFixture fx;
  // Another workspace's thumbnails, not registered.
  const fs::path foreign = fx.dir / "other" / "lumora-thumbnails" / "x.webp";
  write_file(foreign, "abc");
  write_file(fx.dir / "secret.txt", "secret");
  fs::create_symlink(fx.dir / "secret.txt", fx.thumbs / "link.webp");
  // Exists on disk, as do the secret and the foreign thumbnail, so their 403 comes from the path
  // checks and not from a missing file.
  write_file(fx.dir / "data" / "Lumora-Thumbnails" / "y.webp", "abc");
  const std::string t = fx.thumbs.string();
  struct Case {
    const char* what;
    std::string path;
    int status;
  };
  // 403 means the path itself is refused, 404 that it is acceptable but names no file. That is why
  // a subfolder gives 404 and the registered folder 403. ".." is refused even where it leads back
  // inside. The explicit lengths, such as 21 for the NUL, "/lumora-thumbnails/" and "x", keep the
  // bytes after the NUL in the string.
  const Case cases[] = {
      {"relative", "data/lumora-thumbnails/ab/cd/abcd-1.webp", 403},
      {"letter case of the folder", (fx.dir / "data" / "Lumora-Thumbnails" / "y.webp").string(), 403},
      {"dot-dot back into the folder", t + "/ab/../ab/cd/abcd-1.webp", 403},
      {"dot-dot out", t + "/../../secret.txt", 403},
      {"NUL cuts the path", (fx.dir / "secret.txt").string() + std::string("\0/lumora-thumbnails/x", 21), 403},
      {"NUL inside the folder", fx.file.string() + std::string("\0", 1), 403},
      {"newline", t + "/ab/cd/abcd-1.webp\n", 403},
      {"unregistered thumbnail folder", foreign.string(), 403},
      {"link out of the folder", t + "/link.webp", 403},
      {"the folder itself", t, 403},
      {"a folder inside", t + "/ab", 404},
      {"missing file", t + "/ab/cd/none.webp", 404},
      {"empty", "", 403},
  };
  for (const auto& c : cases) {
    auto r = serve_thumbnail_file(c.path, false, std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.what;
    // Refusals carry this header too; without it a page from another origin could not read the
    // status.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << c.what;
    if (c.status != 200) {
      EXPECT_TRUE(r.body.empty()) << c.what;
    }
  }
}

TEST(ThumbServe, WithoutAProviderNothingIsServed) {
  ThumbFixture fx;
  // No provider and a provider with an empty list are separate states, and both must refuse a file
  // that does exist.
  set_thumb_folder_provider(nullptr);
  EXPECT_EQ(serve_thumbnail_file(fx.file.string(), false, std::nullopt).status, 403);
  set_thumb_folder_provider([] { return std::vector<fs::path>{}; });
  EXPECT_EQ(serve_thumbnail_file(fx.file.string(), false, std::nullopt).status, 403);
}

TEST(ThumbServe, ContentTypeByExtensionAndEtagOfOldFiles) {
  ThumbFixture fx;
  struct Case {
    const char* name;
    const char* type;
  };
  // The extension is matched without regard to case, and only listed spellings count: ".jpe" falls
  // through to the generic type.
  const Case cases[] = {{"a.WEBP", "image/webp"}, {"a.png", "image/png"},   {"a.Jpg", "image/jpeg"},
                        {"a_hq.jpeg", "image/jpeg"}, {"a.gif", "image/gif"}, {"a.jpe", "application/octet-stream"},
                        {"noext", "application/octet-stream"}};
  for (const auto& c : cases) {
    const fs::path p = fx.thumbs / "ab" / "cd" / c.name;
    write_file(p, "12345");
    EXPECT_EQ(serve_thumbnail_file(p.string(), false, std::nullopt).header("Content-Type"), c.type) << c.name;
  }
  const fs::path old = fx.thumbs / "ab" / "cd" / "old.webp";
  write_file(old, "1234567");
  // Must follow the write, which sets the current time. One day before 1970 is negative and counts
  // as 0 in the tag, giving "0-7" for seven bytes.
  set_mtime(old, -86400);
  EXPECT_EQ(serve_thumbnail_file(old.string(), false, std::nullopt).header("ETag"), "\"0-7\"");
}

TEST(ThumbServe, UnreadableFileIsAServerError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ThumbFixture fx;
  ::chmod(fx.file.c_str(), 0);
  // The path passes the checks and the file exists, so the failure to open it is neither 403 nor
  // 404.
  EXPECT_EQ(serve_thumbnail_file(fx.file.string(), false, std::nullopt).status, 500);
}

TEST(ThumbRoute, ServesEncodedPathsBehindTheGuard) {
  ThumbFixture fx;
  // Created after the fixture, so the folder provider is in place before the server starts and is
  // removed only after the server is gone.
  RouteServer s;
  httplib::Client c("127.0.0.1", s.transport.port());
  const std::string encoded = encode_component(fx.file.string());
  const std::string full = "/thumb/" + encoded;

  auto ok = c.Get(full + "?v=2024", s.auth());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "RIFFxxxxWEBP");
  EXPECT_EQ(ok->get_header_value("Content-Type"), "image/webp");
  EXPECT_EQ(ok->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), "*");
  // The transport must not add a second Content-Type next to the route's own.
  EXPECT_EQ(ok->get_header_value_count("Content-Type"), 1u);

  // The tag came from a versioned request and still matches here: it depends on the file alone,
  // while Cache-Control follows the current URL.
  auto again = c.Get(full, s.auth({{"If-None-Match", ok->get_header_value("ETag")}}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  EXPECT_EQ(again->get_header_value("Cache-Control"), "public, no-cache");

  // "%00" must not cut the path after the checks.
  auto nul = c.Get("/thumb/" + encode_component((fx.dir / "secret").string()) + "%00%2Flumora-thumbnails%2Fx",
                   s.auth());
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->status, 403);
  // A literal "%2541" names a file called "%41", decoded once only.
  write_file(fx.thumbs / "ab" / "%41.png", "png");
  // Cutting at "%2Fcd" leaves the encoded path up to "ab". Decoding twice would turn "%2541" into
  // "A" and look for A.png, which does not exist.
  auto literal = c.Get("/thumb/" + encoded.substr(0, encoded.rfind("%2Fcd")) + "%2F%2541.png", s.auth());
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->status, 200);
  EXPECT_EQ(literal->body, "png");

  // The same URL without the token gets 401 where the route would have answered 200, so the guard
  // comes before the route.
  auto anon = c.Get(full);
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 401);
}

}  // namespace
}  // namespace lumora::thumbnail
