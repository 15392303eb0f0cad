/*
 * Runs the backup peek and import against a temporary workspace and compares the reply's counts
 * with the rows and files that result. A test builds an AllusionEnv, writes pictures, joins file
 * rows, tags and locations into a backup file, and passes its path to the commands. Database
 * checks then go through one() and count(). The test of a run cancelled beforehand calls
 * run_allusion_import itself, since it needs its own cancel flag, and the last test swaps file
 * operations to imitate failing drives. Reruns within a test rely on the rows the earlier run left
 * in the same workspace.
 */
#include <gtest/gtest.h>

#include <thread>

#include "allusion_import/commands.hpp"
#include "import_common/fs_ops.hpp"
#include "db/commands/roots.hpp"
#include "support/allusion_backup.hpp"
#include "support/import_fixture.hpp"

namespace lumora::allusion_import {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct AllusionEnv : test::ImportFixture {
  fs::path src = dir / "pictures";
  json args(const fs::path& backup, bool reuse = false) const {
    return {{"backupPath", backup.string()}, {"userId", "U"},           {"workspaceId", "W"},
            {"workspaceRoot", root.string()}, {"reuseInPlace", reuse}};
  }
  // Pictures share the same bytes whatever their name, so the tests tell files apart by path and
  // id, and equal content must not make the import merge them.
  fs::path picture(const std::string& rel) {
    const fs::path p = src / rel;
    fs::create_directories(p.parent_path());
    test::write_bytes(p, test::tiny_png());
    return p;
  }
  // One location holding every file a test writes.
  json everywhere() const { return json::array({{{"id", "ALL"}, {"path", dir.path().string()}}}); }
  std::string one(const std::string& sql) {
    auto r = ws->checkout_reader().value();
    auto st = r->prepare(sql).value();
    if (!st.step().value()) return "<none>";
    auto v = st.get_optional_text(0).value();
    return v ? std::string(*v) : "<null>";
  }
};

// A chain of root, sky and sunset. Sunset's colour is "inherit", so it must end up with sky's
// #3366ff, and its hidden flag has to appear in the report of what was not carried over.
json sample_tags() {
  return json::array({{{"id", "root"}, {"subTags", {"sky"}}},
                      {{"id", "sky"}, {"name", "Sky"}, {"subTags", {"sunset"}}, {"color", "#3366ff"}},
                      {{"id", "sunset"}, {"name", "Sunset"}, {"color", "inherit"}, {"isHidden", true}}});
}

TEST(AllusionImportCommand, ImportsABackupEndToEndThenResumes) {
  AllusionEnv env;
  // f2 uses backslashes and a tag id, "x", that no tag has. f3 belongs to a location with a
  // Windows path, whose last part, Faces, names the folder. f4 names an unknown location and
  // climbs with "..", so it lands in Unsorted with "Folder" in place of the dots. f5 has an
  // unsupported format, f6 and f7 have no file behind their paths, and the last entry is not an
  // object.
  const json files = json::array({
      test::allusion_file_row("f1", "L1", "2019/trip/a.png", env.picture("Refs/2019/trip/a.png"), {"sunset"}),
      test::allusion_file_row("f2", "L1", "2019\\trip\\b.png", env.picture("Refs/2019/trip/b.png"), {"sky", "x"}),
      test::allusion_file_row("f3", "L2", "IMG_1.JPG", env.picture("Faces/IMG_1.JPG")),
      test::allusion_file_row("f4", "gone", "../odd/c.png", env.picture("Elsewhere/c.png")),
      test::allusion_file_row("f5", "L1", "layers.psd", env.picture("Refs/layers.psd")),
      test::allusion_file_row("f6", "L1", "missing.png", env.src / "Refs/missing.png"),
      test::allusion_file_row("f7", "L1", "win.png", fs::path("D:\\Refs\\win.png")),
      json("not a row"),
  });
  // Sources are copied only from inside a location: the last holds them all.
  const json locations = json::array({{{"id", "L1"}, {"path", (env.src / "Refs").string()}},
                                      {{"id", "L2"}, {"path", "D:\\Pictures\\Faces"}},
                                      {{"id", "L3"}, {"path", env.src.string()}}});
  const json searches = json::array({{{"tableName", "searches"}, {"rows", json::array({json::object()})}}});
  const fs::path backup = test::write_allusion_backup(env.dir / "backup.json",
                                                      test::allusion_envelope(files, sample_tags(), locations, searches));

  auto peek = env.call("db_peek_allusion_backup", {{"backupPath", backup.string()}});
  ASSERT_TRUE(peek.ok) << peek.error();
  // Allusion's own root tag is not imported, so not counted.
  EXPECT_EQ(peek.value, json::parse(R"({"fileCount":8,"tagCount":2})"));

  auto reply = env.call("db_import_allusion_backup_streaming", env.args(backup));
  ASSERT_TRUE(reply.ok) << reply.error();
  const json& r = reply.value;
  EXPECT_EQ(r["libraryName"], "backup.json");
  EXPECT_EQ(r["importedFolderRootName"], "Allusion Import");
  EXPECT_EQ(r["importedFolderRootPath"], "/Allusion Import");
  EXPECT_EQ(r["discovered"], 8);
  EXPECT_EQ(r["imageCount"], 4);
  EXPECT_EQ(r["reusedInPlace"], 0);
  EXPECT_EQ(r["folderCount"], 7);  // Refs, 2019, trip, Faces, Unsorted, Folder (for ".."), odd
  // Sky and Sunset; the unknown id "x" on f2 creates no tag.
  EXPECT_EQ(r["tagsCreated"], 2);
  EXPECT_EQ(r["tagsMerged"], 0);
  EXPECT_EQ(r["skippedUnsupported"], 1);
  EXPECT_EQ(r["skippedMissing"], 2);
  EXPECT_EQ(r["unreadable"], 1);
  // The outcomes must add up to the rows found: 4 imported, 1 unsupported, 2 missing and 1
  // unreadable make 8.
  EXPECT_EQ(r["unaccounted"], 0);
  EXPECT_EQ(r["cancelled"], false);
  // The entry is the malformed row, which has no id to report. Missing and unsupported files
  // appear in the counts without adding errors here.
  ASSERT_EQ(r["errors"].size(), 1u);
  EXPECT_EQ(r["errors"][0]["fileId"], "");
  EXPECT_EQ(r["notCarriedOver"], json::parse(R"({"hiddenTags":1,"savedSearches":1,"unsupportedFormats":{"psd":1},"unsupportedFiles":["layers.psd"]})"));

  const fs::path top = env.root / "Allusion Import";
  EXPECT_TRUE(fs::is_regular_file(top / "Refs/2019/trip/a.png"));
  EXPECT_TRUE(fs::is_regular_file(top / "Refs/2019/trip/b.png"));
  EXPECT_TRUE(fs::is_regular_file(top / "Faces/IMG_1.JPG"));  // not renamed
  // The extension column is in lower case while the file and its row keep the name as it was.
  EXPECT_EQ(env.one("SELECT extension FROM entities WHERE name = 'IMG_1.JPG'"), "jpg");
  EXPECT_TRUE(fs::is_regular_file(top / "Unsorted/Folder/odd/c.png"));
  EXPECT_EQ(env.one("SELECT json_extract(customMetadata, '$.allusionFileId') FROM entities WHERE name = 'a.png'"),
            "f1");
  EXPECT_EQ(env.one("SELECT path || '|' || parentPath || '|' || createdAt FROM entities WHERE name = 'a.png'"),
            "/Allusion Import/Refs/2019/trip|/Allusion Import/Refs/2019/trip|2023-11-14T22:13:20.000Z");
  const std::string sunset = env.one("SELECT id FROM entities WHERE kind = 'tag' AND name = 'Sunset'");
  // The row holds the ids of workspace tags as a JSON array, hence the lookup by name first.
  EXPECT_EQ(env.one("SELECT contentTags FROM entities WHERE name = 'a.png'"), "[\"" + sunset + "\"]");
  EXPECT_EQ(env.one("SELECT backgroundColor FROM entities WHERE id = '" + sunset + "'"), "#3366ff");
  // The seven folders counted in the reply plus the Allusion Import folder itself.
  EXPECT_EQ(env.count("kind = 'directory'"), 8);
  EXPECT_EQ(env.count("kind = 'tagHierarchy' AND name = 'Allusion Tags'"), 1);

  auto again = env.call("db_import_allusion_backup_streaming", env.args(backup));
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["skippedAlreadyImported"], 4);
  EXPECT_EQ(again.value["imageCount"], 0);
  EXPECT_EQ(again.value["tagsCreated"], 0);
  EXPECT_EQ(again.value["tagsMerged"], 2);  // the peek's two tags, joined to those of the first run
  // A run that places nothing new reports no import folder, so a caller has to expect an empty
  // name and id here.
  EXPECT_EQ(again.value["importedFolderRootName"], "");
  EXPECT_EQ(again.value["importedFolderRootId"], "");
  EXPECT_EQ(again.value["folderCount"], 0);
  EXPECT_EQ(again.value["unaccounted"], 0);
  EXPECT_EQ(env.count("kind = 'file'"), 4);
}

TEST(AllusionImportCommand, IsoDatesAreKeptAndAnUnreadableOneIsReported) {
  AllusionEnv env;
  json iso = test::allusion_file_row("iso", "L", "iso.png", env.picture("iso.png"));
  iso["dateAdded"] = "2021-06-01T08:30:00.250Z";
  json num = test::allusion_file_row("num", "L", "num.png", env.picture("num.png"));
  json nan = test::allusion_file_row("nan", "L", "nan.png", env.picture("nan.png"));
  // Both date fields are spoiled, so the row has no readable date left in either.
  nan["dateAdded"] = "NaN";
  nan["dateCreated"] = "NaN";
  const json locations = json::array({{{"id", "L"}, {"path", env.src.string()}}});
  const fs::path backup = test::write_allusion_backup(
      env.dir / "b.json", test::allusion_envelope(json::array({iso, num, nan}), json::array(), locations));
  auto reply = env.call("db_import_allusion_backup_streaming", env.args(backup));
  ASSERT_TRUE(reply.ok) << reply.error();
  // An unreadable date does not cost the file its import: it counts among the three images and is
  // reported as undated as well.
  EXPECT_EQ(reply.value["imageCount"], 3);
  EXPECT_EQ(reply.value["undatedFiles"], 1);
  ASSERT_EQ(reply.value["errors"].size(), 1u);
  EXPECT_EQ(reply.value["errors"][0]["fileId"], "nan");
  EXPECT_EQ(reply.value["errors"][0]["message"], UNDATED_FILE_TEXT);
  EXPECT_EQ(env.one("SELECT createdAt FROM entities WHERE name = 'iso.png'"), "2021-06-01T08:30:00.250Z");
  EXPECT_EQ(env.one("SELECT createdAt FROM entities WHERE name = 'num.png'"), "2023-11-14T22:13:20.000Z");
}

TEST(AllusionImportCommand, ReusesFilesStrictlyInsideARootAndCopiesTheRest) {
  for (bool reuse : {true, false}) {
    AllusionEnv env;
    test::insert_workspace(*env.profile->cell->lock()->get(), {.id = "W", .rootPath = env.root.string()});
    ASSERT_TRUE(db::commands::write_workspace_roots(*env.profile->cell->lock()->get(), "W",
                                                    {{"W", env.root.string(), std::nullopt}}));
    fs::create_directories(env.root / "sub");
    test::write_bytes(env.root / "sub/a.png", test::tiny_png());
    db::Entity img = test::minimal_entity("img1", db::EntityKind::File);
    img.workspaceId = "W";
    img.fileType = "image";
    img.path = "/sub";
    img.name = "a.png";
    // Metadata from elsewhere is put in beforehand, to show that reuse adds its key to the object
    // and does not replace it.
    img.customMetadata = R"({"eagleId":"e1"})";
    test::insert_entity(*env.ws, img);
    // The same file named through "..", and a folder differing only in case.
    fs::create_directories(env.dir / "Content/sub");
    test::write_bytes(env.dir / "Content/sub/a.png", test::tiny_png());
    // With reuse on, r1 is the one taken in place. r2 leads to the same file but its path contains
    // "..", and r3 lies in Content, which differs from the root folder in case, so both are
    // copied. With reuse off all three are copied, which gives the counts 1 and 2 against 0 and 3.
    const json files = json::array({
        test::allusion_file_row("r1", "", "a.png", env.root / "sub/a.png", {"sky"}),
        test::allusion_file_row("r2", "", "a.png", env.root.string() + "/../content/sub/a.png"),
        test::allusion_file_row("r3", "", "a.png", env.dir / "Content/sub/a.png"),
    });
    const fs::path backup = test::write_allusion_backup(
        env.dir / "b.json", test::allusion_envelope(files, sample_tags(), env.everywhere()));
    auto reply = env.call("db_import_allusion_backup_streaming", env.args(backup, reuse));
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["reusedInPlace"], reuse ? 1 : 0) << reuse;
    EXPECT_EQ(reply.value["imageCount"], reuse ? 2 : 3) << reuse;
    const std::string meta = env.one("SELECT customMetadata FROM entities WHERE id = 'img1'");
    if (reuse) {
      EXPECT_EQ(meta, R"({"allusionFileId":"r1","eagleId":"e1"})");
      const std::string sky = env.one("SELECT id FROM entities WHERE kind = 'tag' AND name = 'Sky'");
      EXPECT_EQ(env.one("SELECT contentTags FROM entities WHERE id = 'img1'"), "[\"" + sky + "\"]");
      auto again = env.call("db_import_allusion_backup_streaming", env.args(backup, reuse));
      // The reused file is recognised on a rerun just as the copied ones are.
      EXPECT_EQ(again.value["skippedAlreadyImported"], 3);
    } else {
      EXPECT_EQ(meta, R"({"eagleId":"e1"})");
    }
  }
}

TEST(AllusionImportCommand, RefusalsAndTheReadersTexts) {
  AllusionEnv env;
  const fs::path backup = test::write_allusion_backup(
      env.dir / "b.json", test::allusion_envelope(json::array(), sample_tags(), json::array()));
  {
    // Holding the permit stands for another run in progress. The block must close before the later
    // calls, or they would be answered as busy too.
    auto permit = env.progress->admission->try_acquire();
    ASSERT_TRUE(permit);
    auto busy = env.call("db_import_allusion_backup_streaming", env.args(backup));
    EXPECT_EQ(busy.error(), pipeline::PIPELINE_BUSY_TEXT);
  }
  test::write_bytes(env.dir / "x.json", R"({"formatName":"Dexie"})");
  EXPECT_EQ(env.call("db_import_allusion_backup_streaming", env.args(env.dir / "x.json")).error(), NOT_DEXIE_TEXT);
  EXPECT_EQ(env.call("db_peek_allusion_backup", {{"backupPath", (env.dir / "x.json").string()}}).error(),
            NOT_DEXIE_TEXT);
  auto folder = env.call("db_import_allusion_backup_streaming", env.args(env.dir.path()));
  // Compared by its beginning, since the rest is the system's own wording.
  EXPECT_TRUE(folder.error().starts_with("Couldn't read the backup (io: ")) << folder.error();
  auto tags_only = env.call("db_import_allusion_backup_streaming", env.args(backup));
  ASSERT_TRUE(tags_only.ok) << tags_only.error();
  EXPECT_EQ(tags_only.value["tagsCreated"], 2);
  EXPECT_EQ(tags_only.value["discovered"], 0);

  *env.workspace->cell->lock() = nullptr;
  EXPECT_EQ(env.call("db_import_allusion_backup_streaming", env.args(backup)).error(), "no workspace open");
  // A refused run must give its permit back, or no later import could start.
  EXPECT_TRUE(env.progress->admission->try_acquire());
}

TEST(AllusionImportCommand, ACancelledRunCopiesNothingAndSaysSo) {
  AllusionEnv env;
  const json files = json::array({test::allusion_file_row("f1", "", "a.png", env.picture("a.png"))});
  const fs::path backup = test::write_allusion_backup(
      env.dir / "b.json", test::allusion_envelope(files, json::array(), env.everywhere()));
  Mutex<pipeline::PipelineProgress> progress;
  pipeline::AdmissionState admission;
  // Set before the run begins, so the cancel does not depend on timing. The run still returns a
  // report and ends in phase "done"; a cancel is not an error.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const AllusionImportInputs in{backup.string(), "U", "W", env.root.string(), false};
  // The guard from lock() is a temporary that lives until the call returns, so the profile stays
  // locked for the whole run.
  auto r = run_allusion_import(*env.profile->cell->lock()->get(), *env.ws, in, progress, admission, cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["cancelled"], true);
  EXPECT_EQ((*r)["imageCount"], 0);
  EXPECT_EQ(progress.lock()->phase, "done");
  EXPECT_EQ(env.count("kind = 'file'"), 0);
}

TEST(AllusionImportCommand, HangsStallsAndCancelsThroughTheSeam) {
  using namespace std::chrono_literals;
  AllusionEnv env;
  json files = json::array();
  // There must be more than 64 files for the run of failures below, and more than 210 so that the
  // later cancel leaves work undone.
  for (int i = 0; i < 300; ++i) {
    const std::string rel = "p" + std::to_string(i) + ".png";
    files.push_back(test::allusion_file_row("f" + std::to_string(i), "", rel, env.picture(rel)));
  }
  const fs::path backup = test::write_allusion_backup(
      env.dir / "b.json", test::allusion_envelope(files, json::array(), env.everywhere()));
  {
    // A drive that never answers the read of the backup.
    import_common::GuardedFsOps ops = import_common::default_guarded_fs_ops();
    ops.read_file = [](const fs::path&) -> Result<std::string, std::error_code> {
      std::this_thread::sleep_for(2s);
      return std::string();
    };
    // Well under the two seconds the read sleeps, so the timeout answers before the read does.
    ops.call_limit = 200ms;
    import_common::ScopedGuardedFsOps scoped(ops);
    EXPECT_EQ(env.call("db_peek_allusion_backup", {{"backupPath", backup.string()}}).error(),
              "Couldn't read the backup (timed out (drive not responding))");
  }
  {
    // Every copy fails: the run ends at the 64th in a row, leaving nothing.
    import_common::GuardedFsOps ops = import_common::default_guarded_fs_ops();
    ops.open_source = [](const fs::path&) -> Result<import_common::ChunkReader, std::error_code> {
      return Err{std::make_error_code(std::errc::io_error)};
    };
    import_common::ScopedGuardedFsOps scoped(ops);
    auto reply = env.call("db_import_allusion_backup_streaming", env.args(backup));
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(),
              "The source drive stopped responding (64 copies failed in a row). Imported items are kept; re-run the "
              "import to continue once the drive is back.");
    EXPECT_EQ(env.count("kind = 'file'"), 0);
    std::size_t left = 0;
    // Adds 1 for a regular file and 0 otherwise, so empty folders left behind do not count.
    for (const auto& e : fs::recursive_directory_iterator(env.root)) left += e.is_regular_file();
    EXPECT_EQ(left, 0u);
  }
  {
    // A cancel during the second group: its finished copies are kept, no
    // later work starts, and the report says so.
    auto opens = std::make_shared<std::atomic<int>>(0);
    import_common::GuardedFsOps ops = import_common::default_guarded_fs_ops();
    auto plain = ops.open_source;
    auto* progress_state = env.progress;
    ops.open_source = [opens, plain, progress_state](const fs::path& p) {
      // The test for equality sends the cancel once. The 210th open itself still goes through to
      // the plain operation.
      if (++*opens == 210) pipeline::cancel_pipeline_run(*progress_state);
      return plain(p);
    };
    import_common::ScopedGuardedFsOps scoped(ops);
    auto reply = env.call("db_import_allusion_backup_streaming", env.args(backup));
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["cancelled"], true);
    // The cancel comes at open 210, so at least 200 images must have been kept, and fewer than 300
    // shows that the run did stop early.
    EXPECT_GE(reply.value["imageCount"].get<int>(), 200);
    EXPECT_LT(reply.value["imageCount"].get<int>(), 300);
    EXPECT_EQ(env.progress->progress->lock()->phase, "done");
    EXPECT_EQ(env.count("kind = 'file'"), reply.value["imageCount"].get<int>());
    // The rerun takes the rest.
    auto rest = env.call("db_import_allusion_backup_streaming", env.args(backup));
    ASSERT_TRUE(rest.ok) << rest.error();
    // The replaced open is still in force during the rerun, but its counter is already past 210,
    // so no second cancel comes. The total of 300 shows that nothing was imported twice.
    EXPECT_EQ(env.count("kind = 'file'"), 300);
    EXPECT_EQ(rest.value["unaccounted"], 0);
  }
}

}  // namespace
}  // namespace lumora::allusion_import
