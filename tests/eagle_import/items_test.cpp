/*
 * Checks how one copied Eagle item becomes a database entity, and how its source file and the host
 * name of its web address are found. The entity tests take the same filled-in item and context,
 * change the fields under test and compare what build_eagle_entity returns. Its last argument is
 * the time text of the batch, which also stands in for a missing date, so some tests pass a plain
 * word to see where it ends up. The source file test is the one that works on disk, in a temporary
 * folder.
 */
#include "eagle_import/items.hpp"

#include <gtest/gtest.h>

#include "support/eagle_library.hpp"
#include "support/temp_dir.hpp"

namespace lumora::eagle_import {
namespace {

namespace fs = std::filesystem;

// Leaves annotation, url, star, dates and comments unset, so that each test adds just the ones it
// checks.
EagleCopiedItem copied_item() {
  EagleCopiedItem c;
  c.item.id = "I1";
  c.item.name = "Photo";
  c.item.ext = "JPG";
  c.folderId = "F";
  c.folderPath = "/Eagle Library";
  c.fileName = "Photo.jpg";
  c.width = 3;
  c.height = 2;
  c.sizeInBytes = 77;
  return c;
}

const EagleImportContext CTX{"W", "U", "/ws", 1, false, "/lib"};

TEST(EagleItems, EntityFields) {
  EagleCopiedItem c = copied_item();
  c.item.annotation = "note";
  c.item.url = "https://www.example.org/a?b";
  const db::Entity e = build_eagle_entity(c, CTX, {"t1", "t2"}, "2026-12-18T01:02:03.004Z");
  EXPECT_EQ(e.id.size(), 36u);
  EXPECT_EQ(e.kind, db::EntityKind::File);
  EXPECT_EQ(e.workspaceId, "W");
  EXPECT_EQ(e.parentId, "F");
  // The path is the folder that holds the file, without the file name, so it equals parentPath.
  EXPECT_EQ(e.path, "/Eagle Library");
  EXPECT_EQ(e.parentPath, "/Eagle Library");
  EXPECT_EQ(e.name, "Photo.jpg");
  EXPECT_EQ(e.nameLower, "photo.jpg");
  EXPECT_EQ(e.extension, "jpg");
  EXPECT_EQ(e.fileType, "image");
  EXPECT_EQ(e.width, 3);
  EXPECT_EQ(e.sizeInBytes, 77);
  EXPECT_EQ(e.description, "note");
  EXPECT_EQ(e.sourceUrl, "https://www.example.org/a?b");
  EXPECT_EQ(e.sourceName, "example.org");
  EXPECT_EQ(e.contentTags, R"(["t1","t2"])");
  EXPECT_EQ(e.customMetadata, R"({"eagleId":"I1"})");
  EXPECT_FALSE(e.rating);
  EXPECT_FALSE(e.deletedAt);
  EXPECT_FALSE(e.rootId);
  EXPECT_EQ(e.updatedAt, "2026-12-18T01:02:03.004Z");
  EXPECT_EQ(e.createdAt, "2026-12-18T01:02:03.004Z");
}

TEST(EagleItems, RatingsRoundHalvesUpAndStopAtFive) {
  // Values below 1 mean no rating, tested before rounding: 0.5 would otherwise round up to 1. From
  // there halves go up (2.5 gives 3), and 9 is cut to 5.
  const std::pair<double, std::optional<std::int64_t>> cases[] = {
      {0.5, std::nullopt}, {0, std::nullopt}, {-3, std::nullopt}, {1, 1}, {2.5, 3}, {4.5, 5}, {9, 5}, {1.49, 1}};
  for (const auto& [star, want] : cases) {
    EagleCopiedItem c = copied_item();
    c.item.star = star;
    EXPECT_EQ(build_eagle_entity(c, CTX, {}, "t").rating, want) << star;
  }
}

TEST(EagleItems, TheAddedDateComesFirst) {
  struct Case {
    std::optional<std::int64_t> imported, modified, born;
    std::string want;
  };
  // The dates are tried in the order of the struct's fields. In the last case the largest integer
  // cannot be written as a date, so the search goes on to btime, where 0 is a real time (1970) and
  // does not count as missing.
  const Case cases[] = {
      {1'700'000'000'000, 1, 2, "2023-11-14T22:13:20.000Z"},
      // Real libraries keep the added date in modificationTime, not importedAt.
      {std::nullopt, 1'700'000'000'000, 1'600'000'000'000, "2023-11-14T22:13:20.000Z"},
      {std::nullopt, std::nullopt, 1'600'000'000'000, "2020-09-13T12:26:40.000Z"},
      {std::nullopt, std::nullopt, std::nullopt, "batch"},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt, 0, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    EagleCopiedItem item = copied_item();
    item.item.importedAt = c.imported;
    item.item.modificationTime = c.modified;
    item.item.btime = c.born;
    EXPECT_EQ(build_eagle_entity(item, CTX, {}, "batch").createdAt, c.want);
  }
}

TEST(EagleItems, CommentsAreCappedAndTrashIsKeptWhenAsked) {
  EagleCopiedItem c = copied_item();
  for (int i = 0; i < 250; ++i) c.item.comments.push_back({{"n", i}});
  c.item.importedAt = 5;
  c.item.isDeleted = true;
  EagleImportContext with_trash = CTX;
  with_trash.includeTrashed = true;
  const db::Entity e = build_eagle_entity(c, with_trash, {}, "batch");
  const auto custom = nlohmann::json::parse(*e.customMetadata);
  EXPECT_EQ(custom["eagleComments"].size(), 200u);
  EXPECT_EQ(custom["eagleCommentsTruncated"], 250);
  EXPECT_EQ(custom["eagleImportedAt"], 5);
  EXPECT_EQ(e.deletedAt, "batch");
  EXPECT_FALSE(e.contentTags);

  // Exactly 200 comments fit the cap, so no mark is written. The mark holds the full count, 250
  // above, not the 50 left out.
  c.item.comments.resize(200);
  const auto exact = nlohmann::json::parse(*build_eagle_entity(c, CTX, {}, "b").customMetadata);
  EXPECT_FALSE(exact.contains("eagleCommentsTruncated"));
}

TEST(EagleItems, SourceNames) {
  // User, password and port are dropped and the host is lower-cased. The prefix goes only with its
  // dot, so wwwx.org stays whole.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://www.example.org/x", "example.org"},
      {"http://user:pw@Pics.Example.com:8080/a", "pics.example.com"},
      {"https://wwwx.org", "wwwx.org"},
      {"not a url", std::nullopt},
      {"file:///tmp/a.png", std::nullopt},
      {"://x.org", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(eagle_source_name(url), want) << url;
}

TEST(EagleItems, SourceFileByNameThenByListing) {
  test::TempDir dir;
  const fs::path info = dir / "K000000000001.info";
  test::write_bytes(info / "metadata.json", "{}");
  test::write_bytes(info / "Photo.JPG", "x");
  EagleItem item;
  item.infoDir = info.string();
  item.filePath = (info / "Photo.JPG").string();
  EXPECT_EQ(find_eagle_source(item), info / "Photo.JPG");

  // Renamed inside the folder: the first plain file that is no metadata or
  // thumbnail.
  fs::rename(info / "Photo.JPG", info / "renamed.jpg");
  test::write_bytes(info / "Photo_THUMBNAIL.png", "t");
  fs::create_directories(info / "sub");
  EXPECT_EQ(find_eagle_source(item), info / "renamed.jpg");
  fs::remove(info / "renamed.jpg");
  EXPECT_FALSE(find_eagle_source(item));

  // A name that leaves the folder is never taken as it is.
  test::write_bytes(dir / "outside.png", "o");
  item.filePath = (info / "../outside.png").string();
  EXPECT_FALSE(find_eagle_source(item));
  // Joining an absolute path replaces the left side, so filePath is now /etc/passwd itself,
  // outside the item's folder.
  item.filePath = (info / "/etc/passwd").string();
  EXPECT_FALSE(find_eagle_source(item));
}

TEST(EagleItems, DriveText) {
  EXPECT_EQ(drive_abort_text(64),
            "The source drive stopped responding (64 copies failed in a row). Imported items are kept; re-run the "
            "import to continue once the drive is back.");
}

}  // namespace
}  // namespace lumora::eagle_import
