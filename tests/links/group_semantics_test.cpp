/*
 * Runs the link group commands by name with JSON arguments, then checks both the reply and the
 * rows left in the database. The fixture seeds images in known folders, and the tests build groups
 * from them, then merge, dissolve or move members. An image that joins a new group leaves its old
 * one, and an old group left with a single member is deleted outright. Merged sources instead keep
 * their row with a deletion time, which is why the tests distinguish a row that exists from an
 * entity that is live.
 */
#include <gtest/gtest.h>

#include "links/links_fixture.hpp"

namespace lumora::test {
namespace {

using json = nlohmann::json;

// Leaves out both name keys when no name is given, which makes the container anonymous. The kind
// can be overridden so that tests can provoke the kind checks.
json container_json(const std::string& id, std::optional<std::string> name = {}, std::string kind = "linkContainer") {
  json e = {{"id", id}, {"kind", kind}, {"workspaceId", WS}, {"createdAt", T0}, {"updatedAt", T0}};
  if (name) {
    e["name"] = *name;
    std::string lower = *name;
    // The cast to unsigned char is needed because tolower is undefined for negative char values
    // other than EOF. "Refs" becomes "refs".
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    e["nameLower"] = lower;
  }
  return e;
}

// Five images share folder F1, d sits alone in F2, and n1 and n2 have no folder. The video vid is
// in F1 too, so grouping it with a passes the folder rule and reaches the file type check.
struct Groups : LinksFixture {
  Groups() {
    for (auto id : {"a", "b", "c", "e", "f"}) image(id, "F1");
    image("d", "F2");
    image("n1");
    image("n2");
    entity("vid", db::EntityKind::File, "video", "F1");
  }
  // Link ids carry the member's index, so L-G-3 belongs to the fourth entry of the list. A
  // repeated member still gets an id here, which lets tests see which entry was skipped.
  Reply from_members(const std::string& id, std::vector<std::string> members, std::optional<std::string> name = {}) {
    json links = json::array();
    for (std::size_t i = 0; i < members.size(); ++i) links.push_back("L-" + id + "-" + std::to_string(i));
    return call("db_create_group_from_members",
                {{"args", {{"container", container_json(id, name)}, {"memberIds", members}, {"linkIds", links}, {"now", NOW}}}});
  }
};

TEST_F(Groups, NamedContainersAreReusedCaseInsensitively) {
  auto first = call("db_create_one_link_container", {{"entity", container_json("C1", "Refs")}});
  ASSERT_TRUE(first.ok) << first.error();
  // Both names lower to "refs", so the reply is the existing C1 with its first spelling and no row
  // is written for C2.
  auto again = call("db_create_one_link_container", {{"entity", container_json("C2", "REFS")}});
  EXPECT_EQ(again.value["id"], "C1");
  EXPECT_EQ(again.value["name"], "Refs");
  EXPECT_FALSE(row_exists("C2"));
  // Containers without a name are not matched with each other, so C3 and C4 are both created.
  EXPECT_EQ(call("db_create_one_link_container", {{"entity", container_json("C3")}}).value["id"], "C3");
  EXPECT_EQ(call("db_create_one_link_container", {{"entity", container_json("C4")}}).value["id"], "C4");
  EXPECT_EQ(call("db_create_one_link_container", {{"entity", container_json("T", "x", "tag")}}).error(),
            "expected kind LinkContainer, got Tag");
  auto no_ws = container_json("C5");
  no_ws.erase("workspaceId");
  EXPECT_EQ(call("db_create_one_link_container", {{"entity", no_ws}}).error(), "link container requires workspaceId");
}

TEST_F(Groups, GroupFromMembers) {
  // The first member sets the folder that the others must share, and the error names the first one
  // that differs.
  EXPECT_EQ(from_members("G", {"a", "d"}).error(),
            "groupFromMembers: members span multiple folders. First memberId=a parentId=F1; divergent memberId=d "
            "parentId=F2 (groups must be folder-local)");
  // Having no folder counts as a folder of its own: n1 clashes with a here, while n1 and n2 may
  // form a group below.
  EXPECT_EQ(from_members("G", {"n1", "a"}).error(),
            "groupFromMembers: members span multiple folders. First memberId=n1 parentId=<null>; divergent memberId=a "
            "parentId=F1 (groups must be folder-local)");
  EXPECT_EQ(from_members("G", {"a", "vid"}).error(),
            "invalid link endpoint kind: fromId=vid kind=file fileType=video (member-of requires kind=file "
            "fileType=image)");
  EXPECT_FALSE(row_exists("G"));
  EXPECT_TRUE(from_members("N", {"n1", "n2"}).ok);
  // The second a, at index 2, is skipped along with its id L-G-2. The others are not renumbered,
  // so c keeps link L-G-3 and position 3.
  auto r = from_members("G", {"a", "b", "a", "c"});
  EXPECT_EQ(r.value, json::parse(R"({"containerId":"G","linkIds":["L-G-0","L-G-1","L-G-3"],"abandonedContainerIds":[]})"));
  EXPECT_EQ(scalar("SELECT position FROM entity_link WHERE id = 'L-G-3'"), 3);
  // a and b move on; G keeps c alone and is removed.
  auto moved = from_members("H", {"a", "b"});
  EXPECT_EQ(moved.value["abandonedContainerIds"], json({"G"}));
  EXPECT_FALSE(row_exists("G"));
  auto bad_len = call("db_create_group_from_members",
                      {{"args", {{"container", container_json("Z")}, {"memberIds", {"a", "b"}}, {"linkIds", {"x"}}, {"now", NOW}}}});
  EXPECT_EQ(bad_len.error(), "member_ids (2) and link_ids (1) must have the same length");
  // An empty member list is accepted and the empty group stays. Removal for having too few members
  // applies to groups that lose one.
  EXPECT_TRUE(from_members("E", {}).ok);
  EXPECT_TRUE(row_exists("E"));
}

// A new group takes its members in one pass; the rows and the answer must be
// those of the same members joining one by one through the single
// membership path (db_create_links_many), whatever groups they leave.
TEST_F(Groups, GroupFromMembersWritesWhatJoiningOneByOneWrites) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "x", "g", "h", "i", "k"};
  // Builds the same groups twice under different prefixes, so the two ways of joining start from
  // equal states in one database.
  const auto world = [&](const std::string& p) {
    for (const auto& n : names) image(p + n, "F7");
    group(p + "G1", {p + "a", p + "b", p + "c"});  // left with c alone: removed
    group(p + "G2", {p + "d", p + "e"});             // left with e alone: removed
    group(p + "G3", {p + "f", p + "x"});             // both leave: removed
    group(p + "G4", {p + "g", p + "h", p + "i"});  // keeps h and i
  };
  world("P.");
  world("Q.");
  // The order mixes the cases: a and b leave G1, d leaves G2, f and x empty G3, g leaves two
  // behind in G4, k had no group, and the second a is a repeat.
  std::vector<std::string> order = {"a", "b", "d", "a", "f", "x", "g", "k"};
  std::vector<std::string> batch, single;
  for (const auto& n : order) batch.push_back("P." + n), single.push_back("Q." + n);
  auto r = from_members("P.N", batch);
  ASSERT_TRUE(r.ok) << r.error();
  ASSERT_TRUE(call("db_create_one_link_container", {{"entity", container_json("Q.N")}}).ok);
  json links = json::array();
  for (std::size_t i = 0; i < single.size(); ++i) {
    // Ids and positions follow the scheme of from_members, including index 3 for the repeated a,
    // so the stored rows can be compared field by field.
    json l = link("L-Q.N-" + std::to_string(i), single[i], "Q.N", "member-of");
    l["position"] = i;
    l["createdAt"] = l["updatedAt"] = NOW;
    links.push_back(l);
  }
  auto one_by_one = call("db_create_links_many", {{"workspaceId", WS}, {"links", links}});
  ASSERT_TRUE(one_by_one.ok) << one_by_one.error();

  // Turns either prefix into "#" wherever it occurs, so L-P.N-0 and L-Q.N-0 both read L-#N-0. The
  // loop ends because the replacement contains no prefix.
  const auto plain = [](std::string t) {
    for (const char* p : {"P.", "Q."})
      for (std::size_t at; (at = t.find(p)) != std::string::npos;) t.replace(at, 2, "#");
    return t;
  };
  EXPECT_EQ(plain(r.value["abandonedContainerIds"].dump()), plain(one_by_one.value["abandonedContainerIds"].dump()));
  // G4 is listed although it survives: the list names each group that lost a member, not just
  // those removed.
  EXPECT_EQ(r.value["abandonedContainerIds"], json({"P.G1", "P.G2", "P.G3", "P.G4"}));
  EXPECT_EQ(r.value["linkIds"].size(), one_by_one.value["inserted"].get<std::size_t>());
  EXPECT_EQ(r.value["linkIds"].size(), order.size() - 1) << "the repeated a joins once";
  // Lists the links in rowid order, so a different order of writing fails the comparison as well
  // as different content. Position is cast to text so that all eight columns can be read the same
  // way. The surviving groups follow, which makes a missed or extra removal visible.
  const auto rows = [&](const std::string& p) {
    auto reader = ws->checkout_reader();
    auto st = (*reader)->prepare(
        "SELECT id, fromId, toId, kind, CAST(position AS TEXT), createdAt, updatedAt, deletedAt FROM entity_link "
        "WHERE fromId LIKE ?1 "
        "ORDER BY rowid");
    (void)st->bind_text(1, p + "%");
    std::vector<std::string> out;
    while (*st->step()) {
      std::string row;
      for (int c = 0; c < 8; ++c) {
        auto t = st->get_optional_text(c);
        row += (*t ? std::string(**t) : "NULL") + "|";
      }
      out.push_back(plain(row));
    }
    auto groups = (*reader)->prepare("SELECT id FROM entities WHERE kind = 'linkContainer' AND id LIKE ?1 ORDER BY id");
    (void)groups->bind_text(1, p + "%");
    while (*groups->step()) out.push_back("group " + plain(std::string(**groups->get_optional_text(0))));
    return out;
  };
  const auto batch_rows = rows("P.");
  EXPECT_EQ(batch_rows, rows("Q."));
  EXPECT_EQ(live_links_to("P.N"), 7);
  EXPECT_EQ(live_links_to("P.G4"), 2);
  EXPECT_FALSE(row_exists("P.G1"));
  EXPECT_TRUE(row_exists("P.G4"));
  // c and e did not move, but each was the last member of its group, so their memberships end with
  // it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE fromId IN ('P.c', 'P.e') AND deletedAt IS NULL"), 0);

  // Refusals name the first member that fails, the folder rule before the kind rule.
  image("P.far", "F8");
  // A missing entity counts as having no folder. That differs from F7, so the folder error comes
  // before the missing row is reported and before P.far is reached.
  EXPECT_EQ(from_members("R", {"P.a", "nobody", "P.far"}).error(),
            "groupFromMembers: members span multiple folders. First memberId=P.a parentId=F7; divergent memberId=nobody "
            "parentId=<null> (groups must be folder-local)");
  // A lone member has nothing to diverge from, so this time the missing entity itself is the
  // reason given.
  EXPECT_EQ(from_members("R", {"nobody"}).error(),
            "invalid link endpoint kind: fromId=nobody not found (member-of requires kind=file fileType=image)");
  entity("P.clip", db::EntityKind::File, "video", "F7");
  entity("P.folder", db::EntityKind::Directory, std::nullopt, "F7");
  // All three are in F7, so the folder rule passes and the kind check stops at P.clip, before
  // P.folder.
  EXPECT_EQ(from_members("R", {"P.a", "P.clip", "P.folder"}).error(),
            "invalid link endpoint kind: fromId=P.clip kind=file fileType=video (member-of requires kind=file "
            "fileType=image)");
  EXPECT_FALSE(row_exists("R"));
  // The entities added since the snapshot have no links and are not link containers, so they do
  // not show up in this listing.
  EXPECT_EQ(rows("P."), batch_rows) << "a refused group writes nothing";
}

TEST_F(Groups, MergeDissolveAndLookup) {
  ASSERT_TRUE(from_members("A", {"a", "b"}).ok);
  ASSERT_TRUE(from_members("B", {"c", "e", "f"}).ok);
  image("g", "F1");
  image("h", "F1");
  ASSERT_TRUE(from_members("C", {"g", "h"}).ok);
  auto merge = [&](json args) { return call("db_merge_containers", {{"args", args}}); };
  // A brings two links and B three, which gives the five rebound ones. The extra a is already in N
  // through A, so g alone adds a link and the total is six.
  auto r = merge({{"workspaceId", WS},
                  {"newContainer", container_json("N", "Merged")},
                  {"sourceContainerIds", {"A", "B"}},
                  {"extraMemberIds", {"a", "g"}},
                  {"extraLinkIds", {"xa", "xg"}},
                  {"now", NOW}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, json::parse(R"({"containerId":"N","reboundLinkCount":5,"extraLinkCount":1,"dissolvedSourceCount":2})"));
  EXPECT_EQ(live_links_to("N"), 6);
  // Merged sources are marked deleted but keep their row. C was no source: it merely lost g, so it
  // is removed like any group left with one member.
  EXPECT_FALSE(live_entity("A"));
  EXPECT_TRUE(row_exists("A"));
  EXPECT_FALSE(row_exists("C"));  // lost g, kept h alone
  // The link keeps its id and its position from B, so a merge does not renumber members.
  EXPECT_EQ(scalar("SELECT position FROM entity_link WHERE id = 'L-B-2'"), 2);
  // The arguments come as an array of five values where the struct has six fields, and the error
  // must name the struct and the size it expects.
  EXPECT_NE(merge(json::array({WS, container_json("M"), json::array(), json::array(), json::array()})).error().find(
                "struct MergeContainersArgs with 6 elements"),
            std::string::npos);
  EXPECT_EQ(merge({{"workspaceId", WS}, {"newContainer", container_json("M", {}, "tag")}, {"sourceContainerIds", json::array()}, {"now", NOW}})
                .error(),
            "new_container kind must be linkContainer");

  auto find = [&](json members, std::string kind = "member-of") {
    return call("db_find_anonymous_link_container_with_exact_members",
                {{"args", {{"workspaceId", WS}, {"memberIds", members}, {"kind", kind}}}});
  };
  ASSERT_TRUE(from_members("Q", {"n1", "n2"}).ok);
  // The order of the ids does not matter, but the set must be exact: neither n1 alone nor n1 given
  // twice matches the pair in Q.
  EXPECT_EQ(find({"n2", "n1"}).value, "Q");
  EXPECT_TRUE(find({"n1", "n1"}).value.is_null());
  EXPECT_TRUE(find({"n1"}).value.is_null());
  EXPECT_TRUE(find({"a", "b", "c", "e", "f", "g"}).value.is_null());  // N is named
  // An empty list is answered with null before the kind is looked at, so even an unknown kind
  // passes here, while the next call with one member is refused.
  EXPECT_TRUE(find(json::array(), "bogus").value.is_null());
  EXPECT_EQ(find({"n1"}, "member_of").error(), "unknown link kind: member_of");

  auto d = call("db_dissolve_container", {{"containerId", "N"}, {"now", NOW}});
  EXPECT_EQ(d.value, json::parse(R"({"containerId":"N","dissolvedLinkCount":6})"));
  // Dissolving again succeeds with a count of 0, and the check below shows that the six links
  // remain as rows carrying a deletion time.
  EXPECT_EQ(call("db_dissolve_container", {{"containerId", "N"}, {"now", NOW}}).value["dissolvedLinkCount"], 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE toId = 'N' AND deletedAt = '2026-03-02T10:00:00.000Z'"), 6);
  EXPECT_TRUE(find({"n1", "n2"}).value == "Q");
}

// A group is a link container: an image, a folder or a workspace as one is
// refused by kind, and nothing is written. Before 2026-12-17 each answered
// 200 (a member-of link into an image, 0 links dissolved, an empty group).
TEST_F(Groups, OnlyLinkContainersAreGroups) {
  image("p1");
  image("p2");
  entity("P", db::EntityKind::Directory);
  entity("Wx", db::EntityKind::Workspace);
  auto r = add(link("p12", "p1", "p2", "member-of"));
  EXPECT_EQ(r.error(), "invalid link endpoint kind: toId=p2 kind=file (a group must be kind=linkContainer)");
  EXPECT_EQ(add(link("p21", "p2", "p1", "member-of")).error(),
            "invalid link endpoint kind: toId=p1 kind=file (a group must be kind=linkContainer)");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE fromId IN ('p1', 'p2')"), 0);
  // An image, a folder and a workspace are each refused with an error that names the id and its
  // kind, and each must still be live afterwards.
  for (const char* id : {"p1", "P", "Wx"}) {
    auto d = call("db_dissolve_container", {{"containerId", id}, {"now", NOW}});
    EXPECT_FALSE(d.ok) << id;
    EXPECT_NE(d.error().find(std::string("id=") + id + " kind="), std::string::npos) << d.error();
    EXPECT_TRUE(live_entity(id)) << id;
  }
  auto m = call("db_merge_containers", {{"args",
                                         {{"workspaceId", WS},
                                          {"newContainer", container_json("Nx")},
                                          {"sourceContainerIds", {"p1", "P"}},
                                          {"extraMemberIds", json::array()},
                                          {"extraLinkIds", json::array()},
                                          {"now", NOW}}}});
  // Both sources are unfit, and the error names the first in the list. The new container must not
  // be left behind by the refused merge.
  EXPECT_EQ(m.error(), "invalid link endpoint kind: sourceContainerId=p1 kind=file (a group must be kind=linkContainer)");
  EXPECT_FALSE(row_exists("Nx"));
}

// Lists longer than one statement can bind (32,766 variables).
TEST_F(Groups, MergeAndLookupPastTheVariableLimit) {
  // The recursive query below repeats this number as its bound 32999, which is N - 1, so the two
  // must change together.
  constexpr int N = 33000;
  {
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 32999) "
        "INSERT INTO entities (id, kind, workspaceId, fileType, parentId, name, createdAt, updatedAt) "
        "SELECT 'm' || i, 'file', 'ws1', 'image', 'F9', 'm' || i, ?1, ?1 FROM n; ";
    sql += "INSERT INTO entities (id, kind, workspaceId, createdAt, updatedAt) VALUES ('BIG', 'linkContainer', 'ws1', ?1, ?1); ";
    sql += "INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, position, createdAt, updatedAt) "
           "SELECT 'L' || id, 'ws1', id, 'BIG', 'member-of', NULL, createdAt, createdAt FROM entities WHERE parentId = 'F9'";
    const std::string stamp = std::string("'") + T0 + "'";
    // The SQL is run as one script with no values bound, so each ?1 is replaced by the quoted
    // time. The loop ends because that text contains no ?1.
    for (std::size_t at; (at = sql.find("?1")) != std::string::npos;) sql.replace(at, 2, stamp);
    ASSERT_TRUE((*w)->exec(sql));
  }
  json members = json::array();
  // The ids run downwards, the reverse of the order in which they were inserted, so the lookup
  // cannot pass by comparing sequences.
  for (int i = N - 1; i >= 0; --i) members.push_back("m" + std::to_string(i));
  auto find = [&](const json& ids) {
    return call("db_find_anonymous_link_container_with_exact_members",
                {{"args", {{"workspaceId", WS}, {"memberIds", ids}, {"kind", "member-of"}}}});
  };
  auto found = find(members);
  ASSERT_TRUE(found.ok) << found.error();
  EXPECT_EQ(found.value, "BIG");
  // Dropping m32999 leaves 32,999 ids, still above the limit, so the negative answer also comes
  // from the long-list case.
  members.erase(members.begin());
  EXPECT_TRUE(find(members).value.is_null());  // a subset is not the exact set

  ASSERT_TRUE(from_members("A", {"a", "b"}).ok);
  // The 33,000 ids without a row push the source list past the limit and must be ignored. BIG and
  // A count as the two dissolved sources, with 33,000 + 2 rebound links.
  json sources = json::array({"BIG", "A"});
  for (int i = 0; i < N; ++i) sources.push_back("gone-" + std::to_string(i));
  auto r = call("db_merge_containers", {{"args",
                                         {{"workspaceId", WS},
                                          {"newContainer", container_json("M")},
                                          {"sourceContainerIds", sources},
                                          {"extraMemberIds", json::array()},
                                          {"extraLinkIds", json::array()},
                                          {"now", NOW}}}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, json::parse(R"({"containerId":"M","reboundLinkCount":33002,"extraLinkCount":0,"dissolvedSourceCount":2})"));
  EXPECT_EQ(live_links_to("M"), N + 2);
  EXPECT_FALSE(live_entity("BIG"));
}

TEST_F(Groups, FolderLocality) {
  ASSERT_TRUE(from_members("G3", {"a", "b", "c"}).ok);
  ASSERT_TRUE(from_members("G2", {"e", "f"}).ok);
  ASSERT_TRUE(from_members("S", {"n1"}).ok);
  // Files moved: a to F2, e to F2; n1 somewhere (sole member keeps its group).
  {
    // The direct update moves the files without touching their memberships, which creates the
    // mismatch the command has to repair. The block gives the writer back before the command runs.
    auto w = ws->lock_writer();
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->exec("UPDATE entities SET parentId = 'F2' WHERE id IN ('a', 'e', 'n1')"));
  }
  auto locality = [&](json ids) {
    return call("db_apply_member_of_folder_locality", {{"args", {{"fileIds", ids}, {"now", NOW}}}});
  };
  // The repeated a and the unknown zzz change nothing. G3 keeps b and c, so it is listed as
  // abandoned yet survives, while G2 would keep f alone and is dissolved. The count of 2 covers
  // the links of a and e, not the one f loses with its group.
  auto r = locality({"a", "e", "n1", "a", "zzz"});
  EXPECT_EQ(r.value, json::parse(R"({"removedLinkCount":2,"dissolvedContainerIds":["G2"],"abandonedContainerIds":["G3"]})"));
  EXPECT_FALSE(row_exists("G2"));
  EXPECT_EQ(live_links_to("G3"), 2);
  EXPECT_EQ(live_links_to("S"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE fromId = 'a' AND deletedAt = '2026-03-02T10:00:00.000Z'"), 1);
  *workspace->cell->lock() = nullptr;
  // The workspace has just been taken away, so this shows that an empty list is answered without
  // one.
  EXPECT_EQ(locality(json::array()).value,
            json::parse(R"({"removedLinkCount":0,"dissolvedContainerIds":[],"abandonedContainerIds":[]})"));
}

}  // namespace
}  // namespace lumora::test
