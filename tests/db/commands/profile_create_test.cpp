/*
 * Calls the profile database's create commands and the workspace path check, and judges them by
 * the JSON answer, the stored rows and the logged warnings. A new workspace whose folders overlap
 * others is answered with null and a warning, not with an error, while the check command returns
 * the details of the collision. The database stays closed until a test calls open(), which has to
 * come before any seeding.
 */
#include "db/commands/profile_create.hpp"

#include <gtest/gtest.h>

#include "db/commands/create_fixture.hpp"

namespace lumora::db::commands {
namespace {

using json = nlohmann::json;
using test::entity_json;

// Opening is a separate step so that a test can also run the commands with no profile open.
struct ProfileCreate : test::CreateFixture {
  void open() { open_profile(); }
  // Two live workspaces and a trashed one, as the path-check cases see them.
  void seed_workspaces() {
    // "A" has a name and a data folder and "B" has neither, so the cases below can show both full
    // collisions and ones without a name.
    test::insert_workspace(*profile, {.id = "A", .name = "Alpha", .rootPath = "/data/Photos", .dataPath = "/data/alpha-data"});
    // The roots list wins over rootPath; the list's other keys are ignored.
    test::insert_workspace(*profile,
                           {.id = "B", .rootPath = "/ignored", .roots = R"([{"id":"r1","path":"/lib/2024","alias":null}])"});
    test::insert_workspace(*profile, {.id = "C", .name = "Gone", .rootPath = "/trash", .deleted = true});
  }
};

TEST_F(ProfileCreate, KindIsCheckedBeforeTheDatabase) {
  // No profile open: the kind text still comes first.
  auto r = fx.call("db_create_one_user", {{"entity", entity_json("w", "workspace")}});
  EXPECT_EQ(r.error(), "expected kind User, got Workspace");
  r = fx.call("db_create_one_workspace", {{"entity", entity_json("u", "user")}});
  EXPECT_EQ(r.error(), "expected kind Workspace, got User");
  // The kind is right this time, so the call gets past that check and reports the closed database.
  // The two calls above fail on the kind although the database is closed as well.
  EXPECT_EQ(fx.call("db_create_one_user", {{"entity", entity_json("u", "user")}}).error(), "no profile db open");
  EXPECT_EQ(fx.call("db_check_workspace_paths_available", {{"rootPath", "/x"}}).error(), "no profile db open");
}

TEST_F(ProfileCreate, UserIsStoredAsSentAndASecondWithTheSameIdFails) {
  open();
  json user = entity_json("u1", "user");
  user["username"] = "ann";
  user["nameLower"] = "NOT DERIVED";  // answered as sent
  auto r = fx.call("db_create_one_user", {{"entity", user}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, user);
  json again = entity_json("u1", "user");
  again["username"] = "bob";
  // The caller gets a general message and not the engine's own error text. The first row stays as
  // it was, so the create never overwrites.
  EXPECT_EQ(fx.call("db_create_one_user", {{"entity", again}}).error(), "profile database operation failed");
  EXPECT_EQ(text("SELECT username FROM entities WHERE id = 'u1'"), "ann");
}

TEST_F(ProfileCreate, WorkspaceCollisionBlocksWithNullAndAWarning) {
  open();
  seed_workspaces();
  json ws = entity_json("N", "workspace");
  // Doubled and trailing separators are removed before comparing, so this equals the root of "A",
  // and the warning shows the cleaned path.
  ws["rootPath"] = "/data//Photos/";
  auto r = fx.call("db_create_one_workspace", {{"entity", ws}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "[db_create_one_workspace] path-set collision blocked: rootPath Equal /data/Photos");

  // A data folder inside the new root collides within the set.
  ws["rootPath"] = "/new";
  ws["dataPath"] = "/new/.data";
  EXPECT_TRUE(fx.call("db_create_one_workspace", {{"entity", ws}}).value.is_null());
  EXPECT_EQ(warnings.back(), "[db_create_one_workspace] path-set collision blocked: dataPath Descendant /new");

  // The same id can be sent again because neither blocked call stored a row. With the data folder
  // outside "/new", nothing collides and the workspace is answered as sent.
  ws["dataPath"] = "/elsewhere";
  r = fx.call("db_create_one_workspace", {{"entity", ws}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, ws);
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B", "C", "N"}));
}

TEST_F(ProfileCreate, WorkspaceWithoutRootPathIsStoredUnchecked) {
  open();
  seed_workspaces();
  json ws = entity_json("N", "workspace");
  // This lies inside the root of "A" and would collide if it were compared, but without a rootPath
  // the create skips the path check altogether.
  ws["dataPath"] = "/data/Photos/inside";
  auto r = fx.call("db_create_one_workspace", {{"entity", ws}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, ws);
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B", "C", "N"}));
  fts_ok();
}

struct PathCase {
  const char* label;
  json args;
  json expected;
};

TEST_F(ProfileCreate, PathSetCheckCases) {
  open();
  seed_workspaces();
  const json FREE = {{"available", true}};
  // Builds the expected collision. The workspace keys are left out, not set to null, when the
  // clash is within the proposed set, and the name also when the workspace has none, as with "B".
  auto hit = [](const char* candidate, const char* relation, const char* path, const char* id = nullptr,
                const char* name = nullptr) {
    json c = {{"candidate", candidate}, {"relation", relation}, {"conflictingPath", path}};
    if (id) c["conflictingWorkspaceId"] = id;
    if (name) c["conflictingWorkspaceName"] = name;
    return json{{"available", false}, {"collision", c}};
  };
  // The relation is read from the candidate: "/lib" is an ancestor of "/lib/2024". An extra root
  // that collides is still reported as "rootPath". A data folder equal to the root passes, but one
  // inside it does not. In the braces, a list of string-led pairs becomes a JSON object, and a
  // plain list of strings, as in extraRoots, becomes an array.
  const std::vector<PathCase> cases = {
      {"free", {{"rootPath", "/free"}}, FREE},
      {"backslashes and trailing separator", {{"rootPath", "\\data\\Photos\\"}},
       hit("rootPath", "equal", "/data/Photos", "A", "Alpha")},
      {"ancestor of a listed root", {{"rootPath", "/lib"}}, hit("rootPath", "ancestor", "/lib/2024", "B")},
      {"descendant", {{"rootPath", "/lib/2024/raw"}}, hit("rootPath", "descendant", "/lib/2024", "B")},
      {"no separator boundary", {{"rootPath", "/data/PhotosX"}}, FREE},
      {"letter case counts", {{"rootPath", "/data/photos"}}, FREE},
      {"rootPath of a listed workspace unused", {{"rootPath", "/ignored"}}, FREE},
      {"inside another data folder", {{"rootPath", "/data/alpha-data/in"}},
       hit("rootPath", "descendant", "/data/alpha-data", "A", "Alpha")},
      {"dataPath equal to the root is not compared", {{"rootPath", "/new"}, {"dataPath", "/new/"}}, FREE},
      {"dataPath inside the root", {{"rootPath", "/new"}, {"dataPath", "/new/.d"}},
       hit("dataPath", "descendant", "/new")},
      {"extra roots overlap each other", {{"rootPath", "/new"}, {"extraRoots", {"/x/a", "/x/a/b"}}},
       hit("rootPath", "descendant", "/x/a")},
      {"empty extra roots are dropped", {{"rootPath", "/new"}, {"extraRoots", {"", "/other"}}}, FREE},
      {"excluded workspace", {{"rootPath", "/data/Photos"}, {"dataPath", "/data/alpha-data"}, {"excludeWorkspaceId", "A"}},
       FREE},
      {"trashed workspaces never collide", {{"rootPath", "/trash"}}, FREE},
      {"another workspace wins over the set", {{"rootPath", "/lib/2024/x"}, {"extraRoots", {"/lib/2024/x/y"}}},
       hit("rootPath", "descendant", "/lib/2024", "B")},
      {"nulls as absent", {{"rootPath", "/free"}, {"dataPath", nullptr}, {"extraRoots", nullptr}}, FREE},
  };
  // The check only reads, so every case can share the rows seeded once.
  for (const auto& c : cases) {
    auto r = fx.call("db_check_workspace_paths_available", c.args);
    ASSERT_TRUE(r.ok) << c.label << ": " << r.error();
    EXPECT_EQ(r.value, c.expected) << c.label;
  }
  // Only rootPath is required: the other keys may be absent or null, as the cases above show.
  EXPECT_EQ(fx.call("db_check_workspace_paths_available", json::object()).error(),
            "invalid args `rootPath` for command `db_check_workspace_paths_available`: command "
            "db_check_workspace_paths_available missing required key rootPath");
}

}  // namespace
}  // namespace lumora::db::commands
