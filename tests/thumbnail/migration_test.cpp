/*
 * Checks the move from the old flat thumbnail folder to shard folders: when detection reports
 * work, what a run does with each kind of file, and what it counts. Detection only reads,
 * comparing the time of a marker file with that of the folder before it resorts to a listing. A
 * run converts or moves the flat files, reports through a shared ThumbMigrationState, and leaves
 * the marker once nothing old remains. Canvas previews are flat too and are told apart by rows in
 * the workspace database. The last test drives the same functions through the command dispatcher.
 */
#include "thumbnail/migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <webp/decode.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "support/command_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/image_builders.hpp"
#include "thumbnail/fixture_files.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::thumbnail {
namespace migration_test {

namespace fs = std::filesystem;
using nlohmann::json;

using fixtures::present;

void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) { fixtures::write_bytes(p, bytes); }
void write(const fs::path& p, std::string_view text) { fixtures::write_bytes(p, text); }

// Reads only the header for the size. {0, 0} means the file is missing or is no WebP, so comparing
// with a real size also proves that a conversion took place.
std::pair<int, int> webp_size(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  int w = 0, h = 0;
  if (!WebPGetInfo(b.data(), b.size(), &w, &h)) return {0, 0};
  return {w, h};
}

// Sorted because directory iteration has no fixed order; expected lists must therefore be in byte
// order too, with the marker's name before the ids. Shard folders and symlinks are left out.
std::vector<std::string> top_level_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The thumbs path is built from dir, so dir must stay declared before it. The folder itself is not
// created here: a test that needs it makes it, directly or by writing a file into it.
struct ThumbMigration : ::testing::Test {
  test::TempDir dir;
  fs::path thumbs = dir / THUMBNAIL_FOLDER_NAME;
  ThumbMigrationState state;
};

TEST_F(ThumbMigration, MissingFolderAnswersFalseAndZeroes) {
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, ThumbMigrationResult{});
  // With no folder the run ends early and the phase stays at "migrating"; an existing folder with
  // nothing to move reaches "done", as a later test shows.
  EXPECT_EQ(get_migration_progress(state), (ThumbMigrationProgress{"migrating", 0, 0}));
}

// Detection only looks: an empty folder, or one holding the current layout,
// is left exactly as it was (no marker appears in it).
TEST_F(ThumbMigration, DetectionWritesNothing) {
  fs::create_directories(thumbs);
  test::CommandFixture fx;
  // Asked through the command layer as well as directly, so that the wrapper is also shown to
  // leave the folder empty.
  auto answer = fx.call("needs_thumbnail_migration", {{"workspaceRoot", dir.path().string()}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, false);
  EXPECT_TRUE(fs::is_empty(thumbs));
  fs::create_directories(thumbs / "ab" / "cd");
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
  EXPECT_EQ(top_level_files(thumbs), std::vector<std::string>{});
}

TEST_F(ThumbMigration, FolderWithoutFlatFilesIsCurrent) {
  fs::create_directories(thumbs / "ab" / "cd");
  fs::create_directories(thumbs / ".backups");
  write(thumbs / MIGRATION_PROGRESS_FILE, "{}");
  // The link has an image extension but is no regular file, so it must not count as an old
  // thumbnail. Neither do the subfolders nor the progress file.
  fs::create_symlink(thumbs / MIGRATION_PROGRESS_FILE, thumbs / "link.jpg");
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, ThumbMigrationResult{});
  EXPECT_EQ(get_migration_progress(state), (ThumbMigrationProgress{"done", 0, 0}));
  // The marker spares the next look its listing only while the folder is
  // unchanged: a plain file written there later counts, whatever wrote it.
  EXPECT_TRUE(present(thumbs / MIGRATED_MARKER));
  write(thumbs / "canvas01.jpg", test::make_jpeg(test::solid_image(8, 8, 1, 2, 3)));
  EXPECT_TRUE(needs_thumbnail_migration(dir.path()));
}

// Sets access and modification time alike, and on a link itself rather than its target. The ASSERT
// leaves only this helper, so a caller runs on after a failure.
void set_mtime(const fs::path& p, long seconds) {
  const timespec t[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The layout marker against the folder's time: detection answers as a
// listing would, except where the marker is newer than the folder, which
// is taken on trust (shown by a flat file whose folder time is set back).
TEST_F(ThumbMigration, TheMarkerIsTrustedOnlyWhileTheFolderIsUnchanged) {
  struct Case {
    const char* what;
    bool flat;            // a flat file in the folder
    const char* marker;   // "file", "unreadable", "folder" or "none"
    long marker_time;     // against the folder's 2000
    bool answer;
  };
  const Case cases[] = {
      {"newer marker, no flat file", false, "file", 3000, false},
      {"newer marker trusted without a listing", true, "file", 3000, false},
      {"marker as old as the folder", true, "file", 2000, true},
      {"older marker, flat file", true, "file", 1000, true},
      {"older marker, only shards and progress", false, "file", 1000, false},
      {"unreadable older marker, flat file", true, "unreadable", 1000, true},
      {"unreadable newer marker", false, "unreadable", 3000, false},
      {"marker is a folder, flat file", true, "folder", 3000, true},
      {"marker is a folder, no flat file", false, "folder", 3000, false},
      {"no marker, flat file", true, "none", 0, true},
  };
  // Each case has its own folder, because both the marker and the folder time are part of what is
  // tested.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    const fs::path t = d / THUMBNAIL_FOLDER_NAME;
    fs::create_directories(t / "ab" / "cd");
    write(t / MIGRATION_PROGRESS_FILE, "{}");
    if (c.flat) write(t / "abcd1234.jpg", "old layout");
    const fs::path marker = t / MIGRATED_MARKER;
    // A folder under the marker's name is no marker: even with the newer time 3000 the listing
    // decides, so the answer follows c.flat.
    if (std::string_view(c.marker) == "folder") fs::create_directories(marker);
    else if (std::string_view(c.marker) != "none") write(marker, "sharded\n");
    // Taking all permissions away shows that the answer rests on the marker's time and not on its
    // text.
    if (std::string_view(c.marker) == "unreadable") fs::permissions(marker, fs::perms::none);
    if (std::string_view(c.marker) != "none") set_mtime(marker, c.marker_time);
    // Must come last: creating entries in the folder sets its time to now, which would make every
    // marker look older than the folder.
    set_mtime(t, 2000);
    EXPECT_EQ(needs_thumbnail_migration(d.path()), c.answer);
    // The look changed nothing: no marker made, none touched.
    if (std::string_view(c.marker) == "none") {
      EXPECT_FALSE(present(marker));
    } else if (std::string_view(c.marker) != "folder") {
      // lstat matches the no-follow call in set_mtime. An unchanged time shows that detection did
      // not rewrite the marker.
      struct stat ms {};
      ASSERT_EQ(::lstat(marker.c_str(), &ms), 0);
      EXPECT_EQ(ms.st_mtim.tv_sec, c.marker_time);
    }
  }
}

// The late flat file needs no pause: a file added in the very tick the
// marker was written still makes the next look list the folder.
TEST_F(ThumbMigration, AFlatFileAddedRightAfterTheMarkerIsFound) {
  fs::create_directories(thumbs / "ab" / "cd");
  // With no flat file present this run has nothing to move and just leaves the marker.
  ASSERT_TRUE(migrate_thumbnails(state, dir.path()));
  ASSERT_TRUE(present(thumbs / MIGRATED_MARKER));
  write(thumbs / "late0001.png", "restored from a backup");
  EXPECT_TRUE(needs_thumbnail_migration(dir.path()));
  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  // The content is no PNG, yet the file counts as migrated: a file that cannot be decoded is moved
  // as it is.
  EXPECT_EQ(r->migrated, 1u);
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
}

// The canvas editor writes its previews flat as "<canvas id>.jpg", where
// the cards read them: detection and the run leave those alone, told apart
// by the canvas rows of the workspace database in the same data folder.
TEST_F(ThumbMigration, CanvasPreviewsAreNoOldThumbnails) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // written flat after the marker
    const char* database;            // "open", "closed" or "none"
    bool answer;
    std::uint64_t migrated;
    std::vector<std::string> flat_after;  // top-level files after a run
  };
  // The ids match the literals in the table below and the rows inserted later. Only "<canvas
  // id>.jpg" is spared, so the same id with .png or with an _hq suffix is an old thumbnail.
  const std::string canvas = "c0ffee00canvas", trashed = "deadbeeftrashed", image = "abcd0000image";
  const std::string marker = MIGRATED_MARKER;
  const Case cases[] = {
      {"a canvas preview", {"c0ffee00canvas.jpg"}, "open", false, 0, {marker, canvas + ".jpg"}},
      {"a canvas preview, the database closed", {"c0ffee00canvas.jpg"}, "closed", false, 0, {marker, canvas + ".jpg"}},
      {"a trashed canvas's preview", {"deadbeeftrashed.jpg"}, "open", false, 0, {marker, trashed + ".jpg"}},
      {"an image's old thumbnail beside a preview", {"c0ffee00canvas.jpg", "abcd0000image.jpg"}, "open", true,
       1, {marker, canvas + ".jpg"}},
      {"a canvas id with another extension", {"c0ffee00canvas.png"}, "open", true, 1, {marker}},
      {"a canvas's old high-quality name", {"c0ffee00canvas_hq.jpg"}, "open", true, 1, {marker}},
      {"an id no row has", {"0123456789ab.jpg"}, "open", true, 1, {marker}},
      {"no database to tell them apart", {"c0ffee00canvas.jpg"}, "none", true, 1, {marker}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    const fs::path t = d / THUMBNAIL_FOLDER_NAME;
    fs::create_directories(t / "ab" / "cd");
    // Kept outside the block so that in the "open" cases the database is still held while
    // detection and the run look at it.
    std::shared_ptr<db::WorkspaceDb> db;
    if (std::string_view(c.database) != "none") {
      auto opened = db::WorkspaceDb::open(d / db::WORKSPACE_DB_FILE);
      ASSERT_TRUE(opened) << opened.error().debug();
      db = *opened;
      const std::tuple<std::string, const char*, bool> rows[] = {
          {canvas, "canvas", false}, {trashed, "canvas", true}, {image, "image", false}};
      for (const auto& [id, type, deleted] : rows) {
        db::Entity e = test::minimal_entity(id);
        e.fileType = type;
        // A deletion time marks the row as trashed while its type stays "canvas", so the preview
        // must still be recognised.
        if (deleted) e.deletedAt = "2026-01-03T00:00:00.000Z";
        test::insert_entity(*db, e);
      }
      // The local "opened" holds a second reference, so the test lets go of the database only when
      // this block ends, still ahead of the first detection. The answer must then come from the
      // file on disk.
      if (std::string_view(c.database) == "closed") db.reset();
    }
    // Two states keep the preparing run apart from the one whose result is checked.
    ThumbMigrationState s, first;
    EXPECT_FALSE(needs_thumbnail_migration(d.path()));
    // Has to run before the files are written: they must change the folder after the marker, or
    // detection could trust the marker and not list them.
    ASSERT_TRUE(migrate_thumbnails(first, d.path()));  // writes the marker
    for (const char* f : c.files) write(t / f, test::make_jpeg(test::solid_image(8, 8, 1, 2, 3)));
    EXPECT_EQ(needs_thumbnail_migration(d.path()), c.answer);
    auto r = migrate_thumbnails(s, d.path());
    ASSERT_TRUE(r) << r.error();
    // The image beside a preview gives 1, because only abcd0000image.jpg moves; the canvas preview
    // adds nothing to the count.
    EXPECT_EQ(r->migrated, c.migrated);
    // The marker appears in every expected list, also where a preview stays flat: a preview does
    // not keep the folder pending.
    EXPECT_EQ(top_level_files(t), c.flat_after);
    // Whatever stayed is known current: the next opens skip the listing.
    EXPECT_FALSE(needs_thumbnail_migration(d.path()));
    EXPECT_FALSE(needs_thumbnail_migration(d.path()));
  }
}

// A canvas saved again rewrites its preview: detection lists the folder,
// finds no old thumbnail and leaves the folder as it was.
TEST_F(ThumbMigration, ARewrittenCanvasPreviewIsNoOldThumbnail) {
  auto opened = db::WorkspaceDb::open(dir / db::WORKSPACE_DB_FILE);
  ASSERT_TRUE(opened) << opened.error().debug();
  db::Entity e = test::minimal_entity("c0ffee00canvas");
  e.fileType = "canvas";
  test::insert_entity(**opened, e);
  fs::create_directories(thumbs / "c0" / "ff");
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
  // Repeated so that a rewrite over an existing preview is covered too, not just the first save.
  // No run takes place in this test, so there is no marker and the final list holds the preview
  // alone.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    write(thumbs / "c0ffee00canvas.jpg.tmp", test::make_jpeg(test::solid_image(8, 8, 1, 2, static_cast<std::uint8_t>(i))));
    // Written under a temporary name and renamed, which changes the folder's time although the
    // list of names ends up the same.
    fs::rename(thumbs / "c0ffee00canvas.jpg.tmp", thumbs / "c0ffee00canvas.jpg");
    EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
  }
  EXPECT_EQ(top_level_files(thumbs), (std::vector<std::string>{"c0ffee00canvas.jpg"}));
  EXPECT_TRUE(fs::is_empty(thumbs / "c0" / "ff"));
}

TEST_F(ThumbMigration, EveryKindOfFlatFileFindsItsShard) {
  write(thumbs / "abcd1234.jpg", test::make_jpeg(test::gradient_image(40, 30)));
  // The first four characters are those of abcd1234, so the suffixed file lands in the same shard.
  // It is moved under its own name; its bytes are no JPEG and need not be.
  write(thumbs / "abcd1234_hq.jpg", "proxy bytes");
  write(thumbs / "efgh5678.gif", "gif bytes");
  write(thumbs / "WXYZ9.GIF", "not decodable");  // capitals: not the GIF rule
  write(thumbs / "bad1.png", "not a png");
  // A two-character stem has no second pair and goes to xx/xx, here converted to WebP at its own 5
  // x 7 size.
  write(thumbs / "ab.png", test::make_png(test::solid_image(5, 7, 9, 9, 9)));
  write(thumbs / "noextension", "x");
  // The first pair would be "..", which as a folder name leads out of the thumbnail folder; the
  // file is a valid JPEG, so only its name can hold it back.
  write(thumbs / "..escape.jpg", test::make_jpeg(test::solid_image(4, 4, 0, 0, 0)));
  EXPECT_TRUE(needs_thumbnail_migration(dir.path()));

  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  // Eight files: two converted (abcd1234.jpg, ab.png) and four moved unchanged (the _hq file, both
  // GIFs, bad1.png) give 6 migrated. The two left in place are skipped, not errors.
  EXPECT_EQ(*r, (ThumbMigrationResult{6, 0, 2}));
  // Skipped files count towards progress, so current reaches the total of 8.
  EXPECT_EQ(get_migration_progress(state), (ThumbMigrationProgress{"done", 8, 8}));

  EXPECT_EQ(webp_size(thumbs / "ab" / "cd" / "abcd1234.webp"), std::make_pair(40, 30));
  EXPECT_TRUE(present(thumbs / "ab" / "cd" / "abcd1234_hq.jpg"));
  EXPECT_TRUE(present(thumbs / "ef" / "gh" / "efgh5678.gif"));
  EXPECT_TRUE(present(thumbs / "WX" / "YZ" / "WXYZ9.GIF"));
  EXPECT_TRUE(present(thumbs / "ba" / "d1" / "bad1.png"));
  EXPECT_EQ(webp_size(thumbs / "xx" / "xx" / "ab.webp"), std::make_pair(5, 7));
  // Left in place: no extension, and a stem that cannot name a shard folder.
  EXPECT_EQ(top_level_files(thumbs), (std::vector<std::string>{"..escape.jpg", "noextension"}));
  EXPECT_FALSE(present(dir / "escape.webp"));
  // What stays flat keeps the folder pending: no layout marker.
  EXPECT_TRUE(needs_thumbnail_migration(dir.path()));
  auto again = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(again);
  // A second run meets only the two files left behind and skips them again; repeating it does no
  // harm to what was already moved.
  EXPECT_EQ(*again, (ThumbMigrationResult{0, 0, 2}));
}

// Three sources want the same samestem.webp. Their widths differ (10, 12, 14) so that the result
// can be traced to one of them; which one is left open, but it must be a whole image. All three
// count as migrated and none stays flat.
TEST_F(ThumbMigration, SameStemFilesShareOneTarget) {
  write(thumbs / "samestem.jpg", test::make_jpeg(test::solid_image(10, 10, 200, 0, 0)));
  write(thumbs / "samestem.png", test::make_png(test::solid_image(12, 10, 0, 200, 0)));
  write(thumbs / "samestem.webp", test::make_webp_still(test::solid_image(14, 10, 0, 0, 200)));
  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ThumbMigrationResult{3, 0, 0}));
  const auto size = webp_size(thumbs / "sa" / "me" / "samestem.webp");
  EXPECT_TRUE(size.first == 10 || size.first == 12 || size.first == 14) << size.first;
  EXPECT_EQ(size.second, 10);
  EXPECT_EQ(top_level_files(thumbs), (std::vector<std::string>{MIGRATED_MARKER}));
}

TEST_F(ThumbMigration, FailedFileStaysAndKeepsTheFolderPending) {
  // A plain file named "qq" stands where the folder qq/rr has to be made, so the move of
  // qqrr0001.gif fails. Having no extension, "qq" itself is skipped: 0 migrated, 1 error, 1
  // skipped. The run as a whole still succeeds.
  write(thumbs / "qq", "blocks the shard folder of qqrr");
  write(thumbs / "qqrr0001.gif", "gif");
  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ThumbMigrationResult{0, 1, 1}));
  EXPECT_TRUE(present(thumbs / "qqrr0001.gif"));
  EXPECT_TRUE(needs_thumbnail_migration(dir.path()));
}

TEST_F(ThumbMigration, AFullVolumeStopsTheRunAndLeavesTheFilesForTheNext) {
  // Forty files are meant to outnumber the workers, so that an early stop can be told from a run
  // through the whole list.
  for (int i = 0; i < 40; ++i)
    write(thumbs / ("full" + std::to_string(1000 + i) + ".png"), test::make_png(test::solid_image(6, 4, 1, 2, 3)));
  set_write_fault(ENOSPC);
  auto r = migrate_thumbnails(state, dir.path());
  // Cleared before the first ASSERT: a failing one returns from the test, and the fault would stay
  // set for whatever runs next.
  set_write_fault(0);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix; what follows the bracket is left open.
  EXPECT_EQ(r.error().rfind("not enough space in " + thumbs.string() + " (", 0), 0u) << r.error();
  // Stopped at the first refusal (one per worker at most), nothing removed.
  EXPECT_LE(get_migration_progress(state).current, std::uint64_t(std::thread::hardware_concurrency()));
  // All forty sources are still there, so a source is not removed before its new file has been
  // written.
  EXPECT_EQ(top_level_files(thumbs).size(), 40u);
  EXPECT_TRUE(needs_thumbnail_migration(dir.path()));

  // The same state serves the second run, which must start its count afresh and is not held back
  // by the failed one.
  auto again = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->migrated, 40u);
  EXPECT_EQ(webp_size(thumbs / "fu" / "ll" / "full1000.webp"), std::make_pair(6, 4));
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
}

// GIF files are moved without decoding, so one byte is enough content. With several workers, 300
// files would show a lost or doubled count.
TEST_F(ThumbMigration, ManyFilesCountToTheirTotal) {
  for (int i = 0; i < 300; ++i) write(thumbs / ("many" + std::to_string(1000 + i) + ".gif"), "g");
  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->migrated, 300u);
  EXPECT_EQ(get_migration_progress(state), (ThumbMigrationProgress{"done", 300, 300}));
}

TEST(ThumbMigrationCommands, AnswerThroughTheDispatcher) {
  test::TempDir dir;
  test::CommandFixture fx;
  // The command needs its state registered first. Without it the call answers with an error, hence
  // the emplace after this check.
  auto no_state = fx.call("get_migration_progress");
  EXPECT_FALSE(no_state.ok);
  fx.app.states().emplace<ThumbMigrationState>();
  // Comparing parsed values ignores key order, which is why the order is checked separately on
  // dumped text.
  EXPECT_EQ(fx.call("get_migration_progress").value, json::parse(R"({"phase":"idle","current":0,"total":0})"));
  // Key order as the interface sees it.
  EXPECT_EQ(nlohmann::ordered_json(ThumbMigrationProgress{}).dump(), R"({"phase":"idle","current":0,"total":0})");
  // The braces fill the fields by position: migrated, errors, skipped. Reordering the struct would
  // change both this text and the counts checked above.
  EXPECT_EQ(nlohmann::ordered_json(ThumbMigrationResult{1, 2, 3}).dump(), R"({"migrated":1,"errors":2,"skipped":3})");
  write(dir / THUMBNAIL_FOLDER_NAME / "abcd.gif", "g");
  auto needs = fx.call("needs_thumbnail_migration", {{"workspaceRoot", dir.path().string()}});
  ASSERT_TRUE(needs.ok) << needs.error();
  EXPECT_EQ(needs.value, json(true));
  auto run = fx.call("migrate_thumbnails", {{"workspaceRoot", dir.path().string()}});
  ASSERT_TRUE(run.ok) << run.error();
  EXPECT_EQ(run.value, json::parse(R"({"migrated":1,"errors":0,"skipped":0})"));
  EXPECT_EQ(fx.call("get_migration_progress").value, json::parse(R"({"phase":"done","current":1,"total":1})"));
  // The length 2 is needed: built from the bare literal, the string would end at the NUL and the
  // path would be the valid one. A root with a NUL inside must be refused.
  auto nul = fx.call("migrate_thumbnails", {{"workspaceRoot", dir.path().string() + std::string("\0x", 2)}});
  EXPECT_FALSE(nul.ok);
}

}  // namespace migration_test
}  // namespace lumora::thumbnail
