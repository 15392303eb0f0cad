/*
 * Tests the handling of workspace root folders in layers: comparing two paths, checking a proposed
 * set of folders, reading and writing the stored roots list, and the commands built on these. A
 * workspace takes its roots from its list, or from rootPath when it has none, and the first list
 * edit turns such a legacy row into a list. The lower layers run directly on a database, while the
 * commands go through a fixture with real folders on disk. The last test sends registrations at
 * the same time, to show that no list edit overwrites another.
 */
#include "db/commands/roots.hpp"

#include <nlohmann/json.hpp>

#include "db/commands/create.hpp"
#include "db/commands/workspace.hpp"
#include "support/command_fixture.hpp"

namespace lumora::db::commands {
namespace {

using nlohmann::json;
using test::insert_workspace;
using test::WorkspaceRow;

TEST(PathRelation, Table) {
  struct Case {
    const char* a;
    const char* b;
    PathRelation r;
  };
  // The relation says what the first path is to the second. A prefix counts only at a separator,
  // so "/art2" is not inside "/art", and letter case matters. "/" ends in its own separator and
  // still has to count as the ancestor of "/art".
  for (auto c : std::initializer_list<Case>{
           {"/art", "/art", PathRelation::Equal},
           {"/art", "/art/refs", PathRelation::Ancestor},
           {"/art/refs", "/art", PathRelation::Descendant},
           {"/art2", "/art", PathRelation::Disjoint},
           {"/art", "/Art", PathRelation::Disjoint},
           {"/", "/art", PathRelation::Ancestor},
           {"/art", "/", PathRelation::Descendant},
           {"/", "/", PathRelation::Equal},
           {"C:", "C:/photos", PathRelation::Ancestor},
       }) {
    EXPECT_EQ(path_relation(c.a, c.b), c.r) << c.a << " " << c.b;
  }
}

class PathSets : public ::testing::Test {
 protected:
  test::TempDir dir;
  WorkspaceDbHandle profile = WorkspaceDb::open(dir.path() / "save.sqlite").value();

  // Folds the result into one string: an error, "available", or the collision as JSON. The
  // arguments are the proposed roots, an optional data folder and the id of a workspace to leave
  // out.
  std::string check(std::vector<std::string> roots, std::optional<std::string> data = std::nullopt,
                    std::optional<std::string> exclude = std::nullopt) {
    auto r = profile->checkout_reader();
    auto c = check_path_set_available(**r, roots, data, exclude);
    if (!c) return "error " + c.error().display();
    if (!*c) return "available";
    // The ordered type keeps the keys in the order they were written, which the literal strings
    // below depend on; the plain json type would sort them.
    nlohmann::ordered_json j = **c;
    return j.dump();
  }
};

TEST_F(PathSets, ConflictsAndTieBreaks) {
  insert_workspace(*profile, {.id = "w1", .name = "One", .rootPath = "/art"});
  // The list replaces "/old" with "/music", and its entry with an empty path must not match
  // anything, or "/old" would not come out as available below.
  insert_workspace(*profile, {.id = "w2", .rootPath = "/old", .roots = R"([{"id":"w2","path":"/music"},{"id":"x","path":""}])"});
  // The path check falls back to rootPath when the list cannot be parsed, whereas
  // read_workspace_roots, tested further down, answers a broken list with an error.
  insert_workspace(*profile, {.id = "w3", .rootPath = "/pics", .roots = "not json"});
  insert_workspace(*profile, {.id = "w4", .rootPath = "/gone", .deleted = true});
  insert_workspace(*profile, {.id = "w5", .rootPath = "/docs", .dataPath = "/data/w5"});

  // The trailing separator here and the doubled ones in the next check are cleaned away before
  // comparing, and the conflict is reported with the stored path.
  EXPECT_EQ(check({"/art/"}), R"({"candidate":"rootPath","relation":"equal","conflictingPath":"/art","conflictingWorkspaceId":"w1","conflictingWorkspaceName":"One"})");
  EXPECT_EQ(check({"//art//refs"}), R"({"candidate":"rootPath","relation":"descendant","conflictingPath":"/art","conflictingWorkspaceId":"w1","conflictingWorkspaceName":"One"})");
  // Name NULL: the key is left out; roots list wins over rootPath.
  EXPECT_EQ(check({"/music/a"}), R"({"candidate":"rootPath","relation":"descendant","conflictingPath":"/music","conflictingWorkspaceId":"w2"})");
  EXPECT_EQ(check({"/old"}), "available");
  // Malformed roots: compared by rootPath.
  EXPECT_NE(check({"/pics"}).find("\"conflictingWorkspaceId\":\"w3\""), std::string::npos);
  EXPECT_EQ(check({"/gone"}), "available");  // soft-deleted workspace
  EXPECT_NE(check({"/data"}).find(R"("relation":"ancestor","conflictingPath":"/data/w5")"), std::string::npos);
  EXPECT_NE(check({"/"}).find(R"("relation":"ancestor")"), std::string::npos);  // "/" holds everything
  EXPECT_EQ(check({"/docs"}, std::nullopt, "w5"), "available");

  // Inside the proposed set.
  EXPECT_EQ(check({"/new", "/new/sub"}), R"({"candidate":"rootPath","relation":"descendant","conflictingPath":"/new"})");
  EXPECT_EQ(check({"/new"}, "/new/data"), R"({"candidate":"dataPath","relation":"descendant","conflictingPath":"/new"})");
  EXPECT_EQ(check({"/new"}, "/new/"), "available");  // data kept in the content folder
  // Another workspace is reported before a clash inside the set.
  EXPECT_NE(check({"/art/x"}, "/art/x/data").find("\"conflictingWorkspaceId\":\"w1\""), std::string::npos);
}

// A repoint leaves the workspace's own roots out of this check, so "/lib2" is free although it is
// root "r2". Overlap with the workspace's other roots is refused with a message of its own, as the
// repoint command test shows.
TEST_F(PathSets, RepointCheckLeavesOutOwnRootsButNotOwnDataFolder) {
  insert_workspace(*profile, {.id = "me", .rootPath = "/lib", .dataPath = "/store",
                              .roots = R"([{"id":"me","path":"/lib"},{"id":"r2","path":"/lib2"}])"});
  insert_workspace(*profile, {.id = "other", .rootPath = "/other"});
  auto c = [&](const std::string& root) {
    auto r = check_repoint_root_conflicts(*profile, root, "me", std::string("/store"));
    if (!*r) return std::string("available");
    nlohmann::ordered_json j = **r;
    return j.dump();
  };
  EXPECT_EQ(c("/lib2"), "available");
  // The candidate is named "dataPath", but the relation describes the new root: "/store/x" lies
  // below the data folder "/store".
  EXPECT_EQ(c("/store/x"), R"({"candidate":"dataPath","relation":"descendant","conflictingPath":"/store"})");
  EXPECT_NE(c("/other"), "available");
}

TEST_F(PathSets, PurgeOfTrashedTwinsKeepsTheUpdatedRow) {
  auto ws = WorkspaceDb::open(dir.path() / "ws.sqlite").value();
  // All rows share workspace, path, name and kind, so only the root, the trashed mark and the id
  // decide which one the purge takes.
  auto row = [](std::string id, std::optional<std::string> root, bool trashed) {
    Entity e = test::minimal_entity(std::move(id));
    e.workspaceId = "W";
    e.path = "/";
    e.name = "a.jpg";
    e.rootId = root;
    if (trashed) e.deletedAt = "2026-01-05T00:00:00.000Z";
    return e;
  };
  test::insert_entity(*ws, row("live", "W", false));
  test::insert_entity(*ws, row("t1", "W", true));
  test::insert_entity(*ws, row("t2", "R", true));
  test::insert_entity(*ws, row("self", "W", true));
  {
    auto w = ws->lock_writer();
    ASSERT_TRUE((*w)->exec("UPDATE entities SET rootId = NULL WHERE id = 't1'"));
    // The root argument equals the workspace id, which makes it the legacy root, so the NULL of
    // "t1" matches. "self" fits every condition and is kept only because its id is passed last;
    // "t2" is in another root and "live" is not trashed.
    auto n = purge_deleted_path_twin(**w, "W", "W", "/", "a.jpg", EntityKind::File, std::string("self"));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);  // t1 (NULL root counts as the legacy root); not self, not t2, not live
  }
  auto r = ws->checkout_reader();
  auto st = (*r)->prepare("SELECT group_concat(id, ',') FROM (SELECT id FROM entities ORDER BY id)");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->get_text(0), "live,self,t2");
}

TEST(RootsList, ReadingAndWriting) {
  test::TempDir dir;
  auto profile = WorkspaceDb::open(dir.path() / "save.sqlite").value();
  // Gives the list as JSON text with the alias always present, so one comparison covers ids,
  // paths, aliases and order.
  auto read = [&](const std::string& id) -> std::string {
    auto r = read_workspace_roots(*profile, id);
    if (!r) return "error " + r.error().display();
    return roots_to_json(*r);
  };
  insert_workspace(*profile, {.id = "legacy", .rootPath = "/pics"});
  insert_workspace(*profile, {.id = "empty", .rootPath = "/pics2", .roots = "[]"});
  insert_workspace(*profile, {.id = "blank", .rootPath = "/pics3", .roots = "  "});
  insert_workspace(*profile, {.id = "none"});
  insert_workspace(*profile, {.id = "bad", .rootPath = "/x", .roots = "{oops"});
  insert_workspace(*profile, {.id = "nopath", .rootPath = "/x", .roots = R"([{"id":"a"}])"});
  insert_workspace(*profile, {.id = "dup", .rootPath = "/x", .roots = R"([{"id":"a","path":"/p","id":"b"}])"});
  // Entries may be objects, where unknown keys are ignored, or arrays read by position as id, path
  // and an optional alias.
  insert_workspace(*profile, {.id = "full", .rootPath = "/x",
                              .roots = R"([{"id":"full","path":"/x","extra":1},["r2","/y","Y"],["r3","/z"]])"});
  // With no list, an empty list or only blanks in the column, a single entry is made up from
  // rootPath, with the workspace's own id as the root id. With no rootPath either, or no such
  // workspace, the list is empty.
  EXPECT_EQ(read("legacy"), R"([{"id":"legacy","path":"/pics","alias":null}])");
  EXPECT_EQ(read("empty"), R"([{"id":"empty","path":"/pics2","alias":null}])");
  EXPECT_EQ(read("blank"), R"([{"id":"blank","path":"/pics3","alias":null}])");
  EXPECT_EQ(read("none"), "[]");
  EXPECT_EQ(read("missing"), "[]");
  // The opening brace alone shows that the value is not a list, so the error names column 1 and
  // the broken text behind it is never reported.
  EXPECT_EQ(read("bad"), "error invalid roots JSON: invalid type: map, expected a sequence at line 1 column 1");
  // Column 11 is the closing brace of the entry, the point at which it is certain that no path
  // will follow.
  EXPECT_EQ(read("nopath"), "error invalid roots JSON: missing field `path` at line 1 column 11");
  // rfind with position 0 is a prefix test, so the position at the end of the message is left
  // open.
  EXPECT_EQ(read("dup").rfind("error invalid roots JSON: duplicate field `id`", 0), 0u);
  EXPECT_EQ(read("full"),
            R"([{"id":"full","path":"/x","alias":null},{"id":"r2","path":"/y","alias":"Y"},{"id":"r3","path":"/z","alias":null}])");

  // A non-empty list sets rootPath; an empty one leaves it.
  ASSERT_TRUE(write_workspace_roots(*profile, "legacy", {{"legacy", "/moved", "M"}}));
  EXPECT_EQ(read("legacy"), R"([{"id":"legacy","path":"/moved","alias":"M"}])");
  // The emptied list makes the next read fall back to rootPath, which the write before had set to
  // "/moved". The alias is gone because it was held only in the list.
  ASSERT_TRUE(write_workspace_roots(*profile, "legacy", {}));
  EXPECT_EQ(read("legacy"), R"([{"id":"legacy","path":"/moved","alias":null}])");
  // Writing to an id that has no row counts as success.
  EXPECT_TRUE(write_workspace_roots(*profile, "missing", {{"a", "/a", std::nullopt}}));
  EXPECT_EQ(normalize_alias(std::string("  Mine ")), "Mine");
  // An alias of nothing but blanks becomes no alias, not an empty string.
  EXPECT_EQ(normalize_alias(std::string(" \t")), std::nullopt);
}

// The profile pointer is borrowed: the database belongs to the command fixture, which is declared
// after the folder and so is destroyed before it.
class RootCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandFixture fx;
  db::WorkspaceDb* profile = nullptr;
  std::filesystem::path content, data, other;

  void SetUp() override {
    profile = &fx.open_profile(dir.path() / "app" / "save.sqlite");
    content = dir.path() / "content";
    data = dir.path() / "data";
    other = dir.path() / "extra";
    // The register command refuses a folder that does not exist, so the folders have to be on
    // disk. "sub" is there to be a real folder inside an existing root.
    for (auto& p : {content, data, other, content / "sub"}) std::filesystem::create_directories(p);
    // The state starts as "done" so that the move to "scanning" can be seen.
    insert_workspace(*profile, {.id = "W", .name = "Lib", .rootPath = content.string(), .dataPath = data.string(),
                                .pipelineState = "done"});
    // This workspace has no data folder, which is what bars it from a second root.
    insert_workspace(*profile, {.id = "plain", .rootPath = (dir.path() / "plain").string()});
  }

  std::string state_of(const std::string& id) {
    auto s = read_pipeline_state(*profile, id);
    return *s ? std::string(pipeline::pipeline_state_text(**s)) : "absent";
  }
};

TEST_F(RootCommands, RegisterAppendsAndMovesTheStateToScanning) {
  auto r = fx.call("db_register_workspace_root",
                   {{"workspaceId", "W"}, {"path", (other / "." / "").string()}, {"alias", "  Extra "}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["path"], std::filesystem::canonical(other).string());
  EXPECT_EQ(r.value["alias"], "Extra");
  EXPECT_EQ(r.value["id"].get<std::string>().size(), 36u);
  // In the 8-4-4-4-12 text form of a UUID, index 14 is the first digit of the third group (8 + 1 +
  // 4 + 1), which holds the version, here 4.
  EXPECT_EQ(r.value["id"].get<std::string>()[14], '4');
  auto list = read_workspace_roots(*profile, "W").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (RootEntry{"W", content.string(), std::nullopt}));  // legacy row converted
  EXPECT_EQ(state_of("W"), "scanning");

  struct Case {
    json args;
    std::string error;
  };
  // The cases also show the order of the checks. "plain" asks for a folder that "W" already holds,
  // yet hears about its missing data folder. "x" would lie inside the data folder, but it does not
  // exist and that is reported first. The data folder itself counts as an overlap.
  for (const auto& c : std::vector<Case>{
           {{{"workspaceId", "plain"}, {"path", other.string()}},
            "Multiple root folders require a custom data folder — move this workspace's data folder out of its content "
            "folder first."},
           {{{"workspaceId", "W"}, {"path", (content / "sub").string()}},
            "That folder overlaps an existing workspace or root folder: " + content.string()},
           {{{"workspaceId", "W"}, {"path", (data / "x").string()}},
            "The selected folder does not exist or is not a directory"},
           {{{"workspaceId", "W"}, {"path", data.string()}},
            "That folder overlaps an existing workspace or root folder: " + data.string()},
       }) {
    auto res = fx.call("db_register_workspace_root", c.args);
    EXPECT_FALSE(res.ok) << c.args.dump();
    EXPECT_EQ(res.error(), c.error) << c.args.dump();
  }
}

TEST_F(RootCommands, RepointAndAlias) {
  auto reg = fx.call("db_register_workspace_root", {{"workspaceId", "W"}, {"path", other.string()}});
  ASSERT_TRUE(reg.ok) << reg.error();
  const std::string r2 = reg.value["id"];

  // Repointing a root to the folder it already has is accepted, so a root does not collide with
  // itself.
  auto same = fx.call("db_repoint_workspace_root", {{"workspaceId", "W"}, {"rootId", r2}, {"newPath", other.string()}});
  EXPECT_TRUE(same.ok) << same.error();
  // The folder lies in the workspace's other root, and the message differs from the one given for
  // a clash on registering.
  auto inside = fx.call("db_repoint_workspace_root",
                        {{"workspaceId", "W"}, {"rootId", r2}, {"newPath", (content / "sub").string()}});
  EXPECT_EQ(inside.error(), "That folder overlaps another root folder of this workspace");
  auto unknown = fx.call("db_repoint_workspace_root", {{"workspaceId", "W"}, {"rootId", "nope"}, {"newPath", other.string()}});
  EXPECT_EQ(unknown.error(), "root not found");

  auto moved = dir.path() / "moved";
  std::filesystem::create_directories(moved);
  // "W" is the id of the primary root, made when the legacy row was converted. Moving it changes
  // the first list entry and the stored rootPath together, so the two stay in step.
  auto first = fx.call("db_repoint_workspace_root", {{"workspaceId", "W"}, {"rootId", "W"}, {"newPath", moved.string()}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value[0]["path"], moved.string());
  EXPECT_EQ(read_workspace_root_path(*profile, "W").value(), moved.string());

  auto alias = fx.call("db_set_workspace_root_alias", {{"workspaceId", "W"}, {"rootId", r2}, {"alias", " Two "}});
  ASSERT_TRUE(alias.ok);
  EXPECT_EQ(alias.value[1]["alias"], "Two");
  // A null alias removes the name, and the entry then carries an explicit null.
  auto cleared = fx.call("db_set_workspace_root_alias", {{"workspaceId", "W"}, {"rootId", r2}, {"alias", nullptr}});
  EXPECT_TRUE(cleared.value[1]["alias"].is_null());
  // Naming a legacy workspace's primary root converts its row.
  auto legacy = fx.call("db_set_workspace_root_alias", {{"workspaceId", "plain"}, {"rootId", "plain"}, {"alias", "P"}});
  ASSERT_TRUE(legacy.ok);
  // Parsing and dumping the expected text puts its keys in the same sorted order as the answer, so
  // the order written here does not matter.
  EXPECT_EQ(legacy.value.dump(), json::parse(R"([{"id":"plain","path":")" + (dir.path() / "plain").string() +
                                             R"(","alias":"P"}])").dump());
}

TEST_F(RootCommands, NoProfileOpen) {
  *fx.profile->cell->lock() = nullptr;
  // Workspace "W" is still in the database file; the call fails only because the state's cell was
  // emptied.
  EXPECT_EQ(fx.call("db_set_workspace_root_alias", {{"workspaceId", "W"}, {"rootId", "W"}}).error(),
            "no profile db open");
}

// Every list edit goes through one lock: concurrent registrations all land.
TEST_F(RootCommands, ConcurrentRegistrationsKeepEveryRoot) {
  std::vector<std::filesystem::path> folders;
  // The folders are siblings, so no registration can be refused for overlapping another, and a
  // missing root would mean a lost update.
  for (int i = 0; i < 8; ++i) {
    folders.push_back(dir.path() / ("r" + std::to_string(i)));
    std::filesystem::create_directories(folders.back());
  }
  // Sized once and not resized afterwards, because each callback reaches its promise through a
  // reference to this vector and an index.
  std::vector<std::promise<dispatch::Answer>> answers(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // The index is captured by value: the callback may run after the loop has moved on.
    dispatch::CommandRequest req{"db_register_workspace_root", json{{"workspaceId", "W"}, {"path", folders[i].string()}},
                                 "main", [&answers, i](dispatch::Answer a) { answers[i].set_value(std::move(a)); }};
    ASSERT_TRUE(fx.dispatcher.dispatch(req));
  }
  // Waits for every answer before the list is read, and keeps the promises alive until the
  // callbacks have set them.
  for (auto& a : answers) EXPECT_TRUE(a.get_future().get().ok);
  // The extra one is the legacy root "W", which the first registration to run puts into the list
  // ahead of its own: 8 + 1 = 9.
  EXPECT_EQ(read_workspace_roots(*profile, "W").value().size(), folders.size() + 1);
}

}  // namespace
}  // namespace lumora::db::commands
