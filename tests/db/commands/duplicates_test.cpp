// The duplicate cache: groups from chains of one-bit steps, member and group
// order, the signature that decides a reload, invalidation, and the filter
// through search and layout.
#include "base/base64.hpp"
#include "db/commands/duplicates.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "search/search_fixture.hpp"
#include "thumbnail/features.hpp"

namespace lumora::db::commands {
namespace {

using nlohmann::json;
using test::file;

std::string hash(std::initializer_list<std::uint8_t> bytes) {
  std::vector<std::uint8_t> b(bytes);
  return base64_encode(b);
}

struct Duplicates : test::SearchFixture {
  DuplicateState& cache() { return *app.states().get<DuplicateState>(); }
  void image(const std::string& id, std::optional<std::string> phash, std::int64_t size,
             const std::string& created = "2026-01-01T00:00:00.000Z") {
    auto e = file(id, id + ".jpg");
    e.phash = std::move(phash);
    e.sizeInBytes = size;
    e.createdAt = created;
    put(e);
  }
  // Chains: a-b-c one bit per step (a and c two apart), d = e, f alone
  // (two bits from c), plus rows the groups must ignore.
  void chains() {
    image("a", hash({0x00, 0, 0, 0, 0}), 10, "2026-01-03T00:00:00.000Z");
    image("b", hash({0x01, 0, 0, 0, 0}), 30, "2026-01-02T00:00:00.000Z");
    image("c", hash({0x03, 0, 0, 0, 0}), 10, "2026-01-01T00:00:00.000Z");
    image("d", hash({0xF0, 0, 0, 0, 0}), 5, "2026-01-04T00:00:00.000Z");
    image("e", hash({0xF0, 0, 0, 0, 0}), 5, "2026-01-04T00:00:00.000Z");
    image("f", hash({0x0F, 0, 0, 0, 0}), 99);
    image("nopad", "AAAAAAA", 1);
    image("failed", "FAILED", 1);
    image("unhashed", std::nullopt, 1);
    auto video = file("v", "v.mp4", "video");
    video.phash = hash({0x00, 0, 0, 0, 0});
    put(video);
  }
  DuplicateSnapshot load() {
    auto r = load_duplicate_groups(*workspace, cache(), "w1");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : nullptr;
  }
};

TEST(GroupDuplicateRows, EqualAndOneBitKeysChain) {
  const auto row = [](std::uint64_t hi, std::uint64_t lo, std::string id, std::int64_t size, std::string created) {
    HashedImageRow r;
    r.key_high = hi, r.key_low = lo, r.id = std::move(id), r.sizeInBytes = size, r.createdAt = std::move(created);
    return r;
  };
  // Bits of the low half count too.
  std::vector<HashedImageRow> rows = {row(1, 0, "x", 1, "b"), row(1, 1, "y", 1, "a"), row(3, 1, "z", 1, "c"),
                                      row(8, 0, "w", 1, "a"), row(8, 0, "v", 2, "z"), row(64, 64, "u", 1, "a")};
  auto groups = group_duplicate_rows(rows);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (std::vector<std::size_t>{1, 0, 2}));  // equal sizes: older createdAt first
  EXPECT_EQ(groups[1], (std::vector<std::size_t>{4, 3}));     // larger first
  EXPECT_TRUE(group_duplicate_rows({rows[0]}).empty());
}

TEST_F(Duplicates, GroupsSignatureAndReload) {
  chains();
  auto s = load();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->groups, (std::vector<std::vector<std::string>>{{"b", "c", "a"}, {"d", "e"}}));
  EXPECT_EQ(s->memberIds, (std::vector<std::string>{"b", "c", "a", "d", "e"}));
  EXPECT_EQ(s->memberIdSet.size(), 5u);
  EXPECT_TRUE(s->stamp);  // the writer was idle: the write stamp, not the signature
  EXPECT_EQ(s->memberIdsJson, "[\"b\",\"c\",\"a\",\"d\",\"e\"]");
  EXPECT_EQ(load().get(), s.get());  // unchanged signature: the cached entry
  // A soft delete moves updatedAt: the group of two is gone on the next use.
  exec("UPDATE entities SET deletedAt = '2026-03-01T00:00:00.000Z', updatedAt = '2026-03-01T00:00:00.000Z' "
       "WHERE id = 'e'");
  auto after = load();
  EXPECT_NE(after.get(), s.get());
  EXPECT_EQ(after->groups, (std::vector<std::vector<std::string>>{{"b", "c", "a"}}));
  EXPECT_NE(after->stamp, s->stamp);
  // Holders keep their snapshot whatever happens to the cache.
  invalidate_duplicate_cache(cache(), "w1");
  EXPECT_EQ(s->groups.size(), 2u);
  EXPECT_NE(load().get(), after.get());
}

TEST_F(Duplicates, WritesOfOtherConnectionsAndABusyWriterReload) {
  chains();
  auto s = load();
  ASSERT_TRUE(s);
  EXPECT_EQ(load().get(), s.get());
  // Another connection's commit moves the writer's data_version.
  {
    auto other = Connection::open(ws->path());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE entities SET phash = NULL WHERE id = 'e'"));
  }
  auto after = load();
  ASSERT_TRUE(after);
  EXPECT_NE(after.get(), s.get());
  EXPECT_EQ(after->groups, (std::vector<std::vector<std::string>>{{"b", "c", "a"}}));
  EXPECT_EQ(load().get(), after.get());
  // While a write holds the writer no stamp can be taken: the signature
  // decides, and a change it sees reloads.
  std::promise<void> held, release;
  std::thread writer([&] {
    auto w = ws->lock_writer();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto busy = load();
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->stamp);
  EXPECT_EQ(busy->hashedCount, 6);  // the unpadded hash counts; the video, FAILED and unhashed do not
  EXPECT_EQ(busy->groups, after->groups);
  EXPECT_EQ(load().get(), busy.get());
  {
    auto other = Connection::open(ws->path());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE entities SET phash = '" + hash({0xF0, 0, 0, 0, 0}) +
                            "', updatedAt = '2026-04-01T00:00:00.000Z' WHERE id = 'e'"));
  }
  auto changed = load();
  EXPECT_NE(changed.get(), busy.get());
  EXPECT_EQ(changed->groups.size(), 2u);
  release.set_value();
  writer.join();
  auto idle = load();
  EXPECT_TRUE(idle->stamp);
  EXPECT_EQ(idle->groups.size(), 2u);
  EXPECT_EQ(load().get(), idle.get());
}

TEST_F(Duplicates, PhashWriteInvalidatesTheEntry) {
  chains();
  ASSERT_TRUE(load());
  auto r = call("db_update_phash_many", {{"updates", json::array({{{"id", "f"}, {"phash", hash({0x02, 0, 0, 0, 0})}}})}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(cache().cache->lock()->count("w1"), 0u);
  auto again = load();
  ASSERT_EQ(again->groups.size(), 2u);
  EXPECT_EQ(again->groups[0], (std::vector<std::string>{"f", "b", "c", "a"}));
  EXPECT_EQ(again->groups[1], (std::vector<std::string>{"d", "e"}));
}

TEST_F(Duplicates, EmptyWorkspaceAndLookupTexts) {
  auto s = load();
  EXPECT_EQ(s->hashedCount, 0);
  EXPECT_EQ(s->latestUpdatedAt, "");
  EXPECT_TRUE(s->groups.empty());
  EXPECT_FALSE(duplicate_group_lookup(duplicate_plan(std::nullopt, s), ""));
  EXPECT_EQ(duplicate_group_lookup(duplicate_plan(true, s), "")->text, "1 = 0");
  EXPECT_EQ(duplicate_group_lookup(duplicate_plan(false, s), "e")->text, "e.fileType = 'image'");
  EXPECT_EQ(duplicate_group_lookup(duplicate_plan(true, nullptr), "")->text, "1 = 0");
  chains();
  auto full = load();
  auto inc = duplicate_group_lookup(duplicate_plan(true, full), "e");
  EXPECT_EQ(inc->text, "(e.id IN (SELECT value FROM json_each(?)) AND e.fileType = 'image')");
  ASSERT_EQ(inc->params.size(), 1u);
  EXPECT_EQ(duplicate_group_lookup(duplicate_plan(false, full), "")->text,
            "(id NOT IN (SELECT value FROM json_each(?)) AND fileType = 'image')");
  close_workspace();
  EXPECT_EQ(load_duplicate_groups(*workspace, cache(), "w1").error(), "no workspace open");
}

TEST_F(Duplicates, FilterThroughSearchAndLayout) {
  chains();
  put(test::folder("dir", "dir"));
  const json sort = {{"field", "name"}, {"direction", "asc"}};
  const auto search = [&](json filters) {
    return test::ids(ok("db_search", {{"query", ""}, {"filters", filters}, {"sort", sort}, {"workspaceId", "w1"}}));
  };
  const auto layout = [&](json filters) {
    return test::ids(ok("db_get_layout_descriptors", {{"workspaceId", "w1"}, {"filters", filters}, {"sort", sort}}));
  };
  using V = std::vector<std::string>;
  const json yes = json::array({{{"type", "duplicate"}, {"value", true}}});
  const json no = json::array({{{"type", "duplicate"}, {"value", false}}});
  EXPECT_EQ(search(yes), (V{"b", "c", "a", "d", "e"}));
  EXPECT_EQ(layout(yes), (V{"b", "c", "a", "d", "e"}));
  EXPECT_EQ(search(no), (V{"f", "failed", "nopad", "unhashed"}));
  EXPECT_EQ(layout(no), (V{"f", "failed", "nopad", "unhashed"}));
  EXPECT_EQ(search(json::array({yes[0], no[0]})), (V{"f", "failed", "nopad", "unhashed"}));  // the last decides
  // Without a duplicate filter the cache is never touched.
  cache().cache->lock()->clear();
  EXPECT_EQ(search(json::array()).size(), 11u);
  EXPECT_TRUE(cache().cache->lock()->empty());
}

}  // namespace
}  // namespace lumora::db::commands
