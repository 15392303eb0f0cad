/*
 * Runs the canvas backfill and the workspace graph against a test database and real files. The
 * backfill tests put canvases under two roots and check the counts, links and status that a run
 * leaves. The graph tests compare two ways to one answer: records of the whole graph, loaded at
 * once and then written or cut, against the text that the skeleton and subgraph functions produce
 * themselves. Links are added through the command, or by SQL where a test wants full control of
 * the row. Smaller tests pin how a canvas path is resolved and which files the reader refuses.
 */
#include <functional>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "links/graph.hpp"
#include "links/link_backfill.hpp"
#include "links/links_fixture.hpp"

namespace lumora::test {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// One workspace with two roots: r1 at root1, which is also the workspace's own root, and r2 at
// root2. The paths are built from dir, which comes from the base class and so exists before them.
// The workspace row carries the root list, and a canvas names its root only by id.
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
  // The six elements of c1 give four references: a twice, missing and gone. The text element and
  // the id that is a number count neither as inserted nor as skipped.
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
    // One byte is written and the file is then grown to 64 MiB + 1 = 67108865 bytes, which passes
    // the size limit without writing that much data. The stream is a temporary, so it is closed
    // before the resize.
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
  // The 7 scanned include the 4 failed: c3 is cut off, c4 too large, c5 leaves the root and c7
  // does not exist; c6 has no elements and is no failure. Inserted are a and gone from c1 and b
  // from c2. Skipped are the second a and missing.
  EXPECT_EQ(r.value, json::parse(R"({"canvasesScanned":7,"canvasesFailed":4,"linksInserted":3,"linksSkipped":2})"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE kind = 'placed-in-canvas' AND toId = 'c2' AND fromId = 'b'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE fromId = 'gone'"), 1);
  EXPECT_EQ(call("db_get_link_backfill_status", {{"workspaceId", WS}}).value, true);
  // Once a run has finished, another one without force scans nothing. A forced run reads all seven
  // again and skips all five references, because the three links it could insert are already
  // stored.
  EXPECT_EQ(run(false).value, json::parse(R"({"canvasesScanned":0,"canvasesFailed":0,"linksInserted":0,"linksSkipped":0})"));
  EXPECT_EQ(run(true).value, json::parse(R"({"canvasesScanned":7,"canvasesFailed":4,"linksInserted":0,"linksSkipped":5})"));

  // A container placed on a canvas is a rule violation: the run ends there.
  canvas("c8", "", "container.lumora-canvas");
  // The run below has to be forced, since a plain one would return zeros without reaching c8.
  write(root1 / "container.lumora-canvas", doc({{{"type", "image"}, {"imageEntityId", "G"}}}));
  EXPECT_EQ(run(true).error().rfind("invalid link endpoint kind: fromId=G kind=linkContainer", 0), 0u);
}

TEST_F(Backfill, UnknownWorkspaceRow) {
  auto r = call("db_run_placed_in_canvas_backfill", {{"workspaceId", "nope"}, {"workspaceRoot", root1.string()}});
  // The call without force fails on an id that has no workspace row, while the forced one
  // succeeds: the row is needed on the first way only.
  EXPECT_EQ(r.error(), "profile database operation failed");
  auto forced = call("db_run_placed_in_canvas_backfill",
                     {{"workspaceId", "nope"}, {"workspaceRoot", root1.string()}, {"force", true}});
  EXPECT_TRUE(forced.ok) << forced.error();
}

TEST(CanvasFilePath, RefusesPathsOutsideTheRoot) {
  // Nothing is created at this path, so the expected answers follow from the text of the paths
  // alone.
  const fs::path root = "/lib/root";
  struct Case {
    std::string path, name;
    std::optional<std::string> want;
  };
  // Leading slashes are dropped, so the path counts from the root. A name may not climb even where
  // the result would stay inside: x with ../a would give /lib/root/a and is still refused. A
  // newline in the path and an empty name are refused too.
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

struct Graph : LinksFixture {
  // The writer is held by a local and given back on return, before the caller reads. A failed
  // ASSERT leaves this helper only, not the test that called it.
  void sql(const std::string& text) {
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    auto r = (*w)->exec(text);
    ASSERT_TRUE(r) << text << ": " << r.error().debug();
  }
  // Writes the row straight into the table, so a test can store a link that is deleted, points at
  // itself or belongs to another workspace. OR IGNORE drops a row that breaks a uniqueness
  // constraint instead of failing, which matters for randomly drawn links. The values are joined
  // into the SQL text, so none may hold a single quote.
  void link_row(const std::string& id, const std::string& from, const std::string& to, const std::string& kind,
                const std::string& workspace_id = WS, bool deleted = false) {
    sql("INSERT OR IGNORE INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt, deletedAt) "
        "VALUES ('" + id + "', '" + workspace_id + "', '" + from + "', '" + to + "', '" + kind + "', '" + T0 + "', '" +
        T0 + "', " + (deleted ? "'" + std::string(T0) + "'" : "NULL") + ")");
  }
  // The commands' texts against the whole-graph records of `workspace_id`:
  // the skeleton, and the subgraph around each of `focal` and every node at
  // every depth.
  void expect_whole_graph_text(const std::string& workspace_id, std::vector<std::string> focal) {
    // Loaded once and used as the expected side for every cut below, so the rows must not change
    // until this helper returns.
    auto whole = links::load_workspace_graph(*ws, workspace_id);
    ASSERT_TRUE(whole) << whole.error().debug();
    std::string want;
    links::append_graph_json(*whole, want);
    auto got = links::workspace_graph_json(*ws, workspace_id);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(*got, want);
    // The list was passed by value, so the node ids can be added to it. Callers need to name only
    // the ids that are not nodes.
    for (const auto& n : whole->nodes) focal.push_back(n.id);
    for (const auto& id : focal)
      for (std::uint32_t d = 1; d <= links::MAX_SUBGRAPH_DEGREES; ++d) {
        std::string cut;
        links::append_graph_json(links::build_subgraph(*whole, id, d), cut);
        auto sub = links::subgraph_json(*ws, workspace_id, id, d);
        ASSERT_TRUE(sub) << sub.error().debug();
        EXPECT_EQ(*sub, cut) << workspace_id << ": " << id << " " << d;
      }
  }
};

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
    // i1 lists t1 twice and zz, which has no entity, while t2 is listed only by the deleted row.
    // This decides the tag nodes and edges expected below.
    ASSERT_TRUE((*w)->exec("UPDATE entities SET contentTags = '[\"t1\",\"t1\",\"zz\"]', colorPalette = '[\"#ff0000\"]' "
                           "WHERE id = 'i1'; UPDATE entities SET contentTags = '[\"t1\"]' WHERE id = 'i3';"
                           "UPDATE entities SET contentTags = '[\"t2\"]' WHERE id = 'dead';"));
  }
  ASSERT_TRUE(add(link("p", "i2", "cv", "placed-in-canvas")).ok);
  // A creator and a deleted image are not nodes, so the links x and y must give no edge.
  ASSERT_TRUE(add(link("x", "i1", "cr")).ok);
  ASSERT_TRUE(add(link("y", "dead", "i2")).ok);

  auto sk = call("db_get_workspace_graph_skeleton", {{"args", {{"workspaceId", WS}}}});
  ASSERT_TRUE(sk.ok) << sk.error();
  std::set<std::string> nodes;
  for (auto& n : sk.value["nodes"]) nodes.insert(n["id"]);
  EXPECT_EQ(nodes, (std::set<std::string>{"D", "i1", "i2", "i3", "cv", "t1"}));
  std::vector<std::string> edges;
  for (auto& e : sk.value["edges"]) edges.push_back(e["kind"].get<std::string>() + ":" + e["fromId"].get<std::string>() + ">" + e["toId"].get<std::string>());
  // Edges come in three groups: containment, stored links, then tag uses. The first three are
  // compared as a set and the rest in sequence, where i1>t1 stands twice for the doubled tag.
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
  // One step from i3 reaches its tag t1, and a second step reaches i1 through the same tag, so
  // edges are followed against their direction too.
  EXPECT_EQ(node_set(sub({{"workspaceId", WS}, {"focalId", "i3"}, {"degrees", 1}})), (std::set<std::string>{"i3", "t1"}));
  EXPECT_EQ(node_set(sub({{"workspaceId", WS}, {"focalId", "i3"}, {"degrees", 2}})), (std::set<std::string>{"i3", "t1", "i1"}));
  auto one = sub({{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", 1}});
  EXPECT_EQ(node_set(one), (std::set<std::string>{"i1", "D", "t1"}));
  EXPECT_EQ(one.value["edges"].size(), 3u);  // D>i1 and i1>t1 twice: parallel edges kept
  // A focal id that is not a node gives an empty graph, not an error.
  EXPECT_EQ(sub({{"workspaceId", WS}, {"focalId", "dead"}, {"degrees", 6}}).value, json::parse(R"({"nodes":[],"edges":[]})"));
  EXPECT_EQ(sub({{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", 7}}).error(), "subgraph degree too large: 7 (max 6)");
  *workspace->cell->lock() = nullptr;
  // The workspace cell was emptied on the line before, so getting the degree message here shows
  // that the range is checked before the workspace is needed.
  EXPECT_EQ(sub({{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", 0}}).error(), "subgraph degree must be at least 1 (got 0)");
  EXPECT_FALSE(sub({{"workspaceId", WS}, {"focalId", "i1"}, {"degrees", -1}}).ok);
}

// The walk orders its edges by row: the entity, link and tag-use rows come
// in row order, from the scan itself (no sort of the whole workspace).
TEST_F(Graph, RowsComeInRowOrder) {
  // Entities go in as z, b, a, m, c, d, t and links as l2, l1, l0, so sorting by id or by kind
  // cannot give the lists expected below.
  entity("z", db::EntityKind::Directory);
  image("b", "z");
  entity("a", db::EntityKind::Directory);
  container("m");
  image("c", "a");
  image("d", "z");
  entity("t", db::EntityKind::Tag);
  sql("UPDATE entities SET contentTags = '[\"t\",\"b\"]' WHERE id = 'd';"
      "UPDATE entities SET contentTags = '[\"t\"]' WHERE id = 'b'");
  link_row("l2", "d", "b", "references");
  link_row("l1", "c", "d", "cross-ref");
  link_row("l0", "b", "c", "derived-from");
  auto sk = links::workspace_graph_json(*ws, WS);
  ASSERT_TRUE(sk) << sk.error().debug();
  const auto g = json::parse(*sk);
  std::vector<std::string> nodes, edges;
  for (const auto& n : g["nodes"]) nodes.push_back(n["id"]);
  for (const auto& e : g["edges"])
    edges.push_back(e["kind"].get<std::string>() + ":" + e["fromId"].get<std::string>() + ">" +
                    e["toId"].get<std::string>());
  EXPECT_EQ(nodes, (std::vector<std::string>{"z", "b", "a", "m", "c", "d", "t"}));
  // Containment edges follow the row of the child (b, c, d), links their own row, and tag uses the
  // tagged row and then the place in its list, so d>t comes before d>b. The image b is a valid tag
  // target because it is a node.
  EXPECT_EQ(edges, (std::vector<std::string>{"containment:z>b", "containment:a>c", "containment:z>d",
                                             "references:d>b", "cross-ref:c>d", "derived-from:b>c",
                                             "tagged-with:b>t", "tagged-with:d>t", "tagged-with:d>b"}));
  // Statistics gathered by ANALYZE can change the plan SQLite picks, so the plans are checked
  // without and with them. The order matters, as the statistics stay in the database once
  // gathered.
  for (const bool analyzed : {false, true}) {
    if (analyzed) sql("ANALYZE");
    for (const auto sql_text : {links::GRAPH_ENTITY_NODES_SQL, links::GRAPH_LINKS_SQL, links::GRAPH_TAGS_SQL}) {
      auto r = ws->checkout_reader();
      ASSERT_TRUE(r);
      auto st = (*r)->prepare("EXPLAIN QUERY PLAN " + std::string(sql_text));
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind_text(1, WS));
      for (;;) {
        auto row = st->step();
        ASSERT_TRUE(row);
        if (!*row) break;
        // Column 3 of EXPLAIN QUERY PLAN holds the readable step. SQLite names a TEMP B-TREE there
        // when it must build one to sort or group rows.
        const std::string detail(st->get_text(3).value());
        EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << analyzed << " " << sql_text << ": " << detail;
      }
    }
  }
}

// The commands write their JSON as rows arrive (skeleton) or walk from the
// focal node through the indexes (subgraph): byte for byte the text of the
// whole-graph records, in the same order.
TEST_F(Graph, AnswersAreTheTextOfTheWholeGraphRecords) {
  // Inserts a row of WS. The callback runs last, just before the insert, so it can override any
  // field, workspaceId included.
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
  const auto tags = [](std::string list) { return [list](db::Entity& e) { e.contentTags = list; }; };
  // The quotes, the backslash and the two-byte character here, and the tab and 0x01 in the next
  // name, are where two JSON writers could differ in their escaping.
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
    e.contentTags = "[\"t2\",\"cv\"]";  // a file listed as a tag
  });
  put("c", db::EntityKind::File, "video", "root", tags("[]"));
  put("cv", db::EntityKind::File, "canvas", "root", none);
  put("g", db::EntityKind::LinkContainer, {}, {}, [](db::Entity& e) { e.name = "group"; });
  put("t1", db::EntityKind::Tag, {}, {}, [](db::Entity& e) {
    e.name = "red";
    e.backgroundColor = "#ff0000";
    e.textColor = "#fff";
    e.contentTags = "[\"t2\"]";  // a tag listing a tag
  });
  put("t2", db::EntityKind::Tag, {}, "root", none);  // a tag's parent is not read
  put("t3", db::EntityKind::Tag, {}, {}, none);     // used by a deleted row only
  put("cr", db::EntityKind::Creator, {}, {}, tags("[\"t4\"]"));  // no node, but its tag is used
  put("t4", db::EntityKind::Tag, {}, {}, none);
  put("dead", db::EntityKind::File, "image", "sub", [](db::Entity& e) {
    e.deletedAt = T0;
    e.contentTags = "[\"t3\"]";
  });
  put("other", db::EntityKind::File, "image", "root", [](db::Entity& e) { e.workspaceId = "ws2"; });
  // Several children of one parent, inserted out of id order; a parent that
  // is deleted, one that is a tag, one that is the node itself; a chain
  // deeper than the walk goes.
  put("k3", db::EntityKind::File, "image", "sub", tags("[\"t1\"]"));
  put("k1", db::EntityKind::Directory, {}, "sub", none);
  put("k2", db::EntityKind::File, "image", "sub", tags("[\"t2\",\"t1\"]"));
  put("gone-dir", db::EntityKind::Directory, {}, "root", [](db::Entity& e) { e.deletedAt = T0; });
  put("orphan", db::EntityKind::File, "image", "gone-dir", tags("[\"t4\"]"));
  put("under-tag", db::EntityKind::File, "image", "t4", none);
  put("self", db::EntityKind::Directory, {}, "self", tags("[\"self\"]"));
  // deep0 hangs under k1, so deep7 is eight steps away from k1, two more than the six degrees a
  // subgraph may have.
  for (int i = 0; i < 8; ++i)
    put("deep" + std::to_string(i), db::EntityKind::Directory, {}, i ? "deep" + std::to_string(i - 1) : "k1", none);
  // Ids the full-text index cannot find: the whole graph answers for them.
  put("\xc3\xa9tiquette", db::EntityKind::Tag, {}, {}, none);
  put("--", db::EntityKind::Tag, {}, {}, none);
  put("accent", db::EntityKind::File, "image", "deep7", tags("[\"\xc3\xa9tiquette\",\"--\"]"));
  // Rows the whole graph skips, however malformed.
  put("bad-dead", db::EntityKind::File, "image", "sub", [](db::Entity& e) {
    e.deletedAt = T0;
    e.contentTags = "[1, not json";
    e.colorPalette = "{";
  });
  put("bad-other", db::EntityKind::File, "image", "sub", [](db::Entity& e) {
    e.workspaceId = "ws2";
    e.contentTags = "[2]";
    e.colorPalette = "[3]";
  });
  put("unused", db::EntityKind::Tag, {}, {}, none);
  // The ids sit one level down, in an array and an object, so both sides must agree on whether
  // such strings count as tags.
  put("nested", db::EntityKind::File, "image", "root", tags("[[\"t1\"], {\"k\": \"t2\"}]"));
  // Puts a blob and an integer into text fields of a tag that no row lists. It is not a node, so
  // its values must not disturb the answers.
  sql("UPDATE entities SET name = X'00', backgroundColor = 5 WHERE id = 'unused'");

  for (const auto& l : {link("l1", "a", "g", "member-of"), link("l2", "b", "cv", "placed-in-canvas"),
                        link("l3", "a", "b", "derived-from"), link("l4", "c", "a"), link("l5", "a", "cr"),
                        link("l6", "b", "a", "references")})
    ASSERT_TRUE(add(l).ok);
  sql("UPDATE entity_link SET deletedAt = '" + std::string(T0) + "' WHERE id = 'l4'");
  link_row("l7", "k2", "k2", "cross-ref");  // a self-link
  link_row("l8", "k3", "b", "cross-ref");
  link_row("l9", "b", "k3", "cross-ref");  // both ways
  link_row("l10", "k3", "dead", "cross-ref");
  link_row("l11", "t3", "k2", "references");  // to an unused tag
  link_row("l12", "k1", "t4", "references");
  // l13 joins two nodes of WS but belongs to ws2, and l14 is deleted: rows that a walk looking at
  // the endpoints alone would follow.
  link_row("l13", "a", "k3", "cross-ref", "ws2");
  link_row("l14", "k3", "a", "cross-ref", WS, true);

  // The 29 are the eight rows root, sub, lost, a, b, c, cv and g, the five tags in use, k1 to k3,
  // orphan, under-tag, self, accent, nested and deep0 to deep7. t3 is left out although l11 links
  // to it: only the tag list of a live row makes a tag a node.
  ASSERT_EQ(links::load_workspace_graph(*ws, WS).value().nodes.size(), 29u);
  expect_whole_graph_text(WS, {"nowhere", "dead", "cr", "t3", "unused", "other", "bad-dead", "gone-dir"});

  std::string empty;
  links::append_graph_json(links::WorkspaceGraph{}, empty);
  EXPECT_EQ(links::workspace_graph_json(*ws, "ws-none").value(), empty);
}

// Random workspaces, one per seed in the same database (so every other
// seed's rows are another workspace's): rows inserted out of id and kind
// order, parents, tag lists and links drawn from every id, self
// references, deleted rows.
TEST_F(Graph, WalksOfRandomWorkspacesAreTheWholeGraphCuts) {
  constexpr db::EntityKind KINDS[] = {db::EntityKind::Directory, db::EntityKind::File, db::EntityKind::File,
                                      db::EntityKind::LinkContainer, db::EntityKind::Tag, db::EntityKind::Tag,
                                      db::EntityKind::Creator};
  constexpr const char* LINK_KINDS[] = {"member-of", "derived-from", "placed-in-canvas", "cross-ref", "references"};
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull;
    // A linear congruential generator seeded by the round, so a failure comes back on the next
    // run. The low bits of such a generator have short periods, hence the shift by 33. pick(n)
    // gives 0 to n - 1 and advances the state, so adding or removing one call changes all later
    // rows of that round.
    const auto pick = [&](std::size_t n) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<std::size_t>((state >> 33) % n);
    };
    const std::string wsid = "r" + std::to_string(seed);
    constexpr std::size_t N = 28;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < N; ++i) ids.push_back(wsid + "-n" + std::to_string(i));
    std::vector<std::size_t> order(N);
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    // Shuffles the insertion order from the end, swapping each slot with itself or an earlier one;
    // pick(i + 1) covers 0 to i.
    for (std::size_t i = N - 1; i > 0; --i) std::swap(order[i], order[pick(i + 1)]);
    for (const std::size_t i : order) {
      db::Entity e = minimal_entity(ids[i], KINDS[pick(std::size(KINDS))]);
      // pick(10) is zero about once in ten draws. Such a row belongs to another workspace, yet
      // rows of this round can still name it as parent, tag or link end.
      e.workspaceId = pick(10) ? wsid : "elsewhere";
      if (!pick(8)) e.deletedAt = T0;
      if (e.kind == db::EntityKind::File) e.fileType = "image";
      e.name = ids[i];
      // About a third of the rows get no parent. The others may draw their own id, a deleted row
      // or one that is inserted only later.
      if (pick(3)) e.parentId = pick(10) ? ids[pick(N)] : "missing";
      if (pick(2)) {
        std::string list = "[";
        // The length, 0 to 3, is drawn once in the loop's first part; in the condition it would be
        // drawn anew on each pass.
        for (std::size_t k = 0, n = pick(4); k < n; ++k)
          list += (k ? ",\"" : "\"") + (pick(12) ? ids[pick(N)] : std::string("missing")) + "\"";
        e.contentTags = list + "]";
      }
      insert_entity(*ws, e);
    }
    for (std::size_t k = 0; k < 36; ++k)
      link_row(wsid + "-l" + std::to_string(k), ids[pick(N)], ids[pick(N)], LINK_KINDS[pick(std::size(LINK_KINDS))],
               pick(10) ? wsid : "elsewhere", !pick(6));
    // "missing" names no entity, and the first and last ids are tried even in rounds where the
    // draw made them deleted, foreign or not a node.
    expect_whole_graph_text(wsid, {"missing", ids[0], ids[N - 1]});
  }
}

// Tags or a palette that are not JSON cost only their own field: read as
// absent, the rest of the graph (and the row itself) answers as before.
TEST_F(Graph, TextThatIsNotJsonCostsOnlyItsField) {
  image("i1");
  image("i2");
  entity("t1", db::EntityKind::Tag);
  sql("UPDATE entities SET contentTags = '[\"t1\"]', colorPalette = '[\"#112233\"]' WHERE id = 'i2'");
  sql("UPDATE entities SET contentTags = '{{{', colorPalette = '[[' WHERE id = 'i1'");
  auto sk = call("db_get_workspace_graph_skeleton", {{"args", {{"workspaceId", WS}}}});
  ASSERT_TRUE(sk.ok) << sk.error();
  std::map<std::string, json> nodes;
  for (auto& n : sk.value["nodes"]) nodes[n["id"]] = n;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_TRUE(nodes["i1"]["primaryColor"].is_null());
  EXPECT_EQ(nodes["i2"]["primaryColor"], "#112233");
  ASSERT_EQ(sk.value["edges"].size(), 1u);
  EXPECT_EQ(sk.value["edges"][0]["fromId"], "i2");
  for (const char* focal : {"i1", "i2", "t1"}) {
    auto sub = call("db_get_subgraph", {{"args", {{"workspaceId", WS}, {"focalId", focal}, {"degrees", 1}}}});
    EXPECT_TRUE(sub.ok) << focal << ": " << sub.error();
  }
}

// A stored value of the wrong type costs its own field or edge: the
// skeleton and every subgraph answer, the walk and the whole graph agree,
// and the rest of the graph is as before.
TEST_F(Graph, MalformedRowsCostOnlyTheirOwnFieldOrEdge) {
  entity("D", db::EntityKind::Directory);
  image("i1", "D");
  image("i2");
  entity("t1", db::EntityKind::Tag);
  entity("cr", db::EntityKind::Creator);
  sql("UPDATE entities SET contentTags = '[\"t1\"]' WHERE id = 'i1'");
  link_row("l1", "i1", "cr", "cross-ref");
  link_row("l2", "i1", "i2", "cross-ref");
  // One stored value to spoil, the check of the skeleton while it is spoilt, and the statement
  // that undoes it. Each case relies on starting from the same four nodes: D, i1, i2 and t1.
  struct Case {
    const char* what;
    std::string spoil, mend;
    std::function<void(const std::map<std::string, json>& nodes, const json& edges)> check;
  };
  const auto set = [](const std::string& id, const std::string& values) {
    return "UPDATE entities SET " + values + " WHERE id = '" + id + "'";
  };
  const auto has_edge = [](const json& edges, const std::string& kind, const std::string& from, const std::string& to) {
    for (const auto& e : edges)
      if (e["kind"] == kind && e["fromId"] == from && e["toId"] == to) return true;
    return false;
  };
  const std::vector<Case> cases = {
      {"a number among the tags", set("i1", "contentTags = '[1,\"t1\",2]'"), set("i1", "contentTags = '[\"t1\"]'"),
       [&](const auto& nodes, const json& edges) {
         EXPECT_TRUE(has_edge(edges, "tagged-with", "i1", "t1"));
         EXPECT_TRUE(nodes.count("t1"));
       }},
      {"a width that is no integer", set("i1", "width = 'wide'"), set("i1", "width = NULL"),
       [&](const auto& nodes, const json&) { EXPECT_TRUE(nodes.at("i1")["width"].is_null()); }},
      {"a first colour that is a number", set("i1", "colorPalette = '[5]'"), set("i1", "colorPalette = NULL"),
       [&](const auto& nodes, const json&) { EXPECT_TRUE(nodes.at("i1")["primaryColor"].is_null()); }},
      {"a used tag's name that is no text", set("t1", "name = X'00'"), set("t1", "name = 't1'"),
       [&](const auto& nodes, const json& edges) {
         EXPECT_TRUE(nodes.at("t1")["name"].is_null());
         EXPECT_TRUE(has_edge(edges, "tagged-with", "i1", "t1"));
       }},
      {"a link kind that is no text", "UPDATE entity_link SET kind = X'00' WHERE id = 'l2'",
       "UPDATE entity_link SET kind = 'cross-ref' WHERE id = 'l2'",
       [&](const auto&, const json& edges) {
         // A bad width or name turns into null, but a link without a readable kind costs the whole
         // edge.
         EXPECT_FALSE(has_edge(edges, "cross-ref", "i1", "i2"));
         EXPECT_TRUE(has_edge(edges, "containment", "D", "i1"));
       }},
      {"an id that is no text",
       "INSERT INTO entities (id, kind, workspaceId, fileType, parentId, createdAt, updatedAt) SELECT X'6935', kind, "
       "workspaceId, fileType, 'D', createdAt, updatedAt FROM entities WHERE id = 'i2'",
       "DELETE FROM entities WHERE id = X'6935'",
       [&](const auto& nodes, const json& edges) {
         // The added row names D as its parent, so it could bring in both a node and a containment
         // edge; the count must stay at D, i1, i2 and t1.
         EXPECT_EQ(nodes.size(), 4u) << "the row without a text id is no node";
         EXPECT_TRUE(nodes.count("i1"));
         EXPECT_TRUE(has_edge(edges, "tagged-with", "i1", "t1"));
       }},
      {"a number in the tags of a row that is no node", set("cr", "contentTags = '[\"i1\",1]'"),
       set("cr", "contentTags = NULL"), [&](const auto& nodes, const json&) { EXPECT_EQ(nodes.size(), 4u); }},
  };
  const auto sub = [&](const char* focal) {
    return call("db_get_subgraph", {{"args", {{"workspaceId", WS}, {"focalId", focal}, {"degrees", 1}}}});
  };
  for (const auto& c : cases) {
    sql(c.spoil);
    auto sk = call("db_get_workspace_graph_skeleton", {{"args", {{"workspaceId", WS}}}});
    ASSERT_TRUE(sk.ok) << c.what << ": " << sk.error();
    std::map<std::string, json> nodes;
    for (auto& n : sk.value["nodes"]) nodes[n["id"]] = n;
    c.check(nodes, sk.value["edges"]);
    for (const char* focal : {"i1", "i2", "t1", "D"}) EXPECT_TRUE(sub(focal).ok) << c.what << ": " << focal;
    // The comparison has to run before the mend, while the bad value is still stored. cr is
    // included as a focal id that is not a node.
    expect_whole_graph_text(WS, {"i1", "i2", "t1", "D", "cr"});
    sql(c.mend);
  }
}

// The canvas reader's refusals at the cap and for what is not a file; the
// texts are the ones a backfill reports.
TEST(CanvasRead, CapAndSpecialFilesKeepTheirTexts) {
  TempDir dir;
  const fs::path at_cap = dir.path() / "at-cap.lumora-canvas";
  {
    std::string body = "{}";
    // Spaces after {} keep the JSON valid, so this file tests the limit alone: 67108864 bytes are
    // accepted, and the next file, one byte longer, is refused.
    body.resize(links::MAX_CANVAS_BYTES, ' ');
    std::ofstream(at_cap, std::ios::binary) << body;
  }
  const fs::path past = dir.path() / "past.lumora-canvas";
  std::ofstream(past, std::ios::binary).put('{');
  fs::resize_file(past, links::MAX_CANVAS_BYTES + 1);
  const fs::path fifo = dir.path() / "pipe.lumora-canvas";
  // A plain open of a pipe for reading waits until a writer appears, and none does here, so a
  // reader that opened it that way would hang the test instead of returning the refusal.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir.path() / "folder.lumora-canvas";
  fs::create_directories(folder);

  auto ok = links::read_canvas_image_ids(at_cap);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->empty());
  const std::pair<fs::path, std::string> refused[] = {
      {past, "canvas file too large (67108865 bytes, limit 67108864)"},
      {fifo, "not a regular file"},
      {folder, "not a regular file"},
      {dir.path() / "gone.lumora-canvas", "No such file or directory"},
  };
  for (const auto& [path, text] : refused) {
    auto r = links::read_canvas_image_ids(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), text) << path;
  }
}

}  // namespace
}  // namespace lumora::test
