// The data-folder move below the commands: marker and cleanup, sizes, the
// move on one volume and across volumes, cancellation at each check, every
// file operation failing in turn, and the process ending at every one of
// them with the next workspace switch finding one whole database.
#include "backup/relocate.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive_fixtures.hpp"
#include "backup/relocate_gate.hpp"
#include "base/log.hpp"
#include "crash_harness.hpp"
#include "db/connection.hpp"

namespace lumora::backup::test {
namespace {

constexpr const char* WS_ID = "ws-move";

// A migrated profile database, made once and copied per fixture.
const fs::path& profile_template() {
  static lumora::test::TempDir dir;
  static const fs::path path = [] {
    const fs::path p = dir / "save.sqlite";
    auto db = db::WorkspaceDb::open(p);
    if (!db) throw std::runtime_error(db.error().display());
    auto w = (*db)->lock_writer();
    if (!w) throw std::runtime_error("writer");
    auto cp = (*w)->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    (void)cp;
    return p;
  }();
  return path;
}

std::optional<std::string> row_data_path(const fs::path& profile) {
  auto c = db::Connection::open(profile, SQLITE_OPEN_READONLY);
  if (!c) return "<open failed>";
  auto st = c->prepare("SELECT dataPath FROM entities WHERE id = 'ws-move'");
  if (!st) return "<no row>";
  auto row = st->step();
  if (!row || !*row) return "<no row>";
  auto v = st->get_optional_text(0);
  if (!v || !*v) return std::nullopt;
  return std::string(**v);
}

// root: the content folder; old: the current data folder (dataPath); new:
// the target; profile: save.sqlite with the workspace row.
struct Layout {
  fs::path base, root, old_dir, new_dir, profile;
  std::map<std::string, std::vector<std::string>> rows;
};

Layout make_layout(const fs::path& base, bool data_in_root = false) {
  Layout l{base, base / "root", base / "old", base / "new", base / "app" / "save.sqlite", {}};
  if (data_in_root) l.old_dir = l.root;
  fs::create_directories(l.root);
  fs::create_directories(l.old_dir);
  fs::create_directories(l.profile.parent_path());
  fs::copy_file(profile_template(), l.profile);
  {
    auto c = db::Connection::open(l.profile);
    EXPECT_TRUE(c);
    auto st = c->prepare(
        "INSERT INTO entities (id, kind, name, rootPath, dataPath, createdAt, updatedAt) VALUES ('ws-move', "
        "'workspace', 'Move', ?1, ?2, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
    EXPECT_TRUE(st) << st.error().display();
    (void)st->bind_text(1, l.root.string());
    if (data_in_root) (void)st->bind_null(2);
    else (void)st->bind_text(2, l.old_dir.string());
    auto r = st->step();
    EXPECT_TRUE(r) << r.error().display();
  }
  make_workspace_db(l.old_dir / "lumora-db.sqlite", 40);
  fs::create_directories(l.old_dir / "lumora-backups");
  write_text(l.old_dir / "lumora-backups" / "db-1.sqlite", "snapshot bytes");
  write_text(l.old_dir / ".lumora-fingerprint.json", "{\"monotonicCounter\":3}");
  fs::create_directories(l.old_dir / ".lumora-presence");
  write_text(l.old_dir / ".lumora-presence" / "dev.json", "{}");
  fs::create_directories(l.old_dir / "lumora-thumbnails" / "ab");
  write_text(l.old_dir / "lumora-thumbnails" / "ab" / "x.webp", "thumb");
  fs::create_symlink(base / "elsewhere", l.old_dir / "lumora-thumbnails" / "outside");
  fs::create_directories(base / "elsewhere");
  write_text(base / "elsewhere" / "big.bin", std::string(5000, 'x'));
  l.rows = table_rows(l.old_dir / "lumora-db.sqlite");
  return l;
}

RelocateRequest request_for(const Layout& l, db::WorkspaceDb& profile, bool thumbs, CancelFlag cancel = nullptr,
                            bool into_root = false) {
  RelocateRequest rq;
  rq.old_dir = l.old_dir;
  rq.new_dir = into_root ? l.root : l.new_dir;
  rq.copy_thumbnails = thumbs;
  rq.cancel = cancel ? cancel : std::make_shared<std::atomic<bool>>(false);
  rq.profile = &profile;
  rq.workspace_id = WS_ID;
  if (!into_root) rq.new_data_path = l.new_dir.string();
  return rq;
}

Result<RelocateOutcome, std::string> relocate(const Layout& l, bool thumbs, CancelFlag cancel = nullptr) {
  auto profile = db::WorkspaceDb::open(l.profile);
  if (!profile) return Err{std::string("profile: ") + profile.error().display()};
  return run_relocation(request_for(l, **profile, thumbs, cancel));
}

// A move that commits, then dies before anything else moves.
void commit_then_die(const Layout& l) {
  auto prev = FileOps::set_hook_for_tests([&](FileOp op, const fs::path& p) {
    return op == FileOp::Rename && p.string().rfind(l.old_dir.string(), 0) == 0 ? EIO : 0;
  });
  auto r = relocate(l, true);
  FileOps::set_hook_for_tests(prev);
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->finished);
}

// The next switch's step for dir, with the profile as the open has it.
void resume_at(const Layout& l, const fs::path& dir) {
  auto profile = db::WorkspaceDb::open(l.profile);
  ASSERT_TRUE(profile) << profile.error().display();
  resume_relocation_finish(dir, profile->get(), WS_ID);
}

bool exists_l(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// What the next switch and the interface's reclaim do, then the promise:
// one whole database with every row, where the profile row points; every
// item in exactly one place; no marker at the workspace's folder.
void check_after_switch(const Layout& l, bool thumbs) {
  const auto dp = row_data_path(l.profile);
  ASSERT_TRUE(!dp || (*dp == l.old_dir.string() || *dp == l.new_dir.string())) << dp.value_or("NULL");
  const fs::path auth = dp ? fs::path(*dp) : l.root;
  const fs::path other = auth == l.old_dir ? l.new_dir : l.old_dir;
  resume_at(l, auth);
  if (relocate_marker_present(other)) cleanup_relocate_target(other);

  EXPECT_EQ(integrity(auth / "lumora-db.sqlite"), "ok");
  EXPECT_EQ(table_rows(auth / "lumora-db.sqlite"), l.rows);
  EXPECT_FALSE(exists_l(other / "lumora-db.sqlite")) << "one database";
  EXPECT_FALSE(relocate_marker_present(auth));
  EXPECT_FALSE(relocate_finish_pending(auth));
  EXPECT_EQ(slurp(auth / "lumora-backups" / "db-1.sqlite"), "snapshot bytes");
  EXPECT_FALSE(exists_l(other / "lumora-backups"));
  EXPECT_TRUE(exists_l(auth / ".lumora-fingerprint.json"));
  EXPECT_TRUE(exists_l(auth / ".lumora-presence" / "dev.json"));
  const fs::path thumbs_at = thumbs ? auth : l.old_dir;
  EXPECT_EQ(slurp(thumbs_at / "lumora-thumbnails" / "ab" / "x.webp"), "thumb");
  EXPECT_TRUE(fs::is_symlink(thumbs_at / "lumora-thumbnails" / "outside"));
  if (thumbs && auth != l.old_dir) {
    EXPECT_FALSE(exists_l(l.old_dir / "lumora-thumbnails"));
  }
  EXPECT_EQ(slurp(l.base / "elsewhere" / "big.bin").size(), 5000u) << "never followed";
}

class Relocation : public NoSleep {
 protected:
  void SetUp() override {
    NoSleep::SetUp();
    (void)profile_template();
    log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
  }
  void TearDown() override {
    log::set_test_sink(nullptr);
    NoSleep::TearDown();
  }
  int run_ = 0;
  fs::path fresh() { return tmp_ / ("r" + std::to_string(++run_)); }
};

// Renames out of the old folder fail as they do between two volumes.
FileOpHook cross_volume_from(const fs::path& old_dir) {
  return [old = old_dir.string()](FileOp op, const fs::path& p) {
    return op == FileOp::Rename && p.string().rfind(old, 0) == 0 ? EXDEV : 0;
  };
}

TEST_F(Relocation, MarkerTextAndCleanupTouchOnlyOurNames) {
  EXPECT_EQ(RELOCATE_MARKER_TEXT.size(), 116u);
  EXPECT_EQ(RELOCATE_MARKER_TEXT.back(), '\n');
  const fs::path t = tmp_ / "target";
  fs::create_directories(t / "lumora-thumbnails" / "ab");
  write_text(t / RELOCATE_MARKER, RELOCATE_MARKER_TEXT);
  write_text(t / "lumora-db.sqlite", "db");
  write_text(t / "lumora-db.sqlite-wal", "wal");
  write_text(t / "lumora-thumbnails" / "ab" / "half.webp", "x");
  write_text(t / "keep.txt", "mine");
  fs::create_directories(tmp_ / "snapshots-elsewhere");
  write_text(tmp_ / "snapshots-elsewhere" / "s.sqlite", "s");
  fs::create_directory_symlink(tmp_ / "snapshots-elsewhere", t / "lumora-backups");
  EXPECT_TRUE(relocate_marker_present(t));
  cleanup_relocate_target(t);
  EXPECT_FALSE(relocate_marker_present(t));
  EXPECT_TRUE(fs::is_directory(t));
  EXPECT_EQ(slurp(t / "keep.txt"), "mine");
  for (const char* gone : {"lumora-db.sqlite", "lumora-db.sqlite-wal", "lumora-thumbnails", "lumora-backups"})
    EXPECT_FALSE(exists_l(t / gone)) << gone;
  EXPECT_EQ(slurp(tmp_ / "snapshots-elsewhere" / "s.sqlite"), "s") << "a link is removed, never entered";
  cleanup_relocate_target(tmp_ / "missing");  // nothing to do, no failure
  EXPECT_FALSE(relocate_marker_present(tmp_ / "missing"));
}

TEST_F(Relocation, SizesCountFilesNotLinks) {
  const Layout l = make_layout(fresh());
  const std::uint64_t without = relocation_size(l.old_dir, false);
  const std::uint64_t with = relocation_size(l.old_dir, true);
  EXPECT_EQ(with - without, 5u) << "the thumbnail, not the 5000 bytes behind the link";
  EXPECT_GE(without, fs::file_size(l.old_dir / "lumora-db.sqlite"));
}

TEST_F(Relocation, GateIsASetAndItsGuardClearsOnce) {
  RelocateGate gate;
  auto g = set_relocate_gate(gate, "w1");
  ASSERT_TRUE(g);
  EXPECT_TRUE(relocate_gate_is_set(gate, "w1"));
  EXPECT_FALSE(relocate_gate_is_set(gate, "w2"));
  EXPECT_FALSE(set_relocate_gate(gate, "w1")) << "a second move of a gated workspace is refused";
  EXPECT_TRUE(relocate_gate_is_set(gate, "w1")) << "the refused set cleared nothing";
  g.reset();
  EXPECT_FALSE(relocate_gate_is_set(gate, "w1"));
}

TEST_F(Relocation, MovesOnOneVolumeAndAcrossWithAndWithoutThumbnails) {
  for (bool cross : {false, true}) {
    for (bool thumbs : {false, true}) {
      SCOPED_TRACE(std::string(cross ? "cross" : "same") + (thumbs ? " with thumbnails" : " without"));
      const Layout l = make_layout(fresh());
      std::optional<FileOpHook> prev;
      if (cross) prev = FileOps::set_hook_for_tests(cross_volume_from(l.old_dir));
      auto r = relocate(l, thumbs);
      if (prev) FileOps::set_hook_for_tests(*prev);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->crossVolume, cross);
      EXPECT_TRUE(r->finished);
      std::vector<std::string> want = {"lumora-db.sqlite", "lumora-backups", ".lumora-fingerprint.json",
                                       ".lumora-presence"};
      if (thumbs) want.push_back("lumora-thumbnails");
      EXPECT_EQ(r->moved, want);
      EXPECT_EQ(row_data_path(l.profile), l.new_dir.string());
      EXPECT_FALSE(exists_l(l.old_dir / "lumora-db.sqlite"));
      EXPECT_FALSE(exists_l(l.new_dir / "lumora-db.sqlite-shm")) << "a copy through the backup API";
      EXPECT_FALSE(relocate_marker_present(l.new_dir));
      check_after_switch(l, thumbs);
    }
  }
}

// A database whose log still holds committed frames (a connection kept it
// from its checkpoint) moves with them, not as its bare file.
TEST_F(Relocation, ADatabaseWhoseLogHoldsFramesMovesWithThem) {
  const Layout l = make_layout(fresh());
  std::optional<db::Connection> held;
  {
    auto c = db::Connection::open(l.old_dir / "lumora-db.sqlite");
    ASSERT_TRUE(c) << c.error().display();
    held.emplace(std::move(*c));
  }
  ASSERT_TRUE(held->exec("PRAGMA wal_autocheckpoint = 0"));
  ASSERT_TRUE(held->exec("CREATE TABLE in_the_log (x); INSERT INTO in_the_log VALUES (7)"));
  struct stat wal{};
  ASSERT_EQ(::stat((l.old_dir / "lumora-db.sqlite-wal").c_str(), &wal), 0);
  ASSERT_GT(wal.st_size, 0);
  auto r = relocate(l, false);
  ASSERT_TRUE(r) << r.error();
  held.reset();
  auto moved = db::Connection::open(l.new_dir / "lumora-db.sqlite", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(moved);
  auto st = moved->prepare("SELECT x FROM in_the_log");
  ASSERT_TRUE(st) << st.error().display();
  auto row = st->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(*st->get_int64(0), 7);
}

TEST_F(Relocation, BackIntoTheContentFolderCommitsNull) {
  const Layout l = make_layout(fresh());
  auto profile = db::WorkspaceDb::open(l.profile);
  ASSERT_TRUE(profile);
  auto r = run_relocation(request_for(l, **profile, true, nullptr, true));
  ASSERT_TRUE(r) << r.error();
  profile->reset();
  EXPECT_EQ(row_data_path(l.profile), std::nullopt);
  EXPECT_EQ(table_rows(l.root / "lumora-db.sqlite"), l.rows);
  EXPECT_TRUE(exists_l(l.root / "lumora-backups" / "db-1.sqlite"));
  EXPECT_FALSE(exists_l(l.old_dir / "lumora-backups"));
}

TEST_F(Relocation, AnOldFolderWithoutADatabaseMovesTheRest) {
  const Layout l = make_layout(fresh());
  fs::remove(l.old_dir / "lumora-db.sqlite");
  auto r = relocate(l, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->moved, (std::vector<std::string>{"lumora-backups", ".lumora-fingerprint.json", ".lumora-presence"}));
  EXPECT_EQ(row_data_path(l.profile), l.new_dir.string());
}

// The cancel flag raised at each check before the commit: the old folder
// keeps everything, the profile row is unchanged.
TEST_F(Relocation, CancelAtEachCheckBeforeTheCommitLeavesTheOldFolder) {
  // Checks happen after the marker, during and after the database copy and
  // after the journal: raise the flag at the Nth file operation.
  const Layout probe = make_layout(fresh());
  const int total = count_file_ops([&] { ASSERT_TRUE(relocate(probe, true)); });
  int cancelled = 0;
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE("flag raised at call " + std::to_string(n));
    const Layout l = make_layout(fresh());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    int seen = 0;
    auto prev = FileOps::set_hook_for_tests([&](FileOp, const fs::path&) {
      if (++seen == n) flag->store(true);
      return 0;
    });
    auto r = relocate(l, true, flag);
    FileOps::set_hook_for_tests(prev);
    if (!r) {
      EXPECT_EQ(r.error(), "cancelled");
      ++cancelled;
      EXPECT_EQ(row_data_path(l.profile), l.old_dir.string());
      cleanup_relocate_target(l.new_dir);
    } else {
      EXPECT_EQ(row_data_path(l.profile), l.new_dir.string()) << "after the commit a cancel is ignored";
    }
    check_after_switch(l, true);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(cancelled, 3);
}

// Every file operation fails once in turn with each error a disk gives,
// on one volume and across volumes: before the commit a clear error and the
// old folder whole; after it the move stands and the next switch finishes.
TEST_F(Relocation, EveryFileOperationFailsInTurn) {
  for (bool cross : {false, true}) {
    const Layout probe = make_layout(fresh());
    FileOpHook base = cross ? cross_volume_from(probe.old_dir) : FileOpHook{};
    int total = 0;
    {
      std::atomic<int> n{0};
      auto prev = FileOps::set_hook_for_tests([&](FileOp op, const fs::path& p) {
        ++n;
        return base ? base(op, p) : 0;
      });
      ASSERT_TRUE(relocate(probe, true));
      FileOps::set_hook_for_tests(prev);
      total = n;
    }
    ASSERT_GT(total, 10);
    // Across volumes every errno takes the same paths; one stands for them.
    const std::vector<int> codes = cross ? std::vector<int>{EIO} : std::vector<int>{EBUSY, EXDEV, EACCES, ENOSPC, EIO};
    for (int code : codes) {
      for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE(std::string(cross ? "cross: " : "same: ") + std::strerror(code) + " at call " + std::to_string(n));
        const Layout l = make_layout(fresh());
        FileOpHook vol = cross ? cross_volume_from(l.old_dir) : FileOpHook{};
        int seen = 0;
        auto prev = FileOps::set_hook_for_tests([&](FileOp op, const fs::path& p) {
          if (++seen == n) return code;
          return vol ? vol(op, p) : 0;
        });
        auto r = relocate(l, true);
        FileOps::set_hook_for_tests(prev);
        if (!r) {
          EXPECT_EQ(r.error().rfind("relocate move failed: ", 0), 0u) << r.error();
          EXPECT_EQ(row_data_path(l.profile), l.old_dir.string());
          cleanup_relocate_target(l.new_dir);
        }
        check_after_switch(l, true);
        std::error_code ec;
        fs::remove_all(l.base, ec);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The process ends at every file operation of a move; the next switch
// (and the reclaim of a left-behind target) leaves one whole database.
TEST_F(Relocation, CrashAtEveryFileOperation) {
  // Without thumbnails the same steps run minus one item: two cases cover it.
  for (bool cross : {false, true}) {
    for (bool thumbs : {true}) {
      SCOPED_TRACE(std::string(cross ? "cross" : "same") + (thumbs ? " with thumbnails" : " without"));
      const fs::path base = tmp_ / "crash";
      Layout l;
      const int points = enumerate_crashes(
          [&] {
            std::error_code ec;
            fs::remove_all(base, ec);
            l = make_layout(base);
          },
          [&] { (void)relocate(l, thumbs); },
          [&](const CrashPoint& p) {
            SCOPED_TRACE(p.completed ? std::string("completed") : "died at call " + std::to_string(p.n));
            check_after_switch(l, thumbs);
          },
          2000, cross ? cross_volume_from(base / "old") : FileOpHook{});
      EXPECT_GT(points, 10);
      if (HasFatalFailure()) return;
    }
  }
}

// A marker and journal that this workspace's recorded move did not write
// (none recorded, another token, another source folder) are set aside at
// the next switch and nothing is removed or moved for them; a volume probe
// left in the live folder goes.
TEST_F(Relocation, ControlFilesWithoutTheRecordedTokenAreSetAside) {
  struct Case {
    const char* name;
    bool real_move;     // an interrupted move of this workspace is recorded
    bool keep_token;    // the planted files carry its token
  };
  for (const Case c : {Case{"nothing recorded", false, false}, Case{"another token", true, false},
                       Case{"another source", true, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path base = fresh();
    Layout l = make_layout(base);
    const fs::path victim = base / "victim";  // another workspace's data folder
    fs::create_directories(victim);
    make_workspace_db(victim / "lumora-db.sqlite", 5);
    fs::create_directories(victim / "lumora-thumbnails");
    write_text(victim / "lumora-thumbnails" / "v.webp", "victim thumb");
    const auto victim_rows = table_rows(victim / "lumora-db.sqlite");
    std::string token = "0123";
    if (c.real_move) {
      ASSERT_NO_FATAL_FAILURE(commit_then_die(l));
      if (c.keep_token) {
        const std::string marker = slurp(l.new_dir / RELOCATE_MARKER);
        token = marker.substr(marker.find("token=") + 6, 36);
      }
    }
    fs::create_directories(l.new_dir);
    write_text(l.new_dir / RELOCATE_MARKER,
               std::string(RELOCATE_MARKER_TEXT) + "workspace=" + WS_ID + "\ntoken=" + token + "\n");
    write_text(l.new_dir / RELOCATE_FINISH_JOURNAL, R"({"from":")" + victim.string() +
                                                        R"(","copyThumbnails":true,"workspaceId":"ws-move","token":")" +
                                                        token + R"("})");
    write_text(l.new_dir / RELOCATE_VOLUME_PROBE, "v");
    resume_at(l, l.new_dir);
    EXPECT_EQ(table_rows(victim / "lumora-db.sqlite"), victim_rows);
    EXPECT_EQ(slurp(victim / "lumora-thumbnails" / "v.webp"), "victim thumb");
    EXPECT_FALSE(exists_l(l.new_dir / RELOCATE_MARKER));
    EXPECT_FALSE(exists_l(l.new_dir / RELOCATE_FINISH_JOURNAL));
    EXPECT_FALSE(exists_l(l.new_dir / RELOCATE_VOLUME_PROBE));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(l.new_dir))
      aside += e.path().filename().string().find(".refused-") != std::string::npos;
    EXPECT_EQ(aside, 2);
    // What the interrupted move left in its old folder stays there.
    if (c.real_move) {
      EXPECT_EQ(slurp(l.old_dir / "lumora-backups" / "db-1.sqlite"), "snapshot bytes");
    }
  }
}

// The finish itself is interrupted at every step, then run again by the
// next switch: still one database and every item once.
TEST_F(Relocation, AnInterruptedFinishIsFinishedByTheNextSwitch) {
  const fs::path base = tmp_ / "resume";
  Layout l;
  enumerate_crashes(
      [&] {
        std::error_code ec;
        fs::remove_all(base, ec);
        l = make_layout(base);
        ASSERT_NO_FATAL_FAILURE(commit_then_die(l));
        ASSERT_TRUE(relocate_finish_pending(l.new_dir));
      },
      [&] { resume_at(l, l.new_dir); },
      [&](const CrashPoint& p) {
        SCOPED_TRACE(p.completed ? std::string("completed") : "died at call " + std::to_string(p.n));
        check_after_switch(l, true);
      },
      500, cross_volume_from(base / "old"));
}


// Killed during the thumbnail copy of a move across volumes: the profile
// already names the new folder, so its marker must not call it safe to
// delete; the next switch then finishes the move and the marker goes.
TEST_F(Relocation, AKillDuringTheThumbnailCopyLeavesNoMarkerCallingTheLiveFolderDeletable) {
  const Layout l = make_layout(fresh());
  const pid_t pid = ::lumora::test::fork_quiet();
  if (pid == 0) {
    const FileOpHook cross = cross_volume_from(l.old_dir);
    const std::string thumbs = (l.new_dir / "lumora-thumbnails").string();
    FileOps::set_hook_for_tests([&](FileOp op, const fs::path& p) {
      // The first file of the thumbnail copy being opened in the new folder.
      if (op == FileOp::Open && p.string().find(thumbs) == 0) ::kill(::getpid(), SIGKILL);
      return cross(op, p);
    });
    (void)relocate(l, true);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill point was not reached";
  ASSERT_EQ(row_data_path(l.profile), l.new_dir.string()) << "killed after the commit";
  ASSERT_TRUE(relocate_marker_present(l.new_dir));
  const std::string text = slurp(l.new_dir / RELOCATE_MARKER);
  EXPECT_EQ(text.find("safe to delete"), std::string::npos) << text;
  EXPECT_NE(text.find("do not delete"), std::string::npos) << text;
  check_after_switch(l, true);
}

}  // namespace
}  // namespace lumora::backup::test
