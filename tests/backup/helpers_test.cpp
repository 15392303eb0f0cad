// File primitives: the retry schedule, crash-safe writes, error texts.
#include "backup/helpers.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "backup/error.hpp"
#include "backup/file_ops.hpp"
#include "db/connection.hpp"
#include "fixtures.hpp"
#include "base/log.hpp"

namespace lumora::backup::test {
namespace {

using std::chrono::milliseconds;

// Retry pauses in these tests are recorded, so a full schedule takes no real time and an empty
// list proves that nothing was retried after a pause.
class Helpers : public NoSleep {};

TEST_F(Helpers, RenameReplacesAndMissingSourceFailsWithoutPause) {
  write_text(tmp_ / "a", "new");
  write_text(tmp_ / "b", "old");
  ASSERT_TRUE(rename_with_retry(tmp_ / "a", tmp_ / "b"));
  EXPECT_EQ(slurp(tmp_ / "b"), "new");
  auto r = rename_with_retry(tmp_ / "missing", tmp_ / "c");
  ASSERT_FALSE(r);
  // A missing source will not appear by waiting, so ENOENT is returned at once; the empty list
  // below covers both renames.
  EXPECT_EQ(r.error().value(), ENOENT);
  EXPECT_TRUE(recorded_sleeps().empty());
}

TEST_F(Helpers, TransientFailureRunsTheWholeSchedule) {
  // Renaming a folder onto a non-empty folder fails with ENOTEMPTY every time.
  fs::create_directories(tmp_ / "src");
  fs::create_directories(tmp_ / "dst");
  write_text(tmp_ / "dst" / "x", "x");
  auto r = rename_with_retry(tmp_ / "src", tmp_ / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), ENOTEMPTY);
  // Five growing pauses, 1230 ms in total, and the last error is still the one returned. Changing
  // the schedule means changing this list.
  EXPECT_EQ(recorded_sleeps(), (std::vector{milliseconds(20), milliseconds(60), milliseconds(150),
                                            milliseconds(400), milliseconds(600)}));
}

// Removal aims at absence, so a missing file counts as success. A read-only file can go because
// POSIX checks write permission on the folder, not on the file. A folder is refused without a
// pause.
TEST_F(Helpers, RemoveTreatsGoneAsDoneAndFolderAsPermanent) {
  EXPECT_TRUE(remove_file_with_retry(tmp_ / "missing"));
  write_text(tmp_ / "f", "x");
  ::chmod((tmp_ / "f").c_str(), 0444);
  EXPECT_TRUE(remove_file_with_retry(tmp_ / "f"));
  EXPECT_FALSE(fs::exists(tmp_ / "f"));
  fs::create_directories(tmp_ / "d");
  EXPECT_FALSE(remove_file_with_retry(tmp_ / "d"));
  EXPECT_TRUE(recorded_sleeps().empty());
}

TEST_F(Helpers, ClearReadonlyRestoresOwnerWrite) {
  write_text(tmp_ / "f", "x");
  ::chmod((tmp_ / "f").c_str(), 0444);
  clear_readonly_best_effort(tmp_ / "f");
  struct stat st{};
  ASSERT_EQ(::stat((tmp_ / "f").c_str(), &st), 0);
  // Only the owner's write bit is added: 0444 with 0200 gives 0644. The mask drops the file type
  // bits that stat also reports.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  clear_readonly_best_effort(tmp_ / "missing");  // never fails
}

TEST_F(Helpers, AtomicWriteJsonCreatesFoldersAndLeavesNoTemporary) {
  // The ordered type keeps insertion order, so b stays ahead of a in the text. The expected form
  // is indented by two spaces with no final newline.
  nlohmann::ordered_json j = {{"b", 1}, {"a", {{"c", true}}}};
  const fs::path target = tmp_ / "new" / "folder" / "state.json";
  ASSERT_TRUE(atomic_write_json(target, j));
  EXPECT_EQ(slurp(target), "{\n  \"b\": 1,\n  \"a\": {\n    \"c\": true\n  }\n}");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++files;
  // One entry in the folder means the temporary was renamed or removed, not left beside the
  // target.
  EXPECT_EQ(files, 1u);
  // A path ending in .. names no file to write, and is refused with a text of its own.
  auto root = atomic_write_json(tmp_ / "..", j);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().display(), "atomic_write_json: empty final path");
  // The byte 0xff is not valid UTF-8, so encoding fails; the error is of kind Json and nothing
  // appears under the final name.
  nlohmann::ordered_json bad = std::string("\xff");
  auto enc = atomic_write_json(tmp_ / "bad.json", bad);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().kind(), BackupError::Kind::Json);
  EXPECT_FALSE(fs::exists(tmp_ / "bad.json"));
}

// A power cut must leave the old file or the whole new one: the temporary is
// flushed before it takes the final name, and the folder after.
TEST_F(Helpers, AtomicWriteJsonFlushesTheTemporaryBeforeTheRename) {
  const fs::path target = tmp_ / "state.json";
  std::vector<std::string> ops;
  fs::path opened, renamed;
  // Returning 0 lets the operation go ahead, so this hook only observes. Folder creation is left
  // out of the list because the order under test starts at the open.
  auto previous = FileOps::set_hook_for_tests([&](FileOp op, const fs::path& p) {
    if (op == FileOp::Mkdir) return 0;
    ops.emplace_back(file_op_name(op));
    if (op == FileOp::Open) opened = p;
    if (op == FileOp::Rename) renamed = p;
    return 0;
  });
  const auto written = atomic_write_json(target, nlohmann::ordered_json{{"a", 1}});
  // The hook refers to locals of this test, so it is taken out before any ASSERT can return early
  // and leave it installed.
  FileOps::set_hook_for_tests(std::move(previous));
  ASSERT_TRUE(written);
  EXPECT_EQ(ops, (std::vector<std::string>{"open", "write", "fsync", "close", "rename", "fsync_dir"}));
  // The file that was opened and flushed is the very one renamed, and it is not the target, so the
  // old content stays in place until the rename.
  EXPECT_EQ(renamed, opened);
  EXPECT_NE(opened, target);
}

TEST_F(Helpers, AtomicWriteJsonWhoseFlushFailsFailsAndKeepsTheOldFile) {
  const fs::path target = tmp_ / "state.json";
  write_text(target, "old");
  // Only the flush of the file fails; the folder flush is a separate operation. The write must
  // stop before the rename, keep the old text and remove its temporary, which the count of one
  // file confirms.
  auto previous = FileOps::set_hook_for_tests([](FileOp op, const fs::path&) { return op == FileOp::Fsync ? EIO : 0; });
  const auto written = atomic_write_json(target, nlohmann::ordered_json{{"a", 1}});
  FileOps::set_hook_for_tests(std::move(previous));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), BackupError::Kind::Io);
  EXPECT_EQ(slurp(target), "old");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp_.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(Helpers, MoveIntoPlaceAndCopy) {
  write_text(tmp_ / "stage", "payload");
  write_text(tmp_ / "final", "old");
  // An existing file at the destination is replaced, and the staged one is gone afterwards.
  ASSERT_TRUE(move_into_place(tmp_ / "stage", tmp_ / "final"));
  EXPECT_EQ(slurp(tmp_ / "final"), "payload");
  EXPECT_FALSE(fs::exists(tmp_ / "stage"));
  ASSERT_TRUE(copy_file_flushed(tmp_ / "final", tmp_ / "copy"));
  EXPECT_EQ(slurp(tmp_ / "copy"), "payload");
  EXPECT_FALSE(copy_file_flushed(tmp_ / "missing", tmp_ / "copy2"));
}

TEST_F(Helpers, SmallHelpers) {
  // The suffix is added to the whole name, not swapped for the extension, which is how SQLite
  // names its -wal file.
  EXPECT_EQ(path_with_suffix("/d/lumora-db.sqlite", "-wal"), fs::path("/d/lumora-db.sqlite-wal"));
  EXPECT_EQ(skip_bom("\xEF\xBB\xBF{}"), "{}");
  // Two of the three BOM bytes are not a BOM, so the text comes back whole.
  EXPECT_EQ(skip_bom("\xEF\xBB{}"), "\xEF\xBB{}");
  // The input is in milliseconds and the stamp in UTC: 1741943702 seconds is 09:15:02 on 14 March
  // 2025, and the remaining 123 ms become the last three digits.
  EXPECT_EQ(file_stamp(1741943702123), "20250314T091502123");
  EXPECT_EQ(file_stamp_z(1741943702123), "20250314T091502123Z");
  EXPECT_TRUE(is_valid_utf8("a\xc3\xa9\xf0\x9f\x98\x80"));
  // In order: a byte that UTF-8 never uses, a two-byte sequence cut short, an overlong form of
  // NUL, the surrogate U+D800, and 0x110000, one past the last code point.
  for (std::string_view bad : {"\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad.size();

  auto conn = db::Connection::open_in_memory();
  auto one = conn->prepare("SELECT 42");
  EXPECT_EQ(*query_single_i64(*one), 42);
  // The helper gives a value only when there is a row holding an integer. No row fails here; an
  // unbound parameter, which SQLite reads as NULL, and a text value fail below.
  auto none = conn->prepare("SELECT 1 WHERE 0");
  EXPECT_FALSE(query_single_i64(*none));
  auto param = conn->prepare("SELECT ?");
  EXPECT_FALSE(query_single_i64(*param));
  auto text = conn->prepare("SELECT 'x'");
  EXPECT_FALSE(query_single_i64(*text));
}

TEST(BackupErrorTest, DisplayAndDebugTexts) {
  // Each case pairs the short text with the debug text. Debug strings are quoted and escaped,
  // while the display form shows the same values bare.
  struct Case {
    BackupError e;
    std::string display;
    std::string debug;
  } cases[] = {
      {BackupError::io(ENOENT), "io error: No such file or directory",
       "Io(Os { code: 2, message: \"No such file or directory\" })"},
      {BackupError::integrity_check_failed("/a/b", "row 1 missing"), "backup integrity check failed for /a/b: row 1 missing",
       "IntegrityCheckFailed { path: \"/a/b\", reason: \"row 1 missing\" }"},
      {BackupError::manifest_unreadable("/m", "bad"), "manifest unreadable at /m: bad",
       "ManifestUnreadable { path: \"/m\", reason: \"bad\" }"},
      {BackupError::schema_too_new(23, 21), "export schema_version 23 > current 21; upgrade lumora to import",
       "SchemaTooNew { export: 23, current: 21 }"},
      {BackupError::no_backup_available(), "no valid backup available", "NoBackupAvailable"},
      {BackupError::backup_path_invalid("/x"), "backup path is outside the backup dir: /x", "BackupPathInvalid(\"/x\")"},
      {BackupError::cancelled(), "operation cancelled", "Cancelled"},
      {BackupError::unsupported_export_format(3), "export format_version 3 is not supported by this build",
       "UnsupportedExportFormat(3)"},
      {BackupError::malformed_export("m"), "export archive malformed: m", "MalformedExport(\"m\")"},
      {BackupError::zip("z"), "zip error: z", "Zip(\"z\")"},
      {BackupError::device_id("d"), "machine id unavailable: d", "DeviceId(\"d\")"},
      {BackupError::other("plain"), "plain", "Other(\"plain\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
  // Kept out of the table because the debug text is only searched for the error's name, not
  // matched in full.
  const auto s = BackupError::sqlite(db::SqliteError::failure(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file"));
  EXPECT_EQ(s.display(), "sqlite error: unable to open database file");
  EXPECT_NE(s.debug().find("CannotOpen"), std::string::npos) << s.debug();
}

TEST(BackupErrorTest, CommandBoundaryLogsDebugAndReturnsDisplay) {
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level lvl, std::string_view target, std::string_view msg) {
    // Other log lines are ignored, so the count below covers only errors logged under this target.
    if (lvl == log::Level::Error && target == "lumora_lib::backup::commands") lines.emplace_back(msg);
  });
  EXPECT_EQ(backup_error_to_string(BackupError::manifest_unreadable("/m", "r")), "manifest unreadable at /m: r");
  // The sink captures a local vector by reference, so it is removed before the ASSERT below can
  // end the test.
  log::set_test_sink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  // The caller gets the display text and the log gets the debug form, so the variant and its
  // fields are found in the log alone.
  EXPECT_EQ(lines[0], "[BACKUP] ManifestUnreadable { path: \"/m\", reason: \"r\" }");
}

}  // namespace
}  // namespace lumora::backup::test

namespace lumora::backup::test {
namespace {

TEST_F(Helpers, CommitDataPathWritesTheRowOrRefuses) {
  auto profile = db::WorkspaceDb::open(tmp_ / "save.sqlite");
  ASSERT_TRUE(profile) << profile.error().display();
  {
    // The block releases the writer before commit_data_path and read() run, as read() locks it
    // again.
    auto w = (*profile)->lock_writer();
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->exec("INSERT INTO entities (id, kind, createdAt, updatedAt) "
                           "VALUES ('ws1', 'workspace', 'x', 'x'), ('img', 'image', 'x', 'x')"));
  }
  auto read = [&](const char* id) {
    auto w = (*profile)->lock_writer();
    // A NULL path is turned into a visible marker, so a cleared path can be compared as text. Both
    // columns are copied into strings before the statement and the lock go away.
    auto st = (*w)->prepare(std::string("SELECT coalesce(dataPath, '<null>'), updatedAt FROM entities WHERE id = '") + id + "'");
    EXPECT_TRUE(*st->step());
    return std::pair<std::string, std::string>(std::string(*st->get_text(0)), std::string(*st->get_text(1)));
  };
  ASSERT_TRUE(commit_data_path(**profile, "ws1", std::string("/new/place")));
  EXPECT_EQ(read("ws1").first, "/new/place");
  // The time itself varies, so only its length is checked: the row began with the one-character x,
  // and 24 characters show that a full timestamp replaced it.
  EXPECT_EQ(read("ws1").second.size(), std::string("2025-03-14T09:15:02.123Z").size());
  // No path is stored as NULL, not as an empty string.
  ASSERT_TRUE(commit_data_path(**profile, "ws1", std::nullopt));
  EXPECT_EQ(read("ws1").first, "<null>");
  // An id that matches no row is an error, not a silent success.
  EXPECT_FALSE(commit_data_path(**profile, "nobody", std::string("/x")));
  EXPECT_FALSE(commit_data_path(**profile, "img", std::string("/x")));  // not a workspace
  // The refused call must also leave the image row as it was.
  EXPECT_EQ(read("img").first, "<null>");
}

}  // namespace
}  // namespace lumora::backup::test
