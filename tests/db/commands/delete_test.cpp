/*
 * Tests soft delete, restore and hard delete by command name, and what they do to links, link
 * groups and the full-text index. The list commands work on the open workspace in one transaction,
 * and soft delete of a list also trashes links and dissolves groups. The one-id commands touch
 * just the row, try the workspace first and go on to the profile database if nothing changed
 * there. The fixture therefore opens both databases and collects the error lines of the delete log
 * target.
 */
#include "db/commands/delete.hpp"

#include <gtest/gtest.h>

#include "db/commands/write_fixture.hpp"
#include "base/log.hpp"

namespace lumora::db::commands {
namespace delete_test {

using nlohmann::json;
using test::WriteFixture;

constexpr const char* OLD_STAMP = "2026-01-02T00:00:00.000Z";
// A fixed past stamp, so that a row trashed again by a command can be told from one left alone.
constexpr const char* TRASHED = "2026-01-05T00:00:00.000Z";

// Adds a profile database and a log sink to the shared write fixture, which supplies the
// workspace.
struct Delete : WriteFixture {
  std::vector<std::string> errors;
  db::WorkspaceDbHandle profile;

  void SetUp() override {
    log::set_test_sink([this](log::Level level, std::string_view target, std::string_view msg) {
      if (level == log::Level::Error && target == DELETE_TARGET) errors.emplace_back(msg);
    });
    profile = db::WorkspaceDb::open(dir.path() / "save.sqlite").value();
    *fx.profile->cell->lock() = profile;
  }
  // The sink captures this object, so it is taken out before the fixture goes away. The base
  // method is hidden by the override and has to be called by hand.
  void TearDown() override {
    log::set_test_sink(nullptr);
    WriteFixture::TearDown();
  }

  // A group is a linkContainer row with one link from each member to it. The link id comes from
  // the member alone ("m-a"), so within a test a member can be in one group.
  void group(const std::string& id, std::initializer_list<std::string> members) {
    put(row(id, db::EntityKind::LinkContainer));
    for (const auto& m : members) link("m-" + m, m, id);
  }
  json soft_many(json ids) { return ok("db_soft_delete_many", {{"ids", std::move(ids)}}); }
  // Answers "<null>" for a live row. Without a second argument it reads the workspace.
  std::string deleted(const std::string& id, db::WorkspaceDb* on = nullptr) { return col("deletedAt", id, on); }
};

TEST_F(Delete, SoftDeleteOfAnEmptyListRunsNothing) {
  put_rows({"a"});
  EXPECT_EQ(soft_many(json::array()), 0);
  EXPECT_EQ(deleted("a"), "<null>");
}

TEST_F(Delete, SoftDeleteActsOnTheNamedRowsAlone) {
  put(row("folder", db::EntityKind::Directory));
  auto child = row("child");
  child.parentId = "folder";
  put(child);
  // The answer is 1 although the folder has a child: soft delete does not walk down the tree.
  EXPECT_EQ(soft_many({"folder"}), 1);
  EXPECT_NE(deleted("folder"), "<null>");
  // Both columns get the same stamp, so the time of the deletion can also be read from updatedAt.
  EXPECT_EQ(col("updatedAt", "folder"), deleted("folder"));
  EXPECT_EQ(deleted("child"), "<null>");
}

TEST_F(Delete, SoftDeletingOneOfTwoMembersDissolvesTheGroup) {
  put_rows({"a", "b"});
  group("g", {"a", "b"});
  // One live member is left, which is too few for a group, so the container row is removed for
  // good and not just trashed.
  EXPECT_EQ(soft_many({"a"}), 1);
  EXPECT_FALSE(exists("g"));  // its link rows, just trashed or not, go with it
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_link"), 0);
  EXPECT_EQ(deleted("b"), "<null>");

  // Restore brings back the row alone. The group and its links no longer exist and are not
  // rebuilt.
  EXPECT_EQ(ok("db_restore_many", {{"ids", {"a"}}}), 1);
  EXPECT_EQ(deleted("a"), "<null>");
  EXPECT_FALSE(exists("g"));
}

TEST_F(Delete, AGroupKeepsTwoLiveMembers) {
  put_rows({"a", "b", "c"});
  group("g", {"a", "b", "c"});
  // Two live members remain, so the group stays and just the link of a is trashed.
  EXPECT_EQ(soft_many({"a"}), 1);
  EXPECT_NE(link_deleted("m-a"), "<null>");
  EXPECT_TRUE(exists("g"));
  EXPECT_EQ(link_deleted("m-b"), "<null>");
  EXPECT_EQ(link_deleted("m-c"), "<null>");
}

// Direction decides. A link is trashed with the row it starts from, and one that merely points at
// a trashed row stays live.
TEST_F(Delete, OnlyTheLinksLeavingTheRowsAreTrashed) {
  put_rows({"img", "copy", "source", "other"});
  put(row("canvas"));
  exec("UPDATE entities SET fileType = 'canvas' WHERE id = 'canvas'");
  // Three members, so that the group still has two live ones after img is trashed and its survival
  // says something.
  group("g", {"img", "other", "source"});
  link("place-img", "img", "canvas", "placed-in-canvas");
  link("place-other", "other", "canvas", "placed-in-canvas");
  link("derived-img", "img", "source", "derived-from");
  link("derived-copy", "copy", "img", "derived-from");

  // Both placements point at the canvas, so trashing the canvas leaves them live.
  EXPECT_EQ(soft_many({"canvas"}), 1);
  EXPECT_EQ(link_deleted("place-img"), "<null>");
  EXPECT_EQ(link_deleted("place-other"), "<null>");

  EXPECT_EQ(soft_many({"img"}), 1);
  // The links carry the same stamp as their row, not one of their own.
  for (const char* l : {"m-img", "place-img", "derived-img"}) EXPECT_EQ(link_deleted(l), deleted("img")) << l;
  for (const char* l : {"derived-copy", "place-other", "m-other", "m-source"}) EXPECT_EQ(link_deleted(l), "<null>") << l;
  EXPECT_TRUE(exists("g"));
  EXPECT_TRUE(exists("source"));  // a target that is no group is left alone
}

// Unlike the list command, the one-id command has no link or group step, even though one live
// member is left.
TEST_F(Delete, SoftDeleteOfOneIdLeavesLinksAndGroups) {
  put_rows({"a", "b"});
  group("g", {"a", "b"});
  EXPECT_TRUE(ok("db_soft_delete_one", {{"id", "a"}}).is_null());
  EXPECT_NE(deleted("a"), "<null>");
  EXPECT_EQ(link_deleted("m-a"), "<null>");
  EXPECT_TRUE(exists("g"));
}

TEST_F(Delete, RepeatsAndTrashedRowsAreCountedAndRestamped) {
  put_rows({"a"});
  auto old = row("old");
  old.deletedAt = TRASHED;
  put(old);
  // Matches are counted per mention, not per row: a twice, old once, missing not at all, which
  // makes 3. The row that was already trashed gets a new stamp, shared with the rest of the call.
  EXPECT_EQ(soft_many({"a", "a", "old", "missing"}), 3);
  EXPECT_NE(deleted("old"), TRASHED);
  EXPECT_EQ(deleted("old"), deleted("a"));
}

TEST_F(Delete, ListsLongerThanOneStatementCanBindAreSplit) {
  put_rows({"first", "last", "f2", "l2"});
  group("g1", {"first", "f2"});
  group("g2", {"last", "l2"});
  // 40002 ids are more than SQLite's default limit of 32766 bound values per statement. The real
  // ids stand at both ends, so they land in different statements, and the loss of both groups
  // shows that the link and group steps cover the whole list.
  json ids = json::array();
  ids.push_back("first");
  for (int i = 0; i < 40000; ++i) ids.push_back("none-" + std::to_string(i));
  ids.push_back("last");
  EXPECT_EQ(soft_many(ids), 2);
  EXPECT_NE(deleted("last"), "<null>");
  EXPECT_FALSE(exists("g1"));
  EXPECT_FALSE(exists("g2"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_link"), 0);
}

TEST_F(Delete, AFailingGroupStepLeavesEveryRowAndLinkAsItWas) {
  put_rows({"a", "b", "c"});
  group("g", {"a", "b"});
  // The trigger blocks the removal of the group, which comes after the rows and links were
  // updated. Row c has no part in the group, yet it must come back too, since the call is one
  // transaction.
  fail_when("BEFORE DELETE", "OLD.kind = 'linkContainer'");
  EXPECT_EQ(fails("db_soft_delete_many", {{"ids", {"c", "a"}}}), "workspace database operation failed");
  EXPECT_EQ(deleted("a"), "<null>");
  EXPECT_EQ(deleted("c"), "<null>");
  EXPECT_EQ(link_deleted("m-a"), "<null>");
  EXPECT_EQ(link_deleted("m-b"), "<null>");
  EXPECT_TRUE(exists("g"));
}

// The list commands set the full-text update trigger aside for their row
// updates; it is back, word for word, after every call, failed ones too.
TEST_F(Delete, TheFullTextUpdateTriggerIsBackAfterEveryListCall) {
  const std::string trigger = "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'entities_au'";
  const std::string before = text(trigger);
  // If the trigger were absent from the start, comparing before with after would pass without
  // proving a thing.
  ASSERT_NE(before, "<none>");
  put_rows({"a", "b"});
  // The passing round comes first because the blocking trigger stays in place once it is made. It
  // stops at b, after the command has already set the full-text trigger aside.
  for (bool failing : {false, true}) {
    if (failing) fail_when("BEFORE UPDATE", "OLD.id = 'b'");
    for (const char* command : {"db_soft_delete_many", "db_restore_many"}) {
      const json args = {{"ids", {"a", "b"}}};
      if (failing) EXPECT_EQ(fails(command, args), "workspace database operation failed") << command;
      else ok(command, args);
      EXPECT_EQ(text(trigger), before) << command << (failing ? " failing" : "");
    }
  }
  // Equal text alone does not show that the trigger fires, so a plain update must also reach the
  // index. Row a is not held up by the blocking trigger.
  exec("UPDATE entities SET name = 'skyline' WHERE id = 'a'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH 'skyline'"), 1);
}

// A restore that would put a second live row of the same kind in the same place is skipped without
// an error. The other ids of the list are still handled.
TEST_F(Delete, RestoreIsBlockedByALiveTwinOfTheSameKindAndPlace) {
  auto place = [&](std::string id, db::EntityKind kind, bool trashed) {
    auto e = row(std::move(id), kind);
    e.path = "/p";
    e.name = "n";
    e.rootId = "r";
    if (trashed) e.deletedAt = TRASHED;
    put(e);
  };
  place("twin-live", db::EntityKind::File, false);
  place("twin-trashed", db::EntityKind::File, true);
  place("dir-trashed", db::EntityKind::Directory, true);  // another kind is no twin
  auto tag_live = row("tag-live", db::EntityKind::Tag);
  tag_live.name = "sky";
  put(tag_live);
  // Tags are compared as well: this copy differs from the live tag in id and deletedAt, and shares
  // its name.
  auto tag_trashed = tag_live;
  tag_trashed.id = "tag-trashed";
  tag_trashed.deletedAt = TRASHED;
  put(tag_trashed);
  put_rows({"live"});

  // Two of four ids change: dir-trashed, whose kind differs from the live twin's, and live, which
  // is stamped again although it was not trashed.
  EXPECT_EQ(ok("db_restore_many", {{"ids", {"twin-trashed", "dir-trashed", "tag-trashed", "live"}}}), 2);
  EXPECT_EQ(deleted("twin-trashed"), TRASHED);
  EXPECT_EQ(deleted("tag-trashed"), TRASHED);
  EXPECT_EQ(deleted("dir-trashed"), "<null>");
  EXPECT_NE(col("updatedAt", "live"), OLD_STAMP);
  EXPECT_EQ(col("updatedAt", "live"), col("updatedAt", "dir-trashed"));
}

TEST_F(Delete, OneIdCommandsFallBackToTheProfileDatabase) {
  auto user = test::minimal_entity("u1", db::EntityKind::User);
  // The user starts out trashed, so the restore has something to change. The id exists in the
  // profile alone, and so the workspace step changes no row and the command moves on.
  user.deletedAt = TRASHED;
  put(user, profile.get());
  EXPECT_TRUE(ok("db_restore_one", {{"id", "u1"}}).is_null());
  EXPECT_EQ(deleted("u1", profile.get()), "<null>");
  EXPECT_TRUE(ok("db_soft_delete_one", {{"id", "u1"}}).is_null());
  EXPECT_NE(deleted("u1", profile.get()), "<null>");
  EXPECT_TRUE(ok("db_hard_delete_one", {{"id", "u1"}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities", profile.get()), 0);
}

// The same id is in both databases. Once the workspace has changed a row the profile must not be
// touched, or one call would delete two unrelated rows.
TEST_F(Delete, OneIdCommandsStopAtTheWorkspaceWhenItChangedARow) {
  put_rows({"same"});
  put(test::minimal_entity("same", db::EntityKind::User), profile.get());
  EXPECT_TRUE(ok("db_soft_delete_one", {{"id", "same"}}).is_null());
  EXPECT_NE(deleted("same"), "<null>");
  EXPECT_EQ(deleted("same", profile.get()), "<null>");
  EXPECT_TRUE(ok("db_hard_delete_one", {{"id", "same"}}).is_null());
  EXPECT_FALSE(exists("same"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities", profile.get()), 1);
}

// The one-id commands answer null whether or not a row was found, even with both databases closed.
// The list command needs a workspace and says so.
TEST_F(Delete, OneIdCommandsAnswerNullWithNothingOpen) {
  EXPECT_TRUE(ok("db_soft_delete_one", {{"id", "unknown"}}).is_null());
  close_workspace();
  *fx.profile->cell->lock() = nullptr;
  for (const char* c : {"db_soft_delete_one", "db_restore_one", "db_hard_delete_one"})
    EXPECT_TRUE(ok(c, {{"id", "unknown"}}).is_null()) << c;
  EXPECT_EQ(fails("db_soft_delete_many", {{"ids", {"a"}}}), "no workspace open");
}

TEST_F(Delete, OneIdFailuresAnswerTheirOwnTextsAndLogTheDatabase) {
  // Poisoning the writer makes the workspace step fail in all three commands. The caller gets a
  // short fixed text, while the log line names the command and the database.
  ws->lock_writer()->poison();
  struct Case {
    const char* command;
    const char* answer;
  } cases[] = {{"db_soft_delete_one", "soft delete failed"},
               {"db_restore_one", "restore failed"},
               {"db_hard_delete_one", "hard delete failed"}};
  for (const auto& c : cases) {
    errors.clear();
    EXPECT_EQ(fails(c.command, {{"id", "a"}}), c.answer);
    // One line per call: the failure ends the command and no second error is logged for the
    // profile.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(std::string("[") + c.command + " workspace] ", 0), 0u) << errors[0];
  }
  ws.reset();  // the poisoned writer cannot run the closing check
}

TEST_F(Delete, APoisonedStateAnswersBeforeAnyDatabase) {
  // Here the lock around the workspace handle is poisoned, not the writer behind it. The commands
  // stop before they reach a database, so the answer is the general lock text and nothing is
  // logged.
  fx.workspace->cell->lock().poison();
  EXPECT_EQ(fails("db_soft_delete_one", {{"id", "a"}}), "db lock poisoned");
  EXPECT_EQ(fails("db_soft_delete_many", {{"ids", {"a"}}}), "db lock poisoned");
  EXPECT_TRUE(errors.empty());
  fx.workspace->cell->clear_poison();
}

TEST_F(Delete, HardDeleteLeavesLinksAndEmbeddingsToTheSchema) {
  put(row("folder", db::EntityKind::Directory));
  auto img = row("img");
  img.parentId = "folder";
  put(img);
  auto child = row("child");
  child.parentId = "folder";
  put(child);
  put_rows({"canvas", "peer"});
  group("g", {"img", "peer"});
  link("place", "img", "canvas", "placed-in-canvas");
  link("old", "img", "canvas", "cross-ref");
  // A link that is already trashed has to go with the row as well, not just the live ones.
  exec("UPDATE entity_link SET deletedAt = 'x' WHERE id = 'old'");
  exec("INSERT INTO entity_embedding (entityId, model, dim, scale, vector, updatedAt) VALUES ('img', 'm', 1, 1.0, "
       "x'00', 't')");

  // The repeated img finds no row the second time, so the count is 2, unlike soft delete, where a
  // repeat counts again.
  EXPECT_EQ(ok("db_hard_delete_many", {{"ids", {"img", "folder", "img", "missing"}}}), 2);
  EXPECT_FALSE(exists("img"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_link WHERE fromId = 'img' OR toId = 'img'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_embedding"), 0);
  // Hard delete does not dissolve groups: g stays with peer as its one member.
  EXPECT_TRUE(exists("g"));
  EXPECT_EQ(link_deleted("m-peer"), "<null>");
  // The child keeps the id of the deleted folder; parentId is neither cleared nor followed.
  EXPECT_EQ(col("parentId", "child"), "folder");
}

}  // namespace delete_test
}  // namespace lumora::db::commands
