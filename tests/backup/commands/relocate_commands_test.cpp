// The data-folder move through the dispatcher on real folders and SQLite:
// moves to another folder and back into the content folder, refusals that
// change nothing, cancel, the finish at the next switch, and the cleanup of
// a left-behind target.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "backup/archive_fixtures.hpp"
#include "backup/file_ops.hpp"
#include "backup/relocate.hpp"
#include "backup/relocate_gate.hpp"
#include "base/log.hpp"
#include "db/commands/workspace.hpp"
#include "support/command_fixture.hpp"

namespace lumora::backup::test {
namespace {

using nlohmann::json;
using lumora::test::insert_workspace;

// Keys each manifest line by its first word. A blank line lands under the empty key, a repeated
// name keeps its last line, and a file that cannot be opened gives an empty map, so the caller's
// at() throws instead of passing quietly.
std::map<std::string, std::string> manifest_lines() {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/tests/dispatch/command_manifest.txt");
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string name;
    ss >> name;
    out[name] = line;
  }
  return out;
}

// Every test starts with workspace W open and its data in old_dir, apart from its content folder
// root: a database, one snapshot, a fingerprint file and one thumbnail. The row OTHER has no data
// path of its own, and its folder is not created here, so a test that needs it must make it.
class MoveCommands : public ::testing::Test {
 protected:
  lumora::test::TempDir dir;
  lumora::test::CommandFixture fx;
  fs::path app_dir, root, old_dir, target;
  // Both pointers are borrowed from the states held by fx.app. The tests set the gate or raise a
  // cancel on the very objects the commands work with, not on copies.
  RelocateGate* gate = nullptr;
  RelocateCancelState* cancel = nullptr;
  // Filled by the log sink from SetUp and kept for the whole test. A message from an earlier step
  // still matches later, so clear this first when a check must concern one call only.
  std::vector<std::pair<log::Level, std::string>> lines;

  void SetUp() override {
    fx.app.states().emplace<RelocateGate>();
    fx.app.states().emplace<RelocateCancelState>();
    gate = fx.app.states().get<RelocateGate>();
    cancel = fx.app.states().get<RelocateCancelState>();
    // The current workspace id belongs to no object of the fixture, so it would outlive a test. It
    // is cleared here and again in TearDown to keep one test from starting with another's
    // workspace.
    db::commands::set_current_workspace_id(std::nullopt);
    // The sink holds this fixture's address, so TearDown has to take it away before the fixture is
    // destroyed. The message is copied because the view it arrives in need not last.
    log::set_test_sink([this](log::Level l, std::string_view, std::string_view m) { lines.emplace_back(l, std::string(m)); });
    app_dir = dir.path() / "app";
    root = dir.path() / "root";
    old_dir = dir.path() / "old";
    target = dir.path() / "new";
    fs::create_directories(root);
    fs::create_directories(old_dir / "lumora-backups");
    // This has to come before the inserts: profile() unwraps the opened database without checking
    // that there is one. The ASSERT ends the setup if opening failed.
    auto r = fx.call("db_open_profile_db", {{"appDataDir", app_dir.string()}});
    ASSERT_TRUE(r.ok) << r.error();
    // dataPath differs from rootPath, so the data starts outside the content folder. A row with a
    // NULL dataPath means the data sits in the content folder itself.
    insert_workspace(profile(), {.id = "W", .rootPath = root.string(), .dataPath = old_dir.string(),
                                 .pipelineState = "done"});
    insert_workspace(profile(), {.id = "OTHER", .rootPath = (dir.path() / "other").string(),
                                 .pipelineState = "none"});
    make_workspace_db(old_dir / "lumora-db.sqlite", 30);
    write_text(old_dir / "lumora-backups" / "db-1.sqlite", "snap");
    write_text(old_dir / ".lumora-fingerprint.json", "{}");
    fs::create_directories(old_dir / "lumora-thumbnails" / "ab");
    write_text(old_dir / "lumora-thumbnails" / "ab" / "t.webp", "t");
    // Read before any command has opened the database. Later comparisons with these rows show that
    // the content survived a move or a refusal, not merely that a file of the right name exists.
    rows = table_rows(old_dir / "lumora-db.sqlite", {"entities"});
    // Leaves W's database open, so a move has to close it, and the tests can check which file is
    // open afterwards.
    auto s = switch_to("W");
    ASSERT_TRUE(s.ok) << s.error();
  }
  // Also runs after a failed ASSERT, which may have left a hook in place whose captures are gone.
  // The mounts go before the member dir is destroyed, and MNT_DETACH lets the unmount succeed even
  // while a database on it is still open.
  void TearDown() override {
    FileOps::set_hook_for_tests({});
    log::set_test_sink(nullptr);
    db::commands::set_current_workspace_id(std::nullopt);
    for (const auto& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
  }

  db::WorkspaceDb& profile() { return **fx.profile->cell->lock(); }
  // Reads the row afresh on each call, so it shows what was stored, not what a command answered.
  // An empty optional stands for a NULL dataPath.
  std::optional<std::string> data_path() { return *db::commands::read_workspace_data_path(profile(), "W"); }
  // Answers an empty path when no workspace database is open, so a comparison then fails cleanly
  // instead of following a null handle.
  fs::path open_db_path() {
    auto g = fx.workspace->cell->lock();
    return *g ? (*g)->path() : fs::path();
  }
  // Without at, the call names W's content folder whatever the id, so switching to OTHER needs its
  // own folder passed in.
  lumora::test::CommandFixture::Reply switch_to(const std::string& id, std::optional<fs::path> at = std::nullopt) {
    return fx.call("db_switch_workspace", {{"workspaceRoot", (at ? *at : root).string()},
                                           {"appDataDir", app_dir.string()}, {"workspaceId", id}});
  }
  // Takes a string and not a path so that an empty target, a trailing slash or a control character
  // reaches the command exactly as the test spelled it. It moves W whichever workspace is open.
  lumora::test::CommandFixture::Reply move(const std::string& to, bool thumbs = true) {
    return fx.call("db_relocate_workspace_data", {{"workspaceId", "W"}, {"newDataDir", to}, {"copyThumbnails", thumbs}});
  }
  // Matches a part of the message at any log level; the recorded level is not compared.
  bool logged(std::string_view fragment) {
    for (const auto& [l, m] : lines)
      if (m.find(fragment) != std::string::npos) return true;
    return false;
  }
  // On failure errno is still the one from mount, which the caller prints. Only mounts that
  // succeeded are recorded, so if a second one fails the first is still undone in TearDown. For
  // 256 << 10 bytes the option reads size=262144.
  bool mount_tmpfs(const fs::path& at, std::size_t bytes) {
    fs::create_directories(at);
    const std::string opts = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) != 0) return false;
    mounts.push_back(at);
    return true;
  }
  // A move that fails before its commit and whose cleanup cannot remove the
  // marker: the target keeps the marker its recorded move wrote, as after a
  // crash. What the move had copied there is planted back.
  fs::path abandoned_target(const fs::path& at) {
    // A hook answers an errno to make that one file step fail and 0 to let it go ahead. The failed
    // journal rename stops the move before its commit; the failed unlink then keeps the cleanup
    // from taking the marker away.
    FileOps::set_hook_for_tests([&](FileOp op, const fs::path& p) {
      if (op == FileOp::Rename && p.filename().string().starts_with(RELOCATE_FINISH_JOURNAL)) return EIO;
      if (op == FileOp::Unlink && p == at / RELOCATE_MARKER) return EIO;
      return 0;
    });
    auto r = move(at.string());
    // The hook refers to the local parameter at, so it must not outlive this call. The tests also
    // need the marker to be removable again when they ask for a cleanup.
    FileOps::set_hook_for_tests({});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(relocate_marker_present(at));
    // The database and the snapshot folder bear names a move creates, while notes.txt stands for a
    // file of the user's that a cleanup has to leave alone.
    fs::create_directories(at / "lumora-backups");
    write_text(at / "lumora-db.sqlite", "copy");
    write_text(at / "notes.txt", "mine");
    return at;
  }
  std::map<std::string, std::vector<std::string>> rows;
  std::vector<fs::path> mounts;
};

TEST_F(MoveCommands, MatchTheirManifestRows) {
  const auto lines_by_name = manifest_lines();
  for (const char* name : {"db_relocate_workspace_data", "db_cancel_relocate", "db_cleanup_relocate_target",
                           "db_relocate_marker_present"}) {
    const auto* e = fx.reg.find(name);
    ASSERT_NE(e, nullptr) << name;
    std::string got = std::string(name) + (e->mode == dispatch::Mode::Sync ? " sync" : " async");
    // at() throws for a command that has no manifest row, which fails the test.
    std::string want = lines_by_name.at(name);
    std::istringstream ss(want);
    std::string n, mode, area;
    ss >> n >> mode >> area;
    std::string rest;
    // The rest of the row keeps its leading space, which fits the space put before each parameter.
    // With the third word dropped, a row "x sync area a b:T" becomes "x sync a b:T", the same form
    // as the text built from the registry.
    std::getline(ss, rest);
    for (const auto& p : e->params)
      got += " " + (p.kind == dispatch::ParamKind::State ? p.key + ":" + p.state_type : p.key);
    EXPECT_EQ(got, n + " " + mode + rest) << name;
  }
}

TEST_F(MoveCommands, MovesAwayAndBackIntoTheContentFolder) {
  auto r = move(target.string());
  ASSERT_TRUE(r.ok) << r.error();
  // JSON arrays compare in order, so this also fixes the sequence in which the items are reported,
  // the database first.
  EXPECT_EQ(r.value, json::parse(R"({"newDataDir":")" + target.string() +
                                 R"(","moved":["lumora-db.sqlite","lumora-backups",".lumora-fingerprint.json","lumora-thumbnails"],"crossVolume":false})"));
  EXPECT_EQ(data_path(), target.string());
  EXPECT_EQ(open_db_path(), target / "lumora-db.sqlite") << "re-opened in the new folder";
  EXPECT_EQ(table_rows(target / "lumora-db.sqlite", {"entities"}), rows);
  EXPECT_FALSE(fs::exists(old_dir / "lumora-db.sqlite"));
  EXPECT_FALSE(relocate_marker_present(target));
  EXPECT_FALSE(relocate_gate_is_set(*gate, "W"));
  EXPECT_TRUE(logged("[RELOCATE] workspace W relocated to " + target.string() +
                     " (cross_volume=false, copy_thumbnails=true)"));

  // Back, spelled with a trailing separator: the row's dataPath becomes NULL.
  auto back = move(root.string() + "/", false);
  ASSERT_TRUE(back.ok) << back.error();
  // The answer repeats the path as it was given, slash included, while the stored row and the open
  // database path do not keep that spelling.
  EXPECT_EQ(back.value["newDataDir"], root.string() + "/");
  EXPECT_EQ(data_path(), std::nullopt);
  EXPECT_EQ(table_rows(root / "lumora-db.sqlite", {"entities"}), rows);
  EXPECT_EQ(slurp(root / "lumora-backups" / "db-1.sqlite"), "snap");
  EXPECT_TRUE(fs::exists(target / "lumora-thumbnails" / "ab" / "t.webp")) << "left where it was when not moved";
  EXPECT_EQ(open_db_path(), root / "lumora-db.sqlite");
  // Switching again shows that a row with a NULL dataPath is enough to open the workspace from its
  // content folder.
  auto s = switch_to("W");
  EXPECT_TRUE(s.ok) << s.error();
}

// With the data in the content folder, a folder inside it is refused as the
// overlap it is, naming the folder.
TEST_F(MoveCommands, AFolderInsideTheContentFolderIsNamedAsAnOverlap) {
  // This first move makes root both the content folder and the current data folder, which is the
  // state the refusal below is about.
  auto back = move(root.string());
  ASSERT_TRUE(back.ok) << back.error();
  ASSERT_EQ(data_path(), std::nullopt);
  auto r = move((root / "sub").string());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "the new data folder overlaps another workspace's folder (Descendant " + root.string() + ")");
  EXPECT_EQ(data_path(), std::nullopt);
}

// Each refusal answers its text and leaves everything where it was.
TEST_F(MoveCommands, HostileTargetsAreRefusedAndNothingMoves) {
  fs::create_directories(dir.path() / "a-file-parent");
  write_text(dir.path() / "a-file", "x");
  // Opening a FIFO can block until its other end is opened, so this target would also expose a
  // check that opens the path instead of asking for its type.
  ASSERT_EQ(::mkfifo((dir.path() / "a-fifo").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "a-link");
  fs::create_directories(dir.path() / "foreign");
  write_text(dir.path() / "foreign" / "lumora-db.sqlite", "someone else's");
  // A marker no recorded move wrote explains nothing there.
  fs::create_directories(dir.path() / "foreign-marked");
  write_text(dir.path() / "foreign-marked" / "lumora-db.sqlite", "someone else's");
  write_text(dir.path() / "foreign-marked" / RELOCATE_MARKER,
             std::string(RELOCATE_MARKER_TEXT) + "workspace=W\ntoken=guessed\n");
  fs::create_directories(dir.path() / "other");
  struct Case {
    std::string to, error;
  };
  // The literal with the control character is split in two because b is a hex digit: unsplit,
  // \x01b would be read as one escape. The target with ".." would resolve to the acceptable folder
  // "new", so it is refused for its spelling alone.
  const std::vector<Case> cases = {
      {"relative/dir", "the new data folder must be an absolute path"},
      {"", "the new data folder must be an absolute path"},
      {(dir.path() / "a\x01" "b").string(), "the new data folder path contains control characters"},
      {(dir.path() / "x" / ".." / "new").string(), "the new data folder must be an absolute path without \".\" or \"..\" parts"},
      {old_dir.string(), "the new data folder is the same as the current one"},
      {old_dir.string() + "/", "the new data folder is the same as the current one"},
      {(old_dir / "sub").string(), "the new data folder overlaps another workspace's folder (Descendant " + old_dir.string() + ")"},
      {(old_dir / "lumora-thumbnails" / "x").string(), "the new data folder overlaps another workspace's folder (Descendant " + old_dir.string() + ")"},
      {(dir.path() / "a-link").string(), "the new data folder is a symbolic link; pick the folder it points to"},
      {(root / "inside").string(), "the new data folder overlaps another workspace's folder (Descendant " + root.string() + ")"},
      {(dir.path() / "other" / "x").string(), "the new data folder overlaps another workspace's folder (Descendant " + (dir.path() / "other").string() + ")"},
      {(dir.path() / "foreign").string(), "the new data folder already holds a lumora database or snapshots; pick an empty folder"},
      {(dir.path() / "foreign-marked").string(), "the new data folder already holds a lumora database or snapshots; pick an empty folder"},
      {(dir.path() / "a-file").string(), "new data folder is not creatable: " + (dir.path() / "a-file").string() + " is not a folder"},
      {(dir.path() / "a-fifo").string(), "new data folder is not creatable: " + (dir.path() / "a-fifo").string() + " is not a folder"},
      {(dir.path() / "a-file" / "below").string(), "new data folder is not creatable: Not a directory"},
  };
  // The cases share one workspace, so a target accepted by mistake would change the start of the
  // next one. The stored path, the rows, the open file and the gate are therefore checked after
  // each, and a move that succeeds ends the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    auto r = move(c.to);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(data_path(), old_dir.string());
    EXPECT_EQ(table_rows(old_dir / "lumora-db.sqlite", {"entities"}), rows);
    EXPECT_EQ(open_db_path(), old_dir / "lumora-db.sqlite") << "still open";
    EXPECT_FALSE(relocate_gate_is_set(*gate, "W"));
  }
  EXPECT_EQ(slurp(dir.path() / "foreign" / "lumora-db.sqlite"), "someone else's");
  EXPECT_EQ(slurp(dir.path() / "foreign-marked" / "lumora-db.sqlite"), "someone else's");
  // The one change a refusal makes here is in the target: the unexplained marker no longer stands
  // under its name, while the database beside it stays as it was.
  EXPECT_FALSE(relocate_marker_present(dir.path() / "foreign-marked")) << "set aside";

  // A read-only volume: the write probe fails.
  FileOps::set_hook_for_tests([](FileOp op, const fs::path& p) {
    // Only opening the probe file fails. The errno decides the end of the message: EROFS reads
    // "Read-only file system".
    return op == FileOp::Open && p.filename() == RELOCATE_WRITE_PROBE ? EROFS : 0;
  });
  auto ro = move(target.string());
  FileOps::set_hook_for_tests({});
  EXPECT_EQ(ro.error(), "new data folder is not writable: Read-only file system");
  EXPECT_EQ(data_path(), old_dir.string());

  // A second move while one holds the gate.
  {
    // The gate is held through this object, so the block keeps it alive across the second move and
    // ends before the final checks.
    auto held = set_relocate_gate(*gate, "W");
    auto twice = move(target.string());
    EXPECT_EQ(twice.error(), "this workspace's data folder is already being moved");
  }
  EXPECT_EQ(data_path(), old_dir.string());
  EXPECT_EQ(open_db_path(), old_dir / "lumora-db.sqlite");
}

TEST_F(MoveCommands, AFullVolumeIsRefusedAndAnotherVolumeGetsCopies) {
  const fs::path tiny = dir.path() / "tiny", big = dir.path() / "big";
  // The sizes are 256 KB and 64 MB. Mounting normally needs elevated rights, so the test skips
  // itself where they are missing.
  if (!mount_tmpfs(tiny, 256 << 10) || !mount_tmpfs(big, 64 << 20))
    GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  auto full = move((tiny / "data").string());
  ASSERT_FALSE(full.ok);
  // rfind with position 0 compared to 0 tests for a prefix, so whatever follows in the message is
  // left open. The 256 KB volume shows as 0 MB because it holds less than one whole megabyte.
  EXPECT_EQ(full.error().rfind("not enough free space at the new data folder: need ~1 MB, have 0 MB", 0), 0u)
      << full.error();
  EXPECT_EQ(data_path(), old_dir.string());

  auto r = move((big / "data").string());
  ASSERT_TRUE(r.ok) << r.error();
  // A rename cannot cross from one mounted file system to another, so the items have to be copied
  // and then removed from the old folder, which the last two checks look for.
  EXPECT_EQ(r.value["crossVolume"], true);
  EXPECT_EQ(table_rows(big / "data" / "lumora-db.sqlite", {"entities"}), rows);
  EXPECT_EQ(slurp(big / "data" / "lumora-thumbnails" / "ab" / "t.webp"), "t");
  EXPECT_FALSE(fs::exists(old_dir / "lumora-thumbnails"));
  EXPECT_FALSE(fs::exists(old_dir / "lumora-backups"));
}

TEST_F(MoveCommands, CancelBeforeTheCommitKeepsTheOldFolderAndAfterItIsIgnored) {
  // Raised when the marker is written: the task's first check answers.
  FileOps::set_hook_for_tests([this](FileOp op, const fs::path& p) {
    // The request is raised from inside the running move, at a fixed file step, so the test
    // depends on no second thread and no timing.
    if (op == FileOp::Open && p.filename() == RELOCATE_MARKER) request_relocate_cancel(*cancel);
    return 0;
  });
  auto r = move(target.string());
  FileOps::set_hook_for_tests({});
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_TRUE(logged("[RELOCATE] cancellation requested"));
  EXPECT_TRUE(logged("[RELOCATE] cancelled before commit; old location stays authoritative"));
  EXPECT_EQ(data_path(), old_dir.string());
  EXPECT_FALSE(relocate_marker_present(target)) << "target cleaned";
  EXPECT_FALSE(fs::exists(target / "lumora-db.sqlite"));
  EXPECT_EQ(open_db_path(), old_dir / "lumora-db.sqlite") << "re-opened where it was";

  // After the commit (the first item rename) a cancel changes nothing.
  FileOps::set_hook_for_tests([this](FileOp op, const fs::path& p) {
    if (op == FileOp::Rename && p.filename() == "lumora-backups") request_relocate_cancel(*cancel);
    return 0;
  });
  // The same target is used again, so this also shows that the cancelled move left nothing there
  // to refuse and that its request does not carry over to the next move.
  auto late = move(target.string());
  FileOps::set_hook_for_tests({});
  ASSERT_TRUE(late.ok) << late.error();
  EXPECT_EQ(data_path(), target.string());
  EXPECT_EQ(fx.call("db_cancel_relocate").value, json(nullptr)) << "nothing running: nothing to raise";
}

TEST_F(MoveCommands, TheNextSwitchFinishesAnInterruptedMove) {
  // The items cannot leave the old folder this time (a busy volume).
  FileOps::set_hook_for_tests([this](FileOp op, const fs::path& p) {
    // Fails renames whose reported path lies directly in old_dir. The move still succeeds, since
    // by then the database in the new folder is the one that counts, and only that item is listed
    // as moved.
    return op == FileOp::Rename && p.parent_path() == old_dir ? EIO : 0;
  });
  auto r = move(target.string());
  FileOps::set_hook_for_tests({});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["moved"], json::parse(R"(["lumora-db.sqlite"])"));
  EXPECT_EQ(data_path(), target.string());
  EXPECT_TRUE(relocate_marker_present(target)) << "the marker says the finish is owed";
  EXPECT_TRUE(fs::exists(old_dir / "lumora-backups" / "db-1.sqlite"));

  // The interface's reclaim must not touch the committed folder.
  EXPECT_EQ(fx.call("db_cleanup_relocate_target", {{"dir", target.string()}}).value, json(nullptr));
  EXPECT_TRUE(fs::exists(target / "lumora-db.sqlite"));

  // Switching to W again, with the hook gone, does what was left over: the snapshots arrive in the
  // new folder, the old copies disappear, and the marker goes because nothing is owed any more.
  auto s = switch_to("W");
  ASSERT_TRUE(s.ok) << s.error();
  EXPECT_FALSE(relocate_marker_present(target));
  EXPECT_EQ(slurp(target / "lumora-backups" / "db-1.sqlite"), "snap");
  EXPECT_FALSE(fs::exists(old_dir / "lumora-backups"));
  EXPECT_FALSE(fs::exists(old_dir / "lumora-db.sqlite"));
  EXPECT_EQ(table_rows(target / "lumora-db.sqlite", {"entities"}), rows);
}

TEST_F(MoveCommands, CleanupRemovesOnlyAnAbandonedTarget) {
  // A genuine leftover: cleanup takes the marker, the database and the snapshots but keeps
  // notes.txt, so the folder itself stays.
  const fs::path left = abandoned_target(dir.path() / "left");
  EXPECT_EQ(data_path(), old_dir.string());
  EXPECT_EQ(fx.call("db_relocate_marker_present", {{"dir", left.string()}}).value, json(true));
  EXPECT_EQ(fx.call("db_cleanup_relocate_target", {{"dir", left.string()}}).value, json(nullptr));
  EXPECT_EQ(fx.call("db_relocate_marker_present", {{"dir", left.string()}}).value, json(false));
  EXPECT_FALSE(fs::exists(left / "lumora-db.sqlite"));
  EXPECT_FALSE(fs::exists(left / "lumora-backups"));
  EXPECT_EQ(slurp(left / "notes.txt"), "mine");

  // A marker that no recorded move wrote here (none, another token, another
  // folder's) clears nothing: it is logged and set aside, all else stays.
  const std::string real = slurp(abandoned_target(dir.path() / "again") / RELOCATE_MARKER);
  // Needed before the replace below: without the word, find answers npos, and adding 6 wraps round
  // to position 5, inside some other text.
  ASSERT_NE(real.find("token="), std::string::npos);
  std::string wrong = real;
  // "token=" is six characters long, so the replacement begins at the token's first character. It
  // overwrites eight characters and keeps any that follow: token=abcdefgh12 would become
  // token=0000000012.
  wrong.replace(wrong.find("token=") + 6, 8, "00000000");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"bare", std::string(RELOCATE_MARKER_TEXT)}, {"wrong-token", wrong}, {"copied", real}}) {
    SCOPED_TRACE(name);
    const fs::path planted = dir.path() / ("planted-" + name);
    fs::create_directories(planted / "lumora-backups");
    write_text(planted / "lumora-db.sqlite", "another workspace's");
    write_text(planted / RELOCATE_MARKER, text);
    // Each round expects the same log message, so without this the second and third would pass on
    // the line left by the first.
    lines.clear();
    EXPECT_EQ(fx.call("db_cleanup_relocate_target", {{"dir", planted.string()}}).value, json(nullptr));
    EXPECT_EQ(slurp(planted / "lumora-db.sqlite"), "another workspace's");
    EXPECT_TRUE(fs::exists(planted / "lumora-backups"));
    EXPECT_FALSE(relocate_marker_present(planted));
    // Each name that starts with the marker's name and ".refused-" adds one. Exactly one shows
    // that the marker was renamed and kept, not deleted.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(planted))
      aside += e.path().filename().string().rfind(std::string(RELOCATE_MARKER) + ".refused-", 0) == 0;
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(logged("its marker was not written by a recorded move"));
  }
  // The genuine one is still obeyed.
  EXPECT_EQ(fx.call("db_cleanup_relocate_target", {{"dir", (dir.path() / "again").string()}}).value, json(nullptr));
  EXPECT_FALSE(fs::exists(dir.path() / "again" / "lumora-db.sqlite"));

  // A live data folder carrying a marker (from a crash) is left whole.
  write_text(old_dir / RELOCATE_MARKER, RELOCATE_MARKER_TEXT);
  EXPECT_EQ(fx.call("db_cleanup_relocate_target", {{"dir", old_dir.string() + "/"}}).value, json(nullptr));
  EXPECT_TRUE(fs::exists(old_dir / "lumora-db.sqlite"));
  // Unlike the planted folders above, a live folder keeps its marker in place. The link checks
  // below rely on that: the folder they reach is still a marked one.
  EXPECT_TRUE(relocate_marker_present(old_dir));
  EXPECT_TRUE(logged("it is a live workspace data folder"));
  // Nor under another spelling of it: a link to it, or a link on the way.
  fs::create_directory_symlink(old_dir, dir.path() / "old-link");
  // This link points to the test's own top folder, so via/old leads to old_dir through a link in
  // the middle of the path, while old-link is a link in its last part.
  fs::create_directory_symlink(dir.path(), dir.path() / "via");
  for (const fs::path& spelling : {dir.path() / "old-link", dir.path() / "via" / "old"}) {
    EXPECT_EQ(fx.call("db_cleanup_relocate_target", {{"dir", spelling.string()}}).value, json(nullptr)) << spelling;
    EXPECT_TRUE(fs::exists(old_dir / "lumora-db.sqlite")) << spelling;
    EXPECT_TRUE(fs::exists(old_dir / "lumora-backups")) << spelling;
  }

  // Without a marker nothing is removed.
  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain);
  write_text(plain / "lumora-db.sqlite", "not ours to judge");
  EXPECT_EQ(fx.call("db_cleanup_relocate_target", {{"dir", plain.string()}}).value, json(nullptr));
  EXPECT_TRUE(fs::exists(plain / "lumora-db.sqlite"));
  // A relative path is answered with false, not with an error.
  EXPECT_EQ(fx.call("db_relocate_marker_present", {{"dir", "relative"}}).value, json(false));
}

TEST_F(MoveCommands, ADatabaseStillHeldAfterTheDrainIsNotCopied) {
  // The copied handle is a second owner of the open database, which is the strong_count=2 in the
  // log. The lock is released at the end of this statement, so the move can still reach the cell
  // and has to wait out its drain of two seconds.
  db::WorkspaceDbHandle held = *fx.workspace->cell->lock();
  ASSERT_TRUE(held);
  auto r = move(target.string());
  EXPECT_EQ(r.error(), "the workspace database is still in use; wait for the running work to finish and try again");
  EXPECT_TRUE(logged("[RELOCATE] pool strong_count=2 after 2000ms drain"));
  EXPECT_EQ(data_path(), old_dir.string());
  EXPECT_EQ(open_db_path(), old_dir / "lumora-db.sqlite") << "handed back";
  // A move that gives up has to release the gate as well, or each later move of W would be refused
  // as already running.
  EXPECT_FALSE(relocate_gate_is_set(*gate, "W"));
  EXPECT_FALSE(fs::exists(target / "lumora-db.sqlite"));
}

TEST_F(MoveCommands, AnotherOpenWorkspaceKeepsItsDatabase) {
  fs::create_directories(dir.path() / "other");
  // Now the open database is OTHER's and W is closed. The move of W has to work on its files alone
  // and leave the open handle as it is.
  auto s = switch_to("OTHER", dir.path() / "other");
  ASSERT_TRUE(s.ok) << s.error();
  const fs::path before = open_db_path();
  ASSERT_EQ(before, dir.path() / "other" / "lumora-db.sqlite");
  auto r = move(target.string());
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(open_db_path(), before) << "neither taken nor replaced";
  EXPECT_EQ(data_path(), target.string());
}

}  // namespace
}  // namespace lumora::backup::test
