// The similarity searches from the in-memory signature arrays give the
// statement's answers byte for byte after every kind of write, and the
// arrays go with the workspace.
#include <gtest/gtest.h>

#include "db/commands/duplicates.hpp"
#include "search/color_search.hpp"
#include "search/search_fixture.hpp"
#include "search/signature_arrays.hpp"
#include "search/similarity.hpp"

namespace lumora::search {
namespace {

using nlohmann::json;
using test::file;
using test::folder;
using test::Signature;

Signature arrays_signature(std::uint8_t hue, std::uint8_t value, std::uint8_t weight = 40) {
  Signature s;
  s.histograms[hue / 8] = 10000, s.histograms[32 + 15] = 10000, s.histograms[48 + value / 16] = 10000;
  s.palette[0] = {hue, 255, value, weight, 255};
  s.palette[1] = {std::uint8_t(hue + 40), 128, 128, std::uint8_t(weight / 2), 40};
  s.fill_grid(value, std::uint8_t(hue), 107);
  return s;
}

std::optional<SearchScope> arrays_parent_scope(std::optional<std::string> parent) {
  SearchScope s;
  s.parentId = std::move(parent);
  return s;
}
std::optional<SearchScope> arrays_root_scope(std::string root) {
  SearchScope s;
  s.rootId = std::move(root);
  return s;
}

struct SignatureArrays : test::SearchFixture {
  SignatureArrays() {
    auto p = db::WorkspaceDb::open(dir.path() / "save.sqlite");
    EXPECT_TRUE(p);
    *profile->cell->lock() = *p;
  }

  void image(const std::string& id, std::optional<Signature> sig, std::optional<std::string> phash,
             std::optional<std::string> parent = std::nullopt, std::optional<std::string> root = std::nullopt) {
    auto e = file(id, id + ".jpg", "image", std::move(parent));
    if (sig) e.visualFeatures = sig->text();
    e.phash = std::move(phash);
    e.rootId = std::move(root);
    e.name = id + ".jpg";
    e.path = "/lib/" + id;
    put(e);
  }

  // Ties on purpose: equal signatures and hashes in several folders and
  // roots, undecodable and missing ones, other kinds and workspaces.
  void seed() {
    put(folder("f", "f"));
    put(folder("g", "g"));
    const Signature red = arrays_signature(0, 255), blue = arrays_signature(170, 200);
    const Signature grey = arrays_signature(0, 60, 10), teal = arrays_signature(120, 180);
    image("r1", red, "AAAAAAA=", "f", "w1");
    image("r2", red, "AQAAAAA=", std::nullopt, "r9");
    image("r3", red, "AAAAAAA=", "g");
    image("b1", blue, "AwAAAAA=", "f", "r9");
    image("b2", blue, "AwAAAAA=", "f");
    image("gr", grey, "Bw==", std::nullopt, "w1");
    image("te", teal, "//////8=", "g", "r9");
    image("nosig", std::nullopt, "AAAAAAA=", "f");
    image("failed", grey, "FAILED");
    auto bad = file("bad", "bad.jpg");
    bad.visualFeatures = "AAAA";
    bad.phash = "AAAAAAA";
    put(bad);
    auto video = file("v", "v.mp4", "video");
    video.visualFeatures = red.text();
    video.phash = "AAAAAAA=";
    put(video);
    auto other = file("o1", "o1.jpg");
    other.workspaceId = "w2";
    other.visualFeatures = red.text();
    other.phash = "AAAAAAA=";
    put(other);
    auto gone = file("x", "x.jpg");
    gone.visualFeatures = red.text();
    gone.phash = "AAAAAAA=";
    gone.deletedAt = "2026-01-04T00:00:00.000Z";
    put(gone);
  }

  // Every query of the table through the commands (the arrays) against
  // the statement's rows, as the answers' JSON.
  void all_equal(const std::string& step) {
    SCOPED_TRACE(step);
    const std::vector<std::optional<SearchScope>> scopes = {
        std::nullopt, arrays_parent_scope(std::nullopt), arrays_parent_scope("f"), arrays_parent_scope("g"),
        arrays_parent_scope("nowhere"),
        arrays_root_scope("w1"), arrays_root_scope("r9"), arrays_root_scope("none"), [] {
          SearchScope s;
          s.ids = std::vector<std::string>{"b2", "r3", "r1", "te", "missing"};
          return std::optional(s);
        }(),
        [] {
          SearchScope s;
          s.ids = std::vector<std::string>{};
          return std::optional(s);
        }(),
        [] {
          SearchScope s;
          s.path = "/lib/r";
          return std::optional(s);
        }(),
        [] {
          SearchScope s;
          s.parentId = std::optional<std::string>("f");
          s.rootId = "r9";
          return std::optional(s);
        }()};
    const auto json_of = [](const std::optional<SearchScope>& s) {
      if (!s) return json(nullptr);
      json j = json::object();
      if (s->parentId) j["parentId"] = *s->parentId ? json(**s->parentId) : json(nullptr);
      if (s->path) j["path"] = *s->path;
      if (s->ids) j["ids"] = *s->ids;
      if (s->rootId) j["rootId"] = *s->rootId;
      return j;
    };
    for (std::uint32_t limit : {1u, 2u, 3u, 50u}) {
      for (const auto& scope : scopes) {
        const std::string where = json_of(scope).dump() + " limit " + std::to_string(limit);
        for (const char* hex : {"#ff0000", "#0000ff", "#3c3c3c", "#00ffaa"}) {
          json args = {{"targetHex", hex}, {"workspaceId", "w1"}, {"limit", limit}};
          if (scope) args["scope"] = json_of(scope);
          auto rows = find_images_by_color_rows(*ws, hex, "w1", limit, scope);
          ASSERT_TRUE(rows);
          EXPECT_EQ(ok("db_find_images_by_color", args).dump(),
                    json::parse(similar_images_json(*rows, "score", false)).dump())
              << hex << " " << where;
        }
        for (const char* target : {"r1", "b1", "te", "nosig", "o1", "missing"}) {
          for (const json& exclude : {json(nullptr), json("r3")}) {
            json args = {{"targetId", target}, {"workspaceId", "w1"}, {"limit", limit}, {"excludeId", exclude}};
            if (scope) args["scope"] = json_of(scope);
            std::optional<std::string> ex;
            if (exclude.is_string()) ex = exclude.get<std::string>();
            auto rows = find_visually_similar_rows(*ws, target, "w1", limit, ex, scope);
            ASSERT_TRUE(rows);
            EXPECT_EQ(ok("db_find_visually_similar_images", args).dump(),
                      json::parse(similar_images_json(*rows, "distance", false)).dump())
                << target << " " << exclude << " " << where;
          }
        }
      }
      for (const char* hash : {"AAAAAAA=", "AwAAAAA=", "Bw==", ""}) {
        for (auto [threshold, min] : {std::pair{0u, 0u}, {1u, 0u}, {10u, 0u}, {10u, 2u}, {40u, 0u}}) {
          for (const json& exclude : {json(nullptr), json("r1")}) {
            PhashQuery q{hash, "w1", threshold, limit, min, std::nullopt};
            if (exclude.is_string()) q.excludeId = exclude.get<std::string>();
            auto rows = find_similar_by_phash_rows(*ws, q);
            ASSERT_TRUE(rows);
            EXPECT_EQ(ok("db_find_similar_images", {{"targetPhash", hash}, {"workspaceId", "w1"},
                                                    {"threshold", threshold}, {"limit", limit},
                                                    {"excludeId", exclude}, {"minDistance", min}})
                          .dump(),
                      json::parse(similar_images_json(*rows, "distance", true)).dump())
                << hash << " " << threshold << " " << min << " " << limit;
          }
        }
      }
    }
  }
};

TEST_F(SignatureArrays, AnswersEqualTheStatementsAfterEveryWriter) {
  seed();
  all_equal("inserted");
  // The arrays are in use and kept while nothing is written.
  auto held = visual_signatures(*ws, "w1");
  ASSERT_TRUE(held);
  EXPECT_EQ(held, visual_signatures(*ws, "w1"));
  EXPECT_EQ(held->ids.size(), 8u);  // r1 r2 r3 b1 b2 gr te failed
  auto hashes = hash_signatures(*ws, "w1");
  ASSERT_TRUE(hashes);
  EXPECT_EQ(hashes->ids.size(), 8u);  // r1 r2 r3 b1 b2 gr te nosig

  // Regenerated signatures and hashes, through the column batches.
  ok("db_update_visual_features_many",
     {{"updates", json::array({json{{"id", "te"}, {"visualFeatures", arrays_signature(0, 255).text()}},
                             json{{"id", "gr"}, {"visualFeatures", "AAAA"}}})}});
  ok("db_update_phash_many",
     {{"updates", json::array({json::array({"te", "AAAAAAA="}), json::array({"r2", "FAILED"})})}});
  EXPECT_NE(held, visual_signatures(*ws, "w1"));
  all_equal("regenerated");

  ok("db_soft_delete_one", {{"id", "r1"}});
  all_equal("trashed");
  ok("db_restore_one", {{"id", "r1"}});
  all_equal("restored");
  ok("db_hard_delete_one", {{"id", "b2"}});
  all_equal("deleted");

  // A row written by hand and one moved to another folder.
  image("late", arrays_signature(0, 255), "AQAAAAA=", "g", "w1");
  exec("UPDATE entities SET parentId = 'f', rootId = 'r9' WHERE id = 'r3'");
  all_equal("inserted and moved");

  // Another connection's commit reaches the arrays through data_version.
  {
    auto other = db::Connection::open(ws->path());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE entities SET visualFeatures = NULL, phash = NULL WHERE id = 'r2'"));
  }
  all_equal("written elsewhere");

  // Another workspace in the same file.
  auto w2 = visual_signatures(*ws, "w2");
  ASSERT_TRUE(w2);
  EXPECT_EQ(w2->ids.size(), 1u);
  all_equal("after the other workspace");
}

TEST_F(SignatureArrays, AWorkspaceSwitchDropsTheArrays) {
  seed();
  all_equal("first workspace");
  std::weak_ptr<const VisualSignatures> visual = visual_signatures(*ws, "w1");
  std::weak_ptr<const HashSignatures> hashes = hash_signatures(*ws, "w1");
  ASSERT_FALSE(visual.expired());
  ASSERT_FALSE(hashes.expired());

  // The second workspace's file holds other rows under the same id.
  auto next = db::WorkspaceDb::open(dir.path() / "ws2" / "lumora-db.sqlite");
  ASSERT_TRUE(next);
  *workspace->cell->lock() = *next;
  ws = *next;
  EXPECT_TRUE(visual.expired());
  EXPECT_TRUE(hashes.expired());
  EXPECT_EQ(ok("db_find_similar_images", {{"targetPhash", "AAAAAAA="}, {"workspaceId", "w1"}, {"threshold", 10},
                                          {"limit", 50}, {"minDistance", 0}}),
            json::array());
  image("only", arrays_signature(0, 255), "AAAAAAA=");
  all_equal("second workspace");
  EXPECT_EQ(test::ids(ok("db_find_images_by_color", {{"targetHex", "#ff0000"}, {"workspaceId", "w1"}, {"limit", 50}})),
            std::vector<std::string>{"only"});

  close_workspace();
  EXPECT_EQ(fails("db_find_images_by_color", {{"targetHex", "#ff0000"}, {"workspaceId", "w1"}, {"limit", 50}}),
            fails("db_find_similar_images", {{"targetPhash", "AAAAAAA="}, {"workspaceId", "w1"}, {"threshold", 1},
                                             {"limit", 5}, {"minDistance", 0}}));
}

TEST_F(SignatureArrays, AWriteHoldingTheWriterReadsTheRows) {
  seed();
  auto before = ok("db_find_images_by_color", {{"targetHex", "#ff0000"}, {"workspaceId", "w1"}, {"limit", 50}});
  auto writer = ws->lock_writer();
  ASSERT_TRUE(writer);
  // No stamp while the writer is held: no arrays, the statement's answer.
  EXPECT_FALSE(visual_signatures(*ws, "w1"));
  auto rows = find_images_by_color(*ws, "#ff0000", "w1", 50, std::nullopt);
  ASSERT_TRUE(rows);
  EXPECT_EQ(json::parse(similar_images_json(*rows, "score", false)), before);
}

// A scoped statement may meet tied rows in another order than the arrays
// hold them, so a scoped answer with a tie inside it or at its cut is left
// to the statement; an unscoped one keeps the arrays' order.
TEST(SignatureScan, AScopedTieIsLeftToTheStatement) {
  VisualSignatures set;
  set.workspaceId = "w1";
  set.places = {"f"};
  const VisualFeatures red = decode_visual_features(arrays_signature(0, 255).text()).value();
  const VisualFeatures blue = decode_visual_features(arrays_signature(170, 200).text()).value();
  for (const auto& [id, f] : {std::pair{"a", red}, {"b", blue}, {"c", red}, {"d", blue}}) {
    set.ids.push(id);
    set.features.push_back(f);
    set.parent.push_back(0);
    set.root.push_back(NO_PLACE);
  }
  const auto in_f = arrays_parent_scope("f");
  const auto ids = [](const std::optional<std::vector<SimilarImage>>& l) {
    std::vector<std::string> out;
    for (const auto& e : *l) out.push_back(e.id);
    return out;
  };
  // Unscoped: ties in the arrays' order.
  auto all = visual_scan(set, red, "x", std::nullopt, std::nullopt, 3);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_FALSE(visual_scan(set, red, "x", std::nullopt, in_f, 3));    // a = c inside, b = d at the cut
  EXPECT_FALSE(visual_scan(set, red, "x", std::nullopt, in_f, 1));    // a = c at the cut
  EXPECT_TRUE(visual_scan(set, red, "a", std::nullopt, in_f, 1));     // c alone, then b
  EXPECT_FALSE(visual_scan(set, red, "a", std::nullopt, in_f, 2));    // b = d at the cut
  EXPECT_EQ(ids(visual_scan(set, red, "a", std::string("d"), in_f, 9)), (std::vector<std::string>{"c", "b"}));
  // A folder no row is in answers nothing, from memory.
  auto none = visual_scan(set, red, "x", std::nullopt, arrays_parent_scope("g"), 9);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Colour: ids and folders are scopes; a path is the statement's.
  EXPECT_FALSE(colour_scan(set, Hsv8{0, 255, 255}, in_f, 9));
  SearchScope path;
  path.path = "/lib";
  EXPECT_FALSE(colour_scan(set, Hsv8{0, 255, 255}, path, 9));
  SearchScope one;
  one.ids = std::vector<std::string>{"c", "zz"};
  EXPECT_EQ(ids(colour_scan(set, Hsv8{0, 255, 255}, one, 9)), std::vector<std::string>{"c"});
  EXPECT_EQ(ids(colour_scan(set, Hsv8{0, 255, 255}, std::nullopt, 9)), (std::vector<std::string>{"a", "c", "b", "d"}));
}

}  // namespace
}  // namespace lumora::search
