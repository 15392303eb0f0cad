/*
 * Sends JSON calls to the link commands and checks both the replies and the rows they leave in a
 * workspace database. Tests reach that database in two ways: through the commands, and directly
 * through `ws` to plant unusual rows or count results. Several tests make the same links singly
 * and as a batch and require equal texts, counts or rows. The others follow link containers, which
 * are removed once lost links leave them with fewer than two members, and the filters and ordering
 * of the queries.
 */
#include <gtest/gtest.h>

#include "links/links_fixture.hpp"

namespace lumora::test {
namespace {

using json = nlohmann::json;

// The rows the tests start from. F1 and F2 serve only as parent ids, with no rows inserted for
// them here: a, b and c share a folder, d has another, and "gone" is soft-deleted but still has
// its row.
struct LinkCommands : LinksFixture {
  LinkCommands() {
    entity("other-ws-img", db::EntityKind::File, "image", {}, "ws2");
    image("a", "F1");
    image("b", "F1");
    image("c", "F1");
    image("d", "F2");
    image("gone", "F1", true);
    entity("vid", db::EntityKind::File, "video", "F1");
    entity("dir", db::EntityKind::Directory);
  }
};

TEST_F(LinkCommands, CreateRefusalsWriteNothing) {
  container("G");
  struct Case {
    json link;
    std::string error;
  };
  // The count in the mismatch texts is of endpoints found in the link's workspace: a is in ws1 and
  // other-ws-img in ws2, giving 1/2, while x and y have no row at all, giving 0/2. dir was made
  // without a file type, hence <null>.
  const std::vector<Case> cases = {
      {link("l1", "a", "a"), "self-link not allowed (fromId == toId == a)"},
      {link("l1", "a", "other-ws-img"),
       "workspace mismatch: fromId=a, toId=other-ws-img, workspaceId=ws1 (only 1/2 endpoints matched)"},
      {link("l1", "x", "y"), "workspace mismatch: fromId=x, toId=y, workspaceId=ws1 (only 0/2 endpoints matched)"},
      {link("l1", "G", "a"),
       "invalid link endpoint kind: fromId=G kind=linkContainer (kind=cross-ref disallows linkContainer endpoints)"},
      {link("l1", "a", "G", "derived-from"),
       "invalid link endpoint kind: toId=G kind=linkContainer (kind=derived-from disallows linkContainer endpoints)"},
      {link("l1", "vid", "G", "member-of"),
       "invalid link endpoint kind: fromId=vid kind=file fileType=video (member-of requires kind=file fileType=image)"},
      {link("l1", "dir", "G", "member-of"),
       "invalid link endpoint kind: fromId=dir kind=directory fileType=<null> (member-of requires kind=file "
       "fileType=image)"},
      {link("l1", "a", "b", "Member-Of"), "unknown link kind: Member-Of"},
      {link("l1", "a", "b", "member-of "), "unknown link kind: member-of "},
  };
  for (const auto& c : cases) {
    auto r = add(c.link);
    EXPECT_FALSE(r.ok) << c.link.dump();
    EXPECT_EQ(r.error(), c.error);
    // The batch reads its endpoints once: the same texts after a good link.
    auto batch = call("db_create_links_many", {{"workspaceId", WS}, {"links", {link("l0", "a", "b"), c.link}}});
    EXPECT_EQ(batch.error(), c.error) << c.link.dump();
  }
  // Each batch above began with l0, a link that is valid by itself, so a count of zero also shows
  // that a refused link takes the good ones before it down with it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link"), 0);
}

// The batch answers most endpoints from the id index and reads the rows of
// the few others (another workspace, none, a link container, a kind stored
// as a blob); with more rows elsewhere than the batch has endpoints it reads
// every row. Both give the texts of links made one by one.
TEST_F(LinkCommands, BatchEndpointChecksHoldWhateverTheOtherRowsAre) {
  container("G");
  image("blobkind", "F1");
  {
    auto w = ws->lock_writer();
    // SQLite keeps the kind as a blob here, which does not compare equal to the same characters
    // stored as text.
    ASSERT_TRUE((*w)->exec("UPDATE entities SET kind = CAST('linkContainer' AS BLOB) WHERE id = 'blobkind'"));
    // With a NULL workspace, vid belongs neither to ws1 nor to another named workspace, a case
    // that a plain "not equal" in SQL would miss.
    ASSERT_TRUE((*w)->exec("UPDATE entities SET workspaceId = NULL WHERE id = 'vid'"));
  }
  const std::vector<json> cases = {
      link("l1", "a", "other-ws-img"), link("l1", "vid", "a"), link("l1", "a", "G", "derived-from"),
      link("l1", "G", "b", "references"), link("l1", "a", "blobkind"), link("l1", "c", "d"),
      link("l1", "x", "a"),
  };
  // Runs each case singly and as a batch behind l0, requires the same outcome, and returns the
  // batch replies so that two runs can be compared.
  const auto answers = [&] {
    std::vector<std::string> out;
    const auto wipe = [&] {
      auto w = ws->lock_writer();
      EXPECT_TRUE((*w)->exec("DELETE FROM entity_link"));
    };
    for (const auto& l : cases) {
      auto one = add(l);
      // Without this the single link would still be live, and the batch would skip its equal
      // instead of counting 2 inserted.
      wipe();
      auto batch = call("db_create_links_many", {{"workspaceId", WS}, {"links", {link("l0", "a", "b"), l}}});
      EXPECT_EQ(batch.ok, one.ok) << l.dump();
      if (one.ok) {
        EXPECT_EQ(batch.value["inserted"], 2) << l.dump();
      } else {
        EXPECT_EQ(batch.error(), one.error()) << l.dump();
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link"), 0) << l.dump();
      }
      out.push_back(batch.ok ? batch.value.dump() : batch.error());
      wipe();
    }
    return out;
  };
  // The first run has few rows outside ws1. A batch here names at most four endpoints, so the
  // twelve rows added next exceed that number and the second run meets the other way of reading.
  const auto few = answers();
  for (int i = 0; i < 12; ++i) entity("elsewhere-" + std::to_string(i), db::EntityKind::File, "image", {}, "ws0");
  EXPECT_EQ(answers(), few);
}

// A batch leaves most endpoints' existence to the inserts' foreign keys. An
// equal live link skips its insert, so a link naming a row that is gone
// (written while keys were not checked) is still refused as one by one.
TEST_F(LinkCommands, BatchRefusesAMissingEndpointThatAnEqualLinkHides) {
  {
    auto w = ws->lock_writer();
    // No entity is called "lost", so the insert below would fail with keys checked. SQLite holds
    // this setting per connection, so it is turned back on through the same writer; doing so does
    // not recheck rows already stored.
    ASSERT_TRUE((*w)->exec("PRAGMA foreign_keys = OFF"));
    ASSERT_TRUE((*w)->exec(std::string("INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, "
                                       "updatedAt) VALUES ('old', 'ws1', 'a', 'lost', 'cross-ref', '") +
                           NOW + "', '" + NOW + "')"));
    ASSERT_TRUE((*w)->exec("PRAGMA foreign_keys = ON"));
  }
  const std::string refusal =
      "workspace mismatch: fromId=a, toId=lost, workspaceId=ws1 (only 1/2 endpoints matched)";
  EXPECT_EQ(add(link("l1", "a", "lost")).error(), refusal);
  // The hidden missing endpoint comes last, then first, so its place in the batch must not matter.
  // In the third list c to x has no equal link, so its insert is really attempted.
  for (const auto& links : {json::array({link("l0", "a", "b"), link("l1", "a", "lost")}),
                            json::array({link("l1", "a", "lost"), link("l0", "a", "b")}),
                            json::array({link("l0", "a", "b"), link("l2", "c", "x")})}) {
    auto batch = call("db_create_links_many", {{"workspaceId", WS}, {"links", links}});
    EXPECT_FALSE(batch.ok) << links.dump();
    // The one row left is "old", planted above; l0 must not stay behind, even where it came before
    // the refused link.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link"), 1) << links.dump();
  }
  EXPECT_EQ(call("db_create_links_many", {{"workspaceId", WS}, {"links", {link("l0", "a", "b"), link("l1", "a", "lost")}}})
                .error(),
            refusal);
}

// With the cell emptied, any answer other than "no workspace open" must be settled before the
// database is needed. That holds for an unknown kind and for empty id lists, which answer 0 or an
// empty object.
TEST_F(LinkCommands, UnknownKindAnswersWithoutWorkspace) {
  *workspace->cell->lock() = nullptr;
  EXPECT_EQ(add(link("l1", "a", "b", "member_of")).error(), "unknown link kind: member_of");
  EXPECT_EQ(add(link("l1", "a", "b")).error(), "no workspace open");
  EXPECT_EQ(call("db_delete_links", {{"linkIds", json::array()}, {"now", NOW}}).value, 0);
  EXPECT_EQ(call("db_get_link_membership_for_entities", {{"ids", json::array()}}).value, json::object());
}

TEST_F(LinkCommands, DuplicatesAreSkippedAndIdClashFails) {
  auto l = link("l1", "a", "b");
  l["position"] = 4;
  auto first = add(l);
  ASSERT_TRUE(first.ok) << first.error();
  // The reply equals the link as sent, position 4 included, and has no deletedAt key.
  EXPECT_EQ(first.value, l);
  // A skip is a successful call with a null value, which is how callers tell it from an insert.
  EXPECT_TRUE(add(link("l2", "a", "b")).value.is_null());
  // Same id, other endpoints: a real failure, not a skip.
  auto clash = add(link("l1", "a", "c"));
  EXPECT_EQ(clash.error(), "workspace database operation failed");
  // A soft-deleted link no longer blocks a new one.
  ASSERT_EQ(call("db_delete_links", {{"linkIds", {"l1", "l1"}}, {"now", NOW}}).value, 1);
  // l1 was named twice in the deletion but counted once, as its second mention finds no live link
  // to delete.
  EXPECT_EQ(add(link("l3", "a", "b")).value["id"], "l3");
  // Both rows count here: l1, which is only marked deleted, and l3. The skipped l2 left none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE fromId = 'a' AND toId = 'b'"), 2);
}

TEST_F(LinkCommands, NewLinkRecordForms) {
  // The positional form takes all eight fields in a fixed order, with null standing for no
  // position; the reply then leaves the key out instead of returning null.
  auto as_array = json::array({"l1", WS, "a", "b", "cross-ref", nullptr, T0, T0});
  auto r = add(as_array);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_FALSE(r.value.contains("position"));
  for (json bad : {json::array({"l2", WS, "a", "c", "cross-ref", nullptr, T0}),
                   [] {
                     auto l = link("l2", "a", "c");
                     // JSON keeps 2.0 as a floating-point number, so it is refused although its
                     // value is whole.
                     l["position"] = 2.0;
                     return l;
                   }(),
                   [] {
                     auto l = link("l2", "a", "c");
                     l["position"] = "2";
                     return l;
                   }()}) {
    auto e = add(bad);
    EXPECT_FALSE(e.ok);
    EXPECT_NE(e.error().find("invalid args `link` for command `db_create_link`"), std::string::npos) << e.error();
  }
  EXPECT_NE(add(json::array({"l2", WS, "a", "c", "cross-ref", nullptr, T0})).error().find("struct NewLink with 8 elements"),
            std::string::npos);
}

TEST_F(LinkCommands, MembershipRules) {
  group("A", {"a", "b", "c"});
  container("B");
  // d lives in another folder than A's members.
  EXPECT_EQ(add(link("x", "d", "A", "member-of")).error(),
            "invalid link member folder: containerId=A, newFromId=d, newParentId=F2, existingParentId=F1 (member-of "
            "requires every live member to share parentId)");
  // A soft-deleted image has no folder.
  EXPECT_EQ(add(link("x", "gone", "A", "member-of")).error(),
            "invalid link member folder: containerId=A, newFromId=gone, newParentId=<null>, existingParentId=F1 "
            "(member-of requires every live member to share parentId)");
  // a is already in A, so this equal live link is skipped; it neither fails nor counts as a move.
  EXPECT_TRUE(add(link("again", "a", "A", "member-of")).value.is_null());
  // Moving a and b to B: A keeps c only and is removed.
  auto r = call("db_create_links_many",
                {{"workspaceId", WS}, {"links", {link("m1", "a", "B", "member-of"), link("m2", "b", "B", "member-of")}}});
  // An image has one live membership, so each new one takes the image out of A: three members
  // become two after m1 and one after m2, which is too few to keep the container.
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, json::parse(R"({"inserted":2,"skipped":0,"abandonedContainerIds":["A"]})"));
  EXPECT_FALSE(row_exists("A"));
  // The query has no deletedAt condition, so zero means A's links are gone as rows, not merely
  // marked deleted.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link WHERE toId = 'A'"), 0);
  EXPECT_EQ(live_links_to("B"), 2);
}

TEST_F(LinkCommands, BatchChecksAllBeforeWriting) {
  container("G");
  struct Case {
    json links;
    std::string error;
  };
  // Each list begins with at least one acceptable link, so an early write would show in the count.
  // The second list has two faults, and the wrong workspace of link 2 is reported before the bad
  // kind of link 3. In the fourth, F1 comes from link 1 of the same batch, so the folder rule must
  // see memberships that the batch itself adds.
  const std::vector<Case> cases = {
      {{link("1", "a", "b"), link("2", "a", "c"), link("3", "a", "other-ws-img")},
       "workspace mismatch: fromId=a, toId=other-ws-img, workspaceId=ws1 (only 1/2 endpoints matched)"},
      {{link("1", "a", "b"), link("2", "a", "c", "cross-ref", "ws2"), link("3", "a", "d", "bogus")},
       "workspace mismatch in batch: link 2 has workspaceId=ws2, batch is ws1"},
      {{link("1", "a", "G", "member-of"), link("2", "b", "G", "member-of"), link("3", "vid", "G", "member-of")},
       "invalid link endpoint kind: fromId=vid kind=file fileType=video (member-of requires kind=file fileType=image)"},
      {{link("1", "a", "G", "member-of"), link("2", "d", "G", "member-of")},
       "invalid link member folder: containerId=G, newFromId=d, newParentId=F2, existingParentId=F1 (member-of "
       "requires every live member to share parentId)"},
      // After a member-of link the kinds are read again, link by link.
      {{link("1", "a", "G", "member-of"), link("2", "b", "G", "derived-from")},
       "invalid link endpoint kind: toId=G kind=linkContainer (kind=derived-from disallows linkContainer endpoints)"},
      {{link("1", "a", "b"), link("2", "G", "c", "references")},
       "invalid link endpoint kind: fromId=G kind=linkContainer (kind=references disallows linkContainer endpoints)"},
  };
  for (const auto& c : cases) {
    auto r = call("db_create_links_many", {{"workspaceId", WS}, {"links", c.links}});
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM entity_link"), 0);
  }
  auto ok = call("db_create_links_many",
                 {{"workspaceId", WS}, {"links", {link("1", "a", "b"), link("2", "a", "b"), link("3", "b", "c")}}});
  // Link 2 repeats the pair and kind of link 1, so duplicates inside one batch are skipped just
  // like those already stored.
  EXPECT_EQ(ok.value, json::parse(R"({"inserted":2,"skipped":1,"abandonedContainerIds":[]})"));
  EXPECT_EQ(call("db_create_links_many", {{"workspaceId", WS}, {"links", json::array()}}).value,
            json::parse(R"({"inserted":0,"skipped":0,"abandonedContainerIds":[]})"));
}

// The batch reads its endpoints once, in id order, and inserts through one
// statement: the rows it leaves are those of the same links made one by one.
TEST_F(LinkCommands, BatchWritesTheRowsOfLinksMadeOneByOne) {
  container("G");
  image("e", "F1");
  auto at = [](json l, std::optional<std::int64_t> position) {
    if (position) l["position"] = *position;
    return l;
  };
  // Each list holds a skip: z2 repeats z1, x2 equals the p0 made beforehand, and the last list is
  // p0 itself, same id included, which is a skip and not an id clash.
  const std::vector<json> batches = {
      // Endpoints out of id order and repeated, a pair twice, positions and none.
      {at(link("z9", "d", "a"), 3), link("z1", "c", "b", "references"), link("z5", "a", "d"),
       link("z2", "c", "b", "references"), at(link("z3", "b", "c", "derived-from"), -1), link("z4", "gone", "a")},
      // Memberships first, then kinds read again link by link.
      {link("m1", "a", "G", "member-of"), link("m2", "b", "G", "member-of"), link("x1", "b", "a"),
       link("m3", "c", "G", "member-of"), link("x2", "a", "b"), link("x3", "e", "d", "placed-in-canvas")},
      // One link, and a link already made before the batch (json::array: a
      // single braced element is the element itself to clang).
      json::array({link("p0", "a", "b")}),
  };
  // Flattens the table to one text in rowid order. The rowid is part of it, so rows inserted in
  // another order would differ even with equal contents.
  auto table = [&] {
    auto r = ws->checkout_reader();
    // In SQL, joining text with NULL gives NULL, and group_concat leaves NULLs out. Without the
    // ifnull calls a row with no position or deletedAt would vanish from the text and could not be
    // compared.
    auto st = (*r)->prepare(
        "SELECT group_concat(rowid || '|' || id || '|' || workspaceId || '|' || fromId || '|' || toId || '|' || kind "
        "|| '|' || ifnull(position, '-') || '|' || createdAt || '|' || updatedAt || '|' || ifnull(deletedAt, '-'), "
        "';') FROM (SELECT rowid, * FROM entity_link ORDER BY rowid)");
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    auto t = st->get_optional_text(0);
    return t && *t ? std::string(**t) : std::string();
  };
  auto wipe = [&] {
    auto w = ws->lock_writer();
    ASSERT_TRUE((*w)->exec("DELETE FROM entity_link"));
  };
  for (const auto& batch : batches) {
    wipe();
    // p0 is made anew before both runs, so each starts from the same single row and the same next
    // rowid.
    ASSERT_TRUE(add(link("p0", "a", "b")).ok);
    auto many = call("db_create_links_many", {{"workspaceId", WS}, {"links", batch}});
    ASSERT_TRUE(many.ok) << many.error();
    const std::string by_batch = table();
    wipe();
    ASSERT_TRUE(add(link("p0", "a", "b")).ok);
    int inserted = 0, skipped = 0;
    for (const auto& l : batch) {
      auto one = add(l);
      ASSERT_TRUE(one.ok) << one.error();
      // The conditional picks which counter to raise: a null reply is a skip, anything else an
      // insert.
      ++(one.value.is_null() ? skipped : inserted);
    }
    EXPECT_EQ(by_batch, table()) << batch.dump();
    EXPECT_EQ(many.value["inserted"], inserted) << batch.dump();
    EXPECT_EQ(many.value["skipped"], skipped) << batch.dump();
  }
}

TEST_F(LinkCommands, DeletionDropsSparseGroups) {
  // A group is judged when it loses a member, not when it is made: G3 and G5 stand with one image
  // each. When b moves, G2 is left with a alone and goes, while G3 grows to two.
  group("G2", {"a", "b"});
  group("G3", {"c"});
  ASSERT_TRUE(add(link("G3-x", "b", "G3", "member-of")).ok);  // b moves: G2 gone
  EXPECT_FALSE(row_exists("G2"));
  group("G5", {"a"});
  // The link id is the one group() builds, the group and member joined by a dash. Deleting it
  // leaves G5 empty, so the container goes too.
  EXPECT_EQ(call("db_delete_links", {{"linkIds", {"G5-a"}}, {"now", NOW}}).value, 1);
  EXPECT_FALSE(row_exists("G5"));

  image("e", "F1");
  image("f", "F1");
  // c's move into H leaves G3 with b alone, so G3 is removed as well.
  group("H", {"a", "c", "e", "f"});
  EXPECT_FALSE(row_exists("G3"));  // c and b left, nothing kept it
  auto by = [&](json args) { return call("db_delete_links_by_endpoint", {{"args", args}}); };
  EXPECT_EQ(by({{"workspaceId", WS}, {"kind", "member-of"}, {"now", NOW}}).error(),
            "db_delete_links_by_endpoint: at least one of fromId/toId/fromIds/toIds is required");
  // Empty lists count as no endpoint given. Otherwise the call would name no endpoint at all and
  // still look like a valid request.
  EXPECT_EQ(by({{"workspaceId", WS}, {"fromIds", json::array()}, {"toIds", json::array()}, {"now", NOW}}).error(),
            "db_delete_links_by_endpoint: at least one of fromId/toId/fromIds/toIds is required");
  // Unlike creation, deletion takes an unknown kind as a filter that matches nothing, so it
  // answers 0 without an error.
  EXPECT_EQ(by({{"workspaceId", WS}, {"fromId", "a"}, {"kind", "nothing"}, {"now", NOW}}).value, 0);
  // The filters narrow each other: of the four links to H only those from a and c go. The two
  // left, from e and f, are just enough to keep H until the next deletion.
  EXPECT_EQ(by({{"workspaceId", WS}, {"toId", "H"}, {"kind", "member-of"}, {"fromIds", {"a", "c"}}, {"now", NOW}}).value,
            2);
  EXPECT_EQ(live_links_to("H"), 2);
  // The positional form needs all seven elements, with null for each filter not used; the
  // three-element list further down is refused.
  EXPECT_EQ(by(json::array({WS, nullptr, "H", nullptr, nullptr, nullptr, NOW})).value, 2);
  EXPECT_FALSE(row_exists("H"));
  EXPECT_NE(by(json::array({WS, nullptr, "H"})).error().find("struct DeleteLinksByEndpointArgs with 7 elements"),
            std::string::npos);
}

TEST_F(LinkCommands, QueriesAndOrdering) {
  container("G");
  auto member = [&](std::string id, std::string from, std::optional<int> pos, std::string created) {
    auto l = link(id, from, "G", "member-of");
    if (pos) l["position"] = *pos;
    l["createdAt"] = created;
    ASSERT_TRUE(add(l).ok);
  };
  image("e", "F1");
  member("p10", "a", 10, "2026-01-05T00:00:00.000Z");
  member("p2", "b", 2, "2026-01-04T00:00:00.000Z");
  member("n2", "c", std::nullopt, "2026-01-03T00:00:00.000Z");
  member("n1", "e", std::nullopt, "2026-01-02T00:00:00.000Z");
  ASSERT_TRUE(add(link("x1", "a", "d")).ok);
  ASSERT_TRUE(add(link("x2", "gone", "b")).ok);
  auto ids = [&](json args) {
    std::vector<std::string> out;
    auto r = call("db_get_links_for_entity", {{"args", args}});
    EXPECT_TRUE(r.ok) << r.error();
    for (auto& l : r.value) out.push_back(l["id"]);
    return out;
  };
  using V = std::vector<std::string>;
  // Positions sort as numbers, 2 before 10, where text order would put 10 first. Links without a
  // position follow, the earlier createdAt first: n1 precedes n2 although it was inserted after
  // it.
  EXPECT_EQ(ids({{"entityId", "G"}, {"kind", "member-of"}, {"direction", "to"}}), (V{"p2", "p10", "n1", "n2"}));
  EXPECT_EQ(ids({{"entityId", "a"}, {"direction", "from"}, {"kind", "member-of"}}), (V{"p10"}));
  EXPECT_EQ(ids({{"entityId", "b"}}), (V{"p2", "x2"}));
  // x2 drops out because its other end, "gone", is soft-deleted. Without endpointAlive the link is
  // still listed, and with no direction given both ends are searched.
  EXPECT_EQ(ids({{"entityId", "b"}, {"endpointAlive", true}}), (V{"p2"}));
  EXPECT_EQ(ids({{"entityId", "b"}, {"kind", "bogus"}}), V{});
  EXPECT_NE(call("db_get_links_for_entity", {{"args", {{"entityId", "b"}, {"direction", "up"}}}}).error().find("unknown variant"),
            std::string::npos);

  EXPECT_EQ(call("db_set_link_positions_many",
                 {{"args", {{"kind", "member-of"}, {"now", NOW}, {"containerId", "G"}, {"orderedFromIds", {"c", "a", "c"}}}}})
                .value,
            3);
  // Positions count from 0 and the last mention wins: c gets 0 and then 2, a gets 1, and the reply
  // of 3 counts both writes for c. p2 was not named and keeps 2, so it ties with n2 and the
  // earlier createdAt puts n2 first.
  EXPECT_EQ(ids({{"entityId", "G"}, {"direction", "to"}}), (V{"p10", "n2", "p2", "n1"}));
  // A null position clears the stored one and is a real change, so it answers true; an unknown
  // link id answers false without an error.
  EXPECT_EQ(call("db_set_link_position", {{"linkId", "n2"}, {"position", nullptr}, {"now", NOW}}).value, true);
  EXPECT_EQ(call("db_set_link_position", {{"linkId", "none"}, {"position", 1}, {"now", NOW}}).value, false);
  EXPECT_EQ(call("db_set_link_position", {{"linkId", "n2"}, {"position", 1.5}, {"now", NOW}}).ok, false);

  auto m = call("db_get_link_membership_for_entities", {{"ids", {"a", "a", "d", "G", "gone", "zzz"}}});
  // The repeated a gives one key. d shows that a cross-ref counts from either end, while G, only
  // the target of memberships, is left out like the unknown zzz: an id with neither flag gets no
  // entry.
  EXPECT_EQ(m.value, json::parse(R"({"a":{"hasMemberOf":true,"hasCrossRef":true},"d":{"hasMemberOf":false,"hasCrossRef":true},
                                     "gone":{"hasMemberOf":false,"hasCrossRef":true}})"));
}

// The ids travel as one JSON value: texts that need escaping come back as
// they were, and a list past the engine's limit on bound parameters answers.
TEST_F(LinkCommands, MembershipOfIdsThatNeedEscapingAndOfLongLists) {
  // The id holds a quote and a backslash followed by t, which would turn into a tab if the
  // backslash were not escaped on the way.
  image("q\"uo\\te", "F1");
  image("\u00fcn\u00ef", "F1");
  ASSERT_TRUE(add(link("x1", "q\"uo\\te", "\u00fcn\u00ef")).ok);
  std::vector<std::string> ids;
  // SQLite's usual limit is 32766 bound parameters in a statement, so 40000 ids could not be bound
  // one by one. The two real ids come last, so the list must be read to its end.
  for (int i = 0; i < 40000; ++i) ids.push_back("none-" + std::to_string(i));
  ids.push_back("q\"uo\\te");
  ids.push_back("\u00fcn\u00ef");
  auto m = call("db_get_link_membership_for_entities", {{"ids", ids}});
  ASSERT_TRUE(m.ok) << m.error();
  EXPECT_EQ(m.value, json::parse(R"({"q\"uo\\te":{"hasMemberOf":false,"hasCrossRef":true},
                                     "\u00fcn\u00ef":{"hasMemberOf":false,"hasCrossRef":true}})"));
}

// Deleting the entity a, with no link command called, must also end its membership: G is left with
// b alone and is removed.
TEST_F(LinkCommands, EntitySoftDeleteStillDissolvesThroughTheOnePath) {
  group("G", {"a", "b"});
  ASSERT_TRUE(call("db_soft_delete_many", {{"ids", {"a"}}}).ok);
  EXPECT_FALSE(row_exists("G"));
}

}  // namespace
}  // namespace lumora::test
