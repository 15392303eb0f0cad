/*
 * Tests the lookup of missing cached images and the command that makes one entity's thumbnail
 * again. The lookup part needs only files in a temporary folder. The command part uses a profile
 * database for the workspace and its roots, a workspace database for the entity rows, and real
 * image files. A regeneration finds the source through the row's root, may delete cached files
 * when forced, and writes its result back to the row. The tests check the reply, the files and the
 * row together, since a change can reach one and miss another.
 */
#include "pipeline/regenerate.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/commands/get.hpp"
#include "support/command_fixture.hpp"
#include "support/image_builders.hpp"
#include "thumbnail/fixture_files.hpp"
#include "thumbnail/layout.hpp"
#include "thumbnail/missing.hpp"

namespace lumora::pipeline {

using namespace thumbnail;
namespace {

namespace fs = std::filesystem;
using fixtures::present;
using fixtures::write_bytes;
using nlohmann::json;

// One byte is enough where only a file's presence matters, and it is no decodable image.
void touch(const fs::path& p) { write_bytes(p, std::string_view("x")); }

TEST(ThumbnailMissing, ScansKeepOrderRepeatsAndBothLayouts) {
  test::TempDir dir;
  const fs::path thumbs = dir / THUMBNAIL_FOLDER_NAME;
  // No folder at all: everything is missing, repeats included.
  EXPECT_EQ(find_missing_thumbnails(dir.path(), {"abcd", "abcd"}), (std::vector<std::string>{"abcd", "abcd"}));

  touch(thumbs / "flatpng.png");                                  // flat .png counts
  touch(thumbnail_file_path(thumbs, "shardwebp", "webp"));        // shard .webp counts
  touch(thumbnail_file_path(thumbs, "shardjpg1", "jpg"));         // shard .jpg does not
  touch(thumbnail_file_path(thumbs, "ab", "gif"));                // short id: xx/xx
  touch(dir / "evil.webp");                                       // reachable only through "../evil"
  const std::vector<std::string> ids = {"shardjpg1", "flatpng", "../evil", "shardwebp", "ab", "none1", "flatpng"};
  // Answers keep the order of the request. flatpng is asked for twice and dropped twice, because
  // either layout satisfies the lookup. The id with ../ is reported missing even though a plain
  // path join would reach a real file.
  EXPECT_EQ(find_missing_thumbnails(dir.path(), ids), (std::vector<std::string>{"shardjpg1", "../evil", "none1"}));

  touch(thumbs / "flatprox_hq.jpg");
  touch(thumbnail_path(thumbs, "shardprox") / "shardprox_hq.jpg");
  touch(thumbnail_file_path(thumbs, "nohq1", "webp"));            // a thumbnail is no proxy
  // Proxies are found in both layouts as well, and nohq1 is returned once for each time it was
  // asked for.
  EXPECT_EQ(find_missing_hq_proxies(dir.path(), {"flatprox", "nohq1", "shardprox", "nohq1"}),
            (std::vector<std::string>{"nohq1", "nohq1"}));
}

TEST(ThumbnailMissing, CommandsThroughDispatcher) {
  test::TempDir dir;
  test::CommandFixture fx;
  touch(thumbnail_file_path(dir / THUMBNAIL_FOLDER_NAME, "have1", "webp"));
  auto r = fx.call("find_missing_thumbnails", {{"workspaceRoot", dir.path().string()}, {"ids", {"have1", "lost1"}}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, json({"lost1"}));
  auto p = fx.call("find_missing_hq_proxies", {{"workspaceRoot", dir.path().string()}, {"ids", {"have1"}}});
  ASSERT_TRUE(p.ok) << p.error();
  EXPECT_EQ(p.value, json({"have1"}));
}

// dir is declared first and so destroyed last, after the fixture and the workspace handle that
// have databases open inside it.
class Regenerate : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandFixture fx;
  db::WorkspaceDbHandle ws;
  fs::path root, second, data, thumbs;
  db::WorkspaceDb* profile_db = nullptr;

  // The workspace row must exist before any command runs, because roots and the data folder are
  // read from it. Placing ws in the fixture's cell is what makes the workspace count as open.
  void SetUp() override {
    profile_db = &fx.open_profile(dir / "app" / "save.sqlite");
    root = dir / "content";
    second = dir / "second";
    data = dir / "data";
    thumbs = data / THUMBNAIL_FOLDER_NAME;
    for (auto& p : {root, second, data}) fs::create_directories(p);
    test::insert_workspace(*profile_db,
                           {.id = "W", .rootPath = root.string(), .dataPath = data.string(),
                            .roots = R"([{"id":"W","path":")" + root.string() + R"(","alias":null},{"id":"R2","path":")" +
                                     second.string() + R"(","alias":null}])"});
    // Has neither a rootPath nor roots; the failure test uses it.
    test::insert_workspace(*profile_db, {.id = "NOROOT"});
    ws = db::WorkspaceDb::open(data / "lumora-db.sqlite").value();
    *fx.workspace->cell->lock() = ws;
  }

  db::Entity image(const std::string& id, const std::string& path, const std::string& name,
                   std::optional<std::string> root_id, std::string updated = "2026-01-02T00:00:00.000Z") {
    db::Entity e = test::minimal_entity(id);
    e.workspaceId = "W";
    e.rootId = std::move(root_id);
    e.path = path;
    e.name = name;
    e.fileType = "image";
    e.updatedAt = std::move(updated);
    // Width 7, height 9 and size 1 fit none of the images used here, so a row that was rewritten
    // is easy to tell from one left alone.
    e.width = 7;
    e.height = 9;
    e.sizeInBytes = 1;
    return e;
  }
  // Only for ids known to be present; there is no value to unwrap for a missing row.
  db::Entity stored(const std::string& id) { return db::read_entity_by_id(*ws, id).value().value(); }
  test::CommandFixture::Reply regen(const std::string& id, bool force, const std::string& workspace = "W") {
    return fx.call("db_regenerate_thumbnail", {{"workspaceId", workspace}, {"entityId", id}, {"force", force}});
  }
  // Fills both layouts with all four extensions plus a proxy, so that a deletion which forgets one
  // location shows up. The poster exists only in the sharded folder.
  void all_cached_files(const std::string& id) {
    for (const char* ext : {"webp", "gif", "jpg", "png"}) {
      touch(thumbnail_file_path(thumbs, id, ext));
      touch(thumbs / (id + "." + ext));
    }
    touch(thumbnail_path(thumbs, id) / (id + "_hq.jpg"));
    touch(thumbs / (id + "_hq.jpg"));
    touch(thumbnail_path(thumbs, id) / (id + "_poster.webp"));
  }
};

TEST_F(Regenerate, ForceRemakesUnderItsOwnRootAndStoresTheRow) {
  const auto jpeg = test::make_jpeg(test::noise_image(400, 300, 11), 90);
  write_bytes(second / "sub" / "dir" / "pic.jpg", jpeg);
  // The doubled slash must not turn this into an absolute path: the file is found at sub/dir under
  // the second root.
  test::insert_entity(*ws, image("img001", "//sub/dir", "pic.jpg", "R2"));
  all_cached_files("img001");

  auto r = regen("img001", true);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["status"], "ok");
  EXPECT_EQ(r.value["thumbnailExt"], "webp");
  // webp is left out of the loop because the new thumbnail takes that name in the sharded folder.
  for (const char* ext : {"gif", "jpg", "png"}) {
    EXPECT_FALSE(present(thumbnail_file_path(thumbs, "img001", ext))) << ext;
    EXPECT_FALSE(present(thumbs / (std::string("img001.") + ext))) << ext;
  }
  EXPECT_FALSE(present(thumbs / "img001_hq.jpg"));
  // The flat webp is deleted and not replaced; new files go to the sharded layout.
  EXPECT_FALSE(present(thumbs / "img001.webp"));
  EXPECT_TRUE(present(thumbnail_file_path(thumbs, "img001", "webp")));  // the new one
  // Posters are not part of what a forced run deletes.
  EXPECT_TRUE(present(thumbnail_path(thumbs, "img001") / "img001_poster.webp"));

  const db::Entity e = stored("img001");
  // The row must hold the same hash as the reply, so a caller can use the reply without reading
  // the row again.
  EXPECT_EQ(e.phash, r.value["phash"].get<std::string>());
  EXPECT_EQ(e.visualFeatures, r.value["visualFeatures"].get<std::string>());
  EXPECT_EQ(e.thumbnailExt, "webp");
  EXPECT_EQ(e.width, 400);
  EXPECT_EQ(e.height, 300);
  EXPECT_EQ(e.sizeInBytes, std::int64_t(jpeg.size()));
  // Storing the result also moves updatedAt past the thumbnail's file time, which is why the next
  // call without force does not skip.
  EXPECT_NE(e.updatedAt, "2026-01-02T00:00:00.000Z");

  // The row's new updatedAt is later than the thumbnail: made again.
  auto again = regen("img001", false);
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["status"], "ok");
}

TEST_F(Regenerate, CurrentThumbnailIsKeptWithoutForce) {
  write_bytes(root / "a.png", test::make_png(test::gradient_image(64, 48)));
  test::insert_entity(*ws, image("img002", "/", "a.png", std::nullopt));
  ASSERT_TRUE(regen("img002", true).ok);
  // Back-date the row: the thumbnail is newer, so it is reused.
  {
    // The inner block gives the writer back before the command runs, since the command needs it to
    // store its result.
    auto w = ws->lock_writer().value();
    // Clearing phash as well makes it visible that a skipped run still writes to the row.
    ASSERT_TRUE(w->exec("UPDATE entities SET updatedAt = '2020-01-01T00:00:00.000Z', phash = NULL"));
  }
  auto r = regen("img002", false);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["status"], "skipped");
  EXPECT_TRUE(stored("img002").phash.has_value());  // skipped results are stored too

  // A stored time that does not parse: never current, so made again.
  {
    auto w = ws->lock_writer().value();
    ASSERT_TRUE(w->exec("UPDATE entities SET updatedAt = 'last tuesday'"));
  }
  auto remade = regen("img002", false);
  ASSERT_TRUE(remade.ok) << remade.error();
  EXPECT_EQ(remade.value["status"], "ok");
}

TEST_F(Regenerate, GoneRootFallsBackToWorkspaceRoot) {
  write_bytes(root / "x" / "b.jpg", test::make_jpeg(test::gradient_image(50, 40), 90));
  // No root has this id, and b.jpg exists only under the workspace's first root, so success proves
  // the fallback.
  test::insert_entity(*ws, image("img003", "/x", "b.jpg", "ROOT_REMOVED"));
  auto r = regen("img003", false);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["status"], "ok");
  // The image's real width has replaced the placeholder 7.
  EXPECT_EQ(stored("img003").width, 50);
}

TEST_F(Regenerate, UnsupportedAndErrorResultsLeaveTheRow) {
  touch(root / "clip.mp4");
  write_bytes(root / "broken.heic", std::string_view("not an ISO media file"));  // decode fails: "error"
  test::insert_entity(*ws, image("vid001", "/", "clip.mp4", "W"));
  test::insert_entity(*ws, image("bad001", "/", "broken.heic", "W"));
  all_cached_files("vid001");
  const db::Entity before = stored("vid001");

  // The call itself succeeds; unsupported and error are statuses inside the reply, so callers have
  // to look at both.
  auto v = regen("vid001", true);
  ASSERT_TRUE(v.ok) << v.error();
  EXPECT_EQ(v.value["status"], "unsupported");
  // With force the old files are deleted before the outcome is known, so an unsupported source
  // ends up without its former thumbnail.
  EXPECT_FALSE(present(thumbs / "vid001.jpg"));  // deleted all the same
  EXPECT_TRUE(present(thumbnail_path(thumbs, "vid001") / "vid001_poster.webp"));
  // Compares the whole entity, so even a changed updatedAt would fail here.
  EXPECT_EQ(stored("vid001"), before);

  const db::Entity bad_before = stored("bad001");
  auto b = regen("bad001", false);
  ASSERT_TRUE(b.ok) << b.error();
  EXPECT_EQ(b.value["status"], "error");
  EXPECT_EQ(stored("bad001"), bad_before);
}

TEST_F(Regenerate, UnsafeIdDeletesNothing) {
  touch(data / "evil.webp");  // what "<thumbs>/../evil.webp" would name
  touch(root / "c.jpg");
  test::insert_entity(*ws, image("../evil", "/", "c.jpg", "W"));
  // Force is what makes this matter: the deletion step would otherwise join the id to the
  // thumbnail folder and remove a file outside it.
  auto r = regen("../evil", true);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["status"], "unsupported");
  EXPECT_TRUE(present(data / "evil.webp"));
}

TEST_F(Regenerate, FailureTexts) {
  db::Entity nameless = image("nn0001", "/", "x.jpg", "W");
  nameless.name.reset();
  test::insert_entity(*ws, nameless);
  // The same nameless entity is used in the first three calls, so the error that wins shows the
  // order of the checks: workspace row, then its root path, then the entity's name.
  EXPECT_EQ(regen("nn0001", false, "NOSUCH").error(), "profile database operation failed");
  EXPECT_EQ(regen("nn0001", false, "NOROOT").error(), "workspace rootPath missing");
  EXPECT_EQ(regen("nn0001", false).error(), "entity has no name");
  EXPECT_EQ(regen("nosuch", false).error(), "workspace database operation failed");
  // Only the shared cell is emptied. The same call got as far as the missing name a moment ago and
  // now stops earlier, although ws still holds the database.
  fx.workspace->cell->lock()->reset();
  EXPECT_EQ(regen("nn0001", false).error(), "no workspace open");
}

}  // namespace
}  // namespace lumora::pipeline
