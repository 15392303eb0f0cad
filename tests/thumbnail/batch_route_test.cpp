// The batched thumbnail route: its query, the same refusals per item as
// "/thumb/", the count and byte caps, per-item failures beside served
// items, the wire form, and the route behind the real transport.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "thumbnail/batch_route.hpp"
#include "thumbnail/route.hpp"
#include "thumbnail/route_fixture.hpp"

namespace lumora::thumbnail::batch_route_test {
namespace {

namespace fs = std::filesystem;
using route_fixture::encode_component;
using route_fixture::RouteServer;
using route_fixture::write_file;

// A registered thumbnail folder with two real files, plus two traps: a link inside it that points
// to a file outside, and a second folder with the same `lumora-thumbnails` name that is never
// registered. Together they show that neither the folder's name nor a path that looks to be inside
// is enough to be served.
struct BatchFixture {
  test::TempDir dir;
  fs::path thumbs = dir / "data" / "lumora-thumbnails";
  BatchFixture() {
    write_file(thumbs / "ab" / "cd" / "abcd.webp", "RIFFxxxxWEBP");
    write_file(thumbs / "ef" / "gh" / "efgh.gif", "GIF89a");
    write_file(dir / "secret.txt", "secret");
    fs::create_symlink(dir / "secret.txt", thumbs / "link.webp");
    write_file(dir / "other" / "lumora-thumbnails" / "x.webp", "foreign");
    // The provider is shared by the whole process. The lambda holds its own copy of the path, and
    // the destructor clears the provider so that later tests don't see a folder that has been
    // deleted.
    set_thumb_folder_provider([t = thumbs] { return std::vector<fs::path>{t}; });
  }
  ~BatchFixture() { set_thumb_folder_provider(nullptr); }
};

// Builds a query for folder `/t` with `n` files: for 2 it gives `d=%2Ft&f=0&f=1`. The files need
// not exist, since the query is only parsed.
std::string files_query(std::size_t n) {
  std::string q = "d=%2Ft";
  for (std::size_t i = 0; i < n; ++i) q += "&f=" + std::to_string(i);
  return q;
}

// `items` has an entry for each requested file, but `bodies` holds only those with status 200, so
// the two are not indexed alike.
struct Decoded {
  nlohmann::json items;
  std::vector<std::string> bodies;
};

// Reads the wire form as the page does; fails the test on a malformed one.
Decoded decode(const std::string& wire) {
  // The wire form is a four-byte big-endian length, that many bytes of JSON, then the served
  // bodies back to back. A prefix of 00 00 01 02 means 258 bytes of JSON.
  Decoded d;
  EXPECT_GE(wire.size(), 4u);
  // EXPECT records a failure but carries on, so this return is what keeps the loop below from
  // reading past a short string.
  if (wire.size() < 4) return d;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(wire[i]);
  EXPECT_LE(4 + n, wire.size());
  d.items = nlohmann::json::parse(wire.substr(4, n))["items"];
  std::size_t at = 4 + n;
  for (const auto& i : d.items) {
    // A refused item has no `length` and takes no bytes, so the read position must not move for
    // it.
    if (i["status"] != 200) continue;
    const std::size_t len = i["length"];
    d.bodies.push_back(wire.substr(at, len));
    at += len;
  }
  // Catches bytes left over after the last body. It also catches a last body that is too short:
  // `substr` would quietly return less, but `at` has moved on by the full announced length.
  EXPECT_EQ(at, wire.size());
  return d;
}

// Accepted queries are compared by the full paths they yield, the folder joined to each file name
// in query order. Decoding happens once: `%2541` becomes `%41` and stays that way, because a
// second pass would turn it into `A` and name another file.
TEST(ThumbBatchQuery, ReadsOneFolderAndItsFilesAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string query;
    int status;  // 0: accepted
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"folder and files", "d=%2Fw%2Flumora-thumbnails&f=ab%2Fcd%2Fx.webp&f=y.gif", 0,
       {"/w/lumora-thumbnails/ab/cd/x.webp", "/w/lumora-thumbnails/y.gif"}},
      {"other parameters ignored", "v=1&f=a&x=&d=%2Fw", 0, {"/w/a"}},
      {"decoded once, invalid UTF-8 replaced", "d=%2Fw&f=%2541%FF", 0, {"/w/%41\xEF\xBF\xBD"}},
      {"an empty file name stays an item", "d=%2Fw&f=", 0, {"/w/"}},
      {"no folder", "f=a", 400, {}},
      {"empty folder", "d=&f=a", 400, {}},
      {"two folders", "d=%2Fa&d=%2Fb&f=x", 400, {}},
      {"no files", "d=%2Fw", 400, {}},
      {"empty query", "", 400, {}},
      {"the cap", files_query(MAX_THUMB_BATCH_ITEMS), 0, {}},
      {"one past the cap", files_query(MAX_THUMB_BATCH_ITEMS + 1), 413, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_thumb_batch_query(c.query);
    // A refusal needs both the right status and some message text. The `continue` keeps the checks
    // on accepted paths away from a result that holds an error.
    if (c.status != 0) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().status, c.status) << c.what;
      EXPECT_FALSE(r.error().message.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what;
    // The case at the cap lists no paths, so only its count is compared.
    if (!c.paths.empty()) {
      EXPECT_EQ(r->paths, c.paths) << c.what;
    } else {
      EXPECT_EQ(r->paths.size(), MAX_THUMB_BATCH_ITEMS) << c.what;
    }
  }
}

// Each path goes through the single route as well as the batch, so the two cannot drift apart in
// what they refuse. A served file comes last to show that earlier failures neither stop the batch
// nor shift its results.
TEST(ThumbBatchServe, AnswersEveryItemInOrderAndRefusesWhatTheSingleRouteRefuses) {
  BatchFixture fx;
  const std::string t = fx.thumbs.string();
  struct Case {
    const char* what;
    std::string path;
    int status;
    std::string body;
    std::string type;
  };
  // "dot-dot back in" names a file that would be served under its plain path, yet it gets 403: the
  // `..` itself is refused, wherever it leads. The NUL case passes its length of 21 explicitly,
  // because a plain literal would end at the NUL and lose the part that makes the path look like a
  // thumbnail's.
  const Case cases[] = {
      {"served", t + "/ab/cd/abcd.webp", 200, "RIFFxxxxWEBP", "image/webp"},
      {"missing", t + "/ab/cd/none.webp", 404, "", ""},
      {"dot-dot out", t + "/../../secret.txt", 403, "", ""},
      {"dot-dot back in", t + "/ab/../ab/cd/abcd.webp", 403, "", ""},
      {"link out of the folder", t + "/link.webp", 403, "", ""},
      {"unregistered thumbnail folder", (fx.dir / "other" / "lumora-thumbnails" / "x.webp").string(), 403, "", ""},
      {"NUL cuts the path", (fx.dir / "secret.txt").string() + std::string("\0/lumora-thumbnails/x", 21), 403, "", ""},
      {"a folder", t + "/ab", 404, "", ""},
      {"served after failures", t + "/ef/gh/efgh.gif", 200, "GIF89a", "image/gif"},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    paths.push_back(c.path);
    // The single route agrees on every item.
    EXPECT_EQ(serve_thumbnail_file(c.path, false, std::nullopt).status, c.status) << c.what;
  }
  const auto items = serve_thumbnail_batch(paths);
  // This must be an ASSERT, since the loop uses one index for both `items` and `cases`.
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].status, cases[i].status) << cases[i].what;
    EXPECT_EQ(items[i].body, cases[i].body) << cases[i].what;
    EXPECT_EQ(items[i].type, cases[i].type) << cases[i].what;
  }
}

// The cap here is 11 bytes. `a` and `b` use 10, `c` would bring the total to 15 and gets 413, and
// `d` with 1 byte reaches exactly 11 and is served. An item that doesn't fit therefore uses up
// none of the budget and doesn't end the batch.
TEST(ThumbBatchServe, ItemsPastTheByteCapAre413AndSmallerOnesStillFit) {
  BatchFixture fx;
  const std::string t = fx.thumbs.string();
  write_file(fx.thumbs / "a.webp", "12345");
  write_file(fx.thumbs / "b.webp", "12345");
  write_file(fx.thumbs / "c.webp", "12345");
  write_file(fx.thumbs / "d.webp", "1");
  const auto items = serve_thumbnail_batch({t + "/a.webp", t + "/b.webp", t + "/c.webp", t + "/d.webp"}, 11);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].status, 200);
  EXPECT_EQ(items[1].status, 200);
  EXPECT_EQ(items[2].status, 413);
  EXPECT_TRUE(items[2].body.empty());
  EXPECT_EQ(items[3].status, 200);
  EXPECT_EQ(items[3].body, "1");
  // The single route keeps its own cap and answers the same file whole.
  EXPECT_EQ(serve_thumbnail_file(t + "/c.webp", false, std::nullopt).status, 200);
}

// The bodies cover a NUL inside the data, which must count as a byte, and a served file of zero
// length, which must still appear as an empty body. Five items therefore give three bodies.
TEST(ThumbBatchWire, IndexThenTheServedBytesInOrder) {
  const std::vector<ThumbBatchItem> items = {
      {200, "image/webp", std::string("a\0b", 3)}, {404, "", ""}, {200, "image/gif", ""}, {413, "", ""}, {200, "image/png", "xyz"}};
  const std::string wire = encode_thumb_batch(items);
  const Decoded d = decode(wire);
  ASSERT_EQ(d.items.size(), 5u);
  EXPECT_EQ(d.items[0], (nlohmann::json{{"status", 200}, {"type", "image/webp"}, {"length", 3}}));
  EXPECT_EQ(d.items[1], (nlohmann::json{{"status", 404}}));
  EXPECT_EQ(d.items[3], (nlohmann::json{{"status", 413}}));
  EXPECT_EQ(d.bodies, (std::vector<std::string>{std::string("a\0b", 3), "", "xyz"}));
}

// The answer as a whole is 200 even though two of its items failed; their own statuses are in the
// index. The request itself fails only for its shape or a missing token, as the later requests
// show.
TEST(ThumbBatchRoute, ServesManyThumbnailsInOneAnswerBehindTheGuard) {
  BatchFixture fx;
  RouteServer s;
  httplib::Client c("127.0.0.1", s.transport.port());
  const std::string base = "/thumbs?d=" + encode_component(fx.thumbs.string());

  auto ok = c.Get(base + "&f=" + encode_component("ab/cd/abcd.webp") + "&f=none.webp&f=" +
                      encode_component("../../secret.txt") + "&f=" + encode_component("ef/gh/efgh.gif"),
                  s.auth());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-store");
  const Decoded d = decode(ok->body);
  ASSERT_EQ(d.items.size(), 4u);
  EXPECT_EQ(d.items[1]["status"], 404);
  EXPECT_EQ(d.items[2]["status"], 403);
  // Only the first and last of the four files were served, so their bodies follow each other
  // directly.
  EXPECT_EQ(d.bodies, (std::vector<std::string>{"RIFFxxxxWEBP", "GIF89a"}));

  std::string many = base;
  // `<=` makes this one file more than the cap. The files don't exist, but the count alone decides
  // the answer.
  for (std::size_t i = 0; i <= MAX_THUMB_BATCH_ITEMS; ++i) many += "&f=a.webp";
  auto over = c.Get(many, s.auth());
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);

  auto empty = c.Get(base, s.auth());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);

  // Not the batch route: a longer name under the same prefix.
  auto other = c.Get("/thumbsx?d=%2Fa&f=b", s.auth());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);

  // The same kind of request without the auth headers: an existing thumbnail is still refused with
  // 401.
  auto anon = c.Get(base + "&f=" + encode_component("ab/cd/abcd.webp"));
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 401);
}

}  // namespace
}  // namespace lumora::thumbnail::batch_route_test
