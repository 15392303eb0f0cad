#include "thumbnail/migration.hpp"

#include <webp/decode.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/command_fixture.hpp"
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

std::pair<int, int> webp_size(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  int w = 0, h = 0;
  if (!WebPGetInfo(b.data(), b.size(), &w, &h)) return {0, 0};
  return {w, h};
}

std::vector<std::string> top_level_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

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
  EXPECT_EQ(get_migration_progress(state), (ThumbMigrationProgress{"migrating", 0, 0}));
}

TEST_F(ThumbMigration, FolderWithoutFlatFilesIsCurrent) {
  fs::create_directories(thumbs / "ab" / "cd");
  fs::create_directories(thumbs / ".backups");
  write(thumbs / MIGRATION_PROGRESS_FILE, "{}");
  fs::create_symlink(thumbs / MIGRATION_PROGRESS_FILE, thumbs / "link.jpg");
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, ThumbMigrationResult{});
  EXPECT_EQ(get_migration_progress(state), (ThumbMigrationProgress{"done", 0, 0}));
  // The interface's canvas preview, written flat later, starts no migration.
  write(thumbs / "canvas01.jpg", test::make_jpeg(test::solid_image(8, 8, 1, 2, 3)));
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
}

TEST_F(ThumbMigration, EveryKindOfFlatFileFindsItsShard) {
  write(thumbs / "abcd1234.jpg", test::make_jpeg(test::gradient_image(40, 30)));
  write(thumbs / "abcd1234_hq.jpg", "proxy bytes");
  write(thumbs / "efgh5678.gif", "gif bytes");
  write(thumbs / "WXYZ9.GIF", "not decodable");  // capitals: not the GIF rule
  write(thumbs / "bad1.png", "not a png");
  write(thumbs / "ab.png", test::make_png(test::solid_image(5, 7, 9, 9, 9)));
  write(thumbs / "noextension", "x");
  write(thumbs / "..escape.jpg", test::make_jpeg(test::solid_image(4, 4, 0, 0, 0)));
  EXPECT_TRUE(needs_thumbnail_migration(dir.path()));

  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ThumbMigrationResult{6, 0, 2}));
  EXPECT_EQ(get_migration_progress(state), (ThumbMigrationProgress{"done", 8, 8}));

  EXPECT_EQ(webp_size(thumbs / "ab" / "cd" / "abcd1234.webp"), std::make_pair(40, 30));
  EXPECT_TRUE(present(thumbs / "ab" / "cd" / "abcd1234_hq.jpg"));
  EXPECT_TRUE(present(thumbs / "ef" / "gh" / "efgh5678.gif"));
  EXPECT_TRUE(present(thumbs / "WX" / "YZ" / "WXYZ9.GIF"));
  EXPECT_TRUE(present(thumbs / "ba" / "d1" / "bad1.png"));
  EXPECT_EQ(webp_size(thumbs / "xx" / "xx" / "ab.webp"), std::make_pair(5, 7));
  // Left in place: no extension, and a stem that cannot name a shard folder.
  EXPECT_EQ(top_level_files(thumbs), (std::vector<std::string>{"..escape.jpg", MIGRATED_MARKER, "noextension"}));
  EXPECT_FALSE(present(dir / "escape.webp"));
  // A clean run marks the layout current.
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
  auto again = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (ThumbMigrationResult{0, 0, 2}));
}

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
  write(thumbs / "qq", "blocks the shard folder of qqrr");
  write(thumbs / "qqrr0001.gif", "gif");
  auto r = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ThumbMigrationResult{0, 1, 1}));
  EXPECT_TRUE(present(thumbs / "qqrr0001.gif"));
  EXPECT_TRUE(needs_thumbnail_migration(dir.path()));
}

TEST_F(ThumbMigration, AFullVolumeStopsTheRunAndLeavesTheFilesForTheNext) {
  for (int i = 0; i < 40; ++i)
    write(thumbs / ("full" + std::to_string(1000 + i) + ".png"), test::make_png(test::solid_image(6, 4, 1, 2, 3)));
  set_write_fault(ENOSPC);
  auto r = migrate_thumbnails(state, dir.path());
  set_write_fault(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("not enough space in " + thumbs.string() + " (", 0), 0u) << r.error();
  // Stopped at the first refusal (one per worker at most), nothing removed.
  EXPECT_LE(get_migration_progress(state).current, std::uint64_t(std::thread::hardware_concurrency()));
  EXPECT_EQ(top_level_files(thumbs).size(), 40u);
  EXPECT_TRUE(needs_thumbnail_migration(dir.path()));

  auto again = migrate_thumbnails(state, dir.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->migrated, 40u);
  EXPECT_EQ(webp_size(thumbs / "fu" / "ll" / "full1000.webp"), std::make_pair(6, 4));
  EXPECT_FALSE(needs_thumbnail_migration(dir.path()));
}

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
  auto no_state = fx.call("get_migration_progress");
  EXPECT_FALSE(no_state.ok);
  fx.app.states().emplace<ThumbMigrationState>();
  EXPECT_EQ(fx.call("get_migration_progress").value, json::parse(R"({"phase":"idle","current":0,"total":0})"));
  // Key order as the interface sees it.
  EXPECT_EQ(nlohmann::ordered_json(ThumbMigrationProgress{}).dump(), R"({"phase":"idle","current":0,"total":0})");
  EXPECT_EQ(nlohmann::ordered_json(ThumbMigrationResult{1, 2, 3}).dump(), R"({"migrated":1,"errors":2,"skipped":3})");
  write(dir / THUMBNAIL_FOLDER_NAME / "abcd.gif", "g");
  auto needs = fx.call("needs_thumbnail_migration", {{"workspaceRoot", dir.path().string()}});
  ASSERT_TRUE(needs.ok) << needs.error();
  EXPECT_EQ(needs.value, json(true));
  auto run = fx.call("migrate_thumbnails", {{"workspaceRoot", dir.path().string()}});
  ASSERT_TRUE(run.ok) << run.error();
  EXPECT_EQ(run.value, json::parse(R"({"migrated":1,"errors":0,"skipped":0})"));
  EXPECT_EQ(fx.call("get_migration_progress").value, json::parse(R"({"phase":"done","current":1,"total":1})"));
  auto nul = fx.call("migrate_thumbnails", {{"workspaceRoot", dir.path().string() + std::string("\0x", 2)}});
  EXPECT_FALSE(nul.ok);
}

}  // namespace migration_test
}  // namespace lumora::thumbnail
