#include <fstream>

#include <gtest/gtest.h>

#include "links/graph.hpp"
#include "links/link_backfill.hpp"
#include "links/links_fixture.hpp"

namespace lumora::test {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

struct Backfill : LinksFixture {
  fs::path root1 = dir.path() / "root1";
  fs::path root2 = dir.path() / "root2";

  Backfill() {
    fs::create_directories(root1);
    fs::create_directories(root2 / "sub");
    auto& prof = open_profile(dir.path() / "save.sqlite");
    json roots = json::array({{{"id", "r1"}, {"path", root1.string()}, {"alias", nullptr}},
                              {{"id", "r2"}, {"path", root2.string()}, {"alias", nullptr}}});
    insert_workspace(prof, WorkspaceRow{WS, "W", root1.string(), {}, roots.dump()});
  }
  void canvas(const std::string& id, const std::string& path, const std::string& name,
              std::optional<std::string> root = {}) {
    db::Entity e = minimal_entity(id, db::EntityKind::File);
    e.workspaceId = WS;
    e.fileType = "canvas";
    e.path = path;
    e.name = name;
    e.rootId = root;
    insert_entity(*ws, e);
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string doc(std::initializer_list<json> elements) { return json{{"elements", elements}, {"v", 2}}.dump(); }
  Reply run(bool force) {
    return call("db_run_placed_in_canvas_backfill",
                {{"workspaceId", WS}, {"workspaceRoot", root1.string()}, {"force", force}});
  }
};

TEST_F(Backfill, CountsCanvasesUnderTheirOwnRoots) {
  image("a");
  image("b");
  image("gone", {}, true);
  container("G");
  const json img_a = {{"type", "image"}, {"imageEntityId", "a"}};
  canvas("c1", "", "one.lumora-canvas");
  write(root1 / "one.lumora-canvas",
        doc({img_a, img_a, {{"type", "image"}, {"imageEntityId", "missing"}}, {{"type", "image"}, {"imageEntityId", "gone"}},
             {{"type", "text"}, {"imageEntityId", "b"}}, {{"type", "image"}, {"imageEntityId", 7}}}));
  canvas("c2", "//sub", "two.lumora-canvas", "r2");  // second root
  write(root2 / "sub" / "two.lumora-canvas", doc({{{"type", "image"}, {"imageEntityId", "b"}}}));
  canvas("c3", "/", "bad.lumora-canvas");
  write(root1 / "bad.lumora-canvas", "{\"elements\": [");
  canvas("c4", "/", "huge.lumora-canvas");
  {
    std::ofstream(root1 / "huge.lumora-canvas") << "{";
    fs::resize_file(root1 / "huge.lumora-canvas", (64u << 20) + 1);
  }
  canvas("c5", "../..", "one.lumora-canvas");  // would leave the root
  canvas("c6", "/", "empty.lumora-canvas");
  write(root1 / "empty.lumora-canvas", "{}  \n");
  canvas("c7", "", "missing.lumora-canvas");

  EXPECT_EQ(call("db_get_link_backfill_status", {{"workspaceId", WS}}).value, false);
  auto r = run(false);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, json::parse(R"({"canvasesScanned":7,"canvasesFailed":4,"linksInserted":3,"linksSkipped":2})"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE kind = 'placed-in-canvas' AND toId = 'c2' AND fromId = 'b'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE fromId = 'gone'"), 1);
  EXPECT_EQ(call("db_get_link_backfill_status", {{"workspaceId", WS}}).value, true);
  EXPECT_EQ(run(false).value, json::parse(R"({"canvasesScanned":0,"canvasesFailed":0,"linksInserted":0,"linksSkipped":0})"));
  EXPECT_EQ(run(true).value, json::parse(R"({"canvasesScanned":7,"canvasesFailed":4,"linksInserted":0,"linksSkipped":5})"));

  // A container placed on a canvas is a rule violation: the run ends there.
  canvas("c8", "", "container.lumora-canvas");
  write(root1 / "container.lumora-canvas", doc({{{"type", "image"}, {"imageEntityId", "G"}}}));
  EXPECT_EQ(run(true).error().rfind("invalid link endpoint kind: fromId=G kind=linkContainer", 0), 0u);
}

TEST_F(Backfill, UnknownWorkspaceRow) {
  auto r = call("db_run_placed_in_canvas_backfill", {{"workspaceId", "nope"}, {"workspaceRoot", root1.string()}});
  EXPECT_EQ(r.error(), "profile database operation failed");
  auto forced = call("db_run_placed_in_canvas_backfill",
                     {{"workspaceId", "nope"}, {"workspaceRoot", root1.string()}, {"force", true}});
  EXPECT_TRUE(forced.ok) << forced.error();
}

TEST(CanvasFilePath, RefusesPathsOutsideTheRoot) {
  const fs::path root = "/lib/root";
  struct Case {
    std::string path, name;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", "a.lumora-canvas", "/lib/root/a.lumora-canvas"},
      {"/", "a.lumora-canvas", "/lib/root/a.lumora-canvas"},
      {"///x/y", "a.lumora-canvas", "/lib/root/x/y/a.lumora-canvas"},
      {"x/../..", "a", std::nullopt},
      {"x", "../a", std::nullopt},
      {"x", "/etc/passwd", std::nullopt},
      {"x\n", "a", std::nullopt},
      {"x", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = links::canvas_file_path(root, c.path, c.name);
    if (c.want) {
      EXPECT_EQ(r ? r->string() : r.error(), *c.want) << c.path << " " << c.name;
    } else {
      EXPECT_FALSE(r) << c.path << " " << c.name;
    }
  }
}

struct Graph : LinksFixture {};

TEST_F(Graph, SkeletonAndSubgraph) {
  entity("D", db::EntityKind::Directory);
  image("i1", "D");
  image("i2", "D");
  image("i3");
  entity("cv", db::EntityKind::File, "canvas", "D");
  entity("t1", db::EntityKind::Tag);
  entity("t2", db::EntityKind::Tag);  // used by nobody live
  entity("cr", db::EntityKind::Creator);
  image("dead", "D", true);
  {
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->exec("UPDATE entities SET contentTags = '[\"t1\",\"t1\",\"zz\"]', colorPalette = '[\"#ff0000\"]' "
                           "WHERE id = 'i1'; UPDATE entities SET contentTags = '[\"t1\"]' WHERE id = 'i3';"
                           "UPDATE entities SET contentTags = '[\"t2\"]' WHERE id = 'dead';"));
  }
  ASSERT_TRUE(add(link("p", "i2", "cv", "placed-in-canvas")).ok);
  ASSERT_TRUE(add(link("x", "i1", "cr")).ok);
  ASSERT_TRUE(add(link("y", "dead", "i2")).ok);

  auto sk = call("db_get_workspace_graph_skeleton", {{"args", {{"workspaceId", WS}}}});
  ASSERT_TRUE(sk.ok) << sk.error();
  std::set<std::string> nodes;
  for (auto& n : sk.value["nodes"]) nodes.insert(n["id"]);
  EXPECT_EQ(nodes, (std::set<std::string>{"D", "i1", "i2", "i3", "cv", "t1"}));
  std::vector<std::string> edges;
  for (auto& e : sk.value["edges"]) edges.push_back(e["kind"].get<std::string>() + ":" + e["fromId"].get<std::string>() + ">" + e["toId"].get<std::string>());
  const std::vector<std::string> containment(edges.begin(), edges.begin() + 3);
  EXPECT_EQ(std::set<std::string>(containment.begin(), containment.end()),
            (std::set<std::string>{"containment:D>i1", "containment:D>i2", "containment:D>cv"}));
  EXPECT_EQ(std::vector<std::string>(edges.begin() + 3, edges.end()),
            (std::vector<std::string>{"placed-in-canvas:i2>cv", "tagged-with:i1>t1", "tagged-with:i1>t1",
                                      "tagged-with:i3>t1"}));
  for (auto& n : sk.value["nodes"]) {
    if (n["id"] == "i1") {
      EXPECT_EQ(n["primaryColor"], "#ff0000");
    }
    if (n["id"] == "t1") {
      EXPECT_EQ(n.size(), 11u);
    }
  }

  auto sub = [&](json args) { return call("db_get_subgraph", {{"args", args}}); };
  auto node_set = [&](const Reply& r) {
    std::set<std::string> s;
    for (auto& n : r.value["nodes"]) s.insert(n["id"]);
    return s;
  };
  EXPECT_EQ(node_set(sub({{"workspaceId", WS}, {"focalId", "i3"}, {"degrees", 1}})), (std::set<std::string>{"i3", "t1"}));
  EXPECT_EQ(node_set(sub({{"workspaceId", WS}, {"focalId", "i3"}, {"degrees", 2}})), (std::set<std::string>{"i3", "t1", "i1"}));
  auto one = sub({{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", 1}});
  EXPECT_EQ(node_set(one), (std::set<std::string>{"i1", "D", "t1"}));
  EXPECT_EQ(one.value["edges"].size(), 3u);  // D>i1 and i1>t1 twice: parallel edges kept
  EXPECT_EQ(sub({{"workspaceId", WS}, {"focalId", "dead"}, {"degrees", 6}}).value, json::parse(R"({"nodes":[],"edges":[]})"));
  EXPECT_EQ(sub({{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", 7}}).error(), "subgraph degree too large: 7 (max 6)");
  *workspace->cell->lock() = nullptr;
  EXPECT_EQ(sub({{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", 0}}).error(), "subgraph degree must be at least 1 (got 0)");
  EXPECT_FALSE(sub({{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", -1}}).ok);
}

// The commands write their JSON as rows arrive (skeleton) or walk ids and
// read only the visited nodes (subgraph): byte for byte the text of the
// whole-graph records.
TEST_F(Graph, AnswersAreTheTextOfTheWholeGraphRecords) {
  const auto put = [&](const std::string& id, db::EntityKind kind, std::optional<std::string> type,
                       std::optional<std::string> parent, auto&& more) {
    db::Entity e = minimal_entity(id, kind);
    e.workspaceId = WS;
    e.fileType = type;
    e.parentId = parent;
    more(e);
    insert_entity(*ws, e);
  };
  const auto none = [](db::Entity&) {};
  put("root", db::EntityKind::Directory, {}, {}, [](db::Entity& e) { e.name = "top \"q\" \\ \xc3\xa9"; });
  put("sub", db::EntityKind::Directory, {}, "root", [](db::Entity& e) { e.name = "tab\there\x01"; });
  put("lost", db::EntityKind::Directory, {}, "nowhere", none);
  put("a", db::EntityKind::File, "image", "sub", [](db::Entity& e) {
    e.name = "a.jpg";
    e.width = 4000;
    e.height = -3;
    e.thumbnailExt = "webp";
    e.colorPalette = "[\"#ABCDEF\",\"#000000\"]";
    e.contentTags = "[\"t1\",\"t2\",\"t1\",\"gone\"]";
  });
  put("b", db::EntityKind::File, "image", "sub", [](db::Entity& e) {
    e.colorPalette = "[]";
    e.contentTags = "[\"t2\"]";
  });
  put("c", db::EntityKind::File, "video", "root", [](db::Entity& e) { e.contentTags = "[]"; });
  put("cv", db::EntityKind::File, "canvas", "root", none);
  put("g", db::EntityKind::LinkContainer, {}, {}, [](db::Entity& e) { e.name = "group"; });
  put("t1", db::EntityKind::Tag, {}, {}, [](db::Entity& e) {
    e.name = "red";
    e.backgroundColor = "#ff0000";
    e.textColor = "#fff";
  });
  put("t2", db::EntityKind::Tag, {}, "root", none);  // a tag's parent is not read
  put("t3", db::EntityKind::Tag, {}, {}, none);     // used by nobody
  put("cr", db::EntityKind::Creator, {}, {}, none);
  put("dead", db::EntityKind::File, "image", "sub", [](db::Entity& e) {
    e.deletedAt = T0;
    e.contentTags = "[\"t3\"]";
  });
  put("other", db::EntityKind::File, "image", "root", [](db::Entity& e) { e.workspaceId = "ws2"; });
  for (const auto& l : {link("l1", "a", "g", "member-of"), link("l2", "b", "cv", "placed-in-canvas"),
                        link("l3", "a", "b", "derived-from"), link("l4", "c", "a"), link("l5", "a", "cr"),
                        link("l6", "b", "a", "references")})
    ASSERT_TRUE(add(l).ok);
  {
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->exec("UPDATE entity_link SET deletedAt = '" + std::string(T0) + "' WHERE id = 'l4'"));
  }

  auto whole = links::load_workspace_graph(*ws, WS);
  ASSERT_TRUE(whole) << whole.error().debug();
  ASSERT_EQ(whole->nodes.size(), 10u);
  std::string want;
  links::append_graph_json(*whole, want);
  auto got = links::workspace_graph_json(*ws, WS);
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(*got, want);

  std::vector<std::string> focal = {"nowhere", "dead", "cr", "t3"};
  for (const auto& n : whole->nodes) focal.push_back(n.id);
  for (const auto& id : focal)
    for (std::uint32_t d : {1u, 2u, 3u, 6u}) {
      std::string cut;
      links::append_graph_json(links::build_subgraph(*whole, id, d), cut);
      auto sub = links::subgraph_json(*ws, WS, id, d);
      ASSERT_TRUE(sub) << sub.error().debug();
      EXPECT_EQ(*sub, cut) << id << " " << d;
    }

  std::string empty;
  links::append_graph_json(links::WorkspaceGraph{}, empty);
  EXPECT_EQ(links::workspace_graph_json(*ws, "ws-none").value(), empty);
}

TEST_F(Graph, MalformedRowsFailTheWholeAnswer) {
  image("i1");
  {
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->exec("UPDATE entities SET contentTags = '[1]' WHERE id = 'i1'"));
  }
  EXPECT_EQ(call("db_get_workspace_graph_skeleton", {{"args", {{"workspaceId", WS}}}}).error(),
            "workspace database operation failed");
  EXPECT_EQ(call("db_get_subgraph", {{"args", {{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", 1}}}}).error(),
            "workspace database operation failed");
  {
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->exec("UPDATE entities SET contentTags = NULL, width = 'wide' WHERE id = 'i1'"));
  }
  EXPECT_EQ(call("db_get_subgraph", {{"args", {{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", 1}}}}).error(),
            "workspace database operation failed");
}

}  // namespace
}  // namespace lumora::test
