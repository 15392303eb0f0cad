/*
 * Drives the db_import_eagle_library_streaming command from its JSON arguments to its JSON reply,
 * on small Eagle libraries written to a temporary directory. Each test builds an EagleEnv and a
 * library, makes the call, then compares the reply with the entities rows, the copied files and
 * the shared progress state. Failures and cancels are staged by replacing one function in a
 * GuardedFsOps set and installing it through ScopedGuardedFsOps before the call. Several tests
 * also look for leftover .eagletmp files, since a run that fails or stops must clear its temporary
 * copies.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "db/commands/insert.hpp"
#include "eagle_import/commands.hpp"
#include "eagle_import/items.hpp"
#include "eagle_import/reader.hpp"
#include "import_common/fs_ops.hpp"
#include "pipeline/admission.hpp"
#include "support/entity_builders.hpp"
#include "support/import_fixture.hpp"
#include "support/eagle_library.hpp"

namespace lumora::eagle_import {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

struct EagleEnv : test::ImportFixture {
  // The ids "U" and "W" are fixed, so a test that inserts rows of its own must use workspace "W"
  // for the import to meet them.
  json args(const fs::path& library, bool trashed = false) const {
    return {{"libraryPath", library.string()}, {"includeTrashed", trashed}, {"userId", "U"},
            {"workspaceId", "W"},              {"workspaceRoot", root.string()}};
  }
  std::string text(const std::string& sql) {
    auto r = ws->checkout_reader().value();
    auto st = r->prepare(sql).value();
    if (!st.step().value()) return "<none>";
    auto v = st.get_optional_text(0).value();
    return v ? std::string(*v) : "<null>";
  }
};

json sample_folders() {
  // FB sits inside FA and has a password, which makes it the one locked folder of the report. FA
  // shares the tag "Sky" with the first item, so folders and items must draw on the same tags.
  return json::array({{{"id", "FA"}, {"name", "Refs"}, {"iconColor", "aqua"}, {"tags", {"Sky"}},
                       {"children", json::array({{{"id", "FB"}, {"name", "Faces"}, {"password", "x"}}})}},
                      {{"id", "FC"}, {"name", "Other"}}});
}

// Gives each kind of outcome at least one item. The totals checked by the end-to-end test depend
// on this exact set, so an item added here changes them.
void fill_sample(const test::EagleLibraryWriter& lib) {
  // Listed in two folders: it is placed in the first, FB, and the second counts as an extra
  // placement. The upper-case extension tests that the copy is named in lower case.
  lib.add_item(test::eagle_item_id(1), "sunset", "PNG",
               {{"tags", {"Sky", "warm"}}, {"folders", {"FB", "FC"}}, {"star", 4}, {"annotation", "golden"},
                {"url", "https://www.example.org/p"}, {"comments", {{{"annotation", "nice"}}}}});
  lib.add_item(test::eagle_item_id(2), "sunset", "png", {{"folders", {"FB"}}});
  // An id in UUID form is accepted as well. With no folder of its own, the item lands directly in
  // the top folder.
  lib.add_item("0f8fad5b-d9cb-469f-a165-70867728950e", "old", "png");
  lib.add_item(test::eagle_item_id(3), "binned", "png", {{"isDeleted", true}});
  lib.add_item(test::eagle_item_id(4), "layers", "psd");
  const fs::path gone = lib.add_item(test::eagle_item_id(5), "gone", "png");
  // The metadata stays while the picture goes, so the item is still importable by its description
  // and only the copy step finds it missing.
  fs::remove(gone / "gone.png");
  // Cut-off JSON under an accepted directory name: it counts as discovered and then as unreadable.
  test::write_bytes(lib.dir() / "images/BROKENBROKEN1.info/metadata.json", "{");
  // Here the JSON parses, yet the entry is turned away. It is counted under regexRejected only,
  // outside discovered and failedItems.
  test::write_bytes(lib.dir() / "images/short.info/metadata.json", "{}");
}

TEST(EagleImportCommand, ImportsALibraryEndToEnd) {
  EagleEnv env;
  test::EagleLibraryWriter lib(env.dir / "My Library.library", sample_folders());
  fill_sample(lib);
  // The slash at the end must not leave the library name empty; the reply still says "My
  // Library.library".
  auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir().string() + "/"));
  ASSERT_TRUE(reply.ok) << reply.error();
  const json& r = reply.value;
  // (The reply is read back into a sorted object here; the command writes
  // the keys in the report's order.)
  std::set<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.insert(it.key());
  // The whole set is compared, so a key that is added, dropped or renamed fails here, not just a
  // missing one.
  EXPECT_EQ(keys, (std::set<std::string>{
                      "libraryName", "importedFolderRootName", "importedFolderRootId", "importedFolderRootPath",
                      "discovered", "imageCount", "folderCount", "tagsCreated", "skippedTrashed",
                      "skippedUnsupported", "skippedMissing", "skippedAlreadyImported", "skippedDuplicatePath",
                      "regexRejected", "unreadable", "errored", "unaccounted", "cancelled", "multiPlacedCount",
                      "lockedFolderCount", "failedItems", "notCarriedOver"}));
  EXPECT_EQ(r["libraryName"], "My Library.library");
  EXPECT_EQ(r["importedFolderRootName"], "Eagle Library");
  EXPECT_EQ(r["importedFolderRootPath"], "/Eagle Library");
  // Every discovered item has one outcome: 3 imported, 1 trashed, 1 unsupported, 1 missing and 1
  // unreadable make 7, which is why unaccounted is 0. The rejected directory is not among them.
  EXPECT_EQ(r["discovered"], 7);
  EXPECT_EQ(r["imageCount"], 3);
  EXPECT_EQ(r["folderCount"], 3);
  // "Sky" and "warm"; the "Sky" of the folder and that of the item are one tag.
  EXPECT_EQ(r["tagsCreated"], 2);
  EXPECT_EQ(r["skippedTrashed"], 1);
  EXPECT_EQ(r["skippedUnsupported"], 1);
  EXPECT_EQ(r["skippedMissing"], 1);
  EXPECT_EQ(r["regexRejected"], 1);
  EXPECT_EQ(r["unreadable"], 1);
  EXPECT_EQ(r["errored"], 0);
  EXPECT_EQ(r["unaccounted"], 0);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["multiPlacedCount"], 1);
  EXPECT_EQ(r["lockedFolderCount"], 1);
  EXPECT_EQ(r["notCarriedOver"]["extraFolderPlacements"], 1);
  // The trashed item is a skip by choice and is not listed as a failure.
  ASSERT_EQ(r["failedItems"].size(), 3u);
  std::set<std::string> reasons;
  for (const auto& f : r["failedItems"]) reasons.insert(f["reason"].get<std::string>());
  EXPECT_EQ(reasons, (std::set<std::string>{"unreadable", "unsupported", "missing"}));
  for (const auto& f : r["failedItems"]) {
    if (f["reason"] == "unsupported") {
      EXPECT_EQ(f["message"], "Unsupported format: .psd");
    }
  }

  // Files: two of one name in one folder, compared without case.
  const fs::path faces = env.root / "Eagle Library/Refs/Faces";
  EXPECT_TRUE(fs::exists(faces / "sunset.png"));
  EXPECT_TRUE(fs::exists(faces / "sunset (2).png"));
  EXPECT_TRUE(fs::exists(env.root / "Eagle Library/old.png"));
  EXPECT_EQ(env.count("kind = 'file'"), 3);
  EXPECT_EQ(env.text("SELECT CAST(rating AS TEXT) FROM entities WHERE json_extract(customMetadata, '$.eagleId') = '" + test::eagle_item_id(1) + "'"), "4");
  EXPECT_EQ(env.text("SELECT description FROM entities WHERE json_extract(customMetadata, '$.eagleId') = '" + test::eagle_item_id(1) + "'"), "golden");
  EXPECT_EQ(env.text("SELECT sourceName FROM entities WHERE json_extract(customMetadata, '$.eagleId') = '" + test::eagle_item_id(1) + "'"), "example.org");
  // The date the item was added (modificationTime), not the file's own.
  EXPECT_EQ(env.text("SELECT createdAt FROM entities WHERE json_extract(customMetadata, '$.eagleId') = '" + test::eagle_item_id(1) + "'"), "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(env.text("SELECT path FROM entities WHERE json_extract(customMetadata, '$.eagleId') = '" + test::eagle_item_id(1) + "'"), "/Eagle Library/Refs/Faces");
  const std::string tags = env.text("SELECT contentTags FROM entities WHERE json_extract(customMetadata, '$.eagleId') = '" + test::eagle_item_id(1) + "'");
  EXPECT_EQ(json::parse(tags).size(), 2u);
  EXPECT_EQ(env.text("SELECT colorLabel FROM entities WHERE name = 'Refs'"), "cyan");
  EXPECT_EQ(env.text("SELECT json_extract(customMetadata, '$.eagleComments[0].annotation') FROM entities "
                     "WHERE json_extract(customMetadata, '$.eagleId') = '" + test::eagle_item_id(1) + "'"),
            "nice");
  EXPECT_EQ(env.progress->progress->lock()->phase, "done");

  // Run again: the imported items are skipped; the item whose picture is
  // missing still counts as importable, so a new top folder comes, with no
  // Eagle folder under it (that item has none).
  auto again = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["skippedAlreadyImported"], 3);
  EXPECT_EQ(again.value["skippedMissing"], 1);
  EXPECT_EQ(again.value["imageCount"], 0);
  EXPECT_EQ(again.value["importedFolderRootName"], "Eagle Library (2)");
  EXPECT_EQ(again.value["folderCount"], 0);
  // A skipped item gets no second row, so the count is unchanged after the new run.
  EXPECT_EQ(env.count("kind = 'file'"), 3);

  // With that item gone too, nothing importable is left and nothing is made.
  fs::remove_all(lib.dir() / "images" / (test::eagle_item_id(5) + ".info"));
  // The trashed, unsupported and unreadable items are still in the library. None of them counts as
  // importable, so they do not bring a top folder into being.
  auto third = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
  ASSERT_TRUE(third.ok) << third.error();
  EXPECT_EQ(third.value["importedFolderRootName"], "");
  EXPECT_EQ(third.value["importedFolderRootId"], "");
  EXPECT_FALSE(fs::exists(env.root / "Eagle Library (3)"));
}

// An item with no date of its own is dated by its batch, once: the closing
// thumbnail pass must not stamp updatedAt after createdAt.
TEST(EagleImportCommand, AnUndatedItemHasOneTimeForBothDates) {
  EagleEnv env;
  test::EagleLibraryWriter lib(env.dir / "Undated.library", json::array());
  // All three dates are null, so no date in the metadata can stand in for the missing one.
  lib.add_item(test::eagle_item_id(1), "undated", "png",
               {{"btime", nullptr}, {"mtime", nullptr}, {"modificationTime", nullptr}});
  lib.add_item(test::eagle_item_id(2), "dated", "png");
  auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
  ASSERT_TRUE(reply.ok) << reply.error();
  ASSERT_EQ(reply.value["imageCount"], 2);
  // Finds the row by Eagle id, because the entity id is made during the import and is not known
  // here.
  const auto row = [&](const std::string& column, int item) {
    return env.text("SELECT " + column + " FROM entities WHERE json_extract(customMetadata, '$.eagleId') = '" +
                    test::eagle_item_id(item) + "'");
  };
  EXPECT_NE(row("phash", 1), "<null>");  // the thumbnail pass wrote the row
  EXPECT_EQ(row("createdAt", 1), row("updatedAt", 1));
  EXPECT_EQ(row("createdAt", 2), "2023-11-14T22:13:20.000Z");
  // A dated item takes only createdAt from its metadata. Both items travel in one batch, so their
  // updatedAt values are equal.
  EXPECT_EQ(row("updatedAt", 2), row("updatedAt", 1));  // the batch's time
}

// A row the database passes over (a live row already holds its place) is
// counted, and its copy goes; the rest of its group comes in.
TEST(EagleImportCommand, AnItemWhosePlaceIsTakenIsPassedOverAndItsCopyRemoved) {
  EagleEnv env;
  test::EagleLibraryWriter lib(env.dir / "Taken.library", json::array());
  lib.add_item(test::eagle_item_id(1), "old", "png");
  lib.add_item(test::eagle_item_id(2), "new", "png");
  {
    // The row has no file behind it, so the disk shows the name as free and only the database
    // insert can find it taken. It claims a place below "/Eagle Library" without being a row for
    // that folder.
    db::Entity e = test::minimal_entity("taken", db::EntityKind::File);
    e.workspaceId = "W";
    e.path = "/Eagle Library";
    e.name = "old.png";
    e.nameLower = "old.png";
    e.fileType = "image";
    // The writer is held only inside this block, so it is free again when the command needs to
    // write.
    auto w = env.ws->lock_writer();
    ASSERT_TRUE(w);
    ASSERT_TRUE(db::commands::insert_entity(**w, e));
  }
  auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
  ASSERT_TRUE(reply.ok) << reply.error();
  // The clash depends on this name. Had the top folder become "Eagle Library (2)", "old.png" would
  // not have met the row above.
  EXPECT_EQ(reply.value["importedFolderRootPath"], "/Eagle Library");
  EXPECT_EQ(reply.value["imageCount"], 1);
  EXPECT_EQ(reply.value["skippedDuplicatePath"], 1);
  // Two items, one imported and one passed over, so none is left without an outcome.
  EXPECT_EQ(reply.value["unaccounted"], 0);
  EXPECT_FALSE(fs::exists(env.root / "Eagle Library/old.png"));
  EXPECT_TRUE(fs::exists(env.root / "Eagle Library/new.png"));
  EXPECT_EQ(env.text("SELECT id FROM entities WHERE name = 'old.png'"), "taken");
  EXPECT_EQ(env.count("name = 'new.png'"), 1);
}

TEST(EagleImportCommand, TrashedItemsArriveInTheTrashWhenAsked) {
  EagleEnv env;
  test::EagleLibraryWriter lib(env.dir / "lib");
  // The flag in the metadata decides; with includeTrashed false the same kind of item is only
  // counted as skipped.
  lib.add_item(test::eagle_item_id(1), "binned", "png", {{"isDeleted", true}});
  auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir(), true));
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["imageCount"], 1);
  EXPECT_EQ(env.count("kind = 'file' AND deletedAt IS NOT NULL"), 1);
}

TEST(EagleImportCommand, RefusedWhileBusyAndWithoutAWorkspace) {
  EagleEnv env;
  test::EagleLibraryWriter lib(env.dir / "lib");
  {
    // Holding the permit plays the part of another running import. It is given back at the end of
    // the block, so the calls below get past admission.
    auto permit = env.progress->admission->try_acquire();
    ASSERT_TRUE(permit);
    env.progress->progress->lock()->scanned = 42;
    auto busy = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
    ASSERT_FALSE(busy.ok);
    EXPECT_EQ(busy.error(), pipeline::PIPELINE_BUSY_TEXT);
    // A refused call must not touch the progress of the run that holds the slot, so the marker 42
    // has to survive.
    EXPECT_EQ(env.progress->progress->lock()->scanned, 42u);
  }
  auto invalid = env.call("db_import_eagle_library_streaming", env.args(env.dir / "nothing"));
  EXPECT_EQ(invalid.error(), NOT_A_LIBRARY_TEXT);
  auto nul = env.args(lib.dir());
  // The zero byte comes right after a valid library path. System calls read a path up to the first
  // zero byte, so without a check the library itself would be opened.
  nul["libraryPath"] = lib.dir().string() + std::string(1, '\0') + "x";
  EXPECT_EQ(env.call("db_import_eagle_library_streaming", nul).error(), NOT_A_LIBRARY_TEXT);

  *env.workspace->cell->lock() = nullptr;
  // The library is valid here, so the closed workspace is the only reason to refuse.
  auto closed = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
  EXPECT_EQ(closed.error(), "no workspace open");
  EXPECT_TRUE(env.progress->admission->try_acquire());  // the slot is free again
}

TEST(EagleImportCommand, SixtyFourFailedCopiesInARowEndTheRun) {
  EagleEnv env;
  test::EagleLibraryWriter lib(env.dir / "lib");
  // More than 64 items, so the run must end on the streak of failures and not because the items
  // ran out.
  for (int i = 0; i < 70; ++i) lib.add_item(test::eagle_item_id(static_cast<std::uint64_t>(i)), "p", "png");
  import_common::GuardedFsOps ops = import_common::default_guarded_fs_ops();
  // The error comes at opening the source, while metadata reads still work. Items therefore pass
  // the scan and fail one after another in the copy step.
  ops.open_source = [](const fs::path&) -> Result<import_common::ChunkReader, std::error_code> {
    return Err{std::make_error_code(std::errc::io_error)};
  };
  import_common::ScopedGuardedFsOps scoped(ops);
  auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), drive_abort_text(64));
  // Ending on an error leaves no file rows.
  EXPECT_EQ(env.count("kind = 'file'"), 0);
  std::size_t temps = 0;
  // The comparison adds 0 or 1 per entry; the walk covers the whole content root, whatever the top
  // folder is called.
  for (const auto& e : fs::recursive_directory_iterator(env.root)) temps += e.path().extension() == ".eagletmp";
  EXPECT_EQ(temps, 0u);
}

TEST(EagleImportCommand, ADeadDriveEndsTheRunAndCapsItsHelpers) {
  EagleEnv env;
  test::EagleLibraryWriter lib(env.dir / "lib");
  for (int i = 0; i < 80; ++i) lib.add_item(test::eagle_item_id(static_cast<std::uint64_t>(i)), "p", "png");
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  // Shared ownership is needed because a held read goes on after its caller has timed out. A gate
  // on the stack could be gone while a helper still waits on it.
  auto gate = std::make_shared<Gate>();
  import_common::GuardedFsOps ops = import_common::default_guarded_fs_ops();
  // Copied before read_file is replaced; the new function would otherwise call itself.
  auto plain = ops.read_file;
  ops.read_file = [gate, plain](const fs::path& p) -> Result<std::string, std::error_code> {
    // Only files directly inside an item's .info directory are held. The library's own
    // metadata.json is read normally, so the run gets as far as the items.
    if (p.parent_path().extension() == ".info") {
      std::unique_lock lock(gate->mu);
      gate->cv.wait(lock, [&] { return gate->open; });
    }
    return plain(p);
  };
  // Long enough for the library's own files on a machine loaded past 40 (100 ms
  // was not, 2026-12-19); the held item reads time out whatever the limit.
  ops.call_limit = 500ms;
  // Helpers of earlier tests may still be counted, so the end is compared with this number and not
  // with zero.
  const std::size_t before = import_common::outstanding_guarded_helpers();
  {
    import_common::ScopedGuardedFsOps scoped(ops);
    auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), drive_reads_abort_text(64));
    // Each read that times out leaves a helper behind, still waiting at the gate. With 80 held
    // items the cap is what keeps their number down.
    EXPECT_LE(import_common::outstanding_guarded_helpers(), import_common::MAX_OUTSTANDING_HELPERS);
  }
  {
    // The flag is set under the mutex, so a helper cannot test it, miss the change and then sleep
    // through the notify.
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  // Polls for up to 500 times 10 ms, 5 seconds in all, and stops early once the released helpers
  // have finished.
  for (int i = 0; i < 500 && import_common::outstanding_guarded_helpers() > before; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(import_common::outstanding_guarded_helpers(), before);
  // The timeout streak belongs to the process and not to this run, so it is cleared for the tests
  // that follow.
  import_common::reset_guarded_timeout_streak();
}

TEST(EagleImportCommand, CancelledBeforeTheFirstBatchKeepsAWellFormedReport) {
  EagleEnv env;
  test::EagleLibraryWriter lib(env.dir / "lib");
  for (int i = 0; i < 5; ++i) lib.add_item(test::eagle_item_id(static_cast<std::uint64_t>(i)), "p", "png");
  // The run's token is raised from inside the first metadata read of the
  // scanner (the counting pass reads each item once before).
  auto reads = std::make_shared<std::atomic<int>>(0);
  import_common::GuardedFsOps ops = import_common::default_guarded_fs_ops();
  auto plain = ops.read_file;
  auto* progress_state = env.progress;
  ops.read_file = [reads, plain, progress_state](const fs::path& p) -> Result<std::string, std::error_code> {
    // The extension test comes first, so other reads do not raise the counter. Reads 1 to 5 belong
    // to the counting pass, and the sixth is the first of the scanner.
    if (p.parent_path().extension() == ".info" && ++*reads == 6) pipeline::cancel_pipeline_run(*progress_state);
    return plain(p);
  };
  import_common::ScopedGuardedFsOps scoped(ops);
  auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
  // A cancelled run is a success with cancelled set, not an error, so the caller still gets the
  // counts.
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["cancelled"], true);
  EXPECT_LT(reply.value["imageCount"].get<int>(), 5);
  EXPECT_EQ(env.progress->progress->lock()->phase, "done");
}

TEST(EagleImportCommand, ACancelDuringCopiesStopsWithinTheBatch) {
  EagleEnv env;
  test::EagleLibraryWriter lib(env.dir / "lib");
  // Three batches of 200; the token is raised at the 250th copy, in the second.
  for (int i = 0; i < 600; ++i) lib.add_item(test::eagle_item_id(static_cast<std::uint64_t>(i)), "p", "png");
  auto opens = std::make_shared<std::atomic<int>>(0);
  import_common::GuardedFsOps ops = import_common::default_guarded_fs_ops();
  auto* progress_state = env.progress;
  ops.open_source = [opens, progress_state](const fs::path& p) {
    // Equality, not "at least", so the cancel is raised exactly once. The file is still opened
    // afterwards, which leaves a copy under way when the run learns of the cancel.
    if (++*opens == 250) pipeline::cancel_pipeline_run(*progress_state);
    return import_common::open_regular_source(p);
  };
  import_common::ScopedGuardedFsOps scoped(ops);
  auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["cancelled"], true);
  const int imported = reply.value["imageCount"].get<int>();
  EXPECT_GE(imported, 200);  // the first batch stays
  EXPECT_LT(imported, 400);  // no batch after the cancel
  // The second batch may finish opening its sources, but the third must not begin: 2 times 200 is
  // the ceiling.
  EXPECT_LE(opens->load(), 400);
  // The reported count must equal the rows in the database, so a batch that was cut short is
  // neither half counted nor half written.
  EXPECT_EQ(std::stoi(env.text("SELECT CAST(COUNT(*) AS TEXT) FROM entities WHERE kind = 'file'")), imported);
  std::size_t temps = 0;
  for (const auto& e : fs::recursive_directory_iterator(env.root)) temps += e.path().extension() == ".eagletmp";
  EXPECT_EQ(temps, 0u);
}

TEST(EagleImportCommand, HostileAndBrokenLibrariesGetTheirTexts) {
  EagleEnv env;
  const fs::path h = env.dir / "hostile";
  fs::create_directories(h / "folder.heic");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((h / "pipe.jpg").c_str(), 0600), 0);
  // Each link points to the other, so resolving the path fails without reaching a file.
  fs::create_symlink(h / "loop-b", h / "loop-a");
  fs::create_symlink(h / "loop-a", h / "loop-b");
  // A read of this target has no end, so it must be refused before its content is loaded.
  fs::create_symlink("/dev/zero", h / "zero.jpg");
  for (const char* name : {"folder.heic", "pipe.jpg", "loop-a", "zero.jpg"})
    EXPECT_EQ(env.call("db_import_eagle_library_streaming", env.args(h / name)).error(), NOT_A_LIBRARY_TEXT) << name;

  struct Case {
    std::string name;
    std::string metadata;  // the library's metadata.json
    std::string error;     // prefix
  };
  // Opens 1002 folders, each inside the children of the one before, then closes as many; the last
  // "]}" ends the outer list and object.
  std::string deep = R"({"folders":[)";
  for (int i = 0; i < 1002; ++i) deep += R"({"id":"f)" + std::to_string(i) + R"(","children":[)";
  for (int i = 0; i < 1002; ++i) deep += "]}";
  deep += "]}";
  // The byte order mark is not skipped, so parsing stops at column 0. In the second case 0xC3
  // starts a two-byte character but a quote follows, so the file fails as text before it is
  // parsed; hence "read" and not "parse" in its message.
  const Case cases[] = {
      {"bom", "\xEF\xBB\xBF{}", "parse metadata.json: expected value at line 1 column 0"},
      {"utf8", "{\"folders\":[{\"id\":\"\xC3\"}]}", "read metadata.json: io: stream did not contain valid UTF-8"},
      {"dup", R"({"folders":[{"id":"a","name":"x","name":"y"}]})", "parse metadata.json: duplicate field `name`"},
      // Read to depth 1000; a chain that deep is longer than a path may be.
      {"deep", deep, "mkdir folder: io: File name too long"},
  };
  for (const auto& c : cases) {
    test::EagleLibraryWriter lib(env.dir / c.name);
    test::write_bytes(lib.dir() / "metadata.json", c.metadata);
    // An importable item is needed: without one no folder would be made, and the deep chain would
    // not reach the mkdir that fails.
    lib.add_item(test::eagle_item_id(1), "p", "png");
    auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
    ASSERT_FALSE(reply.ok) << c.name;
    EXPECT_TRUE(reply.error().starts_with(c.error)) << c.name << ": " << reply.error();
  }

  // Items: a FIFO as the picture, a 300-byte name, a Windows path as a name.
  test::EagleLibraryWriter lib(env.dir / "items");
  const fs::path fifo_item = lib.add_item(test::eagle_item_id(1), "pipe", "png");
  // The picture's name exists but is no regular file, so the item counts as errored and not as
  // missing.
  fs::remove(fifo_item / "pipe.png");
  ASSERT_EQ(::mkfifo((fifo_item / "pipe.png").c_str(), 0600), 0);
  // Longer than the 255 bytes that common Linux file systems allow for one name. The item is
  // written by hand, with its picture under a short name, since a file of the long name could not
  // be created here either.
  const std::string long_name(300, 'n');
  const fs::path long_item = env.dir / "items/images" / (test::eagle_item_id(2) + ".info");
  test::write_bytes(long_item / "metadata.json",
                    json{{"id", test::eagle_item_id(2)}, {"name", long_name}, {"ext", "png"}}.dump());
  test::write_bytes(long_item / "short.png", test::tiny_png());
  // Drive colon and backslashes are cleaned like slashes, and a run of them gives one underscore:
  // "C:\Users\me\pic" becomes "C_Users_me_pic".
  lib.add_item(test::eagle_item_id(3), "C:\\Users\\me\\pic", "png");
  auto reply = env.call("db_import_eagle_library_streaming", env.args(lib.dir()));
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["errored"], 2) << reply.value.dump();  // the FIFO and the name too long for the disk
  EXPECT_EQ(reply.value["imageCount"], 1);
  // The name is taken from the reply because earlier cases shared this content root and may have
  // used up "Eagle Library". The leading slash is cut so that the join stays below the root.
  const std::string top = reply.value["importedFolderRootPath"].get<std::string>().substr(1);
  EXPECT_TRUE(fs::exists(env.root / top / "C_Users_me_pic.png")) << top;
  std::size_t temps = 0;
  for (const auto& e : fs::recursive_directory_iterator(env.root)) temps += e.path().extension() == ".eagletmp";
  EXPECT_EQ(temps, 0u);
}

}  // namespace
}  // namespace lumora::eagle_import
