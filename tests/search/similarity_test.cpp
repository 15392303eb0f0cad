// Colour, visual and perceptual-hash rankings on hand-computed signatures,
// and the signature decoder's refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "base/base64.hpp"
#include "search/color_match.hpp"
#include "search/search_fixture.hpp"
#include "search/similarity.hpp"

namespace lumora::search {
namespace {

using nlohmann::json;
using test::file;
using test::Signature;

// Pure red with its whole weight in one bin per histogram: bins 0 to 31 are hue, 32 to 47
// saturation and 48 to 63 value. The expected distances below are worked out from these exact
// numbers, so changing a bin, the palette entry or the grid fill means recomputing them.
Signature red() {
  Signature s;
  s.histograms[0] = 10000, s.histograms[32 + 15] = 10000, s.histograms[48 + 15] = 10000;
  s.palette[0] = {0, 255, 255, 255, 40};
  s.fill_grid(76, 85, 255);
  return s;
}
// Differs from red() only in what the distance tests count: hue 170 falls in bin 170 / 8 = 21,
// while the saturation and value bins stay the same. The grid values are 47, 170 and 148 away from
// red's.
Signature blue() {
  Signature s;
  s.histograms[21] = 10000, s.histograms[32 + 15] = 10000, s.histograms[48 + 15] = 10000;
  s.palette[0] = {170, 255, 255, 255, 40};
  s.fill_grid(29, 255, 107);
  return s;
}
// Leaves the histograms empty, which costs a colour match the full histogram share of 0.35.
Signature grey() {
  Signature s;
  s.palette[0] = {0, 0, 50, 255, 40};
  s.fill_grid(50, 128, 128);
  return s;
}
// value() throws if the signature does not decode, so a broken helper fails the test instead of
// giving a meaningless distance.
VisualFeatures decoded(const Signature& s) { return decode_visual_features(s.text()).value(); }

TEST(VisualFeaturesDecoder, ReadsEveryBlockAndRefusesAnythingElse) {
  Signature s = red();
  // These writes hit the last element of each block, so a wrong offset or block length shows up.
  // The two bytes of 0x1234 and 0xBEEF differ, which also exposes a swapped byte order.
  s.histograms[31] = 0x1234, s.histograms[63] = 0xFFFF;
  s.edges[79] = 0xBEEF;
  s.palette[4] = {1, 2, 3, 4, 0xFFFF};
  s.grid[191] = 9;
  auto f = decode_visual_features(s.text());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->hue[0], 10000);
  EXPECT_EQ(f->hue[31], 0x1234);
  EXPECT_EQ(f->value[15], 0xFFFF);
  EXPECT_EQ(f->saturation[15], 10000);
  EXPECT_EQ(f->edges[79], 0xBEEF);
  EXPECT_EQ(f->palette[4].h, 1);
  EXPECT_EQ(f->palette[4].weight, 4);
  EXPECT_EQ(f->grid[0], 76);
  EXPECT_EQ(f->grid[191], 9);
  const std::string good = s.text();
  // A valid text is 684 characters for 512 bytes. The cases are empty, 510 bytes, an extra group
  // after the padding, the padding replaced by a character, and 511 bytes, which also encode to
  // 684 characters. Checking the text length alone would let several of them through.
  for (const std::string& bad : {std::string(), good.substr(0, 680), good + "AAAA", good.substr(0, 683) + "A",
                                 good.substr(0, 680) + "AA==", std::string(684, '*'),
                                 base64_encode(std::vector<std::uint8_t>(511, 1))})
    EXPECT_FALSE(decode_visual_features(bad)) << bad.size();
}

TEST(ParseTargetHex, Forms) {
  const Hsv8 pure_red{0, 255, 255};
  for (const char* ok : {"ff0000", "#ff0000", "#FF0000"}) EXPECT_EQ(parse_target_hex(ok), pure_red) << ok;
  // The last case is six bytes long but ends in a two-byte UTF-8 character, so a length check
  // alone would accept it.
  for (const char* bad : {"#f00", "##ff0000", "#ff00000", "#gg0000", "", "#", "ff00\xc3\xa9"})
    EXPECT_FALSE(parse_target_hex(bad)) << bad;
  EXPECT_EQ(parse_target_hex("#0000ff"), (Hsv8{170, 255, 255}));
}

// The three shares are palette 0.55, histograms 0.35 and grid 0.1. Hue wraps at 256, so 0 against
// 170 differs by 86, not 170, and its square counts twice. Blue comes to about 0.28 and grey to
// about 0.95.
TEST(ColorMatchDistance, HandComputedTerms) {
  const Hsv8 t{0, 255, 255};
  EXPECT_DOUBLE_EQ(color_match_distance(t, decoded(red())), 0.0);
  // Palette 0.55 * sqrt(2 * 86^2) / 362, histograms saturated, no grid cell.
  EXPECT_NEAR(color_match_distance(t, decoded(blue())), 0.55 * std::sqrt(2.0 * 86 * 86) / 362.0 + 0.1, 1e-12);
  // Palette 0.55 * sqrt(205^2 + 255^2) / 362, empty histograms, no cell.
  EXPECT_NEAR(color_match_distance(t, decoded(grey())), 0.55 * std::sqrt(205.0 * 205 + 255.0 * 255) / 362.0 + 0.35 + 0.1,
              1e-12);
  // No palette weight: the full 0.55; hue 2 against 254 differs by 4.
  Signature none = red();
  none.palette[0].w = 0;
  EXPECT_NEAR(color_match_distance(t, decoded(none)), 0.55, 1e-12);
  EXPECT_EQ(hue_difference(2, 254), 4);
}

TEST(VisualDistance, HandComputedTerms) {
  EXPECT_DOUBLE_EQ(visual_distance(decoded(red()), decoded(red())), 0.0);
  // Hue bins 0 and 21 are each off by 10000, giving 20000; the saturation and value bins agree and
  // add nothing.
  const double histogram = 0.35 * (20000.0 / 60000.0);
  const double palette = 0.25 * (std::sqrt(2.0 * 86 * 86) / 362.0);
  // Each of the 64 cells differs by 47 + 170 + 148 = 365, and 48960 is 192 grid bytes times 255.
  const double grid = 0.2 * (64.0 * (47 + 170 + 148)) / 48960.0;
  EXPECT_NEAR(visual_distance(decoded(red()), decoded(blue())), grid + (histogram + palette), 1e-12);
  Signature edged = red();
  edged.edges[0] = 100;
  // The first argument is the target, and the distance is not symmetric: swapping the two, as
  // below, gives 0 instead of 0.1.
  EXPECT_NEAR(visual_distance(decoded(edged), decoded(red())), 0.1, 1e-12);
  EXPECT_DOUBLE_EQ(visual_distance(decoded(red()), decoded(edged)), 0.0);  // the target's totals normalise
  Signature weightless = red();
  weightless.palette[0].w = 0;
  // A palette without weight costs its full 0.25 share even when a signature is compared with
  // itself.
  EXPECT_DOUBLE_EQ(visual_distance(decoded(weightless), decoded(weightless)), 0.25);
}

struct Similarity : test::SearchFixture {
  // A null sig stores no visual features, which the hash test uses for rows that carry only a
  // phash.
  void image(const std::string& id, const Signature* sig, std::optional<std::string> phash = std::nullopt,
             std::optional<std::string> parent = std::nullopt) {
    auto e = file(id, id + ".jpg", "image", std::move(parent));
    if (sig) e.visualFeatures = sig->text();
    e.phash = std::move(phash);
    put(e);
  }
};

TEST_F(Similarity, ColourSearchRanksMatchesBelowTheThreshold) {
  const Signature r = red(), b = blue(), g = grey();
  image("b", &b, std::nullopt, "f");
  image("g", &g);
  image("r", &r, std::nullopt, "f");
  // The deleted row and the video both carry red's signature, so either would score 0 and show up
  // in the results if its filter were lost.
  auto deleted = file("x", "x.jpg");
  deleted.visualFeatures = r.text();
  deleted.deletedAt = "2026-01-04T00:00:00.000Z";
  put(deleted);
  auto video = file("v", "v.mp4", "video");
  video.visualFeatures = r.text();
  put(video);
  auto found = ok("db_find_images_by_color", {{"targetHex", "#ff0000"}, {"workspaceId", "w1"}, {"limit", 50}});
  // Grey is missing because its distance of about 0.95 is over the threshold, not because the
  // limit cut it.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (json{{"id", "r"}, {"score", 0.0}}));
  EXPECT_EQ(found[1]["id"], "b");
  EXPECT_NEAR(found[1]["score"].get<double>(), 0.55 * std::sqrt(2.0 * 86 * 86) / 362.0 + 0.1, 1e-12);
  EXPECT_EQ(ok("db_find_images_by_color", {{"targetHex", "ff0000"}, {"workspaceId", "w1"}, {"limit", 0}}), json::array());
  // A null parentId selects rows without a folder. Among the live images that is only g, which is
  // still over the threshold, so a scope does not loosen the cut.
  EXPECT_EQ(test::ids(ok("db_find_images_by_color",
                   {{"targetHex", "ff0000"}, {"workspaceId", "w1"}, {"limit", 5}, {"scope", {{"parentId", nullptr}}}})),
            std::vector<std::string>{});
  // An empty id list matches nothing; it must not be read as no scope at all.
  EXPECT_EQ(ok("db_find_images_by_color",
               {{"targetHex", "ff0000"}, {"workspaceId", "w1"}, {"limit", 5}, {"scope", {{"ids", json::array()}}}}),
            json::array());
  EXPECT_EQ(fails("db_find_images_by_color", {{"targetHex", "#f00"}, {"workspaceId", "w1"}, {"limit", 5}}),
            "invalid hex color");
}

TEST_F(Similarity, VisualSearchSkipsTheTargetAndUndecodableRows) {
  const Signature r = red(), b = blue(), g = grey();
  image("t", &r);
  image("b", &b);
  image("g", &g);
  image("r2", &r);
  auto bad = file("bad", "bad.jpg");
  bad.visualFeatures = "AAAA";
  put(bad);
  auto found = ok("db_find_visually_similar_images", {{"targetId", "t"}, {"workspaceId", "w1"}, {"limit", 200}});
  EXPECT_EQ(test::ids(found), (std::vector<std::string>{"r2", "b", "g"}));
  EXPECT_EQ(found[0]["distance"], 0.0);
  // With a limit of 1 the answer is b, so the exclusion applies before the limit; the other way
  // round the list would be empty.
  EXPECT_EQ(test::ids(ok("db_find_visually_similar_images",
                         {{"targetId", "t"}, {"workspaceId", "w1"}, {"limit", 1}, {"excludeId", "r2"}})),
            (std::vector<std::string>{"b"}));
  // A target that cannot be decoded gives an empty list, not an error.
  EXPECT_EQ(ok("db_find_visually_similar_images", {{"targetId", "bad"}, {"workspaceId", "w1"}, {"limit", 5}}),
            json::array());
  EXPECT_EQ(ok("db_find_visually_similar_images", {{"targetId", "t"}, {"workspaceId", "w2"}, {"limit", 5}}),
            json::array());
  // The test gives r2 no root, yet the scope w1 finds it beside b, while r9 finds only g.
  exec("UPDATE entities SET rootId = 'w1' WHERE id = 'b'");
  exec("UPDATE entities SET rootId = 'r9' WHERE id = 'g'");
  EXPECT_EQ(test::ids(ok("db_find_visually_similar_images",
                         {{"targetId", "t"}, {"workspaceId", "w1"}, {"limit", 9}, {"scope", {{"rootId", "w1"}}}})),
            (std::vector<std::string>{"r2", "b"}));
  EXPECT_EQ(test::ids(ok("db_find_visually_similar_images",
                         {{"targetId", "t"}, {"workspaceId", "w1"}, {"limit", 9}, {"scope", {{"rootId", "r9"}}}})),
            (std::vector<std::string>{"g"}));
}

TEST_F(Similarity, PhashBandOverTheShorterHash) {
  image("same", nullptr, "AAAAAAA=");    // 00 00 00 00 00
  image("one", nullptr, "AQAAAAA=");     // 01 ...: 1 bit
  image("two", nullptr, "AwAAAAA=");     // 03 ...: 2 bits
  image("short", nullptr, "Bw==");       // 07: 3 bits over one byte
  image("far", nullptr, "//////8=");     // 40 bits
  image("failed", nullptr, "FAILED");
  image("broken", nullptr, "AAAAAAA");  // no padding
  const auto run = [&](std::uint32_t threshold, std::uint32_t min, std::uint32_t limit, json exclude = nullptr) {
    return ok("db_find_similar_images", {{"targetPhash", "AAAAAAA="}, {"workspaceId", "w1"}, {"threshold", threshold},
                                         {"limit", limit}, {"excludeId", exclude}, {"minDistance", min}});
  };
  auto all = run(10, 0, 200);
  EXPECT_EQ(test::ids(all), (std::vector<std::string>{"same", "one", "two", "short"}));
  EXPECT_EQ(all[3], (json{{"id", "short"}, {"distance", 3}}));
  // JSON equality treats 3 and 3.0 as the same number, so only the dumped text proves that the
  // distance is written as an integer.
  EXPECT_EQ(all.dump().find("3.0"), std::string::npos);
  EXPECT_EQ(test::ids(run(10, 2, 200)), (std::vector<std::string>{"two", "short"}));
  EXPECT_EQ(test::ids(run(0, 0, 200, "same")), std::vector<std::string>{});
  // Both ends of the band are inclusive: 40 bits pass with minimum and threshold at 40. A minimum
  // above the threshold, as in the next check, leaves an empty band.
  EXPECT_EQ(test::ids(run(40, 40, 200)), (std::vector<std::string>{"far"}));
  EXPECT_EQ(run(3, 5, 200), json::array());
  EXPECT_EQ(run(10, 0, 0), json::array());
  EXPECT_EQ(ok("db_find_similar_images", {{"targetPhash", "not base64"}, {"workspaceId", "w1"}, {"threshold", 9},
                                          {"limit", 9}, {"minDistance", 0}}),
            json::array());
  // An empty target decodes to nothing: every usable hash is at distance 0.
  EXPECT_EQ(run(0, 0, 200).size(), 1u);
  // The five rows are same, one, two, short and far; failed and broken do not decode, so they stay
  // out here too.
  EXPECT_EQ(ok("db_find_similar_images", {{"targetPhash", ""}, {"workspaceId", "w1"}, {"threshold", 0},
                                          {"limit", 9}, {"minDistance", 0}}).size(),
            5u);
}

}  // namespace
}  // namespace lumora::search
