/*
 * Calls the pipeline commands for indexing, thumbnails, reconciling and adding a root, then checks
 * their answers, the shared progress, the workspace state stored in the profile, and the rows.
 * RunFixture supplies a content folder, a data folder and both databases; add_workspace registers
 * the workspace with the state a test wants to start from. Tests that need to act in the middle of
 * a run hold a database connection, send the command without waiting, wait for the "scanning"
 * phase, and then let the connection go.
 */
#include "pipeline/run_commands.hpp"

#include <gtest/gtest.h>

#include "pipeline/run_support.hpp"
#include "pipeline/run_unique_index.hpp"
#include "support/image_builders.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::pipeline {
namespace {

using test::put_file;
using test::reply_of;
using test::RunFixture;

// Folders and canvas documents only: the scan records them, the thumbnail
// phase has nothing to do. "notes.txt" is not recorded at all.
void write_document_tree(const std::filesystem::path& root) {
  // Documents are two bytes long here; the reconcile test later grows this one and counts on the
  // difference.
  put_file(root / "a.lumora-canvas", "{}");
  put_file(root / "notes.txt", "text");
  put_file(root / "boards/b.lumora-canvas", "{}");
  put_file(root / "boards/deep/c.lumora-canvas", "{}");
}

nlohmann::json progress_json(ProgressState& s) {
  // The trip through text turns the ordered object into a plain one, so later comparisons do not
  // depend on key order.
  nlohmann::ordered_json j = snapshot_progress(s);
  return nlohmann::json::parse(j.dump());
}

TEST(RunCommands, FrameFailuresComeFromTheOpenDatabases) {
  // The folders named here need not exist: the calls fail on the databases before a path matters.
  const nlohmann::json index = {{"workspaceRoot", "/nowhere"}, {"workspaceId", "w1"}, {"userId", "u"}};
  const nlohmann::json add = {{"workspaceId", "w1"}, {"userId", "u"}, {"path", "/nowhere"}};
  struct Case {
    const char* command;
    nlohmann::json args;
  };
  const Case cases[] = {{"db_index_workspace_streaming", index},
                        {"db_process_thumbnails_streaming", {{"workspaceRoot", "/x"}, {"workspaceId", "w1"}}},
                        {"db_reconcile_workspace", index},
                        {"db_add_workspace_root", add}};
  for (const auto& c : cases) {
    test::CommandFixture fx;
    fx.app.states().emplace<AdmissionState>();
    db::commands::set_current_workspace_id("w1");
    // A leftover phase is planted so the reset can be seen. Reading "idle" after the failure shows
    // that the run was begun before the missing profile was noticed.
    fx.progress->progress->lock()->phase = "thumbs";
    auto no_profile = fx.call(c.command, c.args);
    ASSERT_FALSE(no_profile.ok) << c.command;
    EXPECT_EQ(no_profile.error(), "no profile db open") << c.command;
    EXPECT_EQ(snapshot_progress(*fx.progress).phase, "idle") << "the run was begun: " << c.command;

    test::TempDir t;
    // With a profile open and still no workspace, the next check in line answers.
    fx.open_profile(t / "p.sqlite");
    auto no_workspace = fx.call(c.command, c.args);
    ASSERT_FALSE(no_workspace.ok);
    EXPECT_EQ(no_workspace.error(), "no workspace open") << c.command;

    // Poisons the lock around the open profile, so the following call has to report that and not
    // the missing workspace.
    fx.profile->cell->lock().poison();
    auto poisoned = fx.call(c.command, c.args);
    ASSERT_FALSE(poisoned.ok);
    EXPECT_EQ(poisoned.error(), "db lock poisoned") << c.command;
    // The run lock went back every time.
    EXPECT_TRUE(fx.progress->admission->try_acquire().has_value()) << c.command;
  }
  // The id outlives the fixtures, so it is cleared for the tests that follow.
  db::commands::set_current_workspace_id(std::nullopt);
}

TEST(RunCommands, IndexOfADocumentTreeEndsDoneWithItsCounts) {
  RunFixture f;
  f.add_workspace();
  write_document_tree(f.content);
  auto r = f.fx.call("db_index_workspace_streaming", f.index_args());
  ASSERT_TRUE(r.ok) << r.error();
  // Three documents and two folders.
  EXPECT_EQ(r.value["scanned"], 5);
  EXPECT_EQ(r.value["inserted"], 5);
  EXPECT_EQ(r.value["skippedExisting"], 0);
  EXPECT_EQ(r.value["thumbsProcessed"], 0);
  EXPECT_TRUE(r.value["elapsedSecs"].is_number());
  std::vector<std::string> keys;
  for (auto& [k, v] : r.value.items()) keys.push_back(k);
  // The five keys are named above; counting them here rules out an extra one.
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(f.stored_state(), "done");

  auto p = progress_json(*f.fx.progress);
  // The disk mode and the read concurrency depend on the machine, so they get loose checks and are
  // then removed, which lets the rest be compared exactly.
  EXPECT_TRUE(p["diskMode"] == "ssd" || p["diskMode"] == "hdd");
  EXPECT_GE(p["readConcurrency"].get<int>(), 1);
  p.erase("diskMode");
  p.erase("diskAuto");
  p.erase("readConcurrency");
  EXPECT_EQ(p, nlohmann::json::parse(R"({"phase":"done","scanned":5,"inserted":5,"thumbsDone":0,"thumbsTotal":0,
    "rssMb":77,"etaSeconds":null,"metadataTagsApplied":0,"metadataTagsCreated":0,"metadataSidecarApplied":0})"));

  auto rows = test::read_rows(*f.ws);
  ASSERT_EQ(rows.size(), 5u);
  // The folder row and its child agree although both were written in the same run.
  EXPECT_EQ(rows["/boards|deep"].parentId, rows["/|boards"].id);
  EXPECT_EQ(rows["/boards/deep|c.lumora-canvas"].userId, "u1");
  // The first root carries the workspace id as its own id.
  EXPECT_EQ(rows["/|a.lumora-canvas"].rootId, "w1");

  // Nothing changed: every entry is found, nothing is written.
  auto again = f.fx.call("db_index_workspace_streaming", f.index_args());
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["inserted"], 0);
  EXPECT_EQ(again.value["skippedExisting"], 5);
  EXPECT_EQ(test::read_rows(*f.ws).size(), 5u);
}

// An archive of one workspace imported into a new one over a copy of the
// same files: the new data folder already has a thumbnail folder (of its own
// first index), the imported rows carry hashes of thumbnails it lacks. The
// run after the import makes each one, found missing file by file.
TEST(RunCommands, AnArchiveImportedIntoANewWorkspaceGetsItsThumbnails) {
  namespace fs = std::filesystem;
  const auto png = test::make_png(test::gradient_image(24, 16));
  const auto jpg = test::make_jpeg(test::gradient_image(20, 30));
  // put_file takes text, so the encoded bytes are copied into strings unchanged.
  const std::string png_text(png.begin(), png.end()), jpg_text(jpg.begin(), jpg.end());
  // Declared outside the block because the archive is written into this fixture's temp folder and
  // has to outlive the source workspace, which is torn down at the end of the block.
  RunFixture b;
  const fs::path archive = b.t / "lib.zip";
  {
    RunFixture a;
    a.add_workspace();
    put_file(fs::path(a.content) / "one.png", png_text);
    put_file(fs::path(a.content) / "sub/two.jpg", jpg_text);
    auto indexed = a.fx.call("db_index_workspace_streaming", a.index_args());
    ASSERT_TRUE(indexed.ok) << indexed.error();
    // Confirms that the source really has thumbnails; without them the exported rows would carry
    // no hashes and the test would prove nothing.
    ASSERT_EQ(indexed.value["thumbsProcessed"], 2);
    auto exported = a.fx.call("backup_export_workspace_ndjson", {{"workspaceRoot", a.data},
                                                                 {"destinationPath", archive.string()},
                                                                 {"appDataDir", (a.t / "app").string()},
                                                                 {"appVersion", "1.0"},
                                                                 {"workspaceId", "w1"}});
    ASSERT_TRUE(exported.ok) << exported.error();
  }
  b.add_workspace();
  put_file(fs::path(b.content) / "one.png", png_text);
  put_file(fs::path(b.content) / "sub/two.jpg", jpg_text);
  // Gives the new workspace a thumbnail folder of its own before the import, so the mere presence
  // of that folder cannot stand for "all thumbnails exist".
  auto first = b.fx.call("db_index_workspace_streaming", b.index_args());
  ASSERT_TRUE(first.ok) << first.error();
  // The test's own handle is dropped before the import works on the database. Afterwards the file
  // is opened again and put into the cell, where the commands look for the open workspace.
  b.ws.reset();
  auto imported = b.fx.call("backup_import_workspace_ndjson", {{"workspaceRoot", b.data},
                                                               {"sourcePath", archive.string()},
                                                               {"appDataDir", (b.t / "app").string()},
                                                               {"workspaceId", "w1"}});
  ASSERT_TRUE(imported.ok) << imported.error();
  b.ws = test::open_workspace_db(fs::path(b.data) / "lumora-db.sqlite");
  *b.fx.workspace->cell->lock() = b.ws;
  auto after = b.fx.call("db_index_workspace_streaming", b.index_args());
  ASSERT_TRUE(after.ok) << after.error();
  // Both images get a thumbnail although their imported rows already carry hashes.
  EXPECT_EQ(after.value["thumbsProcessed"], 2);
  const fs::path thumbs = fs::path(b.data) / thumbnail::THUMBNAIL_FOLDER_NAME;
  std::size_t images = 0;
  for (const auto& [key, row] : test::read_rows(*b.ws)) {
    if (row.kind != "file") continue;
    ++images;
    // Thumbnails are found by row id, so the ones from the first index do not help rows that came
    // in with other ids.
    EXPECT_TRUE(thumbnail::find_existing_thumbnail(thumbs, row.id)) << key;
  }
  EXPECT_EQ(images, 2u);
  // The marker that asks for the file-by-file check has to be gone once a run has completed it.
  EXPECT_FALSE(fs::exists(fs::path(b.data) / thumbnail::THUMBNAIL_CHECK_MARKER));
}

TEST(RunCommands, StoredThumbsStateSkipsTheScan) {
  RunFixture f;
  // The stored state says an earlier run got as far as the thumbnails, so this one resumes there.
  // The tree holds five recordable entries, yet none is scanned and no row appears.
  f.add_workspace(f.content, f.data, "thumbs");
  write_document_tree(f.content);
  auto r = f.fx.call("db_index_workspace_streaming", f.index_args());
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["scanned"], 0);
  EXPECT_EQ(r.value["inserted"], 0);
  EXPECT_TRUE(test::read_rows(*f.ws).empty());
  EXPECT_EQ(f.stored_state(), "done");
  EXPECT_EQ(snapshot_progress(*f.fx.progress).phase, "done");
}

TEST(RunCommands, MissingWorkspaceRootIsUsedAsGiven) {
  RunFixture f;
  // This folder is not created. Indexing treats it as a root with nothing in it and ends "done",
  // whereas reconcile refuses an absent root.
  const std::string gone = (f.t / "unplugged").string();
  f.add_workspace(gone, f.data);
  auto r = f.fx.call("db_index_workspace_streaming",
                     {{"workspaceRoot", gone}, {"workspaceId", "w1"}, {"userId", "u1"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["scanned"], 0);
  EXPECT_EQ(f.stored_state(), "done");
}

TEST(RunCommands, ThumbnailsAloneOnAWorkspaceWithoutRoots) {
  RunFixture f;
  // Neither a root path nor a data path is registered, and the state is left at "scanning"; the
  // command works from the folder in its arguments and still moves the state to "done".
  f.add_workspace(std::nullopt, std::nullopt, "scanning");
  auto r = f.fx.call("db_process_thumbnails_streaming", {{"workspaceRoot", f.content}, {"workspaceId", "w1"}});
  ASSERT_TRUE(r.ok) << r.error();
  for (const char* k : {"scanned", "inserted", "skippedExisting", "thumbsProcessed"}) EXPECT_EQ(r.value[k], 0) << k;
  EXPECT_TRUE(r.value["elapsedSecs"].is_number());
  EXPECT_EQ(f.stored_state(), "done");
  EXPECT_EQ(snapshot_progress(*f.fx.progress).phase, "done");
}

// The test holds the workspace writer, so the first run stops at its first
// batch write while holding the run lock.
TEST(RunCommands, QueuedRunWaitsItsTurnAndCancelStopsOnlyTheRunningOne) {
  RunFixture f;
  f.add_workspace();
  write_document_tree(f.content);
  // Kept in an optional so the test can give the writer back at a chosen moment with reset().
  std::optional<db::WorkspaceDb::Guard> writer;
  {
    auto w = f.ws->lock_writer();
    ASSERT_TRUE(w);
    writer.emplace(std::move(w).value());
  }
  // Sent without waiting for the reply, because the run cannot finish while the writer is held
  // here.
  auto first = f.send("db_index_workspace_streaming", f.index_args());
  // Once this phase shows, the first run owns the run lock, so the request sent next is sure to
  // queue behind it.
  ASSERT_TRUE(f.wait_for_phase("scanning"));

  // An importer's try of the run lock is refused with the busy sentence.
  auto permit = f.fx.progress->admission->try_acquire();
  EXPECT_FALSE(permit.has_value());
  EXPECT_EQ(PIPELINE_BUSY_TEXT, "An indexing operation is in progress. Try again once it finishes.");

  auto second = f.send("db_index_workspace_streaming", f.index_args());
  // The cancel comes while the first run is stopped and the second still waits. Only after that is
  // the writer released, so the first run finds the token set as soon as it can move.
  auto cancelled = f.fx.call("db_cancel_pipeline");
  ASSERT_TRUE(cancelled.ok);
  writer.reset();

  auto a = reply_of(first);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "cancelled");
  auto b = reply_of(second);
  ASSERT_TRUE(b.ok) << b.error();
  // The cancel reached the running first request only; the second then
  // found whatever the first had written and added the rest.
  EXPECT_EQ(b.value["inserted"].get<int>() + b.value["skippedExisting"].get<int>(), 5);
  // Five rows and not more: the second run did not write a place twice.
  EXPECT_EQ(test::read_rows(*f.ws).size(), 5u);
  EXPECT_EQ(f.stored_state(), "done");
  EXPECT_TRUE(f.fx.progress->admission->try_acquire().has_value());
}

TEST(RunCommands, CancelDuringTheScanLeavesScanning) {
  RunFixture f;
  f.add_workspace();
  write_document_tree(f.content);
  // Holding the writer keeps the run inside the scan phase until the cancel is in place.
  std::optional<db::WorkspaceDb::Guard> writer;
  {
    auto w = f.ws->lock_writer();
    ASSERT_TRUE(w);
    writer.emplace(std::move(w).value());
  }
  auto run = f.send("db_index_workspace_streaming", f.index_args());
  ASSERT_TRUE(f.wait_for_phase("scanning"));
  ASSERT_TRUE(f.fx.call("db_cancel_pipeline").ok);
  writer.reset();
  auto r = reply_of(run);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "cancelled");
  // A cancelled scan must not store "thumbs" or "done": a later index run starting from "thumbs"
  // would skip the scan and miss the rest of the tree.
  EXPECT_EQ(f.stored_state(), "scanning");
  EXPECT_EQ(snapshot_progress(*f.fx.progress).phase, "scanning");
}

// ---- adding a root ---------------------------------------------------------

nlohmann::json add_args(const std::string& path, nlohmann::json alias = nullptr) {
  nlohmann::json j = {{"workspaceId", "w1"}, {"userId", "u1"}, {"path", path}};
  // Without an alias the key is left out altogether, so those calls cover the absent argument and
  // not an explicit null.
  if (!alias.is_null()) j["alias"] = alias;
  return j;
}

TEST(RunCommands, AddRootForAnotherWorkspaceIsRefusedBeforeAnyWait) {
  RunFixture f;
  f.add_workspace();
  db::commands::set_current_workspace_id("w2");
  f.fx.progress->progress->lock()->scanned = 9;
  // Held until the test ends. If the command waited for the run lock before comparing workspaces,
  // the call below would not return.
  auto permit = f.fx.progress->admission->try_acquire();  // a run holds the lock: no waiting
  auto r = f.fx.call("db_add_workspace_root", add_args(f.content));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "Open this workspace first — root folders can only be managed while the workspace is open.");
  // The planted count survives, so the refused command did not reset the progress of the run that
  // holds the lock.
  EXPECT_EQ(snapshot_progress(*f.fx.progress).scanned, 9u);
}

TEST(RunCommands, AddRootRefusals) {
  struct Case {
    const char* what;
    // Whether the workspace has a data folder of its own; without one, a second root is refused
    // even if the folder itself is fine.
    bool data_folder;
    std::string path;  // relative to the temp folder
    std::string want;
  };
  const std::string overlap = "That folder overlaps an existing workspace or root folder: ";
  const std::string not_dir = "The selected folder does not exist or is not a directory";
  // The overlap rule covers the content root and the data folder, counts equality as overlap, and
  // names the folder that is in the way.
  const Case cases[] = {
      {"a file", true, "file.txt", not_dir},
      {"a missing folder", true, "missing", not_dir},
      {"no data folder", false, "second", "Multiple root folders require a custom data folder — move this "
                                          "workspace's data folder out of its content folder first."},
      {"inside the root", true, "content/sub", overlap + "<content>"},
      {"the root itself", true, "content", overlap + "<content>"},
      {"inside the data folder", true, "data/inner", overlap + "<data>"},
  };
  for (const auto& c : cases) {
    RunFixture f;
    f.add_workspace(f.content, c.data_folder ? std::optional<std::string>(f.data) : std::nullopt);
    db::commands::set_current_workspace_id("w1");
    put_file(f.t / "file.txt");
    std::filesystem::create_directories(f.t / "second");
    std::filesystem::create_directories(f.t / "content/sub");
    std::filesystem::create_directories(f.t / "data/inner");
    auto r = f.fx.call("db_add_workspace_root", add_args((f.t / c.path).string()));
    ASSERT_FALSE(r.ok) << c.what;
    std::string want = c.want;
    // The temp paths are not known when the table is built, so the markers are replaced here; 9
    // and 6 are the lengths of "<content>" and "<data>".
    if (auto at = want.find("<content>"); at != std::string::npos) want.replace(at, 9, f.content);
    if (auto at = want.find("<data>"); at != std::string::npos) want.replace(at, 6, f.data);
    EXPECT_EQ(r.error(), want) << c.what;
    auto roots = db::commands::read_workspace_roots(*f.profile, "w1");
    ASSERT_TRUE(roots);
    EXPECT_EQ(roots->size(), 1u) << c.what << ": the list changed";
    // The fixture's starting state is untouched, so a refusal comes before the run stores
    // anything.
    EXPECT_EQ(f.stored_state(), "none") << c.what;
  }
}

TEST(RunCommands, AddRootRegistersItAndIndexesEveryRoot) {
  RunFixture f;
  // Starting from "done" shows that adding a root forces a full scan; the stored state alone would
  // give no reason for one.
  f.add_workspace(f.content, f.data, "done");
  db::commands::set_current_workspace_id("w1");
  write_document_tree(f.content);
  put_file(f.t / "second/a.lumora-canvas", "{}");  // same relative place as the first root's
  // The alias is made of blanks, including the ideographic space U+3000. Trimmed, nothing is left,
  // so it is stored as no alias.
  auto r = f.fx.call("db_add_workspace_root", add_args((f.t / "second").string(), " \u3000 "));
  ASSERT_TRUE(r.ok) << r.error();
  const std::string id = r.value["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(r.value["path"], pipeline::canonical_root_form((f.t / "second").string()));
  EXPECT_TRUE(r.value["alias"].is_null());
  auto roots = db::commands::read_workspace_roots(*f.profile, "w1");
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 2u);
  // The new root goes to the end of the list. The first keeps its position, which marks it as the
  // primary one.
  EXPECT_EQ((*roots)[0].path, f.content);
  EXPECT_EQ((*roots)[1].id, id);
  EXPECT_EQ(f.stored_state(), "done");

  // Every root was scanned, although the stored state was "done".
  std::size_t first = 0, second = 0;
  {
    auto rd = f.ws->checkout_reader();
    ASSERT_TRUE(rd);
    auto st = (*rd)->prepare("SELECT rootId FROM entities WHERE kind IN ('file', 'directory')");
    ASSERT_TRUE(st);
    while (true) {
      auto row = st->step();
      ASSERT_TRUE(row);
      if (!*row) break;
      auto root = st->get_text(0);
      ASSERT_TRUE(root);
      if (*root == "w1") ++first;
      else if (*root == id) ++second;
    }
    // Adding a root also installs the database-wide unique index, whose key has to tell roots
    // apart now that there are two.
    auto idx = (*rd)->prepare("SELECT sql FROM sqlite_master WHERE name = 'entities_dbwide_path_unique_live'");
    ASSERT_TRUE(idx);
    auto row = idx->step();
    ASSERT_TRUE(row && *row) << "the unique index was not installed";
  }
  // Five entries under the first root and one under the second: the two a.lumora-canvas files
  // share a relative place but get separate rows.
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(second, 1u);

  auto named = f.fx.call("db_add_workspace_root", add_args((f.t / "third").string(), "  Third  "));
  ASSERT_FALSE(named.ok);  // missing folder
  // The refused attempt left nothing behind, so the same call succeeds once the folder exists.
  std::filesystem::create_directories(f.t / "third");
  named = f.fx.call("db_add_workspace_root", add_args((f.t / "third").string(), "  Third  "));
  ASSERT_TRUE(named.ok) << named.error();
  // Blanks around the alias are trimmed.
  EXPECT_EQ(named.value["alias"], "Third");
}

// Holding every reader of the workspace database stops the run at its
// first look-up, after the index check and with the run lock held.
TEST(RunCommands, CancelledAddRootStaysRegistered) {
  RunFixture f;
  f.add_workspace();
  db::commands::set_current_workspace_id("w1");
  put_file(f.t / "second/a.lumora-canvas", "{}");
  std::vector<db::WorkspaceDb::Guard> readers;
  // Taking out as many readers as the pool has leaves none for the run's look-ups, while the
  // writer stays free for the index check that comes before them.
  for (std::size_t i = 0; i < f.ws->reader_count(); ++i) {
    auto r = f.ws->checkout_reader();
    ASSERT_TRUE(r);
    readers.push_back(std::move(r).value());
  }
  auto run = f.send("db_add_workspace_root", add_args((f.t / "second").string(), "Two"));
  ASSERT_TRUE(f.wait_for_phase("scanning"));
  ASSERT_TRUE(f.fx.call("db_cancel_pipeline").ok);
  // Gives all readers back at once; the run goes on and meets the cancel that is already set.
  readers.clear();
  auto r = reply_of(run);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "cancelled");
  auto roots = db::commands::read_workspace_roots(*f.profile, "w1");
  ASSERT_TRUE(roots);
  // Registration comes before the scan and is not undone by the cancel. The state stays
  // "scanning", as with any cancelled index run.
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[1].alias, "Two");
  EXPECT_EQ(f.stored_state(), "scanning");
}

// ---- reconcile -------------------------------------------------------------

void seed_rows(RunFixture& f, const std::string& root_id, const std::string& folder) {
  // Indexes without going through a command, so the state stored in the profile stays as the test
  // set it. The progress and the cancel token are throwaways.
  Mutex<PipelineProgress> progress;
  auto r = index_root(*f.ws, "w1", root_id, "u1", folder, progress, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(r) << r.error();
}

TEST(RunReconcile, NewGrownAndMissingFilesThenTheChosenDeletions) {
  RunFixture f;
  f.add_workspace(f.content, f.data, "done");
  write_document_tree(f.content);
  seed_rows(f, "w1", f.content);
  // One change of each kind: a new file, a grown one and a removed one.
  put_file(f.t / "content/boards/new.lumora-canvas", "{}");
  put_file(f.t / "content/a.lumora-canvas", "{\"grown\": true}");
  std::filesystem::remove(f.t / "content/boards/deep/c.lumora-canvas");

  auto r = f.fx.call("db_reconcile_workspace", f.index_args());
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["newFiles"], 1);
  // Only the grown file counts as updated, although the content of the folders boards and deep
  // changed too.
  EXPECT_EQ(r.value["updatedFiles"], 1);
  auto rows = test::read_rows(*f.ws);
  // Refers into the local map, and std::map keeps references valid when later look-ups add keys.
  // It therefore still shows the row as it was before the deletion below.
  const auto& gone = rows["/boards/deep|c.lumora-canvas"];
  EXPECT_EQ(r.value["missingCandidates"],
            nlohmann::json::parse(R"([{"id":")" + gone.id +
                                  R"(","path":"/boards/deep","name":"c.lumora-canvas","kind":"file","rootId":"w1"}])"));
  ASSERT_EQ(r.value["newEntities"].size(), 1u);
  EXPECT_EQ(r.value["newEntities"][0]["id"], rows["/boards|new.lumora-canvas"].id);
  // The new text {"grown": true} has 15 characters, against 2 before.
  EXPECT_EQ(rows["/|a.lumora-canvas"].size, 15);
  EXPECT_EQ(f.stored_state(), "done");
  EXPECT_EQ(snapshot_progress(*f.fx.progress).phase, "done");
  EXPECT_FALSE(gone.deletedAt) << "reconcile deletes nothing itself";

  // Deleting is a separate step that takes the ids picked from the candidates.
  auto applied = f.fx.call("db_apply_reconcile_deletions", {{"ids", {gone.id}}});
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value, 1);
  // The row stays in the table and is marked as deleted.
  EXPECT_TRUE(test::read_rows(*f.ws)["/boards/deep|c.lumora-canvas"].deletedAt);

  // A second pass reports nothing: the new size was stored, the new file has its row, and the
  // trashed row is no longer a candidate.
  auto unchanged = f.fx.call("db_reconcile_workspace", f.index_args());
  ASSERT_TRUE(unchanged.ok) << unchanged.error();
  EXPECT_EQ(unchanged.value["newFiles"], 0);
  EXPECT_EQ(unchanged.value["updatedFiles"], 0);
  EXPECT_TRUE(unchanged.value["missingCandidates"].empty());
  EXPECT_TRUE(unchanged.value["newEntities"].empty());
}

TEST(RunReconcile, EveryRootOfflineWritesNothing) {
  RunFixture f;
  const std::string gone = (f.t / "unplugged").string();
  f.add_workspace(gone, f.data, "done");
  auto r = f.fx.call("db_reconcile_workspace", {{"workspaceRoot", gone}, {"workspaceId", "w1"}, {"userId", "u1"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "CONTENT_ROOT_OFFLINE: your content folder is not available at " + gone);
  // The offline check comes before the run stores its own state, so "done" is left as it was.
  EXPECT_EQ(f.stored_state(), "done");
}

TEST(RunReconcile, AnOfflineSecondRootIsSkippedAndZombieRowsMoveToThePrimary) {
  RunFixture f;
  const std::string gone = (f.t / "unplugged").string();
  // Two roots are registered, and the folder of the second does not exist.
  const std::string roots = nlohmann::json::array({{{"id", "w1"}, {"path", f.content}, {"alias", nullptr}},
                                                   {{"id", "r2"}, {"path", gone}, {"alias", nullptr}}})
                                .dump();
  f.add_workspace(f.content, f.data, "done", roots);
  write_document_tree(f.content);
  seed_rows(f, "w1", f.content);
  // This row belongs to a root id that is not in the list, and no such file lies on disk. Once
  // moved to the primary root, it is therefore reported as missing there.
  auto ghost = test::minimal_entity("ghost", db::EntityKind::File);
  ghost.workspaceId = "w1";
  ghost.rootId = "removed-root";
  ghost.path = "/";
  ghost.name = "ghost.lumora-canvas";
  test::insert_entity(*f.ws, ghost);
  // Also without a file on disk, but its root is registered and merely away, so its absence proves
  // nothing.
  auto tracked = test::minimal_entity("on-r2", db::EntityKind::File);
  tracked.workspaceId = "w1";
  tracked.rootId = "r2";
  tracked.path = "/";
  tracked.name = "away.lumora-canvas";
  test::insert_entity(*f.ws, tracked);

  auto r = f.fx.call("db_reconcile_workspace", f.index_args());
  ASSERT_TRUE(r.ok) << r.error();
  auto rows = test::read_rows(*f.ws);
  EXPECT_EQ(rows["/|ghost.lumora-canvas"].rootId, "w1");
  EXPECT_EQ(rows["/|away.lumora-canvas"].rootId, "r2");
  // Only the online root reports: the ghost is now one of its candidates,
  // the offline root's file is not.
  ASSERT_EQ(r.value["missingCandidates"].size(), 1u);
  EXPECT_EQ(r.value["missingCandidates"][0]["id"], "ghost");
  EXPECT_EQ(r.value["missingCandidates"][0]["rootId"], "w1");
}

TEST(RunReconcile, AnEmptiedRootIsNotTakenForDeletedContent) {
  RunFixture f;
  f.add_workspace(f.content, f.data, "done");
  write_document_tree(f.content);
  seed_rows(f, "w1", f.content);
  std::filesystem::remove_all(f.content);
  // The folder exists again but is empty, as an unmounted drive's mount point may be. A check for
  // existence alone would pass and make all five rows look deleted.
  std::filesystem::create_directories(f.content);
  auto r = f.fx.call("db_reconcile_workspace", f.index_args());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "CONTENT_ROOT_OFFLINE: your content folder is empty or not available at " + f.content);
  // Unlike the absent root above, this one is noticed after the run has stored its state, so
  // "reconciling" stays.
  EXPECT_EQ(f.stored_state(), "reconciling");
  for (auto& [k, row] : test::read_rows(*f.ws)) EXPECT_FALSE(row.deletedAt) << k;
}

// ---- the unique index ------------------------------------------------------

TEST(RunUniqueIndex, InstalledKeptOrReKeyed) {
  test::TempDir t;
  auto db = test::open_workspace_db(t / "w.sqlite");
  // Returns the index's stored CREATE statement, or an empty string when there is no such index.
  auto index_sql = [&]() -> std::string {
    auto rd = db->checkout_reader();
    auto st = (*rd)->prepare("SELECT sql FROM sqlite_master WHERE name = 'entities_dbwide_path_unique_live'");
    auto row = st->step();
    if (!row || !*row) return "";
    return std::string(*st->get_text(0));
  };
  auto install = [&] {
    auto w = db->lock_writer();
    return install_dbwide_unique_index(**w);
  };
  ASSERT_TRUE(install());
  const std::string keyed = index_sql();
  EXPECT_NE(keyed.find("rootId"), std::string::npos);
  // Installing over an index that already has the right key leaves it alone.
  ASSERT_TRUE(install());
  EXPECT_EQ(index_sql(), keyed);

  test::exec_sql(*db, "DROP INDEX entities_dbwide_path_unique_live");
  // The same index name with a key that lacks rootId. Under it, two roots could not both hold a
  // live /a.png, so the install has to notice the different key and replace the index, not just
  // check the name.
  test::exec_sql(*db,
                 "CREATE UNIQUE INDEX entities_dbwide_path_unique_live ON entities(kind, path, name) WHERE "
                 "deletedAt IS NULL AND kind IN ('file', 'directory')");
  ASSERT_TRUE(install());
  EXPECT_EQ(index_sql(), keyed);

  // Two live rows at one place of one root id (in two workspaces, which
  // the per-workspace key allows): the database-wide index cannot be made.
  test::exec_sql(*db, "DROP INDEX entities_dbwide_path_unique_live");
  // The workspace ids differ, x1 and x2, but kind, root id, path and name are equal, which breaks
  // a key that spans the whole database.
  for (const char* id : {"x1", "x2"}) {
    auto e = test::minimal_entity(id, db::EntityKind::File);
    e.workspaceId = id;
    e.rootId = "r";
    e.path = "/";
    e.name = "same.png";
    test::insert_entity(*db, e);
  }
  auto failed = install();
  ASSERT_FALSE(failed);
  // The caller gets SQLite's own message, so the cause stays visible.
  EXPECT_NE(failed.error().display().find("UNIQUE"), std::string::npos) << failed.error().display();
  // A failed install leaves no index under that name.
  EXPECT_EQ(index_sql(), "");
}

}  // namespace
}  // namespace lumora::pipeline
