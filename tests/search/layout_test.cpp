// Layout descriptors (folding, the folder share, trash, content filters,
// link flags, colour mode), entities by id and group items.
#include <gtest/gtest.h>

#include "search/search_fixture.hpp"

namespace lumora::search {
namespace {

using nlohmann::json;
using test::file;
using test::folder;
using test::ids;

// Builds on the shared search fixture and adds a request with defaults, so that a test spells out
// just what it changes.
struct Layout : test::SearchFixture {
  json layout(json extra) {
    json p = {{"workspaceId", "w1"}, {"filters", json::array()}, {"sort", {{"field", "name"}, {"direction", "asc"}}}};
    // Keys are replaced whole, not merged: a test that passes sort has to give both field and
    // direction.
    for (auto& [k, v] : extra.items()) p[k] = v;
    return ok("db_get_layout_descriptors", p);
  }
  std::vector<std::string> cells(json extra) { return ids(layout(std::move(extra))); }
  // Membership is a member-of link that runs from the member to the group, with the index in the
  // list as its position. The order of members is therefore the group's own order.
  void group(const std::string& id, const std::vector<std::string>& members) {
    auto g = test::minimal_entity(id, db::EntityKind::LinkContainer);
    g.workspaceId = "w1";
    g.name = "group " + id;
    put(g);
    for (std::size_t i = 0; i < members.size(); ++i)
      link("m-" + id + "-" + members[i], members[i], id, "member-of", static_cast<int>(i));
  }
};

TEST_F(Layout, GroupsFoldIntoOneCellAtTheirFirstMember) {
  // The width encodes the first letter of the name (a is 97, so 197; b gives 198), which shows
  // later whose size the group cell took over.
  for (auto [id, name] : {std::pair{"a", "a.jpg"}, {"b", "b.jpg"}, {"c", "c.jpg"}, {"d", "d.jpg"}}) {
    auto e = file(id, name);
    e.width = 100 + name[0];
    e.height = 10;
    put(e);
  }
  exec("UPDATE entities SET colorPalette = '[\"#112233\",\"#445566\"]' WHERE id = 'b'");
  // The group lists d before b, but the listing by name reaches b first. The cell must follow the
  // listing: it sits between a and c and takes its size and colour from b.
  group("g1", {"d", "b"});
  auto folded = layout(json::object());
  ASSERT_EQ(folded.size(), 3u);
  EXPECT_EQ(folded[0]["id"], "a");
  // The whole object is compared, so an added or missing key fails as well. hasAnyLink stays false
  // although the group has members, so membership does not count as a link here.
  EXPECT_EQ(folded[1], (json{{"id", "g1"}, {"itemType", "group"}, {"width", 100 + 'b'}, {"height", 10},
                             {"primaryColor", "#112233"}, {"hasDerivedFromLink", false}, {"hasAnyLink", false},
                             {"hasPlacedInCanvasLink", false}, {"isInGroup", false}}));
  EXPECT_EQ(folded[2]["id"], "c");
  // Without folding, the members return as cells of their own and isInGroup tells them apart.
  auto flat = layout({{"flattenLinks", true}});
  EXPECT_EQ(ids(flat), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(flat[1]["isInGroup"], true);
  EXPECT_EQ(flat[0]["isInGroup"], false);
  // A group whose only matching member passes the filters is still a group cell.
  EXPECT_EQ(cells({{"scope", {{"ids", {"d"}}}}}), (std::vector<std::string>{"g1"}));
}

TEST_F(Layout, FoldersTakeAtMostHalfOfAnAllContentListing) {
  // Nine rows in all: five folders, three images and one canvas. Folders lead and the canvas
  // follows, though "a canvas" is the first name alphabetically.
  for (int i = 0; i < 5; ++i) put(folder("f" + std::to_string(i), "folder " + std::to_string(i)));
  for (int i = 0; i < 3; ++i) put(file("i" + std::to_string(i), "file " + std::to_string(i)));
  auto c = file("cv", "a canvas", "canvas");
  put(c);
  using V = std::vector<std::string>;
  // With limit 6, three places go to folders and three to the rest. With limit 7 the half is
  // rounded down to three, leaving four.
  EXPECT_EQ(cells({{"limit", 6}}), (V{"f0", "f1", "f2", "cv", "i0", "i1"}));
  EXPECT_EQ(cells({{"limit", 7}}), (V{"f0", "f1", "f2", "cv", "i0", "i1", "i2"}));
  // Half of 1 would round down to 0, yet a folder still gets the single place.
  EXPECT_EQ(cells({{"limit", 1}}), (V{"f0"}));
  EXPECT_EQ(cells({{"limit", 0}}), V{});
  // When just folders are asked for, nothing is split and they fill the limit.
  EXPECT_EQ(cells({{"limit", 4}, {"contentFilter", "folders"}}), (V{"f0", "f1", "f2", "f3"}));
  EXPECT_EQ(cells({{"contentFilter", "images"}}), (V{"i0", "i1", "i2"}));
  EXPECT_EQ(cells({{"contentFilter", "canvas"}}), (V{"cv"}));
  // The split applies to this filter too: one folder, then the canvas, and no images.
  EXPECT_EQ(cells({{"contentFilter", "groups"}, {"limit", 2}}), (V{"f0", "cv"}));
  // Free text switches the split off: folders may fill the limit.
  EXPECT_EQ(cells({{"query", "folder"}, {"limit", 3}}), (V{"f0", "f1", "f2"}));
  // A very large limit is accepted and simply returns the nine rows.
  EXPECT_EQ(layout({{"limit", 70000}}).size(), 9u);
}

// The link flags depend on direction: l1 runs from img to vid, so img has the derived-from flag
// and vid does not.
TEST_F(Layout, TrashItemTypesAndLinkFlags) {
  put(file("img", "img.jpg"));
  put(file("vid", "vid.mp4", "video"));
  put(file("doc", "doc.pdf", "document"));
  put(file("cv", "cv", "canvas"));
  auto gone = file("gone", "gone.jpg");
  gone.deletedAt = "2026-01-05T00:00:00.000Z";
  put(gone);
  link("l1", "img", "vid", "derived-from");
  link("l2", "doc", "img", "cross-ref");
  link("l3", "vid", "cv", "placed-in-canvas");
  // The final true marks the link as deleted, so it must not give cv a link.
  link("l4", "gone", "cv", "references", std::nullopt, "2026-01-01T00:00:00.000Z", true);
  auto live = layout(json::object());
  // Looking cells up by id keeps the checks independent of the listing order.
  std::map<std::string, json> by_id;
  for (const auto& c : live) by_id[c["id"]] = c;
  EXPECT_EQ(by_id["cv"]["itemType"], "canvas");
  // Only canvases and groups have an item type of their own; videos and documents are reported as
  // "image".
  EXPECT_EQ(by_id["vid"]["itemType"], "image");
  EXPECT_EQ(by_id["doc"]["itemType"], "image");
  EXPECT_EQ(by_id["img"]["hasDerivedFromLink"], true);
  EXPECT_EQ(by_id["vid"]["hasDerivedFromLink"], false);
  EXPECT_EQ(by_id["img"]["hasAnyLink"], true);
  EXPECT_EQ(by_id["doc"]["hasAnyLink"], true);
  EXPECT_EQ(by_id["vid"]["hasPlacedInCanvasLink"], true);
  EXPECT_EQ(by_id["cv"]["hasPlacedInCanvasLink"], false);
  // cv is the target of the live link l3, and being a target there sets neither of its two flags.
  EXPECT_EQ(by_id["cv"]["hasAnyLink"], false);
  EXPECT_EQ(by_id["img"]["primaryColor"], nullptr);
  EXPECT_EQ(cells({{"trash", true}}), (std::vector<std::string>{"gone"}));
}

// Bad palette text must cost the row its colour, not its place or the whole request. Covered are
// text that is no JSON and an array whose first element is not a string.
TEST_F(Layout, MalformedPaletteShowsNoColour) {
  auto e = file("p", "p.jpg");
  e.colorPalette = "not json";
  put(e);
  auto q = file("q", "q.jpg");
  q.colorPalette = "[7]";
  put(q);
  // This local hides the fixture's cells() for the rest of the test.
  auto cells = layout(json::object());
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0]["primaryColor"], nullptr);
  EXPECT_EQ(cells[1]["primaryColor"], nullptr);
}

// The ids are chosen so that name order (a-grey, b-blue, c-red) differs from closeness to red
// (c-red, b-blue); neither order can pass for the other.
TEST_F(Layout, ColourModeKeepsCloseImagesNearestFirst) {
  test::Signature red;
  red.histograms[0] = 10000, red.histograms[32 + 15] = 10000, red.histograms[48 + 15] = 10000;
  red.palette[0] = {0, 255, 255, 255, 100};
  red.fill_grid(76, 85, 255);
  test::Signature blue;
  blue.histograms[21] = 10000, blue.histograms[32 + 15] = 10000, blue.histograms[48 + 15] = 10000;
  blue.palette[0] = {170, 255, 255, 255, 100};
  blue.fill_grid(29, 255, 107);
  test::Signature grey;
  grey.palette[0] = {0, 0, 50, 255, 100};
  grey.fill_grid(50, 128, 128);
  // The table points to the signatures above, which outlive the loop that writes them.
  const std::pair<const char*, const test::Signature*> rows[] = {{"b-blue", &blue}, {"a-grey", &grey}, {"c-red", &red}};
  for (auto [id, sig] : rows) {
    auto e = file(id, id);
    e.visualFeatures = sig->text();
    put(e);
  }
  // Valid text cut short and ended with padding. It is not null, so the SQL condition lets the row
  // through and the colour test has to drop it. e-none has no features and already fails in SQL.
  auto broken = file("d-broken", "d-broken");
  broken.visualFeatures = red.text().substr(0, 680) + "====";
  put(broken);
  put(file("e-none", "e-none"));
  const json colour = json::array({{{"type", "color"}, {"hex", "#FF0000"}}});
  // Sorted by name, the colour filter still applies: a-grey is too far from red and is left out.
  EXPECT_EQ(cells({{"filters", colour}}), (std::vector<std::string>{"b-blue", "c-red"}));
  EXPECT_EQ(cells({{"filters", colour}, {"sort", {{"field", "colorMatch"}, {"direction", "asc"}}}}),
            (std::vector<std::string>{"c-red", "b-blue"}));
  // The limit must be applied after sorting by closeness. Cutting to one row in name order first
  // would return b-blue.
  EXPECT_EQ(cells({{"filters", colour}, {"sort", {{"field", "colorMatch"}, {"direction", "asc"}}}, {"limit", 1}}),
            (std::vector<std::string>{"c-red"}));
  // A hex that does not parse: no colour test, but only images with features.
  EXPECT_EQ(cells({{"filters", json::array({{{"type", "color"}, {"hex", "red"}}})}}),
            (std::vector<std::string>{"a-grey", "b-blue", "c-red", "d-broken"}));
}

TEST_F(Layout, EntitiesByIds) {
  auto a = file("a", "a.jpg");
  a.visualFeatures = "sig";
  a.notes = "n";
  put(a);
  // b is in the trash, and a lookup by id returns it all the same.
  auto b = file("b", "b.jpg");
  b.deletedAt = "2026-01-05T00:00:00.000Z";
  put(b);
  EXPECT_EQ(ok("db_get_entities_by_ids", {{"ids", json::array()}}), json::array());
  auto both = ok("db_get_entities_by_ids", {{"ids", {"b", "a", "a", "zz"}}});
  // Sorted before comparing, so no order of the reply is assumed. The repeated a comes back once
  // and the unknown zz is skipped without an error.
  auto got = ids(both);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  // An empty projection still returns four columns, and omitting id does not reduce them.
  auto bare = ok("db_get_entities_by_ids", {{"ids", {"a"}}, {"projection", json::array()}, {"omit", {"id"}}});
  EXPECT_EQ(bare[0].size(), 4u);
  // id and kind survive being omitted, and an unknown name in omit is ignored. The same unknown
  // name in projection is refused, as checked below.
  auto omitted = ok("db_get_entities_by_ids", {{"ids", {"a"}}, {"omit", {"id", "kind", "visualFeatures", "nope"}}});
  EXPECT_EQ(omitted[0]["id"], "a");
  EXPECT_EQ(omitted[0]["kind"], "file");
  EXPECT_FALSE(omitted[0].contains("visualFeatures"));
  EXPECT_EQ(omitted[0]["notes"], "n");
  EXPECT_EQ(fails("db_get_entities_by_ids", {{"ids", {"a"}}, {"projection", {"nope"}}}),
            "unknown projection column: nope");
  // The check for an open workspace comes before the shortcut for an empty list, so even a request
  // for nothing fails once it is closed.
  close_workspace();
  EXPECT_EQ(fails("db_get_entities_by_ids", {{"ids", json::array()}}), "no workspace open");
}

TEST_F(Layout, GroupItemsInMemberOrderWithThreePreviews) {
  for (const char* id : {"m0", "m1", "m2", "m3", "m4"}) put(file(id, id));
  // m0 goes to the trash but keeps its link, which separates counting members from previewing
  // them.
  exec("UPDATE entities SET deletedAt = '2026-01-05T00:00:00.000Z' WHERE id = 'm0'");
  auto g = test::minimal_entity("g", db::EntityKind::LinkContainer);
  g.workspaceId = "w1";
  g.name = "G";
  g.parentId = "folder";
  put(g);
  auto anon = test::minimal_entity("anon", db::EntityKind::LinkContainer);
  put(anon);
  auto dead = test::minimal_entity("dead", db::EntityKind::LinkContainer);
  dead.deletedAt = "2026-01-05T00:00:00.000Z";
  put(dead);
  // Members with a position come first, by that position: m0 (0), m1 (2). Those without one follow
  // by link date, so m3 precedes m2. The link of m4 is deleted and drops out.
  link("l1", "m1", "g", "member-of", 2);
  link("l2", "m0", "g", "member-of", 0);
  link("l3", "m2", "g", "member-of", std::nullopt, "2026-01-03T00:00:00.000Z");
  link("l4", "m3", "g", "member-of", std::nullopt, "2026-01-02T00:00:00.000Z");
  link("l5", "m4", "g", "member-of", 9, "2026-01-01T00:00:00.000Z", true);
  // Two items result from six ids: the repeated g counts once, dead is in the trash, m1 is no
  // group and zz does not exist.
  auto items = ok("db_get_link_container_items_by_ids", {{"containerIds", {"g", "anon", "dead", "m1", "g", "zz"}}});
  ASSERT_EQ(items.size(), 2u);
  // Picks the items by id, because their order in the reply is not fixed.
  const json& gi = items[0]["containerId"] == "g" ? items[0] : items[1];
  const json& ai = items[0]["containerId"] == "g" ? items[1] : items[0];
  EXPECT_EQ(gi["name"], "G");
  EXPECT_EQ(gi["parentId"], "folder");
  EXPECT_EQ(gi["workspaceId"], "w1");
  // The trashed m0 is still counted and listed.
  EXPECT_EQ(gi["memberCount"], 4);
  EXPECT_EQ(gi["memberIds"], (json{"m0", "m1", "m3", "m2"}));
  // Previews come from the first three members, m0, m1 and m3. The trashed m0 then falls away and
  // m2 does not move up, so two remain.
  EXPECT_EQ(ids(gi["previews"]), (std::vector<std::string>{"m1", "m3"}));
  // For a group without a name, parent or workspace the first two are null, but the workspace is
  // an empty string.
  EXPECT_EQ(ai, (json{{"containerId", "anon"}, {"name", nullptr}, {"parentId", nullptr}, {"workspaceId", ""},
                      {"memberCount", 0}, {"memberIds", json::array()}, {"previews", json::array()}}));
  EXPECT_EQ(ok("db_get_link_container_items_by_ids", {{"containerIds", json::array()}}), json::array());
}

}  // namespace
}  // namespace lumora::search
