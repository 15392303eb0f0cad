#include <gtest/gtest.h>

#include "allusion_import/reuse.hpp"
#include "support/command_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::allusion_import {
namespace {

struct Image {
  std::string id;
  std::optional<std::string> contentTags, customMetadata;
};

AllusionReuseItem item(std::string file_id, std::string image_id, std::vector<std::string> tags) {
  AllusionReuseItem i;
  i.file.id = std::move(file_id);
  i.file.tags = std::move(tags);
  i.existingImageId = std::move(image_id);
  return i;
}

std::shared_ptr<db::WorkspaceDb> workspace_with(const std::filesystem::path& file, const std::vector<Image>& images) {
  auto db = db::WorkspaceDb::open(file).value();
  for (const Image& im : images) {
    db::Entity e = test::minimal_entity(im.id, db::EntityKind::File);
    e.workspaceId = "W";
    e.fileType = "image";
    e.path = "/";
    e.name = im.id + ".png";
    e.contentTags = im.contentTags;
    e.customMetadata = im.customMetadata;
    test::insert_entity(*db, e);
  }
  return db;
}

std::string columns(db::WorkspaceDb& db, const std::string& id) {
  auto r = db.checkout_reader().value();
  auto st = r->prepare("SELECT contentTags, customMetadata, updatedAt FROM entities WHERE id = ?1").value();
  (void)st.bind_text(1, id);
  if (!st.step().value()) return "<none>";
  std::string out;
  for (int c = 0; c < 3; ++c) {
    auto v = st.get_optional_text(c).value();
    out += (v ? std::string(*v) : "<null>") + "|";
  }
  return out;
}

// Stored forms a mark meets: a list and an object, no list and a
// non-object, text that is no JSON, nothing to add to.
const std::vector<Image> IMAGES = {
    {"a", R"(["t0"])", R"({"eagleId":"e1"})"},
    {"b", std::nullopt, "[1]"},
    {"c", "not json", "not json"},
    {"d", R"(["t1"])", std::nullopt},
};
const AllusionTagIdMap TAG_IDS = {{"x0", "t0"}, {"x1", "t1"}, {"x2", "t2"}};

// The batch writes its marks in one statement; it must leave every image as
// the marks one by one would, a later mark of the same image included.
TEST(AllusionReuseMarks, BatchLeavesWhatOneByOneLeaves) {
  const std::vector<AllusionReuseItem> items = {
      item("r1", "a", {"x1"}),
      item("r2", "b", {}),
      item("r3", "c", {"x1", "missing", "x1"}),
      item("r4", "a", {"x1", "x2", "x0"}),  // the same image again: the later id stays
      item("r5", "nope", {"x1"}),           // no such row: nothing to mark
      item("r6", "d", {"x1"}),              // nothing to add: the list as stored
  };
  test::TempDir dir;
  auto batch = workspace_with(dir / "batch.sqlite", IMAGES);
  auto single = workspace_with(dir / "single.sqlite", IMAGES);
  ASSERT_TRUE(mark_allusion_reuse_batch(*batch, items, TAG_IDS, "2026-01-02T00:00:00.000Z"));
  for (const auto& i : items) ASSERT_TRUE(mark_allusion_reuse_one(*single, i, TAG_IDS, "2026-01-02T00:00:00.000Z"));

  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", R"(["t0","t1","t2"]|{"allusionFileId":"r4","eagleId":"e1"}|2026-01-02T00:00:00.000Z|)"},
      {"b", R"(<null>|{"allusionFileId":"r2"}|2026-01-02T00:00:00.000Z|)"},
      {"c", R"(["t1"]|{"allusionFileId":"r3"}|2026-01-02T00:00:00.000Z|)"},
      {"d", R"(["t1"]|{"allusionFileId":"r6"}|2026-01-02T00:00:00.000Z|)"},
      {"nope", "<none>"},
  };
  for (const auto& [id, text] : want) {
    EXPECT_EQ(columns(*batch, id), text) << id;
    EXPECT_EQ(columns(*single, id), text) << id;
  }
  // The full-text index follows the new tags.
  auto r = batch->checkout_reader().value();
  auto st = r->prepare("SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH 't2'").value();
  ASSERT_TRUE(st.step().value());
  EXPECT_EQ(st.get_int64(0).value(), 1);

  // Twice in a row on one connection: the scratch table starts empty.
  ASSERT_TRUE(mark_allusion_reuse_batch(*batch, std::vector<AllusionReuseItem>{item("r7", "b", {"x2"})}, TAG_IDS,
                                        "2026-01-03T00:00:00.000Z"));
  EXPECT_EQ(columns(*batch, "b"), R"(["t2"]|{"allusionFileId":"r7"}|2026-01-03T00:00:00.000Z|)");
  EXPECT_EQ(columns(*batch, "a"), want[0].second);
}


std::string marked(db::WorkspaceDb& db, const std::string& id) {
  const std::string all = columns(db, id);
  if (all == "<none>") return all;
  return all.substr(0, all.rfind('|', all.size() - 2) + 1);  // without updatedAt
}

std::int64_t fts_count(db::WorkspaceDb& db, const std::string& term) {
  auto r = db.checkout_reader().value();
  auto st = r->prepare("SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH ?1").value();
  (void)st.bind_text(1, term);
  (void)st.step();
  return st.get_int64(0).value();
}

// Several groups in one transaction: a later group builds on an earlier
// group's mark of the same image, as separate transactions would; a cancel
// before a group stops there, and a failure leaves nothing marked.
TEST(AllusionReuseMarks, GroupsInOneTransactionLeaveWhatOneByOneLeaves) {
  const std::vector<AllusionReuseItem> items = {
      item("r1", "a", {"x1"}), item("r2", "b", {}),          item("r3", "c", {"x1", "missing", "x1"}),
      item("r4", "a", {"x1", "x2", "x0"}), item("r5", "nope", {"x1"}), item("r6", "d", {"x1"}),
      item("r7", "a", {"x0"}),
  };
  test::TempDir dir;
  auto groups = workspace_with(dir / "groups.sqlite", IMAGES);
  auto single = workspace_with(dir / "single.sqlite", IMAGES);
  const pipeline::CancelToken go_on = std::make_shared<std::atomic<bool>>(false);
  auto n = mark_allusion_reuse_groups(*groups, items, 2, TAG_IDS, go_on);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, items.size());
  for (const auto& i : items) ASSERT_TRUE(mark_allusion_reuse_one(*single, i, TAG_IDS, "2026-01-02T00:00:00.000Z"));
  for (const char* id : {"a", "b", "c", "d", "nope"}) EXPECT_EQ(marked(*groups, id), marked(*single, id)) << id;
  EXPECT_EQ(marked(*groups, "a"), R"(["t0","t1","t2"]|{"allusionFileId":"r7","eagleId":"e1"}|)");
  EXPECT_EQ(fts_count(*groups, "t2"), 1);
  EXPECT_EQ(fts_count(*groups, "t1"), 3);

  // Cancelled before the first group: nothing is marked.
  auto fresh = workspace_with(dir / "fresh.sqlite", IMAGES);
  const pipeline::CancelToken stop = std::make_shared<std::atomic<bool>>(true);
  auto none = mark_allusion_reuse_groups(*fresh, items, 2, TAG_IDS, stop);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(marked(*fresh, "a"), R"(["t0"]|{"eagleId":"e1"}|)");

  // A group that fails takes the earlier groups of the transaction with it.
  {
    auto w = fresh->lock_writer().value();
    ASSERT_TRUE(w->exec("CREATE TEMP TRIGGER refuse_c BEFORE UPDATE ON main.entities WHEN old.id = 'c' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  EXPECT_FALSE(mark_allusion_reuse_groups(*fresh, items, 2, TAG_IDS, go_on));
  EXPECT_EQ(marked(*fresh, "a"), R"(["t0"]|{"eagleId":"e1"}|)");
  EXPECT_EQ(marked(*fresh, "d"), R"(["t1"]|<null>|)");
  EXPECT_EQ(fts_count(*fresh, "t2"), 0);
}

}  // namespace
}  // namespace lumora::allusion_import
