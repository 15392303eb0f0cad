// The file scope: what the interface may read, write and remove, checked on
// real paths.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_scope.hpp"
#include "support/temp_dir.hpp"

namespace lumora::platform {
namespace file_scope_test {

namespace fs = std::filesystem;

// A workspace of two folders, an application data folder and an outside area, with links crossing
// the border both ways. The scope captures `this`, so a Tree must stay where it was built and not
// be copied or moved.
struct Tree {
  test::TempDir tmp;
  fs::path root = tmp / "root";
  fs::path data = tmp / "data";
  fs::path appdata = tmp / "appdata";
  fs::path outside = tmp / "outside";
  // Tests change this list directly to open, close or extend the workspace.
  std::vector<fs::path> workspace = {root, data};
  // The callback hands over the current list when asked, so a change to `workspace` counts from
  // the next check on without building a new scope.
  FileScope scope{{appdata}, [this] { return workspace; }};

  // Two links lead from the root to the outside and one leads from the outside back in, so judging
  // by the text of a path and judging by its real place give opposite answers.
  Tree() {
    for (const auto& d : {root, data, appdata, outside, root / "sub", outside / "picked"}) fs::create_directories(d);
    for (const auto& f : {root / "a.png", outside / "secret.txt", outside / "picked" / "x.png", outside / "one.json"})
      std::ofstream(f) << "x";
    fs::create_symlink(outside, root / "link-out");
    fs::create_symlink(outside / "secret.txt", root / "secret-link.txt");
    fs::create_symlink(root / "a.png", outside / "link-in.png");
  }
  std::string s(const fs::path& p) const { return p.string(); }
};

TEST(FileScope, AdmitsByAccessAndRealPath) {
  Tree t;
  // The three kinds of grant differ in reach: a tree covers what lies under it, a file only
  // itself, and a save target allows writing. `export.png` does not exist yet, which must not stop
  // the grant.
  ASSERT_TRUE(t.scope.grant(t.outside / "picked", GrantKind::Tree));
  ASSERT_TRUE(t.scope.grant(t.outside / "one.json", GrantKind::File));
  ASSERT_TRUE(t.scope.grant(t.outside / "export.png", GrantKind::SaveTarget));
  using A = FileAccess;
  struct Case {
    fs::path path;
    A access;
    bool admitted;
  };
  // The check decides on permission, not on existence: `root/new/deep.txt` may be written although
  // `new` is not there. Nothing is really removed, so the same file can serve several cases.
  const Case cases[] = {
      {t.root / "a.png", A::Read, true},
      {t.root, A::Read, true},
      {t.root / "new" / "deep.txt", A::Write, true},
      {t.data / "canvas.lumora-canvas", A::Write, true},
      {t.appdata / "x.json", A::Write, true},
      {t.root / "a.png", A::Remove, true},
      {t.root / "sub", A::Remove, true},
      {t.root / "a.png", A::Original, true},
      // The roots themselves are never removed.
      {t.root, A::Remove, false},
      {t.data, A::Remove, false},
      {t.appdata, A::Remove, false},
      // Outside everything.
      {t.outside / "secret.txt", A::Read, false},
      {t.outside / "secret.txt", A::Write, false},
      {t.outside / "secret.txt", A::Original, false},
      {t.tmp.path(), A::Read, false},
      // Links are judged by where they lead.
      {t.root / "link-out" / "secret.txt", A::Read, false},
      {t.root / "secret-link.txt", A::Read, false},
      {t.root / "link-out" / "new.txt", A::Write, false},
      {t.outside / "link-in.png", A::Read, true},
      // Removing a link removes the link, which is inside.
      {t.root / "secret-link.txt", A::Remove, true},
      // Granted: a picked folder covers its contents, read only.
      {t.outside / "picked" / "x.png", A::Read, true},
      {t.outside / "picked" / "x.png", A::Original, true},
      {t.outside / "picked" / "x.png", A::Write, false},
      {t.outside / "picked" / "x.png", A::Remove, false},
      {t.outside / "one.json", A::Read, true},
      {t.outside / "one.json", A::Write, false},
      {t.outside / "one.json", A::Remove, false},
      // A save-dialog answer may be written, exactly that path.
      {t.outside / "export.png", A::Write, true},
      {t.outside / "export2.png", A::Write, false},
      {t.outside / "export.png", A::Remove, false},
      // The application data folder is not served as original files.
      {t.appdata / "x.json", A::Original, false},
  };
  for (const auto& c : cases) {
    auto r = t.scope.check(t.s(c.path), c.access);
    // The error is read only when the check refused, since an admitted path has none.
    EXPECT_EQ(r.ok(), c.admitted) << c.path << " access " << static_cast<int>(c.access)
                                  << (r.ok() ? "" : " -> " + r.error());
  }
}

TEST(FileScope, RefusesMalformedPaths) {
  Tree t;
  // The path with a NUL is put together from pieces, because a plain literal would end at that
  // character and test a harmless `/a` instead. The character 0x7f is refused along with the lower
  // control characters.
  const std::string bad[] = {
      "",
      "relative/a.png",
      t.s(t.root) + "/../outside/secret.txt",
      t.s(t.root) + "/a\n.png",
      std::string(t.s(t.root) + "/a") + '\0' + ".png",
      t.s(t.root) + "/a\x7f.png",
  };
  // Malformed paths are refused for each of these four kinds of access, so no kind offers a way
  // round the check.
  for (const auto& p : bad)
    for (auto a : {FileAccess::Read, FileAccess::Write, FileAccess::Remove, FileAccess::Original})
      EXPECT_FALSE(t.scope.check(p, a).ok()) << p;
  // Grants apply the same rules to their paths; otherwise a malformed path could be let in through
  // a dialog answer.
  EXPECT_FALSE(t.scope.grant("relative", GrantKind::Tree));
  EXPECT_FALSE(t.scope.grant(t.s(t.outside) + "/a\tb", GrantKind::File));
}

TEST(FileScope, FollowsTheOpenWorkspace) {
  Tree t;
  EXPECT_TRUE(t.scope.check(t.s(t.root / "a.png"), FileAccess::Read).ok());
  t.workspace.clear();  // closed
  EXPECT_FALSE(t.scope.check(t.s(t.root / "a.png"), FileAccess::Read).ok());
  // The application data folder is fixed when the scope is built and does not depend on an open
  // workspace.
  EXPECT_TRUE(t.scope.check(t.s(t.appdata / "x"), FileAccess::Write).ok());
}

TEST(FileScope, ListedWorkspacesAreAskedAboutButNotRead) {
  Tree t;
  t.workspace.clear();  // none open yet
  const fs::path other = t.tmp / "other";
  // Never created, like a library on a drive that is not plugged in.
  const fs::path unplugged = t.tmp / "drive" / "lib";
  fs::create_directories(other);
  std::ofstream(other / "lumora-db.sqlite") << "x";
  fs::create_symlink(t.outside, other / "link-out");
  std::vector<fs::path> listed = {other, unplugged};
  // The third argument supplies workspaces that are known but not open. They admit the question
  // whether a path exists and nothing more, as the Read, Write and Original cases show.
  FileScope scope{{t.appdata}, [&t] { return t.workspace; }, [&listed] { return listed; }};
  struct Case {
    fs::path path;
    FileAccess access;
    bool admitted;
  };
  // Links are followed for this question too: `other/link-out/secret.txt` leads outside the listed
  // folder, so not even its existence is told.
  const Case cases[] = {
      {other, FileAccess::Exists, true},
      {other / "lumora-db.sqlite", FileAccess::Exists, true},
      {unplugged, FileAccess::Exists, true},  // answers "not there"
      {other / "lumora-db.sqlite", FileAccess::Read, false},
      {other / "new.txt", FileAccess::Write, false},
      {other / "lumora-db.sqlite", FileAccess::Original, false},
      {t.outside / "secret.txt", FileAccess::Exists, false},
      {other / "link-out" / "secret.txt", FileAccess::Exists, false},
      {t.tmp.path(), FileAccess::Exists, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scope.check(t.s(c.path), c.access).ok(), c.admitted) << c.path << " " << static_cast<int>(c.access);
  // The list is captured by reference, so the scope sees the change at its next check.
  listed.clear();  // the profile no longer lists it
  EXPECT_FALSE(scope.check(t.s(other), FileAccess::Exists).ok());
}

TEST(FileScope, OfflineRootAnswersReadsButTakesNoWrites) {
  Tree t;
  const fs::path offline = t.tmp / "drive" / "photos";
  // A workspace folder that does not exist at the moment. Reads pass the scope, so the caller can
  // find out for itself that nothing is there.
  t.workspace.push_back(offline);
  EXPECT_TRUE(t.scope.check(t.s(offline), FileAccess::Read).ok());
  // Contrast `root/new/deep.txt`, which may be written because its root exists. Here a write could
  // create the folder tree where the drive should appear.
  EXPECT_FALSE(t.scope.check(t.s(offline / "new"), FileAccess::Write).ok());
}

TEST(FileScope, RealPathOfMissingPathUsesItsExistingAncestor) {
  Tree t;
  // `link-out` is the deepest part that exists. It resolves to `outside`, and the missing rest,
  // `missing/x.txt`, is appended unchanged.
  auto r = real_path_of(t.s(t.root / "link-out" / "missing" / "x.txt"));
  ASSERT_TRUE(r.ok());
  // The expected value is canonical as well, because the temporary folder may itself lie behind a
  // link.
  EXPECT_EQ(*r, fs::canonical(t.outside) / "missing" / "x.txt");
  fs::create_symlink(t.tmp / "nowhere", t.root / "dangling");
  // A dangling link exists as an entry although its target does not. Treating it as a missing name
  // would place the path inside the root while a write would go to the link's target.
  EXPECT_FALSE(real_path_of(t.s(t.root / "dangling" / "x")).ok());
}

}  // namespace file_scope_test
}  // namespace lumora::platform
